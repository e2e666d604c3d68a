/*
 * Checks the scene builder and the path machinery that the SVG, PDF and raster writers share. The
 * builders append nodes to a Scene: circles become cubic arcs, and groups collect nodes while they
 * are open, reaching their parent or the root only once closed. Paths, image pixels, image
 * rectangles and image fields are normalised on the way in. A Path keeps segment kinds and points
 * apart, and SubpathRules gives every sequence of moves and closes one reading, which feed_path
 * passes to a sink and each writer follows. Last, the leaf-handler concept and visit_leaf must
 * dispatch exactly one handler per non-group node kind.
 */
#include <doctest/doctest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <numbers>

#include "pdf/surface_p.hpp"
#include "raster/device_p.hpp"
#include "scene/builder.hpp"
#include "scene/drawable.hpp"
#include "scene/shapes_p.hpp"
#include "scene/walk.hpp"
#include "svg/detail_p.hpp"
#include "util/format.hpp"
#include "util/numeric.hpp"
#include "svg/detail_p.hpp"

using namespace corvaxel;
using namespace corvaxel::scene;

namespace {

// Returns root node i as a T, failing the test when i is out of range or the node holds another
// kind.
template <class T>
const T& only(const Scene& s, std::size_t i = 0) {
    REQUIRE(i < s.root.size());
    const T* p = std::get_if<T>(&s.root[i].kind);
    REQUIRE(p != nullptr);
    return *p;
}

// A flip test can read any one byte of a pixel to tell which source pixel landed there.
Bytes pixels_2x2() {
    // Pixel k holds bytes k*4 .. k*4+3 = k, k, k, k.
    Bytes b(16);
    for (int k = 0; k < 4; ++k)
        for (int c = 0; c < 4; ++c) b[k * 4 + c] = static_cast<std::uint8_t>(k);
    return b;
}

}  // namespace

// Each circle is a move to the angle-0 point, one cubic per arc, then a close, so arcs + 2
// segments. A negative radius gives as many arcs as its positive and starts at 10 + r. Past four
// arcs the handle length is 4/3·tan(π/(2n)) of the radius, about 0.433 for n = 5.
TEST_CASE("circles are cubic arcs: four below about 255 points, more above") {
    struct Case {
        double r;
        int arcs;
    };
    for (auto [r, arcs] : {Case{100, 4}, {-100, 4}, {254, 4}, {300, 5}, {1e6, 17}}) {
        Path p;
        append_circle(p, 10, 20, r);
        REQUIRE(p.size() == std::size_t(arcs + 2));
        CHECK(p.front() == PathSegment::move_to({10 + r, 20}));
        CHECK(p.back().kind == SegmentKind::Close);
        const std::vector<SegmentView> seg(p.begin(), p.end());
        // The last arc ends exactly on the start point, not on a computed cos and sin of 2π, so no
        // gap is left before the close.
        CHECK(seg[arcs].pts[2] == Point{10 + r, 20});  // the last arc ends exactly at angle 0
        const double h = arcs == 4 ? 0.551915024494 : 4.0 / 3.0 * std::tan(std::numbers::pi / (2 * arcs));
        // First arc starts at angle 0 with its handle along +y (increasing angle).
        CHECK(seg[1].pts[0].x == doctest::Approx(10 + r));
        CHECK(seg[1].pts[0].y == doctest::Approx(20 + r * h));
        for (int k = 1; k <= arcs; ++k) {
            const double t = 2 * std::numbers::pi * k / arcs;
            CHECK(seg[k].pts[2].x == doctest::Approx(10 + r * std::cos(t)));
            CHECK(seg[k].pts[2].y == doctest::Approx(20 + r * std::sin(t)));
        }
    }
    Path huge;
    // A radius of 1e300 is capped at 4098 segments, so at most 4096 arcs, and a NaN radius gives
    // four arcs.
    append_circle(huge, 0, 0, 1e300);  // stays bounded
    CHECK(huge.size() <= 4098);
    Path nan;
    append_circle(nan, 0, 0, NAN);
    CHECK(nan.size() == 6);
}

// While any group is open, nodes go to the innermost open one and the root sees nothing. A closed
// group becomes a child of the group around it and reaches the root only when the outermost one
// closes.
TEST_CASE("groups nest, pop into their parent, and an open group stays out of the drawing") {
    Scene s;
    end_group(s);  // nothing open: no-op
    CHECK(s.root.empty());
    // The clip rectangle reads x, y, width and height, so {1, 2, 3, 4} spans (1, 2) to (4, 6). The
    // circle {cx, cy, r} = {5, 5, 2} starts at (7, 5).
    begin_group(s, Affine{2, 0, 0, 2, 5, 6}, std::array<double, 4>{1, 2, 3, 4}, 0.5f, std::nullopt);
    begin_group(s, Affine{}, std::array<double, 4>{0, 0, 1, 1}, 1.0f, std::array<double, 3>{5, 5, 2});
    add_path(s, std::vector<Point>{{0, 0}, {1, 1}}, {}, Color{}, false, scene::FillRule::NonZero);
    CHECK(s.root.empty());
    end_group(s);
    CHECK(s.open_groups.size() == 1);
    CHECK(s.open_groups.back().children.size() == 1);
    begin_group(s, Affine{}, std::nullopt, 1.0f, std::nullopt);
    add_path(s, std::vector<Point>{{0, 0}}, {}, std::nullopt, false, scene::FillRule::NonZero);
    // Exported now, the outer group and everything in it is missing.
    CHECK(s.root.empty());
    end_group(s);
    end_group(s);
    // This third close finds nothing open and does nothing.
    end_group(s);
    REQUIRE(s.root.size() == 1);
    const auto& outer = only<Group>(s);
    CHECK(outer.transform == Affine{2, 0, 0, 2, 5, 6});
    CHECK(outer.opacity == 0.5f);
    REQUIRE(outer.clip);
    CHECK(outer.clip->path == Path{PathSegment::move_to({1, 2}), PathSegment::line_to({4, 2}),
                                   PathSegment::line_to({4, 6}), PathSegment::line_to({1, 6}), PathSegment::close()});
    REQUIRE(outer.children.size() == 2);
    const auto& inner = std::get<Group>(outer.children[0].kind);
    REQUIRE(inner.clip);
    CHECK(inner.clip->path.size() == 6);  // the circle wins over the rectangle
    CHECK(inner.clip->path.front() == PathSegment::move_to({7, 5}));
    CHECK(std::get<Group>(outer.children[1].kind).children.size() == 1);
}

// p * g applies g first, so applying the product equals applying g and then p; an identity on the
// left leaves g unchanged.
TEST_CASE("affine composition applies the right-hand matrix first") {
    const Affine p{1, 2, 3, 4, 5, 6}, g{7, 8, 9, 10, 11, 12};
    const Point x{0.5, -2};
    const Point composed = (p * g).apply(x);
    const Point stepwise = p.apply(g.apply(x));
    CHECK(composed.x == doctest::Approx(stepwise.x));
    CHECK(composed.y == doctest::Approx(stepwise.y));
    CHECK((Affine{} * g) == g);
}

TEST_CASE("add_path builds move/line/close with its stroke and fill options") {
    Scene s;
    const std::vector<Point> pts{{0, 0}, {10, 0}, {10, 10}};
    add_path(s, pts, {.stroke_color = Color{1, 2, 3, 4}, .stroke_width = 2.5, .dash = std::vector<float>{4, 2},
                      .cap = LineCap::Butt, .join = LineJoin::Miter},
             Color{9, 9, 9, 9}, true, FillRule::NonZero);
    // A single point with close set gives just a move and a close, and an engaged but default
    // colour still makes a stroke.
    add_path(s, std::vector<Point>{{1, 1}}, {.stroke_color = Color{}, .dash = std::vector<float>{4}, .cap = LineCap::Square,
                                             .join = LineJoin::Bevel},
             std::nullopt, true, scene::FillRule::EvenOdd);
    // Without a stroke colour the stroke is dropped whatever the dash says, and no points give an
    // empty path.
    add_path(s, {}, {.stroke_color = std::nullopt, .dash = std::vector<float>{1, 1}}, std::nullopt, true, scene::FillRule::NonZero);

    const auto& a = only<PathNode>(s, 0);
    CHECK(a.path == Path{PathSegment::move_to({0, 0}), PathSegment::line_to({10, 0}), PathSegment::line_to({10, 10}),
                         PathSegment::close()});
    CHECK(a.fill == Color{9, 9, 9, 9});
    CHECK(a.fill_rule == FillRule::NonZero);
    REQUIRE(a.stroke);
    CHECK(a.stroke->width == 2.5);
    CHECK(a.stroke->cap == LineCap::Butt);
    CHECK(a.stroke->join == LineJoin::Miter);
    CHECK(a.stroke->dash == std::vector<float>{4, 2});

    const auto& b = only<PathNode>(s, 1);
    CHECK(b.path == Path{PathSegment::move_to({1, 1}), PathSegment::close()});
    CHECK(b.fill_rule == FillRule::EvenOdd);
    CHECK_FALSE(b.fill);
    REQUIRE(b.stroke);
    CHECK_FALSE(b.stroke->dash);  // one entry: solid
    CHECK(b.stroke->cap == LineCap::Square);
    CHECK(b.stroke->join == LineJoin::Bevel);

    const auto& c = only<PathNode>(s, 2);
    CHECK(c.path.empty());
    CHECK_FALSE(c.stroke);  // no colour, no stroke
}

// The rectangle {x, y, w, h} = {10, 20, −10, 5} normalises to x 0 to 10 and y 20 to 25. Flipping x
// swaps the columns of each row, and flipping y swaps the rows.
TEST_CASE("add_image resolves flips into the pixels and normalises the rectangle") {
    struct Case {
        bool fx, fy;
        std::array<std::uint8_t, 4> order;  // source pixel index at each output position
    };
    for (auto [fx, fy, order] : {Case{false, false, {0, 1, 2, 3}}, {true, false, {1, 0, 3, 2}},
                                 {false, true, {2, 3, 0, 1}}, {true, true, {3, 2, 1, 0}}}) {
        Scene s;
        add_image(s, pixels_2x2(), 2, 2, {10, 20, -10, 5}, fx, fy);
        const auto& img = only<ImageNode>(s);
        CHECK(img.x0 == 0);
        CHECK(img.x1 == 10);
        CHECK(img.y0 == 20);
        CHECK(img.y1 == 25);
        REQUIRE(img.image.pixels->size() == 16);
        for (int k = 0; k < 4; ++k) CHECK((*img.image.pixels)[k * 4] == order[k]);
        CHECK(img.image.pixels_usable());
    }
    // Longer buffers are cut to the image when flipped; shorter ones are kept as given, unflipped.
    Scene s;
    Bytes longer = pixels_2x2();
    longer.push_back(77);
    add_image(s, longer, 2, 2, {0, 0, 1, 1}, true, false);
    add_image(s, Bytes{1, 2, 3}, 2, 2, {0, 0, 1, 1}, true, true);
    // A NaN x keeps x0 NaN, while y = 1 and h = −1 normalise to 0 to 1.
    add_image(s, Bytes{}, 0, 0, {NAN, 1, 2, -1}, false, false);
    CHECK(only<ImageNode>(s, 0).image.pixels->size() == 16);
    const auto& short_img = only<ImageNode>(s, 1);
    CHECK(*short_img.image.pixels == Bytes{1, 2, 3});
    CHECK_FALSE(short_img.image.pixels_usable());
    const auto& nan_img = only<ImageNode>(s, 2);
    CHECK(std::isnan(nan_img.x0));
    CHECK(nan_img.y0 == 0);
    CHECK(nan_img.y1 == 1);
}

// A negative extent swaps the ends, so 5 and −3 give 2 to 5. A NaN extent, or ends that sum to NaN
// such as ∞ + (−∞), collapses both ends onto v.
TEST_CASE("rectangle normalisation falls back to the origin where the span is not a number") {
    const double inf = INFINITY;
    struct Case {
        double v, extent, lo, hi;
    };
    for (auto [v, extent, lo, hi] : {Case{5, 3, 5, 8}, {5, -3, 2, 5}, {5, NAN, 5, 5}, {inf, -inf, inf, inf},
                                     {0, inf, 0, inf}}) {
        double l, h;
        normalise_span(v, extent, l, h);
        CHECK(l == lo);
        CHECK(h == hi);
    }
}

// The field counts here with one float per pixel (two for this 2 by 1 image) and a 1024-byte
// lookup table. A 1023-byte table or three floats makes usable_field return null.
TEST_CASE("image fields are used only when sized for the image") {
    ImageData img;
    img.width = 2;
    img.height = 1;
    img.pixels = share_bytes(Bytes(8));
    CHECK(img.usable_field() == nullptr);
    img.field = ImageField{std::make_shared<const std::vector<float>>(2, 0.5f), share_bytes(Bytes(1024))};
    CHECK(img.usable_field() != nullptr);
    img.field->lut = share_bytes(Bytes(1023));
    CHECK(img.usable_field() == nullptr);
    img.field = ImageField{std::make_shared<const std::vector<float>>(3, 0.5f), share_bytes(Bytes(1024))};
    CHECK(img.usable_field() == nullptr);
}

namespace {

// Writes what the subpath rules pass on as text: "M1,2 L3,4 Z".
struct Recorder {
    std::string out;
    void put(char c, std::initializer_list<double> v) {
        if (!out.empty()) out += ' ';
        out += c;
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) out += ',';
            out += format_shortest(v.begin()[i]);
        }
    }
    void move_to(double x, double y) { put('M', {x, y}); }
    void line_to(double x, double y) { put('L', {x, y}); }
    void quad_to(double a, double b, double x, double y) { put('Q', {a, b, x, y}); }
    void cubic_to(double a, double b, double c, double d, double x, double y) { put('C', {a, b, c, d, x, y}); }
    void close() { put('Z', {}); }
};

PathSegment M(double x, double y) { return PathSegment::move_to({x, y}); }
PathSegment L(double x, double y) { return PathSegment::line_to({x, y}); }
PathSegment Z() { return PathSegment::close(); }

}  // namespace

// Segments are stored as pushed, even a line before any move or two closes in a row. The points of
// all segments form one flat list in order, and iteration rebuilds each segment equal to the one
// pushed.
TEST_CASE("a path keeps each segment's points in order and gives every segment back as appended") {
    const PathSegment quad = PathSegment::quad_to({3, 4}, {5, 6}), cubic = PathSegment::cubic_to({7, 8}, {9, 10}, {11, 12});
    const PathSegment segs[] = {L(5, 5), M(1, 2), quad, Z(), Z(), cubic, L(13, 14)};
    Path path;
    for (const PathSegment& s : segs) path.push_back(s);
    REQUIRE(path.size() == std::size(segs));
    CHECK(path.points() == Path::Points{{5, 5}, {1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 10}, {11, 12}, {13, 14}});
    std::size_t k = 0;
    for (const SegmentView seg : path) {
        CAPTURE(k);
        REQUIRE(k < std::size(segs));
        CHECK(seg == segs[k]);
        CHECK(seg.value() == segs[k]);
        ++k;
    }
    CHECK(k == std::size(segs));
    for (const PathSegment& last : {Z(), M(1, 1), quad, cubic}) {
        Path longer = path;
        longer.push_back(last);
        CHECK(longer.back() == last);
        CHECK(longer != path);
    }
    // Points a kind does not use are not part of the path.
    PathSegment line = L(1, 1);
    line.pts[2] = {9, 9};
    CHECK(Path{line} == Path{L(1, 1)});
    // Points move in place and the segments stay.
    Path moved = path;
    // Shifting every point by 1 in x changes no kind, so the first line becomes (6, 5) and the
    // last (14, 14).
    for (Point& p : moved.movable_points()) p.x += 1;
    CHECK(moved.kinds() == path.kinds());
    CHECK(moved.front() == L(6, 5));
    CHECK(moved.back() == L(14, 14));
    moved.clear();
    CHECK((moved.empty() && moved.points().empty()));
}

// The rules collapse repeated moves and closes and drop a trailing move. A segment before any move
// starts at the origin, and one after a close restarts at the closed subpath's start. A path draws
// only when some segment follows a move.
TEST_CASE("the subpath rules: one reading of moves and closes for every backend") {
    struct Case {
        const char* name;
        Path path;
        const char* expected;  // what reaches the sink
        bool draws;
    };
    const Case cases[] = {
        {"plain", {M(1, 2), L(3, 4), Z()}, "M1,2 L3,4 Z", true},
        {"a move after a move replaces it", {M(1, 1), M(2, 2), L(3, 3)}, "M2,2 L3,3", true},
        {"a close after a close is dropped", {M(1, 1), L(2, 2), Z(), Z()}, "M1,1 L2,2 Z", true},
        {"a close before anything is dropped", {Z(), M(1, 1), L(2, 2)}, "M1,1 L2,2", true},
        {"a segment after a close restarts at the closed start", {M(1, 1), L(2, 2), Z(), L(5, 5)}, "M1,1 L2,2 Z M1,1 L5,5", true},
        {"a segment before any move starts at the origin", {L(5, 5)}, "M0,0 L5,5", true},
        {"a trailing move is dropped", {M(1, 1), L(2, 2), M(9, 9)}, "M1,1 L2,2", true},
        {"a closed move leaves no ink", {M(5, 5), Z()}, "M5,5 Z", false},
        {"a lone move", {M(5, 5)}, "", false},
        {"empty", {}, "", false},
        {"curves", {M(0, 0), PathSegment::quad_to({1, 1}, {2, 0}), PathSegment::cubic_to({3, 1}, {4, 1}, {5, 0})},
         "M0,0 Q1,1,2,0 C3,1,4,1,5,0", true},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        SubpathRules<double> rules;
        Recorder rec;
        // The identity converter keeps every coordinate finite, so the feed succeeds in every
        // case.
        CHECK(feed_path(c.path, rules, rec, [](double v) { return v; }));
        CHECK(rec.out == c.expected);
        CHECK((rules.drawing_segments() > 0) == c.draws);

        // The three writers draw the same paths.
        std::string svg, pdf;
        // Each writer reports whether anything drawable came out, which must match the rules'
        // count of drawing segments.
        CHECK(svg::detail::append_path_data(svg, c.path) == c.draws);
        CHECK(pdf::detail::append_path(pdf, c.path) == c.draws);
        CHECK(raster::to_raster_path(c.path).has_value() == c.draws);
    }
    // Every command the PDF writer writes has a current point.
    std::string pdf;
    REQUIRE(pdf::detail::append_path(pdf, {L(5, 5), Z(), L(1, 0)}));
    // The leading line starts from an implied 0 0 move, and the line after the close restarts
    // there because the closed subpath began at the origin.
    CHECK(pdf == "0 0 m\n5 5 l\nh\n0 0 m\n1 0 l\n");
    // A coordinate that is not finite in the target precision stops the feed.
    SubpathRules<float> rules;
    Recorder rec;
    // 1e39 lies beyond the largest float, about 3.4e38, so narrowing makes it non-finite and
    // feed_path returns false.
    CHECK_FALSE(feed_path({M(0, 0), L(1e39, 0)}, rules, rec, [](double v) { return narrow_to_float(v); }));
}

// A handler set for the walk's leaves compiles only when it names every kind but groups.
namespace {
constexpr auto on_path = [](const PathNode&) {};
constexpr auto on_text = [](const TextNode&) {};
constexpr auto on_image = [](const ImageNode&) {};
constexpr auto on_markers = [](const MarkersNode&) {};
constexpr auto on_anything = [](const auto&) {};
}  // namespace
// Naming all four leaf kinds is accepted.
static_assert(LeafHandlers<overloaded<decltype(on_path), decltype(on_text), decltype(on_image), decltype(on_markers)>>);
// Leaving out the markers handler is rejected.
static_assert(!LeafHandlers<overloaded<decltype(on_path), decltype(on_text), decltype(on_image)>>);
static_assert(!LeafHandlers<overloaded<decltype(on_anything)>>);  // a catch-all would hide a new kind

// Each of the four leaf nodes reaches only the handler for its own kind, in the order given.
TEST_CASE("visit_leaf calls the handler of the node's kind") {
    std::string seen;
    for (Node node : {Node{PathNode{}}, Node{TextNode{}}, Node{ImageNode{}}, Node{MarkersNode{}}})
        visit_leaf(
            node, [&](const PathNode&) { seen += 'P'; }, [&](const TextNode&) { seen += 'T'; },
            [&](const ImageNode&) { seen += 'I'; }, [&](const MarkersNode&) { seen += 'M'; });
    CHECK(seen == "PTIM");
}
