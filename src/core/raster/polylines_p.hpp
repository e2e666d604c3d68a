// Internal to raster/: paths flattened into polylines, and the precision they are flattened at.
// Curves are flattened at the transform's scale, relaxed for shapes far larger than any raster;
// paths without curves are read straight from their points.
#pragma once

#include <agg_basics.h>
#include <agg_trans_affine.h>

#include <vector>

#include "raster/rasterizer.hpp"
#include "util/buffer.hpp"

namespace corvaxel::raster {

// A flattened subpath in the space the stroke width is measured in.
struct Polyline {
    F64Data xy;
    bool closed = false;
    std::size_t size() const { return xy.size() / 2; }
};

inline agg::trans_affine to_agg(const Transform& t) { return agg::trans_affine(t.a, t.b, t.c, t.d, t.e, t.f); }

// A transform that is not finite everywhere draws nothing: curves flattened through infinities
// would never come out flat. Far but finite geometry is clipped to the guard as it is collected.
bool usable(const Path& path, const Transform& t);

// Pixels per unit of the transform (the larger axis), for flattening in user space.
double transform_scale(const Transform& t);

// Flattening precision: one device pixel, relaxed for shapes of an extent (in user units) far
// larger than any raster.
double approximation_scale(double extent, double scale);

double path_extent(const Path& path);

bool has_curves(const Path& path);

// Subpaths of a path without curves, read straight from its points (copied on the pool).
std::vector<Polyline> path_polylines(const Path& path);

// The subpaths an AGG vertex source emits (curves already flattened).
template <class Source>
std::vector<Polyline> collect_polylines(Source& source) {
    std::vector<Polyline> lines;
    source.rewind(0);
    double x, y;
    for (;;) {
        const unsigned cmd = source.vertex(&x, &y);
        if (agg::is_stop(cmd)) break;
        if (agg::is_move_to(cmd)) {
            lines.emplace_back();
            lines.back().xy.push_back(x);
            lines.back().xy.push_back(y);
        } else if (agg::is_vertex(cmd)) {
            if (lines.empty()) lines.emplace_back();
            lines.back().xy.push_back(x);
            lines.back().xy.push_back(y);
        } else if (agg::is_end_poly(cmd) && !lines.empty()) {
            lines.back().closed = agg::is_closed(cmd);
        }
    }
    return lines;
}

}  // namespace corvaxel::raster
