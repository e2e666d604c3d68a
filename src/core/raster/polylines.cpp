// Flattening: the polylines a stroke is built from, and the precision curves, joins and caps are
// flattened at. A path without curves needs no flattening: its subpaths are copied on the pool.
#include "raster/polylines_p.hpp"

#include <algorithm>
#include <cmath>

#include "util/pool.hpp"

namespace corvaxel::raster {

namespace {

// Past this device extent curves are flattened more coarsely, so that an absurdly large curve
// cannot ask for billions of segments.
constexpr double kFullPrecisionExtent = 1e6;

}  // namespace

bool usable(const Path&, const Transform& t) {
    for (float v : {t.a, t.b, t.c, t.d, t.e, t.f})
        if (!std::isfinite(v)) return false;
    return true;
}

double transform_scale(const Transform& t) {
    const double s = std::sqrt(std::max(double(t.a) * t.a + double(t.b) * t.b, double(t.c) * t.c + double(t.d) * t.d));
    return std::isfinite(s) && s > 0 ? s : 1.0;
}

double approximation_scale(double extent, double scale) {
    extent *= scale;
    if (extent > kFullPrecisionExtent) scale *= kFullPrecisionExtent / extent;
    return scale;
}

double path_extent(const Path& path) { return std::max(double(path.xmax) - path.xmin, double(path.ymax) - path.ymin); }

bool has_curves(const Path& path) {
    for (PathVerb verb : path.verbs)
        if (verb == PathVerb::Quad || verb == PathVerb::Cubic) return true;
    return false;
}

// Each subpath is a run of consecutive points.
std::vector<Polyline> path_polylines(const Path& path) {
    std::vector<Polyline> lines;
    std::vector<std::size_t> starts;  // first point of each subpath
    std::size_t point = 0;
    for (PathVerb verb : path.verbs) {
        if (verb == PathVerb::Move) {
            lines.emplace_back();
            starts.push_back(point);
        }
        if (verb == PathVerb::Move || verb == PathVerb::Line) ++point;
        if (verb == PathVerb::Close && !lines.empty()) lines.back().closed = true;
    }
    starts.push_back(point);
    for (std::size_t k = 0; k < lines.size(); ++k) {
        Polyline& line = lines[k];
        const std::size_t first = starts[k] * 2, count = (starts[k + 1] - starts[k]) * 2;
        line.xy.resize(count);
        parallel_for(count, std::size_t{1} << 17, [&](std::size_t b, std::size_t e) {
            for (std::size_t i = b; i < e; ++i) line.xy[i] = path.coords[first + i];
        });
    }
    return lines;
}

}  // namespace corvaxel::raster
