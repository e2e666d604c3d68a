// Internal to math/: the engine that reads one math segment and builds its boxes. Its parts live
// in one file each: lexer.cpp (commands, arguments, delimiters, colours and the one matching scan
// of braces, brackets, \left/\right and \begin/\end), parser.cpp (the item loop and the command dispatch
// from the vocabulary), environments.cpp (matrix bodies), glyphs.cpp (faces, glyph boxes, text
// runs), assembly.cpp (moving boxes and joining a list horizontally) and constructions.cpp
// (scripts and limits, operators, fractions, radicals, delimiters, accents, matrices).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "math/font_p.hpp"
#include "math/math.hpp"
#include "math/symbols_p.hpp"
#include "math/vocabulary_p.hpp"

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
    Box box;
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
void place(Box& into, Box&& box, float dx, float dy);

// Appends a draw given in the box's own coordinates.
void add_draw(Box& into, Draw&& draw);

// Applies the pending offset to every draw.
void settle(Box& box);

// The closed rectangle (x0, y0) → (x1, y0) → (x1, y1) → (x0, y1).
scene::Path rect_path(double x0, double y0, double x1, double y1);

// A stroked open polyline without colour.
StrokeDraw stroke_poly(std::initializer_list<scene::Point> points, float width);

// The body face the bundle's bold and italic flags select.
const scene::FontData& body_font(const text::MathFonts& fonts);

// One glyph at (0, 0) with its advance; the text is the character it stands for.
scene::GlyphRun single_glyph_run(const scene::FontData& font, std::uint16_t glyph, char32_t c, float advance,
                                 float size);

// Runs of plain text shaped with the face and its fallback chain.
Box shaped_text_box(const scene::FontData& face, const std::vector<scene::FontData>& chain, std::string_view text,
                    float size);

class Engine {
public:
    // Without `draws` only the extents are kept: every item drops its draws as it is made, so
    // measuring holds no glyph runs or outlines.
    Engine(const Faces& faces, std::u32string_view source, bool draws = true);

    // The whole segment at `size`, assembled at style level 0.
    Box typeset(float size);
    std::vector<std::string>& unknown() { return unknown_; }

    // ---- Lexer (lexer.cpp)
    struct CommandName {
        std::string name;
        std::size_t next = 0;
    };
    struct Arg {
        Span span;
        std::size_t next = 0;
    };
    CommandName read_command(std::size_t pos) const;
    Arg read_arg(std::size_t start, std::size_t end) const;
    std::pair<char32_t, std::size_t> read_delim(std::size_t start, std::size_t end) const;
    struct RightPart {
        Span body;
        char32_t right = kNoDelimiter;
        std::size_t next = 0;
    };
    RightPart read_until_right(std::size_t start, std::size_t end) const;
    // The \end that closes an environment whose body starts at `start`: the body and the position
    // after \end{name}.
    Arg read_until_end(std::size_t start, std::size_t end) const;
    // The ] that closes a bracket opened just before `start`, nested brackets paired; `end` when
    // it is never closed.
    std::size_t read_until_bracket(std::size_t start, std::size_t end) const;
    // Where a scan of a matrix body at `pos` goes next: past a braced group or a nested
    // environment whole, so their & and \\ stay theirs; else one character on.
    std::size_t skip_nested(std::size_t pos, std::size_t end) const;

    // ---- Parser (parser.cpp)
    // A construct whose parts are still to be parsed: what it is, the spans of its parts with their
    // contexts, the parts' boxes as they arrive and what the construct keeps meanwhile.
    enum class JobKind : std::uint8_t { Group, Script, Fraction, Binom, Radical, Left, Style, TextColor, ColorBox,
                                        Accent, Matrix };
    struct Job {
        JobKind kind = JobKind::Group;
        Ctx ctx;
        std::vector<std::pair<Span, Ctx>> parts;
        std::vector<Box> boxes;
        Item nucleus;                    // Script
        std::vector<bool> superscript;   // Script: the role of each part
        bool has_index = false;          // Radical: the first part is the index
        char32_t left = kNoDelimiter, right = kNoDelimiter;  // Left, Matrix
        std::optional<Color> color;      // TextColor, ColorBox
        AccentShape accent = AccentShape::Bar;  // Accent
        bool wide = false;               // Accent
        std::vector<std::size_t> row_sizes;  // Matrix
        bool left_aligned = false;       // Matrix
    };
    // What a command gives: an item at once, a construct to finish after its parts, or nothing.
    struct Step {
        std::optional<Item> item;
        std::optional<Job> job;
    };

    // The items of a span. Nested groups and arguments are parsed with an explicit stack, so
    // nesting depth is bounded by memory, never by the C stack.
    std::vector<Item> parse_items(Span span, const Ctx& ctx);
    // The command at `pos` (a backslash): its item or job. Modifiers (\limits, \displaystyle, ...)
    // change `ctx` or the last of `items` instead. `next` receives the position after it.
    Step parse_command(std::size_t pos, std::size_t end, Ctx& ctx, std::vector<Item>& items, std::size_t& next);
    // The context of scripts, numerators and denominators: one style level down, smaller.
    Ctx child(const Ctx& ctx) const;

    // ---- Horizontal assembly (assembly.cpp)
    Box assemble(std::vector<Item>&& items, int level, float size) const;

    // ---- Glyph boxes and runs (glyphs.cpp)
    Box styled_glyph_box(char32_t c, int style, float size) const;
    std::optional<Box> plain_glyph_box(const MathFont& face, char32_t c, bool italic, float size) const;
    Box math_glyph_box(char32_t c, float size) const;
    Box upright_run(std::u32string_view text, float size) const;
    Box text_run(std::u32string_view text, float size) const;

    // ---- Constructions (constructions.cpp)
    float constant(Constant c, float size) const;
    float axis(float size) const { return constant(Constant::AxisHeight, size); }
    Box op_glyph(char32_t c, bool display, float size) const;
    Box attach_scripts(Box&& nucleus, std::optional<Box>&& sup, std::optional<Box>&& sub, float size) const;
    Box attach_limits(Box&& nucleus, std::optional<Box>&& sup, std::optional<Box>&& sub, float size) const;
    Box make_fraction(Box&& num, Box&& den, bool rule, float size) const;
    Box make_radical(Box&& radicand, std::optional<Box>&& index, float size) const;
    Box make_delim(Box&& body, char32_t left, char32_t right, float size) const;
    Box stretchy_delim(char32_t c, float size, float height, float axis) const;
    Box make_accent(Box&& base, AccentShape shape, bool wide, float size) const;
    Box make_matrix(std::vector<std::vector<Box>>&& cells, bool left_aligned, float size) const;

private:
    // The pairs the lexer matches, each counted on its own.
    enum Pair : std::uint8_t { kBraces, kLeftRight, kBeginEnd, kBrackets, kPairs };
    // The first closer of the pair at or after `from` and before `end` that a scan from `from`
    // leaves unmatched; npos when there is none.
    std::size_t closer(Pair pair, std::size_t from, std::size_t end) const;
    void match_pairs();
    // Appends an item to a list being parsed, without its draws when only extents are kept.
    void push_item(std::vector<Item>& items, Item&& item) const;

    Job script_job(std::vector<Item>& items, std::size_t& i, std::size_t end, const Ctx& ctx) const;
    Job environment_job(std::size_t start, std::size_t end, const Ctx& ctx, std::size_t& next) const;
    Item finish(Job&& job) const;
    std::u32string_view text_of(Span s) const { return source_.substr(s.begin, s.end - s.begin); }

    const Faces& faces_;
    const text::MathFonts& fonts_;
    std::u32string_view source_;
    std::vector<std::string> unknown_;
    bool draws_ = true;
    std::array<float, static_cast<std::size_t>(Constant::Count)> units_{};  // primary face, font units
    // Per pair, for every position, the answer of `closer` without the span's end (kNoPos for
    // none); empty when the segment holds no token of the pair. 32 bits a position: labels are
    // refused long before a segment reaches 2^32 characters.
    static constexpr std::uint32_t kNoPos = 0xFFFFFFFFu;
    std::array<std::vector<std::uint32_t>, kPairs> closers_;
    // Extender repeats left for glyph assemblies in this segment (far more than any formula uses).
    mutable int assembly_budget_ = 2048;
};

// Whitespace inside math, which separates but never shows.
inline bool is_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r'; }
inline bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (the # optional, whitespace around ignored); anything
// else is no colour.
std::optional<Color> parse_color(std::u32string_view s);

}  // namespace corvaxel::math
