// Internal to src/python: the option names the binding turns into the core's values, one table per
// option, and the stub's aliases. The converter, the stub's Literal types and so the API reference
// all read the same table: a name added here reaches all three.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "color/cvd.hpp"
#include "color/mapping.hpp"
#include "color/registry.hpp"
#include "scene/markers.hpp"
#include "scene/scene.hpp"
#include "stub.hpp"
#include "text/text.hpp"
#include "util/buffer.hpp"
#include "util/scale.hpp"

namespace corvaxel::py {

template <class T>
struct OptionName {
    std::string_view name;
    T value;
};

// One specialisation per option: `alias` and `comment` for the stub, `names` in the order the stub
// lists them, and either `fallback(name)` for a name not in the table (lenient options) or
// `unknown(name)`, the error that names it (strict ones). `open` options document that other text
// is meaningful too.
template <class T>
struct Options;

template <>
struct Options<ScaleFn> {
    static constexpr std::string_view alias = "_Scale";
    static constexpr std::string_view comment =
        "Axis scales and colour norms, also \"symlog:<threshold>\"; any other name means linear.";
    static constexpr bool open = true;
    static constexpr OptionName<ScaleFn> names[] = {
        {"linear", {ScaleKind::Linear}}, {"log", {ScaleKind::Log}}, {"symlog", {ScaleKind::Symlog}},
        {"logit", {ScaleKind::Logit}}};
    // "symlog:<threshold>" and every other name, through the core's scale parser.
    static ScaleFn fallback(std::string_view name) { return parse_scale(name); }
};

template <>
struct Options<scene::LineCap> {
    static constexpr std::string_view alias = "_Cap";
    static constexpr std::string_view comment = "Line caps; any other name means butt.";
    static constexpr OptionName<scene::LineCap> names[] = {
        {"butt", scene::LineCap::Butt}, {"round", scene::LineCap::Round}, {"square", scene::LineCap::Square}};
    static scene::LineCap fallback(std::string_view) { return scene::LineCap::Butt; }
};

template <>
struct Options<scene::LineJoin> {
    static constexpr std::string_view alias = "_Join";
    static constexpr std::string_view comment = "Line joins; any other name means round.";
    static constexpr OptionName<scene::LineJoin> names[] = {
        {"round", scene::LineJoin::Round}, {"miter", scene::LineJoin::Miter}, {"bevel", scene::LineJoin::Bevel}};
    static scene::LineJoin fallback(std::string_view) { return scene::LineJoin::Round; }
};

template <>
struct Options<scene::FillRule> {
    static constexpr std::string_view alias = "_FillRule";
    static constexpr std::string_view comment = "Fill rules; any other name means nonzero.";
    static constexpr OptionName<scene::FillRule> names[] = {{"nonzero", scene::FillRule::NonZero},
                                                            {"evenodd", scene::FillRule::EvenOdd}};
    static scene::FillRule fallback(std::string_view) { return scene::FillRule::NonZero; }
};

template <>
struct Options<scene::MarkerShape> {
    using M = scene::MarkerShape;
    static constexpr std::string_view alias = "_Marker";
    static constexpr std::string_view comment =
        "Marker codes: circle, plus, cross, square, diamond, triangles up and down; any other code is a circle.";
    static constexpr OptionName<M> names[] = {{"o", M::Circle},  {"+", M::Plus},       {"x", M::Cross},
                                              {"s", M::Square},  {"D", M::Diamond},    {"^", M::TriangleUp},
                                              {"v", M::TriangleDown}};
    static M fallback(std::string_view) { return M::Circle; }
};

template <>
struct Options<color::Space> {
    static constexpr std::string_view alias = "_Space";
    static constexpr std::string_view comment =
        "Interpolation spaces for colormaps from stops; any other name means oklab.";
    static constexpr OptionName<color::Space> names[] = {{"oklab", color::Space::Oklab},
                                                         {"lab", color::Space::Lab},
                                                         {"linear", color::Space::Linear},
                                                         {"srgb", color::Space::Srgb}};
    static color::Space fallback(std::string_view) { return color::Space::Oklab; }
};

template <>
struct Options<text::FontKind> {
    using K = text::FontKind;
    static constexpr std::string_view alias = "_FontKind";
    static constexpr std::string_view comment =
        "Font kinds: \"math\" is the math face; the others pick a body face by the words "
        "\"bold\" and \"italic\" they contain (any other kind is the regular body face).";
    static constexpr OptionName<K> names[] = {{"body", K::Body},
                                              {"bold", K::BodyBold},
                                              {"italic", K::BodyItalic},
                                              {"bold-italic", K::BodyBoldItalic},
                                              {"body-bold", K::BodyBold},
                                              {"body-italic", K::BodyItalic},
                                              {"body-bolditalic", K::BodyBoldItalic},
                                              {"math", K::Math}};
    // Four-byte kinds are exact words (those above); longer ones ask for bold by "bold" and for
    // italic by "italic" or "oblique" anywhere in them, case-sensitively.
    static K fallback(std::string_view name) {
        if (name.size() == 4) return K::Body;
        const auto has = [&](std::string_view word) { return name.find(word) != std::string_view::npos; };
        return text::body_kind({has("bold"), has("italic") || has("oblique")});
    }
};

template <>
struct Options<color::CvdKind> {
    static constexpr std::string_view alias = "_CvdKind";
    static constexpr std::string_view comment = "Colour-vision deficiencies; any other name raises ValueError.";
    static constexpr OptionName<color::CvdKind> names[] = {{"protanopia", color::CvdKind::Protanopia},
                                                           {"deuteranopia", color::CvdKind::Deuteranopia},
                                                           {"tritanopia", color::CvdKind::Tritanopia}};
    static Error unknown(std::string_view name) { return color::unknown_cvd_kind(name); }
};

template <>
struct Options<color::Category> {
    using C = color::Category;
    static constexpr std::string_view alias = "_Category";
    static constexpr std::string_view comment = "Colormap categories; any other name lists no colormap.";
    static constexpr OptionName<C> names[] = {{"perceptually_uniform", C::PerceptuallyUniform},
                                              {"sequential", C::Sequential},
                                              {"diverging", C::Diverging},
                                              {"cyclic", C::Cyclic},
                                              {"miscellaneous", C::Miscellaneous}};
    // No fallback: list_colormaps looks the name up itself, an unknown one listing nothing.
};

template <class T>
concept Option = requires { Options<T>::names; };
// An unknown name is an error the core words itself (it names the value, not the argument).
template <class T>
concept StrictOption = Option<T> && requires(std::string_view name) { Options<T>::unknown(name); };

template <Option T>
std::optional<T> find_option(std::string_view name) {
    for (const auto& entry : Options<T>::names)
        if (entry.name == name) return entry.value;
    return std::nullopt;
}

// Literal["a", "b", ...] of an option's names.
template <Option T>
std::string literal_of() {
    std::string s = "Literal[";
    bool first = true;
    for (const auto& entry : Options<T>::names) {
        s += first ? "\"" : ", \"";
        s += entry.name;
        s += '"';
        first = false;
    }
    s += ']';
    if constexpr (requires { Options<T>::open; }) s += " | str";
    return s;
}

// ---- The stub's other aliases: what the converters accept, named once ----

struct ColorAlias {
    static constexpr std::string_view name = "_Color";
    static constexpr std::string_view comment =
        "(r, g, b, a), each 0..255, straight alpha.";
    static std::string value() { return stub::in<std::array<std::uint8_t, 4>>(); }
};
struct RgbAlias {
    static constexpr std::string_view name = "_Rgb";
    static constexpr std::string_view comment =
        "(r, g, b) gamma-encoded sRGB bytes.";
    static std::string value() { return stub::in<color::Rgb>(); }
};
struct Vec3Alias {
    static constexpr std::string_view name = "_Vec3";
    static constexpr std::string_view comment =
        "A colour in one of the float spaces (Oklab, CIELAB, XYZ, linear light, ...).";
    static std::string value() { return stub::in<color::Vec3>(); }
};
struct PointAlias {
    static constexpr std::string_view name = "_Point";
    static constexpr std::string_view comment =
        "(x, y) in points.";
    static std::string value() { return stub::in<std::array<double, 2>>(); }
};
struct FloatsAlias {
    static constexpr std::string_view name = "_Floats";
    static constexpr std::string_view comment =
        "Float data: a NumPy array or any sequence of numbers. Where the call reads the buffer "
        "protocol, a one-dimensional float64 array is copied (or read) whole; anything else is "
        "converted item by item.";
    static std::string value() {
        return "npt.NDArray[np.floating[Any]] | npt.NDArray[np.integer[Any]] | Sequence[float]";
    }
};
struct ByteDataAlias {
    static constexpr std::string_view name = "_ByteData";
    static constexpr std::string_view comment =
        "Bytes: bytes, bytearray, a one-dimensional uint8 buffer, or any sequence of ints 0..255.";
    static std::string value() { return "bytes | bytearray | memoryview | npt.NDArray[np.uint8] | Sequence[int]"; }
};
// Names the core still takes as text: documented here until they become options.
struct MathFontsetAlias {
    static constexpr std::string_view name = "_MathFontset";
    static constexpr std::string_view comment =
        "Math font sets: Fira Math or STIX Two Math; any other name raises ValueError.";
    static std::string value() { return R"(Literal["sans", "stix"])"; }
};
struct CellBandsAlias {
    static constexpr std::string_view name = "_CellBands";
    static constexpr std::string_view comment =
        "The bands one axes reserves, in points: title_h, xlabel_h, ylabel_w, x_tick_h, "
        "y_tick_w, cbar_w, cbar_h, y_tick_min_w, right_w.";
    static std::string value() { return stub::in<std::array<double, 9>>(); }
};
struct SpanAlias {
    static constexpr std::string_view name = "_Span";
    static constexpr std::string_view comment =
        "Where one axes sits in the grid: (row, col, rowspan, colspan).";
    static std::string value() { return stub::in<std::array<std::size_t, 4>>(); }
};
struct FamiliesAlias {
    static constexpr std::string_view name = "_Families";
    static constexpr std::string_view comment =
        "A list or tuple of family names: a bare str, which the module refuses, would pass "
        "as a Sequence[str].";
    static std::string value() { return "list[str] | tuple[str, ...]"; }
};

using PyRgb = As<color::Rgb, RgbAlias>;
using PyVec3 = As<color::Vec3, Vec3Alias>;
using PyFloats = As<std::vector<double>, FloatsAlias>;  // a plain sequence of floats, documented as float data
using PyCellBands = As<std::array<double, 9>, CellBandsAlias>;
using PySpan = As<std::array<std::size_t, 4>, SpanAlias>;
using PyFamilies = As<std::vector<std::string>, FamiliesAlias>;
using MathFontset = NamedText<MathFontsetAlias>;
// Text named after an option's table, for a call that looks the name up itself.
template <class T>
struct OptionText {
    static constexpr std::string_view name = Options<T>::alias;
};
using CategoryName = NamedText<OptionText<color::Category>>;

// The module's classes as results.
struct SceneClass {
    static constexpr std::string_view stub_name = "Scene";
};
struct LayoutClass {
    static constexpr std::string_view stub_name = "Layout";
};

// The colour of text and math labels given none.
inline constexpr scene::Color kTextColor{0, 0, 0, 255};

// Every alias, in the order the stub defines them.
std::vector<AliasInfo> stub_aliases();

namespace stub {

template <Option T>
struct Type<T> {
    static std::string in() { return std::string(Options<T>::alias); }
    static std::string out() { return std::string(Options<T>::alias); }
};
template <class Alias>
struct Aliased {
    static std::string in() { return std::string(Alias::name); }
    static std::string out() { return std::string(Alias::name); }
};
template <> struct Type<scene::Color> : Aliased<ColorAlias> {};
template <> struct Type<scene::Point> : Aliased<PointAlias> {};
template <> struct Type<F64Data> : Aliased<FloatsAlias> {
    static std::string out() { return "list[float]"; }
};
template <> struct Type<Bytes> : Aliased<ByteDataAlias> {
    static std::string out() { return "bytes"; }
};
template <> struct Type<std::span<const std::uint8_t>> {
    static std::string out() { return "bytes"; }
};

}  // namespace stub

}  // namespace corvaxel::py
