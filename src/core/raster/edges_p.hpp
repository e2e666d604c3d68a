// Internal to raster/: outline points into device-space edges. Contours are stored as closed
// point runs cut into chunks with their vertical extent; coordinates are single precision, so a
// contour reaching past the guard is clipped to it (in double precision) when it ends, and a
// coordinate that is not finite makes the whole geometry draw nothing.
#pragma once

#include <agg_basics.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "raster/rasterizer.hpp"

namespace corvaxel::raster {

// Device coordinates beyond this are clipped to it before they are stored.
inline constexpr double kGuard = 1e30;

// The part of a closed contour (x, y pairs) inside the guard square.
void clip_to_guard(std::vector<double>& xy);

// Receives contours point by point and appends them to `out` as edges; with `reverse`, every
// contour is stored with the opposite winding.
class EdgeSink {
public:
    explicit EdgeSink(Edges& out, bool reverse = false) : out_(out), reverse_(reverse) {}

    void move_to(double x, double y) {
        finish_contour();
        contour_start_ = out_.pts.size() / 2;
        push(x, y);
    }
    void line_to(double x, double y) { push(x, y); }
    void finish_contour();
    // Bounds of everything pushed; false when a coordinate was not finite.
    bool finish();

private:
    void push(double x, double y) {
        if (far_ || !(std::abs(x) <= kGuard && std::abs(y) <= kGuard))
            push_far(x, y);
        else
            push_float(x, y);
    }
    void push_far(double x, double y);
    void clip_far_contour();
    void push_float(double x, double y) {
        out_.pts.push_back(static_cast<float>(x));
        out_.pts.push_back(static_cast<float>(y));
    }
    Edges& out_;
    bool reverse_;
    std::size_t contour_start_ = 0;
    bool finite_ = true;
    bool far_ = false;            // the current contour reaches past the guard
    std::vector<double> far_xy_;  // its points so far
    // Bounds of every point given, taken in as contours end (from their chunks).
    float xmin_ = INFINITY, ymin_ = INFINITY, xmax_ = -INFINITY, ymax_ = -INFINITY;
};

// The edges of everything an AGG vertex source emits; nothing when a coordinate is not finite.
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

}  // namespace corvaxel::raster
