// The data-to-device fast paths for lines and bands: raw data arrays go through the axis scales
// and per-axis affine maps natively, in one pass, and become a single path node.
#pragma once

#include <span>

#include "scene/builder.hpp"
#include "scene/axis_map.hpp"
#include "scene/scene.hpp"

namespace corvaxel::scene {

// A stroked polyline through the mapped points (xs[i], ys[i]) for i below the shorter length.
// Unusable points (non-finite after mapping) are dropped and split the line into subpaths; each
// subpath of three or more points is simplified with `simplify_threshold` (in mapped units) when
// `simplify` is set. Always appends one Path node, possibly empty.
void add_line_xform(Scene& scene, std::span<const double> xs, std::span<const double> ys, const AxisMap& x,
                    const AxisMap& y, StrokeSpec stroke, bool simplify, double simplify_threshold);

// A filled polygon between the curves (seq[i], lo[i]) and (seq[i], hi[i]) — with `swap_axes`,
// (lo[i], seq[i]) and (hi[i], seq[i]) — along the lower edge forwards and the upper edge back.
// Unusable points are left out; appends nothing when fewer than three points remain.
void add_band_xform(Scene& scene, std::span<const double> seq, std::span<const double> lo,
                    std::span<const double> hi, const AxisMap& x, const AxisMap& y, Color fill, bool swap_axes);

}  // namespace corvaxel::scene
