/*
 * Tests the text layer end to end. It covers embedded fonts, family resolution ending in embedded
 * Liberation Sans, font kinds and the math font set, face parsing and collections, and CSS-style
 * matching in the font database. It also covers loading faces from files, shaping and fallback
 * shaping, advances, head, MATH and vertical metrics, the metrics cache limit, coverage,
 * concurrent use and damaged data. The helpers read files, patch a face in a fresh buffer, find or
 * rename tables, and write big-endian values. Some cases change process-wide settings, the
 * mathtext fontset and the sans-serif list, and set them back to sans and an empty list when done.
 */
#include <doctest/doctest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "raster/renderer.hpp"
#include "text/embedded_p.hpp"
#include "text/face.hpp"
#include "text/font_db_p.hpp"
#include "text/tables.hpp"
#include "text/text.hpp"
#include "util/pool.hpp"
#include "util/utf8.hpp"

using namespace corvaxel;
using namespace corvaxel::text;

namespace {

// The test font directory is the folder holding the font named by CORVAXEL_TEST_FONT.
const std::filesystem::path kFontDir = std::filesystem::path(CORVAXEL_TEST_FONT).parent_path();

// Reads the whole file as bytes. A file that cannot be opened yields an empty vector, which
// callers reject with REQUIRE.
Bytes read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

FontData liberation() { return embedded_font(EmbeddedFace::LiberationSansRegular); }
FontData fira() { return embedded_font(EmbeddedFace::FiraMath); }
FontData stix() { return embedded_font(EmbeddedFace::StixTwoMath); }

// A fresh buffer holding a patched copy of a face.
FontData patched(const FontData& font, const std::function<void(Bytes&)>& edit) {
    // The edit goes into a copy held in a fresh shared buffer. The embedded face that other tests
    // use is never changed, and the result is a different buffer from the original.
    Bytes copy = *font.bytes;
    edit(copy);
    return {share_bytes(std::move(copy)), font.index};
}

// Byte offset of a table in a single-face file.
std::size_t table_offset(const Bytes& b, const char (&name)[5]) {
    // Walks the table records that follow the directory header and returns the matching record's
    // offset, counted from the file start.
    for (std::size_t i = 0, n = read_table_directory(b, 0)->num_tables; i < n; ++i) {
        const auto rec = read_table_record(b, TableDirectory::kSize + TableRecord::kSize * i);
        if (rec->table_tag == tag(name)) return rec->offset;
    }
    FAIL("no table");
    return 0;
}

void rename_table(Bytes& b, const char (&from)[5], const char (&to)[5]) {
    for (std::size_t i = 0, n = read_table_directory(b, 0)->num_tables; i < n; ++i) {
        const std::size_t at = TableDirectory::kSize + TableRecord::kSize * i;
        // Overwrites the four tag bytes at the start of each matching record, so the table keeps
        // its data but is no longer found under its old name.
        if (read_table_record(b, at)->table_tag == tag(from)) std::copy(to, to + 4, b.begin() + at);
    }
}

// Writes big-endian, high byte first: 0x80 gives the bytes 0x00 and 0x80.
void put16(Bytes& b, std::size_t at, int v) {
    b[at] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>(v & 0xFF);
}

std::string utf8(char32_t cp) {
    std::string s;
    utf8_append(s, cp);
    return s;
}

}  // namespace

TEST_CASE("embedded faces are the files of data/fonts byte for byte, one shared buffer per face") {
    const std::pair<EmbeddedFace, const char*> files[] = {
        {EmbeddedFace::LiberationSansRegular, "LiberationSans-Regular.ttf"},
        {EmbeddedFace::LiberationSansBold, "LiberationSans-Bold.ttf"},
        {EmbeddedFace::LiberationSansItalic, "LiberationSans-Italic.ttf"},
        {EmbeddedFace::LiberationSansBoldItalic, "LiberationSans-BoldItalic.ttf"},
        {EmbeddedFace::FiraMath, "FiraMath-Regular.otf"},
        {EmbeddedFace::StixTwoMath, "STIXTwoMath-Regular.otf"},
        {EmbeddedFace::MathSymbols, "DejaVuSans-MathSymbols.ttf"},
    };
    for (auto [face, file] : files) {
        CAPTURE(file);
        const Bytes expected = read_all(kFontDir / file);
        REQUIRE(!expected.empty());
        const auto data = embedded_data(face);
        // Both the raw data view and the shared buffer must equal the file on disk.
        CHECK(Bytes(data.begin(), data.end()) == expected);
        CHECK(*embedded_font(face).bytes == expected);
        // Two calls must return the same buffer pointer, not two copies.
        CHECK(embedded_font(face).bytes == embedded_font(face).bytes);
        CHECK(open_face(embedded_font(face)) != nullptr);
    }
    // Resolution and the math accessors hand out the same buffers.
    CHECK(resolve_from_host({}, false, false).face.bytes == liberation().bytes);
    CHECK(resolve_from_host({"No Such Family"}, true, true).face.bytes ==
          embedded_font(EmbeddedFace::LiberationSansBoldItalic).bytes);
    CHECK(fira_math_font().bytes == fira().bytes);
    CHECK(math_symbol_font().bytes == embedded_font(EmbeddedFace::MathSymbols).bytes);
}

TEST_CASE("resolution without a usable family ends in the embedded Liberation Sans of the style") {
    for (int style = 0; style < 4; ++style) {
        // Bit 0 of style means bold and bit 1 means italic, so style 3 is bold italic, matching
        // the order of names.
        const bool bold = style & 1, italic = style & 2;
        // The empty family name must resolve the same way as the unknown one.
        const ResolvedFace r = resolve_from_host({"No Such Family", ""}, bold, italic);
        CHECK(r.family == "Liberation Sans");
        const char* names[] = {"LiberationSans-Regular", "LiberationSans-Bold", "LiberationSans-Italic",
                               "LiberationSans-BoldItalic"};
        CHECK(r.postscript_name == names[style]);
        CHECK(r.face.index == 0);
    }
}

TEST_CASE("each font kind selects its face and style") {
    struct Case {
        FontKind kind;
        bool bold, italic;
    };
    for (auto [kind, bold, italic] : {Case{FontKind::Body, false, false}, {FontKind::BodyBold, true, false},
                                      {FontKind::BodyItalic, false, true}, {FontKind::BodyBoldItalic, true, true}}) {
        CAPTURE(static_cast<int>(kind));
        // Each body kind must pick the face that resolve_body gives for its style, and map back to
        // the same kind through body_kind.
        CHECK(font_for_kind(kind).bytes == resolve_body(bold, italic).face.bytes);
        CHECK(style_of_kind(kind) == FaceStyle{bold, italic});
        CHECK(body_kind({bold, italic}) == kind);
    }
    CHECK(font_for_kind(FontKind::Math).bytes == math_font().bytes);
    // The math kind carries a default-constructed style.
    CHECK(style_of_kind(FontKind::Math) == FaceStyle{});
}

TEST_CASE("the math font set accepts exactly sans and stix, and quotes anything else") {
    REQUIRE(set_mathtext_fontset("stix").ok());
    CHECK(get_mathtext_fontset() == "stix");
    CHECK(math_font().bytes == stix().bytes);
    const Status bad = set_mathtext_fontset("ST\"I\\X\n\x01\xc2\x85");
    REQUIRE(!bad.ok());
    CHECK(bad.error().kind == ErrorKind::Value);
    CHECK(bad.error().message == "unknown mathtext fontset \"ST\\\"I\\\\X\\n\\u{1}\\u{85}\"; expected 'sans' or 'stix'");
    // A refused name leaves the previous setting, stix, in place.
    CHECK(get_mathtext_fontset() == "stix");
    // Setting sans brings back Fira Math, which later tests expect.
    REQUIRE(set_mathtext_fontset("sans").ok());
    CHECK(math_font().bytes == fira().bytes);
    const MathFonts m = math_fonts(math_font(), body_faces(), FontKind::BodyBoldItalic);
    // With sans set and the bold italic body kind, both style kinds are present, stix is off and
    // backup_math is on.
    CHECK((m.bold_kind && m.italic_kind && !m.stix && m.backup_math));
    CHECK(m.symbol.bytes == math_symbol_font().bytes);
}

TEST_CASE("a face parses only when its table directory lies inside the data") {
    const Bytes& good = *liberation().bytes;
    CHECK(face_parses(good, 0));
    // A single-face file has no face at index 1.
    CHECK_FALSE(face_parses(good, 1));  // no collection
    // Half the file, the first 100 bytes, a block of repeated junk and empty data all fail.
    CHECK_FALSE(face_parses(std::span(good).first(good.size() / 2), 0));
    CHECK_FALSE(face_parses(std::span(good).first(100), 0));
    const Bytes junk(4096, 0x5A);
    CHECK_FALSE(face_parses(junk, 0));
    CHECK_FALSE(face_parses({}, 0));
    // A collection of one: the face at index 0 is found through the header, index 1 is not there.
    Bytes ttc = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 16};
    const std::size_t shift = ttc.size();
    ttc.insert(ttc.end(), good.begin(), good.end());
    // Every record's offset field, at byte 8 of its 16-byte record, is read big-endian, raised by
    // shift (16 here) and written back high byte first; for example, 0x100 becomes 0x110.
    for (std::size_t i = 0, n = read_table_directory(ttc, shift)->num_tables; i < n; ++i) {  // offsets are from the file start
        const std::size_t at = shift + 12 + 16 * i + 8;
        const std::uint32_t off = be32(ttc, at) + static_cast<std::uint32_t>(shift);
        for (int k = 0; k < 4; ++k) ttc[at + k] = static_cast<std::uint8_t>(off >> (24 - 8 * k));
    }
    CHECK(face_parses(ttc, 0));
    CHECK_FALSE(face_parses(ttc, 1));
    CHECK(is_collection(ttc));
    CHECK_FALSE(is_collection(good));
    // The tag alone satisfies is_collection, but reading the header needs more than four bytes.
    CHECK(is_collection(std::span(ttc).first(4)));  // the tag alone, without the rest of the header
    CHECK_FALSE(read_collection_header(std::span(ttc).first(4)));
    const FontData in_collection{share_bytes(ttc), 0};
    // Shaping works through the collection wrapper and gives one glyph per character.
    const auto run = shape_text(in_collection, "Ag", 10);
    REQUIRE(run.ok());
    CHECK(run.value().glyphs.size() == 2);
}

TEST_CASE("database lookup: nearest stretch and weight first, in the CSS direction") {
    // Each row: the faces of one family (weight, stretch), the weight asked for, the face chosen.
    struct Row {
        std::vector<std::pair<float, float>> faces;
        float weight;
        std::pair<float, float> expected;
    };
    const Row rows[] = {
        {{{400, 50}, {400, 87.5}, {400, 112.5}, {400, 150}}, 400, {400, 87.5}},  // narrower, nearest
        {{{400, 50}, {400, 75}, {400, 125}}, 400, {400, 75}},
        {{{400, 112.5}, {400, 150}}, 400, {400, 112.5}},  // then wider, nearest
        {{{100, 100}, {200, 100}, {600, 100}}, 300, {200, 100}},  // lighter, nearest
        {{{600, 100}, {700, 100}}, 300, {600, 100}},  // then heavier, nearest
        {{{600, 100}, {900, 100}, {1000, 100}}, 800, {900, 100}},  // heavier, nearest
        {{{300, 100}, {600, 100}, {700, 100}}, 800, {700, 100}},  // then lighter, nearest
        {{{470, 100}, {500, 100}, {350, 100}, {600, 100}}, 450, {470, 100}},  // up to 500, nearest
        {{{350, 100}, {300, 100}, {600, 100}}, 450, {350, 100}},  // then lighter, nearest
        {{{600, 100}, {700, 100}}, 450, {600, 100}},  // then heavier, nearest
    };
    for (const Row& row : rows) {
        FontDb db;
        for (const auto& [weight, stretch] : row.faces) {
            DbFace f;
            f.families = {"Family"};
            f.weight = weight;
            f.stretch = stretch;
            add_face(db, f);
        }
        // Every row asks for an upright face, so only weight and stretch vary.
        const DbFace* f = query_face(db, "Family", row.weight, Slant::Normal);
        REQUIRE(f != nullptr);
        CAPTURE(row.weight);
        // The chosen face's weight and stretch are both compared, so a tie on weight cannot hide a
        // wrong stretch.
        CHECK(std::pair{f->weight, f->stretch} == row.expected);
    }
}

TEST_CASE("database lookup: exact family name, then the CSS rules for stretch, style and weight") {
    FontDb db;
    const auto face = [&](const char* ps, float weight, Slant slant, float stretch = 100) {
        DbFace f;
        f.families = {"Test Sans", "Test Sans Alias"};
        f.postscript_name = ps;
        f.weight = weight;
        f.slant = slant;
        f.stretch = stretch;
        add_face(db, f);
    };
    face("Light", 300, Slant::Normal);
    face("Regular", 400, Slant::Normal);
    // The only face narrower than normal. It loses the 700 request to Black, because stretch is
    // matched before weight.
    face("CondensedBold", 700, Slant::Normal, 75);
    face("Medium", 500, Slant::Normal);
    face("Black", 900, Slant::Normal);
    face("Oblique", 400, Slant::Oblique);
    face("SemiBoldItalic", 600, Slant::Italic);
    // Registered last with the same attributes as Regular, so a query must return the earlier
    // face.
    face("RegularTwin", 400, Slant::Normal);

    struct Case {
        const char* family;
        float weight;
        Slant slant;
        const char* expected;  // nullptr: no face
    };
    const Case cases[] = {
        {"Test Sans", 400, Slant::Normal, "Regular"},  // the first of two equal faces
        {"Test Sans Alias", 400, Slant::Normal, "Regular"},
        {"Test Sans", 700, Slant::Normal, "Black"},          // heavier first; normal stretch beats the exact weight
        {"Test Sans", 450, Slant::Normal, "Medium"},         // up to 500 first
        {"Test Sans", 350, Slant::Normal, "Light"},          // lighter first
        {"Test Sans", 700, Slant::Italic, "SemiBoldItalic"},  // italic before weight, then nearest lighter
        {"Test Sans", 400, Slant::Italic, "SemiBoldItalic"},
        {"test sans", 400, Slant::Normal, nullptr},          // case-sensitive
        {"Test", 400, Slant::Normal, nullptr},
    };
    for (const Case& c : cases) {
        CAPTURE(c.family);
        CAPTURE(c.weight);
        const DbFace* f = query_face(db, c.family, c.weight, c.slant);
        if (!c.expected) {
            CHECK(f == nullptr);
        } else {
            REQUIRE(f != nullptr);
            CHECK(f->postscript_name == c.expected);
        }
    }
    // Without italic or oblique faces, an italic request gets an upright face.
    FontDb upright;
    DbFace only;
    only.families = {"Upright"};
    only.postscript_name = "Upright-Bold";
    only.weight = 700;
    add_face(upright, only);
    // The only face is upright and bold, yet it is returned for a regular italic request.
    REQUIRE(query_face(upright, "Upright", 400, Slant::Italic));
    CHECK(query_face(upright, "Upright", 400, Slant::Italic)->postscript_name == "Upright-Bold");
    // Oblique is preferred to italic for an upright request that has no upright face.
    FontDb slanted;
    DbFace it, ob;
    // Both faces share one family and differ only in slant.
    it.families = ob.families = {"Slanted"};
    it.slant = Slant::Italic;
    it.postscript_name = "It";
    ob.slant = Slant::Oblique;
    ob.postscript_name = "Ob";
    add_face(slanted, it);
    add_face(slanted, ob);
    CHECK(query_face(slanted, "Slanted", 400, Slant::Normal)->postscript_name == "Ob");
}

TEST_CASE("faces load whole from files, shared while in use; unreadable or damaged files give nothing") {
    // The directory name carries the process id, so concurrent runs do not share files.
    const auto dir = std::filesystem::temp_directory_path() / ("corvaxel-text-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const Bytes good = *liberation().bytes;
    const auto write = [&](const char* name, std::span<const std::uint8_t> data) {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        return (dir / name).string();
    };
    DbFace face;
    face.path = write("good.ttf", good);
    auto a = load_face(face);
    // Loading the same path twice while the first result is alive must hand back one buffer,
    // checked below by pointer equality.
    auto b = load_face(face);
    REQUIRE(a);
    REQUIRE(b);
    CHECK(*a->bytes == good);
    CHECK(a->bytes == b->bytes);

    // A file missing its last 5000 bytes, a file of zeros, an empty file, a missing path and a
    // directory must all give an empty result.
    face.path = write("truncated.ttf", std::span(good).first(good.size() - 5000));
    CHECK_FALSE(load_face(face));
    face.path = write("junk.ttf", Bytes(1000, 0));
    CHECK_FALSE(load_face(face));
    face.path = write("empty.ttf", {});
    CHECK_FALSE(load_face(face));
    face.path = (dir / "absent.ttf").string();
    CHECK_FALSE(load_face(face));
    face.path = dir.string();  // a directory
    CHECK_FALSE(load_face(face));
    std::filesystem::remove_all(dir);
}

TEST_CASE("shape_text scales font units to points, with byte-offset clusters") {
    const auto run = shape_text(liberation(), "AVé", 20.48f);  // 2048 units per em: 1 unit = 0.01 pt
    REQUIRE(run.ok());
    const GlyphRun& r = run.value();
    REQUIRE(r.glyphs.size() == 3);
    CHECK(r.text == "AVé");
    CHECK(r.font.bytes == liberation().bytes);
    // "é" takes two bytes in UTF-8 but starts at byte 2, so here the byte-offset clusters coincide
    // with character indices.
    CHECK(r.glyphs[0].cluster == 0);
    CHECK(r.glyphs[1].cluster == 1);
    CHECK(r.glyphs[2].cluster == 2);
    CHECK(r.glyphs[0].x == 0);
    // Unkerned, 'A' would advance 13.66 pt. The check needs at least half a point less, so the
    // kern against 'V' must apply.
    CHECK(r.glyphs[0].advance < 13.66f - 0.5f);  // 'A' (1366 units) is kerned against 'V'
    // Each glyph's x is the sum of the advances before it.
    CHECK(r.glyphs[1].x == doctest::Approx(r.glyphs[0].advance));
    CHECK(r.glyphs[2].x == doctest::Approx(r.glyphs[0].advance + r.glyphs[1].advance));

    const auto empty = shape_text(liberation(), "", 12);
    REQUIRE(empty.ok());
    CHECK(empty.value().glyphs.empty());

    // A combining mark is placed by the font's mark attachment; y runs downwards like the scene.
    const auto marked = shape_text(liberation(), "q\u0301", 20.48f);
    REQUIRE(marked.ok());
    REQUIRE(marked.value().glyphs.size() == 2);
    CHECK(marked.value().glyphs[1].y == doctest::Approx(3.40f));  // the shaper's -340 units, y up

    const FontData junk{share_bytes(Bytes(2000, 7)), 0};
    const auto bad = shape_text(junk, "x", 12);
    REQUIRE(!bad.ok());
    // Unparsable data gives an Internal error with the message "invalid font data", and the
    // advance and fallback entry points fail as well.
    CHECK(bad.error().kind == ErrorKind::Internal);
    CHECK(bad.error().message == "invalid font data");
    CHECK(!text_advance(junk, "x", 12).ok());
    CHECK(!shape_with_fallback(junk, {}, "x", 12).ok());
}

TEST_CASE("fallback shaping splits runs by face and lays them end to end") {
    const std::vector<FontData> chain = {fira(), stix()};
    const auto shaped = [&](std::string_view text) {
        // The primary face is Liberation Sans, backed by Fira Math and then STIX Two Math, all at
        // size 12.
        auto runs = shape_with_fallback(liberation(), chain, text, 12);
        REQUIRE(runs.ok());
        return std::move(runs).value();
    };
    const auto face_of = [&](const GlyphRun& run) {
        // Identifies a run's face by buffer pointer: 0 for the primary face, 1 for Fira, and 2 for
        // anything else.
        return run.font.bytes == liberation().bytes ? 0 : run.font.bytes == fira().bytes ? 1 : 2;
    };
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, int>> runs;  // text and face of each run
    };
    const std::string forall = utf8(0x2200);       // in Fira Math, not in Liberation Sans
    const std::string stix_only = utf8(0x2233);    // anticlockwise contour integral: only STIX Two Math
    const std::string nowhere = utf8(0x3042);      // hiragana: no face
    // Spaces take no face of their own. Leading spaces stay in the primary run, spaces between two
    // Fira characters stay in the Fira run, and a space after the STIX character joins that run. A
    // character no face covers stays in the primary run, and empty text still gives one empty
    // primary run.
    const Case cases[] = {
        {"", {{"", 0}}},
        {"plain text, fully covered", {{"plain text, fully covered", 0}}},
        {"a" + forall + "b", {{"a", 0}, {forall, 1}, {"b", 0}}},
        {"  " + forall + "x", {{"  ", 0}, {forall, 1}, {"x", 0}}},
        {forall + "  " + forall, {{forall + "  " + forall, 1}}},
        {forall + stix_only + " x", {{forall, 1}, {stix_only + " ", 2}, {"x", 0}}},
        {"a" + nowhere + "b", {{"a" + nowhere + "b", 0}}},
    };
    for (const Case& c : cases) {
        CAPTURE(c.text);
        const auto runs = shaped(c.text);
        REQUIRE(runs.size() == c.runs.size());
        float pen = 0;
        for (std::size_t i = 0; i < runs.size(); ++i) {
            CHECK(runs[i].text == c.runs[i].first);
            CHECK(face_of(runs[i]) == c.runs[i].second);
            CHECK(runs[i].size == 12);
            if (!runs[i].glyphs.empty()) {
                CHECK(runs[i].glyphs[0].cluster == 0);
                // Clusters restart at 0 in each run. Each run starts where the previous glyphs'
                // advances end, so the runs lie end to end.
                CHECK(runs[i].glyphs[0].x == pen);
            }
            for (const auto& g : runs[i].glyphs) pen += g.advance;
        }
    }
    // The character no face has is the primary face's glyph 0.
    const auto runs = shaped("a" + nowhere + "b");
    // The middle glyph of the first run is the uncovered character.
    CHECK(runs[0].glyphs[1].glyph_id == 0);
}

TEST_CASE("the advance of a text is the single-precision sum of its glyph advances") {
    // Zero and negative sizes are included, and the sum must match exactly for them too.
    for (float size : {0.0f, 7.5f, 10.0f, -10.0f}) {
        const auto run = shape_text(liberation(), "Tick 1.25e3 WAVE", size);
        REQUIRE(run.ok());
        float sum = 0;
        for (const auto& g : run.value().glyphs) sum += g.advance;
        const auto advance = text_advance(liberation(), "Tick 1.25e3 WAVE", size);
        REQUIRE(advance.ok());
        // Exact equality means text_advance must add the same float advances in the same order.
        CHECK(advance.value() == sum);
    }
}

TEST_CASE("the head and MATH headers: named fields, refused when truncated") {
    const auto face = open_face(liberation()), math = open_face(fira());
    REQUIRE((face && math));
    const auto head_table = face_table(*face, tag("head")), math_table = face_table(*math, tag("MATH"));
    const auto head = read_head(head_table);
    const auto header = read_math_header(math_table);
    REQUIRE((head && header));
    CHECK(head->units_per_em == 2048);
    CHECK(head->x_min < 0);  // the bounds hold every glyph: below and left of the origin too
    CHECK(head->y_min < 0);
    CHECK(head->x_max > 2048);
    CHECK(head->y_max > 1400);
    CHECK(header->major_version == 1);
    CHECK(header->constants_offset != 0);
    // A header one byte short is refused.
    CHECK_FALSE(read_head(head_table.first(HeadTable::kSize - 1)));
    CHECK_FALSE(read_math_header(math_table.first(MathHeader::kSize - 1)));
    CHECK_FALSE(read_math_header(face_table(*face, tag("MATH"))));  // a text face has none
}

TEST_CASE("raw vertical metrics follow the tables: typographic, hhea with OS/2 fallbacks, defaults") {
    const auto metrics = [](const FontData& f) {
        // Stops the test case on error, so each metrics call yields plain values.
        const auto m = raw_vmetrics(f);
        REQUIRE(m.ok());
        return m.value();
    };
    // Liberation Sans: OS/2 version 3, so the hhea values.
    const RawVMetrics lib = metrics(liberation());
    CHECK(lib.units_per_em == 2048);
    CHECK(lib.ascender == 1854);
    CHECK(lib.descender == -434);
    CHECK(lib.line_gap == 67);
    CHECK(lib.underline_position == -67);
    CHECK(lib.underline_thickness == 150);
    CHECK(lib.strikeout_position == 530);
    CHECK(lib.strikeout_thickness == 102);

    // Version 4 with USE_TYPO_METRICS: the typographic values.
    const RawVMetrics typo = metrics(patched(liberation(), [](Bytes& b) {
        const std::size_t os2 = table_offset(b, "OS/2");
        put16(b, os2, 4);
        put16(b, os2 + 62, 0x80);
    }));
    // The typographic values replace all three hhea ones: ascender, descender and line gap.
    CHECK(typo.ascender == 1491);
    CHECK(typo.descender == -431);
    CHECK(typo.line_gap == 307);

    // hhea ascender and descender 0: the typographic values, then the Windows ones.
    const RawVMetrics zero_hhea = metrics(patched(liberation(), [](Bytes& b) {
        const std::size_t hhea = table_offset(b, "hhea");
        put16(b, hhea + 4, 0);
        put16(b, hhea + 6, 0);
        put16(b, table_offset(b, "OS/2") + 68, 0);  // typo ascender 0 -> usWinAscent
    }));
    // The ascender falls through to the Windows value of 1854, while the descender and line gap
    // come from the typographic fields.
    CHECK(zero_hhea.ascender == 1854);
    CHECK(zero_hhea.descender == -431);
    CHECK(zero_hhea.line_gap == 307);

    // No OS/2 and no post table: the defaults in units per em.
    const RawVMetrics bare = metrics(patched(liberation(), [](Bytes& b) {
        rename_table(b, "OS/2", "XS/2");
        rename_table(b, "post", "xost");
    }));
    // Without OS/2 the ascender still comes from hhea. The line defaults are fractions of 2048
    // units per em: -0.1 gives -204.8, 0.05 gives 102.4 and 0.25 gives 512.
    CHECK(bare.ascender == 1854);
    CHECK(bare.underline_position == doctest::Approx(-204.8f));
    CHECK(bare.underline_thickness == doctest::Approx(102.4f));
    CHECK(bare.strikeout_position == doctest::Approx(512.0f));
    CHECK(bare.strikeout_thickness == doctest::Approx(102.4f));
    const auto v = font_vmetrics(patched(liberation(), [](Bytes& b) {
        rename_table(b, "OS/2", "XS/2");
        rename_table(b, "post", "xost");
    }), 10);
    REQUIRE(v.ok());
    // At size 10 these values scale by 10 / 2048 and flip sign for the downward y axis. So -204.8
    // becomes an underline offset of 1.0, 512 a strikeout offset of -2.5, and 102.4 a thickness of
    // 0.5.
    CHECK(v.value().underline_offset == doctest::Approx(1.0f));
    CHECK(v.value().strikeout_offset == doctest::Approx(-2.5f));
    CHECK(v.value().strikeout_thickness == doctest::Approx(0.5f));

    const auto bad = font_vmetrics({share_bytes(Bytes(100, 1)), 0}, 10);
    REQUIRE(!bad.ok());
    CHECK(bad.error().message == "invalid font data");
}

TEST_CASE("the raw metrics cache holds at most 64 faces and empties itself for a new face when full") {
    const auto first = font_vmetrics(liberation(), 10);
    REQUIRE(first.ok());
    std::vector<FontData> faces;
    // Each face gets its own copy of the bytes, so the cache sees 130 distinct faces.
    for (int i = 0; i < 130; ++i) faces.push_back({share_bytes(*liberation().bytes), 0});
    int resets = 0;
    for (const FontData& face : faces) {
        const std::size_t before = open_face_count();
        const auto m = font_vmetrics(face, 10);
        REQUIRE(m.ok());
        CHECK(m.value().ascent == first.value().ascent);
        const std::size_t after = open_face_count();
        // When 64 faces are open, the next new face empties the cache and leaves only itself open.
        if (before == 64) {
            CHECK(after == 1);
            ++resets;
        } else {
            CHECK(after == before + 1);
        }
        REQUIRE(font_vmetrics(face, 20).ok());  // cached now: nothing dropped
        CHECK(open_face_count() == after);
    }
    // 130 distinct faces against a limit of 64 must empty the cache at least twice.
    CHECK(resets >= 2);
}

TEST_CASE("coverage: each missing character once, neutral characters never, all for unparsable data") {
    using V = std::vector<char32_t>;
    // Tab, newline, U+0085 and the ideographic space are neutral and never reported.
    CHECK(missing_glyphs(liberation(), "Hello, world\t\n\u0085\u3000").empty());
    // Each missing character is listed once, in order of first appearance.
    CHECK(missing_glyphs(liberation(), "\u2200a\u2200b\u2200") == V{0x2200});
    CHECK(missing_glyphs(liberation(), "\u3042\u2200\u3042") == V{0x3042, 0x2200});
    // With unparsable data, every letter is reported once, but the space and the control character
    // are not.
    CHECK(missing_glyphs({share_bytes(Bytes(64, 0)), 0}, "ab a\u0007") == V{'a', 'b'});
    const std::vector<FontData> chain = {fira()};
    // Only characters that no face in the chain covers are reported.
    CHECK(missing_with_fallback(liberation(), chain, "x\u2200\u3042\u2200") == V{0x3042});
    CHECK(covers(fira(), 0x2200));
    CHECK_FALSE(covers(liberation(), 0x2200));
    CHECK(is_neutral(0x85));
    CHECK(is_neutral(0x200A));
    CHECK_FALSE(is_neutral(0x200B));  // zero width space is no White_Space
}

TEST_CASE("faces stay valid for their users while other threads churn the caches and the settings") {
    // More distinct faces than the caches keep, so they empty themselves while shaping goes on.
    std::vector<FontData> faces;
    // 80 distinct faces exceed the 64 the metrics cache keeps, so it empties itself while other
    // threads are still shaping.
    for (int i = 0; i < 80; ++i) faces.push_back({share_bytes(*liberation().bytes), 0});
    const auto reference = text_advance(liberation(), "Concurrent 123", 10);
    REQUIRE(reference.ok());
    std::atomic<int> failures{0};
    // Indices 0..399 are split among parallel_for's workers. Each iteration measures, shapes with
    // fallback and reads metrics for one face.
    parallel_for(400, 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            const FontData& f = faces[i % faces.size()];
            const auto w = text_advance(f, "Concurrent 123", 10);
            const auto m = font_vmetrics(f, 10);
            const auto runs = shape_with_fallback(f, std::vector<FontData>{fira()}, "a\u2200b", 10);
            // Any error, or any result that differs from the reference or from the expected three
            // runs, counts as a failure.
            if (!w.ok() || w.value() != reference.value() || !m.ok() || !runs.ok() || runs.value().size() != 3)
                ++failures;
            // Every 50th index switches the sans-serif list between an unknown family and an empty
            // list, so resolution changes while other threads run. The body font must never come
            // back as a null buffer.
            if (i % 50 == 0) set_sans_serif(i % 100 ? std::vector<std::string>{"No Such"} : std::vector<std::string>{});
            if (font_for_kind(i % 2 ? FontKind::BodyBold : FontKind::Body).bytes == nullptr) ++failures;
        }
    });
    // Restores the empty list for later tests.
    set_sans_serif({});
    CHECK(failures == 0);
}

TEST_CASE("damaged font data never breaks shaping, metrics, coverage or drawing") {
    // Random bytes overwritten all over a face: whatever still parses is used, nothing reads astray.
    std::uint32_t state = 12345;
    // A fixed linear congruential generator makes the damage repeatable.
    const auto next = [&] { return state = state * 1664525u + 1013904223u; };
    const Bytes& good = *liberation().bytes;
    for (int round = 0; round < 60; ++round) {
        Bytes bad = good;
        // Damage grows from 1 to 237 overwritten bytes over the 60 rounds.
        const int hits = 1 + round * 4;
        for (int k = 0; k < hits; ++k) bad[next() % bad.size()] = static_cast<std::uint8_t>(next() >> 24);
        // Every third round also drops up to 4095 bytes from the end.
        if (round % 3 == 0) bad.resize(bad.size() - next() % 4096);  // cut near the end, within the padding sometimes
        const FontData face{share_bytes(std::move(bad)), 0};
        const std::string text = "Damaged \u00e9\u0301 fi 12.5";
        const auto runs = shape_with_fallback(face, std::vector<FontData>{fira()}, text, 12);
        (void)text_advance(face, text, 12);
        (void)font_vmetrics(face, 12);
        (void)missing_glyphs(face, text);
        // A failed shape may only report "invalid font data"; the other calls above only have to
        // return.
        if (!runs.ok()) {
            CHECK(runs.error().message == "invalid font data");
            continue;
        }
        scene::Scene page;
        page.width = 120;
        page.height = 30;
        // Runs that shaped are drawn at (5, 20) on a 120 by 30 page at scale 2, and rendering must
        // succeed.
        scene::push_node(page, {scene::TextNode{runs.value(), 5, 20, {}}});
        CHECK(raster::render_pixmap(page, false, 2.0).ok());
    }
}
