// Math typesetting: labels mixing plain text with $...$ math in TeX notation, laid out from the
// OpenType MATH table of the math face. Glyphs stay glyph runs (text in every backend); rules,
// accents and stretched glyphs become paths.
#pragma once

#include <algorithm>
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

// Draws in painting order, with room to add at either end in amortised constant time.
class DrawList {
public:
    std::size_t size() const { return buf_.size() - begin_; }
    bool empty() const { return size() == 0; }
    Draw* begin() { return buf_.data() + begin_; }
    Draw* end() { return buf_.data() + buf_.size(); }
    const Draw* begin() const { return buf_.data() + begin_; }
    const Draw* end() const { return buf_.data() + buf_.size(); }
    Draw& operator[](std::size_t i) { return buf_[begin_ + i]; }
    const Draw& operator[](std::size_t i) const { return buf_[begin_ + i]; }
    void push_back(Draw&& d) { buf_.push_back(std::move(d)); }
    void push_front(Draw&& d) {
        if (begin_ == 0) {
            const std::size_t room = std::max<std::size_t>(size(), 4);
            std::vector<Draw> grown(room);
            grown.reserve(room + 2 * size());
            for (Draw& x : *this) grown.push_back(std::move(x));
            buf_ = std::move(grown);
            begin_ = room;
        }
        buf_[--begin_] = std::move(d);
    }

private:
    std::vector<Draw> buf_;
    std::size_t begin_ = 0;
};

// A laid-out math box (not the layout solver's result): draws relative to its baseline origin
// (y down), extents in points. While a label is built, (ox, oy) is an offset not yet applied to
// the draws, so a box moved into a larger one costs only the smaller one's draws; a finished label
// has it applied (zero).
struct Box {
    DrawList draws;
    float ox = 0, oy = 0;
    GlyphRef first, last;
    float width = 0, ascent = 0, depth = 0;
    float italic = 0;
};

// One label at `size` points with the faces of the bundle.
Box build_layout(const text::MathFonts& fonts, std::string_view label, float size);

// The unknown command names of every math segment of the label, in order, duplicates kept.
std::vector<std::string> unknown_commands(const text::MathFonts& fonts, std::string_view label, float size);

// The bundle for a font kind under the current settings.
text::MathFonts gather_fonts(text::FontKind font_kind);

// The entry points below take a size in points that is finite and not negative; any other fails
// with a value error ("size must be a finite number of points, at least 0, got -10"). A label whose
// layout would need more than the allocation limit fails with a memory error before any is made.

// Appends the label's draws with its baseline origin at (x, y).
Status add_math(scene::Scene& scene, double x, double y, std::string_view label, float size, Color color,
                text::FontKind font_kind);

struct Extent {
    float width = 0, ascent = 0, depth = 0;
};
Result<Extent> measure_math(std::string_view label, float size, text::FontKind font_kind);

Result<std::vector<std::string>> math_unknown_commands(std::string_view label, float size,
                                                       text::FontKind font_kind);

// ---- Exposed for tests ------------------------------------------------------------------------

struct Segment {
    bool is_math = false;
    std::u32string text;
};
std::vector<Segment> split_segments(std::string_view label);

}  // namespace corvaxel::math
