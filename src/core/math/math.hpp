// Math typesetting: labels mixing plain text with $...$ math in TeX notation, laid out from the
// OpenType MATH table of the math face. Glyphs stay glyph runs (text in every backend); rules,
// accents and stretched glyphs become paths.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "scene/scene.hpp"
#include "text/text.hpp"
#include "util/result.hpp"

namespace corvaxel::math {

using scene::Color;

// One edge glyph of a box, for cut-in kerning against a script.
struct GlyphRef {
    std::uint32_t math = 0;  // 1: a glyph of the primary math face
    std::uint16_t glyph = 0;
    float size = 0;
};

struct GlyphDraw {
    scene::GlyphRun run;
    float dx = 0, dy = 0;
    std::optional<Color> color;
};
struct FillDraw {
    scene::Path path;
    std::optional<Color> color;
};
struct StrokeDraw {
    scene::Path path;
    float width = 0;
    std::optional<Color> color;
};
// A draw without colour takes the enclosing \textcolor's, else the caller's.
using Draw = std::variant<GlyphDraw, FillDraw, StrokeDraw>;

// A laid-out box: draws relative to its baseline origin (y down), extents in points.
struct Layout {
    std::vector<Draw> draws;
    GlyphRef first, last;
    float width = 0, ascent = 0, depth = 0;
    float italic = 0;
};

// Nesting depth (groups, arguments, scripts, fractions, \left...\right, environments) past which a
// label's remaining source is set as plain upright characters instead of being parsed further.
inline constexpr int kMaxNesting = 64;

// One label at `size` points with the faces of the bundle.
Layout build_layout(const text::MathFonts& fonts, std::string_view label, float size);

// The unknown command names of every math segment of the label, in order, duplicates kept.
std::vector<std::string> unknown_commands(const text::MathFonts& fonts, std::string_view label, float size);

// The bundle for a font kind under the current settings.
text::MathFonts gather_fonts(std::string_view font_kind);

// Appends the label's draws with its baseline origin at (x, y).
void add_math(scene::Scene& scene, double x, double y, std::string_view label, float size, Color color,
              std::string_view font_kind);

struct Extent {
    float width = 0, ascent = 0, depth = 0;
};
Extent measure_math(std::string_view label, float size, std::string_view font_kind);

std::vector<std::string> math_unknown_commands(std::string_view label, float size, std::string_view font_kind);

// ---- Parts exposed for tests -------------------------------------------------------------------

struct Segment {
    bool is_math = false;
    std::u32string text;
};
std::vector<Segment> split_segments(std::string_view label);

}  // namespace corvaxel::math
