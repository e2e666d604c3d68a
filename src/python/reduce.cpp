// Data reductions: binning, density and contours. Arguments are converted into owned values,
// the work runs with the interpreter lock released, and the results are built once it is back.
#include <array>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

#include "binder.hpp"
#include "module.hpp"
#include "reduce/binning.hpp"
#include "reduce/contour.hpp"
#include "reduce/contourf.hpp"

namespace corvaxel::py {

namespace {

// A new list of n items made by item(i); nullptr with the exception set when one fails.
template <class Item>
PyObject* make_list(std::size_t n, Item&& item) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < n; ++i) {
        PyObject* obj = item(i);
        if (!obj) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), obj);
    }
    return list;
}

PyObject* float_list(std::span<const double> values) {
    return make_list(values.size(), [&](std::size_t i) { return PyFloat_FromDouble(values[i]); });
}

// A tuple that takes over the given new references; when one is missing, all are released.
PyObject* steal_tuple(std::initializer_list<PyObject*> items) {
    bool complete = true;
    for (PyObject* obj : items) complete = complete && obj;
    PyObject* tuple = complete ? PyTuple_New(static_cast<Py_ssize_t>(items.size())) : nullptr;
    if (!tuple) {
        for (PyObject* obj : items) Py_XDECREF(obj);
        return nullptr;
    }
    Py_ssize_t i = 0;
    for (PyObject* obj : items) PyTuple_SET_ITEM(tuple, i++, obj);
    return tuple;
}

PyObject* from_size(std::uint64_t v) { return PyLong_FromUnsignedLongLong(v); }

}  // namespace

CVX_FUNCTION(histogram, "(values, bins, range=None, density=False)",
             "Count the values in equal bins over the range (the finite extent of the values by default).\n\n"
             "Returns (edges, counts); with density the counts are scaled to integrate to 1.") {
    F64Data values;
    std::uint64_t bins = 0;
    std::optional<std::array<double, 2>> range;
    bool density = false;
    if (!args.get_all(values, bins, range, density)) return nullptr;
    std::optional<std::pair<double, double>> lohi;
    if (range) lohi.emplace((*range)[0], (*range)[1]);
    auto result = [&] {
        ReleaseGil nogil;
        return reduce::histogram(values, bins, lohi, density);
    }();
    if (!result) return raise(result.error());
    return steal_tuple({float_list(result.value().edges), float_list(result.value().counts)});
}

CVX_FUNCTION(contour_lines, "(values, w, h, levels)",
             "Trace the iso-lines of a w × h row-major field at each level.\n\n"
             "Returns a list of (level_index, closed, points) in grid coordinates (x = column, y = row).") {
    F64Data values, levels;
    std::uint64_t w = 0, h = 0;
    if (!args.get_all(values, w, h, levels)) return nullptr;
    auto result = [&] {
        ReleaseGil nogil;
        return reduce::contour_lines(values, w, h, levels);
    }();
    if (!result) return raise(result.error());
    const reduce::IsoLines& iso = result.value();
    return make_list(iso.lines.size(), [&](std::size_t i) {
        const reduce::IsoLine& line = iso.lines[i];
        PyObject* points = make_list(line.end - line.begin, [&](std::size_t k) {
            const reduce::GridPoint& p = iso.points[line.begin + k];
            return steal_tuple({PyFloat_FromDouble(p.x), PyFloat_FromDouble(p.y)});
        });
        return steal_tuple({from_size(line.level), PyBool_FromLong(line.closed), points});
    });
}

CVX_FUNCTION(contourf_image, "(values, w, h, edges, band_lut, upsample)",
             "Render the filled contour bands of a w × h row-major field as an RGBA image, upsample pixels\n"
             "per grid step, the last data row at the top.\n\n"
             "Returns (pixels, width, height).") {
    F64Data values, edges;
    std::uint64_t w = 0, h = 0, upsample = 1;
    Bytes band_lut;
    if (!args.get_all(values, w, h, edges, band_lut, upsample)) return nullptr;
    auto result = [&] {
        ReleaseGil nogil;
        return reduce::contourf_image(values, w, h, edges, band_lut, upsample);
    }();
    if (!result) return raise(result.error());
    const reduce::BandImage& image = result.value();
    return steal_tuple({PyBytes_FromStringAndSize(reinterpret_cast<const char*>(image.rgba.data()),
                                                  static_cast<Py_ssize_t>(image.rgba.size())),
                        from_size(image.width), from_size(image.height)});
}

CVX_FUNCTION(hist2d, "(xs, ys, nx, ny, xlo, xhi, ylo, yhi)",
             "Count the points on an nx × ny grid over [xlo, xhi] × [ylo, yhi].\n\n"
             "Returns the nx × ny counts, index ix + nx × iy.") {
    F64Data xs, ys;
    std::uint64_t nx = 0, ny = 0;
    double xlo = 0, xhi = 0, ylo = 0, yhi = 0;
    if (!args.get_all(xs, ys, nx, ny, xlo, xhi, ylo, yhi)) return nullptr;
    auto result = [&] {
        ReleaseGil nogil;
        return reduce::hist2d(xs, ys, nx, ny, xlo, xhi, ylo, yhi);
    }();
    if (!result) return raise(result.error());
    return float_list(result.value());
}

CVX_FUNCTION(gaussian_kde, "(samples, grid, bandwidth)",
             "Evaluate the Gaussian kernel density of the samples at the grid points.\n\n"
             "A bandwidth that is not positive selects Scott's rule.") {
    std::vector<double> samples, grid;
    double bandwidth = 0;
    if (!args.get_all(samples, grid, bandwidth)) return nullptr;
    auto result = [&] {
        ReleaseGil nogil;
        return reduce::gaussian_kde(samples, grid, bandwidth);
    }();
    return float_list(result);
}

CVX_FUNCTION(hexbin, "(xs, ys, gridsize, xlo, xhi, ylo, yhi)",
             "Count the points on two interleaved hexagonal lattices, gridsize columns wide.\n\n"
             "Returns (cells, sx, sy): every centre as (x, y, count), then the cell size.") {
    F64Data xs, ys;
    std::uint64_t gridsize = 0;
    double xlo = 0, xhi = 0, ylo = 0, yhi = 0;
    if (!args.get_all(xs, ys, gridsize, xlo, xhi, ylo, yhi)) return nullptr;
    auto result = [&] {
        ReleaseGil nogil;
        return reduce::hexbin(xs, ys, gridsize, xlo, xhi, ylo, yhi);
    }();
    if (!result) return raise(result.error());
    const reduce::Hexbin& hex = result.value();
    PyObject* cells = make_list(hex.cells.size(), [&](std::size_t i) {
        const reduce::HexCell& c = hex.cells[i];
        return steal_tuple({PyFloat_FromDouble(c.x), PyFloat_FromDouble(c.y), PyFloat_FromDouble(c.count)});
    });
    return steal_tuple({cells, PyFloat_FromDouble(hex.sx), PyFloat_FromDouble(hex.sy)});
}

const AreaTable& reduce_area() {
    static const AreaTable table{
        {
            method_def<histogram_def>(),
            method_def<contour_lines_def>(),
            method_def<contourf_image_def>(),
            method_def<hist2d_def>(),
            method_def<gaussian_kde_def>(),
            method_def<hexbin_def>(),
        },
        {},
    };
    return table;
}

}  // namespace corvaxel::py
