// Internal to svg/: the pieces of the writer that tests reach directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scene/scene.hpp"

namespace corvaxel::svg::detail {

// Fixed-point with three decimals, correctly rounded (ties to even), "-0.000" for negative zero.
void append_num(std::string& out, double v);

// `M x y L x y Q … C … Z` with three-decimal coordinates, commands separated by one space.
// Returns false (leaving `out` as it was) when a coordinate is not finite: such a path draws
// nothing in the raster renderer either.
bool append_path_data(std::string& out, const scene::Path& path);

// "#rrggbb".
void append_color(std::string& out, scene::Color c);

// Characters XML 1.0 cannot carry in a document at all (control characters other than tab,
// line feed and carriage return, U+FFFE and U+FFFF, surrogates).
constexpr bool xml_forbidden(char32_t cp) {
    if (cp < 0x20) return cp != 0x09 && cp != 0x0A && cp != 0x0D;
    return (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF;
}

// One run's <text> content and positions: every character the document can carry, with the
// origin of the glyph that draws it (node origin + glyph offset). Characters of one cluster
// that several glyphs draw take the first glyph; characters that one glyph draws together (a
// ligature) share its advance evenly, so every later character keeps its own glyph's place.
struct TextLayout {
    std::string text;           // escaped for XML
    std::vector<double> xs, ys;  // one per character of `text`
};
void layout_run(const scene::GlyphRun& run, double x, double y, TextLayout& out);

// Pixel size of an image drawn w × h points under the transform `t` (only its linear part
// matters) at `dpi`: reduced to the resolution the dpi asks for, enlarged only when the image
// has fewer pixels than points, at most 16,000,000 pixels. Nothing when the image cannot be
// drawn (no usable pixels, or no visible extent).
struct PixelSize {
    std::uint32_t w = 0, h = 0;
};
std::optional<PixelSize> image_target(const scene::ImageData& image, double w, double h, const scene::Affine& t,
                                      double dpi);

}  // namespace corvaxel::svg::detail
