// Internal to raster/: scene values in device terms (paths, strokes and transforms in single
// precision), raster extents and the bounds arithmetic of the work estimate.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "raster/rasterizer.hpp"
#include "scene/scene.hpp"

namespace corvaxel::raster {

// 4 × width must fit a signed 32-bit stride.
inline constexpr std::uint32_t kMaxRasterWidth = 536'870'912;

std::optional<Path> to_raster_path(const scene::Path& segments);
StrokeStyle to_raster_stroke(const scene::Stroke& stroke);
Transform to_raster_transform(const scene::Affine& m);

// A pixel count from a device length: round(v), at least 1, within 32 bits.
std::uint32_t raster_extent(double v);

inline std::uint64_t saturate(double v) {
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

inline std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t s = a + b;
    return s < a ? std::numeric_limits<std::uint64_t>::max() : s;
}

struct Box {
    double xmin = INFINITY, ymin = INFINITY, xmax = -INFINITY, ymax = -INFINITY;
    void add(double x, double y) {
        xmin = std::min(xmin, x), xmax = std::max(xmax, x);
        ymin = std::min(ymin, y), ymax = std::max(ymax, y);
    }
    bool empty() const { return !(xmin <= xmax); }
    // The box's four corners mapped by t.
    Box mapped(const scene::Affine& t) const {
        Box out;
        if (empty()) return out;
        for (double x : {xmin, xmax})
            for (double y : {ymin, ymax}) {
                const auto p = t.apply({x, y});
                out.add(p.x, p.y);
            }
        return out;
    }
    double width() const { return empty() ? 0 : xmax - xmin; }
    double height() const { return empty() ? 0 : ymax - ymin; }
};

Box path_box(const scene::Path& path);

// A box that bounds everything (for what cannot be bounded).
inline Box unbounded() { return {-INFINITY, -INFINITY, INFINITY, INFINITY}; }

// How far a stroke's ink can reach from its centre line in device pixels (miter joins at the
// limit, square caps, a hairline's pixel), plus a pixel of anti-aliasing.
double stroke_reach(const std::optional<scene::Stroke>& stroke, const scene::Affine& t);

// The box grown by `reach` on every side; a box with a non-finite side bounds everything.
Box grown(Box box, double reach);

}  // namespace corvaxel::raster
