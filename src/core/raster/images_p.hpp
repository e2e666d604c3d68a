// Internal to raster/: image nodes, resampled to their device size and drawn nearest-sampled.
#pragma once

#include <optional>
#include <span>
#include <utility>

#include "raster/device_p.hpp"
#include "raster/render_cache_p.hpp"

namespace corvaxel::raster {

// Device size at which an image node is rasterised: its device extents, magnification by
// resampling capped at 8× per axis, at most 16,000,000 pixels; its own size when the extents are
// not usable.
std::pair<std::uint32_t, std::uint32_t> image_target_size(const scene::ImageNode& node, const scene::Affine& t);

// The image at (tw, th), resampled when that differs from its size, premultiplied; nothing when
// its pixels cannot form a raster.
std::optional<Raster> image_pixmap(const scene::ImageData& image, std::uint32_t tw, std::uint32_t th);

// Every image at its target size, premultiplied, once per banded render.
void build_image_cache(std::span<const Placed<scene::ImageNode>> images, RenderCache& cache, RenderCounters& counters);

std::uint64_t image_work(const scene::ImageNode& node, const scene::Affine& t);
Box image_extent(const scene::ImageNode& node, const scene::Affine& t);

// Draws the image stretched over its rectangle, nearest-sampled. Images whose buffer does not
// hold width × height pixels draw nothing.
void draw_image(RasterView band, const scene::ImageNode& node, const scene::Affine& t, const Mask* mask,
                const RenderCache& cache);

}  // namespace corvaxel::raster
