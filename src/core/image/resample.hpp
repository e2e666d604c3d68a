// The image resampler every backend shares: a separable area-averaging (box) filter built from
// per-axis tap lists. Plain RGBA images are averaged with alpha weighting, so transparent pixels
// do not darken their neighbours; colormapped images are averaged in data space and coloured
// afterwards, so every averaged cell gets a colour of the colormap and missing data fades out.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "scene/scene.hpp"
#include "util/buffer.hpp"

namespace corvaxel::image {

struct Tap {
    std::uint32_t index = 0;  // source index
    float weight = 0;
};

// The taps of every target index along one axis, stored once: target j reads
// taps[starts[j]] up to (not including) taps[starts[j + 1]]; its weights sum to 1.
struct AxisTaps {
    std::vector<std::uint32_t> starts;  // target length + 1 offsets, starts[0] = 0
    std::vector<Tap> taps;

    std::span<const Tap> of(std::size_t j) const {
        return {taps.data() + starts[j], taps.data() + starts[j + 1]};
    }
};

// Source length n onto target length m: each target index averages the source indices its
// interval [j·n/m, (j + 1)·n/m) overlaps, weighted by the overlap. With n = 0 no target gets a
// tap (there is nothing to read).
AxisTaps box_filter(std::uint32_t n, std::uint32_t m);

// `image` with its normalised field (values in [0, 1], NaN where there is no data, one per
// pixel) and the 1024-byte table that coloured it attached, so resampling can work on the data.
scene::ImageData with_field(scene::ImageData image, SharedFloats values, SharedBytes lut);

// A new tw × th image sharing no buffer with `image`. An image with a usable field is resampled
// in data space (the result carries the resampled field); any other image is averaged as RGBA
// with alpha weighting. Degenerate sizes or a pixel buffer that does not hold w × h pixels give
// an image whose buffer cannot be read as tw × th pixels, which backends skip. Throws
// std::bad_alloc when the result cannot be allocated.
scene::ImageData resampled_to(const scene::ImageData& image, std::uint32_t tw, std::uint32_t th);

// Pixel size at which a vector document embeds an image drawn w × h points under the transform
// `t` (only its linear part matters) at `dpi` (not finite or not positive means 200): reduced to
// the resolution the dpi asks for, enlarged only when the image has fewer pixels than points, at
// most 16,000,000 pixels. Nothing when the image cannot be drawn (no usable pixels, or no visible
// extent).
struct PixelSize {
    std::uint32_t w = 0, h = 0;
};
std::optional<PixelSize> export_size(const scene::ImageData& image, double w, double h, const scene::Affine& t,
                                     double dpi);

// The pixels a vector document embeds for that image: the image itself when it already has the
// export size, else the image resampled into `scratch`; nullptr when nothing is to be drawn.
const scene::ImageData* export_pixels(const scene::ImageData& image, double w, double h, const scene::Affine& t,
                                      double dpi, scene::ImageData& scratch);

}  // namespace corvaxel::image
