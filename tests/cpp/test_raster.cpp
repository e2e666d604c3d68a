/*
 * Exercises the rasterizer from scene to pixels: path building and conversion, fills under both
 * fill rules, strokes with widths, dashes, caps and joins, groups with clips and opacity, images,
 * text, size limits and PNG export. Most tests build a scene with the local helpers, render it in
 * one band or many, and read darkness from the red channel on a white page. Others drive the lower
 * layers (PathBuilder, fill_geometry, stroke_geometry, draw_geometry, masks, ScanConverter) on
 * hand-made RasterViews, often without pixel data. Several compare two routes to one result and
 * require equal or nearly equal bytes: banded against single, pieces against whole, windowed
 * against full, fast conversion against the builder.
 */
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "raster/device_p.hpp"
#include "raster/renderer.hpp"
#include "raster/scan_p.hpp"
#include "scene/builder.hpp"
#include "text/harfbuzz.hpp"

using namespace corvaxel;
using namespace corvaxel::raster;
using scene::Color;
using scene::Point;

namespace {

// Rows are RGBA, four bytes a pixel and width pixels a row. Because ink reads only red, it
// measures darkness only for grey or black on a white page.
struct Image {
    Raster r;
    const std::uint8_t* px(std::uint32_t x, std::uint32_t y) const { return r.pixels.data() + (std::size_t{y} * r.width + x) * 4; }
    // Darkness of a pixel on white: 255 - red.
    int ink(std::uint32_t x, std::uint32_t y) const { return 255 - px(x, y)[0]; }
};

// bands of 0 takes render_pixmap; any other count goes through render_pixmap_banded with that many
// bands. A failed render stops the test here.
Image render(const scene::Scene& s, double scale = 1.0, std::uint64_t bands = 0, bool transparent = false) {
    auto r = bands ? render_pixmap_banded(s, transparent, scale, bands) : render_pixmap(s, transparent, scale);
    REQUIRE(r.ok());
    return {std::move(r.value())};
}

scene::Scene page(double w, double h) {
    scene::Scene s;
    s.width = w;
    s.height = h;
    return s;
}

void rect(scene::Scene& s, double x, double y, double w, double h, Color fill) {
    scene::add_path(s, std::vector<Point>{{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}, {}, fill, true, scene::FillRule::NonZero);
}

const Color black{0, 0, 0, 255};

// An empty dash list leaves the spec's default dash as it is.
scene::StrokeSpec pen(Color color, double width, scene::LineCap cap = scene::LineCap::Butt, std::vector<float> dash = {}) {
    scene::StrokeSpec spec;
    spec.stroke_color = color;
    spec.stroke_width = width;
    spec.cap = cap;
    if (!dash.empty()) spec.dash = std::move(dash);
    return spec;
}

}  // namespace

TEST_CASE("paths follow the move and close rules and refuse what draws nothing") {
    PathBuilder b;
    b.move_to(1, 1);
    b.move_to(2, 2);  // replaces the first move
    b.line_to(3, 2);
    b.close();
    b.close();        // dropped
    b.line_to(5, 5);  // restarts at (2, 2)
    auto p = b.finish();
    REQUIRE(p);
    // Close adds no point, and the line after it starts a new subpath with an implicit Move at the
    // closed subpath's start, which is why (2, 2) appears twice.
    CHECK(p->verbs == std::vector<PathVerb>{PathVerb::Move, PathVerb::Line, PathVerb::Close, PathVerb::Move, PathVerb::Line});
    CHECK(p->coords == std::vector<float>{2, 2, 3, 2, 2, 2, 5, 5});
    CHECK(p->xmin == 2);
    CHECK(p->xmax == 5);

    PathBuilder lone;
    lone.move_to(1, 1);
    lone.close();
    // A subpath of only a move draws nothing, so finish gives no path. The same holds for a
    // non-finite coordinate and for a scene path that is a lone move.
    CHECK_FALSE(lone.finish());
    PathBuilder infinite;
    infinite.move_to(0, 0);
    infinite.line_to(INFINITY, 1);
    CHECK_FALSE(infinite.finish());
    CHECK_FALSE(to_raster_path({scene::PathSegment::move_to({1, 1})}));
    // A point beyond single precision anywhere, even in a move a later move replaces, leaves the
    // whole path out, as the vector writers leave it out.
    using S = scene::PathSegment;
    // A replaced move is accepted on its own; the path is refused only when that move's coordinate
    // is bad, and 1e39 lies beyond float's largest value.
    CHECK(to_raster_path({S::move_to({5, 0}), S::move_to({0, 0}), S::line_to({1, 1})}));
    CHECK_FALSE(to_raster_path({S::move_to({NAN, 0}), S::move_to({0, 0}), S::line_to({1, 1})}));
    CHECK_FALSE(to_raster_path({S::move_to({0, 0}), S::line_to({1, 1}), S::move_to({1e39, 0})}));
}

TEST_CASE("fills are exact area coverage under both fill rules") {
    auto s = page(20, 10);
    rect(s, 2.5, 2, 5, 4, black);  // left edge half a pixel in
    const auto img = render(s);
    // The rectangle spans x 2.5 to 7.5 and y 2 to 6. Pixels 2 and 7 are half covered, 3 to 6 are
    // full, and rows 1 and 6 lie outside.
    CHECK(img.ink(1, 3) == 0);
    CHECK(std::abs(img.ink(2, 3) - 128) <= 1);
    CHECK(img.ink(3, 3) == 255);
    CHECK(img.ink(6, 3) == 255);
    CHECK(std::abs(img.ink(7, 3) - 128) <= 1);
    CHECK(img.ink(8, 3) == 0);
    CHECK(img.ink(4, 1) == 0);
    CHECK(img.ink(4, 6) == 0);
    // Shapes reaching past the raster's right edge keep covering up to it.
    auto wide = page(20, 10);
    // The rectangle spans x -5 to 35, past both sides of the 20-pixel page.
    rect(wide, -5, 0, 40, 10, black);
    const auto full = render(wide);
    for (std::uint32_t x = 0; x < 20; ++x) CHECK(full.ink(x, 5) == 255);

    // Two overlapping squares wound the same way: the overlap is inside for non-zero, outside for even-odd.
    for (const scene::FillRule rule : {scene::FillRule::NonZero, scene::FillRule::EvenOdd}) {
        auto t = page(20, 10);
        // Squares 0-6 and 3-9 turn the same way, so their overlap, holding pixel (4, 4), has
        // winding 2. It is filled under non-zero and empty under even-odd.
        scene::add_path(t, std::vector<Point>{{0, 0}, {6, 0}, {6, 6}, {0, 6}, {0, 0}, {3, 3}, {9, 3}, {9, 9}, {3, 9}, {3, 3}},
                        {}, black, true, rule);
        const auto im = render(t);
        CHECK(im.ink(1, 1) == 255);
        CHECK(im.ink(4, 4) == (rule == scene::FillRule::EvenOdd ? 0 : 255));
        CHECK(im.ink(7, 7) == 255);
    }
}

TEST_CASE("stroke widths: outlines, hairlines with scaled coverage, nothing when negative") {
    struct Case {
        double width;
        int columns;  // inked columns across a vertical line at x = 10.5
        int peak;     // darkest value
    };
    // The line runs down the middle of column 10. Width 2 reaches 9.5 to 11.5 and half-covers
    // columns 9 and 11, which the check below allows for. Width 0.5 covers half of column 10
    // (128), width 0 still draws one full column, and a negative width draws nothing.
    for (auto [width, columns, peak] : {Case{2, 2, 255}, {0.5, 1, 128}, {0, 1, 255}, {-1, 0, 0}}) {
        auto s = page(21, 20);
        scene::add_path(s, std::vector<Point>{{10.5, 2}, {10.5, 18}}, pen(black, width),
                        std::nullopt, false, scene::FillRule::NonZero);
        const auto img = render(s);
        int inked = 0, darkest = 0;
        for (std::uint32_t x = 0; x < 21; ++x) {
            inked += img.ink(x, 10) > 0;
            darkest = std::max(darkest, img.ink(x, 10));
        }
        INFO("width " << width);
        CHECK(inked == (width == 2 ? 3 : columns));  // a 2 px stroke centred on a pixel centre spans 3 columns
        CHECK(std::abs(darkest - peak) <= 1);
    }
}

TEST_CASE("only usable dash lists dash") {
    scene::Stroke stroke;
    struct Case {
        std::vector<float> dash;
        bool dashed;
    };
    // A single entry, an odd count, a negative or NaN entry, or all zeros gives no dash. An even
    // count of finite entries that are not all zero gives a dash, even when the list starts at 0.
    for (const auto& [dash, dashed] : {Case{{4}, false}, {{4, 2, 1}, false}, {{4, -2}, false}, {{0, 0}, false},
                                       {{4, NAN}, false}, {{4, 2}, true}, {{0, 2}, true}, {{1, 2, 3, 4}, true}}) {
        stroke.dash = dash;
        CHECK(!to_raster_stroke(stroke).dash.empty() == dashed);
    }
    // A dashed line leaves gaps, a solid one does not.
    auto s = page(40, 4);
    scene::add_path(s, std::vector<Point>{{0, 2}, {40, 2}},
                    pen(black, 2, scene::LineCap::Butt, {4, 4}), std::nullopt, false, scene::FillRule::NonZero);
    const auto img = render(s);
    CHECK(img.ink(2, 2) == 255);
    CHECK(img.ink(6, 2) == 0);
    CHECK(img.ink(10, 2) == 255);
}

TEST_CASE("a dense full-height zigzag inks every column, in one band and in many") {
    auto s = page(200, 120);
    std::vector<Point> zigzag;
    // 100,000 points alternate between y 10 and 110 over 180 units, so each column is crossed
    // hundreds of times. Every column from 11 to 188 must reach full ink in one band and in four.
    for (int i = 0; i < 100'000; ++i) zigzag.push_back({10 + 180.0 * i / 100'000, i % 2 ? 10.0 : 110.0});
    scene::add_path(s, zigzag, pen(black, 1, scene::LineCap::Round), std::nullopt, false, scene::FillRule::NonZero);
    for (std::uint64_t bands : {1, 4}) {
        const auto img = render(s, 1.0, bands);
        for (std::uint32_t x = 11; x < 189; ++x) {
            int column = 0;
            for (std::uint32_t y = 10; y < 110; ++y) column = std::max(column, img.ink(x, y));
            REQUIRE(column == 255);
        }
    }
}

TEST_CASE("banded and single-band renders agree") {
    auto s = page(300, 200);
    std::vector<Point> walk;
    double y = 100;
    unsigned seed = 7;
    for (int i = 0; i < 5000; ++i) {
        // A fixed linear congruential sequence makes the walk the same on every run. (seed >> 16)
        // % 200 - 99.5 spans ±99.5, giving steps up to about 2.5 units, clamped to 5-195.
        seed = seed * 1103515245u + 12345u;
        y += ((seed >> 16) % 200 - 99.5) / 40.0;
        walk.push_back({10 + 280.0 * i / 5000, std::clamp(y, 5.0, 195.0)});
    }
    scene::begin_group(s, scene::Affine{}, std::array<double, 4>{20, 20, 260, 160}, 1.0f, std::nullopt);
    scene::add_path(s, walk, pen(Color{31, 119, 180, 255}, 1.5, scene::LineCap::Round),
                    std::nullopt, false, scene::FillRule::NonZero);
    scene::begin_group(s, scene::Affine{1, 0, 0, 1, 150, 100}, std::nullopt, 0.5f, std::array<double, 3>{0, 0, 50});
    rect(s, -60, -60, 80, 80, Color{214, 39, 40, 255});
    scene::end_group(s);
    scene::end_group(s);
    // Scale 2 gives a 600 x 400 raster. At most one pixel in a thousand may differ between one
    // band and thirteen, and then by at most 2 in any channel.
    const auto one = render(s, 2.0, 1);
    const auto many = render(s, 2.0, 13);
    REQUIRE(one.r.pixels.size() == many.r.pixels.size());
    std::size_t differing = 0;
    int worst = 0;
    for (std::size_t i = 0; i < one.r.pixels.size(); i += 4) {
        int d = 0;
        for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(int(one.r.pixels[i + c]) - int(many.r.pixels[i + c])));
        differing += d != 0;
        worst = std::max(worst, d);
    }
    CHECK(differing <= one.r.pixels.size() / 4 / 1000);
    CHECK(worst <= 2);
}

TEST_CASE("groups: nested clips intersect, an empty clip clips nothing, opacity composites the union") {
    auto s = page(40, 40);
    // Only the overlap of the two clips is inked. (15, 10) lies inside both, while (5, 10), (25,
    // 10) and (15, 30) each fall outside one of them.
    scene::begin_group(s, scene::Affine{}, std::array<double, 4>{0, 0, 20, 40}, 1.0f, std::nullopt);
    scene::begin_group(s, scene::Affine{}, std::array<double, 4>{10, 0, 30, 20}, 1.0f, std::nullopt);
    rect(s, 0, 0, 40, 40, black);
    scene::end_group(s);
    scene::end_group(s);
    auto img = render(s);
    CHECK(img.ink(15, 10) == 255);
    CHECK(img.ink(5, 10) == 0);
    CHECK(img.ink(25, 10) == 0);
    CHECK(img.ink(15, 30) == 0);

    auto t = page(40, 40);
    scene::Group g;
    // A lone move encloses no area. The test expects such a clip to clip nothing, so the whole
    // rectangle shows.
    g.clip = scene::ClipPath{{scene::PathSegment::move_to({1, 1})}, scene::FillRule::NonZero};
    scene::begin_group(t, std::move(g));
    rect(t, 0, 0, 40, 40, black);
    scene::end_group(t);
    CHECK(render(t).ink(30, 30) == 255);

    auto u = page(40, 40);
    // The half-opacity group is composited once as a whole. So where the two black squares overlap
    // it stays at 128, not the 191 of two separate halves.
    scene::begin_group(u, scene::Affine{}, std::nullopt, 0.5f, std::nullopt);
    rect(u, 0, 0, 30, 30, black);
    rect(u, 10, 10, 30, 30, black);
    scene::end_group(u);
    img = render(u);
    CHECK(std::abs(img.ink(5, 5) - 128) <= 1);
    CHECK(img.ink(20, 20) == img.ink(5, 5));  // the overlap is not darker
    CHECK(img.ink(35, 35) == img.ink(5, 5));
}

TEST_CASE("raster sizes: at least one pixel, and the byte limit before anything is allocated") {
    // Zero and NaN give one pixel and huge values saturate at the largest 32-bit value; 460.8 *
    // 200 / 72 is exactly 1280.
    CHECK(raster_extent(0 * 1) == 1);
    CHECK(raster_extent(NAN * 1) == 1);
    CHECK(raster_extent(460.8 * 200.0 / 72) == 1280);
    CHECK(raster_extent(1e300 * 1) == 4294967295u);
    // 31623 squared times 4 bytes is 4,000,056,516, which is refused. 31622 squared times 4 is
    // 3,999,803,536, which passes, so the byte limit lies between the two.
    const auto refused = check_raster_size(31623, 31623);
    REQUIRE_FALSE(refused.ok());
    CHECK(refused.error().message ==
          "raster would be 31623 x 31623 px (4.0 GB, limit 4.0 GB); reduce the figure size or the dpi");
    CHECK(check_raster_size(31622, 31622).ok());
    // This width fails with a message of its own, though 536870912 x 1 x 4 bytes is under the byte
    // limit.
    CHECK(check_raster_size(536870912, 1).error().message == "cannot allocate a 536870912 x 1 px raster");
    auto s = page(1e6, 1e6);
    const auto r = render_pixmap(s, false, 1.0);
    REQUIRE_FALSE(r.ok());
    CHECK(r.error().message == "raster would be 1000000 x 1000000 px (4000.0 GB, limit 4.0 GB); reduce the figure size or the dpi");

    auto empty = page(0, 0);
    for (bool transparent : {false, true}) {
        // A zero-size page still renders one pixel, with alpha 0 when transparent and 255
        // otherwise.
        const auto img = render(empty, 1.0, 0, transparent);
        CHECK(img.r.width == 1);
        CHECK(img.r.height == 1);
        CHECK(int(img.px(0, 0)[3]) == (transparent ? 0 : 255));
    }
}

TEST_CASE("straight alpha from premultiplied pixels") {
    Raster r;
    r.width = 4;
    r.height = 1;
    r.pixels = {0, 0, 0, 128, 64, 0, 0, 128, 9, 9, 9, 0, 10, 20, 30, 255};
    // Colour is divided by alpha over 255 and rounded, so 64 at alpha 128 becomes 128 (127.5).
    // Alpha 0 clears the colour, and alpha 255 leaves it unchanged.
    unpremultiply(r);
    CHECK(r.pixels == Bytes{0, 0, 0, 128, 128, 0, 0, 128, 0, 0, 0, 0, 10, 20, 30, 255});
}

TEST_CASE("work estimate per node kind") {
    auto s = page(100, 100);
    scene::add_path(s, std::vector<Point>{{0, 0}, {10, 50}}, pen(black, 1), std::nullopt, false, scene::FillRule::NonZero);
    // The stroke's vertical extent is 50 units, or 100 under the 2x scale, and both expected
    // values carry it doubled. The 16 x 8 image adds 128 / 32 = 4, and the 0.1-unit fill under the
    // 3x vertical scale adds 2 x 1.
    CHECK(scene_work(s.root, scene::Affine{2, 0, 0, 2, 0, 0}) == 2 * 100);
    scene::add_image(s, Bytes(16), 2, 2, {0, 0, 16, 8}, false, false);
    CHECK(scene_work(s.root, scene::Affine{}) == 2 * 50 + 128 / 32);
    scene::begin_group(s, scene::Affine{1, 0, 0, 3, 0, 0}, std::nullopt, 1.0f, std::nullopt);
    scene::add_path(s, std::vector<Point>{{0, 0}, {0, 0.1}}, {}, black, false, scene::FillRule::NonZero);
    scene::end_group(s);
    CHECK(scene_work(s.root, scene::Affine{}) == 2 * 50 + 4 + 2 * 1);
}

TEST_CASE("text nodes draw their glyph outlines; a font that does not parse draws nothing") {
    std::ifstream file(CORVAXEL_TEST_FONT, std::ios::binary);
    REQUIRE(file);
    Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const scene::FontData font{share_bytes(std::move(bytes)), 0};
    // HB_MEMORY_MODE_READONLY points the blob into font's bytes without copying, so font must
    // outlive blob, face and hb. They serve only to look up the glyph ids of 'L' and space.
    const text::HbBlob blob{hb_blob_create(reinterpret_cast<const char*>(font.bytes->data()),
                                           unsigned(font.bytes->size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr)};
    const text::HbFace face{hb_face_create(blob.get(), 0)};
    const text::HbFont hb{hb_font_create(face.get())};
    hb_codepoint_t glyph_l = 0, glyph_space = 0;
    REQUIRE(hb_font_get_nominal_glyph(hb.get(), 'L', &glyph_l));
    REQUIRE(hb_font_get_nominal_glyph(hb.get(), ' ', &glyph_space));

    auto s = page(60, 40);
    scene::TextNode text;
    text.x = 10;
    text.y = 30;
    text.color = black;
    scene::GlyphRun run;
    run.font = font;
    run.size = 24;
    run.glyphs = {{0, 0, 10, 0, static_cast<std::uint16_t>(glyph_space)}, {10, 0, 14, 1, static_cast<std::uint16_t>(glyph_l)}};
    text.runs.push_back(run);
    // This run is identical but has a three-byte font that cannot parse. It must draw nothing and
    // must not fail the render.
    scene::GlyphRun broken = run;
    broken.font = {share_bytes(Bytes{1, 2, 3}), 0};
    text.runs.push_back(broken);
    scene::push_node(s, scene::Node{text});
    const auto img = render(s, 1.0);
    // The L's stem sits just right of x = 20 (origin 10 + glyph offset 10) and rises above the baseline.
    int stem = 0, left_of_origin = 0;
    for (std::uint32_t y = 14; y < 29; ++y) {
        for (std::uint32_t x = 20; x < 25; ++x) stem = std::max(stem, img.ink(x, y));
        for (std::uint32_t x = 0; x < 19; ++x) left_of_origin = std::max(left_of_origin, img.ink(x, y));
    }
    CHECK(stem == 255);
    CHECK(left_of_origin == 0);
    CHECK(img.ink(30, 35) == 0);  // nothing below the baseline
}

TEST_CASE("long strokes built in parallel pieces match the stroke built whole") {
    std::vector<float> xy;
    unsigned seed = 3;
    float y = 50;
    for (int i = 0; i < 3000; ++i) {
        seed = seed * 1103515245u + 12345u;
        // This is the same fixed linear congruential walk as above, with steps up to about 4
        // units, clamped to 5-95.
        y = std::clamp(y + (static_cast<float>((seed >> 16) % 200) - 99.5f) / 25.0f, 5.0f, 95.0f);
        xy.push_back(5 + 190.0f * static_cast<float>(i) / 3000);
        xy.push_back(y);
    }
    PathBuilder b;
    b.move_to(xy[0], xy[1]);
    for (std::size_t i = 2; i < xy.size(); i += 2) b.line_to(xy[i], xy[i + 1]);
    const Path path = *b.finish();
    struct Case {
        Cap cap;
        Join join;
        float width;
    };
    for (auto [cap, join, width] : {Case{Cap::Round, Join::Round, 3}, {Cap::Butt, Join::Miter, 4}, {Cap::Butt, Join::Bevel, 0.5f},
                                    {Cap::Butt, Join::Round, 2}}) {
        StrokeStyle style;
        style.cap = cap;
        style.join = join;
        style.width = width;
        const Transform t{2, 0, 0, 2, 0, 0};
        // The path is stroked at scale 2 onto a zeroed 400 x 200 raster. A piece of 1,000,000
        // exceeds the path's 2999 segments, while 64 cuts it into many pieces.
        auto draw = [&](std::size_t piece) {
            Raster r;
            r.width = 400;
            r.height = 200;
            r.pixels.assign(std::size_t{400} * 200 * 4, 0);
            draw_geometry(r.view(), stroke_geometry(path, style, t, nullptr, piece), {0, 0, 0, 255}, nullptr);
            return r;
        };
        const Raster whole = draw(1'000'000), pieces = draw(64);
        int worst = 0;
        // Only alpha is compared, every fourth byte from 3, and no pixel may differ by more than
        // 1.
        for (std::size_t i = 3; i < whole.pixels.size(); i += 4) worst = std::max(worst, std::abs(int(whole.pixels[i]) - int(pieces.pixels[i])));
        INFO("cap " << int(cap) << " join " << int(join));
        CHECK(worst <= 1);
    }
}

TEST_CASE("images drawn axis-aligned take the same pixels as under a general transform") {
    Bytes src(std::size_t{7} * 5 * 4);
    // ORing with 3 makes every source byte non-zero, so any drawn pixel differs from the zeroed
    // background.
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>((i * 37) % 256 | 3);
    for (std::size_t i = 3; i < src.size(); i += 4) src[i] = 255;
    auto draw = [&](Transform t) {
        Raster r;
        r.width = 40;
        r.height = 30;
        r.pixels.assign(std::size_t{40} * 30 * 4, 0);
        RasterView band = r.view();
        band.rows = 20;  // a band starting at row 10 of the device
        band.y0 = 10;
        band.data += 10 * band.stride;
        draw_raster(band, src.data(), 7, 5, 28, t, 1.0f, nullptr);
        return r;
    };
    const Raster aligned = draw({2.5f, 0, 0, 3.5f, 5.25f, 7.75f});
    // Shear terms of 1e-30 keep the transform out of the axis-aligned case while being far too
    // small to move a sample. So both routes must give identical bytes.
    const Raster general = draw({2.5f, 1e-30f, 1e-30f, 3.5f, 5.25f, 7.75f});
    CHECK(aligned.pixels == general.pixels);
    // Inside the image each device pixel shows the source pixel under its centre.
    const int x = 10, y = 15;  // centre (10.5, 15.5) → source ((10.5 - 5.25) / 2.5, (15.5 - 7.75) / 3.5) = (2.1, 2.2)
    CHECK(std::memcmp(aligned.pixels.data() + (y * 40 + x) * 4, src.data() + (2 * 7 + 2) * 4, 4) == 0);
    // Rows above the band stay untouched.
    for (std::size_t i = 0; i < std::size_t{40} * 10 * 4; ++i) REQUIRE(aligned.pixels[i] == 0);
}

TEST_CASE("geometry under a non-finite transform is empty; far geometry is clipped to the guard at once") {
    PathBuilder b;
    b.move_to(0, 0);
    b.cubic_to(10, 0, 10, 10, 0, 10);
    b.close();
    const Path curve = *b.finish();
    StrokeStyle style;
    style.width = 2;
    // An infinite or NaN offset, and also a finite 3e38 offset, must each give empty fill and
    // stroke geometry.
    for (Transform t : {Transform{1, 0, 0, 1, INFINITY, 0}, Transform{1, 0, 0, 1, 0, NAN}, Transform{1, 0, 0, 1, 3e38f, 0}}) {
        CHECK(fill_geometry(curve, FillRule::NonZero, t).empty());
        CHECK(stroke_geometry(curve, style, t).empty());
    }
    // Scaled past the guard, the part of the shape near the raster stays, within the guard.
    const Geometry huge = fill_geometry(curve, FillRule::NonZero, Transform{1e30f, 0, 0, 1e30f, 0, 0});
    REQUIRE_FALSE(huge.empty());
    CHECK(huge.xmin == 0);
    CHECK(huge.xmax <= 1e30f);
    CHECK_FALSE(fill_geometry(curve, FillRule::NonZero, Transform{2, 0, 0, 2, 5, 5}).empty());
}

TEST_CASE("strokes running far off the raster leave out what cannot reach it, and draw the same") {
    // A dashed polyline out to five million points and back, crossing the raster twice.
    PathBuilder b;
    b.move_to(5, 20);
    b.line_to(5e6f, 25);
    b.line_to(5e6f, 35);
    b.line_to(5, 40);
    const Path path = *b.finish();
    StrokeStyle style;
    style.width = 6;
    style.cap = Cap::Round;
    style.join = Join::Round;
    style.dash = {7, 5};
    const Transform t{1, 0, 0, 1, 0, 0};
    const Viewport view{0, 0, 100, 60};
    // The run goes out and back over about ten million units. With the 100 x 60 viewport the
    // stroke must keep under a thousandth of the full point count yet draw identical pixels.
    const Geometry all = stroke_geometry(path, style, t);
    const Geometry seen = stroke_geometry(path, style, t, &view);
    std::size_t all_points = 0, seen_points = 0;
    for (const auto& p : all.parts) all_points += p.pts.size();
    for (const auto& p : seen.parts) seen_points += p.pts.size();
    CHECK(seen_points * 1000 < all_points);
    auto draw = [](const Geometry& g) {
        Raster r;
        r.width = 100;
        r.height = 60;
        r.pixels.assign(std::size_t{100} * 60 * 4, 0);
        draw_geometry(r.view(), g, {0, 0, 0, 255}, nullptr);
        return r.pixels;
    };
    CHECK(draw(all) == draw(seen));
    // Round joins and caps of absurd widths are flattened at a bounded precision.
    style.width = 1e15f;
    style.dash.clear();
    CHECK_FALSE(stroke_geometry(path, style, t, &view).empty());
}

TEST_CASE("long polylines convert on the pool exactly as the path builder converts them") {
    for (bool closed : {false, true}) {
        scene::Path segments;
        PathBuilder b;
        // 131,077 points, more than 2^17, form one move and then lines; the builder gets the same
        // points as floats for reference.
        const int n = (1 << 17) + 5;
        for (int i = 0; i < n; ++i) {
            const scene::Point p{i * 0.001, std::sin(i * 0.01) * 1e3};
            segments.push_back(i ? scene::PathSegment::line_to(p) : scene::PathSegment::move_to(p));
            if (i)
                b.line_to(static_cast<float>(p.x), static_cast<float>(p.y));
            else
                b.move_to(static_cast<float>(p.x), static_cast<float>(p.y));
        }
        if (closed) {
            segments.push_back(scene::PathSegment::close());
            b.close();
        }
        // A single move followed only by lines must convert to exactly the builder's verbs,
        // coordinates and bounds.
        const auto fast = to_raster_path(segments);
        const auto reference = b.finish();
        REQUIRE(fast);
        CHECK(fast->verbs == reference->verbs);
        CHECK(fast->coords == reference->coords);
        CHECK(fast->xmin == reference->xmin);
        CHECK(fast->ymax == reference->ymax);
        const scene::Point kept = segments.points()[n / 2];
        // One NaN point anywhere refuses the whole path; the point is put back for the next step.
        segments.movable_points()[n / 2].x = NAN;
        CHECK_FALSE(to_raster_path(segments));
        segments.movable_points()[n / 2] = kept;
        // Other shapes go to the general builder: a second subpath, or a curve, whose points
        // no longer line up one to a segment.
        for (const auto& other : {scene::PathSegment::move_to({1, 1}), scene::PathSegment::quad_to({1, 1}, {2, 2})}) {
            scene::Path changed;
            int k = 0;
            // The middle segment is replaced by a second move, or by a quad whose two points make
            // the point count differ from the segment count.
            for (const auto seg : segments) changed.push_back(k++ == n / 2 ? other : seg.value());
            const auto general = to_raster_path(changed);
            REQUIRE(general);
            // Each segment gives one verb, and each point gives two coordinates.
            CHECK(general->verbs.size() == changed.size());
            CHECK(general->coords.size() == 2 * changed.points().size());
        }
    }
}

TEST_CASE("a whole PNG export: size from the dpi, straight alpha when transparent, resolution recorded") {
    scene::Scene s = page(72, 36);
    scene::add_path(s, std::vector<Point>{{0, 0}, {36, 0}, {36, 36}, {0, 36}}, {}, Color{255, 0, 0, 128}, true,
                    scene::FillRule::NonZero);
    // The 72 x 36 pt page at 144 dpi is 144 x 72 pixels.
    const auto png = write_png(s, {.dpi = 144, .transparent = true});
    REQUIRE(png.ok());
    const Bytes& b = png.value();
    const auto be32 = [&](std::size_t at) {
        return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
    };
    // IHDR's width sits at byte 16, after the 8-byte signature and IHDR's length and type.
    CHECK(be32(16) == 144);  // IHDR width and height
    CHECK(be32(20) == 72);
    const auto phys = std::search(b.begin(), b.end(), std::begin("pHYs"), std::end("pHYs") - 1);
    REQUIRE(phys != b.end());
    // The pHYs data starts 4 bytes after its type. 144 / 0.0254 = 5669.3 pixels per metre, written
    // as 5669.
    CHECK(be32(std::size_t(phys - b.begin()) + 4) == 5669);  // 144 dpi in pixels per metre

    // A dpi that is not a positive number renders at 72; a page the size limit refuses is an error.
    const auto fallback = write_png(s, {.dpi = std::nan(""), .transparent = false});
    REQUIRE(fallback.ok());
    const Bytes& f = fallback.value();
    CHECK((std::uint32_t{f[16]} << 24 | std::uint32_t{f[17]} << 16 | std::uint32_t{f[18]} << 8 | f[19]) == 72);
    CHECK_FALSE(write_png(page(1e6, 1e6), {}).ok());
}

TEST_CASE("miter joins are cut at four times the half width") {
    // A 14-degree turn: its miter (8 half widths long) passes the limit of 4 and is cut there.
    auto s = page(120, 100);
    // Width 4 gives half width 2, so the cut miter ends 8 units past the vertex at x = 90, at 98.
    auto spec = pen(black, 4);
    spec.join = scene::LineJoin::Miter;
    scene::add_path(s, std::vector<Point>{{10, 40}, {90, 50}, {10, 60}}, spec, std::nullopt, false,
                    scene::FillRule::NonZero);
    const auto img = render(s);
    CHECK(img.ink(94, 50) == 255);  // inside the cut miter, 4 to 8 units past the vertex
    CHECK(img.ink(101, 50) == 0);   // a limit of 10 would reach x = 106
}

TEST_CASE("coverage does not depend on the window it is drawn in, with or without a mask") {
    PathBuilder b;
    b.move_to(3.3f, 2.7f);
    b.cubic_to(40, 0, 10, 30, 37.6f, 27.2f);
    StrokeStyle style;
    style.width = 2.5f;
    const Geometry curve = stroke_geometry(*b.finish(), style, Transform{});
    PathBuilder t;
    t.move_to(-5, 31);
    t.line_to(20.3f, -4);
    t.line_to(45, 31);
    t.close();
    const Geometry triangle = fill_geometry(*t.finish(), FillRule::NonZero, Transform{});
    const PixelBox part{11, 7, 29, 23};
    // Draws the curve into the whole raster or into the part window, optionally through a mask of
    // the triangle made for that same target.
    auto draw = [&](bool windowed, bool masked) {
        Raster r;
        r.width = 40;
        r.height = 30;
        r.pixels.assign(std::size_t{40} * 30 * 4, 0);
        const RasterView whole = r.view();
        const RasterView target = windowed ? window(whole, part) : whole;
        std::optional<Mask> mask;
        if (masked) {
            // A mask of the target's own pixels, made over a view without data.
            RasterView over = target;
            over.data = nullptr;
            mask = make_mask(over, triangle);
            CHECK(mask->x0 == target.x0);
        }
        draw_geometry(target, curve, Color{20, 40, 200, 200}, mask ? &*mask : nullptr);
        return r;
    };
    for (bool masked : {false, true}) {
        // Inside the window the windowed draw must match the whole draw byte for byte, and outside
        // it must stay zero, with or without the mask.
        const Raster whole = draw(false, masked), windowed = draw(true, masked);
        for (std::int64_t y = 0; y < 30; ++y)
            for (std::int64_t x = 0; x < 40; ++x) {
                const bool inside = x >= part.x0 && x < part.x1 && y >= part.y0 && y < part.y1;
                for (int c = 0; c < 4; ++c) {
                    const std::size_t i = static_cast<std::size_t>((y * 40 + x) * 4 + c);
                    INFO("masked " << masked << " pixel " << x << ", " << y);
                    REQUIRE(int(windowed.pixels[i]) == (inside ? int(whole.pixels[i]) : 0));
                }
            }
    }
    // A mask of a few columns multiplied by one of the whole raster reads the right columns.
    RasterView all{nullptr, 40, 30, 0, 0, 0, 40}, few{nullptr, 18, 16, 0, 7, 11, 40};
    const Mask big = make_mask(all, triangle), curve_mask = make_mask(all, curve);
    Mask small = make_mask(few, curve);
    // small takes big's values at the same device positions, though big starts at 0, 0; each
    // result must be the mul255 product there.
    intersect_mask(small, big);
    for (std::int64_t y = 7; y < 23; ++y)
        for (std::int64_t x = 11; x < 29; ++x)
            REQUIRE(*small.at(x, y) == mul255(*curve_mask.at(x, y), *big.at(x, y)));
}

TEST_CASE("rectangle clips: found under scales and quarter turns, their interior, their coverage") {
    PathBuilder b;
    b.move_to(1.25f, 2.5f);
    b.line_to(11.75f, 2.5f);
    b.line_to(11.75f, 9);
    b.line_to(1.25f, 9);
    b.close();
    const Path rect = *b.finish();
    // Scale 2 and 3 with offsets 0.5 and -1 take 1.25-11.75 x 2.5-9 to 3-24 x 6.5-26.
    const auto found = rectangle_of(fill_geometry(rect, FillRule::EvenOdd, Transform{2, 0, 0, 3, 0.5f, -1}));
    REQUIRE(found);
    CHECK(*found == ClipRect{3, 6.5f, 24, 26});
    // A quarter turn keeps the sides axis-aligned, so the rectangle is still found. The 0.8, 0.6
    // rotation and the triangle are not rectangles.
    CHECK(rectangle_of(fill_geometry(rect, FillRule::NonZero, Transform{0, 1, -1, 0, 20, 0})));
    CHECK_FALSE(rectangle_of(fill_geometry(rect, FillRule::NonZero, Transform{0.8f, 0.6f, -0.6f, 0.8f, 20, 0})));
    PathBuilder t;
    t.move_to(0, 0);
    t.line_to(10, 0);
    t.line_to(0, 10);
    t.close();
    CHECK_FALSE(rectangle_of(fill_geometry(*t.finish(), FillRule::NonZero, Transform{})));
    // The interior: whole pixels inside, or within a sliver whose coverage still rounds to full.
    const ClipRect r{0.25f, 1, 10.9998f, 20};
    // Column 10 is 0.9998 covered, 254.95 of 255, which rounds to full, so columns 1-11 count as
    // interior. Column 0 is only 75% covered and row 0 lies above y 1, so the other two boxes
    // fail.
    CHECK(r.covers(1, 1, 11, 20));
    CHECK_FALSE(r.covers(0, 1, 10, 20));
    CHECK_FALSE(r.covers(1, 0, 10, 20));
    // A default ClipRect covers any box. The intersection with a rectangle ending at y 0.5 is
    // empty because r starts at y 1.
    CHECK(ClipRect{}.covers(-1e9, -1e9, 1e9, 1e9));
    CHECK(r.intersect(ClipRect{5, -3, 7, 0.5f}).empty());
    // Rebuilt from its rectangle, a clip covers every pixel exactly as before.
    const Geometry own = fill_geometry(rect, FillRule::NonZero, Transform{2.3f, 0, 0, -1.7f, 0.31f, 40.2f});
    const auto box = rectangle_of(own);
    REQUIRE(box);
    RasterView all{nullptr, 40, 40, 0, 0, 0, 40};
    // The mask of the rectangle rebuilt by rectangle_geometry must equal, byte for byte, the mask
    // of the original geometry under a flip with fractional offsets.
    CHECK(make_mask(all, own).data == make_mask(all, rectangle_geometry(*box)).data);
}

TEST_CASE("an image on the device's own pixels lands there in any band or window") {
    Bytes src(std::size_t{6} * 4 * 4);
    for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i % 4 == 3 ? 255 : i * 11 % 256);
    Raster r;
    r.width = 6;
    r.height = 8;
    r.pixels.assign(std::size_t{6} * 8 * 4, 0);
    // Bands of the image's own size, over it and below it: under the identity it covers rows 0-3 only.
    for (const PixelBox& box : {PixelBox{0, 4, 6, 8}, PixelBox{0, 2, 6, 6}, PixelBox{0, 0, 6, 4}})
        draw_raster(window(r.view(), box), src.data(), 6, 4, 24, Transform{}, 1.0f, nullptr);
    CHECK(std::memcmp(r.pixels.data(), src.data(), src.size()) == 0);
    for (std::size_t i = src.size(); i < r.pixels.size(); ++i) REQUIRE(r.pixels[i] == 0);
}

TEST_CASE("the sweep: each cell takes the winding to its left, spans end at 32 empty cells") {
    // Boxes one or more rows high with vertical sides at whole or quarter columns: a cell's
    // cover is the length of the boxes' overlap with it (boxes sharing a cell are aligned, so
    // that is the winding's count), and the sweep must agree where edges leave long stretches
    // untouched.
    struct Box {
        float x0, x1;
        int y0, y1;
    };
    struct Case {
        const char* name;
        std::vector<Box> boxes;
        FillRule rule;
        std::int64_t view_x0;
        std::uint32_t view_width;
    };
    constexpr int kDevice = 300, kRows = 3;
    // Single covered cells after empty gaps of these lengths: one span up to 31, then new ones.
    std::vector<Box> singles{{0, 3, 0, 1}};
    for (int gap : {7, 8, 9, 15, 16, 17, 31, 32, 33}) {
        const float x = singles.back().x1 + float(gap);
        singles.push_back({x, x + 1, 0, 1});
    }
    const Case cases[] = {
        {"gaps around the block sizes and the span limit", singles, FillRule::NonZero, 0, kDevice},
        // The box at column 0 keeps the others' columns where they are in the converter's cells.
        {"sides within a cell at block boundaries", {{7.5f, 40.25f, 0, 1}, {7.5f, 15.25f, 1, 2}, {23.75f, 24.5f, 1, 2}, {0, 1, 2, 3}, {40, 47.75f, 2, 3}},
         FillRule::NonZero, 0, kDevice},
        {"winding carried across untouched blocks, a row after a full one",
         {{5, 250, 0, 2}, {100, 101, 0, 1}, {7, 9, 1, 3}}, FillRule::NonZero, 0, kDevice},
        {"even-odd holes inside a span and splitting it", {{40, 200, 0, 2}, {60, 70, 0, 1}, {120, 160, 0, 2}},
         FillRule::EvenOdd, 0, kDevice},
        {"winding left open past the right border", {{200, 400, 0, 1}, {10, 12, 1, 2}, {290, 320, 2, 3}},
         FillRule::NonZero, 0, kDevice},
        {"a window inside the geometry", {{5, 250, 0, 2}, {100, 101, 0, 1}, {60, 70, 1, 2}, {130, 140, 2, 3}},
         FillRule::EvenOdd, 37, 100},
    };
    for (const Case& c : cases) {
        INFO(c.name);
        PathBuilder b;
        for (const Box& box : c.boxes) {
            b.move_to(box.x0, float(box.y0));
            b.line_to(box.x1, float(box.y0));
            b.line_to(box.x1, float(box.y1));
            b.line_to(box.x0, float(box.y1));
            b.close();
        }
        const Geometry g = fill_geometry(*b.finish(), c.rule, Transform{});
        // A view without data covers kRows rows and view_width cells from device column view_x0,
        // so the sweep yields coverage only.
        const RasterView target{nullptr, c.view_width, kRows, 0, 0, c.view_x0, kDevice};
        // Expected covers of the view's cells, row by row.
        std::vector<std::vector<int>> want(kRows, std::vector<int>(c.view_width, 0));
        for (int y = 0; y < kRows; ++y)
            for (std::uint32_t i = 0; i < c.view_width; ++i) {
                const float x = float(c.view_x0) + float(i);
                // Sums the length of each box's overlap with cell [x, x + 1) in this row.
                float a = 0;
                for (const Box& box : c.boxes)
                    if (y >= box.y0 && y < box.y1) a += std::max(0.0f, std::min(box.x1, x + 1) - std::max(box.x0, x));
                // Even-odd maps the total a to its distance from the nearest even number, so 1
                // gives full, 2 none and 0.5 half. Non-zero caps a at 1.
                const float v = c.rule == FillRule::EvenOdd ? 1.0f - std::abs(std::fmod(a, 2.0f) - 1.0f) : std::min(a, 1.0f);
                want[y][i] = int(v * 255.0f + 0.5f);
            }
        std::vector<std::vector<int>> got(kRows, std::vector<int>(c.view_width, 0));
        std::vector<std::vector<std::pair<int, int>>> spans(kRows);
        ScanConverter sc(g, target, nullptr);
        Scanline sl;
        // The converter must be rewound, and succeed, before sweep_scanline yields rows.
        REQUIRE(sc.rewind_scanlines());
        while (sc.sweep_scanline(sl)) {
            for (const auto& span : sl) {
                // Spans are stored as inclusive first and last cells, counted from the view's left
                // edge like got.
                spans[sl.y()].push_back({span.x, span.x + span.len - 1});
                for (int i = 0; i < span.len; ++i) got[sl.y()][span.x + i] = span.covers[i];
            }
        }
        for (int y = 0; y < kRows; ++y) {
            INFO("row " << y);
            CHECK(got[y] == want[y]);
            // Covered cells joined while fewer than 32 empty cells lie between them.
            std::vector<std::pair<int, int>> groups;
            for (int i = 0; i < int(c.view_width); ++i) {
                if (!want[y][i]) continue;
                // A cell joins the previous group when at most 31 empty cells lie between them.
                // Gap 31 leaves a difference of 32 and joins; gap 32 leaves 33 and starts a new
                // span.
                if (!groups.empty() && i - groups.back().second <= 32)
                    groups.back().second = i;
                else
                    groups.push_back({i, i});
            }
            CHECK(spans[y] == groups);
        }
    }
}
