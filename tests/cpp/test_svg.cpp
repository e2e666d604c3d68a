/*
 * Tests the SVG writer's parts and its output. The parts are base64 encoding, three-decimal and
 * shortest plain number formatting, path data, and how a glyph run's text gets per-character
 * positions or a single chunk. The output tests cover image export sizes, one subset font per face
 * of a collection, and repeatable documents. The helpers view strings as bytes and decode base64
 * so embedded fonts can be read back. They also wrap append_num, build positioned glyphs, and lay
 * out runs at (100, 50).
 */
#include <doctest/doctest.h>

#include <hb.h>

#include <cmath>
#include <string>
#include <vector>

#include "font_fixtures.hpp"
#include "image/resample.hpp"
#include "svg/detail_p.hpp"
#include "svg/fonts_p.hpp"
#include "text/tables.hpp"
#include "svg/svg.hpp"
#include "text/embedded_p.hpp"
#include "text/face.hpp"
#include "util/base64.hpp"
#include "util/format.hpp"
#include "util/utf8.hpp"

using namespace corvaxel;
using namespace corvaxel::svg;

namespace {

// The span views s's bytes without copying, so s must outlive it.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Stops at the first character outside the base64 alphabet, so padding or a closing quote ends the
// data. This lets the decoder read straight from the middle of a document. Leftover bits under 8
// are dropped.
Bytes decode_base64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        return c == '+' ? 62 : c == '/' ? 63 : -1;
    };
    Bytes out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = value(c);
        if (v < 0) break;
        // Each character adds 6 bits, and a byte is emitted once 8 are waiting. For "Zg", Z is 25
        // and g is 32, so acc becomes 25 × 64 + 32 = 1632 with 12 bits, and 1632 >> 4 = 102 is the
        // byte 'f'.
        acc = acc << 6 | std::uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(std::uint8_t(acc >> bits));
        }
    }
    return out;
}

std::string num(double v) {
    std::string s;
    detail::append_num(s, v);
    return s;
}

scene::PositionedGlyph glyph(float x, std::uint32_t cluster, float advance = 10) {
    scene::PositionedGlyph g;
    g.x = x;
    g.cluster = cluster;
    g.advance = advance;
    return g;
}

// The run has size 10 and is placed at (100, 50), so each expected x is 100 plus a glyph's x.
detail::TextLayout layout(std::string text, std::vector<scene::PositionedGlyph> glyphs) {
    scene::GlyphRun run;
    run.text = std::move(text);
    run.glyphs = std::move(glyphs);
    run.size = 10;
    detail::TextLayout out;
    detail::layout_run(run, 100, 50, out);
    return out;
}

}  // namespace

TEST_CASE("base64 follows RFC 4648") {
    const char* cases[][2] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                              {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (auto& c : cases) CHECK(base64(bytes_of(c[0])) == c[1]);
    std::string all;
    // All 256 byte values must survive encoding and decoding with the decoder above.
    for (int i = 0; i < 256; ++i) all += char(i);
    const std::string encoded = base64(bytes_of(all));
    CHECK(encoded.size() == base64_length(256));
    CHECK(decode_base64(encoded) == Bytes(all.begin(), all.end()));
    std::string prefixed = "data:";
    // Appending keeps what the string already holds.
    append_base64(prefixed, bytes_of("\xff\xfe"));
    CHECK(prefixed == "data://4=");
}

TEST_CASE("document numbers: three decimals from the exact value, shortest without exponent") {
    CHECK(num(0.0) == "0.000");
    CHECK(num(-0.0) == "-0.000");
    // A negative value that rounds to zero keeps its sign.
    CHECK(num(-1e-4) == "-0.000");
    CHECK(num(0.0625) == "0.062");  // an exact tie goes to even
    CHECK(num(0.0005) == "0.001");  // just above the tie in binary
    CHECK(num(2.0025) == "2.002");  // just below it
    CHECK(num(1e20) == "100000000000000000000.000");
    CHECK(num(-123456.7895) == "-123456.789");
    std::string s;
    // The shortest plain form uses no exponent, even for 1e21 or 5e-7, and drops a zero fraction.
    // Floats are written by their own shortest form, so 0.1f gives 0.1.
    for (double v : {1e21, 460.8, 640.0, 5e-7}) {
        append_shortest_plain(s, v);
        s += ' ';
    }
    for (float v : {0.1f, 10.3f, 12.0f}) {
        append_shortest_plain(s, v);
        s += ' ';
    }
    CHECK(s == "1000000000000000000000 460.8 640 0.0000005 0.1 10.3 12 ");
}

TEST_CASE("path data spells every segment kind and refuses points that are not finite") {
    scene::Path path = {scene::PathSegment::move_to({0, 0}), scene::PathSegment::line_to({1.5, -2}),
                        scene::PathSegment::quad_to({1, 1}, {2, 2}),
                        scene::PathSegment::cubic_to({3, 3}, {4, 4}, {5, 5}), scene::PathSegment::close()};
    std::string out = "d=";
    CHECK(detail::append_path_data(out, path));
    CHECK(out == "d=M0.000 0.000 L1.500 -2.000 Q1.000 1.000 2.000 2.000 C3.000 3.000 4.000 4.000 5.000 5.000 Z");
    std::string empty;
    // An empty path returns false and writes nothing.
    CHECK_FALSE(detail::append_path_data(empty, {}));
    CHECK(empty.empty());
    path.push_back(scene::PathSegment::line_to({NAN, 0}));
    std::string kept = "keep";
    // One non-finite point refuses the whole path. The output keeps its earlier contents, with
    // nothing partial appended.
    CHECK_FALSE(detail::append_path_data(kept, path));
    CHECK(kept == "keep");
}

TEST_CASE("characters keep their glyphs' places only where a reader can draw them one by one") {
    SUBCASE("one glyph per character, in order") {
        // Two glyphs with clusters 0 and 1 at x 0 and 7 give one position per character: 100 and
        // 107.
        const auto l = layout("ab", {glyph(0, 0), glyph(7, 1)});
        CHECK(l.text == "ab");
        CHECK(l.xs == std::vector<double>{100, 107});
        CHECK(l.ys == std::vector<double>{50, 50});
    }
    // Anything else is one chunk at the run's start, which the reader shapes with the same face.
    SUBCASE("a ligature") {
        // Clusters jump from 1 to 4, so the glyph with advance 30 stands for three characters, and
        // no per-character places exist.
        const auto l = layout("office", {glyph(0, 0), glyph(10, 1, 30), glyph(40, 4), glyph(50, 5)});
        CHECK(l.text == "office");
        CHECK(l.xs == std::vector<double>{100});
        CHECK(l.ys == std::vector<double>{50});
    }
    SUBCASE("right-to-left glyphs: the chunk starts at the leftmost") {
        // Clusters run backwards, so the chunk takes the leftmost glyph's x of 0, giving 100.
        const auto l = layout("abc", {glyph(0, 2), glyph(10, 1), glyph(20, 0)});
        CHECK(l.text == "abc");
        CHECK(l.xs == std::vector<double>{100});
    }
    SUBCASE("a mark before its base in visual order: the base places the chunk") {
        auto mark = glyph(-3, 1, 0);
        mark.y = -4;
        const auto l = layout("x\xCC\x81", {mark, glyph(5, 0)});
        // The base at x 5 places the chunk at 105; the mark's y of -4 is not used.
        CHECK(l.xs == std::vector<double>{105});
        CHECK(l.ys == std::vector<double>{50});
    }
    SUBCASE("a base and its mark") {
        // Two glyphs share cluster 0, so the run becomes one chunk.
        const auto l = layout("e\xCC\x81x", {glyph(0, 0, 10), glyph(2, 0, 0), glyph(10, 3)});
        CHECK(l.text == "e\xCC\x81x");
        CHECK(l.xs == std::vector<double>{100});
    }
    SUBCASE("reordering: a vowel sign drawn before its consonant") {
        // Both glyphs carry cluster 0.
        const auto l = layout("\xE0\xA4\x95\xE0\xA4\xBF", {glyph(0, 0, 4), glyph(4, 0, 8)});
        CHECK(l.xs == std::vector<double>{100});
    }
    SUBCASE("characters a document cannot carry go with their positions; markup is escaped") {
        // The control byte is dropped together with its glyph's x of 5. '<' and '&' are escaped
        // and DEL is kept, which leaves xs of 100, 110 and 115.
        const auto l = layout("<\x01&\x7f", {glyph(0, 0), glyph(5, 1), glyph(10, 2), glyph(15, 3)});
        CHECK(l.text == "&lt;&amp;\x7f");
        CHECK(l.xs == std::vector<double>{100, 110, 115});
        // Reversed clusters still give one chunk, even after a control byte is dropped.
        const auto chunk = layout("a\x01" "b", {glyph(0, 1), glyph(5, 0)});
        CHECK(chunk.text == "ab");
        CHECK(chunk.xs.size() == 1);
    }
    SUBCASE("damaged UTF-8 becomes U+FFFD, so the document stays valid") {
        // The truncated two-byte sequence becomes the replacement character and keeps its glyph's
        // position.
        const auto l = layout("a\xC3", {glyph(0, 0), glyph(5, 1)});
        CHECK(l.text == "a\xEF\xBF\xBD");
        CHECK(utf8_valid(l.text));
        CHECK(l.xs.size() == 2);
    }
    SUBCASE("no glyphs or no text: nothing") {
        CHECK(layout("", {glyph(0, 0)}).xs.empty());
        CHECK(layout("ab", {}).xs.empty());
    }
}

TEST_CASE("image resolution follows the dpi, within 16,000,000 pixels") {
    auto image = [](std::uint32_t w, std::uint32_t h) {
        scene::ImageData im;
        im.width = w, im.height = h;
        im.pixels = share_bytes(Bytes(std::size_t{w} * h * 4, 0));
        return im;
    };
    struct Case {
        std::uint32_t iw, ih;
        double w, h;
        std::uint32_t tw, th;
    };
    // 300 pt at 200 dpi is 300 / 72 × 200 ≈ 833 px. The 8000 px image at 4000 pt is held to 4000 ×
    // 4000, exactly 16,000,000 pixels.
    for (auto c : {Case{10, 10, 300, 300, 833, 833}, Case{2000, 2000, 300, 300, 833, 833},
                   Case{300, 300, 300, 300, 300, 300}, Case{1, 1, 500, 500, 1, 1}, Case{8000, 8000, 4000, 4000, 4000, 4000},
                   Case{2000, 60, 100'000, 60, 271'186, 59},
                   // A strip one pixel high cannot give way: its length does, within 16,000,000 pixels.
                   Case{2, 1, 1e300, 1, 16'000'000, 1}, Case{2, 2, 1e307, 1e307, 2, 2}}) {
        CAPTURE(c.iw);
        CAPTURE(c.w);
        const auto size = image::export_size(image(c.iw, c.ih), c.w, c.h, {}, 200);
        REQUIRE(size);
        CHECK(size->w == c.tw);
        CHECK(size->h == c.th);
    }
    // The transform's linear part scales the page extent; a singular one hides the image.
    const auto rotated = image::export_size(image(10, 10), 300, 300, {0, 0.5, -0.5, 0, 7, 9}, 200);
    REQUIRE(rotated);
    CHECK(rotated->w == 417);
    // This transform's linear part has a zero determinant.
    CHECK_FALSE(image::export_size(image(10, 10), 300, 300, {0, 0, 0, 1, 0, 0}, 200));
    CHECK_FALSE(image::export_size(image(10, 10), NAN, 300, {}, 200));
    scene::ImageData short_buffer = image(3, 3);
    // A 3 by 3 image needs 36 bytes, one more than this buffer holds.
    short_buffer.pixels = share_bytes(Bytes(35));
    CHECK_FALSE(image::export_size(short_buffer, 10, 10, {}, 200));
    CHECK(image::export_size(image(10, 10), 300, 300, {}, NAN)->w == 833);  // the default dpi
}

TEST_CASE("each face of a collection is embedded as a subset file of its own") {
    const Bytes regular = *text::embedded_font(text::EmbeddedFace::LiberationSansRegular).bytes;
    const Bytes bold = *text::embedded_font(text::EmbeddedFace::LiberationSansBold).bytes;
    // Both faces are packed into one collection file.
    const SharedBytes ttc = share_bytes(test::collection(regular, bold));
    REQUIRE(text::is_collection(view(ttc)));
    REQUIRE(text::face_parses(view(ttc), 1));

    scene::Scene s;
    s.width = s.height = 100;
    // Each face is used twice, yet the document must embed exactly two fonts.
    for (std::uint32_t index : {0u, 1u, 1u, 0u}) {
        scene::TextNode node;
        scene::GlyphRun run;
        run.text = std::string(1, 'A');  // not a literal: GCC 12 warns falsely (-Wrestrict) under ASan
        const auto face = text::open_face({ttc, index});
        REQUIRE(face);
        hb_codepoint_t gid = 0;
        REQUIRE(hb_font_get_nominal_glyph(face->font.get(), 'A', &gid));
        run.glyphs = {glyph(0, 0)};
        run.glyphs[0].glyph_id = std::uint16_t(gid);
        run.font = {ttc, index};
        run.size = 12;
        node.runs.push_back(run);
        s.root.emplace_back().kind = std::move(node);
    }
    const auto doc = write_svg(s);
    REQUIRE(doc.ok());
    const std::string& text = doc.value();
    std::vector<Bytes> fonts;
    // Each font follows a "base64," marker; decoding starts right after it and stops at the
    // closing delimiter.
    for (std::size_t at = 0; (at = text.find("base64,", at)) != std::string::npos; at += 7)
        fonts.push_back(decode_base64(std::string_view(text).substr(at + 7)));
    REQUIRE(fonts.size() == 2);
    CHECK(text.find("font-family=\"'CorvaxelFont1', 'Liberation Sans', sans-serif\"") != std::string::npos);
    for (std::size_t i = 0; i < 2; ++i) {
        CAPTURE(i);
        CHECK_FALSE(text::is_collection(fonts[i]));
        CHECK(text::face_parses(fonts[i], 0));
        // Each subset must be smaller than a twentieth of the full regular face.
        CHECK(fonts[i].size() * 20 < regular.size());
        // The right face: its weight, and the character drawn, with the same outline.
        const auto embedded = text::open_face({share_bytes(fonts[i]), 0});
        const auto original = text::open_face(text::embedded_font(i == 0 ? text::EmbeddedFace::LiberationSansRegular
                                                                          : text::EmbeddedFace::LiberationSansBold));
        REQUIRE(embedded);
        REQUIRE(original);
        const auto os2_a = text::face_table(*embedded, text::tag("OS/2")), os2_b = text::face_table(*original, text::tag("OS/2"));
        REQUIRE(os2_a.size() > 6);
        CHECK(os2_a[4] == os2_b[4]);
        CHECK(os2_a[5] == os2_b[5]);
        // Only the drawn character is kept: 'A' is covered and 'B' is not.
        CHECK(text::face_covers(embedded.get(), 'A'));
        CHECK_FALSE(text::face_covers(embedded.get(), 'B'));
    }
}

TEST_CASE("the writer leaves the scene's shared buffers alone and ids restart per document") {
    scene::Scene s;
    s.width = 10, s.height = 10;
    scene::MarkersNode m;
    m.shape = {scene::PathSegment::move_to({-1, -1}), scene::PathSegment::line_to({1, 1})};
    m.positions = {{1, 1}};
    m.fill = scene::Color{1, 2, 3, 255};
    s.root.emplace_back().kind = std::move(m);
    // Writing the same scene twice must give identical text. So the writer must not change the
    // scene or carry ids from one document into the next.
    const auto first = write_svg(s), second = write_svg(s);
    REQUIRE(first.ok());
    CHECK(first.value() == second.value());
    // The marker shape becomes one path with id m0. Each position becomes a use of it, inside a
    // group that carries the fill {1, 2, 3} as #010203.
    CHECK(first.value().find("<path id=\"m0\" d=\"M-1.000 -1.000 L1.000 1.000\"/>") != std::string::npos);
    CHECK(first.value().find("<g fill=\"#010203\" stroke=\"none\">\n<use xlink:href=\"#m0\" x=\"1.000\" y=\"1.000\"/>\n</g>\n") !=
          std::string::npos);
}
