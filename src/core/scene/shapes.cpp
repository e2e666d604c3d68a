#include "scene/shapes_p.hpp"

#include <cmath>
#include <numbers>

namespace corvaxel::scene {

void append_circle(Path& path, double cx, double cy, double r) {
    constexpr double tolerance = 0.05;
    const double s = std::abs(r) / tolerance;
    int n = 4;
    double h = 0.551915024494;
    // Below this s four arcs with the optimised handle stay within the tolerance; above it the
    // arc count grows with the sixth root of the radius.
    if (!(s < 5099.959200326397)) {
        const double arcs = std::ceil(std::pow(1.1163 * s, 1.0 / 6.0));
        // Past about 10^20 points the extra arcs add nothing a page can show; the cap keeps an
        // absurd radius from asking for astronomically many.
        constexpr int kMaxArcs = 4096;
        n = std::isfinite(arcs) ? static_cast<int>(std::min(arcs, double(kMaxArcs))) : 4;
        h = 4.0 / 3.0 * std::tan(std::numbers::pi / (2.0 * n));
    }
    path.reserve(path.size() + n + 2, path.points().size() + 3 * std::size_t(n) + 1);
    path.push_back(PathSegment::move_to({cx + r, cy}));
    const double step = 2.0 * std::numbers::pi / n;
    double c0 = 1.0, s0 = 0.0;
    for (int k = 1; k <= n; ++k) {
        double c1, s1;
        if (k == n) {
            c1 = 1.0, s1 = 0.0;  // the last arc ends exactly where the first began
        } else {
            c1 = std::cos(k * step), s1 = std::sin(k * step);
        }
        path.push_back(PathSegment::cubic_to({cx + r * (c0 - h * s0), cy + r * (s0 + h * c0)},
                                             {cx + r * (c1 + h * s1), cy + r * (s1 - h * c1)},
                                             {cx + r * c1, cy + r * s1}));
        c0 = c1, s0 = s1;
    }
    path.push_back(PathSegment::close());
}

void append_rect(Path& path, double x, double y, double w, double h) {
    path.push_back(PathSegment::move_to({x, y}));
    path.push_back(PathSegment::line_to({x + w, y}));
    path.push_back(PathSegment::line_to({x + w, y + h}));
    path.push_back(PathSegment::line_to({x, y + h}));
    path.push_back(PathSegment::close());
}

}  // namespace corvaxel::scene
