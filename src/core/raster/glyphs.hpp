// Glyph outlines for the renderer: faces opened once per render from the runs' font bytes.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "raster/rasterizer.hpp"
#include "scene/scene.hpp"

struct hb_font_t;

namespace corvaxel::raster {

// Receives outline callbacks (font units scaled to the run size, y up) and builds a device path
// at the glyph origin (ox, oy), y down.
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

// Fonts opened from FontData, shared by the bands of one render (HarfBuzz fonts are immutable
// once set up and safe to read from many threads).
class FontCache {
public:
    FontCache() = default;
    ~FontCache();
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;

    // The outline of `glyph` at `size` points with its origin at (ox, oy); nothing when the glyph
    // has no outline or the font does not parse.
    std::optional<Path> outline(const scene::FontData& font, std::uint16_t glyph, float size, float ox, float oy);

private:
    struct Face {
        hb_font_t* font = nullptr;
        float upem = 1000;
    };
    const Face* open(const scene::FontData& font);
    std::mutex lock_;
    std::map<std::pair<const void*, std::uint32_t>, Face> faces_;
};

}  // namespace corvaxel::raster
