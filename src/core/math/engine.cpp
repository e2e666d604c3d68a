// The parser of one math segment and the boxes of single glyphs, text runs and whole math lists.
#include "math/engine.hpp"

#include <algorithm>
#include <cmath>

#include "util/utf8.hpp"

namespace corvaxel::math {

namespace {

bool is_space(char32_t c) { return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r'; }
bool is_ascii_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z'); }

// Letters the body family sets under "sans".
bool is_letter(char32_t c) {
    // ASCII letters, the Greek capital and small letter ranges, and a handful of separate Greek
    // code points count as letters.
    return is_ascii_letter(c) || (c >= 0x0391 && c <= 0x03A9) || (c >= 0x03B1 && c <= 0x03C9) || c == 0x03D1 ||
           c == 0x03D5 || c == 0x03D6 || c == 0x03F0 || c == 0x03F1 || c == 0x03F5;
}

// Digits, punctuation and the few symbols the body family sets under "sans".
bool is_body_char(char32_t c) {
    if (c >= U'0' && c <= U'9') return true;
    // Any other ASCII character is a body character only if it is in this list, so ASCII letters
    // fall through to false here.
    if (c < 0x80) return std::u32string_view(U"!%'()+,./:;<=>?[\\]|").find(c) != std::u32string_view::npos;
    switch (c) {
        case 0x00AC: case 0x00B0: case 0x00B1: case 0x00B7: case 0x00D7: case 0x00F7:
        case 0x2026: case 0x2032: case 0x2033: case 0x2190: case 0x2192: case 0x2194:
        case 0x2202: case 0x2212: case 0x221E: case 0x2248: case 0x2260: case 0x2261:
        case 0x2264: case 0x2265: return true;
        default: return false;
    }
}

// Assigns spacing classes from the raw source character. For example, '!' closes and '-' is binary
// even though it is drawn as a different code point.
AtomClass char_class(char32_t c) {
    switch (c) {
        case U'!': case U')': case U']': return AtomClass::Close;
        case U'(': case U'[': return AtomClass::Open;
        case U'*': case U'+': case U'-': return AtomClass::Bin;
        case U',': case U';': return AtomClass::Punct;
        case U'<': case U'=': case U'>': return AtomClass::Rel;
        default: return AtomClass::Ord;
    }
}

std::string to_utf8(std::u32string_view s) {
    std::string out;
    // Each code point takes at least one byte, so the reservation is a lower bound.
    out.reserve(s.size());
    for (char32_t c : s) utf8_append(out, c);
    return out;
}

// Builds a run of exactly one glyph, carrying the given advance, with its text set to the UTF-8
// form of `c`.
scene::GlyphRun single_glyph_run(const scene::FontData& font, std::uint16_t glyph, char32_t c, float advance,
                                 float size) {
    scene::GlyphRun run;
    run.glyphs.push_back({0, 0, advance, 0, glyph});
    utf8_append(run.text, c);
    run.font = font;
    run.size = size;
    return run;
}

float run_advance(const scene::GlyphRun& run) {
    float w = 0;
    for (const auto& g : run.glyphs) w += g.advance;
    return w;
}

}  // namespace

namespace {

// Moves one draw by (dx, dy). A glyph draw changes only its offsets. Any draw that is not a glyph
// is treated as a fill or a stroke and has every path point moved. A zero move returns early and
// skips the path walk.
void shift(Draw& d, float dx, float dy) {
    if (dx == 0 && dy == 0) return;
    if (auto* g = std::get_if<GlyphDraw>(&d)) {
        g->dx += dx;
        g->dy += dy;
        return;
    }
    scene::Path& path = std::holds_alternative<FillDraw>(d) ? std::get<FillDraw>(d).path : std::get<StrokeDraw>(d).path;
    for (auto& seg : path)
        for (int k = 0; k < seg.point_count(); ++k) {
            seg.pts[k].x += dx;
            seg.pts[k].y += dy;
        }
}

}  // namespace

// Merges `box` into `into` at offset (dx, dy) without touching `into`'s width or metrics, which
// callers set themselves. Draws are stored relative to each layout's origin (ox, oy). To keep the
// work small, only the shorter draw list is shifted and moved. For example, if `into` has 2 draws
// at origin 0, and `box` has 10 draws at origin 5 with dx 3, the 2 draws are shifted by -8 and put
// in front. `into` then takes over the box's list and origin 8. Either way, `into`'s draws stay
// before the box's in paint order.
void place(Layout& into, Layout&& box, float dx, float dy) {
    // The box's draws land at their stored position + (bx, by) in `into`'s coordinates.
    const float bx = box.ox + dx, by = box.oy + dy;
    if (box.draws.size() > into.draws.size()) {
        const float ax = into.ox - bx, ay = into.oy - by;
        // Walking backwards while pushing to the front keeps `into`'s draws in their original
        // order ahead of the box's draws.
        for (std::size_t k = into.draws.size(); k-- > 0;) {
            shift(into.draws[k], ax, ay);
            box.draws.push_front(std::move(into.draws[k]));
        }
        into.draws = std::move(box.draws);
        into.ox = bx;
        into.oy = by;
        return;
    }
    const float ax = bx - into.ox, ay = by - into.oy;
    for (Draw& d : box.draws) {
        shift(d, ax, ay);
        into.draws.push_back(std::move(d));
    }
}

void add_draw(Layout& into, Draw&& draw) {
    // The draw arrives in `into`'s outer coordinates and is stored relative to its origin. With ox
    // = 8, a glyph at dx 10 is kept at dx 2.
    shift(draw, -into.ox, -into.oy);
    into.draws.push_back(std::move(draw));
}

void settle(Layout& box) {
    // Bakes the origin into every draw, so drawn positions stay the same while ox and oy become
    // zero.
    for (Draw& d : box.draws) shift(d, box.ox, box.oy);
    box.ox = box.oy = 0;
}

// Shapes `text` through the fallback chain. The width is the sum of all run advances, and the
// ascent and depth are the largest font metrics among the fonts actually used. Empty text or a
// shaping failure gives an empty box of zero width.
Layout shaped_text_layout(const scene::FontData& face, const std::vector<scene::FontData>& chain,
                          std::string_view text, float size) {
    Layout out;
    if (text.empty()) return out;
    auto runs = text::shape_with_fallback(face, chain, text, size);
    if (!runs) return out;
    for (auto& run : runs.value()) {
        out.width += run_advance(run);
        if (const auto m = text::font_vmetrics(run.font, size)) {
            out.ascent = std::max(out.ascent, m.value().ascent);
            out.depth = std::max(out.depth, m.value().descent);
        }
        out.draws.push_back(GlyphDraw{std::move(run), 0, 0, std::nullopt});
    }
    return out;
}

// Only the primary math font is required; if it fails to open there are no faces at all. Every
// other face is optional. The result keeps a pointer to `fonts`, so `fonts` must outlive it and
// any Engine built from it.
std::optional<Faces> open_faces(const text::MathFonts& fonts) {
    auto primary = MathFont::open(fonts.math);
    if (!primary) return std::nullopt;
    Faces f{std::move(*primary), std::nullopt, {}, std::nullopt, &fonts};
    if (fonts.backup_math) f.secondary = MathFont::open(*fonts.backup_math);
    f.body = {MathFont::open(fonts.regular), MathFont::open(fonts.italic), MathFont::open(fonts.bold),
              MathFont::open(fonts.bold_italic)};
    f.symbol = MathFont::open(fonts.symbol);
    return f;
}

Engine::Engine(const Faces& faces, std::u32string_view source)
    : faces_(faces), fonts_(*faces.fonts), source_(source) {
    // Caches every font constant by index from the primary face. child() and script_child() read
    // the first two entries as script size ratios.
    for (std::size_t i = 0; i < units_.size(); ++i) units_[i] = faces.primary.constant(static_cast<Constant>(i));
}

Layout Engine::typeset(float size) {
    // The whole source is parsed as one list at math style, script level 0, not display, and laid
    // out at level 0.
    return assemble(parse_items({0, source_.size()}, Ctx{kStyleMath, 0, false, size}), 0, size);
}

// ---- Reading ------------------------------------------------------------------------------------

Engine::Command Engine::read_command(std::size_t pos) const {
    // `pos` is the backslash. Past the end of the source the name is empty. A non-letter gives a
    // one-character name, so "\\{" reads "{". Otherwise the name is the full run of ASCII letters.
    // `next` is checked only against the source size, which is why callers clamp it to their span
    // end.
    std::size_t i = pos + 1;
    if (i >= source_.size()) return {"", i};
    if (!is_ascii_letter(source_[i])) {
        Command c{"", i + 1};
        utf8_append(c.name, source_[i]);
        return c;
    }
    Command c;
    while (i < source_.size() && is_ascii_letter(source_[i])) c.name.push_back(static_cast<char>(source_[i++]));
    c.next = i;
    return c;
}

// Reads one argument after skipping spaces. An exhausted span gives an empty span at `end`. A
// command argument covers only the command's name, and a bare character covers just itself. A
// braced group gives its contents without the braces: "{a{b}c}d" gives "a{b}c", with `next` just
// past the outer '}'. An unclosed brace runs to `end`.
Engine::Arg Engine::read_arg(std::size_t start, std::size_t end) const {
    std::size_t i = start;
    while (i < end && is_space(source_[i])) ++i;
    if (i >= end) return {{end, end}, end};
    if (source_[i] == U'\\') {
        const std::size_t next = std::min(read_command(i).next, end);
        return {{i, next}, next};
    }
    if (source_[i] != U'{') return {{i, i + 1}, i + 1};
    // A brace after a backslash is a character, not a group.
    int depth = 1;
    for (std::size_t j = i + 1; j < end; ++j) {
        const char32_t c = source_[j];
        if (c == U'\\') {
            // Skipping the escaped character stops "\}" and "\{" from changing the depth.
            ++j;
        } else if (c == U'{') {
            ++depth;
        } else if (c == U'}' && --depth == 0) {
            return {{i + 1, j}, j + 1};
        }
    }
    return {{i + 1, end}, end};
}

// Returns the delimiter code point and the position after it. A command name that is not a known
// delimiter gives kNoDelimiter while still consuming the command.
std::pair<char32_t, std::size_t> Engine::read_delim(std::size_t start, std::size_t end) const {
    std::size_t i = start;
    while (i < end && is_space(source_[i])) ++i;
    if (i >= end) return {kNoDelimiter, end};
    if (source_[i] == U'\\') {
        const Command c = read_command(i);
        const auto d = delimiter_by_name(c.name);
        return {d ? *d : kNoDelimiter, std::min(c.next, end)};
    }
    return {delimiter_of_char(source_[i]), i + 1};
}

// Finds the \right that pairs with the current \left, counting nested \left and \right pairs. The
// body excludes the \right, and its delimiter is read after it. Without a match, the body runs to
// `end` with no right delimiter. Stepping over whole commands means "\\" and escaped characters
// are never mistaken for anything else.
Engine::RightPart Engine::read_until_right(std::size_t start, std::size_t end) const {
    int nesting = 0;
    std::size_t i = start;
    while (i < end) {
        if (source_[i] != U'\\') {
            ++i;
            continue;
        }
        const Command c = read_command(i);
        if (c.name == "left") {
            ++nesting;
        } else if (c.name == "right") {
            if (nesting == 0) {
                const auto [d, next] = read_delim(std::min(c.next, end), end);
                return {{start, i}, d, next};
            }
            --nesting;
        }
        i = std::min(c.next, end);
    }
    return {{start, end}, kNoDelimiter, end};
}

// ---- The item loop ------------------------------------------------------------------------------

namespace {

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (the # optional); anything else is no colour.
std::optional<Color> parse_color(std::u32string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    if (!s.empty() && s.front() == U'#') s.remove_prefix(1);
    std::uint8_t d[8];
    // Only 3, 4, 6 or 8 hex digits (after trimming and dropping the '#') are accepted. Any other
    // length, or any non-hex digit, gives no colour.
    if (s.size() != 3 && s.size() != 4 && s.size() != 6 && s.size() != 8) return std::nullopt;
    for (std::size_t k = 0; k < s.size(); ++k) {
        const char32_t c = s[k];
        if (c >= U'0' && c <= U'9') d[k] = std::uint8_t(c - U'0');
        else if (c >= U'a' && c <= U'f') d[k] = std::uint8_t(c - U'a' + 10);
        else if (c >= U'A' && c <= U'F') d[k] = std::uint8_t(c - U'A' + 10);
        else return std::nullopt;
    }
    // Alpha stays fully opaque unless the string supplies a fourth channel.
    std::uint8_t ch[4] = {0, 0, 0, 255};
    if (s.size() <= 4) {
        // In the short forms each digit is doubled by multiplying by 17: 'f' gives 255 and '8'
        // gives 136.
        for (std::size_t k = 0; k < s.size(); ++k) ch[k] = std::uint8_t(d[k] * 17);
    } else {
        // In the long forms each pair of digits gives one channel: "ff8000" gives 255, 128, 0 with
        // alpha 255.
        for (std::size_t k = 0; k < s.size() / 2; ++k) ch[k] = std::uint8_t(d[2 * k] * 16 + d[2 * k + 1]);
    }
    return Color{ch[0], ch[1], ch[2], ch[3]};
}

// Only draws that have no colour yet take this one. An inner \textcolor, which finishes first,
// therefore keeps its own colour.
void set_color(Layout& box, Color color) {
    for (Draw& d : box.draws)
        std::visit([&](auto& v) { if (!v.color) v.color = color; }, d);
}

bool is_accent(std::string_view n) {
    static constexpr std::string_view kAccents[] = {"hat",  "check", "tilde", "acute",   "grave",   "breve",    "dot",
                                                    "ddot", "bar",   "vec",   "overline", "widehat", "widetilde"};
    return std::find(std::begin(kAccents), std::end(kAccents), n) != std::end(kAccents);
}

}  // namespace

Ctx Engine::child(const Ctx& ctx) const {
    // The ratios are the first two cached constants divided by 100. They fall back to 0.7 and 0.5
    // when the font has no constants or a constant is not positive.
    const float s1 = faces_.primary.has_constants() && units_[0] > 0 ? units_[0] / 100 : 0.7f;
    const float s2 = faces_.primary.has_constants() && units_[1] > 0 ? units_[1] / 100 : 0.5f;
    // Level 0 to 1 scales by s1, and level 1 to 2 scales by s2/s1, so level 2 ends up at s2 of the
    // base. Deeper levels keep their size. With the fallbacks, 10 becomes 7, then 5, then stays 5.
    // The size never drops below 4.
    const float r = ctx.level == 0 ? s1 : ctx.level == 1 ? s2 / s1 : 1.0f;
    Ctx c = ctx;
    c.size = std::max(ctx.size * r, 4.0f);
    c.level = std::min(ctx.level + 1, 2);
    return c;
}

std::pair<float, int> Engine::script_child(int level, float size) const {
    const float s1 = faces_.primary.has_constants() && units_[0] > 0 ? units_[0] / 100 : 0.7f;
    const float s2 = faces_.primary.has_constants() && units_[1] > 0 ? units_[1] / 100 : 0.5f;
    // Unlike child(), level 0 is not treated separately: any level other than 1 keeps the size.
    // The radical index passes at least level 1.
    return {std::max(size * (level == 1 ? s2 / s1 : 1.0f), 4.0f), std::min(level + 1, 2)};
}

std::vector<Item> Engine::parse_items(Span span, const Ctx& ctx) {
    // Each frame is a list being parsed; a construct met in it becomes a job whose parts are
    // parsed as frames of their own, one after the other, on top of it. When a part's frame is
    // done its box goes to the job; when the job has all its boxes it becomes an item of the frame
    // below.
    struct Frame {
        Span span;
        Ctx ctx;
        std::size_t i = 0;
        std::vector<Item> items;
        bool part = false;  // a part of the job on top of the job stack
    };
    // Explicit stacks instead of recursion, so deep nesting grows these vectors rather than the
    // call stack.
    std::vector<Frame> frames;
    std::vector<Job> jobs;
    // Only the root frame is not a part, so finishing it is the only way out of the loop.
    frames.push_back({span, ctx, span.begin, {}, false});

    // Starts the next part of the top job, or finishes the job into the top frame.
    const auto advance_job = [&] {
        for (;;) {
            Job& job = jobs.back();
            // Parts are parsed in order; the number of boxes collected so far indexes the next
            // part.
            if (job.boxes.size() < job.parts.size()) {
                const auto& [part_span, part_ctx] = job.parts[job.boxes.size()];
                frames.push_back({part_span, part_ctx, part_span.begin, {}, true});
                return;
            }
            // All parts are boxed, so the job becomes an item in the frame that created it, which
            // is now back on top.
            Item item = finish(std::move(job));
            jobs.pop_back();
            frames.back().items.push_back(std::move(item));
            return;
        }
    };

    for (;;) {
        // `f` must not be used after advance_job() runs, because pushing a frame can reallocate
        // `frames`.
        Frame& f = frames.back();
        const std::size_t end = f.span.end;
        if (f.i >= end) {
            if (!f.part) return std::move(f.items);
            // A part is laid out at its own level and size before being handed to its job.
            Layout box = assemble(std::move(f.items), f.ctx.level, f.ctx.size);
            frames.pop_back();
            jobs.back().boxes.push_back(std::move(box));
            advance_job();
            continue;
        }
        const char32_t c = source_[f.i];
        std::optional<Job> job;
        if (is_space(c)) {
            ++f.i;
        } else if (c == U'\\') {
            const Command cmd = read_command(f.i);
            if (cmd.name == "limits" || cmd.name == "nolimits") {
                // \limits forces limits (1) and \nolimits forbids them (0) on the preceding item.
                // The default 2 leaves the choice to display mode in finish(). With no preceding
                // item the command is ignored.
                if (!f.items.empty()) f.items.back().limits = cmd.name == "limits" ? 1 : 0;
                f.i = std::min(cmd.next, end);
            } else if (cmd.name == "displaystyle") {
                // Style switches change only this frame's context. They affect the rest of the
                // current list and any parts created after them. Only the display flag changes;
                // the size never does.
                f.ctx.display = true;
                f.i = std::min(cmd.next, end);
            } else if (cmd.name == "textstyle" || cmd.name == "scriptstyle" || cmd.name == "scriptscriptstyle") {
                f.ctx.display = false;
                f.i = std::min(cmd.next, end);
            } else {
                std::size_t next = f.i + 1;
                Step step = parse_command(f.i, end, f.ctx, next);
                // Guarantees progress of at least one character, so a command that reports no
                // advance cannot stall the loop.
                f.i = std::max(std::min(next, end), f.i + 1);
                if (step.item) f.items.push_back(std::move(*step.item));
                job = std::move(step.job);
            }
        } else if (c == U'{') {
            // A braced group is parsed as one part in the same context, and finish() turns it into
            // a single ordinary item.
            const Arg a = read_arg(f.i, end);
            Job group;
            group.kind = JobKind::Group;
            group.ctx = f.ctx;
            group.parts.push_back({a.span, f.ctx});
            job = std::move(group);
            f.i = a.next;
        } else if (c == U'^' || c == U'_') {
            // script_job() takes the previous item as the nucleus and moves f.i past the scripts.
            job = script_job(f.items, f.i, end, f.ctx);
        } else {
            // '*' and '-' are drawn as U+2217 and U+2212 but keep the class of the source
            // character. Any other character, a stray '}' included, becomes a single glyph item.
            const char32_t drawn = c == U'*' ? 0x2217 : c == U'-' ? 0x2212 : c;
            f.items.push_back({styled_glyph_box(drawn, f.ctx.style, f.ctx.size), false, 2, char_class(c)});
            ++f.i;
        }
        if (job) {
            jobs.push_back(std::move(*job));
            advance_job();
        }
    }
}

// `i` is at a '^' or '_'. The nucleus is the last item, or an empty default item if there is none,
// as in a leading "^2". One job holds at most one superscript and one subscript, parsed in the
// child context. In "x^a^b" the second '^' ends the job, and its script later takes the finished
// "x^a" as nucleus. On return `i` is at the next non-space.
Engine::Job Engine::script_job(std::vector<Item>& items, std::size_t& i, std::size_t end, const Ctx& ctx) const {
    Job job;
    job.kind = JobKind::Script;
    job.ctx = ctx;
    if (!items.empty()) {
        job.nucleus = std::move(items.back());
        items.pop_back();
    }
    const Ctx sc = child(ctx);
    bool sup = false, sub = false;
    for (;;) {
        const bool is_sup = source_[i] == U'^';
        const Arg a = read_arg(i + 1, end);
        job.parts.push_back({a.span, sc});
        job.superscript.push_back(is_sup);
        (is_sup ? sup : sub) = true;
        i = a.next;
        while (i < end && is_space(source_[i])) ++i;
        // The other script may follow; a second script of the same kind starts a new nucleus.
        if (i < end && (is_sup ? (source_[i] == U'_' && !sub) : (source_[i] == U'^' && !sup))) continue;
        return job;
    }
}

// Boxes arrive in the same order as the job's parts, and each kind consumes them by position.
Item Engine::finish(Job&& job) const {
    const float size = job.ctx.size;
    auto& boxes = job.boxes;
    switch (job.kind) {
        case JobKind::Group:
        case JobKind::Style: return {std::move(boxes[0]), false, 2, AtomClass::Ord};
        case JobKind::Script: {
            std::optional<Layout> sup, sub;
            // The superscript flags recorded by script_job() route each box to its slot.
            for (std::size_t k = 0; k < boxes.size(); ++k) (job.superscript[k] ? sup : sub) = std::move(boxes[k]);
            const Item& n = job.nucleus;
            // An operator takes limits when forced by \limits, or by default in display mode. The
            // result keeps the nucleus class, so a scripted operator still spaces as an operator.
            const bool limits = n.cls == AtomClass::Op && (n.limits == 1 || (n.limits == 2 && job.ctx.display));
            Layout box = limits ? attach_limits(std::move(job.nucleus.box), std::move(sup), std::move(sub), size)
                                : attach_scripts(std::move(job.nucleus.box), std::move(sup), std::move(sub), size);
            return {std::move(box), false, 2, n.cls};
        }
        case JobKind::Fraction:
            return {make_fraction(std::move(boxes[0]), std::move(boxes[1]), true, size), false, 2, AtomClass::Ord};
        case JobKind::Binom: {
            Layout stack = make_fraction(std::move(boxes[0]), std::move(boxes[1]), false, size);
            // A binomial is the same stack built with false as the third argument, wrapped in
            // parentheses, and classed Inner.
            return {make_delim(std::move(stack), U'(', U')', size), false, 2, AtomClass::Inner};
        }
        case JobKind::Radical: {
            std::optional<Layout> index;
            // With an index, parts are the index then the radicand, so the radicand is always the
            // last box.
            if (job.has_index) index = std::move(boxes[0]);
            return {make_radical(std::move(boxes.back()), std::move(index), size), false, 2, AtomClass::Ord};
        }
        case JobKind::Left:
            return {make_delim(std::move(boxes[0]), job.left, job.right, size), false, 2, AtomClass::Inner};
        case JobKind::TextColor:
            if (job.color) set_color(boxes[0], *job.color);
            return {std::move(boxes[0]), false, 2, AtomClass::Ord};
        case JobKind::ColorBox: {
            Layout body = std::move(boxes[0]);
            if (!job.color) return {std::move(body), false, 2, AtomClass::Ord};
            // Padding is one tenth of the size, so size 10 gives 1 unit on every side. Negative y
            // lies above the baseline.
            const double p = 0.1 * size;
            Layout boxed;
            // The fill is added first, so the body's glyphs paint over it.
            add_draw(boxed, FillDraw{rect_path(-p, -(body.ascent + p), body.width + p, body.depth + p), job.color});
            boxed.first = body.first;
            boxed.last = body.last;
            // The metrics are the body's own, so the padding spills outside the box without
            // changing spacing or line height.
            boxed.width = body.width;
            boxed.ascent = body.ascent;
            boxed.depth = body.depth;
            boxed.italic = body.italic;
            place(boxed, std::move(body), 0, 0);
            return {std::move(boxed), false, 2, AtomClass::Ord};
        }
        case JobKind::Accent:
            return {make_accent(std::move(boxes[0]), job.accent, size), false, 2, AtomClass::Ord};
        case JobKind::Matrix: {
            std::vector<std::vector<Layout>> cells;
            std::size_t k = 0;
            // Boxes are consumed row by row using the recorded row lengths; rows may differ in
            // length.
            for (std::size_t n : job.row_sizes) {
                auto& row = cells.emplace_back();
                for (std::size_t c = 0; c < n; ++c) row.push_back(std::move(boxes[k++]));
            }
            Layout grid = make_matrix(std::move(cells), job.cases, size);
            // Delimiters are added only when at least one side is set; cases sets only the left.
            if (job.left != kNoDelimiter || job.right != kNoDelimiter)
                grid = make_delim(std::move(grid), job.left, job.right, size);
            return {std::move(grid), false, 2, AtomClass::Inner};
        }
    }
    return {};
}

// ---- Commands -----------------------------------------------------------------------------------

Engine::Step Engine::parse_command(std::size_t pos, std::size_t end, const Ctx& ctx, std::size_t& next) {
    const Command cmd = read_command(pos);
    const std::string& name = cmd.name;
    // `next` starts just after the command name; branches that read arguments move it further.
    next = std::min(cmd.next, end);
    const float size = ctx.size;
    const auto item = [](Layout&& box, AtomClass cls, std::uint8_t limits = 2, bool spacing = false) {
        return Step{Item{std::move(box), spacing, limits, cls}, std::nullopt};
    };
    // A job over the spans of `args`, each parsed in `part_ctx`.
    const auto job_of = [&](JobKind kind, std::initializer_list<Span> args, const Ctx& part_ctx) {
        Job job;
        job.kind = kind;
        job.ctx = ctx;
        for (const Span& a : args) job.parts.push_back({a, part_ctx});
        return job;
    };

    // An explicit space is an empty box of width em times size. It is flagged as spacing, so
    // assemble() adds no class spacing around it.
    if (const auto em = spacing_command(name)) {
        Layout box;
        box.width = *em * size;
        return item(std::move(box), AtomClass::Ord, 2, true);
    }
    // Names longer than 15 characters skip every lookup and fall through to the unknown-command
    // path.
    if (name.size() > 15) {
        // Too long for any known name.
    } else if (const Symbol* sym = find_symbol(name)) {
        if (sym->cls == AtomClass::Op) {
            // Operators with code points 0x222B to 0x2230 default to side scripts unless \limits
            // follows. Every other operator uses the display-dependent default.
            const std::uint8_t limits = sym->code >= 0x222B && sym->code <= 0x2230 ? 0 : 2;
            return item(op_glyph(sym->code, ctx.display, size), AtomClass::Op, limits);
        }
        return item(styled_glyph_box(sym->code, ctx.style, size), sym->cls);
    } else if (is_operator_name(name)) {
        // The command's ASCII name is drawn upright as an operator, taking limits in display mode
        // by default.
        return item(upright_run(std::u32string(name.begin(), name.end()), size), AtomClass::Op);
    } else if (name == "frac" || name == "dfrac" || name == "tfrac" || name == "binom") {
        const Arg a = read_arg(next, end);
        const Arg b = read_arg(a.next, end);
        next = b.next;
        // Both parts of \frac, \dfrac, \tfrac and \binom are set one script level down with
        // display turned off. The three fraction names are handled identically.
        Ctx cc = child(ctx);
        cc.display = false;
        return {std::nullopt, job_of(name == "binom" ? JobKind::Binom : JobKind::Fraction, {a.span, b.span}, cc)};
    } else if (name == "sqrt") {
        std::size_t i = next;
        while (i < end && is_space(source_[i])) ++i;
        Job job = job_of(JobKind::Radical, {}, ctx);
        // The optional index runs to the first ']' with no nesting. A missing ']' lets it run to
        // `end`.
        if (i < end && source_[i] == U'[') {
            std::size_t j = i + 1;
            while (j < end && source_[j] != U']') ++j;
            const auto [isize, ilevel] = script_child(std::max(ctx.level, 1), size);
            Ctx ic = ctx;
            ic.size = isize;
            ic.level = ilevel;
            job.parts.push_back({{i + 1, j}, ic});
            job.has_index = true;
            next = std::min(j + 1, end);
        }
        const Arg r = read_arg(next, end);
        next = r.next;
        job.parts.push_back({r.span, ctx});
        return {std::nullopt, std::move(job)};
    } else if (name == "left") {
        const auto [left, after] = read_delim(next, end);
        const RightPart rp = read_until_right(after, end);
        next = rp.next;
        Job job = job_of(JobKind::Left, {rp.body}, ctx);
        job.left = left;
        job.right = rp.right;
        return {std::nullopt, std::move(job)};
    } else if (name == "right") {
        next = read_delim(next, end).second;
        // A \right without a \left consumes its delimiter and produces nothing.
        return {};
    } else if (name == "text") {
        const Arg a = read_arg(next, end);
        next = a.next;
        // The argument is taken as raw text and shaped with the body font, never parsed as math.
        return item(text_run(text_of(a.span), size), AtomClass::Ord);
    } else if (name == "operatorname") {
        const Arg a = read_arg(next, end);
        next = a.next;
        return item(upright_run(text_of(a.span), size), AtomClass::Op);
    } else if (const auto style = style_command(name)) {
        const Arg a = read_arg(next, end);
        next = a.next;
        Ctx sc = ctx;
        sc.style = *style;
        return {std::nullopt, job_of(JobKind::Style, {a.span}, sc)};
    } else if (name == "textcolor" || name == "colorbox") {
        const Arg c = read_arg(next, end);
        const Arg b = read_arg(c.next, end);
        next = b.next;
        Job job = job_of(name == "textcolor" ? JobKind::TextColor : JobKind::ColorBox, {b.span}, ctx);
        // An invalid colour leaves `color` empty, and finish() then passes the body through
        // unchanged.
        job.color = parse_color(text_of(c.span));
        return {std::nullopt, std::move(job)};
    } else if (is_accent(name)) {
        const Arg a = read_arg(next, end);
        next = a.next;
        Job job = job_of(JobKind::Accent, {a.span}, ctx);
        job.accent = name;
        return {std::nullopt, std::move(job)};
    } else if (name == "begin") {
        // environment_job() writes `next` itself, past the matching \end and its name.
        return {std::nullopt, environment_job(next, end, ctx, next)};
    }
    // An unknown command is recorded in unknown_ and drawn upright as its own name without the
    // backslash. The name is decoded from UTF-8 because one-character names may be non-ASCII.
    unknown_.push_back(name);
    std::u32string text;
    for (std::size_t k = 0; k < name.size();) text.push_back(utf8_next(name, k));
    return item(upright_run(text, size), AtomClass::Ord);
}

Engine::Job Engine::environment_job(std::size_t start, std::size_t end, const Ctx& ctx, std::size_t& next) const {
    const Arg name_arg = read_arg(start, end);
    const std::u32string_view env = text_of(name_arg.span);
    // The body ends at the \end that matches, skipping nested environments.
    std::size_t body_end = end;
    next = end;
    int nesting = 0;
    // Finds the \end paired with this \begin by counting nested \begin commands. Without a match
    // the body runs to `end`, and `next` stays at `end`.
    for (std::size_t i = name_arg.next; i < end;) {
        if (source_[i] != U'\\') {
            ++i;
            continue;
        }
        const Command c = read_command(i);
        if (c.name == "begin") {
            ++nesting;
        } else if (c.name == "end") {
            if (nesting == 0) {
                body_end = i;
                next = read_arg(std::min(c.next, end), end).next;
                break;
            }
            --nesting;
        }
        i = std::min(c.next, end);
    }
    // Rows at \\ and cells at &, outside braces.
    std::vector<std::vector<Span>> rows(1);
    std::size_t cell = name_arg.next;
    int depth = 0;
    for (std::size_t i = name_arg.next; i < body_end;) {
        const char32_t c = source_[i];
        // "\\" at brace depth 0 ends a row. Any other backslash skips two characters, so "\&" and
        // escaped braces neither split cells nor change the depth.
        if (c == U'\\' && i + 1 < body_end) {
            if (source_[i + 1] == U'\\' && depth == 0) {
                rows.back().push_back({cell, i});
                rows.emplace_back();
                cell = i + 2;
            }
            i += 2;
            continue;
        }
        if (c == U'{') ++depth;
        else if (c == U'}' && depth > 0) --depth;
        else if (c == U'&' && depth == 0) {
            rows.back().push_back({cell, i});
            cell = i + 1;
        }
        ++i;
    }
    // The final cell is always closed. Text such as "a&b\\c&d" gives rows [a, b] and [c, d].
    rows.back().push_back({cell, body_end});
    // A trailing "\\" leaves a last row of one blank cell, which is dropped.
    if (rows.size() > 1 && rows.back().size() == 1) {
        const auto last = text_of(rows.back()[0]);
        if (std::all_of(last.begin(), last.end(), is_space)) rows.pop_back();
    }
    Job job;
    job.kind = JobKind::Matrix;
    job.ctx = ctx;
    for (const auto& row : rows) {
        job.row_sizes.push_back(row.size());
        for (const Span& s : row) job.parts.push_back({s, ctx});
    }
    // Only these environment names set delimiters; any other name gives a bare grid.
    if (env == U"pmatrix") job.left = U'(', job.right = U')';
    else if (env == U"bmatrix") job.left = U'[', job.right = U']';
    else if (env == U"Bmatrix") job.left = U'{', job.right = U'}';
    else if (env == U"vmatrix") job.left = job.right = U'|';
    else if (env == U"Vmatrix") job.left = job.right = 0x2016;
    else if (env == U"cases") job.left = U'{', job.cases = true;
    return job;
}

// ---- Glyph boxes and runs -----------------------------------------------------------------------

std::optional<Layout> Engine::plain_glyph_box(const MathFont& face, char32_t c, bool italic, float size) const {
    const std::uint16_t g = face.glyph(c);
    // Glyph 0 means the face lacks the character, so callers can try the next face.
    if (g == 0) return std::nullopt;
    const float s = face.scale(size);
    const GlyphBounds b = face.bounds(g);
    Layout box;
    box.width = face.advance_units(g) * s;
    box.ascent = std::max(b.y_max * s, 0.0f);
    box.depth = std::max(-b.y_min * s, 0.0f);
    // The italic correction is the ink overhang past the advance: x_max of 5.4 with width 5 gives
    // 0.4. It is never negative, and it is zero for upright glyphs. Unlike math_glyph_box, first
    // and last are not set.
    box.italic = italic ? std::max(b.x_max * s - box.width, 0.0f) : 0.0f;
    box.draws.push_back(GlyphDraw{single_glyph_run(face.data(), g, c, box.width, size), 0, 0, std::nullopt});
    return box;
}

Layout Engine::math_glyph_box(char32_t c, float size) const {
    const MathFont* face = &faces_.primary;
    std::uint16_t g = face->glyph(c);
    bool primary = true;
    // The secondary face is used only when it has the glyph. Otherwise the primary is kept, even
    // with glyph 0.
    if (g == 0 && faces_.secondary) {
        if (const std::uint16_t g2 = faces_.secondary->glyph(c)) {
            face = &*faces_.secondary;
            g = g2;
            primary = false;
        }
    }
    const float s = face->scale(size);
    const GlyphBounds b = face->bounds(g);
    Layout box;
    box.width = face->advance_units(g) * s;
    box.ascent = std::max(b.y_max * s, 0.0f);
    box.depth = std::max(-b.y_min * s, 0.0f);
    box.italic = face->italic(g, size);
    // Records the glyph and size at both ends of the box, flagged 1 when the glyph comes from the
    // primary face and 0 otherwise.
    box.first = box.last = GlyphRef{primary ? 1u : 0u, g, size};
    box.draws.push_back(GlyphDraw{single_glyph_run(face->data(), g, c, box.width, size), 0, 0, std::nullopt});
    return box;
}

Layout Engine::styled_glyph_box(char32_t c, int style, float size) const {
    // With this font set, every character goes through the style mapping to the math font.
    if (fonts_.stix) return math_glyph_box(styled_char(c, style), size);
    const bool letter = is_letter(c);
    // Styles up to kStyleBfIt on letters and body characters use the body family: bold face,
    // italic face, then symbol face, then the math font.
    if (style <= kStyleBfIt && (letter || is_body_char(c))) {
        const bool bold = style == kStyleBf || style == kStyleBfIt || fonts_.bold_kind;
        bool italic = false;
        if (letter) {
            // In math and italic styles only ASCII letters and small Greek letters slant, so Greek
            // capitals stay upright.
            if (style == kStyleMath || style == kStyleIt) italic = is_ascii_letter(c) || (c >= 0x03B1 && c <= 0x03C9);
            else if (style == kStyleRm) italic = fonts_.italic_kind;
            else if (style == kStyleBfIt) italic = true;
        }
        if (const auto& face = faces_.body_face(bold, italic))
            if (auto box = plain_glyph_box(*face, c, italic, size)) return std::move(*box);
        if (faces_.symbol)
            if (auto box = plain_glyph_box(*faces_.symbol, c, false, size)) return std::move(*box);
        return math_glyph_box(styled_char(c, style), size);
    }
    const char32_t m = styled_char(c, style);
    // Characters whose style maps to a different code point, and letters outside the body styles,
    // come from the math font. Other characters try the symbol face first.
    if (m != c || letter) return math_glyph_box(m, size);
    if (faces_.symbol)
        if (auto box = plain_glyph_box(*faces_.symbol, c, false, size)) return std::move(*box);
    return math_glyph_box(c, size);
}

// Each character is its own roman glyph box placed edge to edge with no kerning. The first glyph
// sets `first`; the last glyph sets `last` and the italic correction.
Layout Engine::upright_run(std::u32string_view text, float size) const {
    Layout out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        Layout g = styled_glyph_box(text[k], kStyleRm, size);
        if (k == 0) out.first = g.first;
        const float x = out.width;
        out.width += g.width;
        out.ascent = std::max(out.ascent, g.ascent);
        out.depth = std::max(out.depth, g.depth);
        out.last = g.last;
        out.italic = g.italic;
        place(out, std::move(g), x, 0);
    }
    return out;
}

Layout Engine::text_run(std::u32string_view text, float size) const {
    Layout out;
    // The body face is picked from the bold and italic flags of the font set. The text is shaped
    // as one run with no fallback chain.
    const auto& face = fonts_.bold_kind ? (fonts_.italic_kind ? fonts_.bold_italic : fonts_.bold)
                                        : (fonts_.italic_kind ? fonts_.italic : fonts_.regular);
    auto run = text::shape_text(face, to_utf8(text), size);
    if (!run) return out;
    out.width = run_advance(run.value());
    // Ascent and depth come from the font's metrics rather than the shaped glyphs. A shaping
    // failure gives an empty box.
    if (const auto m = text::font_vmetrics(face, size)) {
        out.ascent = m.value().ascent;
        out.depth = m.value().descent;
    }
    out.draws.push_back(GlyphDraw{std::move(run.value()), 0, 0, std::nullopt});
    return out;
}

// ---- Horizontal assembly ------------------------------------------------------------------------

Layout Engine::assemble(std::vector<Item>&& items, int level, float size) const {
    Layout out;
    if (items.empty()) return out;
    const auto is = [](const Item& it, std::initializer_list<AtomClass> set) {
        return std::find(set.begin(), set.end(), it.cls) != set.end();
    };
    // A binary atom with nothing to combine on either side is an ordinary one.
    for (std::size_t k = 0; k < items.size(); ++k) {
        // Neighbours are found by skipping explicit spaces. "-x" at the start, or "a=-b", turns
        // the minus into an ordinary atom, as does a binary atom before a relation, closing or
        // punctuation.
        if (items[k].cls != AtomClass::Bin || items[k].spacing) continue;
        const Item* before = nullptr;
        for (std::size_t j = k; j-- > 0;)
            if (!items[j].spacing) {
                before = &items[j];
                break;
            }
        const Item* after = nullptr;
        for (std::size_t j = k + 1; j < items.size(); ++j)
            if (!items[j].spacing) {
                after = &items[j];
                break;
            }
        using A = AtomClass;
        if (!before || is(*before, {A::Op, A::Bin, A::Rel, A::Open, A::Punct}) || !after ||
            is(*after, {A::Rel, A::Close, A::Punct}))
            items[k].cls = AtomClass::Ord;
    }
    float x = 0;
    int prev = -1;
    // `first` comes from the first item even when it is an explicit space, which has none.
    out.first = items.front().box.first;
    out.last = items.back().box.last;
    out.italic = items.back().box.italic;
    for (Item& it : items) {
        if (it.spacing) {
            // An explicit space resets the previous class, so no table spacing is added across it.
            prev = -1;
        } else {
            const int cur = static_cast<int>(it.cls);
            if (prev >= 0) {
                // The table has eight columns, indexed by the integer values of the previous and
                // current classes.
                const int v = kSpacing[prev * 8 + cur];
                // Positive entries apply at every level and negative entries only at level 0. The
                // gap is |v| + 2 eighteenths of the size: v = 1 gives 3/18, and v = -2 gives 4/18
                // at level 0 and nothing in scripts.
                if (v != 0 && (v > 0 || level == 0)) x += float(std::abs(v) + 2) * size / 18.0f;
            }
            prev = cur;
        }
        out.ascent = std::max(out.ascent, it.box.ascent);
        out.depth = std::max(out.depth, it.box.depth);
        const float w = it.box.width;
        place(out, std::move(it.box), x, 0);
        x += w;
    }
    // The width is the final pen position, so it includes the class spacing.
    out.width = x;
    return out;
}

}  // namespace corvaxel::math
