// Finite ranges for autoscaling and the 3D projection. All keep the interpreter lock and only
// read their arrays, so float64 arrays are read in place (F64View).
#include <algorithm>
#include <optional>

#include "binder.hpp"
#include "module.hpp"
#include "reduce/project3d.hpp"
#include "reduce/ranges.hpp"

namespace corvaxel::py {

namespace {

// Shared by the single-range wrappers, so an empty optional, meaning no value qualified, always
// reaches Python as None and a range always as a (min, max) pair.
PyObject* range_or_none(const std::optional<reduce::Range>& r) {
    if (!r) Py_RETURN_NONE;
    return to_python(std::pair{r->min, r->max});
}

CVX_FUNCTION(data_range, "(values)",
             (std::optional<std::pair<double, double>>(F64View)),
             "(min, max) of the finite values, or None.") {
    F64View values;
    // A false return ends the call with nullptr, the CPython signal that an exception is set;
    // every wrapper here follows this pattern.
    if (!args.get_all(values)) return nullptr;
    return range_or_none(reduce::data_range(values));
}

CVX_FUNCTION(positive_range, "(values)",
             (std::optional<std::pair<double, double>>(F64View)),
             "(min, max) of the finite values above zero, or None.") {
    F64View values;
    if (!args.get_all(values)) return nullptr;
    return range_or_none(reduce::positive_range(values));
}

CVX_FUNCTION(paired_range, "(xs, ys)",
             (std::optional<std::pair<std::pair<double, double>, std::pair<double, double>>>(F64View, F64View)),
             "((xmin, xmax), (ymin, ymax)) of the vertices whose coordinates are both finite, or None.") {
    F64View xs, ys;
    if (!args.get_all(xs, ys)) return nullptr;
    // The x and y ranges come back together, so one None covers both axes; they are rebuilt as
    // nested pairs to match the declared return type.
    const auto r = reduce::paired_range(xs, ys);
    if (!r) Py_RETURN_NONE;
    return to_python(std::pair{std::pair{r->x.min, r->x.max}, std::pair{r->y.min, r->y.max}});
}

CVX_FUNCTION(offset_range, "(values, offsets, two_sided=True)",
             (std::optional<std::pair<double, double>>(F64View, F64View, bool)),
             "(min, max) of the finite values - offsets and values + offsets (only the latter when "
             "one-sided), or None.") {
    F64View values, offsets;
    // Starts at the default named in the signature text, true; with false only values + offsets
    // count, as the docstring says.
    bool two_sided = true;
    if (!args.get_all(values, offsets, two_sided)) return nullptr;
    return range_or_none(reduce::offset_range(values, offsets, two_sided));
}

CVX_FUNCTION(cube_screen_bbox, "(elev, azim)",
             (std::array<double, 4>(double, double)),
             "(min_x, max_x, min_y, max_y) of the unit cube's corners on the screen of the camera.") {
    double elev = 0, azim = 0;
    if (!args.get_all(elev, azim)) return nullptr;
    // The four numbers come back in the order min_x, max_x, min_y, max_y and are converted to
    // Python as one value.
    const auto box = reduce::cube_screen_bbox(elev, azim);
    return to_python(box);
}

CVX_FUNCTION(project3d,
             "(xs, ys, zs, elev, azim, xmin, xspan, ymin, yspan, zmin, zspan, ccx, ccy, scx, scy, scale)",
             (std::tuple<std::vector<double>, std::vector<double>, std::vector<double>>(F64View, F64View, F64View,
                  double, double, double, double, double, double, double, double, double, double, double, double,
                  double)),
             "Project vertices to device coordinates: (device_x, device_y, depth), three lists.") {
    F64View xs, ys, zs;
    double elev = 0, azim = 0;
    // The twelve mapping numbers are parsed straight into the DeviceMap fields, in the signature's
    // order from xmin to scale.
    reduce::DeviceMap m;
    if (!args.get_all(xs, ys, zs, elev, azim, m.xmin, m.xspan, m.ymin, m.yspan, m.zmin, m.zspan, m.ccx, m.ccy,
                      m.scx, m.scy, m.scale))
        return nullptr;
    // The camera basis depends only on elev and azim, so it is built once here and reused for
    // every vertex.
    const reduce::Camera cam = reduce::camera_basis(elev, azim);
    // Only as many vertices as the shortest array holds are projected; with lengths 5, 4 and 6, n
    // is 4 and the extra entries are ignored.
    const auto n = static_cast<Py_ssize_t>(std::min({xs.size(), ys.size(), zs.size()}));
    // The three result lists are filled in one pass, with no array in between.
    PyObject* out[3] = {PyList_New(n), PyList_New(n), PyList_New(n)};
    // Releases whichever lists exist, since Py_XDECREF skips null entries. Decrementing a list
    // also releases the floats already stored in it, and any unfilled slots are still null, which
    // list deallocation accepts.
    auto fail = [&] {
        for (PyObject* o : out) Py_XDECREF(o);
        return nullptr;
    };
    // Any failed allocation aborts before the loop, so the loop can assume all three lists exist.
    if (!out[0] || !out[1] || !out[2]) return fail();
    for (Py_ssize_t i = 0; i < n; ++i) {
        const auto j = static_cast<std::size_t>(i);
        const reduce::Projected p = reduce::project(cam, m, xs[j], ys[j], zs[j]);
        const double v[3] = {p.x, p.y, p.depth};
        for (int k = 0; k < 3; ++k) {
            PyObject* f = PyFloat_FromDouble(v[k]);
            if (!f) return fail();
            // PyList_SET_ITEM takes over the new reference to f, so f needs no decref here, and
            // slot i is still empty because the list is new.
            PyList_SET_ITEM(out[k], i, f);
        }
    }
    PyObject* result = PyTuple_New(3);
    if (!result) return fail();
    // PyTuple_SET_ITEM takes the three list references, so from here the tuple owns them and fail
    // must not run again.
    for (int k = 0; k < 3; ++k) PyTuple_SET_ITEM(result, k, out[k]);
    return result;
}

}  // namespace

// Built on the first call and kept for the life of the process. The module-level functions go in
// the first list; the second list, which scene_area fills with the Scene methods, stays empty
// here.
const AreaTable& ranges_area() {
    static const AreaTable table{
        {
            method_def<data_range_def>(),
            method_def<positive_range_def>(),
            method_def<paired_range_def>(),
            method_def<offset_range_def>(),
            method_def<cube_screen_bbox_def>(),
            method_def<project3d_def>(),
        },
        {},
    };
    return table;
}

}  // namespace corvaxel::py
