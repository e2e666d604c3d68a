// Math labels: the Scene's math builder and readers.
#include <string>
#include <string_view>
#include <vector>

#include "binder.hpp"
#include "math/math.hpp"
#include "module.hpp"
#include "scene_object.hpp"

namespace corvaxel::py {

namespace {

// Needs a writable scene. The label is copied into an owned std::string before the interpreter
// lock is released, so the typesetting outside the lock reads only memory this function owns. A
// failed Status becomes a Python exception, and success returns None.
CVX_FUNCTION(add_math, "($self, x, y, text, size, color=..., font=\"body\")",
             (void(double, double, std::string_view, float, scene::Color, text::FontKind)),
             "Append a label mixing plain text with $...$ math in TeX notation, its baseline origin at (x, y).\n"
             "color defaults to opaque black; \\textcolor inside the label wins.") {
    // When the guard is false, the call returns nullptr at once, before any argument is read.
    SceneWrite scene(self);
    if (!scene) return nullptr;
    double x = 0, y = 0;
    std::string_view str;
    float size = 0;
    // These starting values match the signature's defaults: kTextColor (opaque black) and the body
    // font.
    scene::Color color = kTextColor;
    text::FontKind font = text::FontKind::Body;
    if (!args.get_all(x, y, str, size, color, font)) return nullptr;
    const std::string label(str);
    // The lambda captures by reference, which holds because without_gil runs it before returning
    // and the label outlives the call.
    const Status status = without_gil([&] { return math::add_math(*scene, x, y, label, size, color, font); });
    if (!status) return raise(status.error());
    Py_RETURN_NONE;
}
// The signature shows color as "...", and its real default, kTextColor, is supplied here.
CVX_ELIDED_DEFAULTS(add_math) { d.set("color", kTextColor); }

// The scene is only taken for reading and checked. Measuring works from the label, size and font
// alone, and the result is returned as (width, ascent, depth).
CVX_FUNCTION(measure_math, "($self, text, size, font=\"body\")",
             (std::array<double, 3>(std::string_view, float, text::FontKind)),
             "(width, ascent, depth) in points of a label as add_math would draw it.") {
    SceneRead scene(self);
    if (!scene) return nullptr;
    std::string_view str;
    float size = 0;
    text::FontKind font = text::FontKind::Body;
    if (!args.get_all(str, size, font)) return nullptr;
    const std::string label(str);
    const auto e = without_gil([&] { return math::measure_math(label, size, font); });
    if (!e) return raise(e.error());
    return to_python(std::array{e.value().width, e.value().ascent, e.value().depth});
}

// Same argument path as measure_math. The core's list of names is passed through as Python
// strings, keeping its order and repeats.
CVX_FUNCTION(math_unknown_commands, "($self, text, size, font=\"body\")",
             (std::vector<std::string>(std::string_view, float, text::FontKind)),
             "The command names in the label's math that the typesetter does not know, in order, duplicates kept.") {
    SceneRead scene(self);
    if (!scene) return nullptr;
    std::string_view str;
    float size = 0;
    text::FontKind font = text::FontKind::Body;
    if (!args.get_all(str, size, font)) return nullptr;
    const std::string label(str);
    const auto names = without_gil([&] { return math::math_unknown_commands(label, size, font); });
    if (!names) return raise(names.error());
    return to_python(names.value());
}

}  // namespace

// Built once, on first call. It registers only Scene methods, and its function list is empty; the
// module places these by name according to kMethodOrder.
const AreaTable& math_area() {
    static const AreaTable table{
        {},
        {
            method_def<add_math_def>(),
            method_def<measure_math_def>(),
            method_def<math_unknown_commands_def>(),
        },
    };
    return table;
}

}  // namespace corvaxel::py
