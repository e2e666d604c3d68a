/*
 * Tests the PDF writer by building small scenes of text nodes, writing them with pdf::write_pdf
 * and searching the file, or its streams, for expected fragments. It also unit-tests the spelling
 * of text strings, dictionaries and numbers, and the mapping of glyphs to the characters of their
 * cluster. The helpers count substrings, build a one-run text node and join every stream's
 * contents in file order. Because inflated and plain streams are joined alike, checks can look for
 * operators however each stream was stored.
 */
#include <doctest/doctest.h>
#include <zlib.h>

#include <string>
#include <string_view>

#include "font_fixtures.hpp"
#include "pdf/objects_p.hpp"
#include "pdf/pdf.hpp"
#include "text/clusters.hpp"
#include "text/embedded_p.hpp"
#include "text/face.hpp"
#include "text/text.hpp"
#include "util/utf8.hpp"

using namespace corvaxel;

namespace {

// Views the written bytes as characters without copying, so string_view searches run over the raw
// PDF; the view is only valid while b is.
std::string_view text_of(const Bytes& b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

std::size_t count(std::string_view hay, std::string_view needle) {
    std::size_t n = 0;
    // Counts non-overlapping hits: after each match the search resumes past the whole needle, so
    // "aa" is found once in "aaa".
    for (std::size_t at = 0; (at = hay.find(needle, at)) != std::string_view::npos; at += needle.size()) ++n;
    return n;
}

// Builds a node at (10, 20) with one run of size 12 holding a single glyph of id 36 and advance 8.
// Tests that need other glyphs clear and refill run.glyphs, keeping the text and font given here.
scene::Node text_node(const scene::FontData& font, std::string text) {
    scene::TextNode node;
    scene::GlyphRun run;
    run.glyphs.resize(1);
    run.glyphs[0].glyph_id = 36;
    run.glyphs[0].advance = 8;
    run.text = std::move(text);
    run.font = font;
    run.size = 12;
    node.runs.push_back(std::move(run));
    node.x = 10, node.y = 20;
    scene::Node n;
    n.kind = std::move(node);
    return n;
}

// Every stream of the file, inflated when it is compressed, one after another.
std::string all_streams(std::string_view doc) {
    std::string out;
    // The marker ">>\nstream\n" ends a stream's dictionary; searching from just past the previous
    // data walks the streams in file order.
    for (std::size_t at = 0; (at = doc.find(">>\nstream\n", at)) != std::string_view::npos;) {
        // The object's header starts at the nearest "obj" line before the marker, so the
        // FlateDecode test looks only at this stream's own dictionary.
        const std::size_t dict = doc.rfind("obj\n", at);
        const bool flate = doc.substr(dict, at - dict).find("/FlateDecode") != std::string_view::npos;
        // Ten is the length of ">>\nstream\n" (2 + 1 + 6 + 1), so at now points at the first data
        // byte.
        at += 10;
        const std::size_t end = doc.find("\nendstream", at);
        const std::string_view data = doc.substr(at, end - at);
        if (!flate) {
            out += data;
            continue;
        }
        // The buffer allows twentyfold expansion plus 1024 bytes; data that inflates to more makes
        // uncompress fail, and the REQUIRE stops the test.
        std::string inflated(data.size() * 20 + 1024, '\0');
        uLongf len = inflated.size();
        REQUIRE(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &len,
                           reinterpret_cast<const Bytef*>(data.data()), data.size()) == Z_OK);
        // uncompress left the inflated size in len, so only those bytes are appended.
        out.append(inflated.data(), len);
    }
    return out;
}

}  // namespace

TEST_CASE("a ligature maps to all its characters, a mark's glyph is drawn as its outline, and glyphs keep their ids") {
    scene::Scene s;
    s.width = s.height = 100;
    // The text's byte offsets are o 0, the ffi 1 to 3, c 4, e 5, space 6, e 7 and the two-byte
    // combining accent 8 to 9; the clusters below point at these offsets.
    scene::Node n = text_node(text::embedded_font(text::EmbeddedFace::LiberationSansRegular), "office e\xCC\x81");
    auto& run = std::get<scene::TextNode>(n.kind).runs[0];
    // o, the "ffi" ligature, c, e, space, e with its combining accent as a second glyph.
    run.glyphs.clear();
    const std::pair<std::uint16_t, std::uint32_t> glyphs[] = {{82, 0}, {300, 1}, {70, 4}, {72, 5}, {3, 6}, {72, 7}, {580, 7}};
    float x = 0;
    for (auto [gid, cluster] : glyphs) {
        run.glyphs.push_back({x, 0, 7, cluster, gid});
        // Glyphs are laid out 7 units apart, so the TJ adjustments below come from the gap between
        // these positions and the font's own advances.
        x += 7;
    }
    s.root.push_back(std::move(n));
    const auto pdf = pdf::write_pdf(s);
    REQUIRE(pdf.ok());
    const std::string streams = all_streams(text_of(pdf.value()));
    // The ligature's code 012C, glyph 300, maps back to all three characters f, f, i in UTF-16.
    CHECK(streams.find("<012C><006600660069>") != std::string::npos);
    CHECK(streams.find("<0048><0065>") != std::string::npos);  // the base glyph's first use: "e"
    // Its second use stands for "é" with the accent drawn beside it: a code of its own past the
    // face's 2620 glyph ids, as wide as both glyphs, which the CID-to-glyph map sends to glyph 72.
    CHECK(streams.find("<0A3C><00650301>") != std::string::npos);
    // One code is not its own glyph id, so the font cannot use the identity map and carries
    // exactly one explicit CID-to-glyph map.
    CHECK(count(text_of(pdf.value()), "/CIDToGIDMap/Identity") == 0);
    CHECK(count(text_of(pdf.value()), "/CIDToGIDMap ") == 1);
    // The widths array holds one entry for the extra code.
    CHECK(count(text_of(pdf.value()), "2620[1166.7]") == 1);
    CHECK(streams.find("<0244>") == std::string::npos);  // the mark is no text: nothing to copy
    // The content shows the glyph ids themselves, moved by TJ numbers to where shaping put them.
    CHECK(streams.find("1 0 0 -1 10 20 Tm[<0052>-27.2<012C>138.9<0046>-83.4<0048>-27.2<0003>-305.5<0A3C>]TJ\nET\n") !=
          std::string::npos);
}

TEST_CASE("a run whose glyphs read in neither direction carries its real text; one read backwards does not") {
    // Gives glyphs 68, 69 and 70 the clusters of "abc" in the order passed and returns the joined
    // streams of the written file.
    auto run_pdf = [](const std::pair<std::uint16_t, std::uint32_t> (&glyphs)[3]) {
        scene::Scene s;
        s.width = s.height = 100;
        scene::Node n = text_node(text::embedded_font(text::EmbeddedFace::LiberationSansRegular), "abc");
        auto& run = std::get<scene::TextNode>(n.kind).runs[0];
        run.glyphs.clear();
        float x = 0;
        for (auto [gid, cluster] : glyphs) run.glyphs.push_back({x += 7, 0, 7, cluster, gid});
        s.root.push_back(std::move(n));
        const auto pdf = pdf::write_pdf(s);
        REQUIRE(pdf.ok());
        return all_streams(text_of(pdf.value()));
    };
    // Clusters 0, 2, 1 rise and then fall, so no reading direction recovers the text and the run
    // is wrapped in one ActualText span that closes after ET.
    const std::string shuffled = run_pdf({{68, 0}, {70, 2}, {69, 1}});
    CHECK(count(shuffled, "/Span<</ActualText(abc)>>BDC\nBT\n") == 1);
    CHECK(count(shuffled, "ET\nEMC\n") == 1);
    // Strictly falling or strictly rising clusters can be read back without a span.
    CHECK(count(run_pdf({{70, 2}, {69, 1}, {68, 0}}), "/ActualText") == 0);
    CHECK(count(run_pdf({{68, 0}, {69, 1}, {70, 2}}), "/ActualText") == 0);
}

TEST_CASE("two faces of one collection file are two fonts") {
    const Bytes regular = *text::embedded_font(text::EmbeddedFace::LiberationSansRegular).bytes;
    const Bytes bold = *text::embedded_font(text::EmbeddedFace::LiberationSansBold).bytes;
    const SharedBytes ttc = share_bytes(test::collection(regular, bold));
    scene::Scene s;
    s.width = s.height = 100;
    // Face indices 0, 1, 1, 0 use each face twice; repeats share a font, so exactly two fonts come
    // out.
    for (std::uint32_t index : {0u, 1u, 1u, 0u}) s.root.push_back(text_node({ttc, index}, "A"));
    const auto pdf = pdf::write_pdf(s);
    REQUIRE(pdf.ok());
    const std::string_view doc = text_of(pdf.value());
    CHECK(count(doc, "/Subtype/Type0") == 2);
    CHECK(count(doc, "/Type/FontDescriptor/FontName") == 2);
    // Each face keeps its own base name after the "+" that follows its tag, telling the two fonts
    // apart.
    CHECK(count(doc, "+LiberationSans-Bold/Encoding") == 1);
    CHECK(count(doc, "+LiberationSans/Encoding") == 1);
}

TEST_CASE("a face without outlines covers nothing and is never embedded") {
    const Bytes& regular = *text::embedded_font(text::EmbeddedFace::LiberationSansRegular).bytes;
    // test::without_table builds this face from the regular one; the checks below show that the
    // result has no outlines.
    const scene::FontData bitmap_only{share_bytes(test::without_table(regular, "glyf", "glyg")), 0};
    const auto face = text::open_face(bitmap_only);
    REQUIRE(face);
    CHECK_FALSE(face->outlines);
    CHECK(text::open_face(text::embedded_font(text::EmbeddedFace::LiberationSansRegular))->outlines);
    // Every character is reported missing, in text order, since no glyph can be drawn.
    CHECK(text::missing_glyphs(bitmap_only, "Ab") == std::vector<char32_t>{U'A', U'b'});
    scene::Scene s;
    s.width = s.height = 100;
    s.root.push_back(text_node(bitmap_only, "A"));
    const auto pdf = pdf::write_pdf(s);
    REQUIRE(pdf.ok());
    // No font program and no font object is written for text in such a face.
    CHECK(count(text_of(pdf.value()), "/FontFile") == 0);
    CHECK(count(text_of(pdf.value()), "/Type/Font") == 0);
}

TEST_CASE("font bytes that do not parse end the export with an internal error") {
    scene::Scene s;
    s.width = s.height = 100;
    // The first node's bytes do not parse and the second has no bytes at all; the export fails as
    // a whole with one message.
    s.root.push_back(text_node({share_bytes(Bytes{'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'n', 't'}), 0}, "A"));
    s.root.push_back(text_node({nullptr, 0}, "B"));
    const auto pdf = pdf::write_pdf(s);
    REQUIRE_FALSE(pdf.ok());
    CHECK(pdf.error().kind == ErrorKind::Internal);
    CHECK(pdf.error().message == "invalid font data");
}

TEST_CASE("text strings: literal for plain ASCII, UTF-16BE with a byte order mark otherwise") {
    auto str = [](std::string_view s) {
        std::string out;
        pdf::detail::append_text_string(out, s);
        return out;
    };
    // Parentheses and backslashes stay in a literal string, each escaped with a backslash.
    CHECK(str("Plot (a) \\ b") == "(Plot \\(a\\) \\\\ b)");
    CHECK(str("") == "()");
    // Any non-ASCII character turns the whole string into hex UTF-16BE after FE FF.
    CHECK(str("é") == "<FEFF00E9>");
    // A control character such as a newline also forces the UTF-16 form, though it is ASCII.
    CHECK(str("a\n") == "<FEFF0061000A>");
    CHECK(str("\xF0\x9D\x9B\xBC") == "<FEFFD835DEFC>");  // U+1D6FC as a surrogate pair
    CHECK(str("\xED\xA0\x80") == "<FEFFFFFDFFFDFFFD>");  // an encoded lone surrogate is damage
    std::string xml;
    // XML text escapes <, & and quotes, and leaves out the control byte and the final three-byte
    // sequence.
    append_xml_text(xml, "a<b & \"c\"\x01\xEF\xBF\xBE");
    CHECK(xml == "a&lt;b &amp; &quot;c&quot;");
}

TEST_CASE("dictionaries spell each kind of value one way") {
    using pdf::detail::Dict;
    const Dict d = Dict()
                       .name("Type", "XObject")
                       .name("BaseFont", "AB CD")  // names escape what a name cannot hold
                       .integer("Width", 8)
                       .real("Ascent", -212.4, 0)
                       .ref("SMask", 5)
                       .text("Alt", "\xC3\xA9")
                       .dict("A", Dict().boolean("Marked", true))
                       .array("K", "1 2");
    // Reals are rounded to the decimals given, 0 here, so -212.4 becomes -212; a reference is
    // spelled "5 0 R"; the space in a name becomes #20.
    CHECK(d.str() == "<</Type/XObject/BaseFont/AB#20CD/Width 8/Ascent -212/SMask 5 0 R/Alt<FEFF00E9>/A<</Marked true>>/K[1 2]>>");
    // entries() is the dictionary body without the enclosing << and >>.
    CHECK(d.entries() == d.str().substr(2, d.str().size() - 4));
}

TEST_CASE("numbers in content streams: at most three decimals, no exponent, no negative zero") {
    auto real = [](double v, int d = 3) {
        std::string out;
        pdf::detail::append_real(out, v, d);
        return out;
    };
    CHECK(real(1.0) == "1");
    CHECK(real(0.5) == "0.5");
    // A tiny negative rounds to zero and loses its sign.
    CHECK(real(-0.0001) == "0");
    CHECK(real(123.4567) == "123.457");
    // A huge value is clamped to 1000000000 instead of being printed with an exponent.
    CHECK(real(1e300) == "1000000000");
    // The tie 12.25 comes out as 12.2 at one decimal.
    CHECK(real(12.25, 1) == "12.2");
}

TEST_CASE("glyphs take the characters of their cluster") {
    scene::GlyphRun run;
    run.text = "office";  // "ffi" one ligature glyph at cluster 1
    // Each glyph's range runs from its cluster to the next larger cluster, so the ligature at 1
    // covers bytes 1 to 4 and the glyph at 5 runs to the end of the text.
    for (std::uint32_t c : {0u, 1u, 4u, 5u}) run.glyphs.push_back({0, 0, 1, c, 1});
    std::vector<text::TextRange> r;
    text::glyph_text_ranges(run, r);
    REQUIRE(r.size() == 4);
    CHECK((r[1].begin == 1 && r[1].end == 4));
    // Right to left: visual order reverses the clusters; a mark shares its base's cluster.
    run.text = "abc";
    run.glyphs.clear();
    // Clusters 2, 1, 1, 0: the first glyph at a cluster takes its text, and the repeated cluster,
    // a mark, gets an empty range.
    for (std::uint32_t c : {2u, 1u, 1u, 0u}) run.glyphs.push_back({0, 0, 1, c, 1});
    text::glyph_text_ranges(run, r);
    CHECK((r[0].begin == 2 && r[0].end == 3));
    CHECK((r[1].begin == 1 && r[1].end == 2));
    CHECK(r[2].begin == r[2].end);
    CHECK((r[3].begin == 0 && r[3].end == 1));
    // Offsets past the text are capped; text before the first cluster joins it.
    run.text = "xy";
    // Cluster 1 is pulled back to 0 and its range ends at the text length 2, since cluster 9 is
    // capped to 2 and so is left with an empty range.
    run.glyphs = {{0, 0, 1, 1, 1}, {0, 0, 1, 9, 1}};
    text::glyph_text_ranges(run, r);
    CHECK((r[0].begin == 0 && r[0].end == 2));
    CHECK(r[1].begin == r[1].end);
}
