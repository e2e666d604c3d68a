// Internal to raster/: dashing. A usable dash pattern cuts the polylines into dashes (open
// polylines); a pattern finer than a device pixel, or one that would make too many dashes, is
// drawn as the solid line with its duty cycle as coverage.
#pragma once

#include <optional>
#include <vector>

#include "raster/cull_p.hpp"

namespace corvaxel::raster {

// The dashes of `lines` (in the space the pattern is measured in) as open polylines, the pattern
// restarting at `phase` on every subpath. Only what lies inside `box` is dashed, with the phase
// carried across the parts left out, so a far point neither costs dashes nor moves one. Nothing
// when more than `max_dashes` would be made.
std::optional<std::vector<Polyline>> dash_polylines(const std::vector<Polyline>& lines, const std::vector<float>& dash,
                                                    double period, double phase, const CullBox* box,
                                                    double max_dashes);

// The polylines the stroke is built from: the dashes when the pattern is usable, otherwise the
// lines themselves, with `coverage` scaled by the duty cycle when a pattern is drawn solid.
std::vector<Polyline> dash_or_solid(std::vector<Polyline> lines, const StrokeStyle& style, double pixels_per_unit,
                                    const CullBox* box, float& coverage);

}  // namespace corvaxel::raster
