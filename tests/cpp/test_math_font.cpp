/*
 * Tests the math typesetter's font and vocabulary layers on the embedded faces. styled_char maps
 * characters into a math alphabet style. commands, find_command, delimiter_by_name and environment
 * describe the command vocabulary. MathFont wraps a face's OpenType MATH data for kerning, size
 * variants and constants, and falls back to neutral values when a face has no MATH table. Outliner
 * writes scaled, y-flipped glyph outlines into a scene::Path.
 */
#include <doctest/doctest.h>

#include <hb-ot.h>
#include <hb.h>

#include <cmath>
#include <limits>
#include <string_view>

#include "math/font_p.hpp"
#include "math/symbols_p.hpp"
#include "math/vocabulary_p.hpp"
#include "text/embedded_p.hpp"
#include "text/tables.hpp"

using namespace corvaxel;
using namespace corvaxel::math;

namespace {

// Dereferences the result of MathFont::open without a check, so it assumes every embedded face
// opens.
MathFont open(text::EmbeddedFace f) { return *MathFont::open(text::embedded_font(f)); }

}  // namespace

TEST_CASE("styled_char maps letters and digits to the mathematical alphanumerics with the Letterlike exceptions") {
    struct Case {
        char32_t c;
        int style;
        char32_t want;
    };
    // 'z' maps to 0x1D467, which is 0x1D44E + 25, so the italic lower case runs on from 'a'. 'h'
    // breaks the run: 0x1D44E + 7 would be 0x1D455, but it maps to 0x210E. Unknown style 42, and
    // characters a style does not cover, come back unchanged.
    const Case cases[] = {
        {U'a', kStyleMath, 0x1D44E}, {U'z', kStyleMath, 0x1D467}, {U'h', kStyleMath, 0x210E},
        {U'h', kStyleIt, 0x210E},    {U'A', kStyleMath, 0x1D434}, {U'3', kStyleMath, U'3'},
        {0x03B1, kStyleMath, 0x1D6FC}, {0x03A9, kStyleMath, 0x03A9}, {0x03B1, kStyleBf, 0x03B1},
        {U'x', kStyleRm, U'x'},      {U'R', kStyleBb, 0x211D},    {U'A', kStyleBb, 0x1D538},
        {U'3', kStyleBb, 0x1D7DB},   {U'B', kStyleCal, 0x212C},   {U'A', kStyleCal, 0x1D49C},
        {U'3', kStyleCal, U'3'},     {U'C', kStyleFrak, 0x212D},  {U'3', kStyleFrak, U'3'},
        {U'a', kStyleBf, 0x1D41A},   {U'0', kStyleBf, 0x1D7CE},   {U'a', kStyleBfIt, 0x1D482},
        {U'a', kStyleSf, 0x1D5BA},   {U'9', kStyleSfBf, 0x1D7F5}, {U'a', kStyleTt, 0x1D68A},
        {U'+', kStyleBb, U'+'},      {U'e', kStyleCal, 0x212F},   {U'x', 42, U'x'},
    };
    for (const Case& k : cases) {
        CAPTURE(static_cast<std::uint32_t>(k.c));
        CAPTURE(k.style);
        CHECK(styled_char(k.c, k.style) == k.want);
    }
}

TEST_CASE("the vocabulary: one entry per command with its kind; symbols carry code points and classes") {
    std::size_t symbols = 0, operators = 0;
    for (const Command& c : commands()) {
        symbols += c.kind == CommandKind::Symbol;
        operators += c.kind == CommandKind::Operator;
        // Each command's own name finds that very entry, so no name appears twice in the list.
        CHECK(find_command(c.name) == &c);
    }
    // Exact totals: adding or removing a symbol or operator command must update these counts.
    CHECK(symbols == 194);
    CHECK(operators == 34);
    struct Case {
        const char* name;
        char32_t code;
        AtomClass cls;
    };
    const Case cases[] = {{"alpha", 0x03B1, AtomClass::Ord}, {"int", 0x222B, AtomClass::Op},
                          {"sum", 0x2211, AtomClass::Op},    {"pm", 0x00B1, AtomClass::Bin},
                          {"leq", 0x2264, AtomClass::Rel},   {"langle", 0x27E8, AtomClass::Open},
                          {"rfloor", 0x230B, AtomClass::Close}, {"ldots", 0x2026, AtomClass::Punct},
                          {"cdots", 0x22EF, AtomClass::Inner}, {"bigtriangledown", 0x25BD, AtomClass::Bin}};
    for (const Case& k : cases) {
        CAPTURE(k.name);
        const Command* c = find_command(k.name);
        REQUIRE(c);
        CHECK(c->kind == CommandKind::Symbol);
        CHECK(c->code == k.code);
        CHECK(c->cls == k.cls);
    }
    // Shared shapes: \overline draws \bar's, \widehat \hat's, but as wide as the base.
    CHECK((find_command("overline")->arg == find_command("bar")->arg && find_command("overline")->wide));
    CHECK((find_command("widehat")->arg == find_command("hat")->arg && !find_command("hat")->wide));
    CHECK(find_command("scriptscriptstyle")->kind == CommandKind::MathStyle);
    CHECK(find_command("mathscr")->arg == find_command("mathcal")->arg);
    // The thin space \, is about one sixth of an em.
    CHECK(find_command(",")->em == doctest::Approx(0.16667));
    CHECK(find_command("lim")->kind == CommandKind::Operator);
    CHECK(find_command("Pr")->kind == CommandKind::Operator);
    // Exact, case-sensitive names; \end alone and the escaped characters are unknown.
    for (const char* unknown : {"pr", "Alpha", "", "end", "{", "\\", "|", "bigtriangledownx", "sfrac"}) {
        CAPTURE(unknown);
        CHECK(find_command(unknown) == nullptr);
    }
    // Delimiter names give a code point, and an unknown name gives none. An unknown environment
    // gets kNoDelimiter on its left.
    CHECK(delimiter_by_name("Vert") == char32_t(0x2016));
    CHECK_FALSE(delimiter_by_name("foo"));
    CHECK(environment(U"cases").left_aligned);
    CHECK(environment(U"Vmatrix").right == char32_t(0x2016));
    CHECK(environment(U"foo").left == kNoDelimiter);
}

TEST_CASE("math kerning follows the correction heights: first value below, last value at or above the top") {
    const MathFont f = open(text::EmbeddedFace::StixTwoMath);
    REQUIRE(f.has_math());
    // Find a glyph with several correction heights at its top-right corner.
    const auto face = text::open_face(f.data());
    hb_codepoint_t glyph = 0;
    hb_ot_math_kern_entry_t entries[8];
    unsigned count = 0;
    // Tries a few glyphs and keeps the first with at least three top-right kern entries. count is
    // reset to 8 before each call because HarfBuzz writes the number of entries it stored back
    // into it.
    for (char32_t c : std::u32string_view(U"\U0001D453\U0001D449\U0001D447\U0001D443\U0001D44C\U0001D434")) {
        hb_font_get_nominal_glyph(face->font.get(), c, &glyph);
        count = 8;
        hb_ot_math_get_glyph_kernings(face->font.get(), glyph, HB_OT_MATH_KERN_TOP_RIGHT, 0, &count, entries);
        if (count >= 3) break;
    }
    REQUIRE(count >= 3);
    // At a point size equal to units per em, the scale is 1, so heights and kern values compare
    // directly with the font's units.
    const float size = f.upem();  // scale 1: points equal font units
    const auto kern = [&](float h) { return f.math_kern(std::uint16_t(glyph), Corner::TopRight, h, size); };
    // A height far below the first correction height takes the first kern value.
    CHECK(kern(float(entries[0].max_correction_height) - 1000.0f) == doctest::Approx(entries[0].kern_value));
    // At a correction height exactly, the next value applies.
    CHECK(kern(float(entries[0].max_correction_height)) == doctest::Approx(entries[1].kern_value));
    // Just below the first threshold, the first value still applies.
    CHECK(kern(float(entries[0].max_correction_height) - 0.5f) == doctest::Approx(entries[0].kern_value));
    // At or past the last correction height, the last kern value applies.
    CHECK(kern(float(entries[count - 2].max_correction_height)) == doctest::Approx(entries[count - 1].kern_value));
    CHECK(kern(1e30f) == doctest::Approx(entries[count - 1].kern_value));
    // A NaN height still yields a finite kern.
    CHECK(std::isfinite(kern(std::numeric_limits<float>::quiet_NaN())));
    // No kern information: 0.
    CHECK(f.math_kern(f.glyph(U'+'), Corner::TopRight, 100, size) == 0);
}

TEST_CASE("vertical variants: the first that reaches the height, else the largest; faces without MATH keep the glyph") {
    const MathFont f = open(text::EmbeddedFace::StixTwoMath);
    const std::uint16_t paren = f.glyph(U'(');
    const auto face = text::open_face(f.data());
    hb_ot_math_glyph_variant_t v[64];
    unsigned n = 64;
    // HB_DIRECTION_BTT asks for the vertical variants of '(' in order, as stored in the font.
    hb_ot_math_get_glyph_variants(face->font.get(), paren, HB_DIRECTION_BTT, 0, &n, v);
    REQUIRE(n >= 3);
    const float size = 10;
    const float s = f.scale(size);
    // A target height of 0 is reached by the first variant.
    CHECK(f.vertical_variant(paren, size, 0) == v[0].glyph);
    // A height exactly equal to variant 1's scaled advance picks variant 1; 0.01 more moves on to
    // variant 2.
    CHECK(f.vertical_variant(paren, size, float(v[1].advance) * s) == v[1].glyph);
    CHECK(f.vertical_variant(paren, size, float(v[1].advance) * s + 0.01f) == v[2].glyph);
    // A height that no variant reaches gives the last, largest one.
    CHECK(f.vertical_variant(paren, size, 1e9f) == v[n - 1].glyph);
    CHECK_FALSE(f.vertical_assembly(paren).empty());

    // A body face without a MATH table returns the glyph itself, 0 italic correction, 0 kern, no
    // assembly and 0 constants.
    const MathFont body = open(text::EmbeddedFace::LiberationSansRegular);
    const std::uint16_t g = body.glyph(U'(');
    CHECK_FALSE(body.has_math());
    CHECK(body.vertical_variant(g, size, 1e9f) == g);
    CHECK(body.italic(g, size) == 0);
    CHECK(body.math_kern(g, Corner::BottomLeft, 0, size) == 0);
    CHECK(body.vertical_assembly(g).empty());
    CHECK(body.constant(Constant::AxisHeight) == 0);
}

TEST_CASE("both math faces carry constants; the outliner scales, flips and moves") {
    for (auto which : {text::EmbeddedFace::FiraMath, text::EmbeddedFace::StixTwoMath}) {
        const MathFont f = open(which);
        CHECK(f.has_constants());
        CHECK(f.constant(Constant::AxisHeight) > 0);
        CHECK(f.constant(Constant::ScriptPercentScaleDown) > 0);
    }
    // A MATH table whose header names no constants: the face is a math face without them.
    const scene::FontData fira_data = text::embedded_font(text::EmbeddedFace::FiraMath);
    Bytes patched = *fira_data.bytes;
    const auto dir = text::read_table_directory(patched, 0);
    REQUIRE(dir);
    // Table records follow the fixed-size directory header, one fixed-size record per table.
    for (std::size_t i = 0; i < dir->num_tables; ++i) {
        const auto rec = text::read_table_record(patched, text::TableDirectory::kSize + i * text::TableRecord::kSize);
        REQUIRE(rec);
        // In the MATH header, bytes 4 and 5 hold the 16-bit offset of the constants subtable;
        // zeroing them leaves the table with no constants.
        if (rec->table_tag == text::tag("MATH")) patched[rec->offset + 4] = patched[rec->offset + 5] = 0;
    }
    const auto bare = MathFont::open({share_bytes(std::move(patched)), 0});
    REQUIRE(bare);
    CHECK(bare->has_math());
    CHECK_FALSE(bare->has_constants());
    scene::Path path;
    // The scale 12/1000 maps 1000 font units to 12, and y is negated: move_to(0, 1000) lands at
    // (0, -12).
    Outliner pen{&path, 0, 0, 12.0 / 1000};
    pen.move_to(0, 1000);
    pen.quad_to(500, 0, 1000, 0);
    pen.close();
    REQUIRE(path.size() == 3);
    const std::vector<scene::SegmentView> seg(path.begin(), path.end());
    CHECK(seg[0].pts[0].x == 0);
    CHECK(seg[0].pts[0].y == doctest::Approx(-12));
    CHECK(seg[1].kind == scene::SegmentKind::QuadTo);
    // pts[1] of the quad is its end point; 1000 units times 0.012 gives x = 12.
    CHECK(seg[1].pts[1].x == doctest::Approx(12));
    CHECK(seg[2].kind == scene::SegmentKind::Close);
    // A glyph outline arrives through the face.
    const MathFont fira = open(text::EmbeddedFace::FiraMath);
    scene::Path sum;
    // The outline of U+2211 from Fira Math is written into sum; any real glyph outline has more
    // than four segments.
    fira.outline(fira.glyph(0x2211), 0.01, 5, 7, sum);
    CHECK(sum.size() > 4);
}
