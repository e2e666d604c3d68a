// Colour glyphs through HarfBuzz: COLR layers with palette 0 of CPAL, and the PNG of the largest
// strike (no ppem is set on our fonts, so HarfBuzz picks the largest) decoded by our own decoder.
#include "text/colour.hpp"

#include <hb-ot.h>

#include "png/png.hpp"
#include "text/harfbuzz.hpp"

namespace corvaxel::text {

namespace {

// Strikes hold glyphs a few hundred pixels a side; a larger bitmap is not a glyph.
constexpr std::uint64_t kMaxGlyphPixels = 4096 * 4096;

bool has_layers(const OpenFace& face, std::uint16_t glyph) {
    return face.colour_layers && hb_ot_color_glyph_get_layers(face.face.get(), glyph, 0, nullptr, nullptr) > 0;
}

std::vector<ColourLayer> colour_layers(const OpenFace& face, std::uint16_t glyph) {
    std::vector<ColourLayer> out;
    if (!face.colour_layers) return out;
    const unsigned count = hb_ot_color_glyph_get_layers(face.face.get(), glyph, 0, nullptr, nullptr);
    if (count == 0) return out;
    std::vector<hb_ot_color_layer_t> layers(count);
    unsigned got = count;
    hb_ot_color_glyph_get_layers(face.face.get(), glyph, 0, &got, layers.data());
    const unsigned entries = hb_ot_color_palette_get_colors(face.face.get(), 0, 0, nullptr, nullptr);
    std::vector<hb_color_t> palette(entries);
    unsigned have = entries;
    if (entries) hb_ot_color_palette_get_colors(face.face.get(), 0, 0, &have, palette.data());
    out.reserve(got);
    for (unsigned i = 0; i < got; ++i) {
        ColourLayer layer{static_cast<std::uint16_t>(layers[i].glyph), std::nullopt};
        // 0xFFFF is the text's colour; an index past the palette is read the same way.
        if (const unsigned index = layers[i].color_index; index != 0xFFFF && index < have) {
            const hb_color_t c = palette[index];
            const auto byte = [](unsigned v) { return static_cast<std::uint8_t>(v); };
            layer.color = scene::Color{byte(hb_color_get_red(c)), byte(hb_color_get_green(c)), byte(hb_color_get_blue(c)),
                                       byte(hb_color_get_alpha(c))};
        }
        out.push_back(layer);
    }
    return out;
}

std::optional<GlyphBitmap> colour_bitmap(const OpenFace& face, std::uint16_t glyph) {
    if (!face.colour_bitmaps) return std::nullopt;
    const HbBlob blob{hb_ot_color_glyph_reference_png(face.font.get(), glyph)};
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob.get(), &length);
    if (!data || length == 0) return std::nullopt;
    hb_glyph_extents_t extents{};
    if (!hb_font_get_glyph_extents(face.font.get(), glyph, &extents) || extents.width == 0 || extents.height == 0)
        return std::nullopt;
    auto decoded = png::decode_png({reinterpret_cast<const std::uint8_t*>(data), length}, kMaxGlyphPixels);
    if (!decoded) return std::nullopt;
    GlyphBitmap bitmap;
    bitmap.image.width = decoded.value().width;
    bitmap.image.height = decoded.value().height;
    bitmap.image.pixels = share_bytes(std::move(decoded.value().pixels));
    // Extents run from the top-left corner, y up: the height is negative.
    bitmap.left = extents.x_bearing;
    bitmap.top = extents.y_bearing;
    bitmap.width = std::abs(double(extents.width));
    bitmap.height = std::abs(double(extents.height));
    return bitmap;
}

}  // namespace

GlyphPaint glyph_paint(const OpenFace& face, std::uint16_t glyph) {
    GlyphPaint paint;
    paint.layers = colour_layers(face, glyph);
    if (paint.layers.empty()) paint.bitmap = colour_bitmap(face, glyph);
    if (paint.layers.empty() && !paint.bitmap) paint.layers.push_back({glyph, std::nullopt});
    return paint;
}

bool has_colour(const OpenFace& face, std::uint16_t glyph) {
    if (has_layers(face, glyph)) return true;
    if (!face.colour_bitmaps) return false;
    const HbBlob blob{hb_ot_color_glyph_reference_png(face.font.get(), glyph)};
    return hb_blob_get_length(blob.get()) > 0;
}

bool glyph_drawable(const OpenFace& face, std::uint16_t glyph) {
    if (face.outlines || has_layers(face, glyph) || colour_bitmap(face, glyph)) return true;
    // A glyph of no width draws nothing in any face: the joiner and the variation selectors of an
    // emoji face, which must stay in its runs for its sequences to form.
    return hb_font_get_glyph_h_advance(face.font.get(), glyph) == 0;
}

}  // namespace corvaxel::text
