// Device geometry: AGG flattens curves, dashes and strokes; the result is stored as chunked edges.
#include <agg_conv_curve.h>
#include <agg_conv_dash.h>
#include <agg_conv_stroke.h>
#include <agg_conv_transform.h>
#include <agg_trans_affine.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "raster/agg_source.hpp"
#include "raster/rasterizer.hpp"
#include "util/pool.hpp"

namespace corvaxel::raster {

namespace {

constexpr std::uint32_t kChunkEdges = 64;

// Past this device extent curves are flattened more coarsely, so that an absurdly large curve
// cannot ask for billions of segments.
constexpr double kFullPrecisionExtent = 1e6;

// Dashing a path into more dashes than this would only burn memory; such a stroke is drawn solid.
constexpr double kMaxDashes = 4e6;

// Device coordinates are stored in single precision; contours reaching past this guard are
// clipped to it first (in double precision), so one far point cannot overflow them or take the
// rest of its outline with it.
constexpr double kGuard = 1e30;

// The part of a closed contour inside the guard square (x, y pairs), one side at a time.
// Clipping a closed polygon to a convex region keeps the winding number of every point inside
// the region, so what is drawn there does not change, whatever the fill rule.
void clip_to_guard(std::vector<double>& xy) {
    std::vector<double> out;
    for (int side = 0; side < 4 && xy.size() >= 4; ++side) {
        const int axis = side & 1;                         // 0: x, 1: y
        const double limit = side < 2 ? -kGuard : kGuard;  // lower sides first
        auto inside = [&](std::size_t i) { return side < 2 ? xy[i + axis] >= limit : xy[i + axis] <= limit; };
        out.clear();
        const std::size_t n = xy.size();
        for (std::size_t i = 0; i < n; i += 2) {
            const std::size_t j = (i + 2) % n;  // the edge from point i to point j
            const bool in_i = inside(i), in_j = inside(j);
            if (in_i) out.insert(out.end(), {xy[i], xy[i + 1]});
            if (in_i != in_j) {
                const double t = (limit - xy[i + axis]) / (xy[j + axis] - xy[i + axis]);
                double p[2] = {xy[i] + t * (xy[j] - xy[i]), xy[i + 1] + t * (xy[j + 1] - xy[i + 1])};
                p[axis] = limit;
                out.insert(out.end(), {p[0], p[1]});
            }
        }
        xy.swap(out);
    }
}

class EdgeSink {
public:
    explicit EdgeSink(Edges& out, bool reverse = false) : out_(out), reverse_(reverse) {}

    void move_to(double x, double y) {
        finish_contour();
        contour_start_ = out_.pts.size() / 2;
        push(x, y);
    }
    void line_to(double x, double y) { push(x, y); }
    void finish_contour() {
        if (far_) clip_far_contour();
        const std::size_t end = out_.pts.size() / 2;
        const std::size_t n = end - contour_start_;
        if (n < 2) {
            out_.pts.resize(contour_start_ * 2);
            return;
        }
        if (reverse_) {
            // Same outline, opposite winding: reverse the points after the first.
            for (std::size_t i = contour_start_ + 1, j = end - 1; i < j; ++i, --j) {
                std::swap(out_.pts[i * 2], out_.pts[j * 2]);
                std::swap(out_.pts[i * 2 + 1], out_.pts[j * 2 + 1]);
            }
        }
        // Closing edge back to the first point, so every edge is a pair of consecutive points.
        push_float(out_.pts[contour_start_ * 2], out_.pts[contour_start_ * 2 + 1]);
        // Edges run from point contour_start_ to point end (the repeated first point).
        for (std::size_t b = contour_start_; b < end; b += kChunkEdges) {
            const std::size_t e = std::min<std::size_t>(b + kChunkEdges, end);
            float ymin = out_.pts[b * 2 + 1], ymax = ymin;
            for (std::size_t i = b + 1; i <= e; ++i) {
                const float y = out_.pts[i * 2 + 1];
                ymin = y < ymin ? y : ymin;
                ymax = y > ymax ? y : ymax;
            }
            out_.chunks.push_back({static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(e), ymin, ymax});
        }
        contour_start_ = out_.pts.size() / 2;
    }
    // Bounds of everything pushed; false when a coordinate was not finite.
    bool finish() {
        finish_contour();
        out_.xmin = xmin_, out_.xmax = xmax_, out_.ymin = ymin_, out_.ymax = ymax_;
        return finite_ && out_.pts.size() / 2 <= 0x7FFFFFFFu;
    }

private:
    void push(double x, double y) {
        if (far_) {
            far_xy_.insert(far_xy_.end(), {x, y});
            return;
        }
        if (!(std::abs(x) <= kGuard && std::abs(y) <= kGuard)) {
            if (!(std::isfinite(x) && std::isfinite(y))) {
                finite_ = false;
                return;
            }
            // The first point past the guard: this contour is collected in double precision and
            // clipped when it ends.
            far_ = true;
            far_xy_.assign(out_.pts.begin() + static_cast<std::ptrdiff_t>(contour_start_ * 2), out_.pts.end());
            out_.pts.resize(contour_start_ * 2);
            far_xy_.insert(far_xy_.end(), {x, y});
            return;
        }
        push_float(x, y);
    }
    void clip_far_contour() {
        far_ = false;
        for (double v : far_xy_) finite_ = finite_ && std::isfinite(v);
        if (finite_) clip_to_guard(far_xy_);
        if (!finite_) far_xy_.clear();
        for (std::size_t i = 0; i < far_xy_.size(); i += 2) push_float(far_xy_[i], far_xy_[i + 1]);
        far_xy_.clear();
    }
    void push_float(double x, double y) {
        const float fx = static_cast<float>(x), fy = static_cast<float>(y);
        xmin_ = fx < xmin_ ? fx : xmin_;
        xmax_ = fx > xmax_ ? fx : xmax_;
        ymin_ = fy < ymin_ ? fy : ymin_;
        ymax_ = fy > ymax_ ? fy : ymax_;
        out_.pts.push_back(fx);
        out_.pts.push_back(fy);
    }
    Edges& out_;
    bool reverse_;
    std::size_t contour_start_ = 0;
    bool finite_ = true;
    bool far_ = false;            // the current contour reaches past the guard
    std::vector<double> far_xy_;  // its points so far
    float xmin_ = INFINITY, ymin_ = INFINITY, xmax_ = -INFINITY, ymax_ = -INFINITY;
};

// The edges of everything the source emits; nothing when a coordinate is not finite.
template <class Source>
std::optional<Edges> collect(Source& source, bool reverse = false) {
    Edges edges;
    EdgeSink sink(edges, reverse);
    source.rewind(0);
    double x, y;
    for (;;) {
        const unsigned cmd = source.vertex(&x, &y);
        if (agg::is_stop(cmd)) break;
        if (agg::is_move_to(cmd))
            sink.move_to(x, y);
        else if (agg::is_vertex(cmd))
            sink.line_to(x, y);
        else if (agg::is_end_poly(cmd))
            sink.finish_contour();
    }
    // Geometry that left the representable range draws nothing rather than something wrong.
    if (!sink.finish()) return std::nullopt;
    return edges;
}

agg::trans_affine to_agg(const Transform& t) { return agg::trans_affine(t.a, t.b, t.c, t.d, t.e, t.f); }

// Pixels per unit of the transform (the larger axis), for flattening in user space.
double transform_scale(const Transform& t) {
    const double s = std::sqrt(std::max(double(t.a) * t.a + double(t.b) * t.b, double(t.c) * t.c + double(t.d) * t.d));
    return std::isfinite(s) && s > 0 ? s : 1.0;
}

// Flattening precision: one device pixel, relaxed for shapes of an extent (in user units) far
// larger than any raster.
double approximation_scale(double extent, double scale) {
    extent *= scale;
    if (extent > kFullPrecisionExtent) scale *= kFullPrecisionExtent / extent;
    return scale;
}

double path_extent(const Path& path) { return std::max(double(path.xmax) - path.xmin, double(path.ymax) - path.ymin); }

agg::line_cap_e to_agg(Cap cap) {
    switch (cap) {
        case Cap::Round: return agg::round_cap;
        case Cap::Square: return agg::square_cap;
        default: return agg::butt_cap;
    }
}

agg::line_join_e to_agg(Join join) {
    switch (join) {
        case Join::Round: return agg::round_join;
        case Join::Bevel: return agg::bevel_join;
        default: return agg::miter_join;
    }
}

// A flattened subpath in the space the stroke width is measured in.
struct Polyline {
    F64Data xy;
    bool closed = false;
    std::size_t size() const { return xy.size() / 2; }
};

template <class Source>
std::vector<Polyline> collect_polylines(Source& source);

// Subpaths of a path without curves, read straight from its points: each subpath is a run of
// consecutive points, copied on the pool.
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

bool has_curves(const Path& path) {
    for (PathVerb verb : path.verbs)
        if (verb == PathVerb::Quad || verb == PathVerb::Cubic) return true;
    return false;
}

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

// Vertices [begin, end) of a polyline as an AGG vertex source. With a seam (the index k of a
// segment with a length), a closed polyline is given as the open line from the middle of segment
// k once around back to it: stroked with butt ends, the two ends meet flush, and the outline is one
// contour, so its inner side can never cancel its outer side the way the two contours of a closed
// stroke do once the width exceeds the shape.
class PolylineSource {
public:
    PolylineSource(const Polyline& line, std::size_t begin, std::size_t end, bool closed,
                   std::optional<std::size_t> seam = std::nullopt)
        : line_(line), begin_(begin), end_(end), closed_(closed) {
        if (seam) {
            const std::size_t k = *seam;
            mid_x_ = 0.5 * (line.xy[k * 2] + line.xy[k * 2 + 2]);
            mid_y_ = 0.5 * (line.xy[k * 2 + 1] + line.xy[k * 2 + 3]);
            begin_ = k + 1, end_ = k + 1 + line.size();
            closed_ = false, seam_ = true;
        }
    }
    void rewind(unsigned) { i_ = begin_, done_ = false, mid_count_ = 0; }
    unsigned vertex(double* x, double* y) {
        if (seam_ && (i_ == begin_ ? mid_count_ == 0 : i_ == end_ && mid_count_ == 1)) {
            *x = mid_x_, *y = mid_y_;
            return mid_count_++ == 0 ? agg::path_cmd_move_to : agg::path_cmd_line_to;
        }
        if (i_ < end_) {
            const std::size_t k = i_ < line_.size() ? i_ : i_ - line_.size();
            *x = line_.xy[k * 2], *y = line_.xy[k * 2 + 1];
            return i_++ == begin_ && !seam_ ? agg::path_cmd_move_to : agg::path_cmd_line_to;
        }
        if (closed_ && !done_) {
            done_ = true;
            return unsigned(agg::path_cmd_end_poly) | unsigned(agg::path_flags_close);
        }
        return agg::path_cmd_stop;
    }

private:
    const Polyline& line_;
    std::size_t begin_, end_, i_ = 0;
    bool closed_, done_ = false;
    bool seam_ = false;
    int mid_count_ = 0;
    double mid_x_ = 0, mid_y_ = 0;
};

// Long open subpaths are stroked in pieces on the pool. Pieces overlap by one segment, and the
// stroke of that shared segment alone is added with reversed winding: the two pieces and the
// reversed segment sum to exactly the whole stroke's coverage, since area accumulation is linear
// and the shared segment's outline is what both pieces have in common. That holds when the piece
// ends cannot poke out of the true outline: butt caps, or round caps with round joins.

struct StrokeUnit {
    std::size_t line, begin, end;
    bool closed, reverse;
    std::optional<std::size_t> seam = std::nullopt;  // closed lines stroked as one open outline
};

// The first segment of a closed polyline with a length (its index), or nothing.
std::optional<std::size_t> first_segment(const Polyline& line) {
    for (std::size_t k = 0; k + 1 < line.size(); ++k)
        if (line.xy[k * 2] != line.xy[k * 2 + 2] || line.xy[k * 2 + 1] != line.xy[k * 2 + 3]) return k;
    return std::nullopt;
}

// The outline's pieces; nothing when a coordinate is not finite.
// A box in the space the polylines are stroked in; a polyline whose points all lie on one side of
// it strokes nothing inside it.
using CullBox = std::array<double, 4>;

bool outside(const Polyline& line, const CullBox& box) {
    bool left = true, right = true, above = true, below = true;
    for (std::size_t i = 0; i < line.xy.size(); i += 2) {
        const double x = line.xy[i], y = line.xy[i + 1];
        left &= x < box[0], right &= x > box[2], above &= y < box[1], below &= y > box[3];
        if (!(left || right || above || below)) return false;
    }
    return true;
}

std::vector<Edges> stroke_polylines(const std::vector<Polyline>& lines, const StrokeStyle& style, float width,
                                    double approx, const agg::trans_affine& to_device, const CullBox* cull,
                                    std::size_t piece) {
    const bool splittable = style.cap == Cap::Butt || (style.cap == Cap::Round && style.join == Join::Round);
    std::vector<StrokeUnit> units;
    for (std::size_t li = 0; li < lines.size(); ++li) {
        const Polyline& line = lines[li];
        const std::size_t n = line.size();
        if (cull && outside(line, *cull)) continue;
        if (line.closed) {
            if (const auto k = first_segment(line)) {
                units.push_back({li, 0, n, true, false, k});
                continue;
            }
        }
        if (line.closed || !splittable || n < 2 * piece) {
            units.push_back({li, 0, n, line.closed, false});
            continue;
        }
        std::size_t begin = 0;
        while (begin + 1 < n) {
            std::size_t j = begin + piece;
            // The shared segment (j, j + 1) must have a length, or the stroker would merge its ends.
            while (j + 1 < n && line.xy[j * 2] == line.xy[j * 2 + 2] && line.xy[j * 2 + 1] == line.xy[j * 2 + 3]) ++j;
            if (j + 1 >= n || n - j < piece / 2) {
                units.push_back({li, begin, n, false, false});
                break;
            }
            units.push_back({li, begin, j + 2, false, false});
            units.push_back({li, j, j + 2, false, true});
            begin = j;
        }
    }
    std::vector<std::optional<Edges>> parts(units.size());
    parallel_for(units.size(), 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) {
            const StrokeUnit& u = units[i];
            PolylineSource source(lines[u.line], u.begin, u.end, u.closed, u.seam);
            agg::conv_stroke<PolylineSource> stroke(source);
            stroke.width(width);
            stroke.line_cap(to_agg(u.seam ? Cap::Butt : style.cap));
            stroke.line_join(to_agg(style.join));
            stroke.miter_limit(style.miter_limit);
            // Where the width passes a neighbouring segment's length, the inner side runs through the
            // vertex instead of to a far miter point that would turn the outline inside out.
            stroke.inner_join(agg::inner_jag);
            stroke.approximation_scale(approx);
            agg::trans_affine m = to_device;
            agg::conv_transform<agg::conv_stroke<PolylineSource>> device(stroke, m);
            parts[i] = collect(device, u.reverse);
        }
    });
    std::vector<Edges> all;
    all.reserve(parts.size());
    for (auto& part : parts) {
        if (!part) return {};
        all.push_back(std::move(*part));
    }
    return all;
}

// The part [t0, t1] of the segment p→q inside `box` (Liang–Barsky); false when none is.
bool clip_segment(const double* p, const double* q, const CullBox& box, double& t0, double& t1) {
    t0 = 0, t1 = 1;
    const double d[2] = {q[0] - p[0], q[1] - p[1]};
    for (int axis = 0; axis < 2; ++axis) {
        const double lo = box[axis] - p[axis], hi = box[axis + 2] - p[axis];
        if (d[axis] == 0) {
            if (lo > 0 || hi < 0) return false;
            continue;
        }
        double a = lo / d[axis], b = hi / d[axis];
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a), t1 = std::min(t1, b);
    }
    return t0 <= t1;
}

// A dash pattern walked along a line: which interval the current position is in and how much of
// it is left. Even intervals are drawn, odd ones are gaps.
class DashCursor {
public:
    DashCursor(const std::vector<float>& dash, double period) : dash_(dash), period_(period) {}
    // Moves to arc length `s` of a line whose pattern starts at `phase`.
    void seek(double phase, double s) {
        double pos = std::fmod(phase + s, period_);
        if (!(pos >= 0)) pos = pos < 0 ? pos + period_ : 0;
        i_ = 0;
        while (i_ + 1 < dash_.size() && pos >= dash_[i_]) pos -= dash_[i_++];
        left_ = std::max(0.0, dash_[i_] - pos);
    }
    bool drawn() const { return i_ % 2 == 0; }
    double left() const { return left_; }
    void next() {
        i_ = (i_ + 1) % dash_.size();
        left_ = dash_[i_];
    }
    void advance(double d) { left_ -= d; }

private:
    const std::vector<float>& dash_;
    double period_;
    std::size_t i_ = 0;
    double left_ = 0;
};

// The dashes of `lines` (in the space the pattern is measured in) as open polylines, the pattern
// restarting at `phase` on every subpath. Only what lies inside `box` is dashed, with the phase
// carried across the parts left out, so a far point neither costs dashes nor moves one. Nothing
// when more than `max_dashes` would be made.
std::optional<std::vector<Polyline>> dash_polylines(const std::vector<Polyline>& lines, const std::vector<float>& dash,
                                                    double period, double phase, const CullBox* box,
                                                    double max_dashes) {
    std::vector<Polyline> out;
    DashCursor cursor(dash, period);
    for (const Polyline& line : lines) {
        const std::size_t n = line.size();
        if (n < 2) continue;
        const std::size_t segments = line.closed ? n : n - 1;
        double s = 0;             // arc length at the start of the segment
        bool contiguous = false;  // the cursor stands where this segment starts
        bool open = false;        // the last dash in `out` goes on into this segment
        cursor.seek(phase, 0);
        for (std::size_t k = 0; k < segments; ++k) {
            const double* p = &line.xy[k * 2];
            const double* q = &line.xy[(k + 1 == n ? 0 : k + 1) * 2];
            const double len = std::hypot(q[0] - p[0], q[1] - p[1]);
            if (!(len > 0)) continue;
            double t0 = 0, t1 = 1;
            if (box && !clip_segment(p, q, *box, t0, t1)) {
                s += len, contiguous = open = false;
                continue;
            }
            if (t0 > 0 || !contiguous) {
                open = false;
                cursor.seek(phase, s + t0 * len);
            }
            double at = t0 * len;
            const double end = t1 * len;
            auto point = [&](double d, Polyline& to) {
                const double t = d / len;
                to.xy.push_back(p[0] + t * (q[0] - p[0]));
                to.xy.push_back(p[1] + t * (q[1] - p[1]));
            };
            while (at < end) {
                const double step = std::min(cursor.left(), end - at);
                if (cursor.drawn()) {
                    if (!open) {
                        if (static_cast<double>(out.size()) >= max_dashes) return std::nullopt;
                        out.emplace_back();
                        point(at, out.back());
                        open = true;
                    }
                    point(at + step, out.back());
                }
                at += step;
                cursor.advance(step);
                if (cursor.left() <= 0) {
                    cursor.next();
                    open = false;
                }
            }
            contiguous = t1 >= 1;
            open = open && contiguous;
            s += len;
        }
    }
    return out;
}

// The polylines the stroke is built from: the dashes when the pattern is usable, otherwise the
// lines themselves. A pattern whose period is under a device pixel (or that would make too many
// dashes) looks like a lighter solid line, so it is drawn as one with its duty cycle as coverage.
std::vector<Polyline> dash_or_solid(std::vector<Polyline> lines, const StrokeStyle& style, double pixels_per_unit,
                                    const CullBox* box, float& coverage) {
    double period = 0, drawn = 0;
    for (std::size_t i = 0; i < style.dash.size(); ++i) (i % 2 ? period : drawn) += style.dash[i];
    period += drawn;
    if (style.dash.size() < 2 || !(period > 0) || !std::isfinite(period)) return lines;
    if (period * pixels_per_unit >= 1) {
        if (auto dashes = dash_polylines(lines, style.dash, period, style.dash_phase, box, kMaxDashes))
            return std::move(*dashes);
    }
    coverage *= static_cast<float>(drawn / period);
    return lines;
}

}  // namespace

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

// A transform that is not finite everywhere draws nothing: curves flattened through infinities
// would never come out flat. Far but finite geometry is clipped to the guard as it is collected.
bool usable(const Path&, const Transform& t) {
    for (float v : {t.a, t.b, t.c, t.d, t.e, t.f})
        if (!std::isfinite(v)) return false;
    return true;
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

// The viewport mapped back into the space a stroke is built in, grown by how far the stroke can
// reach from its centre line (miters, square caps) plus a pixel; nothing when the map is singular.
std::optional<CullBox> cull_box(const Viewport& view, const agg::trans_affine& to_device, double reach,
                                double device_reach = 0) {
    if (!(view.x1 > view.x0 && view.y1 > view.y0)) return std::nullopt;
    agg::trans_affine inverse = to_device;
    const double det = inverse.determinant();
    if (!(std::abs(det) > 1e-300) || !std::isfinite(det)) return std::nullopt;
    inverse.invert();
    CullBox box{INFINITY, INFINITY, -INFINITY, -INFINITY};
    const double grow = 1 + device_reach;
    for (double x : {view.x0 - grow, view.x1 + grow})
        for (double y : {view.y0 - grow, view.y1 + grow}) {
            double u = x, v = y;
            inverse.transform(&u, &v);
            box = {std::min(box[0], u), std::min(box[1], v), std::max(box[2], u), std::max(box[3], v)};
        }
    box = {box[0] - reach, box[1] - reach, box[2] + reach, box[3] + reach};
    for (double b : box)
        if (!std::isfinite(b)) return std::nullopt;
    return box;
}

// The approximation scale for the round joins and caps of a stroke far wider than the raster.
// Each is an arc of the half width around its vertex, and flattening it into chords only loses
// the sliver between chord and arc, all of it farther from the vertex than r·cos(δ/2) for chords
// of angle δ. Where every vertex has the whole viewport within that distance, or lies farther than
// the half width from all of it, the sliver is never seen, and a few chords do what thousands would.
double arc_approximation(const std::vector<Polyline>& lines, double width, const agg::trans_affine& m,
                         const Viewport& view, double approx) {
    // The smallest device half width over all directions (the transform's smaller singular value).
    const double a = m.sx, b = m.shy, c = m.shx, d = m.sy;
    const double frob = a * a + b * b + c * c + d * d, det = std::abs(a * d - b * c);
    const double smin = std::sqrt(std::max(0.0, 0.5 * (frob - std::sqrt(std::max(0.0, frob * frob - 4 * det * det)))));
    const double r = 0.5 * width * smin;
    const double x0 = view.x0 - 1, y0 = view.y0 - 1, x1 = view.x1 + 1, y1 = view.y1 + 1;
    if (!(r > 4 * std::hypot(x1 - x0, y1 - y0))) return approx;
    double nearest_ring = 0;  // the largest far-corner distance among vertices near enough to matter
    for (const Polyline& line : lines)
        for (std::size_t i = 0; i < line.xy.size(); i += 2) {
            double x = line.xy[i], y = line.xy[i + 1];
            m.transform(&x, &y);
            const double fx = std::max(std::abs(x - x0), std::abs(x - x1)), fy = std::max(std::abs(y - y0), std::abs(y - y1));
            const double nx = std::max({x0 - x, 0.0, x - x1}), ny = std::max({y0 - y, 0.0, y - y1});
            if (std::hypot(nx, ny) > r) continue;  // the viewport lies wholly outside this arc
            nearest_ring = std::max(nearest_ring, std::hypot(fx, fy));
            if (!(nearest_ring < 0.5 * r)) return approx;
        }
    // Chords of at most 60 degrees, or fewer where the ring allows: cos(δ/2) = max(ring / r, cos 30°).
    const double cos_half = std::max(nearest_ring / r, std::cos(M_PI / 6));
    const double user_half = 0.5 * width;
    return std::min(approx, 0.125 / (user_half * (1 / cos_half - 1)));
}

Geometry stroke_geometry(const Path& path, const StrokeStyle& style, const Transform& t, const Viewport* view,
                         std::size_t piece) {
    const double w = style.width;
    if (!(w >= 0) || !std::isfinite(w) || !usable(path, t)) return {};
    // Extent of the width along both axes after the transform, as max + min/2 of the components.
    auto extent = [](double x, double y) {
        x = std::abs(x), y = std::abs(y);
        return std::max(x, y) + 0.5 * std::min(x, y);
    };
    const double l1 = extent(t.a * w, t.b * w), l2 = extent(t.c * w, t.d * w);
    const bool hairline = w == 0 || (l1 <= 1 && l2 <= 1);
    const double scale = transform_scale(t);
    // Curves are flattened at the precision their extent allows; round joins and caps are arcs of
    // half the width wherever the path runs, so their precision depends on the width alone.
    const double approx = approximation_scale(w, scale);

    PathSource source(path);
    agg::conv_curve<PathSource> curves(source);
    curves.approximation_scale(approximation_scale(std::max(path_extent(path), w), scale));
    agg::trans_affine m = to_agg(t);

    // Half the width times the miter limit (square caps reach half a width times the square root of
    // two, which the limit of 4 covers).
    auto reach = [&](double width) { return 0.5 * width * std::max<double>(style.miter_limit, 1.5) + 1.0; };
    const auto cull = view && !hairline ? cull_box(*view, m, reach(w)) : std::nullopt;
    const CullBox* cull_ptr = cull ? &*cull : nullptr;

    Geometry g;
    std::vector<Polyline> lines = has_curves(path) ? collect_polylines(curves) : path_polylines(path);
    if (hairline) {
        // Dashes are measured in user space; the one-pixel outline is built in device space.
        g.coverage = w == 0 ? 1.0f : static_cast<float>((l1 + l2) / 2);
        const auto dash_box = view ? cull_box(*view, m, 0, reach(1.0)) : std::nullopt;
        lines = dash_or_solid(std::move(lines), style, scale, dash_box ? &*dash_box : nullptr, g.coverage);
        for (Polyline& line : lines)
            for (std::size_t i = 0; i < line.xy.size(); i += 2) m.transform(&line.xy[i], &line.xy[i + 1]);
        const auto cull = view ? cull_box(*view, agg::trans_affine(), reach(1.0)) : std::nullopt;
        for (auto& part : stroke_polylines(lines, style, 1.0f, 1.0, agg::trans_affine(), cull ? &*cull : nullptr, piece))
            g.add(std::move(part));
    } else {
        lines = dash_or_solid(std::move(lines), style, scale, cull_ptr, g.coverage);
        const double arcs = view && (style.join == Join::Round || style.cap == Cap::Round)
                                ? arc_approximation(lines, w, m, *view, approx)
                                : approx;
        for (auto& part : stroke_polylines(lines, style, style.width, arcs, m, cull_ptr, piece)) g.add(std::move(part));
    }
    return g;
}

}  // namespace corvaxel::raster
