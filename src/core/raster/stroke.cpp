// Stroking: polylines (flattened, dashed and culled) outlined in device space by our stroker (or
// AGG's, the reference it is checked against). Long open subpaths are stroked in pieces on the
// pool, closed ones as one open outline from a seam, and round joins and caps of strokes far wider
// than the raster are flattened no finer than what can be seen of them.
#include <agg_conv_stroke.h>
#include <agg_conv_curve.h>
#include <agg_conv_transform.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "raster/agg_source_p.hpp"
#include "raster/cull_p.hpp"
#include "raster/dash_p.hpp"
#include "raster/edges_p.hpp"
#include "raster/polylines_p.hpp"
#include "raster/stroker_p.hpp"
#include "util/pool.hpp"

namespace corvaxel::raster {

namespace {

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
std::vector<Edges> stroke_polylines(StrokerKind kind, const std::vector<Polyline>& lines, const StrokeStyle& style,
                                    float width, double approx, const agg::trans_affine& to_device,
                                    const CullBox* cull, std::size_t piece) {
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
    const Stroker stroker(width, style.join, style.miter_limit, approx, style.cap == Cap::Round);
    std::vector<std::optional<Edges>> parts(units.size());
    parallel_for(units.size(), 1, [&](std::size_t b, std::size_t e) {
        std::vector<StrokePoint> points;
        for (std::size_t i = b; i < e; ++i) {
            const StrokeUnit& u = units[i];
            PolylineSource source(lines[u.line], u.begin, u.end, u.closed, u.seam);
            if (kind == StrokerKind::Own && !u.closed) {
                StrokePoints merged(points);
                points.reserve(u.end - u.begin + 2);
                source.rewind(0);
                double x, y;
                while (agg::is_vertex(source.vertex(&x, &y))) merged.add(x, y);
                merged.finish();
                Edges edges;
                edges.pts.reserve(2 * stroker.points_hint(points.size()));
                EdgeSink sink(edges, u.reverse);
                stroker.outline(points, u.seam ? Cap::Butt : style.cap, to_device, sink);
                if (sink.finish()) parts[i] = std::move(edges);
                continue;
            }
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

}  // namespace

Geometry stroke_geometry(const Path& path, const StrokeStyle& style, const Transform& t, const Viewport* view,
                         std::size_t piece) {
    return stroke_geometry_by(StrokerKind::Own, path, style, t, view, piece);
}

Geometry stroke_geometry_by(StrokerKind kind, const Path& path, const StrokeStyle& style, const Transform& t,
                            const Viewport* view, std::size_t piece) {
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
        const auto device_cull = view ? cull_box(*view, agg::trans_affine(), reach(1.0)) : std::nullopt;
        for (auto& part : stroke_polylines(kind, lines, style, 1.0f, 1.0, agg::trans_affine(),
                                           device_cull ? &*device_cull : nullptr, piece))
            g.add(std::move(part));
    } else {
        lines = dash_or_solid(std::move(lines), style, scale, cull_ptr, g.coverage);
        const double arcs = view && (style.join == Join::Round || style.cap == Cap::Round)
                                ? arc_approximation(lines, w, m, *view, approx)
                                : approx;
        for (auto& part : stroke_polylines(kind, lines, style, style.width, arcs, m, cull_ptr, piece)) g.add(std::move(part));
    }
    return g;
}

}  // namespace corvaxel::raster
