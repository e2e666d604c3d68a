/*
 * Tests the marker builder. marker_path gives the outline of each marker shape at a radius.
 * add_markers_xform and add_markers_xform_colored map x and y through AxisMaps, drop points that
 * map to non-finite values, and append one MarkersNode to the innermost open group or the root.
 * The node carries the kept positions, per-point colours if given, a shape path at half the
 * diameter, and fill and stroke chosen from the shape and the style.
 */
#include <doctest/doctest.h>

#include <cmath>
#include <numbers>

#include "scene/markers.hpp"
#include "scene/shapes_p.hpp"

using namespace corvaxel;
using namespace corvaxel::scene;

namespace {

// Reads the newest node of the innermost open group, or of the root when no group is open, and
// stops the test unless it is a MarkersNode.
const MarkersNode& last_markers(const Scene& s) {
    const auto& list = s.open_groups.empty() ? s.root : s.open_groups.back().children;
    REQUIRE(!list.empty());
    const auto* node = std::get_if<MarkersNode>(&list.back().kind);
    REQUIRE(node != nullptr);
    return *node;
}

PathSegment mv(double x, double y) { return PathSegment::move_to({x, y}); }
PathSegment ln(double x, double y) { return PathSegment::line_to({x, y}); }

const AxisMap identity{};
constexpr Color red{255, 0, 0, 255}, green{0, 255, 0, 255}, blue{0, 0, 255, 255}, grey{9, 9, 9, 90};
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Arguments follow the member order of MarkerStyle: shape, diameter, optional edge colour and edge
// width.
MarkerStyle style(MarkerShape marker, double diameter, std::optional<Color> edge = std::nullopt,
                  double edge_width = 1.0) {
    return {marker, diameter, edge, edge_width};
}

}  // namespace

TEST_CASE("marker outlines for every shape") {
    const double r = 2.5;
    struct Case {
        MarkerShape marker;
        Path shape;
    };
    const PathSegment close = PathSegment::close();
    // Plus and Cross are two open strokes with no Close; the diamond is narrowed to 0.8 r across,
    // and the triangles reach 0.95 r sideways with their base at 0.8 r.
    const Case cases[] = {
        {MarkerShape::Plus, {mv(-r, 0), ln(r, 0), mv(0, -r), ln(0, r)}},
        {MarkerShape::Cross, {mv(-r, -r), ln(r, r), mv(-r, r), ln(r, -r)}},
        {MarkerShape::Square, {mv(-r, -r), ln(r, -r), ln(r, r), ln(-r, r), close}},
        {MarkerShape::Diamond, {mv(0, -r), ln(0.8 * r, 0), ln(0, r), ln(-0.8 * r, 0), close}},
        {MarkerShape::TriangleUp, {mv(0, -r), ln(0.95 * r, 0.8 * r), ln(-0.95 * r, 0.8 * r), close}},
        {MarkerShape::TriangleDown, {mv(0, r), ln(-0.95 * r, -0.8 * r), ln(0.95 * r, -0.8 * r), close}},
    };
    for (const Case& c : cases) {
        CAPTURE(static_cast<int>(c.marker));
        CHECK(marker_path(c.marker, r) == c.shape);
    }
    Path circle;
    append_circle(circle, 0, 0, r);
    CHECK(marker_path(MarkerShape::Circle, r) == circle);
    // A negative radius mirrors the shape; nothing is rejected.
    CHECK(marker_path(MarkerShape::Square, -1).front() == mv(1, 1));
}

TEST_CASE("circle markers are the clip circle's arcs at a 0.2 point tolerance") {
    // Up to about 255 points the marker circle is exactly the clip circle of the same radius.
    for (double r : {5.0, 0.3, 100.0, 254.0, -7.0}) {
        // The -7 radius also matches, so the sign passes through to the clip circle the same way.
        CAPTURE(r);
        Path clip;
        append_circle(clip, 0, 0, r);
        CHECK(marker_path(MarkerShape::Circle, r) == clip);
    }
    // A diameter of 10 gives a radius of 5 and a circle made of a MoveTo, four cubics and a Close.
    const Path d10 = marker_path(MarkerShape::Circle, 10 * 0.5);
    REQUIRE(d10.size() == 6);  // MoveTo, 4 arcs, Close
    CHECK(d10.front() == mv(5, 0));
    // The first arc's first control point sits straight above the start (5, 0), at 5 times the
    // four-arc handle factor that appears as h below.
    CHECK((*std::next(d10.begin())).pts[0] == Point{5, 5 * 0.551915024494});

    // Above that the marker keeps four arcs up to about 1020 points, then grows like the clip.
    struct Case {
        double r;
        int arcs;
    };
    for (auto [r, arcs] : {Case{300, 4}, {1019, 4}, {2000, 5}, {1e6, 14}}) {
        CAPTURE(r);
        const Path p = marker_path(MarkerShape::Circle, r);
        // The segment count is one MoveTo, one cubic per arc and one Close: 4 arcs give 6
        // segments.
        REQUIRE(p.size() == std::size_t(arcs + 2));
        CHECK(p.front() == mv(r, 0));
        CHECK(p.back().kind == SegmentKind::Close);
        const std::vector<SegmentView> seg(p.begin(), p.end());
        // The last arc ends back at the starting point (r, 0), closing the full turn.
        CHECK(seg[arcs].pts[2] == Point{r, 0});
        // Four arcs use the fixed handle factor; more arcs use 4/3 tan(pi / 2n). For 5 arcs:
        // tan(pi/10) is about 0.3249, so h is about 0.4332.
        const double h = arcs == 4 ? 0.551915024494 : 4.0 / 3.0 * std::tan(std::numbers::pi / (2 * arcs));
        for (int k = 1; k <= arcs; ++k) {
            // Arc k spans an equal share of the turn, from angle 2pi(k-1)/n to 2pi k/n.
            const double t0 = 2 * std::numbers::pi * (k - 1) / arcs, t1 = 2 * std::numbers::pi * k / arcs;
            const auto& pts = seg[k].pts;
            CHECK(seg[k].kind == SegmentKind::CubicTo);
            // Each control point lies on the tangent at its end point, r*h away from it: forward
            // from t0, backward from t1.
            CHECK(pts[0].x == doctest::Approx(r * (std::cos(t0) - h * std::sin(t0))));
            CHECK(pts[0].y == doctest::Approx(r * (std::sin(t0) + h * std::cos(t0))));
            CHECK(pts[1].x == doctest::Approx(r * (std::cos(t1) + h * std::sin(t1))));
            CHECK(pts[1].y == doctest::Approx(r * (std::sin(t1) - h * std::cos(t1))));
            CHECK(pts[2].x == doctest::Approx(r * std::cos(t1)));
            CHECK(pts[2].y == doctest::Approx(r * std::sin(t1)));
        }
    }
}

TEST_CASE("markers map their points and drop the unusable ones in order") {
    Scene s;
    // x maps as log10(x) * 10 + 5 and y as y * -2 + 100. Point 0 (1, 0) gives (5, 100), point 1
    // (10, 1) gives (15, 98), and point 5 (1000, 5) gives (35, 90). Points 2 and 4 have no log,
    // point 3 has a NaN y and point 6 an infinite y, so they are dropped.
    const AxisMap x{parse_scale("log"), 10, 5}, y{{}, -2, 100};
    const double xs[] = {1, 10, 0, 100, -1, 1000, 1, 10};
    const double ys[] = {0, 1, 2, kNaN, 4, 5, INFINITY};  // shorter: it decides the count
    add_markers_xform(s, xs, ys, x, y, style(MarkerShape::Circle, 4), red);
    const MarkersNode& m = last_markers(s);
    CHECK(m.positions == std::vector<Point>{{5, 100}, {15, 98}, {35, 90}});
    CHECK(!m.colors);
    // The diameter of 4 gives the circle shape at radius 2.
    CHECK(m.shape == marker_path(MarkerShape::Circle, 2));

    // Nothing usable, or nothing at all: still one node, without positions.
    add_markers_xform(s, xs, ys, {{}, kNaN, 0}, identity, style(MarkerShape::Square, 4), red);
    CHECK(last_markers(s).positions.empty());
    add_markers_xform(s, {}, {}, identity, identity, style(MarkerShape::Square, 4), red);
    // The three calls leave three nodes in the root, even though two have no positions.
    CHECK(s.root.size() == 3);
    CHECK(last_markers(s).fill == red);
}

TEST_CASE("marker styles") {
    struct Case {
        MarkerShape marker;
        std::optional<Color> edge;
        double edge_width;
        std::optional<Color> fill;
        std::optional<Color> stroke;
        double stroke_width;
    };
    // With no edge colour, the Plus is stroked in the fill colour red, and its 0.5 width is raised
    // to 1. A NaN edge width stays NaN, and a closed shape's -2 width is kept as given.
    const Case cases[] = {
        // Open shapes are stroked, never filled: with the edge colour or else the fill colour,
        // at least one point wide.
        {MarkerShape::Plus, std::nullopt, 0.5, std::nullopt, red, 1.0},
        {MarkerShape::Cross, blue, 3.0, std::nullopt, blue, 3.0},
        {MarkerShape::Cross, blue, kNaN, std::nullopt, blue, kNaN},
        // Closed shapes are filled, and stroked as given only with an edge colour.
        {MarkerShape::Square, blue, 0.5, red, blue, 0.5},
        {MarkerShape::Circle, std::nullopt, 5.0, red, std::nullopt, 0},
        {MarkerShape::TriangleUp, grey, -2.0, red, grey, -2.0},
    };
    for (const Case& c : cases) {
        CAPTURE(static_cast<int>(c.marker));
        Scene s;
        // A single point at (1, 1) under identity maps, so only the style decides the node's
        // fields.
        const double xy[] = {1};
        add_markers_xform(s, xy, xy, identity, identity,
                          style(c.marker, 6, c.edge, c.edge_width), red);
        const MarkersNode& m = last_markers(s);
        CHECK(m.fill == c.fill);
        CHECK(m.fill_rule == FillRule::NonZero);
        REQUIRE(m.stroke.has_value() == c.stroke.has_value());
        if (!m.stroke) continue;
        CHECK(m.stroke->color == *c.stroke);
        // NaN never equals itself, so a NaN width is checked with isnan.
        if (std::isnan(c.stroke_width))
            CHECK(std::isnan(m.stroke->width));
        else
            CHECK(m.stroke->width == c.stroke_width);
        CHECK(m.stroke->cap == LineCap::Round);
        CHECK(m.stroke->join == LineJoin::Round);
        CHECK(!m.stroke->dash);
    }
}

TEST_CASE("per-point colours leave with their dropped points") {
    Scene s;
    // Point 1 has a NaN x and point 3 a -infinity y. Their colours, green and grey, leave with
    // them, so red, blue and green remain.
    const double xs[] = {1, kNaN, 3, 4, 5};
    const double ys[] = {1, 2, 3, -INFINITY, 5};
    add_markers_xform_colored(s, xs, ys, identity, identity, style(MarkerShape::Diamond, 2),
                              {red, green, blue, grey, green});
    const MarkersNode& m = last_markers(s);
    CHECK(m.positions == std::vector<Point>{{1, 1}, {3, 3}, {5, 5}});
    REQUIRE(m.colors);
    CHECK(*m.colors == std::vector<Color>{red, blue, green});
    CHECK(m.fill == red);  // the first kept colour
    CHECK(!m.stroke);
    // The marker diameter of 2 gives the diamond at radius 1.
    CHECK(m.shape == marker_path(MarkerShape::Diamond, 1));

    // doctest reruns the whole test case for each SUBCASE, so s already holds the node built above
    // and last_markers reads the one added here.
    SUBCASE("a colour list shorter than the points decides the count") {
        // Three colours cap the count at three points. Point 1 is dropped from those, leaving (1,
        // 1) and (3, 3) with green and blue.
        add_markers_xform_colored(s, xs, ys, identity, identity, style(MarkerShape::Circle, 2), {green, red, blue});
        CHECK(last_markers(s).positions == std::vector<Point>{{1, 1}, {3, 3}});
        CHECK(*last_markers(s).colors == std::vector<Color>{green, blue});
        add_markers_xform_colored(s, xs, ys, identity, identity, style(MarkerShape::Circle, 2), {});
        CHECK(last_markers(s).positions.empty());
    }
    SUBCASE("the first point dropped: the fill is the first kept colour") {
        // Used for both x and y: point 0 is (NaN, NaN) and is dropped, so only (2, 2) with the
        // second colour, blue, is kept.
        const double later[] = {kNaN, 2};
        add_markers_xform_colored(s, later, later, identity, identity, style(MarkerShape::Circle, 2), {red, blue, green});
        CHECK(last_markers(s).fill == blue);
        CHECK(*last_markers(s).colors == std::vector<Color>{blue});
    }
    SUBCASE("all dropped: no positions, no colours, no fill") {
        const double none[] = {kNaN, kNaN};
        // Both x values are NaN, so both points are dropped. The colour list is still present but
        // empty, and no fill is set.
        add_markers_xform_colored(s, none, xs, identity, identity, style(MarkerShape::Circle, 2), {red, blue});
        const MarkersNode& empty = last_markers(s);
        CHECK(empty.positions.empty());
        CHECK(empty.colors->empty());
        CHECK(!empty.fill);
    }
    SUBCASE("an edge colour strokes every copy as given; open shapes get no stroke of their own") {
        // The edge width 0.25 is kept as given here, unlike the uncoloured Plus, whose 0.5 width
        // was raised to 1.
        add_markers_xform_colored(s, xs, ys, identity, identity,
                                  style(MarkerShape::Plus, 2, grey, 0.25), {red, red, red});
        CHECK(last_markers(s).stroke->color == grey);
        CHECK(last_markers(s).stroke->width == 0.25);
        CHECK(last_markers(s).stroke->cap == LineCap::Round);
        add_markers_xform_colored(s, xs, ys, identity, identity, style(MarkerShape::Cross, 2), {red, red, red});
        CHECK(!last_markers(s).stroke);
    }
}

TEST_CASE("markers land in the innermost open group") {
    Scene s;
    begin_group(s, Group{});
    const double xy[] = {1, 2};
    add_markers_xform(s, xy, xy, identity, identity, style(MarkerShape::Square, 1), red);
    // While the group is open, the root stays empty and the markers go into the group's children.
    CHECK(s.root.empty());
    CHECK(last_markers(s).positions.size() == 2);
    end_group(s);
    // After end_group, the group sits in the root holding the one markers node.
    CHECK(std::get<Group>(s.root.at(0).kind).children.size() == 1);
}
