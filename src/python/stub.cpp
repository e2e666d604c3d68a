// The stub's aliases and the Python text of default values.
#include "stub.hpp"

#include "convert.hpp"
#include "options.hpp"
#include "util/format.hpp"

namespace corvaxel::py {

namespace {

// Gathers an alias's name, the text it stands for and its comment from static members of the
// descriptor type.
template <class Alias>
AliasInfo alias() {
    return {Alias::name, Alias::value(), Alias::comment};
}

// For an option type, the alias text is its literal form from literal_of.
template <Option T>
AliasInfo option_alias() {
    return {Options<T>::alias, literal_of<T>(), Options<T>::comment};
}

}  // namespace

// The stub emits the aliases in this order.
std::vector<AliasInfo> stub_aliases() {
    return {
        alias<ColorAlias>(),
        alias<RgbAlias>(),
        alias<Vec3Alias>(),
        alias<PointAlias>(),
        alias<FloatsAlias>(),
        alias<ByteDataAlias>(),
        alias<PointsAlias>(),
        alias<ColorsAlias>(),
        alias<FieldAlias>(),
        alias<PixelsAlias>(),
        option_alias<ScaleFn>(),
        option_alias<scene::LineCap>(),
        option_alias<scene::LineJoin>(),
        option_alias<scene::FillRule>(),
        option_alias<scene::MarkerShape>(),
        option_alias<color::Space>(),
        option_alias<text::FontKind>(),
        alias<MathFontsetAlias>(),
        option_alias<color::CvdKind>(),
        option_alias<color::Category>(),
        alias<CellBandsAlias>(),
        alias<SpanAlias>(),
        alias<FamiliesAlias>(),
    };
}

// A text made only of digits and signs gains ".0", so "2" becomes "2.0" and "-3" becomes "-3.0",
// while "0.5" and any text with an exponent or letters stay unchanged.
std::string ElidedDefaults::python_literal(double v) {
    std::string s = format_shortest(v);
    // Python writes a whole float with ".0".
    if (s.find_first_not_of("-0123456789") == std::string::npos) s += ".0";
    return s;
}

// Writes the four channels as a tuple of integers. For r = 255, g = 0, b = 0, a = 255 it gives
// "(255, 0, 0, 255)", and the size test skips the comma before the first channel.
std::string ElidedDefaults::python_literal(const scene::Color& c) {
    std::string s = "(";
    for (const std::uint8_t v : {c.r, c.g, c.b, c.a}) {
        if (s.size() > 1) s += ", ";
        s += std::to_string(v);
    }
    return s + ")";
}

}  // namespace corvaxel::py
