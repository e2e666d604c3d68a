#include "scene/fast_paths.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "util/pool.hpp"

namespace corvaxel::scene {

namespace {

// Writes each run of usable points straight into the path as one subpath, simplifying while
// the points arrive: the whole line is a single pass with no buffer per run.
//
// Simplification works on segments. A segment starts at an anchor and gets its direction from
// the first point farther than τ from the anchor. Later points are skipped while they stay
// ahead of the anchor along that direction and the widest deviations seen on the left and on
// the right of the direction line add up to at most τ. The first point that does not fit ends
// the segment: the last point that did fit is emitted and anchors the next segment, whose
// direction runs towards the point that broke the old one. When the line doubled back inside
// the segment, the point that got farthest along the direction is emitted before the end point;
// without it a dense noisy line loses its excursions (points far outside τ of what is drawn).
// Every emitted point is an input point, and each run keeps its first and last point.
class RunWriter {
public:
    RunWriter(Path& path, bool simplify, double tau)
        // A tolerance that is not a positive number cannot measure anything: keep every point.
        : path_(path), simplify_(simplify && tau > 0), tau_(tau), tau2_(tau * tau) {}

    // Whether points are dropped along the way (else every usable point is kept).
    bool simplifies() const { return simplify_; }

    void add(Point q) {
        if (count_++ == 0) {
            path_.push_back(PathSegment::move_to(q));
            anchor_ = last_ = emitted_ = q;
            has_dir_ = false;
            left_ = right_ = 0;
        } else if (!simplify_) {
            path_.push_back(PathSegment::line_to(q));
        } else {
            step(q);
        }
    }

    // Ends the current run. A run of two points is kept as it is, even when both coincide.
    void flush() {
        if (simplify_ && count_ >= 2) {
            if (has_dir_) emit_farthest();
            if (count_ == 2 || !(last_ == emitted_)) emit(last_);
        }
        count_ = 0;
    }

private:
    void step(Point q) {
        if (has_dir_) {
            const double rx = q.x - anchor_.x, ry = q.y - anchor_.y;
            const double t = dir_.x * rx + dir_.y * ry;
            // The distance from the direction line, from the cross product with the unit direction:
            // |r|² − t²/|dir|² would cancel to nothing once the direction is far longer than the
            // deviations (one far point made every later point look collinear).
            const double c = unit_.x * ry - unit_.y * rx;
            const double d = std::fabs(c);
            if (c >= 0) left_ = std::max(left_, d);
            // A point behind the anchor always ends the segment, so spikes survive.
            if (!(t < 0)) {
                const double right = c >= 0 ? right_ : std::max(right_, d);
                if (!(left_ + right > tau_)) {
                    right_ = right;
                    last_ = q;
                    last_t_ = t;
                    if (t > far_t_) {
                        far_ = q;
                        far_t_ = t;
                    }
                    return;
                }
            }
            emit_farthest();
            emit(last_);
            left_ = right_ = 0;
            anchor_ = last_;
            has_dir_ = false;
        }
        // Points within τ of the anchor never set the direction.
        const double vx = q.x - anchor_.x, vy = q.y - anchor_.y;
        const double v2 = vx * vx + vy * vy;
        if (v2 > tau2_) {
            dir_ = {vx, vy};
            const double len = std::hypot(vx, vy);
            unit_ = {vx / len, vy / len};
            has_dir_ = true;
            far_ = q;
            far_t_ = last_t_ = v2;
        }
        last_ = q;
    }

    void emit_farthest() {
        if (far_t_ > last_t_) emit(far_);
    }

    void emit(Point p) {
        path_.push_back(PathSegment::line_to(p));
        emitted_ = p;
    }

    Path& path_;
    const bool simplify_;
    const double tau_, tau2_;
    std::size_t count_ = 0;  // points in the current run
    Point anchor_, dir_, unit_, last_, emitted_;
    Point far_;                      // the point farthest along dir_ in the current segment
    double far_t_ = 0, last_t_ = 0;  // dir_·(point − anchor_) of far_ and last_
    double left_ = 0, right_ = 0;    // widest distances from the direction line on each side
    bool has_dir_ = false;
};

// Points mapped on the pool per task: enough work to amortise a task.
constexpr std::size_t kMapGrain = 1 << 16;

// A line that keeps every point and whose points are all usable is one polyline: mapped on the
// pool straight into the path. False, with the path left empty, when a point is not usable (the
// line then falls into runs, which the writer handles in order).
bool map_whole_line(Path& path, std::span<const double> xs, std::span<const double> ys, const AxisMap& x,
                    const AxisMap& y, std::size_t n) {
    const std::span<Point> out = path.append_polyline(n);
    std::atomic<bool> all_usable{true};
    parallel_for(n, kMapGrain, [&](std::size_t b, std::size_t e) {
        bool ok = true;
        for (std::size_t i = b; i < e; ++i) {
            out[i] = map_point(x, y, xs[i], ys[i]);
            ok &= usable(out[i]);
        }
        if (!ok) all_usable.store(false, std::memory_order_relaxed);
    });
    if (all_usable.load()) return true;
    path.clear();
    return false;
}

}  // namespace

void add_line_xform(Scene& scene, std::span<const double> xs, std::span<const double> ys, const AxisMap& x,
                    const AxisMap& y, StrokeSpec stroke, bool simplify, double simplify_threshold) {
    const std::size_t n = std::min(xs.size(), ys.size());
    PathNode node;
    node.path.reserve(simplify ? n / 2 + 2 : n);
    RunWriter runs(node.path, simplify, simplify_threshold);
    if (!runs.simplifies() && n >= kMapGrain && map_whole_line(node.path, xs, ys, x, y, n)) {
        node.stroke = make_stroke(std::move(stroke));
        push_node(scene, Node{std::move(node)});
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const Point p = map_point(x, y, xs[i], ys[i]);
        if (usable(p))
            runs.add(p);
        else
            runs.flush();
    }
    runs.flush();
    // Simplified lines usually come out far shorter than the room reserved for them. A line uses
    // one point a segment, so both arrays were reserved and filled alike.
    if (node.path.capacity() / 2 > node.path.size()) node.path.shrink_to_fit();
    node.stroke = make_stroke(std::move(stroke));
    push_node(scene, Node{std::move(node)});
}

void add_band_xform(Scene& scene, std::span<const double> seq, std::span<const double> lo,
                    std::span<const double> hi, const AxisMap& x, const AxisMap& y, Color fill, bool swap_axes) {
    const std::size_t n = std::min({seq.size(), lo.size(), hi.size()});
    if (n < 2) return;
    PathNode node;
    Path& path = node.path;
    path.reserve(2 * n + 1, 2 * n);
    auto add = [&](double along, double bound) {
        const Point p = swap_axes ? map_point(x, y, bound, along) : map_point(x, y, along, bound);
        if (!usable(p)) return;
        path.push_back(path.empty() ? PathSegment::move_to(p) : PathSegment::line_to(p));
    };
    for (std::size_t i = 0; i < n; ++i) add(seq[i], lo[i]);
    for (std::size_t i = n; i-- > 0;) add(seq[i], hi[i]);
    if (path.size() <= 2) return;
    path.push_back(PathSegment::close());
    node.fill = fill;
    push_node(scene, Node{std::move(node)});
}

}  // namespace corvaxel::scene
