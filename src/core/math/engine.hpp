// Internal to math/: the engine that reads one math segment and builds its boxes: the parser
// (command reader, arguments, the item loop, scripts, commands), the glyph boxes, the horizontal
// assembly and the constructions (scripts and limits, operators, fractions, radicals, delimiters,
// accents, colour boxes, matrices, spaces).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "math/font.hpp"
#include "math/math.hpp"
#include "math/tables.hpp"

namespace corvaxel::math {

// The faces of one label, opened once and shared by its segments' engines.
struct Faces {
    MathFont primary;
    std::optional<MathFont> secondary;
    std::array<std::optional<MathFont>, 4> body;  // regular, italic, bold, bold-italic
    std::optional<MathFont> symbol;
    const text::MathFonts* fonts = nullptr;

    const std::optional<MathFont>& body_face(bool bold, bool italic) const { return body[(bold ? 2 : 0) + (italic ? 1 : 0)]; }
};

// Faces for a bundle; none when its math face does not parse.
std::optional<Faces> open_faces(const text::MathFonts& fonts);

struct Item {
    Layout box;
    bool spacing = false;
    std::uint8_t limits = 2;  // 0 beside, 1 above and below, 2 above and below in display style
    AtomClass cls = AtomClass::Ord;
};

// The context every nested parse receives.
struct Ctx {
    int style = kStyleMath;
    int level = 0;  // 0 text, 1 script, 2 scriptscript
    bool display = false;
    float size = 0;
};

// A half-open range of positions in the segment.
struct Span {
    std::size_t begin = 0, end = 0;
};

// Adds the box's draws moved by (dx, dy) after the draws already in `into`. The larger of the
// two keeps its storage and its pending offset, so nesting never moves a draw more than a
// logarithmic number of times.
void place(Layout& into, Layout&& box, float dx, float dy);

// Appends a draw given in the box's own coordinates.
void add_draw(Layout& into, Draw&& draw);

// Applies the pending offset to every draw.
void settle(Layout& box);

// The closed rectangle (x0, y0) → (x1, y0) → (x1, y1) → (x0, y1).
scene::Path rect_path(double x0, double y0, double x1, double y1);

// A stroked open polyline without colour.
StrokeDraw stroke_poly(std::initializer_list<scene::Point> points, float width);

// Runs of plain text shaped with the face and its fallback chain.
Layout shaped_text_layout(const scene::FontData& face, const std::vector<scene::FontData>& chain,
                          std::string_view text, float size);

class Engine {
public:
    Engine(const Faces& faces, std::u32string_view source);

    // The whole segment at `size`, assembled at style level 0.
    Layout typeset(float size);
    std::vector<std::string>& unknown() { return unknown_; }

    struct Command {
        std::string name;
        std::size_t next = 0;
    };
    struct Arg {
        Span span;
        std::size_t next = 0;
    };
    Command read_command(std::size_t pos) const;
    Arg read_arg(std::size_t start, std::size_t end) const;
    std::pair<char32_t, std::size_t> read_delim(std::size_t start, std::size_t end) const;
    struct RightPart {
        Span body;
        char32_t right = kNoDelimiter;
        std::size_t next = 0;
    };
    RightPart read_until_right(std::size_t start, std::size_t end) const;

    // A construct whose parts are still to be parsed: what it is, the spans of its parts with their
    // contexts, the parts' boxes as they arrive and what the construct keeps meanwhile.
    enum class JobKind : std::uint8_t { Group, Script, Fraction, Binom, Radical, Left, Style, TextColor, ColorBox,
                                        Accent, Matrix };
    struct Job {
        JobKind kind = JobKind::Group;
        Ctx ctx;
        std::vector<std::pair<Span, Ctx>> parts;
        std::vector<Layout> boxes;
        Item nucleus;                    // Script
        std::vector<bool> superscript;   // Script: the role of each part
        bool has_index = false;          // Radical: the first part is the index
        char32_t left = kNoDelimiter, right = kNoDelimiter;  // Left, Matrix
        std::optional<Color> color;      // TextColor, ColorBox
        std::string accent;              // Accent
        std::vector<std::size_t> row_sizes;  // Matrix
        bool cases = false;              // Matrix
    };
    // What a command gives: an item at once, a construct to finish after its parts, or nothing.
    struct Step {
        std::optional<Item> item;
        std::optional<Job> job;
    };

    // The items of a span. Nested groups and arguments are parsed with an explicit stack, so
    // nesting depth is bounded by memory, never by the C stack.
    std::vector<Item> parse_items(Span span, const Ctx& ctx);
    Step parse_command(std::size_t pos, std::size_t end, const Ctx& ctx, std::size_t& next);
    Layout assemble(std::vector<Item>&& items, int level, float size) const;

    // Glyph boxes.
    Layout styled_glyph_box(char32_t c, int style, float size) const;
    std::optional<Layout> plain_glyph_box(const MathFont& face, char32_t c, bool italic, float size) const;
    Layout math_glyph_box(char32_t c, float size) const;
    Layout upright_run(std::u32string_view text, float size) const;
    Layout text_run(std::u32string_view text, float size) const;

    // Constructions.
    float constant(Constant c, float size) const;
    float axis(float size) const { return constant(Constant::AxisHeight, size); }
    Ctx child(const Ctx& ctx) const;  // scripts, numerators and denominators
    std::pair<float, int> script_child(int level, float size) const;
    Layout op_glyph(char32_t c, bool display, float size) const;
    Layout attach_scripts(Layout&& nucleus, std::optional<Layout>&& sup, std::optional<Layout>&& sub, float size) const;
    Layout attach_limits(Layout&& nucleus, std::optional<Layout>&& sup, std::optional<Layout>&& sub, float size) const;
    Layout make_fraction(Layout&& num, Layout&& den, bool rule, float size) const;
    Layout make_radical(Layout&& radicand, std::optional<Layout>&& index, float size) const;
    Layout make_delim(Layout&& body, char32_t left, char32_t right, float size) const;
    Layout stretchy_delim(char32_t c, float size, float height, float axis) const;
    Layout make_accent(Layout&& base, std::string_view accent, float size) const;
    Layout make_matrix(std::vector<std::vector<Layout>>&& cells, bool left_aligned, float size) const;

private:
    Job script_job(std::vector<Item>& items, std::size_t& i, std::size_t end, const Ctx& ctx) const;
    Job environment_job(std::size_t start, std::size_t end, const Ctx& ctx, std::size_t& next) const;
    Item finish(Job&& job) const;
    std::u32string_view text_of(Span s) const { return source_.substr(s.begin, s.end - s.begin); }

    const Faces& faces_;
    const text::MathFonts& fonts_;
    std::u32string_view source_;
    std::vector<std::string> unknown_;
    std::array<float, static_cast<std::size_t>(Constant::Count)> units_{};  // primary face, font units
    // Extender repeats left for glyph assemblies in this segment (far more than any formula uses).
    mutable int assembly_budget_ = 2048;
};

}  // namespace corvaxel::math
