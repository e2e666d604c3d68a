/*
 * Compares markers stamped from prebuilt tiles with the same markers drawn path by path, and
 * probes the tile size and transform limits of build_stamp_tiles. It also checks the per-pixel
 * arithmetic and clipping of blit_tile, subpixel phase rounding, and how banded renders share
 * stamp sets. The helpers build a circle MarkersNode, render through render_pixmap_banded with an
 * optional band count and RenderStats, and measure the largest byte difference between two
 * rasters.
 */
#include <doctest/doctest.h>

#include <cmath>

#include "raster/device_p.hpp"
#include "raster/markers_p.hpp"
#include "raster/renderer.hpp"
#include "scene/builder.hpp"
#include "scene/shapes_p.hpp"

using namespace corvaxel;
using namespace corvaxel::raster;
using scene::Color;

namespace {

// The circle is centred on the origin, so each entry in positions places one copy. The fill may be
// absent, as in the banded test, which gives colors per copy instead.
scene::MarkersNode circles(std::vector<scene::Point> positions, double radius, std::optional<Color> fill) {
    scene::MarkersNode node;
    scene::append_circle(node.shape, 0, 0, radius);
    node.positions = std::move(positions);
    node.fill = fill;
    return node;
}

// REQUIRE stops the test case when rendering fails, so callers always get a raster. A band count
// of 1 renders in one pass, and stats is filled only when given.
Raster draw(const scene::Scene& s, double scale, std::uint64_t bands = 1, RenderStats* stats = nullptr) {
    auto r = render_pixmap_banded(s, false, scale, bands, stats);
    REQUIRE(r.ok());
    return std::move(r.value());
}

// Compares every byte, alpha included. The loop runs over a's pixels, so both rasters must have
// the same size.
int max_diff(const Raster& a, const Raster& b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return worst;
}

}  // namespace

TEST_CASE("stamped markers match the same markers drawn path by path") {
    std::vector<scene::Point> pts;
    // An 8 by 8 grid spaced about 12 units apart, with fractional offsets so copies fall on varied
    // subpixel phases; for example i = 9 gives (17.47, 18.03).
    for (int i = 0; i < 64; ++i) pts.push_back({5.3 + (i % 8) * 12.17, 6.1 + (i / 8) * 11.93});
    // Runs once with fill only and once with a one-unit black stroke added.
    for (bool stroked : {false, true}) {
        scene::Scene stamped, by_path;
        stamped.width = by_path.width = 110;
        stamped.height = by_path.height = 110;
        auto node = circles(pts, 3, Color{200, 30, 30, 255});
        if (stroked) {
            scene::Stroke st;
            st.width = 1;
            st.color = Color{0, 0, 0, 255};
            node.stroke = st;
        }
        scene::push_node(stamped, scene::Node{node});
        // One node per copy: fewer than 64 positions are drawn path by path.
        for (const auto& p : pts) {
            auto single = node;
            single.positions = {p};
            scene::push_node(by_path, scene::Node{single});
        }
        const Raster a = draw(stamped, 2.0), b = draw(by_path, 2.0);
        std::size_t differing = 0;
        // Counts bytes that differ by more than 40 levels; the check allows fewer than half a
        // percent of all bytes.
        for (std::size_t i = 0; i < a.pixels.size(); ++i) differing += std::abs(int(a.pixels[i]) - int(b.pixels[i])) > 40;
        CHECK(differing < a.pixels.size() / 200);  // 1/16-pixel quantisation: only edge pixels move a little
    }
}

TEST_CASE("stamp tiles: size limit, phases, margin") {
    PathBuilder b;
    b.move_to(-2, -2);
    b.line_to(2, -2);
    b.line_to(2, 2);
    b.line_to(-2, 2);
    b.close();
    const Path square = *b.finish();
    const auto tiles = build_stamp_tiles(square, Color{0, 0, 0, 255}, std::nullopt, FillRule::NonZero, false, {1, 0, 0, 1, 0, 0});
    REQUIRE(tiles);
    CHECK(tiles->fill.size() == 64);
    CHECK(tiles->stroke.empty());
    CHECK(tiles->tw == 8);  // floor(-2 - 1.5) = -4 .. ceil(2 + 1.5) = 4
    // The shape's origin lies 4 columns into the tile, since the tile's left edge is at -4.
    CHECK(tiles->offx == 4);
    // Scaling x by 23 stretches the square to -46..46, and with the 1.5 margin the tile runs
    // -48..48, which is 96 px and accepted. A scale of 24 gives -50..50, which is 100 px and
    // refused, so the width limit lies between the two.
    CHECK(build_stamp_tiles(square, Color{}, std::nullopt, FillRule::NonZero, false, {23, 0, 0, 1, 0, 0}));  // 96 px wide
    CHECK_FALSE(build_stamp_tiles(square, Color{}, std::nullopt, FillRule::NonZero, false, {24, 0, 0, 1, 0, 0}));  // 100 px
    // Far past any tile, and past the integers: no tiles (the copies are drawn as paths).
    CHECK_FALSE(build_stamp_tiles(square, Color{}, std::nullopt, FillRule::NonZero, false, {1e30, 0, 0, 1, 0, 0}));
    CHECK_FALSE(build_stamp_tiles(square, Color{}, std::nullopt, FillRule::NonZero, false, {1, 0, 0, -1e30, 0, 0}));
    CHECK_FALSE(build_stamp_tiles(square, Color{}, std::nullopt, FillRule::NonZero, false, {NAN, 0, 0, 1, 0, 0}));
}

TEST_CASE("blit_tile arithmetic: tints, thresholds, masks, clipping") {
    Bytes tile = {255, 255, 255, 255, 1, 1, 1, 1};  // full and nearly empty coverage
    Raster target;
    target.width = 3;
    target.height = 1;
    target.pixels.assign(12, 0);
    const Color half_red{255, 0, 0, 128};
    // The tint multiplies each tile pixel's coverage by the colour's alpha. Pixel 0 gets 255 × 128
    // / 255 = 128 of premultiplied red, and pixel 1 gets 1 × 128 / 255 ≈ 0.502, which rounds up to
    // 1.
    blit_tile(target.view(), tile.data(), 2, 1, 0, 0, nullptr, &half_red);
    CHECK(target.pixels == Bytes{128, 0, 0, 128, 1, 0, 0, 1, 0, 0, 0, 0});  // coverage 1 × alpha 128 still counts
    const Color clear{0, 0, 0, 0};
    // A transparent tint over pixels 1 and 2 leaves both unchanged, so blitting composites over
    // the target rather than overwriting it.
    blit_tile(target.view(), tile.data(), 2, 1, 1, 0, nullptr, &clear);
    // Off the target on the left only the faint tile pixel lands; coverage 1 × alpha 127 draws nothing.
    const Color dim{9, 9, 9, 127};
    blit_tile(target.view(), tile.data(), 2, 1, -1, 0, nullptr, &dim);
    CHECK(target.pixels == Bytes{128, 0, 0, 128, 1, 0, 0, 1, 0, 0, 0, 0});
    Mask mask;
    mask.width = 3;
    mask.rows = 1;
    mask.data = {255, 0, 128};
    Bytes opaque = {10, 20, 30, 255, 10, 20, 30, 255};
    Raster t2;
    t2.width = 3;
    t2.height = 1;
    t2.pixels.assign(12, 0);
    // Without a tint the tile's own colours are used, and the mask is read by target column.
    // Column 1 has mask 0 and stays empty. Column 2 has mask 128 and gets the first tile pixel
    // scaled to {5, 10, 15, 128}. The second tile pixel falls past the right edge.
    blit_tile(t2.view(), opaque.data(), 2, 1, 1, 0, &mask, nullptr);
    CHECK(t2.pixels == Bytes{0, 0, 0, 0, 0, 0, 0, 0, 5, 10, 15, 128});
    // Placements wholly outside the target, including one at the most negative int, must return
    // without writing.
    blit_tile(t2.view(), opaque.data(), 2, 1, 5, 0, nullptr, nullptr);  // entirely outside
    blit_tile(t2.view(), opaque.data(), 2, 1, INT32_MIN, 0, nullptr, nullptr);
}

TEST_CASE("a marker at x = 10.95 takes phase 0 of the next pixel") {
    scene::Scene s;
    s.width = 40;
    s.height = 10;
    // 64 copies at one point is not fewer than 64, so this node is stamped rather than drawn path
    // by path.
    std::vector<scene::Point> pts(64, scene::Point{10.95, 5.0});
    auto node = circles(pts, 1, Color{0, 0, 0, 255});
    scene::push_node(s, scene::Node{node});
    const Raster r = draw(s, 1.0);
    scene::Scene moved = s;
    std::get<scene::MarkersNode>(moved.root[0].kind).positions.assign(64, scene::Point{11.0, 5.0});
    // With 1/16-pixel quantisation, 10.95 lies 15.2 sixteenths past pixel 10 and rounds to 16,
    // which is the same placement as 11.0, so the two rasters must match exactly.
    CHECK(max_diff(r, draw(moved, 1.0)) == 0);
}

TEST_CASE("banded renders build each stamp set once and bands walk only their own copies") {
    scene::Scene s;
    s.width = 400;
    s.height = 400;
    std::vector<scene::Point> pts;
    std::vector<Color> colors;
    unsigned seed = 11;
    // A fixed linear congruential sequence gives 100,000 repeatable positions. Each coordinate is
    // (seed >> 8) % 40000 / 100, in 0..399.99, so the copies cover the whole 400 by 400 page.
    for (int i = 0; i < 100'000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const double x = (seed >> 8) % 40000 / 100.0;
        seed = seed * 1103515245u + 12345u;
        const double y = (seed >> 8) % 40000 / 100.0;
        pts.push_back({x, y});
        colors.push_back({static_cast<std::uint8_t>(i), 100, 200, 255});
    }
    auto node = circles(pts, 2, std::nullopt);
    node.colors = colors;
    // The markers sit in a group whose rectangle clips them; the last check relies on this.
    scene::begin_group(s, scene::Affine{}, std::array<double, 4>{20, 20, 360, 360}, 1.0f, std::nullopt);
    scene::push_node(s, scene::Node{node});
    scene::end_group(s);
    // The images share the same stats, which must count each image built once across all 25 bands.
    scene::add_image(s, Bytes(std::size_t{300} * 200 * 4, 180), 300, 200, {0, 0, 100, 100}, false, false);
    scene::add_image(s, Bytes(std::size_t{200} * 200 * 4, 90), 200, 200, {300, 300, 100, 100}, false, false);

    RenderStats stats;
    const Raster banded = draw(s, 2.0, 25, &stats);
    CHECK(stats.stamp_sets_built == 1);
    CHECK(stats.images_built == 2);
    // A copy is visited by the bands its tile touches (tiles are 12 rows, bands 32): never by all 25.
    CHECK(stats.positions_walked >= pts.size());
    CHECK(stats.positions_walked < pts.size() * 3 / 2);
    const Raster single = draw(s, 2.0, 1);
    CHECK(max_diff(banded, single) == 0);

    // Stamped copies are cut by the enclosing clip.
    const std::uint8_t* outside = banded.pixels.data() + (std::size_t{300} * banded.width + 10) * 4;
    CHECK(int(outside[1]) == 255);  // white: nothing drawn left of and above the clip
}
