/*
 * Turns text nodes into filled glyph geometry for the raster renderer. text_geometry opens each
 * run's face and handles each glyph in one of two ways. A plain glyph becomes a non-zero fill of
 * its outline, which GlyphPen builds from font units scaled by size over upem, with y flipped. A
 * colour glyph becomes one fill per colour layer, plus an optional bitmap resampled the way image
 * nodes are. Once any colour glyph appears, glyph_colors runs index for index beside glyphs, and
 * each glyph image records how many glyphs come before it; draw_text replays fills and images in
 * that order.
 */
#include "raster/glyphs_p.hpp"

#include <hb.h>

#include "raster/device_p.hpp"
#include "raster/images_p.hpp"
#include "text/colour.hpp"
#include "text/face.hpp"

namespace corvaxel::raster {

namespace {

// Receives outline callbacks (font units, y up) and builds a device path at the glyph origin.
class GlyphPen final : public text::OutlineSink {
public:
    GlyphPen(float scale, float ox, float oy) : scale_(scale), ox_(ox), oy_(oy) {}
    void move_to(float x, float y) override { builder_.move_to(px(x), py(y)); }
    void line_to(float x, float y) override { builder_.line_to(px(x), py(y)); }
    void quad_to(float x1, float y1, float x, float y) override { builder_.quad_to(px(x1), py(y1), px(x), py(y)); }
    void curve_to(float x1, float y1, float x2, float y2, float x, float y) override {
        builder_.cubic_to(px(x1), py(y1), px(x2), py(y2), px(x), py(y));
    }
    void close() override { builder_.close(); }
    std::optional<Path> finish() { return builder_.finish(); }

private:
    // Scale, then shift: with size 12 on a 1000-unit em (scale 0.012) and ox 50, x = 500 lands at
    // 56.
    float px(float x) const { return x * scale_ + ox_; }
    // Font y points up and device y points down, so y is negated: y = 700 with scale 0.012 and oy
    // 100 lands at 91.6.
    float py(float y) const { return oy_ - y * scale_; }
    float scale_, ox_, oy_;
    PathBuilder builder_;
};

std::optional<Path> outline_of(const text::OpenFace& face, std::uint16_t glyph, float size, float ox, float oy) {
    // Device units per font unit: size 12 on a 1000-unit em gives 0.012.
    GlyphPen pen(size / static_cast<float>(face.upem), ox, oy);
    text::draw_outline(face, glyph, pen);
    return pen.finish();
}

}  // namespace

std::optional<Path> glyph_outline(const scene::FontData& font, std::uint16_t glyph, float size, float ox, float oy) {
    const auto face = text::open_face(font);
    // A font that does not open yields no outline, the same as a glyph that has none.
    if (!face) return std::nullopt;
    return outline_of(*face, glyph, size, ox, oy);
}

namespace {

// A colour glyph's layers, each filled in its own colour, or its bitmap resampled to its device
// size as images are.
void add_colour_glyph(const text::OpenFace& face, std::uint16_t glyph, float size, float ox, float oy,
                      const scene::Affine& t, NodeGeometry& out) {
    const text::GlyphPaint paint = text::glyph_paint(face, glyph);
    const Transform rt = to_raster_transform(t);
    // glyph_colors is filled lazily: on the first colour glyph it is padded with empty entries for
    // every plain glyph already added, so from then on its indices match those of glyphs.
    if (out.glyph_colors.size() < out.glyphs.size()) out.glyph_colors.resize(out.glyphs.size());
    // Every layer is drawn at the glyph's origin; a layer with no outline adds neither a fill nor
    // a colour, which keeps the two vectors aligned.
    for (const text::ColourLayer& layer : paint.layers)
        if (const auto outline = outline_of(face, layer.glyph, size, ox, oy)) {
            out.glyphs.push_back(fill_geometry(*outline, FillRule::NonZero, rt));
            out.glyph_colors.push_back(layer.color);
        }
    if (!paint.bitmap) return;
    const text::GlyphBitmap& b = *paint.bitmap;
    // Bitmap offsets are in font units and are scaled like outlines; top is measured upward, so it
    // is subtracted from oy.
    const double scale = double(size) / face.upem;
    scene::ImageNode node{b.image, ox + b.left * scale, oy - b.top * scale, 0, 0};
    node.x1 = node.x0 + b.width * scale;
    node.y1 = node.y0 + b.height * scale;
    // Sized by the same rules as image nodes: device extents, with capped upscale and a capped
    // pixel count.
    const auto [tw, th] = image_target_size(node, t);
    auto pixels = image_pixmap(node.image, tw, th);
    if (!pixels) return;
    // Maps the raster's pixel grid onto the bitmap rectangle, as draw_image does.
    const scene::Affine grid{(node.x1 - node.x0) / pixels->width, 0, 0, (node.y1 - node.y0) / pixels->height,
                             node.x0, node.y0};
    // The last field is the glyph count so far, so draw_text draws this bitmap after this glyph's
    // layers and before any glyph added later.
    out.glyph_images.push_back({std::move(*pixels), to_raster_transform(t * grid), out.glyphs.size()});
}

}  // namespace

NodeGeometry text_geometry(const scene::TextNode& node, const scene::Affine& t) {
    NodeGeometry out;
    const Transform rt = to_raster_transform(t);
    for (const auto& run : node.runs) {
        const auto face = text::open_face(run.font);
        if (!face) continue;
        // Checked once per face, so fonts without colour skip the per-glyph colour lookup.
        const bool colour = face->colour_layers || face->colour_bitmaps;
        for (const auto& g : run.glyphs) {
            // Origins stay in node space; the transform reaches the finished geometry through rt.
            const float ox = static_cast<float>(node.x) + g.x;
            const float oy = static_cast<float>(node.y) + g.y;
            if (colour && text::has_colour(*face, g.glyph_id)) {
                add_colour_glyph(*face, g.glyph_id, run.size, ox, oy, t, out);
            } else if (const auto outline = outline_of(*face, g.glyph_id, run.size, ox, oy)) {
                out.glyphs.push_back(fill_geometry(*outline, FillRule::NonZero, rt));
                // A plain glyph gets an empty colour only once the vector is in use, so text
                // without colour glyphs never fills it.
                if (!out.glyph_colors.empty()) out.glyph_colors.emplace_back();
            }
        }
    }
    return out;
}

// Cost estimate: each run weighs its glyph count times its size scaled by |t.d|, at least 1 per
// glyph; 40 glyphs at size 12 with d = 2 give 960. Runs are summed with saturation.
std::uint64_t text_work(const scene::TextNode& node, const scene::Affine& t) {
    std::uint64_t term = 0;
    for (const auto& run : node.runs)
        term = add_saturating(term, saturate(double(run.glyphs.size()) * std::max(1.0, run.size * std::abs(t.d))));
    return term;
}

Box text_extent(const scene::TextNode& node, const scene::Affine& t) {
    Box box;
    for (const auto& run : node.runs) {
        // Two ems each way around the origin, plus the advance to the right: at size 10, a glyph
        // at (100, 50) with advance 6 spans x 80 to 126 and y 30 to 70.
        const double em = 2.0 * std::abs(double(run.size));
        for (const auto& g : run.glyphs) {
            const double x = node.x + g.x, y = node.y + g.y;
            box.add(x - em, y - em);
            box.add(x + std::abs(double(g.advance)) + em, y + em);
        }
    }
    // Mapped to device space, then grown by one pixel on every side.
    return grown(box.mapped(t), 1.0);
}

void draw_text(RasterView band, const scene::TextNode& node, const scene::Affine& t, const Mask* mask,
               const RenderCache& cache) {
    NodeGeometry built;
    // The lambda builds this node's geometry when geometry_of calls for it; built is local storage
    // passed alongside, declared before the reference that may point at it.
    const NodeGeometry& geometry = geometry_of(node, cache, built, [&] { return text_geometry(node, t); });
    auto image = geometry.glyph_images.begin();
    // One shared iterator walks the images, so glyph_images must be ordered by before; appending
    // with the current glyph count keeps that order.
    const auto draw_images_before = [&](std::size_t i) {
        for (; image != geometry.glyph_images.end() && image->before <= i; ++image) {
            const Raster& r = image->pixels;
            draw_raster(band, r.pixels.data(), r.width, r.height, std::size_t{r.width} * 4, image->placement, 1.0f, mask);
        }
    };
    for (std::size_t i = 0; i < geometry.glyphs.size(); ++i) {
        draw_images_before(i);
        // A glyph with no colour of its own, or one past the end of glyph_colors, takes the node
        // colour.
        const auto& own = i < geometry.glyph_colors.size() ? geometry.glyph_colors[i] : std::nullopt;
        draw_geometry(band, geometry.glyphs[i], own.value_or(node.color), mask);
    }
    // Bitmaps recorded after the last glyph are drawn last.
    draw_images_before(geometry.glyphs.size());
}

}  // namespace corvaxel::raster
