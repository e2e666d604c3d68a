// Internal to raster/: our stroker for open flattened polylines, the case every stroke of a scene
// comes down to (closed subpaths are given open from a seam, long lines in pieces). It outlines a
// polyline as one contour with the arithmetic of AGG's stroker (inner joins cut through the
// vertex where the width passes a neighbouring segment), so the two agree to rounding, but the
// round joins and caps cost no trigonometry per arc point: the angle step for the width and the
// flattening precision is worked out once per stroke, a round cap is a fixed table of rotations,
// and a round join takes one angle and one rotation and turns its offset by multiplication.
#pragma once

#include <agg_math.h>
#include <agg_trans_affine.h>

#include <cstddef>
#include <vector>

#include "raster/edges_p.hpp"
#include "raster/rasterizer.hpp"

namespace corvaxel::raster {

// A polyline point, the distance to the next one and, once the stroker has seen it, the offset
// of half the width across the segment to the next one, as (dx, dy) = half width × (ty, tx).
struct StrokePoint {
    double x, y, dist;
    double dx = 0, dy = 0;
};

// Appends the points of a polyline to `out`, merging points that coincide (within 1e-14) the way
// AGG's stroker does, each with the distance to the next.
class StrokePoints {
public:
    explicit StrokePoints(std::vector<StrokePoint>& out) : out_(out) { out_.clear(); }
    void add(double x, double y) {
        if (out_.empty()) {
            out_.push_back({x, y, 0});
            return;
        }
        StrokePoint& last = out_.back();
        const double d = agg::calc_distance(last.x, last.y, x, y);
        if (d > agg::vertex_dist_epsilon) {
            last.dist = d;
            out_.push_back({x, y, 0});
            dropped_ = false;
        } else {
            dropped_ = true, dropped_x_ = x, dropped_y_ = y;
        }
    }
    // The last of a run of coincident points at the end stands for the run.
    void finish();

private:
    std::vector<StrokePoint>& out_;
    bool dropped_ = false;
    double dropped_x_ = 0, dropped_y_ = 0;
};

class Stroker {
public:
    // `approx`: the flattening precision of round joins and caps, in device pixels per unit.
    Stroker(double width, Join join, double miter_limit, double approx, bool round_caps);

    // The outline of an open polyline (merged by StrokePoints) as one contour, mapped by `m`;
    // nothing for fewer than two points. Fills in the points' offsets.
    void outline(std::vector<StrokePoint>& v, Cap cap, const agg::trans_affine& m, EdgeSink& sink) const;
    // Room for the outline of an open polyline of n points: enough for all but the widest strokes.
    std::size_t points_hint(std::size_t n) const;

private:
    class Emit;
    void cap(Emit& out, const StrokePoint& v0, const StrokePoint& v1, double len, Cap cap_kind) const;
    // The join at v1 from segment (v0, v1), offset (dx1, dy1), to segment (v1, v2), offset
    // (dx2, dy2), whose turn is the cross product cp of the two segments.
    void join(Emit& out, const StrokePoint& v0, const StrokePoint& v1, const StrokePoint& v2, double len1,
              double len2, double dx1, double dy1, double dx2, double dy2, double cp) const;
    void miter(Emit& out, const StrokePoint& v0, const StrokePoint& v1, const StrokePoint& v2, double dx1, double dy1,
               double dx2, double dy2, bool revert, double limit, double dbevel) const;
    void arc(Emit& out, double x, double y, double dx1, double dy1, double dx2, double dy2) const;

    double w_;  // half the width
    Join join_;
    double miter_limit_, approx_;
    double step_;                    // the largest angle one chord of a round join or cap spans
    std::size_t join_points_;        // the most points a join of both sides usually takes
    std::vector<double> cap_turns_;  // cos, sin of each arc point's angle from a round cap's start
};

// Which stroker outlines the polylines: ours, or AGG's (kept as the reference ours is checked against).
enum class StrokerKind { Own, Agg };

// stroke_geometry with the stroker chosen.
Geometry stroke_geometry_by(StrokerKind kind, const Path& path, const StrokeStyle& style, const Transform& t,
                            const Viewport* view, std::size_t piece);

}  // namespace corvaxel::raster
