// One axis from data to page coordinates through a scale: the mapping the line, band and marker
// fast paths share.
#pragma once

#include <cmath>

#include "scene/scene.hpp"
#include "util/scale.hpp"

namespace corvaxel::scene {

// One axis from data to local page coordinates: v ↦ a·s(v) + b.
struct AxisMap {
    ScaleFn scale;
    double a = 1, b = 0;
};

inline double map_axis(const AxisMap& m, double v) { return m.a * apply_scale(m.scale, v) + m.b; }

inline Point map_point(const AxisMap& x, const AxisMap& y, double vx, double vy) {
    return {map_axis(x, vx), map_axis(y, vy)};
}

// A mapped point can be drawn only when both coordinates are finite; a value outside its
// scale's domain, NaN or infinite input and non-finite coefficients all end up here.
inline bool usable(Point p) { return std::isfinite(p.x) && std::isfinite(p.y); }

}  // namespace corvaxel::scene
