#include "raster/glyphs.hpp"

#include <hb.h>

#include "raster/device.hpp"
#include "text/face.hpp"

namespace corvaxel::raster {

namespace {

// Receives outline callbacks (font units, y up) and builds a device path at the glyph origin.
class GlyphPen {
public:
    GlyphPen(float scale, float ox, float oy) : scale_(scale), ox_(ox), oy_(oy) {}
    void move_to(float x, float y) { builder_.move_to(px(x), py(y)); }
    void line_to(float x, float y) { builder_.line_to(px(x), py(y)); }
    void quad_to(float x1, float y1, float x, float y) { builder_.quad_to(px(x1), py(y1), px(x), py(y)); }
    void curve_to(float x1, float y1, float x2, float y2, float x, float y) {
        builder_.cubic_to(px(x1), py(y1), px(x2), py(y2), px(x), py(y));
    }
    void close() { builder_.close(); }
    std::optional<Path> finish() { return builder_.finish(); }

private:
    float px(float x) const { return x * scale_ + ox_; }
    float py(float y) const { return oy_ - y * scale_; }
    float scale_, ox_, oy_;
    PathBuilder builder_;
};

void on_move(hb_draw_funcs_t*, void* pen, hb_draw_state_t*, float x, float y, void*) {
    static_cast<GlyphPen*>(pen)->move_to(x, y);
}
void on_line(hb_draw_funcs_t*, void* pen, hb_draw_state_t*, float x, float y, void*) {
    static_cast<GlyphPen*>(pen)->line_to(x, y);
}
void on_quad(hb_draw_funcs_t*, void* pen, hb_draw_state_t*, float cx, float cy, float x, float y, void*) {
    static_cast<GlyphPen*>(pen)->quad_to(cx, cy, x, y);
}
void on_cubic(hb_draw_funcs_t*, void* pen, hb_draw_state_t*, float c1x, float c1y, float c2x, float c2y, float x,
              float y, void*) {
    static_cast<GlyphPen*>(pen)->curve_to(c1x, c1y, c2x, c2y, x, y);
}
void on_close(hb_draw_funcs_t*, void* pen, hb_draw_state_t*, void*) { static_cast<GlyphPen*>(pen)->close(); }

hb_draw_funcs_t* draw_funcs() {
    static hb_draw_funcs_t* funcs = [] {
        hb_draw_funcs_t* f = hb_draw_funcs_create();
        hb_draw_funcs_set_move_to_func(f, on_move, nullptr, nullptr);
        hb_draw_funcs_set_line_to_func(f, on_line, nullptr, nullptr);
        hb_draw_funcs_set_quadratic_to_func(f, on_quad, nullptr, nullptr);
        hb_draw_funcs_set_cubic_to_func(f, on_cubic, nullptr, nullptr);
        hb_draw_funcs_set_close_path_func(f, on_close, nullptr, nullptr);
        hb_draw_funcs_make_immutable(f);
        return f;
    }();
    return funcs;
}

std::optional<Path> outline_of(const text::OpenFace& face, std::uint16_t glyph, float size, float ox, float oy) {
    GlyphPen pen(size / static_cast<float>(face.upem), ox, oy);
#if HB_VERSION_ATLEAST(7, 0, 0)
    hb_font_draw_glyph(face.font, glyph, draw_funcs(), &pen);
#else
    hb_font_get_glyph_shape(face.font, glyph, draw_funcs(), &pen);
#endif
    return pen.finish();
}

}  // namespace

std::optional<Path> glyph_outline(const scene::FontData& font, std::uint16_t glyph, float size, float ox, float oy) {
    const auto face = text::open_face(font);
    if (!face) return std::nullopt;
    return outline_of(*face, glyph, size, ox, oy);
}

NodeGeometry text_geometry(const scene::TextNode& node, const scene::Affine& t) {
    NodeGeometry out;
    const Transform rt = to_raster_transform(t);
    for (const auto& run : node.runs) {
        const auto face = text::open_face(run.font);
        if (!face) continue;
        for (const auto& g : run.glyphs) {
            const float ox = static_cast<float>(node.x) + g.x;
            const float oy = static_cast<float>(node.y) + g.y;
            if (const auto outline = outline_of(*face, g.glyph_id, run.size, ox, oy))
                out.glyphs.push_back(fill_geometry(*outline, FillRule::NonZero, rt));
        }
    }
    return out;
}

std::uint64_t text_work(const scene::TextNode& node, const scene::Affine& t) {
    std::uint64_t term = 0;
    for (const auto& run : node.runs)
        term = add_saturating(term, saturate(double(run.glyphs.size()) * std::max(1.0, run.size * std::abs(t.d))));
    return term;
}

Box text_extent(const scene::TextNode& node, const scene::Affine& t) {
    Box box;
    for (const auto& run : node.runs) {
        const double em = 2.0 * std::abs(double(run.size));
        for (const auto& g : run.glyphs) {
            const double x = node.x + g.x, y = node.y + g.y;
            box.add(x - em, y - em);
            box.add(x + std::abs(double(g.advance)) + em, y + em);
        }
    }
    return grown(box.mapped(t), 1.0);
}

void draw_text(RasterView band, const scene::TextNode& node, const NodeGeometry& geometry, const Mask* mask) {
    for (const Geometry& g : geometry.glyphs) draw_geometry(band, g, node.color, mask);
}

}  // namespace corvaxel::raster
