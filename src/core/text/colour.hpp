// How a face paints a glyph: as a colour bitmap (a PNG strike of CBDT or sbix), as colour layers
// (COLR outlines in CPAL colours), or as its own outline in the text's colour. Every backend draws
// text from this one description, so the three outputs and the coverage tests agree on what a
// face can draw.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "scene/scene.hpp"
#include "text/face.hpp"

namespace corvaxel::text {

struct ColourLayer {
    std::uint16_t glyph = 0;            // whose outline is filled
    std::optional<scene::Color> color;  // nothing: the text's own colour
};

struct GlyphBitmap {
    scene::ImageData image;  // straight RGBA8, rows from the top
    // The box the image fills, in font units, y up: its left and top edges, width and height.
    double left = 0, top = 0, width = 0, height = 0;
};

struct GlyphPaint {
    std::optional<GlyphBitmap> bitmap;  // drawn as an image when present, in its own colours
    std::vector<ColourLayer> layers;    // otherwise filled in order: a plain glyph is one layer, itself
};

// What the glyph draws. Colour layers come first (they scale as outlines do), then a bitmap
// whose PNG decodes, then the glyph's own outline.
GlyphPaint glyph_paint(const OpenFace& face, std::uint16_t glyph);

// Whether the glyph paints anything but its own outline.
bool has_colour(const OpenFace& face, std::uint16_t glyph);

// Whether the face can draw the glyph at all: any glyph of a face with outlines, and otherwise a
// glyph with colour layers, a bitmap that decodes, or no width (a joiner draws nothing anywhere).
bool glyph_drawable(const OpenFace& face, std::uint16_t glyph);

}  // namespace corvaxel::text
