// Culling: boxes in the stroke's own space that bound what can reach the viewport, and the tests
// against them.
#include "raster/cull_p.hpp"

#include <algorithm>
#include <cmath>

namespace corvaxel::raster {

// Each flag stays true only while every point so far lies beyond that side. Once all four are
// false no side can hold, so the loop stops. Points split across sides, one left and one above,
// count as not outside even if their segment misses the box. An empty line returns true.
bool outside(const Polyline& line, const CullBox& box) {
    bool left = true, right = true, above = true, below = true;
    for (std::size_t i = 0; i < line.xy.size(); i += 2) {
        const double x = line.xy[i], y = line.xy[i + 1];
        left &= x < box[0], right &= x > box[2], above &= y < box[1], below &= y > box[3];
        if (!(left || right || above || below)) return false;
    }
    return true;
}

bool clip_segment(const double* p, const double* q, const CullBox& box, double& t0, double& t1) {
    t0 = 0, t1 = 1;
    const double d[2] = {q[0] - p[0], q[1] - p[1]};
    for (int axis = 0; axis < 2; ++axis) {
        const double lo = box[axis] - p[axis], hi = box[axis + 2] - p[axis];
        // A segment parallel to this axis lies wholly within the box's slab on that axis or wholly
        // outside it.
        if (d[axis] == 0) {
            if (lo > 0 || hi < 0) return false;
            continue;
        }
        // These are the segment parameters where it meets the two slab edges, swapped when the
        // direction is negative. For p.x = 0, q.x = 10 and box x 2..5, this gives a = 0.2 and b =
        // 0.5.
        double a = lo / d[axis], b = hi / d[axis];
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a), t1 = std::min(t1, b);
    }
    return t0 <= t1;
}

std::optional<CullBox> cull_box(const Viewport& view, const agg::trans_affine& to_device, double reach,
                                double device_reach) {
    if (!(view.x1 > view.x0 && view.y1 > view.y0)) return std::nullopt;
    agg::trans_affine inverse = to_device;
    const double det = inverse.determinant();
    // A singular or non-finite map has no inverse to take the viewport back with.
    if (!(std::abs(det) > 1e-300) || !std::isfinite(det)) return std::nullopt;
    inverse.invert();
    CullBox box{INFINITY, INFINITY, -INFINITY, -INFINITY};
    // The viewport is grown in device pixels before mapping back, by the stroke's device reach
    // plus one pixel.
    const double grow = 1 + device_reach;
    // Mapping all four corners and keeping their extremes bounds the viewport even under rotation
    // or shear.
    for (double x : {view.x0 - grow, view.x1 + grow})
        for (double y : {view.y0 - grow, view.y1 + grow}) {
            double u = x, v = y;
            inverse.transform(&u, &v);
            box = {std::min(box[0], u), std::min(box[1], v), std::max(box[2], u), std::max(box[3], v)};
        }
    box = {box[0] - reach, box[1] - reach, box[2] + reach, box[3] + reach};
    // A huge inverse scale can overflow to infinity, and such a box would be useless.
    for (double b : box)
        if (!std::isfinite(b)) return std::nullopt;
    return box;
}

}  // namespace corvaxel::raster
