/*
 * Converts scene paths, strokes and affines into the raster's single-precision types, and supplies
 * the box arithmetic used to estimate work. Very long paths that are one plain polyline are
 * converted in parallel chunks. Their bounds are gathered per chunk and then joined, and any other
 * path goes through PathBuilder. Stroke reach and grown boxes bound how far ink can land beyond a
 * path's points.
 */
#include "raster/device_p.hpp"

#include "scene/drawable.hpp"
#include "util/numeric.hpp"
#include "util/pool.hpp"

namespace corvaxel::raster {

namespace {

// A single open or closed polyline (MoveTo, LineTo…, optional Close), the shape of every data
// line, converted on the pool; nothing when the path has another shape or a non-finite point.
// Each of its segments but the close uses one point, so its points are the path's points array.
std::optional<std::optional<Path>> polyline_path(const scene::Path& segments) {
    // The nested optional separates two cases. An outer nothing means the path has another shape
    // and the caller falls back. An inner nothing means the points are not finite and nothing is
    // drawn.
    const std::size_t n = segments.size();
    const auto& kinds = segments.kinds();
    const auto& pts = segments.points();
    if (n < 2 || kinds[0] != scene::SegmentKind::MoveTo) return std::nullopt;
    const bool closed = kinds[n - 1] == scene::SegmentKind::Close;
    const std::size_t points = closed ? n - 1 : n;
    // Every segment except the Close must own exactly one point, so coords can be filled index for
    // index.
    if (points < 2 || pts.size() != points) return std::nullopt;
    Path path;
    path.verbs.assign(n, PathVerb::Line);
    path.verbs[0] = PathVerb::Move;
    if (closed) path.verbs[n - 1] = PathVerb::Close;
    path.coords.resize(points * 2);
    constexpr std::size_t kChunk = 1 << 16;
    const std::size_t chunks = (points + kChunk - 1) / kChunk;
    struct Part {
        float xmin = INFINITY, ymin = INFINITY, xmax = -INFINITY, ymax = -INFINITY;
        bool lines = true, finite = true;
    };
    std::vector<Part> parts(chunks);
    // Each chunk writes only its own slice of coords and its own Part, so the workers share no
    // writes.
    parallel_for(chunks, 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t c = b; c < e; ++c) {
            Part& part = parts[c];
            for (std::size_t i = c * kChunk; i < std::min(points, (c + 1) * kChunk); ++i) {
                part.lines &= i == 0 || kinds[i] == scene::SegmentKind::LineTo;
                const float x = narrow_to_float(pts[i].x), y = narrow_to_float(pts[i].y);
                // A value past float range fails this test, and so does NaN, since its comparison
                // is false. Either clears finite.
                part.finite &= std::abs(x) <= std::numeric_limits<float>::max() &&
                               std::abs(y) <= std::numeric_limits<float>::max();
                path.coords[i * 2] = x, path.coords[i * 2 + 1] = y;
                part.xmin = x < part.xmin ? x : part.xmin, part.xmax = x > part.xmax ? x : part.xmax;
                part.ymin = y < part.ymin ? y : part.ymin, part.ymax = y > part.ymax ? y : part.ymax;
            }
        }
    });
    Part all;
    for (const Part& part : parts) {
        // One chunk holding a non-LineTo kind sends the whole path to the general builder.
        if (!part.lines) return std::nullopt;  // another shape: the general builder decides
        all.finite &= part.finite;
        all.xmin = std::min(all.xmin, part.xmin), all.xmax = std::max(all.xmax, part.xmax);
        all.ymin = std::min(all.ymin, part.ymin), all.ymax = std::max(all.ymax, part.ymax);
    }
    if (!all.finite) return std::optional<Path>{};
    path.xmin = all.xmin, path.ymin = all.ymin, path.xmax = all.xmax, path.ymax = all.ymax;
    return std::optional<Path>{std::move(path)};
}

}  // namespace

std::optional<Path> to_raster_path(const scene::Path& segments) {
    // Only paths of 2^17 segments or more try the chunked route. When it yields an empty Path,
    // that emptiness is returned as is.
    if (segments.size() >= (std::size_t{1} << 17))
        if (auto fast = polyline_path(segments)) return std::move(*fast);
    PathBuilder b;
    b.reserve(segments.size(), segments.points().size());
    if (!b.append(segments)) return std::nullopt;
    return b.finish();
}

StrokeStyle to_raster_stroke(const scene::Stroke& stroke) {
    StrokeStyle s;
    s.width = narrow_to_float(stroke.width);
    s.cap = stroke.cap;
    s.join = stroke.join;
    // The miter limit is fixed at 4, the same factor stroke_reach multiplies the half-width by.
    s.miter_limit = 4.0f;
    // A dash pattern that is absent or unusable leaves the stroke solid.
    if (stroke.dash && scene::dash_usable(*stroke.dash)) s.dash = *stroke.dash;
    return s;
}

Transform to_raster_transform(const scene::Affine& m) {
    return {narrow_to_float(m.a), narrow_to_float(m.b), narrow_to_float(m.c),
            narrow_to_float(m.d), narrow_to_float(m.e), narrow_to_float(m.f)};
}

std::uint32_t raster_extent(double v) {
    v = std::round(v);
    // Both 0.4, which rounds to 0, and NaN fail this test and give 1.
    if (!(v >= 1)) return 1;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

double stroke_reach(const std::optional<scene::Stroke>& stroke, const scene::Affine& t) {
    if (!stroke) return 1.0;
    // The scale is the length of the longer of the vectors (a, b) and (c, d).
    const double scale = std::sqrt(std::max(t.a * t.a + t.b * t.b, t.c * t.c + t.d * t.d));
    // A width of 2 under scale 3 reaches 0.5·2·3·4 + 2 = 14 pixels. A path with no stroke reaches
    // 1.
    return 0.5 * std::abs(stroke->width) * scale * 4.0 + 2.0;
}

Box grown(Box box, double reach) {
    // An empty box stays empty instead of being grown into a real box.
    if (box.empty()) return box;
    box = {box.xmin - reach, box.ymin - reach, box.xmax + reach, box.ymax + reach};
    // Overflow to infinity, for example from a huge reach, turns the box into one that bounds
    // everything.
    if (!(std::isfinite(box.xmin) && std::isfinite(box.ymin) && std::isfinite(box.xmax) && std::isfinite(box.ymax)))
        return unbounded();
    return box;
}

Box path_box(const scene::Path& path) {
    const auto& pts = path.points();
    constexpr std::size_t kChunk = 1 << 16;
    const std::size_t chunks = (pts.size() + kChunk - 1) / kChunk;
    // Boxes of chunks of points on the pool, then joined: the same extremes in any order.
    std::vector<Box> parts(chunks);
    parallel_for(chunks, 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t c = b; c < e; ++c)
            for (std::size_t i = c * kChunk; i < std::min(pts.size(), (c + 1) * kChunk); ++i)
                parts[c].add(pts[i].x, pts[i].y);
    });
    // An empty default Box absorbs empty parts without changing. With no points at all the result
    // stays empty.
    Box box;
    for (const Box& part : parts) {
        box.xmin = std::min(box.xmin, part.xmin), box.xmax = std::max(box.xmax, part.xmax);
        box.ymin = std::min(box.ymin, part.ymin), box.ymax = std::max(box.ymax, part.ymax);
    }
    return box;
}

}  // namespace corvaxel::raster
