// Filled contour bands as an RGBA raster: the field interpolated bilinearly onto a finer pixel
// grid, every pixel coloured by the band its value falls in.
#pragma once

#include <cstdint>
#include <span>

#include "util/buffer.hpp"
#include "util/result.hpp"

namespace corvaxel::reduce {

struct BandImage {
    Bytes rgba;  // width × height pixels, rows from the top; the last data row is the top row
    std::uint64_t width = 0, height = 0;
};

// values: w × h samples, row-major. Band k covers [edges[k], edges[k + 1]) (the top edge belongs
// to the last band) and takes band_lut[4k .. 4k + 3]. Pixels outside the edges or next to a
// non-finite sample stay transparent. Fewer than two edges, or a grid narrower than two samples,
// give an empty image. Errors: too few values (value), an image past the allocation limit
// (memory), a pixel in a band the LUT does not cover (internal).
Result<BandImage> contourf_image(std::span<const double> values, std::uint64_t w, std::uint64_t h,
                                 std::span<const double> edges, std::span<const std::uint8_t> band_lut,
                                 std::uint64_t upsample);

}  // namespace corvaxel::reduce
