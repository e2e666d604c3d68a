// Fills: a path flattened under its transform into device edges, and the filled rectangle the
// renderer recognises in clips (a rectangle needs no mask where it covers whole pixels).
#include <agg_conv_curve.h>
#include <agg_conv_transform.h>

#include <algorithm>
#include <optional>

#include "raster/agg_source_p.hpp"
#include "raster/edges_p.hpp"
#include "raster/polylines_p.hpp"

namespace corvaxel::raster {

void Geometry::add(Edges edges) {
    if (edges.empty()) return;
    if (parts.empty()) {
        xmin = edges.xmin, xmax = edges.xmax, ymin = edges.ymin, ymax = edges.ymax;
    } else {
        xmin = std::min(xmin, edges.xmin), xmax = std::max(xmax, edges.xmax);
        ymin = std::min(ymin, edges.ymin), ymax = std::max(ymax, edges.ymax);
    }
    parts.push_back(std::move(edges));
}

Geometry fill_geometry(const Path& path, FillRule rule, const Transform& t) {
    if (!usable(path, t)) return {};
    PathSource source(path);
    agg::trans_affine m = to_agg(t);
    agg::conv_transform<PathSource> device(source, m);
    agg::conv_curve<agg::conv_transform<PathSource>> curves(device);
    curves.approximation_scale(approximation_scale(path_extent(path), transform_scale(t)) / transform_scale(t));
    Geometry g;
    g.rule = rule;
    if (auto edges = collect(curves)) g.add(std::move(*edges));
    return g;
}

bool ClipRect::covers(double px0, double py0, double px1, double py1) const {
    // Within this much of a pixel's edge, an edge or corner pixel's coverage still rounds to full
    // (a corner's (1 - 5e-4)² of a pixel makes 254.7, which rounds to 255).
    constexpr double slack = 5e-4;
    return x0 <= px0 + slack && y0 <= py0 + slack && x1 >= px1 - slack && y1 >= py1 - slack;
}

std::optional<ClipRect> rectangle_of(const Geometry& g) {
    if (g.parts.size() != 1 || g.coverage != 1.0f) return std::nullopt;
    // One closed contour of four sides (repeated points aside), turning between horizontal and
    // vertical at every corner, is the rectangle of its bounds, and its two vertical sides give
    // every pixel the same coverage whichever corner it starts at and whichever way it turns.
    const std::vector<float>& p = g.parts[0].pts;
    if (p.size() > 16) return std::nullopt;
    int sides = 0;
    bool horizontal = false;
    for (std::size_t i = 0; i + 3 < p.size(); i += 2) {
        const float dx = p[i + 2] - p[i], dy = p[i + 3] - p[i + 1];
        if (dx == 0 && dy == 0) continue;
        if (dx != 0 && dy != 0) return std::nullopt;
        if (sides > 0 && (dx != 0) == horizontal) return std::nullopt;
        horizontal = dx != 0;
        ++sides;
    }
    if (sides != 4) return std::nullopt;
    return ClipRect{g.xmin, g.ymin, g.xmax, g.ymax};
}

Geometry rectangle_geometry(const ClipRect& r) {
    PathBuilder b;
    b.move_to(r.x0, r.y0);
    b.line_to(r.x1, r.y0);
    b.line_to(r.x1, r.y1);
    b.line_to(r.x0, r.y1);
    b.close();
    const auto path = b.finish();
    return path ? fill_geometry(*path, FillRule::NonZero, Transform{}) : Geometry{};
}

}  // namespace corvaxel::raster
