// Image nodes in the raster renderer.
#pragma once

#include "raster/renderer.hpp"

namespace corvaxel::raster {

// Premultiplied pixels of every drawable image, once per banded render.
void build_image_cache(const std::vector<scene::Node>& nodes, const scene::Affine& t, RenderCache& cache);

// Draws the image stretched over its rectangle, nearest-sampled. Images whose buffer does not
// hold width × height pixels draw nothing.
void draw_image(RasterView band, const scene::ImageNode& node, const scene::Affine& t, const Mask* mask,
                const RenderCache* cache);

}  // namespace corvaxel::raster
