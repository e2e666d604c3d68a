#include "raster/glyphs.hpp"

#include <hb.h>

namespace corvaxel::raster {

namespace {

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

}  // namespace

FontCache::~FontCache() {
    for (auto& [key, face] : faces_) hb_font_destroy(face.font);
}

const FontCache::Face* FontCache::open(const scene::FontData& font) {
    if (!font.bytes || font.bytes->empty()) return nullptr;
    std::lock_guard guard(lock_);
    const auto key = std::make_pair(static_cast<const void*>(font.bytes.get()), font.index);
    auto it = faces_.find(key);
    if (it != faces_.end()) return it->second.font ? &it->second : nullptr;
    Face face;
    // The blob borrows the bytes: the FontData outlives the render that opened it.
    hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(font.bytes->data()),
                                     static_cast<unsigned>(font.bytes->size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    hb_face_t* hb_face = hb_face_create(blob, font.index);
    hb_blob_destroy(blob);
    const unsigned upem = hb_face_get_upem(hb_face);
    if (hb_face_get_glyph_count(hb_face) > 0) {
        face.font = hb_font_create(hb_face);
        hb_font_set_scale(face.font, static_cast<int>(upem), static_cast<int>(upem));
        hb_font_make_immutable(face.font);
        face.upem = static_cast<float>(upem ? upem : 1000);
    }
    hb_face_destroy(hb_face);
    auto [pos, _] = faces_.emplace(key, face);
    return pos->second.font ? &pos->second : nullptr;
}

std::optional<Path> FontCache::outline(const scene::FontData& font, std::uint16_t glyph, float size, float ox,
                                       float oy) {
    const Face* face = open(font);
    if (!face) return std::nullopt;
    GlyphPen pen(size / face->upem, ox, oy);
#if HB_VERSION_ATLEAST(7, 0, 0)
    hb_font_draw_glyph(face->font, glyph, draw_funcs(), &pen);
#else
    hb_font_get_glyph_shape(face->font, glyph, draw_funcs(), &pen);
#endif
    return pen.finish();
}

}  // namespace corvaxel::raster
