// Our stroker: an open polyline's outline as one contour, starting cap, the joins along one side,
// the end cap, the joins back along the other side. Offsets are (dx, -dy) = half width × (ty, -tx)
// for the unit direction t of a segment, as in AGG, so both build the same points.
#include "raster/stroker_p.hpp"

#include <agg_math.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvaxel::raster {

namespace {

// An inner join never cuts deeper than this many half widths from its vertex.
constexpr double kInnerMiterLimit = 1.01;

}  // namespace

void StrokePoints::finish() {
    if (!dropped_ || out_.size() < 2) return;
    out_.back().x = dropped_x_, out_.back().y = dropped_y_;
    for (;;) {
        StrokePoint& before = out_[out_.size() - 2];
        before.dist = agg::calc_distance(before.x, before.y, out_.back().x, out_.back().y);
        if (before.dist > agg::vertex_dist_epsilon || out_.size() < 3) break;
        out_.erase(out_.end() - 2);
    }
    if (out_.size() == 2 && !(out_[0].dist > agg::vertex_dist_epsilon)) out_.pop_back();
}

// Output points, mapped to device space, the first one starting the contour.
class Stroker::Emit {
public:
    Emit(const agg::trans_affine& m, EdgeSink& sink) : m_(m), sink_(sink) {}
    [[gnu::always_inline]] void operator()(double x, double y) {
        m_.transform(&x, &y);
        if (first_) {
            sink_.move_to(x, y);
            first_ = false;
        } else {
            sink_.line_to(x, y);
        }
    }

private:
    const agg::trans_affine& m_;
    EdgeSink& sink_;
    bool first_ = true;
};

Stroker::Stroker(double width, Join join, double miter_limit, double approx, bool round_caps)
    : w_(0.5 * width), join_(join), miter_limit_(miter_limit), approx_(approx) {
    // Chords of this angle stray from the arc by 1/8 pixel at most.
    step_ = 2 * std::acos(w_ / (w_ + 0.125 / approx_));
    if (round_caps) {
        // A cap turns half a circle in equal steps no larger than step_.
        const double n = std::floor(std::numbers::pi / step_);
        if (n >= 0 && n < 1e6) {
            const double da = std::numbers::pi / (n + 1);
            for (double k = 1; k <= n; ++k) {
                cap_turns_.push_back(std::cos(k * da));
                cap_turns_.push_back(std::sin(k * da));
            }
        }
    }
    // The inner side takes up to three points; the outer one two, or a round join's arc of at most
    // half a circle (counted up to 64 points: the outlines of wider strokes grow their storage).
    const double arc = join == Join::Round ? std::min(std::floor(std::numbers::pi / step_), 64.0) : 0.0;
    join_points_ = 5 + (arc >= 0 ? static_cast<std::size_t>(arc) : 0);
}

std::size_t Stroker::points_hint(std::size_t n) const {
    return n * join_points_ + cap_turns_.size() + 8;
}

void Stroker::outline(std::vector<StrokePoint>& v, Cap cap_kind, const agg::trans_affine& m, EdgeSink& sink) const {
    const std::size_t n = v.size();
    if (n < 2) return;
    // Each segment's offset once. Going back, a segment's offset and a vertex's turn are the exact
    // negations of those going forward (negation commutes with rounding), so both sides share them.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        v[i].dx = w_ * (v[i + 1].y - v[i].y) / v[i].dist;
        v[i].dy = w_ * (v[i + 1].x - v[i].x) / v[i].dist;
    }
    auto turn = [&](std::size_t i) { return agg::cross_product(v[i - 1].x, v[i - 1].y, v[i].x, v[i].y, v[i + 1].x, v[i + 1].y); };
    Emit out(m, sink);
    cap(out, v[0], v[1], v[0].dist, cap_kind);
    for (std::size_t i = 1; i + 1 < n; ++i)
        join(out, v[i - 1], v[i], v[i + 1], v[i - 1].dist, v[i].dist, v[i - 1].dx, v[i - 1].dy, v[i].dx, v[i].dy, turn(i));
    cap(out, v[n - 1], v[n - 2], v[n - 2].dist, cap_kind);
    for (std::size_t i = n - 2; i >= 1; --i)
        join(out, v[i + 1], v[i], v[i - 1], v[i].dist, v[i - 1].dist, -v[i].dx, -v[i].dy, -v[i - 1].dx, -v[i - 1].dy,
             -turn(i));
    sink.finish_contour();
}

void Stroker::cap(Emit& out, const StrokePoint& v0, const StrokePoint& v1, double len, Cap cap_kind) const {
    const double dx1 = (v1.y - v0.y) / len * w_;
    const double dy1 = (v1.x - v0.x) / len * w_;
    if (cap_kind != Cap::Round) {
        const double dx2 = cap_kind == Cap::Square ? dy1 : 0, dy2 = cap_kind == Cap::Square ? dx1 : 0;
        out(v0.x - dx1 - dx2, v0.y + dy1 - dy2);
        out(v0.x + dx1 - dx2, v0.y - dy1 - dy2);
        return;
    }
    // From the offset (-dx1, dy1) half a turn through the table's rotations.
    const double sx = -dx1, sy = dy1;
    out(v0.x + sx, v0.y + sy);
    for (std::size_t k = 0; k < cap_turns_.size(); k += 2) {
        const double c = cap_turns_[k], s = cap_turns_[k + 1];
        out(v0.x + (sx * c - sy * s), v0.y + (sx * s + sy * c));
    }
    out(v0.x + dx1, v0.y - dy1);
}

void Stroker::join(Emit& out, const StrokePoint& v0, const StrokePoint& v1, const StrokePoint& v2, double len1,
                   double len2, double dx1, double dy1, double dx2, double dy2, double cp) const {
    if (cp > 0) {
        // The inner side: the miter point while it lies within both segments' reach, else a cut
        // through the vertex, so a width passing a segment's length cannot turn the outline inside out.
        const double limit = std::max(std::min(len1, len2) / w_, kInnerMiterLimit);
        const double ddx = dx1 - dx2, ddy = dy1 - dy2, d2 = ddx * ddx + ddy * ddy;
        if (d2 < len1 * len1 && d2 < len2 * len2) {
            miter(out, v0, v1, v2, dx1, dy1, dx2, dy2, true, limit, 0);
        } else {
            out(v1.x + dx1, v1.y - dy1);
            out(v1.x, v1.y);
            out(v1.x + dx2, v1.y - dy2);
        }
        return;
    }
    // The outer side.
    const double mx = (dx1 + dx2) / 2, my = (dy1 + dy2) / 2;
    const double dbevel = std::sqrt(mx * mx + my * my);
    if (join_ != Join::Miter && approx_ * (w_ - dbevel) < w_ / 1024.0) {
        // Nearly straight on: a bevel or an arc would not show, one point does.
        double x, y;
        if (agg::calc_intersection(v0.x + dx1, v0.y - dy1, v1.x + dx1, v1.y - dy1, v1.x + dx2, v1.y - dy2, v2.x + dx2,
                                   v2.y - dy2, &x, &y))
            out(x, y);
        else
            out(v1.x + dx1, v1.y - dy1);
        return;
    }
    switch (join_) {
        case Join::Round: arc(out, v1.x, v1.y, dx1, -dy1, dx2, -dy2); break;
        case Join::Bevel:
            out(v1.x + dx1, v1.y - dy1);
            out(v1.x + dx2, v1.y - dy2);
            break;
        default: miter(out, v0, v1, v2, dx1, dy1, dx2, dy2, false, miter_limit_, dbevel); break;
    }
}

// The miter point of the two offset lines, or where it lies farther than `limit` half widths from
// the vertex: a bevel (`revert`), or the miter cut square at the limit.
void Stroker::miter(Emit& out, const StrokePoint& v0, const StrokePoint& v1, const StrokePoint& v2, double dx1,
                    double dy1, double dx2, double dy2, bool revert, double limit, double dbevel) const {
    double xi = v1.x, yi = v1.y, di = 1;
    const double lim = w_ * limit;
    bool exceeded = true, parallel = true;
    if (agg::calc_intersection(v0.x + dx1, v0.y - dy1, v1.x + dx1, v1.y - dy1, v1.x + dx2, v1.y - dy2, v2.x + dx2,
                               v2.y - dy2, &xi, &yi)) {
        di = agg::calc_distance(v1.x, v1.y, xi, yi);
        if (di <= lim) {
            out(xi, yi);
            exceeded = false;
        }
        parallel = false;
    } else {
        // Parallel offsets: the line goes straight on (one point) or turns back.
        const double x2 = v1.x + dx1, y2 = v1.y - dy1;
        if ((agg::cross_product(v0.x, v0.y, v1.x, v1.y, x2, y2) < 0.0) ==
            (agg::cross_product(v1.x, v1.y, v2.x, v2.y, x2, y2) < 0.0)) {
            out(v1.x + dx1, v1.y - dy1);
            exceeded = false;
        }
    }
    if (!exceeded) return;
    if (revert) {
        out(v1.x + dx1, v1.y - dy1);
        out(v1.x + dx2, v1.y - dy2);
    } else if (parallel) {
        out(v1.x + dx1 + dy1 * limit, v1.y - dy1 + dx1 * limit);
        out(v1.x + dx2 - dy2 * limit, v1.y - dy2 - dx2 * limit);
    } else {
        const double x1 = v1.x + dx1, y1 = v1.y - dy1, x2 = v1.x + dx2, y2 = v1.y - dy2;
        const double t = (lim - dbevel) / (di - dbevel);
        out(x1 + (xi - x1) * t, y1 + (yi - y1) * t);
        out(x2 + (xi - x2) * t, y2 + (yi - y2) * t);
    }
}

// The arc around (x, y) from offset (dx1, dy1) to offset (dx2, dy2), counterclockwise in equal
// steps no larger than step_: one angle and one rotation, then multiplications.
void Stroker::arc(Emit& out, double x, double y, double dx1, double dy1, double dx2, double dy2) const {
    out(x + dx1, y + dy1);
    double sweep = std::atan2(dx1 * dy2 - dy1 * dx2, dx1 * dx2 + dy1 * dy2);
    if (sweep < 0) sweep += 2 * std::numbers::pi;
    const double n = std::floor(sweep / step_);
    if (n >= 1 && n < 1e6) {
        const double da = sweep / (n + 1);
        const double c = std::cos(da), s = std::sin(da);
        double rx = dx1, ry = dy1;
        for (double k = 0; k < n; ++k) {
            const double t = rx * c - ry * s;
            ry = rx * s + ry * c;
            rx = t;
            out(x + rx, y + ry);
        }
    }
    out(x + dx2, y + dy2);
}

}  // namespace corvaxel::raster
