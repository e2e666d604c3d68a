// Device geometry: AGG flattens curves, dashes and strokes; the result is stored as chunked edges.
#include <agg_conv_curve.h>
#include <agg_conv_dash.h>
#include <agg_conv_stroke.h>
#include <agg_conv_transform.h>
#include <agg_trans_affine.h>

#include <algorithm>
#include <cmath>

#include "raster/agg_source.hpp"
#include "raster/rasterizer.hpp"

namespace corvaxel::raster {

namespace {

constexpr std::uint32_t kChunkEdges = 64;

// Past this device extent curves are flattened more coarsely, so that an absurdly large curve
// cannot ask for billions of segments.
constexpr double kFullPrecisionExtent = 1e6;

// Dashing a path into more dashes than this would only burn memory; such a stroke is drawn solid.
constexpr double kMaxDashes = 2e7;

class EdgeSink {
public:
    explicit EdgeSink(Edges& out) : out_(out) {}

    void move_to(double x, double y) {
        finish_contour();
        contour_start_ = out_.pts.size() / 2;
        push(x, y);
    }
    void line_to(double x, double y) {
        push(x, y);
    }
    void finish_contour() {
        const std::size_t end = out_.pts.size() / 2;
        const std::size_t n = end - contour_start_;
        if (n < 2) {
            out_.pts.resize(contour_start_ * 2);
            return;
        }
        // Closing edge back to the first point, so every edge is a pair of consecutive points.
        push(out_.pts[contour_start_ * 2], out_.pts[contour_start_ * 2 + 1]);
        // Edges run from point contour_start_ to point end (the repeated first point).
        for (std::size_t b = contour_start_; b < end; b += kChunkEdges) {
            const std::size_t e = std::min<std::size_t>(b + kChunkEdges, end);
            float ymin = INFINITY, ymax = -INFINITY;
            for (std::size_t i = b; i <= e; ++i) {
                ymin = std::fmin(ymin, out_.pts[i * 2 + 1]);
                ymax = std::fmax(ymax, out_.pts[i * 2 + 1]);
            }
            out_.chunks.push_back({static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(e), ymin, ymax});
        }
        contour_start_ = out_.pts.size() / 2;
    }
    bool finite() const { return finite_; }

private:
    void push(double x, double y) {
        const float fx = static_cast<float>(std::clamp(x, -1e30, 1e30));
        const float fy = static_cast<float>(std::clamp(y, -1e30, 1e30));
        if (!std::isfinite(x) || !std::isfinite(y)) finite_ = false;
        out_.pts.push_back(fx);
        out_.pts.push_back(fy);
    }
    Edges& out_;
    std::size_t contour_start_ = 0;
    bool finite_ = true;
};

template <class Source>
Edges collect(Source& source) {
    Edges edges;
    EdgeSink sink(edges);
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
    sink.finish_contour();
    // Geometry that left the representable range draws nothing rather than something wrong.
    if (!sink.finite() || edges.pts.size() / 2 > 0x7FFFFFFFu) return {};
    float xmin = INFINITY, ymin = INFINITY, xmax = -INFINITY, ymax = -INFINITY;
    for (std::size_t i = 0; i < edges.pts.size(); i += 2) {
        xmin = std::fmin(xmin, edges.pts[i]), xmax = std::fmax(xmax, edges.pts[i]);
        ymin = std::fmin(ymin, edges.pts[i + 1]), ymax = std::fmax(ymax, edges.pts[i + 1]);
    }
    edges.xmin = xmin, edges.ymin = ymin, edges.xmax = xmax, edges.ymax = ymax;
    return edges;
}

agg::trans_affine to_agg(const Transform& t) { return agg::trans_affine(t.a, t.b, t.c, t.d, t.e, t.f); }

// Pixels per unit of the transform (the larger axis), for flattening in user space.
double transform_scale(const Transform& t) {
    const double s = std::sqrt(std::max(double(t.a) * t.a + double(t.b) * t.b, double(t.c) * t.c + double(t.d) * t.d));
    return std::isfinite(s) && s > 0 ? s : 1.0;
}

// Flattening precision: one device pixel, relaxed for paths far larger than any raster.
double approximation_scale(const Path& path, double scale) {
    const double extent = std::max(double(path.xmax) - path.xmin, double(path.ymax) - path.ymin) * scale;
    if (extent > kFullPrecisionExtent) scale *= kFullPrecisionExtent / extent;
    return scale;
}

// Upper bound of the path's length: the length of its control polygon.
double polygon_length(const Path& path) {
    double length = 0;
    for (std::size_t i = 2; i < path.coords.size(); i += 2)
        length += std::hypot(double(path.coords[i]) - path.coords[i - 2], double(path.coords[i + 1]) - path.coords[i - 1]);
    return length;
}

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

// Strokes `source` (already in the space the width is measured in) and maps it by `to_device`.
template <class Source>
Edges stroke_edges(Source& source, const StrokeStyle& style, float width, double approx,
                   agg::trans_affine to_device) {
    agg::conv_stroke<Source> stroke(source);
    stroke.width(width);
    stroke.line_cap(to_agg(style.cap));
    stroke.line_join(to_agg(style.join));
    stroke.miter_limit(style.miter_limit);
    stroke.approximation_scale(approx);
    agg::conv_transform<agg::conv_stroke<Source>> device(stroke, to_device);  // keeps a reference
    return collect(device);
}

// Applies the dash pattern (when it is usable) before `then` strokes.
template <class Source, class Then>
Edges dashed(Source& source, const StrokeStyle& style, double path_length, Then&& then) {
    double period = 0;
    for (float v : style.dash) period += v;
    if (style.dash.size() < 2 || !(period > 0) || path_length / period > kMaxDashes) return then(source);
    agg::conv_dash<Source> dash(source);
    for (std::size_t i = 0; i + 1 < style.dash.size(); i += 2) dash.add_dash(style.dash[i], style.dash[i + 1]);
    dash.dash_start(style.dash_phase);
    return then(dash);
}

}  // namespace

Geometry fill_geometry(const Path& path, FillRule rule, const Transform& t) {
    PathSource source(path);
    agg::trans_affine m = to_agg(t);
    agg::conv_transform<PathSource> device(source, m);
    agg::conv_curve<agg::conv_transform<PathSource>> curves(device);
    curves.approximation_scale(approximation_scale(path, transform_scale(t)) / transform_scale(t));
    Geometry g;
    g.rule = rule;
    g.edges = collect(curves);
    return g;
}

Geometry stroke_geometry(const Path& path, const StrokeStyle& style, const Transform& t) {
    const double w = style.width;
    if (!(w >= 0) || !std::isfinite(w)) return {};
    // Extent of the width along both axes after the transform, as max + min/2 of the components.
    auto extent = [](double x, double y) {
        x = std::abs(x), y = std::abs(y);
        return std::max(x, y) + 0.5 * std::min(x, y);
    };
    const double l1 = extent(t.a * w, t.b * w), l2 = extent(t.c * w, t.d * w);
    const bool hairline = w == 0 || (l1 <= 1 && l2 <= 1);
    const double scale = transform_scale(t);
    const double approx = approximation_scale(path, scale);
    const double length = polygon_length(path);

    PathSource source(path);
    agg::conv_curve<PathSource> curves(source);
    curves.approximation_scale(approx);
    agg::trans_affine m = to_agg(t);

    Geometry g;
    if (hairline) {
        // Dashes are measured in user space; the one-pixel outline is built in device space.
        g.coverage = w == 0 ? 1.0f : static_cast<float>((l1 + l2) / 2);
        g.edges = dashed(curves, style, length, [&](auto& src) {
            agg::conv_transform<std::remove_reference_t<decltype(src)>> device(src, m);
            return stroke_edges(device, style, 1.0f, 1.0, agg::trans_affine());
        });
    } else {
        g.edges = dashed(curves, style, length,
                         [&](auto& src) { return stroke_edges(src, style, style.width, approx, m); });
    }
    return g;
}

}  // namespace corvaxel::raster
