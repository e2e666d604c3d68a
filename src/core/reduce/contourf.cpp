/*
 * Renders filled contour bands as an RGBA raster on a grid upsampled t times along each axis. taps
 * precomputes, for every output column and row, the two neighbouring samples and the weight
 * between them. The parallel row loop then interpolates each pixel bilinearly, finds its band by a
 * linear scan of the edges and copies that band's four LUT bytes. A pixel whose band has no LUT
 * entry sets a shared flag, which turns the whole call into an internal error once every row is
 * done.
 */
#include "reduce/contourf.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "reduce/guards_p.hpp"
#include "util/pool.hpp"

namespace corvaxel::reduce {

namespace {

// Where one output row or column samples the grid: the two neighbouring samples and the weight.
struct Tap {
    std::size_t i0 = 0, i1 = 0;
    double f = 0;
};

// Taps of the output positions p = 0 … count − 1 at p / t along an axis of n samples.
std::vector<Tap> taps(std::uint64_t count, std::uint64_t t, std::uint64_t n) {
    std::vector<Tap> out(count);
    for (std::uint64_t p = 0; p < count; ++p) {
        const double s = static_cast<double>(p) / static_cast<double>(t);
        const double s0 = std::floor(s);
        // Clamping keeps the last position in range. For example, with t = 4 and n = 3 there are 9
        // positions: p = 5 gives s = 1.25, so i0 = 1, i1 = 2 and f = 0.25; p = 8 gives s = 2, so
        // i0 = i1 = 2 and f = 0.
        const std::size_t i0 = std::min<std::size_t>(static_cast<std::size_t>(s0), n - 1);
        out[p] = {i0, std::min<std::size_t>(i0 + 1, n - 1), s - s0};
    }
    return out;
}

}  // namespace

Result<BandImage> contourf_image(std::span<const double> values, std::uint64_t w, std::uint64_t h,
                                 std::span<const double> edges, std::span<const std::uint8_t> band_lut,
                                 std::uint64_t upsample) {
    if (Status s = check_grid("contourf_image", values.size(), w, h); !s) return s.error();
    BandImage out;
    const std::size_t n = edges.size();
    if (n < 2 || w < 2 || h < 2) return out;

    const std::uint64_t t = std::max<std::uint64_t>(upsample, 1);
    using u128 = unsigned __int128;
    // The size is computed in 128 bits so that t × (w − 1) + 1 cannot wrap before the allocation
    // check sees it.
    const u128 width = u128(t) * (w - 1) + 1, height = u128(t) * (h - 1) + 1;
    if (Status s = check_allocation("contourf_image", decimal(width) + " x " + decimal(height) + " px",
                                    static_cast<double>(width) * static_cast<double>(height) * 4);
        !s)
        return s.error();
    out.width = static_cast<std::uint64_t>(width);
    out.height = static_cast<std::uint64_t>(height);
    out.rgba.assign(out.width * out.height * 4, 0);

    const double lo = edges[0], hi = edges[n - 1];
    // This relative tolerance lets values that interpolation rounding pushed a hair past the outer
    // edges still be coloured.
    const double tol = std::abs(hi - lo) * 1e-9;
    // Only whole four-byte entries count; trailing bytes are ignored.
    const std::size_t lut_bands = band_lut.size() / 4;
    const std::vector<Tap> cols = taps(out.width, t, w), rows = taps(out.height, t, h);
    std::atomic<bool> lut_short{false};
    // Each row writes only its own slice of pixels, so the only shared write is the flag.
    parallel_for(out.height, 16, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            // Image row 0 shows the last data row.
            const Tap& row = rows[out.height - 1 - i];
            const double* row0 = values.data() + row.i0 * w;
            const double* row1 = values.data() + row.i1 * w;
            std::uint8_t* px = out.rgba.data() + i * out.width * 4;
            for (std::size_t j = 0; j < out.width; ++j, px += 4) {
                const Tap& col = cols[j];
                const double s00 = row0[col.i0], s01 = row0[col.i1], s10 = row1[col.i0], s11 = row1[col.i1];
                if (!(std::isfinite(s00) && std::isfinite(s01) && std::isfinite(s10) && std::isfinite(s11))) continue;
                const double top = s00 + col.f * (s01 - s00);
                const double bottom = s10 + col.f * (s11 - s10);
                const double v = top + row.f * (bottom - top);
                // Outside the edges (or not a number at all, when the interpolation of huge
                // samples overflowed): left clear.
                if (!(v >= lo - tol && v <= hi + tol)) continue;
                std::size_t k = 0;
                while (k < n - 2 && v >= edges[k + 1]) ++k;
                if (k >= lut_bands) {
                    lut_short.store(true, std::memory_order_relaxed);
                    continue;
                }
                std::memcpy(px, &band_lut[4 * k], 4);
            }
        }
    });
    // The flag is checked only after every row is done, and the partly filled image is then
    // discarded.
    if (lut_short.load())
        return internal_error("contourf_image: band_lut has " + std::to_string(band_lut.size()) + " bytes for " +
                              std::to_string(n - 1) + " bands; a pixel fell in a band it does not cover");
    return out;
}

}  // namespace corvaxel::reduce
