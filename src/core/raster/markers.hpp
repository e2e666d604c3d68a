// Marker nodes in the raster renderer.
#pragma once

#include "raster/renderer.hpp"

namespace corvaxel::raster {

// Draws every copy of the marker shape in order, each filled then stroked.
void render_markers(RasterView band, const scene::MarkersNode& node, const scene::Affine& t, const Mask* mask,
                    const RenderCache* cache);

}  // namespace corvaxel::raster
