// Internal to raster/: path nodes and group clips, the node kinds drawn from plain geometry.
#pragma once

#include "raster/device_p.hpp"
#include "raster/render_cache_p.hpp"

namespace corvaxel::raster {

NodeGeometry path_geometry(const scene::PathNode& node, const scene::Affine& t, const Viewport* view);
NodeGeometry clip_geometry(const scene::Group& group, const scene::Affine& t);
std::uint64_t path_work(const scene::PathNode& node, const scene::Affine& t);
// Device bounds of everything the node can ink.
Box path_extent(const scene::PathNode& node, const scene::Affine& t);
void draw_path(RasterView band, const scene::PathNode& node, const scene::Affine& t, const Mask* mask,
               const RenderCache& cache);

}  // namespace corvaxel::raster
