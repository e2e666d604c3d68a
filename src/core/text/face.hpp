// Faces opened for shaping, coverage, metrics and drawing, shared between calls and threads.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "scene/scene.hpp"
#include "text/harfbuzz.hpp"

namespace corvaxel::text {

// Font units, y up from the baseline.
struct RawVMetrics {
    float units_per_em = 0, ascender = 0, descender = 0, line_gap = 0;
    float underline_position = 0, underline_thickness = 0;
    float strikeout_position = 0, strikeout_thickness = 0;
};

// A parsed face. HarfBuzz objects are immutable once set up and safe to use from many threads.
struct OpenFace {
    SharedBytes bytes;  // the data the HarfBuzz objects read
    HbFace face;
    HbFont font;  // scale = units per em, so positions come out in font units
    unsigned upem = 0;
    RawVMetrics vmetrics;       // read once when the face is opened
    // Whether the face has glyph outlines (glyf with loca, CFF or CFF2). A face of colour bitmaps
    // alone covers only the characters whose bitmaps decode, and no document embeds it as a font.
    bool outlines = false;
    bool colour_layers = false;   // COLR layers with a CPAL palette
    bool colour_bitmaps = false;  // PNG strikes (CBDT or sbix)

};

// The one opener of faces for every consumer (shaping, metrics, glyph outlines, math, PDF
// subsetting): the face, or nullptr when the bytes do not parse as the face `index` of a font
// file. Faces are cached by (bytes, index).
std::shared_ptr<const OpenFace> open_face(const scene::FontData& font);

// Receives a glyph's outline in font units, y up.
class OutlineSink {
public:
    virtual void move_to(float x, float y) = 0;
    virtual void line_to(float x, float y) = 0;
    virtual void quad_to(float x1, float y1, float x, float y) = 0;
    virtual void curve_to(float x1, float y1, float x2, float y2, float x, float y) = 0;
    virtual void close() = 0;

protected:
    ~OutlineSink() = default;
};

// Draws the outline of the face's glyph into the sink (nothing for an empty glyph).
void draw_outline(const OpenFace& face, std::uint16_t glyph, OutlineSink& sink);

// Appends the glyph's outline as scene segments, each point (x, y) in font units placed at
// (tx + scale·x, ty − scale·y): the glyph at size upem·scale with its origin at (tx, ty), y down.
void append_outline(const OpenFace& face, std::uint16_t glyph, double scale, double tx, double ty,
                    scene::Path& out);

// The vertical metrics of an opened face, from its hhea, OS/2 and post tables.
RawVMetrics read_vmetrics(const OpenFace& face);

// Whether the face maps the character to a glyph (false for no face).
bool face_covers(const OpenFace* face, char32_t cp);

// Whether the bytes hold an OpenType or TrueType face at `index` (a collection's face by its
// index) whose table directory lies inside the data, with the tables every face needs.
bool face_parses(std::span<const std::uint8_t> data, std::uint32_t index);

// An OpenType table tag from its four letters.
constexpr std::uint32_t tag(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

// The raw bytes of a table of the face (empty when absent). Valid while the face lives.
std::span<const std::uint8_t> face_table(const OpenFace& face, std::uint32_t tag);

// The number of faces the cache holds (at most 64; it empties itself for a new face when full).
std::size_t open_face_count();

}  // namespace corvaxel::text
