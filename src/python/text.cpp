// Text and fonts: font settings and inspection, and the Scene's text builders and readers.
#include <string>
#include <string_view>
#include <vector>

#include "binder.hpp"
#include "module.hpp"
#include "scene_object.hpp"
#include "text/text.hpp"

namespace corvaxel::py {

namespace {

// The stub shows the declared PyFamilies, while get_all fills the vector of strings it converts
// into. On a conversion failure the function returns nullptr to report the error to Python.
CVX_FUNCTION(set_sans_serif, "(families)",
             (void(PyFamilies)),
             "Set the preferred sans-serif families, in order; an empty list restores the default.") {
    std::vector<std::string> families;
    if (!args.get_all(families)) return nullptr;
    text::set_sans_serif(std::move(families));
    Py_RETURN_NONE;
}

CVX_FUNCTION(get_sans_serif, "()",
             (std::vector<std::string>()),
             "The preferred sans-serif families, in order.") {
    return to_python(text::get_sans_serif());
}

// MathFontset only names the text for the stub; the core receives the raw string_view and checks
// it. An unknown name comes back as a failed Status and is raised as a Python exception.
CVX_FUNCTION(set_mathtext_fontset, "(name)",
             (void(MathFontset)),
             "Choose the math font set: 'sans' (Fira Math) or 'stix' (STIX Two Math).") {
    std::string_view fontset;
    if (!args.get_all(fontset)) return nullptr;
    if (Status s = text::set_mathtext_fontset(fontset); !s) return raise(s.error());
    Py_RETURN_NONE;
}

// Declaring the result as MathFontset makes the stub annotate it with that alias rather than plain
// str.
CVX_FUNCTION(get_mathtext_fontset, "()",
             (MathFontset()),
             "The math font set: 'sans' or 'stix'.") {
    return to_python(text::get_mathtext_fontset());
}

CVX_FUNCTION(resolved_font_name, "()",
             (std::string()),
             "The family name of the regular body face.") {
    return to_python(text::resolved_font_name());
}

// Through the stub's vector and pair rules, the declared result reads as list[tuple[str, str]].
CVX_FUNCTION(resolved_font_variants, "()",
             (std::vector<std::pair<std::string, std::string>>()),
             "The family of each body face, as (selector, family) pairs for body, body-bold, body-italic and\n"
             "body-bolditalic.") {
    const auto variants = text::resolved_font_variants();
    return to_python(variants);
}

CVX_FUNCTION(body_font_bytes, "()",
             (Bytes()),
             "The whole font file of the regular body face.") {
    // The shared bytes stay held in this local while their view is converted, so the viewed memory
    // outlives the to_python call.
    const SharedBytes bytes = text::body_font_bytes();
    return to_python(view(bytes));
}

// The locals start at the signature's defaults, kTextColor and the body font kind, so a caller who
// omits color or font keeps those values. A failed SceneWrite or argument conversion returns
// nullptr before any text is added.
CVX_FUNCTION(add_text, "($self, x, y, text, size, color=..., font=\"body\")",
             (void(double, double, std::string_view, float, scene::Color, text::FontKind)),
             "Append the text with its baseline starting at (x, y), set in the face of the font kind; characters\n"
             "the face lacks are drawn by the fallback faces. color defaults to opaque black.") {
    SceneWrite scene(self);
    if (!scene) return nullptr;
    double x = 0, y = 0;
    std::string_view str;
    float size = 0;
    scene::Color color = kTextColor;
    text::FontKind font = text::FontKind::Body;
    if (!args.get_all(x, y, str, size, color, font)) return nullptr;
    if (Status s = text::add_text(*scene, x, y, str, size, color, font); !s) return raise(s.error());
    Py_RETURN_NONE;
}
// The docstring writes color's default as "...". This hands the stub its real value, which
// ElidedDefaults::set formats as a Python literal through the Color overload.
CVX_ELIDED_DEFAULTS(add_text) { d.set("color", kTextColor); }

CVX_FUNCTION(missing_glyphs, "($self, text, font=\"body\")",
             (std::vector<std::string>(std::string_view, text::FontKind)),
             "The characters of the text that neither the face of the font kind nor any fallback face can draw.") {
    SceneRead scene(self);
    if (!scene) return nullptr;
    std::string_view str;
    text::FontKind font = text::FontKind::Body;
    if (!args.get_all(str, font)) return nullptr;
    // Unlike measure_text, this check includes the fallback faces, so a character counts as
    // missing only when no face at all can draw it.
    const auto missing = text::missing_with_fallback(text::font_for_kind(font), text::fallback_faces(), str);
    return to_python(missing);
}

CVX_FUNCTION(measure_text, "($self, text, size, font=\"body\")",
             (double(std::string_view, float, text::FontKind)),
             "The advance width of the text in points, shaped with the face of the font kind alone.") {
    SceneRead scene(self);
    if (!scene) return nullptr;
    std::string_view str;
    float size = 0;
    text::FontKind font = text::FontKind::Body;
    if (!args.get_all(str, size, font)) return nullptr;
    // Only the face of the font kind is used, so text that relies on fallback faces is measured
    // without them. A failure from text_advance is raised instead of returning a width.
    const auto width = text::text_advance(text::font_for_kind(font), str, size);
    if (!width) return raise(width.error());
    return to_python(width.value());
}

// The (size, font) readers: the metrics of the face of that font kind, as fields picked by `pick`.
template <class BoundArgs, class Pick>
PyObject* vmetrics_result(PyObject* self, const BoundArgs& args, Pick&& pick) {
    // Shared by font_vmetrics and text_decorations: both parse the same (size, font) arguments and
    // compute the metrics once. Only the lambda decides which fields go back, and its PyObject* is
    // returned unchanged.
    SceneRead scene(self);
    if (!scene) return nullptr;
    float size = 0;
    text::FontKind font = text::FontKind::Body;
    if (!args.get_all(size, font)) return nullptr;
    const auto m = text::font_vmetrics(text::font_for_kind(font), size);
    if (!m) return raise(m.error());
    return pick(m.value());
}

// A std::array of three doubles reads in the stub as tuple[float, float, float].
CVX_FUNCTION(font_vmetrics, "($self, size, font=\"body\")",
             (std::array<double, 3>(float, text::FontKind)),
             "(ascent, descent, line_gap) of the face of the font kind at the size, in points.") {
    return vmetrics_result(self, args, [](const text::VMetrics& v) {
        return to_python(std::array{v.ascent, v.descent, v.line_gap});
    });
}

CVX_FUNCTION(text_decorations, "($self, size, font=\"body\")",
             (std::array<double, 4>(float, text::FontKind)),
             "(underline_offset, underline_thickness, strikeout_offset, strikeout_thickness) in points, offsets\n"
             "downwards from the baseline.") {
    return vmetrics_result(self, args, [](const text::VMetrics& v) {
        return to_python(std::array{v.underline_offset, v.underline_thickness, v.strikeout_offset, v.strikeout_thickness});
    });
}

}  // namespace

// The first list holds every function here that has no $self, and the second every one that takes
// $self. The table is a function-local static, built once on the first call.
const AreaTable& text_area() {
    static const AreaTable table{
        {
            method_def<set_sans_serif_def>(),
            method_def<get_sans_serif_def>(),
            method_def<set_mathtext_fontset_def>(),
            method_def<get_mathtext_fontset_def>(),
            method_def<resolved_font_name_def>(),
            method_def<resolved_font_variants_def>(),
            method_def<body_font_bytes_def>(),
        },
        {
            method_def<add_text_def>(),
            method_def<missing_glyphs_def>(),
            method_def<measure_text_def>(),
            method_def<font_vmetrics_def>(),
            method_def<text_decorations_def>(),
        },
    };
    return table;
}

}  // namespace corvaxel::py
