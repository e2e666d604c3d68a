// Our stroker against AGG's: the same coverage, within a level, for every cap and join over the
// inputs strokers get wrong (coincident points, turns back, sharp miters, short segments under
// wide strokes, closed subpaths, points only).
#include <doctest/doctest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "raster/rasterizer.hpp"
#include "raster/stroker_p.hpp"

using namespace corvaxel::raster;

namespace {

// One test polyline. xy needs at least one pair, since polyline reads the first pair
// unconditionally. Setting inked to false marks inputs whose stroke must leave every pixel empty.
struct Shape {
    const char* name;
    std::vector<float> xy;  // x, y pairs
    bool closed = false;
    bool inked = true;  // whether anything is drawn at all
};

// finish gives an empty optional on failure, and REQUIRE then stops the test case.
Path polyline(const Shape& shape) {
    PathBuilder b;
    b.move_to(shape.xy[0], shape.xy[1]);
    for (std::size_t i = 2; i < shape.xy.size(); i += 2) b.line_to(shape.xy[i], shape.xy[i + 1]);
    if (shape.closed) b.close();
    auto path = b.finish();
    REQUIRE(path);
    return *path;
}

// A walk with turns of every size, some of them straight back.
std::vector<float> walk(int n, float step) {
    std::vector<float> xy;
    unsigned seed = 7;
    float x = 60, y = 60;
    for (int i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        // Each step takes a whole-degree heading, converted to radians by the factor of about pi /
        // 180.
        const float a = float((seed >> 16) % 360) * 0.0174533f;
        // Clamping to 10..110 flattens steps against the border, which adds further collinear and
        // coincident points.
        x = std::clamp(x + step * std::cos(a), 10.0f, 110.0f);
        y = std::clamp(y + step * std::sin(a), 10.0f, 110.0f);
        xy.insert(xy.end(), {x, y});
        if (i % 7 == 3) xy.insert(xy.end(), {x, y});                      // a repeated point
        if (i % 11 == 5) xy.insert(xy.end(), {x - step, y, x, y});  // straight back and forth
    }
    return xy;
}

// A 240 by 240 transparent raster inked in opaque black; callers compare only its alpha bytes.
Raster draw(const Geometry& g) {
    Raster r;
    r.width = 240;
    r.height = 240;
    r.pixels.assign(std::size_t{240} * 240 * 4, 0);
    draw_geometry(r.view(), g, {0, 0, 0, 255}, nullptr);
    return r;
}

}  // namespace

TEST_CASE("our stroker covers what AGG's covers, within a level, for every cap, join and awkward input") {
    const std::vector<Shape> shapes = {
        {"zigzag", {10, 60, 40, 20, 70, 60, 100, 25, 104, 60}},
        {"coincident points", {20, 20, 20, 20, 60, 20, 60, 20, 60, 20, 60, 70, 60, 70}},
        {"turn straight back", {20, 50, 90, 50, 40, 50}},
        {"turn back and forth", {20, 50, 90, 50, 40, 50, 70, 50}},
        {"miter past the limit", {10, 40, 90, 46, 10, 52}},
        {"miter just within", {10, 30, 90, 60, 10, 90}},
        {"short segments, wide stroke", {50, 50, 51, 50, 51, 51, 52, 51.5f, 52, 53, 50, 52}},
        {"closed square", {30, 30, 90, 30, 90, 90, 30, 90}, true},
        {"closed triangle, start at a sharp corner", {20, 80, 100, 70, 100, 90}, true},
        {"closed, last point on the first", {30, 30, 90, 30, 60, 80, 30, 30}, true},
        {"closed, two points", {30, 60, 90, 60}, true},
        {"closed, one short side", {40, 40, 40.5f, 40, 80, 80}, true},
        {"walk", walk(200, 6)},
        {"walk of short steps", walk(300, 0.7f)},
        {"one point", {50, 50, 50, 50}, false, false},
        {"closed, one point", {50, 50, 50, 50, 50, 50}, true, false},
    };
    struct Pen {
        float width;
        Transform t;
    };
    const std::vector<Pen> pens = {
        {6, {2, 0, 0, 2, 0, 0}},
        {1.5f, {2, 0, 0, 2, 0, 0}},
        {14, {1.5f, 0.4f, -0.3f, 1.2f, 15, 5}},  // sheared and squashed: offsets mapped afterwards
        {0.3f, {2, 0, 0, 2, 0, 0}},              // a hairline, outlined in device space
        {40, {1, 0, 0, 1, 40, 40}},              // wider than most segments
    };
    // 16 shapes by 3 caps by 3 joins by 5 pens gives 720 pairs of renders.
    for (const Shape& shape : shapes) {
        const Path path = polyline(shape);
        for (Cap cap : {Cap::Butt, Cap::Round, Cap::Square})
            for (Join join : {Join::Miter, Join::Round, Join::Bevel})
                for (const Pen& pen : pens) {
                    StrokeStyle style;
                    style.cap = cap;
                    style.join = join;
                    style.width = pen.width;
                    // Both strokers get the same path, style, transform and piece size, so only
                    // the outlining differs between them.
                    const Geometry ours = stroke_geometry_by(StrokerKind::Own, path, style, pen.t, nullptr, kStrokePiece);
                    const Geometry agg = stroke_geometry_by(StrokerKind::Agg, path, style, pen.t, nullptr, kStrokePiece);
                    const Raster a = draw(ours), b = draw(agg);
                    int worst = 0, ink = 0;
                    // Starts at byte 3 and steps by 4 to read each pixel's alpha. ink keeps the
                    // strongest coverage in AGG's raster.
                    for (std::size_t i = 3; i < a.pixels.size(); i += 4) {
                        worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
                        ink = std::max(ink, int(b.pixels[i]));
                    }
                    INFO(std::string(shape.name) << ", cap " << int(cap) << ", join " << int(join) << ", width " << pen.width);
                    CHECK(worst <= 1);
                    // Inked shapes must leave some coverage and the single-point shapes none,
                    // judged from AGG's raster.
                    CHECK((ink > 0) == shape.inked);
                }
    }
}

TEST_CASE("long lines stroked in pieces by our stroker match AGG's stroke of the whole line") {
    // A 5000-step walk of step 3, far longer than one piece of 256.
    const Shape shape{"long walk", walk(5000, 3)};
    const Path path = polyline(shape);
    for (auto [cap, join] : {std::pair{Cap::Round, Join::Round}, {Cap::Butt, Join::Miter}, {Cap::Butt, Join::Bevel}}) {
        StrokeStyle style;
        style.cap = cap;
        style.join = join;
        style.width = 2.5f;
        const Transform t{2, 0, 0, 2, 0, 0};
        // Ours gets a piece size of 256, so the line is stroked in pieces. AGG gets 1,000,000,
        // enough for the whole walk at once. Coverage must still agree within one level.
        const Raster a = draw(stroke_geometry_by(StrokerKind::Own, path, style, t, nullptr, 256));
        const Raster b = draw(stroke_geometry_by(StrokerKind::Agg, path, style, t, nullptr, 1'000'000));
        int worst = 0;
        for (std::size_t i = 3; i < a.pixels.size(); i += 4) worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
        INFO("cap " << int(cap) << ", join " << int(join));
        CHECK(worst <= 1);
    }
}
