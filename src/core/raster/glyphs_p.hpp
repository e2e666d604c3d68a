// Internal to raster/: text nodes, drawn as the filled outlines of their glyphs. Faces come from
// the text subsystem's one opener, so every consumer shares one parsed face per font.
#pragma once

#include <optional>

#include "raster/device_p.hpp"
#include "raster/render_cache_p.hpp"

namespace corvaxel::raster {

// The outline of `glyph` at `size` points with its origin at (ox, oy), y down; nothing when the
// glyph has no outline or the font does not parse.
std::optional<Path> glyph_outline(const scene::FontData& font, std::uint16_t glyph, float size, float ox, float oy);

NodeGeometry text_geometry(const scene::TextNode& node, const scene::Affine& t);
std::uint64_t text_work(const scene::TextNode& node, const scene::Affine& t);
// Device bounds of every glyph, generously: two ems around each glyph's origin.
Box text_extent(const scene::TextNode& node, const scene::Affine& t);
void draw_text(RasterView band, const scene::TextNode& node, const scene::Affine& t, const Mask* mask,
               const RenderCache& cache);

}  // namespace corvaxel::raster
