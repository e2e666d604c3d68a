// Axis scales and the line and band fast paths, checked on the nodes they build.
#include <doctest/doctest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "scene/fast_paths.hpp"
#include "scene/axis_map.hpp"

using namespace corvaxel;
using namespace corvaxel::scene;

namespace {

// Quiet NaN and infinity feed the unusable-point cases, and kInk is the colour every built stroke
// or fill is checked against.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr Color kInk{10, 20, 30, 255};

// std::to_chars without a format writes the shortest text that reads back as the same double, so
// expected strings compare exact values, not rounded ones.
void append_number(std::string& out, double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// "M x y L x y Z": exact (shortest round-trip) coordinates, readable when a check fails.
std::string describe(const Path& path) {
    std::string out;
    for (const SegmentView seg : path) {
        if (!out.empty()) out += ' ';
        // The kind's integer value indexes "MLQCZ", so the letters rely on SegmentKind listing
        // move, line, quad, cubic and close in that order.
        out += "MLQCZ"[static_cast<int>(seg.kind)];
        // Only the points the kind uses are printed, so a close is the bare letter Z.
        for (int i = 0; i < seg.point_count(); ++i) {
            out += ' ';
            append_number(out, seg.pts[i].x);
            out += ' ';
            append_number(out, seg.pts[i].y);
        }
    }
    return out;
}

// Fails the test unless the scene holds exactly one top-level node; std::get throws if that node
// is not a path, and doctest reports that as a failure too.
const PathNode& only_path(const Scene& scene) {
    REQUIRE(scene.root.size() == 1);
    return std::get<PathNode>(scene.root[0].kind);
}

// Maps v to a·s(v) + b, where s is the scale with threshold 1. The defaults give the identity, and
// axis(ScaleKind::Log, 2, 3) maps 10 to 2·1 + 3 = 5.
AxisMap axis(ScaleKind kind = ScaleKind::Linear, double a = 1, double b = 0) { return {{kind, 1.0}, a, b}; }

// The two input columns and their axes; x and y default to the identity map.
struct Line {
    std::vector<double> xs, ys;
    AxisMap x = axis(), y = axis();
};

// Builds a throwaway scene with round caps and joins and no dash, and returns a copy of the single
// path node add_line_xform appended; tau only matters when simplify is set.
PathNode line_node(const Line& line, bool simplify, double tau = 0.1) {
    Scene scene;
    add_line_xform(scene, line.xs, line.ys, line.x, line.y,
                   {.stroke_color = kInk, .stroke_width = 1, .dash = std::nullopt, .cap = LineCap::Round, .join = LineJoin::Round},
                   simplify, tau);
    return only_path(scene);
}

std::string line(const Line& l, bool simplify = false, double tau = 0.1) {
    return describe(line_node(l, simplify, tau).path);
}

// The line through the points on identity axes, simplified with tolerance 0.1.
std::string simplified(const std::vector<Point>& pts) {
    Line l;
    for (Point p : pts) {
        l.xs.push_back(p.x);
        l.ys.push_back(p.y);
    }
    return line(l, true);
}

// The projection parameter t is clamped to [0, 1], so points past an end measure to that end, and
// a zero-length segment measures to a. For p = (1, 1), a = (0, 0), b = (2, 0), t is 0.5 and the
// distance is 1.
double segment_distance(Point p, Point a, Point b) {
    const double vx = b.x - a.x, vy = b.y - a.y, wx = p.x - a.x, wy = p.y - a.y;
    const double len2 = vx * vx + vy * vy;
    const double t = len2 > 0 ? std::clamp((vx * wx + vy * wy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(wx - t * vx, wy - t * vy);
}

}  // namespace

// Only the exact lowercase names select log, logit or symlog. Anything else, including the empty
// name, another case or a threshold on another name, gives linear. After "symlog:" the whole rest
// must read as one finite positive number, and a leading + or forms like .25 and 1e3 are accepted.
// An empty, zero, negative, non-finite or overflowing threshold keeps T = 1, as does trailing text
// or a space.
TEST_CASE("scale names parse exactly and fall back to linear or T = 1") {
    struct Case {
        std::string name;
        ScaleKind kind;
        double threshold;
    };
    const Case cases[] = {
        {"linear", ScaleKind::Linear, 1.0},      {"", ScaleKind::Linear, 1.0},
        {"Log", ScaleKind::Linear, 1.0},         {"log:2", ScaleKind::Linear, 1.0},
        {"xsymlog:2", ScaleKind::Linear, 1.0},   {"symlog2", ScaleKind::Linear, 1.0},
        {"log", ScaleKind::Log, 1.0},            {"logit", ScaleKind::Logit, 1.0},
        {"symlog", ScaleKind::Symlog, 1.0},      {"symlog:0.5", ScaleKind::Symlog, 0.5},
        {"symlog:+3", ScaleKind::Symlog, 3.0},   {"symlog:1e3", ScaleKind::Symlog, 1000.0},
        {"symlog:.25", ScaleKind::Symlog, 0.25}, {"symlog:", ScaleKind::Symlog, 1.0},
        {"symlog:-2", ScaleKind::Symlog, 1.0},   {"symlog:abc", ScaleKind::Symlog, 1.0},
        {"symlog:0", ScaleKind::Symlog, 1.0},    {"symlog:inf", ScaleKind::Symlog, 1.0},
        {"symlog:NaN", ScaleKind::Symlog, 1.0},  {"symlog:1e999", ScaleKind::Symlog, 1.0},
        {"symlog:2x", ScaleKind::Symlog, 1.0},   {"symlog: 2", ScaleKind::Symlog, 1.0},
        {"symlog:+-2", ScaleKind::Symlog, 1.0},  {"symlog:0.5:3", ScaleKind::Symlog, 1.0},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        const ScaleFn s = parse_scale(c.name);
        CHECK(s.kind == c.kind);
        // The threshold is compared only for symlog, the one kind whose cases vary it.
        if (s.kind == ScaleKind::Symlog) CHECK(s.threshold == c.threshold);
    }
}

// Symlog is linear up to |v| = T with slope 1/(1 − 1/10), then adds T·log10(|v|/T), with the sign
// of v. So T = 1 takes 1 to 1/0.9 = 1.111 and 10 to 1.111 + 1 = 2.111. Log is log10, with zero and
// negatives giving NaN. Logit is log10(v/(1 − v)), so 0.75 gives log10 3, and 0 and 1 lie outside
// its open interval.
TEST_CASE("scale transforms, including symlog thresholds and logit edges") {
    const ScaleFn linear{ScaleKind::Linear, 1.0}, log{ScaleKind::Log, 1.0}, logit{ScaleKind::Logit, 1.0};
    const ScaleFn symlog{ScaleKind::Symlog, 1.0}, symlog_half{ScaleKind::Symlog, 0.5}, symlog_two{ScaleKind::Symlog, 2.0};
    struct Case {
        ScaleFn s;
        double v, expected;  // NaN: expect NaN
    };
    const Case cases[] = {
        {linear, -3.5, -3.5},
        {linear, kInf, kInf},
        {log, 1000, 3},
        {log, 0, kNaN},
        {log, -1, kNaN},
        {log, kNaN, kNaN},
        {log, kInf, kInf},
        {symlog, 1, 1.1111111111111112},
        {symlog, 10, 2.111111111111111},
        {symlog, -10, -2.111111111111111},
        {symlog, 0.5, 0.5555555555555556},
        {symlog, 0, 0},
        {symlog, kNaN, kNaN},
        {symlog, -kInf, -kInf},
        {symlog_two, 2, 2.2222222222222223},    // the threshold itself is on the linear side
        {symlog_two, -2, -2.2222222222222223},
        {symlog_half, 5, 1.0555555555555556},    // T·(1 + 1/(1 − 1/10))
        {symlog_half, 0.25, 0.2777777777777778},
        {logit, 0.5, 0},
        {logit, 0.75, std::log10(3.0)},
        {logit, 0, kNaN},
        {logit, 1, kNaN},
        {logit, -0.5, kNaN},
        {logit, 1.5, kNaN},
        {logit, kNaN, kNaN},
    };
    for (const Case& c : cases) {
        CAPTURE(static_cast<int>(c.s.kind));
        CAPTURE(c.v);
        const double got = apply_scale(c.s, c.v);
        // NaN never equals itself, so a NaN expectation is checked with isnan; every other result
        // must equal the expected double exactly.
        if (std::isnan(c.expected))
            CHECK(std::isnan(got));
        else
            CHECK(got == c.expected);
    }
    // The last values inside logit's open interval stay finite.
    CHECK(apply_scale(logit, 1e-300) == doctest::Approx(-300));
    // Even the smallest subnormal gives a finite, large negative value, not minus infinity.
    CHECK(std::isfinite(apply_scale(logit, std::numeric_limits<double>::denorm_min())));
    // Just below 1, v/(1 − v) is about 2^53, so the result is near 53·log10 2 ≈ 15.95.
    CHECK(apply_scale(logit, std::nextafter(1.0, 0.0)) == doctest::Approx(15.954589770191003));
}

// On the log x axis with a = 2, b = 3, 10 goes to 5 and 100 to 2·2 + 3 = 7. On the linear y axis
// with a = −1, b = 100, −1 goes to 101 and 2 to 98.
TEST_CASE("line points map through the scale, then a·s + b per axis") {
    CHECK(line({{10, 100}, {-1, 2}, axis(ScaleKind::Log, 2, 3), axis(ScaleKind::Linear, -1, 100)}) ==
          "M 5 101 L 7 98");
    const AxisMap symlog_half{{ScaleKind::Symlog, 0.5}, 1, 0};
    // Half-threshold symlog on x takes 0.25 to 0.25/0.9 and 5 to 0.5·(1/0.9 + 1). Unit symlog on y
    // takes 1 and 10 to 1.111 and 2.111.
    CHECK(line({{0.25, 5}, {1, 10}, symlog_half, axis(ScaleKind::Symlog)}) ==
          "M 0.2777777777777778 1.1111111111111112 L 1.0555555555555556 2.111111111111111");
}

// Each maximal run of points whose mapped x and y are both finite becomes its own subpath opening
// with a move, even a run of one point. Points past the shorter column are ignored, and a line
// with no usable point gives an empty path.
TEST_CASE("lines break at unusable points, every run its own subpath") {
    struct Case {
        std::string what;
        Line line;
        std::string expected;
    };
    const AxisMap log_axis = axis(ScaleKind::Log);
    // On a log axis 1, 10, 100 and 1000 land on 0 to 3, while 0 maps to NaN and splits the run; an
    // infinite coefficient or NaN offset makes every point unusable.
    const Case cases[] = {
        {"NaN splits", {{0, 1, kNaN, 3, 4, 5}, {0, 1, 2, 3, 0, 3}}, "M 0 0 L 1 1 M 3 3 L 4 0 L 5 3"},
        {"infinite y splits", {{0, 1, 2, 3}, {0, kInf, 2, 3}}, "M 0 0 M 2 2 L 3 3"},
        {"lone finite point", {{kNaN, 1, -kInf}, {0, 1, 2}}, "M 1 1"},
        {"leading and trailing", {{kNaN, kNaN, 1, 2, kNaN}, {0, 0, 1, 2, 0}}, "M 1 1 L 2 2"},
        {"zero on a log axis", {{1, 10, 0, 100, 1000}, {0, 0, 0, 0, 0}, log_axis}, "M 0 0 L 1 0 M 2 0 L 3 0"},
        {"negative on a log axis", {{1, 2}, {10, -10}, axis(), log_axis}, "M 1 1"},
        {"shorter array decides", {{1, 2, 3}, {4, 0, 6, 7, 8}}, "M 1 4 L 2 0 L 3 6"},
        {"infinite coefficient", {{1, 2}, {1, 2}, axis(ScaleKind::Linear, kInf)}, ""},
        {"NaN offset", {{1, 2}, {1, 2}, axis(), axis(ScaleKind::Linear, 1, kNaN)}, ""},
        {"no points", {}, ""},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        // Breaking must not depend on simplification, so both settings give the same text for
        // these runs.
        CHECK(line(c.line, false) == c.expected);
        CHECK(line(c.line, true) == c.expected);
    }
}

// The node is appended even with no points, here into the open group's children, and the stroke
// carries every option as given.
TEST_CASE("the line node is always appended, stroked and unfilled") {
    Scene scene;
    begin_group(scene, Group{});
    const std::vector<double> none;
    add_line_xform(scene, none, none, axis(), axis(),
                   {.stroke_color = kInk, .stroke_width = 2.5, .dash = std::vector<float>{4, 2}, .cap = LineCap::Square,
                    .join = LineJoin::Bevel},
                   true, 0.1);
    end_group(scene);
    const auto& group = std::get<Group>(scene.root.at(0).kind);
    const auto& node = std::get<PathNode>(group.children.at(0).kind);
    CHECK(node.path.empty());
    CHECK_FALSE(node.fill);
    CHECK(node.fill_rule == FillRule::NonZero);
    REQUIRE(node.stroke);
    CHECK(node.stroke->color == kInk);
    CHECK(node.stroke->width == 2.5);
    CHECK(node.stroke->cap == LineCap::Square);
    CHECK(node.stroke->join == LineJoin::Bevel);
    CHECK(node.stroke->dash == std::vector<float>{4, 2});

    const std::vector<double> xs{0, 1}, ys{0, 1};
    Scene solid;
    add_line_xform(solid, xs, ys, axis(), axis(),
                   {.stroke_color = kInk, .stroke_width = 1, .dash = std::vector<float>{4}, .cap = LineCap::Butt, .join = LineJoin::Round},
                   false, 0);
    // A dash with a single entry comes out as no dash, so the stroke is solid.
    CHECK_FALSE(only_path(solid).stroke->dash);
    CHECK(only_path(solid).stroke->cap == LineCap::Butt);
}

// Cases use identity axes and τ = 0.1. In the first two, deviations on opposite sides of the line
// add up: 0.04 + 0.04 = 0.08 fits in τ and the inner points go, while 0.04 + 0.07 = 0.11 does not,
// so the segment ends.
TEST_CASE("simplification of hand-made runs") {
    struct Case {
        std::string what;
        std::vector<Point> pts;
        std::string expected;
    };
    const Case cases[] = {
        {"deviations that fit in τ together are dropped", {{0, 0}, {1, 0}, {2, 0.04}, {3, -0.04}, {4, 0}}, "M 0 0 L 4 0"},
        {"deviations past τ together break the segment",
         {{0, 0}, {1, 0}, {2, 0.04}, {3, -0.07}, {5, -0.07}},
         "M 0 0 L 2 0.04 L 3 -0.07 L 5 -0.07"},
        {"a sideways spike is kept", {{0, 0}, {1, 0}, {2, 0}, {2.5, 5}, {3, 0}, {4, 0}}, "M 0 0 L 2 0 L 2.5 5 L 3 0 L 4 0"},
        {"a point behind the anchor always breaks", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {-5, 0}, {4, 0}},
         "M 0 0 L 3 0 L -5 0 L 4 0"},
        {"points within τ of the anchor set no direction", {{0, 0}, {0.05, 0}, {-0.05, 0}, {5, 0}, {10, 0}},
         "M 0 0 L 10 0"},
        {"after a break, a point within τ of the new anchor sets no direction",
         {{0, 0}, {1, 0}, {0.03, 0}, {-0.01, 0.05}, {-5, 0.05}, {-10, 0.1}},
         "M 0 0 L 1 0 L 0.03 0 L -10 0.1"},
        // The farthest point of a segment that doubles back is kept, so no excursion is lost.
        {"doubling back at the end", {{0, 0}, {1, 0}, {10, 0}, {2, 0}}, "M 0 0 L 10 0 L 2 0"},
        {"doubling back before a break", {{0, 0}, {1, 0}, {10, 0}, {2, 0}, {2, 5}}, "M 0 0 L 10 0 L 2 0 L 2 5"},
        {"a run of two points is never simplified", {{3, 3}, {3, 3}}, "M 3 3 L 3 3"},
        {"the last point is not repeated", {{1, 1}, {1, 1}, {1, 1}}, "M 1 1"},
        {"a lone point", {{1, 1}}, "M 1 1"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        CHECK(simplified(c.pts) == c.expected);
    }

    // A thousand collinear points keep only their ends.
    std::vector<Point> diagonal;
    // Point 999 is (499.5, 7 − 249.75) = (499.5, −242.75), the far end that is kept.
    for (int i = 0; i < 1000; ++i) diagonal.push_back({i * 0.5, 7 - i * 0.25});
    CHECK(simplified(diagonal) == "M 0 7 L 499.5 -242.75");
}

TEST_CASE("without a positive tolerance, or with simplify off, every usable point is kept") {
    const Line l{{0, 1, 2, 3, 4}, {0, 0.01, 0, 0.01, 0}};
    const std::string all = "M 0 0 L 1 0.01 L 2 0 L 3 0.01 L 4 0";
    for (double tau : {0.0, -1.0, kNaN}) {
        CAPTURE(tau);
        CHECK(line(l, true, tau) == all);
    }
    CHECK(line(l, false) == all);
    CHECK(line(l, true) == "M 0 0 L 4 0");
}

TEST_CASE("long lines that keep every point: one polyline, or runs where a point cannot be drawn") {
    // Long enough to be mapped on the pool in several pieces; the unusable points sit inside a
    // piece, at a piece's first point and at the very end.
    constexpr std::size_t n = 200'003;
    Line l;
    for (std::size_t i = 0; i < n; ++i) {
        l.xs.push_back(double(i));
        l.ys.push_back(std::sin(double(i) * 1e-3));
    }
    l.x = axis(ScaleKind::Linear, 0.5, 3);
    // The points a run keeps, read one by one as the writer would.
    auto expect = [&](const Line& line) {
        Path want;
        bool open = false;
        for (std::size_t i = 0; i < line.xs.size(); ++i) {
            // Mapping and usability come from the library's own functions, so this checks how runs
            // are split and written, not the arithmetic.
            const Point p = map_point(line.x, line.y, line.xs[i], line.ys[i]);
            if (!usable(p)) {
                open = false;
                continue;
            }
            want.push_back(open ? PathSegment::line_to(p) : PathSegment::move_to(p));
            open = true;
        }
        return want;
    };
    CHECK(line_node(l, false).path == expect(l));
    // Simplifying with τ = 0 must give the same path as not simplifying at all.
    CHECK(line_node(l, true, 0).path == expect(l));
    // Three points become NaN, so the path loses three segments. The two inner gaps each open a
    // new subpath beside the first, giving three moves, and the NaN at the end opens none.
    for (std::size_t i : {std::size_t{100'000}, std::size_t{65'536}, n - 1}) l.ys[i] = kNaN;
    const Path broken = line_node(l, false).path;
    CHECK(broken == expect(l));
    CHECK(broken.size() == n - 3);
    CHECK(std::count(broken.kinds().begin(), broken.kinds().end(), SegmentKind::MoveTo) == 3);
}

TEST_CASE("a simplified dense random walk stays within τ of every input point") {
    // Like a long time series on a narrow axes: thousands of points per point of width.
    constexpr std::size_t n = 20000;
    constexpr double tau = 0.1;
    // The seed is fixed, so the walk and the size of the simplified path are the same on every
    // run.
    std::mt19937_64 rng(7);
    std::normal_distribution<double> step;
    // x is squeezed to 200 units for 20000 points, 100 points per unit, and each unit step of the
    // walk moves y by 0.05 around 150.
    Line l{{}, {}, axis(ScaleKind::Linear, 200.0 / n), axis(ScaleKind::Linear, 0.05, 150)};
    double y = 0;
    for (std::size_t i = 0; i < n; ++i) {
        l.xs.push_back(static_cast<double>(i));
        l.ys.push_back(y += step(rng));
    }
    const Path path = line_node(l, true, tau).path;
    REQUIRE(path.size() >= 2);
    // Fewer than n/4 = 5000 points remain, so most of the walk is simplified away.
    CHECK(path.size() < n / 4);

    // Output points are input points in order: find where each one came from.
    std::vector<Point> in(n);
    for (std::size_t i = 0; i < n; ++i) in[i] = map_point(l.x, l.y, l.xs[i], l.ys[i]);
    std::vector<std::size_t> source;
    std::size_t i = 0;
    // The search only moves forward, so an output point that is not an exact copy of a mapped
    // input, or that comes out of order, runs i off the end and fails.
    for (const Point& p : path.points()) {
        while (i < n && !(in[i] == p)) ++i;
        REQUIRE(i < n);
        source.push_back(i);
    }
    CHECK(source.front() == 0);
    CHECK(source.back() == n - 1);

    // Each skipped point lies within τ of the output segments around it.
    double worst = 0;
    for (std::size_t k = 0; k + 1 < source.size(); ++k) {
        for (std::size_t j = source[k]; j <= source[k + 1]; ++j) {
            double d = kInf;
            // A skipped point is measured against its own output segment and the ones before and
            // after, since near a kept vertex its closest output segment may be a neighbour.
            for (std::size_t s = k == 0 ? 0 : k - 1; s <= k + 1 && s + 1 < source.size(); ++s)
                d = std::min(d, segment_distance(in[j], path.points()[s], path.points()[s + 1]));
            worst = std::max(worst, d);
        }
    }
    // The small relative slack absorbs rounding inside segment_distance.
    CHECK(worst <= tau * (1 + 1e-9));
}

// Lower bounds run forward, upper bounds run back and a close joins them. Each edge point is kept
// or dropped on its own, and fewer than three usable points appends nothing. With swap, seq gives
// y and the bounds give x through the x axis: log maps 1, 10, 100 and 1000 to 0 to 3, so the first
// swapped case is (0,0), (1,1), (3,1), (2,0).
TEST_CASE("bands: lower edge forwards, upper edge back, closed and filled") {
    struct Case {
        std::string what;
        std::vector<double> seq, lo, hi;
        bool swap;
        AxisMap x, y;
        std::string expected;  // empty: nothing appended
    };
    const AxisMap log_axis = axis(ScaleKind::Log), id = axis();
    const Case cases[] = {
        {"two points", {0, 1}, {0, 1}, {5, 6}, false, id, id, "M 0 0 L 1 1 L 1 6 L 0 5 Z"},
        {"mapped", {0, 1}, {0, 1}, {5, 6}, false, axis(ScaleKind::Linear, 2, 1), axis(ScaleKind::Linear, -1, 10),
         "M 1 10 L 3 9 L 3 4 L 1 5 Z"},
        {"one point", {0}, {0}, {1}, false, id, id, ""},
        {"shortest array decides", {0, 1, 2}, {0, 1}, {5, 6, 7}, false, id, id, "M 0 0 L 1 1 L 1 6 L 0 5 Z"},
        {"unusable points are left out", {0, 1, 2}, {0, kNaN, 2}, {5, 6, 7}, false, {}, {},
         "M 0 0 L 2 2 L 2 7 L 1 6 L 0 5 Z"},
        {"upper edge all NaN leaves two points", {0, 1}, {0, 1}, {kNaN, kNaN}, false, id, id, ""},
        {"three usable points are enough", {0, 1}, {0, 1}, {kNaN, 6}, false, id, id, "M 0 0 L 1 1 L 1 6 Z"},
        // seq runs along y; the x axis (log here) maps the bounds, so seq = 0 stays usable.
        {"swapped axes", {0, 1}, {1, 10}, {100, 1000}, true, log_axis, id, "M 0 0 L 1 1 L 3 1 L 2 0 Z"},
        {"swapped axes drop bounds outside the scale", {0, 1}, {1, 0}, {100, 1000}, true, log_axis, {},
         "M 0 0 L 3 1 L 2 0 Z"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.what);
        Scene scene;
        add_band_xform(scene, c.seq, c.lo, c.hi, c.x, c.y, kInk, c.swap);
        if (c.expected.empty()) {
            CHECK(scene.root.empty());
            continue;
        }
        const PathNode& node = only_path(scene);
        CHECK(describe(node.path) == c.expected);
        CHECK(node.fill == kInk);
        CHECK(node.fill_rule == FillRule::NonZero);
        CHECK_FALSE(node.stroke);
    }
}
