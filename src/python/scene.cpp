// The Scene class: constructor, method table and the general builders (groups, paths, images).
#include <array>
#include <optional>
#include <vector>

#include "binder.hpp"
#include "module.hpp"
#include "scene/builder.hpp"
#include "scene/colormapped.hpp"
#include "scene/fast_paths.hpp"
#include "scene/markers.hpp"
#include "scene/axis_map.hpp"
#include "scene_object.hpp"

namespace corvaxel::py {

namespace {

// The SceneWrite guard holds the scene exclusively from before argument parsing until return. A
// second builder or an open reader makes the call fail at once with RuntimeError, and the
// destructor releases the flag on every exit path, errors included.
CVX_FUNCTION(add_path,
             "($self, points, stroke_color=None, stroke_width=1.0, fill_color=None, close=False, dash=None, "
             "cap=\"butt\", join=\"round\", fill_rule=\"nonzero\")",
             (void(PointsView, std::optional<scene::Color>, double, std::optional<scene::Color>, bool,
                   std::optional<std::vector<float>>, scene::LineCap, scene::LineJoin, scene::FillRule)),
             "Append a path through the points, optionally closed, filled and stroked.") {
    SceneWrite scene(self);
    if (!scene) return nullptr;
    PointsView points;  // read in place: the lock is held for the whole call
    std::optional<scene::Color> stroke_color, fill_color;
    double stroke_width = 1.0;
    bool close = false;
    std::optional<std::vector<float>> dash;
    // Each default here matches the one written in the signature text; add_path defaults to a butt
    // cap, whereas add_line_xform defaults to a round one.
    scene::LineCap cap = scene::LineCap::Butt;
    scene::LineJoin join = scene::LineJoin::Round;
    scene::FillRule fill_rule = scene::FillRule::NonZero;
    if (!args.get_all(points, stroke_color, stroke_width, fill_color, close, dash, cap, join, fill_rule)) return nullptr;
    // The stroke settings go as one style value with the dash list moved in, while the fill
    // colour, closing flag and fill rule are passed apart.
    scene::add_path(*scene, points,
                    {.stroke_color = stroke_color, .stroke_width = stroke_width, .dash = std::move(dash), .cap = cap, .join = join},
                    fill_color, close, fill_rule);
    Py_RETURN_NONE;
}

// Each axis has its own AxisMap of a, b and scale, and a coordinate v maps to a*s(v) + b. For a
// linear scale with a = 2 and b = 10, v = 3 maps to 16.
CVX_FUNCTION(add_band_xform,
             "($self, seq, lo, hi, ax, bx, ay, by, fill_color, swap_axes=False, x_scale=\"linear\", "
             "y_scale=\"linear\")",
             (void(F64View, F64View, F64View, double, double, double, double, scene::Color, bool, ScaleFn, ScaleFn)),
             "Append the filled band between the curves (seq, lo) and (seq, hi), mapped through the axis\n"
             "scales and v -> a*s(v) + b per axis; with swap_axes the sequence runs along y.") {
    SceneWrite scene(self);
    if (!scene) return nullptr;
    F64View seq, lo, hi;  // read in place: the lock is held for the whole call
    scene::AxisMap x, y;
    scene::Color fill_color;
    bool swap_axes = false;
    // The parse order follows the signature, not the struct: ax, bx, ay, by come early, while the
    // two scale options at the end fill x.scale and y.scale.
    if (!args.get_all(seq, lo, hi, x.a, x.b, y.a, y.b, fill_color, swap_axes, x.scale, y.scale)) return nullptr;
    scene::add_band_xform(*scene, seq, lo, hi, x, y, fill_color, swap_axes);
    Py_RETURN_NONE;
}

CVX_FUNCTION(add_line_xform,
             "($self, xs, ys, ax, bx, ay, by, stroke_color, stroke_width=1.0, dash=None, cap=\"round\", "
             "join=\"round\", simplify=True, simplify_threshold=0.1, x_scale=\"linear\", y_scale=\"linear\")",
             (void(F64View, F64View, double, double, double, double, scene::Color, double,
                   std::optional<std::vector<float>>, scene::LineCap, scene::LineJoin, bool, double, ScaleFn, ScaleFn)),
             "Append the polyline through (xs, ys), mapped through the axis scales and v -> a*s(v) + b per\n"
             "axis, broken at non-finite points and optionally simplified within simplify_threshold points.") {
    SceneWrite scene(self);
    if (!scene) return nullptr;
    F64View xs, ys;  // read in place: the lock is held for the whole call
    scene::AxisMap x, y;
    scene::Color stroke_color;
    double stroke_width = 1.0;
    std::optional<std::vector<float>> dash;
    // A round cap by default here, unlike add_path's butt default; both defaults are spelled out
    // again in the signature string.
    scene::LineCap cap = scene::LineCap::Round;
    scene::LineJoin join = scene::LineJoin::Round;
    bool simplify = true;
    double simplify_threshold = 0.1;
    if (!args.get_all(xs, ys, x.a, x.b, y.a, y.b, stroke_color, stroke_width, dash, cap, join, simplify,
                      simplify_threshold, x.scale, y.scale))
        return nullptr;
    // simplify and simplify_threshold go through unchanged; the docstring gives the threshold in
    // points.
    scene::add_line_xform(*scene, xs, ys, x, y,
                          {.stroke_color = stroke_color, .stroke_width = stroke_width, .dash = std::move(dash), .cap = cap, .join = join},
                          simplify, simplify_threshold);
    Py_RETURN_NONE;
}

CVX_FUNCTION(add_markers_xform,
             "($self, xs, ys, ax, bx, ay, by, marker, diameter, fill_color, edge_color=None, edge_width=1.0, "
             "x_scale=\"linear\", y_scale=\"linear\")",
             (void(F64View, F64View, double, double, double, double, scene::MarkerShape, double, scene::Color,
                   std::optional<scene::Color>, double, ScaleFn, ScaleFn)),
             "Append one marker of the given code and diameter at each point (xs, ys), mapped through the\n"
             "axis scales and v -> a*s(v) + b per axis; points that map to non-finite coordinates are dropped.") {
    SceneWrite scene(self);
    if (!scene) return nullptr;
    F64View xs, ys;  // read in place: the lock is held for the whole call
    scene::AxisMap x, y;
    scene::MarkerStyle style;
    scene::Color fill_color;
    // Marker settings are parsed straight into MarkerStyle fields; edge_color stays empty when
    // None is given, while the fill colour is passed apart from the style.
    if (!args.get_all(xs, ys, x.a, x.b, y.a, y.b, style.marker, style.diameter, fill_color, style.edge_color,
                      style.edge_width, x.scale, y.scale))
        return nullptr;
    scene::add_markers_xform(*scene, xs, ys, x, y, style, fill_color);
    Py_RETURN_NONE;
}

CVX_FUNCTION(add_markers_xform_colored,
             "($self, xs, ys, ax, bx, ay, by, marker, diameter, colors, edge_color=None, edge_width=1.0, "
             "x_scale=\"linear\", y_scale=\"linear\")",
             (void(F64View, F64View, double, double, double, double, scene::MarkerShape, double,
                   ColorList, std::optional<scene::Color>, double, ScaleFn, ScaleFn)),
             "Append markers as add_markers_xform does, each filled with its own colour from colors; a\n"
             "dropped point drops its colour too, and the shortest of xs, ys and colors decides the count.") {
    SceneWrite scene(self);
    if (!scene) return nullptr;
    F64View xs, ys;
    scene::AxisMap x, y;
    scene::MarkerStyle style;
    ColorList colors;
    if (!args.get_all(xs, ys, x.a, x.b, y.a, y.b, style.marker, style.diameter, colors, style.edge_color,
                      style.edge_width, x.scale, y.scale))
        return nullptr;
    // The colour list is moved into the builder, which pairs colours with points by index, as the
    // docstring describes.
    scene::add_markers_xform_colored(*scene, xs, ys, x, y, style, std::move(colors.colors));
    Py_RETURN_NONE;
}

CVX_FUNCTION(add_colormapped_image,
             "($self, values, width, height, vmin, vmax, lut, origin_upper, x, y, w, h, norm=\"linear\", "
             "flip_x=False)",
             (void(FieldView, std::uint32_t, std::uint32_t, double, double, Bytes, bool, double, double, double, double,
                   ScaleFn, bool)),
             "Append a width x height field (row-major, row 0 first) coloured through the norm, the range\n"
             "and a 256-entry RGBA table, stretched over the rectangle; the field travels with the image.") {
    SceneWrite scene(self);
    if (!scene) return nullptr;
    FieldView values;  // read in place: the lock is held for the whole call
    scene::ColormappedSpec spec;
    Bytes lut;
    if (!args.get_all(values, spec.width, spec.height, spec.vmin, spec.vmax, lut, spec.origin_upper, spec.rect.x,
                      spec.rect.y, spec.rect.w, spec.rect.h, spec.norm, spec.flip_x) ||
        !values.check_shape("values", spec.height, spec.width))
        return nullptr;
    // A failed Status from the builder becomes a Python exception through raise, carrying the
    // builder's error text.
    if (Status s = scene::add_colormapped_image(*scene, values, std::move(lut), spec); !s) return raise(s.error());
    Py_RETURN_NONE;
}

CVX_FUNCTION(add_image, "($self, rgba, width, height, x, y, w, h, flip_x=False, flip_y=False)",
             (void(Pixels, std::uint32_t, std::uint32_t, double, double, double, double, bool, bool)),
             "Append an RGBA image (straight alpha, rows from the top) stretched over the rectangle.") {
    SceneWrite scene(self);
    if (!scene) return nullptr;
    Pixels rgba;
    std::uint32_t width = 0, height = 0;
    double x = 0, y = 0, w = 0, h = 0;
    bool flip_x = false, flip_y = false;
    // As with the colormapped image, the pixel data must match height rows by width columns before
    // the bytes are moved into the scene.
    if (!args.get_all(rgba, width, height, x, y, w, h, flip_x, flip_y) || !rgba.check_shape("rgba", height, width))
        return nullptr;
    scene::add_image(*scene, std::move(rgba.bytes), width, height, {x, y, w, h}, flip_x, flip_y);
    Py_RETURN_NONE;
}

// The six numbers a to f fill the group's Affine in order. clip is four numbers, clip_circle
// three, and either may be None.
CVX_FUNCTION(begin_group, "($self, a, b, c, d, e, f, clip=None, opacity=1.0, clip_circle=None)",
             (void(double, double, double, double, double, double, std::optional<std::array<double, 4>>, float,
                   std::optional<std::array<double, 3>>)),
             "Open a group with a transform, an optional rectangular or circular clip and an opacity.") {
    SceneWrite scene(self);
    if (!scene) return nullptr;
    scene::Affine m;
    std::optional<std::array<double, 4>> clip;
    float opacity = 1.0f;
    std::optional<std::array<double, 3>> clip_circle;
    if (!args.get_all(m.a, m.b, m.c, m.d, m.e, m.f, clip, opacity, clip_circle)) return nullptr;
    scene::begin_group(*scene, m, clip, opacity, clip_circle);
    Py_RETURN_NONE;
}

// Only the innermost open group is closed; the pairing with begin_group is left to
// scene::end_group.
CVX_FUNCTION(end_group, "($self)",
             (void()),
             "Close the innermost open group.") {
    SceneWrite scene(self);
    if (!scene) return nullptr;
    scene::end_group(*scene);
    Py_RETURN_NONE;
}

// Describes the constructor the way CVX_FUNCTION describes functions. The doc's first line plus
// the "--" and blank line form CPython's text-signature header, which parse_signature reads and
// function_stub reuses for the stub.
struct SceneNew {
    static constexpr const char* name = "Scene";
    using declared = Declared<SceneClass(double, double)>;
    static constexpr const char* doc =
        "Scene(width, height)\n--\n\nA retained scene of width × height points (y down from the top left), built in painting\n"
        "order.";
};

PyObject* scene_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    // The signature is parsed from the docstring at compile time, and the static_assert rejects a
    // doc whose first name differs from Scene.
    static constexpr Signature sig = detail::parse_signature(SceneNew::doc);
    static_assert(sig.name == std::string_view(SceneNew::name), "docstring must start with the class's name");
    TypedArgs<SceneNew> bound(sig);
    if (!bound.bind_tuple(nullptr, args, kwargs)) return nullptr;
    double width = 0, height = 0;
    if (!bound.get_all(width, height)) return nullptr;
    // The core scene is made before the object, so a failed tp_alloc lets the unique_ptr free it.
    // The borrow flag starts at 0, meaning free.
    return guarded([&]() -> PyObject* {
        auto core = std::make_unique<scene::Scene>();
        core->width = width;
        core->height = height;
        PyObject* obj = type->tp_alloc(type, 0);
        if (!obj) return nullptr;
        as_scene(obj)->scene = core.release();
        as_scene(obj)->borrow = 0;
        return obj;
    });
}

// Mirrors value_dealloc: it deletes the core scene, frees the object and drops the instance's
// reference to its heap type.
void scene_dealloc(PyObject* obj) {
    PyTypeObject* type = Py_TYPE(obj);
    delete as_scene(obj)->scene;
    type->tp_free(obj);
    Py_DECREF(type);
}

}  // namespace

FunctionStub scene_new_stub() { return function_stub<SceneNew>(); }

// An exact type test, and the type sets no BASETYPE flag, so Python cannot subclass it.
bool is_scene(const ModuleState* state, PyObject* obj) { return Py_IS_TYPE(obj, state->scene_type); }

// The method table comes from the caller. Unlike the result types, this type has a tp_new and no
// DISALLOW_INSTANTIATION, so Python can construct Scene(width, height).
PyTypeObject* create_scene_type(PyObject* module, PyMethodDef* methods) {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(&scene_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&scene_dealloc)},
        {Py_tp_methods, methods},
        {Py_tp_doc, const_cast<char*>(SceneNew::doc)},
        {0, nullptr},
    };
    PyType_Spec spec = {"_corvaxel_core.Scene", sizeof(SceneObject), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, slots};
    return reinterpret_cast<PyTypeObject*>(PyType_FromModuleAndSpec(module, &spec, nullptr));
}

// Every entry sits in the second list, the Scene methods, which take $self; the first list, used
// for module-level functions in ranges_area, is empty.
const AreaTable& scene_area() {
    static const AreaTable table{
        {},
        {
            method_def<add_path_def>(),
            method_def<add_band_xform_def>(),
            method_def<add_line_xform_def>(),
            method_def<add_markers_xform_def>(),
            method_def<add_markers_xform_colored_def>(),
            method_def<add_colormapped_image_def>(),
            method_def<add_image_def>(),
            method_def<begin_group_def>(),
            method_def<end_group_def>(),
        },
    };
    return table;
}

}  // namespace corvaxel::py
