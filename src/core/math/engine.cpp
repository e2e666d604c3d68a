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
    return is_ascii_letter(c) || (c >= 0x0391 && c <= 0x03A9) || (c >= 0x03B1 && c <= 0x03C9) || c == 0x03D1 ||
           c == 0x03D5 || c == 0x03D6 || c == 0x03F0 || c == 0x03F1 || c == 0x03F5;
}

// Digits, punctuation and the few symbols the body family sets under "sans".
bool is_body_char(char32_t c) {
    if (c >= U'0' && c <= U'9') return true;
    if (c < 0x80) return std::u32string_view(U"!%'()+,./:;<=>?[\\]|").find(c) != std::u32string_view::npos;
    switch (c) {
        case 0x00AC: case 0x00B0: case 0x00B1: case 0x00B7: case 0x00D7: case 0x00F7:
        case 0x2026: case 0x2032: case 0x2033: case 0x2190: case 0x2192: case 0x2194:
        case 0x2202: case 0x2212: case 0x221E: case 0x2248: case 0x2260: case 0x2261:
        case 0x2264: case 0x2265: return true;
        default: return false;
    }
}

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
    out.reserve(s.size());
    for (char32_t c : s) utf8_append(out, c);
    return out;
}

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

void place(Layout& into, Layout&& box, float dx, float dy) {
    for (Draw& d : box.draws) {
        if (auto* g = std::get_if<GlyphDraw>(&d)) {
            g->dx += dx;
            g->dy += dy;
        } else {
            scene::Path& path = std::holds_alternative<FillDraw>(d) ? std::get<FillDraw>(d).path
                                                                    : std::get<StrokeDraw>(d).path;
            for (auto& seg : path)
                for (int k = 0; k < seg.point_count(); ++k) {
                    seg.pts[k].x += dx;
                    seg.pts[k].y += dy;
                }
        }
        into.draws.push_back(std::move(d));
    }
}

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
    for (std::size_t i = 0; i < units_.size(); ++i) units_[i] = faces.primary.constant(static_cast<Constant>(i));
}

Layout Engine::typeset(float size) {
    return assemble(parse_items({0, source_.size()}, Ctx{kStyleMath, 0, false, size}), 0, size);
}

// ---- Reading ------------------------------------------------------------------------------------

Engine::Command Engine::read_command(std::size_t pos) const {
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
            ++j;
        } else if (c == U'{') {
            ++depth;
        } else if (c == U'}' && --depth == 0) {
            return {{i + 1, j}, j + 1};
        }
    }
    return {{i + 1, end}, end};
}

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

Layout Engine::parse_box(Span span, const Ctx& ctx) { return assemble(parse_items(span, ctx), ctx.level, ctx.size); }

std::vector<Item> Engine::parse_items(Span span, const Ctx& ctx) {
    std::vector<Item> items;
    if (depth_ >= kMaxNesting) {
        // Past the nesting limit the rest is shown as its own characters, so a pathological label
        // still draws something and the parse never runs the stack dry.
        items.push_back({upright_run(text_of(span), ctx.size), false, 2, AtomClass::Ord});
        return items;
    }
    ++depth_;
    Ctx cur = ctx;
    std::size_t i = span.begin;
    const std::size_t end = span.end;
    while (i < end) {
        const char32_t c = source_[i];
        if (is_space(c)) {
            ++i;
        } else if (c == U'\\') {
            const Command cmd = read_command(i);
            if (cmd.name == "limits" || cmd.name == "nolimits") {
                if (!items.empty()) items.back().limits = cmd.name == "limits" ? 1 : 0;
                i = std::min(cmd.next, end);
            } else if (cmd.name == "displaystyle") {
                cur.display = true;
                i = std::min(cmd.next, end);
            } else if (cmd.name == "textstyle" || cmd.name == "scriptstyle" || cmd.name == "scriptscriptstyle") {
                cur.display = false;
                i = std::min(cmd.next, end);
            } else {
                std::size_t next = i + 1;
                if (auto item = parse_command(i, end, cur, next)) items.push_back(std::move(*item));
                i = std::max(std::min(next, end), i + 1);
            }
        } else if (c == U'{') {
            const Arg a = read_arg(i, end);
            items.push_back({parse_box(a.span, cur), false, 2, AtomClass::Ord});
            i = a.next;
        } else if (c == U'^' || c == U'_') {
            parse_script(items, i, end, cur);
        } else {
            const char32_t drawn = c == U'*' ? 0x2217 : c == U'-' ? 0x2212 : c;
            items.push_back({styled_glyph_box(drawn, cur.style, cur.size), false, 2, char_class(c)});
            ++i;
        }
    }
    --depth_;
    return items;
}

Ctx Engine::child(const Ctx& ctx) const {
    const float s1 = faces_.primary.has_constants() && units_[0] > 0 ? units_[0] / 100 : 0.7f;
    const float s2 = faces_.primary.has_constants() && units_[1] > 0 ? units_[1] / 100 : 0.5f;
    const float r = ctx.level == 0 ? s1 : ctx.level == 1 ? s2 / s1 : 1.0f;
    Ctx c = ctx;
    c.size = std::max(ctx.size * r, 4.0f);
    c.level = std::min(ctx.level + 1, 2);
    return c;
}

std::pair<float, int> Engine::script_child(int level, float size) const {
    const float s1 = faces_.primary.has_constants() && units_[0] > 0 ? units_[0] / 100 : 0.7f;
    const float s2 = faces_.primary.has_constants() && units_[1] > 0 ? units_[1] / 100 : 0.5f;
    return {std::max(size * (level == 1 ? s2 / s1 : 1.0f), 4.0f), std::min(level + 1, 2)};
}

void Engine::parse_script(std::vector<Item>& items, std::size_t& i, std::size_t end, const Ctx& ctx) {
    Item nucleus;
    if (!items.empty()) {
        nucleus = std::move(items.back());
        items.pop_back();
    }
    const Ctx sc = child(ctx);
    std::optional<Layout> sup, sub;
    for (;;) {
        const bool is_sup = source_[i] == U'^';
        const Arg a = read_arg(i + 1, end);
        (is_sup ? sup : sub) = parse_box(a.span, sc);
        i = a.next;
        while (i < end && is_space(source_[i])) ++i;
        if (i >= end) break;
        if (is_sup ? (source_[i] == U'_' && !sub) : (source_[i] == U'^' && !sup)) continue;
        break;
    }
    const bool limits = nucleus.cls == AtomClass::Op && (nucleus.limits == 1 || (nucleus.limits == 2 && ctx.display));
    Layout box = limits ? attach_limits(std::move(nucleus.box), std::move(sup), std::move(sub), ctx.size)
                        : attach_scripts(std::move(nucleus.box), std::move(sup), std::move(sub), ctx.size);
    items.push_back({std::move(box), false, 2, nucleus.cls});
}

// ---- Commands -----------------------------------------------------------------------------------

namespace {

// "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (the # optional); anything else is no colour.
std::optional<Color> parse_color(std::u32string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    if (!s.empty() && s.front() == U'#') s.remove_prefix(1);
    std::uint8_t d[8];
    if (s.size() != 3 && s.size() != 4 && s.size() != 6 && s.size() != 8) return std::nullopt;
    for (std::size_t k = 0; k < s.size(); ++k) {
        const char32_t c = s[k];
        if (c >= U'0' && c <= U'9') d[k] = std::uint8_t(c - U'0');
        else if (c >= U'a' && c <= U'f') d[k] = std::uint8_t(c - U'a' + 10);
        else if (c >= U'A' && c <= U'F') d[k] = std::uint8_t(c - U'A' + 10);
        else return std::nullopt;
    }
    std::uint8_t ch[4] = {0, 0, 0, 255};
    if (s.size() <= 4) {
        for (std::size_t k = 0; k < s.size(); ++k) ch[k] = std::uint8_t(d[k] * 17);
    } else {
        for (std::size_t k = 0; k < s.size() / 2; ++k) ch[k] = std::uint8_t(d[2 * k] * 16 + d[2 * k + 1]);
    }
    return Color{ch[0], ch[1], ch[2], ch[3]};
}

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

std::optional<Item> Engine::parse_command(std::size_t pos, std::size_t end, const Ctx& ctx, std::size_t& next) {
    const Command cmd = read_command(pos);
    const std::string& name = cmd.name;
    next = std::min(cmd.next, end);
    const float size = ctx.size;

    if (const auto em = spacing_command(name)) {
        Layout box;
        box.width = *em * size;
        return Item{std::move(box), true, 2, AtomClass::Ord};
    }
    if (name.size() > 15) {
        // Too long for any known name.
    } else if (const Symbol* sym = find_symbol(name)) {
        if (sym->cls == AtomClass::Op) {
            const std::uint8_t limits = sym->code >= 0x222B && sym->code <= 0x2230 ? 0 : 2;
            return Item{op_glyph(sym->code, ctx.display, size), false, limits, AtomClass::Op};
        }
        return Item{styled_glyph_box(sym->code, ctx.style, size), false, 2, sym->cls};
    } else if (is_operator_name(name)) {
        std::u32string text(name.begin(), name.end());
        return Item{upright_run(text, size), false, 2, AtomClass::Op};
    } else if (name == "frac" || name == "dfrac" || name == "tfrac" || name == "binom") {
        const Arg a = read_arg(next, end);
        const Arg b = read_arg(a.next, end);
        next = b.next;
        Ctx cc = child(ctx);
        cc.display = false;
        Layout num = parse_box(a.span, cc);
        Layout den = parse_box(b.span, cc);
        if (name != "binom") return Item{make_fraction(std::move(num), std::move(den), true, size), false, 2, AtomClass::Ord};
        Layout stack = make_fraction(std::move(num), std::move(den), false, size);
        return Item{make_delim(std::move(stack), U'(', U')', size), false, 2, AtomClass::Inner};
    } else if (name == "sqrt") {
        std::size_t i = next;
        while (i < end && is_space(source_[i])) ++i;
        std::optional<Layout> index;
        if (i < end && source_[i] == U'[') {
            std::size_t j = i + 1;
            while (j < end && source_[j] != U']') ++j;
            const auto [isize, ilevel] = script_child(std::max(ctx.level, 1), size);
            Ctx ic = ctx;
            ic.size = isize;
            ic.level = ilevel;
            index = parse_box({i + 1, j}, ic);
            next = std::min(j + 1, end);
        }
        const Arg r = read_arg(next, end);
        next = r.next;
        return Item{make_radical(parse_box(r.span, ctx), std::move(index), size), false, 2, AtomClass::Ord};
    } else if (name == "left") {
        const auto [left, after] = read_delim(next, end);
        const RightPart rp = read_until_right(after, end);
        next = rp.next;
        return Item{make_delim(parse_box(rp.body, ctx), left, rp.right, size), false, 2, AtomClass::Inner};
    } else if (name == "right") {
        next = read_delim(next, end).second;
        return std::nullopt;
    } else if (name == "text") {
        const Arg a = read_arg(next, end);
        next = a.next;
        return Item{text_run(text_of(a.span), size), false, 2, AtomClass::Ord};
    } else if (name == "operatorname") {
        const Arg a = read_arg(next, end);
        next = a.next;
        return Item{upright_run(text_of(a.span), size), false, 2, AtomClass::Op};
    } else if (const auto style = style_command(name)) {
        const Arg a = read_arg(next, end);
        next = a.next;
        Ctx sc = ctx;
        sc.style = *style;
        return Item{parse_box(a.span, sc), false, 2, AtomClass::Ord};
    } else if (name == "textcolor" || name == "colorbox") {
        const Arg c = read_arg(next, end);
        const Arg b = read_arg(c.next, end);
        next = b.next;
        Layout body = parse_box(b.span, ctx);
        const auto color = parse_color(text_of(c.span));
        if (color && name == "textcolor") {
            set_color(body, *color);
        } else if (color) {
            const double p = 0.1 * size;
            Layout boxed;
            boxed.draws.push_back(
                FillDraw{rect_path(-p, -(body.ascent + p), body.width + p, body.depth + p), *color});
            boxed.first = body.first;
            boxed.last = body.last;
            boxed.width = body.width;
            boxed.ascent = body.ascent;
            boxed.depth = body.depth;
            boxed.italic = body.italic;
            place(boxed, std::move(body), 0, 0);
            body = std::move(boxed);
        }
        return Item{std::move(body), false, 2, AtomClass::Ord};
    } else if (is_accent(name)) {
        const Arg a = read_arg(next, end);
        next = a.next;
        return Item{make_accent(parse_box(a.span, ctx), name, size), false, 2, AtomClass::Ord};
    } else if (name == "begin") {
        return parse_environment(next, end, ctx, next);
    }
    unknown_.push_back(name);
    std::u32string text;
    for (std::size_t k = 0; k < name.size();) text.push_back(utf8_next(name, k));
    return Item{upright_run(text, size), false, 2, AtomClass::Ord};
}

Item Engine::parse_environment(std::size_t start, std::size_t end, const Ctx& ctx, std::size_t& next) {
    const Arg name_arg = read_arg(start, end);
    const std::u32string_view env = text_of(name_arg.span);
    // The body ends at the \end that matches, skipping nested environments.
    std::size_t body_end = end;
    next = end;
    int nesting = 0;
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
    rows.back().push_back({cell, body_end});
    if (rows.size() > 1 && rows.back().size() == 1) {
        const auto last = text_of(rows.back()[0]);
        if (std::all_of(last.begin(), last.end(), is_space)) rows.pop_back();
    }
    std::vector<std::vector<Layout>> cells;
    cells.reserve(rows.size());
    for (const auto& row : rows) {
        auto& out = cells.emplace_back();
        for (const Span& s : row) out.push_back(parse_box(s, ctx));
    }
    char32_t left = kNoDelimiter, right = kNoDelimiter;
    bool cases = false;
    if (env == U"pmatrix") left = U'(', right = U')';
    else if (env == U"bmatrix") left = U'[', right = U']';
    else if (env == U"Bmatrix") left = U'{', right = U'}';
    else if (env == U"vmatrix") left = right = U'|';
    else if (env == U"Vmatrix") left = right = 0x2016;
    else if (env == U"cases") left = U'{', cases = true;
    Layout grid = make_matrix(std::move(cells), cases, ctx.size);
    if (left != kNoDelimiter || right != kNoDelimiter) grid = make_delim(std::move(grid), left, right, ctx.size);
    return Item{std::move(grid), false, 2, AtomClass::Inner};
}

// ---- Glyph boxes and runs -----------------------------------------------------------------------

std::optional<Layout> Engine::plain_glyph_box(const MathFont& face, char32_t c, bool italic, float size) const {
    const std::uint16_t g = face.glyph(c);
    if (g == 0) return std::nullopt;
    const float s = face.scale(size);
    const GlyphBounds b = face.bounds(g);
    Layout box;
    box.width = face.advance_units(g) * s;
    box.ascent = std::max(b.y_max * s, 0.0f);
    box.depth = std::max(-b.y_min * s, 0.0f);
    box.italic = italic ? std::max(b.x_max * s - box.width, 0.0f) : 0.0f;
    box.draws.push_back(GlyphDraw{single_glyph_run(face.data(), g, c, box.width, size), 0, 0, std::nullopt});
    return box;
}

Layout Engine::math_glyph_box(char32_t c, float size) const {
    const MathFont* face = &faces_.primary;
    std::uint16_t g = face->glyph(c);
    bool primary = true;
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
    box.first = box.last = GlyphRef{primary ? 1u : 0u, g, size};
    box.draws.push_back(GlyphDraw{single_glyph_run(face->data(), g, c, box.width, size), 0, 0, std::nullopt});
    return box;
}

Layout Engine::styled_glyph_box(char32_t c, int style, float size) const {
    if (fonts_.stix) return math_glyph_box(styled_char(c, style), size);
    const bool letter = is_letter(c);
    if (style <= kStyleBfIt && (letter || is_body_char(c))) {
        const bool bold = style == kStyleBf || style == kStyleBfIt || fonts_.bold_kind;
        bool italic = false;
        if (letter) {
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
    if (m != c || letter) return math_glyph_box(m, size);
    if (faces_.symbol)
        if (auto box = plain_glyph_box(*faces_.symbol, c, false, size)) return std::move(*box);
    return math_glyph_box(c, size);
}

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
    const auto& face = fonts_.bold_kind ? (fonts_.italic_kind ? fonts_.bold_italic : fonts_.bold)
                                        : (fonts_.italic_kind ? fonts_.italic : fonts_.regular);
    auto run = text::shape_text(face, to_utf8(text), size);
    if (!run) return out;
    out.width = run_advance(run.value());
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
    out.first = items.front().box.first;
    out.last = items.back().box.last;
    out.italic = items.back().box.italic;
    for (Item& it : items) {
        if (it.spacing) {
            prev = -1;
        } else {
            const int cur = static_cast<int>(it.cls);
            if (prev >= 0) {
                const int v = kSpacing[prev * 8 + cur];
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
    out.width = x;
    return out;
}

}  // namespace corvaxel::math
