// The faces of a label and the boxes of single glyphs and runs of text: which face and glyph a
// character is set with (the body family or the math faces, the mathematical alphanumerics).
#include <algorithm>

#include "math/engine_p.hpp"
#include "util/utf8.hpp"

namespace corvaxel::math {

namespace {

// Letters the body family sets under "sans".
bool is_letter(char32_t c) {
    // Accepts ASCII letters, Greek capitals U+0391–U+03A9, Greek small letters U+03B1–U+03C9, and
    // the Greek symbol variants listed one by one.
    return is_ascii_letter(c) || (c >= 0x0391 && c <= 0x03A9) || (c >= 0x03B1 && c <= 0x03C9) || c == 0x03D1 ||
           c == 0x03D5 || c == 0x03D6 || c == 0x03F0 || c == 0x03F1 || c == 0x03F5;
}

// Digits, punctuation and the few symbols the body family sets under "sans".
bool is_body_char(char32_t c) {
    if (c >= U'0' && c <= U'9') return true;
    // Below 0x80 only the listed punctuation counts; other ASCII characters, such as letters,
    // spaces or braces, give false.
    if (c < 0x80) return std::u32string_view(U"!%'()+,./:;<=>?[\\]|").find(c) != std::u32string_view::npos;
    switch (c) {
        case 0x00AC: case 0x00B0: case 0x00B1: case 0x00B7: case 0x00D7: case 0x00F7:
        case 0x2026: case 0x2032: case 0x2033: case 0x2190: case 0x2192: case 0x2194:
        case 0x2202: case 0x2212: case 0x221E: case 0x2248: case 0x2260: case 0x2261:
        case 0x2264: case 0x2265: return true;
        default: return false;
    }
}

float run_advance(const scene::GlyphRun& run) {
    float w = 0;
    // A run's width is the sum of its glyphs' advances.
    for (const auto& g : run.glyphs) w += g.advance;
    return w;
}

}  // namespace

scene::GlyphRun single_glyph_run(const scene::FontData& font, std::uint16_t glyph, char32_t c, float advance,
                                 float size) {
    scene::GlyphRun run;
    // The run holds one glyph carrying the given advance, and its text holds c as UTF-8.
    run.glyphs.push_back({0, 0, advance, 0, glyph});
    utf8_append(run.text, c);
    run.font = font;
    run.size = size;
    return run;
}

const scene::FontData& body_font(const text::MathFonts& fonts) {
    // Picks one of the four body faces from the two flags; for example, bold_kind and italic_kind
    // both set select bold_italic.
    return fonts.bold_kind ? (fonts.italic_kind ? fonts.bold_italic : fonts.bold)
                           : (fonts.italic_kind ? fonts.italic : fonts.regular);
}

Box shaped_text_box(const scene::FontData& face, const std::vector<scene::FontData>& chain, std::string_view text,
                    float size) {
    Box out;
    // Empty text, or text that fails to shape, gives a zero box.
    if (text.empty()) return out;
    auto runs = text::shape_with_fallback(face, chain, text, size);
    if (!runs) return out;
    // Width is the sum of the runs' advances, while ascent and depth take the largest metrics
    // among the faces the fallback chain actually used. Each run becomes a draw at offset zero
    // with no colour of its own, so add_math gives it the label colour.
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
    // Only the primary math face is required. The secondary, body and symbol faces stay empty when
    // their bytes fail to parse.
    if (!primary) return std::nullopt;
    Faces f{std::move(*primary), std::nullopt, {}, std::nullopt, &fonts};
    if (fonts.backup_math) f.secondary = MathFont::open(*fonts.backup_math);
    f.body = {MathFont::open(fonts.regular), MathFont::open(fonts.italic), MathFont::open(fonts.bold),
              MathFont::open(fonts.bold_italic)};
    f.symbol = MathFont::open(fonts.symbol);
    return f;
}

std::optional<Box> Engine::plain_glyph_box(const MathFont& face, char32_t c, bool italic, float size) const {
    const std::uint16_t g = face.glyph(c);
    // Glyph 0 means the face lacks c, which lets callers try the next face.
    if (g == 0) return std::nullopt;
    const float s = face.scale(size);
    const GlyphBounds b = face.bounds(g);
    Box box;
    box.width = face.advance_units(g) * s;
    // Ascent and depth are clamped at zero, so a glyph that sits wholly above the baseline reports
    // no depth.
    box.ascent = std::max(b.y_max * s, 0.0f);
    box.depth = std::max(-b.y_min * s, 0.0f);
    // The italic correction is estimated as the amount by which the ink overhangs the advance. For
    // example, x_max 560 and an advance of 500 at scale 0.01 give 0.6 pt.
    box.italic = italic ? std::max(b.x_max * s - box.width, 0.0f) : 0.0f;
    box.draws.push_back(GlyphDraw{single_glyph_run(face.data(), g, c, box.width, size), 0, 0, std::nullopt});
    return box;
}

Box Engine::math_glyph_box(char32_t c, float size) const {
    const MathFont* face = &faces_.primary;
    std::uint16_t g = face->glyph(c);
    bool primary = true;
    // The secondary face is tried only when the primary lacks c. If neither face has it, glyph 0
    // of the primary face is boxed.
    if (g == 0 && faces_.secondary) {
        if (const std::uint16_t g2 = faces_.secondary->glyph(c)) {
            face = &*faces_.secondary;
            g = g2;
            primary = false;
        }
    }
    const float s = face->scale(size);
    const GlyphBounds b = face->bounds(g);
    Box box;
    box.width = face->advance_units(g) * s;
    box.ascent = std::max(b.y_max * s, 0.0f);
    box.depth = std::max(-b.y_min * s, 0.0f);
    // Unlike plain_glyph_box, the italic correction here comes from the MATH table.
    box.italic = face->italic(g, size);
    // The first field of the reference is 1 for the primary face and 0 for the secondary one.
    box.first = box.last = GlyphRef{primary ? 1u : 0u, g, size};
    box.draws.push_back(GlyphDraw{single_glyph_run(face->data(), g, c, box.width, size), 0, 0, std::nullopt});
    return box;
}

Box Engine::styled_glyph_box(char32_t c, int style, float size) const {
    // With stix fonts, every character goes to the math faces after styled_char maps it.
    if (fonts_.stix) return math_glyph_box(styled_char(c, style), size);
    const bool letter = is_letter(c);
    // For styles up to kStyleBfIt, letters and body characters try the body family first.
    if (style <= kStyleBfIt && (letter || is_body_char(c))) {
        const bool bold = style == kStyleBf || style == kStyleBfIt || fonts_.bold_kind;
        bool italic = false;
        if (letter) {
            // In math and italic styles, only ASCII letters and lowercase Greek lean; Greek
            // capitals stay upright.
            if (style == kStyleMath || style == kStyleIt) italic = is_ascii_letter(c) || (c >= 0x03B1 && c <= 0x03C9);
            else if (style == kStyleRm) italic = fonts_.italic_kind;
            else if (style == kStyleBfIt) italic = true;
        }
        // Fallback order: the matching body face, then the symbol face, then the math faces via
        // styled_char.
        if (const auto& face = faces_.body_face(bold, italic))
            if (auto box = plain_glyph_box(*face, c, italic, size)) return std::move(*box);
        if (faces_.symbol)
            if (auto box = plain_glyph_box(*faces_.symbol, c, false, size)) return std::move(*box);
        return math_glyph_box(styled_char(c, style), size);
    }
    const char32_t m = styled_char(c, style);
    // For the other styles, a character the style remaps, or any letter, is set from the math
    // faces; remaining symbols prefer the symbol face.
    if (m != c || letter) return math_glyph_box(m, size);
    if (faces_.symbol)
        if (auto box = plain_glyph_box(*faces_.symbol, c, false, size)) return std::move(*box);
    return math_glyph_box(c, size);
}

Box Engine::upright_run(std::u32string_view text, float size) const {
    Box out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        Box g = styled_glyph_box(text[k], kStyleRm, size);
        // first comes from the first glyph, while last and italic follow the latest glyph only, so
        // a trailing correction stands for the whole run.
        if (k == 0) out.first = g.first;
        const float x = out.width;
        out.width += g.width;
        out.ascent = std::max(out.ascent, g.ascent);
        out.depth = std::max(out.depth, g.depth);
        out.last = g.last;
        out.italic = g.italic;
        // Each glyph is placed at the width accumulated before it.
        place(out, std::move(g), x, 0);
    }
    return out;
}

Box Engine::text_run(std::u32string_view text, float size) const {
    Box out;
    const scene::FontData& face = body_font(fonts_);
    // The whole string is shaped as one run in the body font, with no fallback chain. Ascent and
    // depth come from the face's metrics, not from the glyphs.
    auto run = text::shape_text(face, u32_to_utf8(text), size);
    if (!run) return out;
    out.width = run_advance(run.value());
    if (const auto m = text::font_vmetrics(face, size)) {
        out.ascent = m.value().ascent;
        out.depth = m.value().descent;
    }
    out.draws.push_back(GlyphDraw{std::move(run.value()), 0, 0, std::nullopt});
    return out;
}

}  // namespace corvaxel::math
