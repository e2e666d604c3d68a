// Internal to raster/: culling. What a stroke or its dashes cannot reach of the viewport is left
// out before it is built, so geometry running far off the raster costs what its visible part costs.
#pragma once

#include <agg_trans_affine.h>

#include <array>
#include <optional>

#include "raster/polylines_p.hpp"

namespace corvaxel::raster {

// A box in the space the polylines are stroked in: x0, y0, x1, y1.
using CullBox = std::array<double, 4>;

// Whether all the points lie on one side of the box, so their stroke draws nothing inside it.
bool outside(const Polyline& line, const CullBox& box);

// The part [t0, t1] of the segment p→q inside `box` (Liang–Barsky); false when none is.
bool clip_segment(const double* p, const double* q, const CullBox& box, double& t0, double& t1);

// The viewport mapped back into the space a stroke is built in, grown by how far the stroke can
// reach from its centre line (`reach`, in that space; `device_reach` in pixels) plus a pixel;
// nothing when the map is singular.
std::optional<CullBox> cull_box(const Viewport& view, const agg::trans_affine& to_device, double reach,
                                double device_reach = 0);

}  // namespace corvaxel::raster
