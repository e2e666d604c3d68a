// Gaussian kernel density. The grid points are independent, so they are evaluated several at a
// time in vector lanes (and tiles of them in parallel), each lane summing its kernel terms in
// sample order, with our own branch-free exponential.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "reduce/binning.hpp"
#include "reduce/lanes_p.hpp"
#include "util/pool.hpp"

namespace corvaxel::reduce {

namespace {

// Grid points per tile: the unit of the padding and of the parallel loop.
constexpr std::size_t kTile = 16;

// Kernel sums of kTile grid points starting at g, each over the samples in order; four vectors
// at a time keep independent chains in flight.
struct TileSums {
    std::span<const double> samples;
    double h;

    template <class V>
    [[gnu::always_inline]] void operator()(const double* g, double* out) const {
        constexpr std::size_t kVectors = 4, kStep = kVectors * lanes::kWidth<V>;
        static_assert(kTile % kStep == 0);
        for (std::size_t base = 0; base < kTile; base += kStep) {
            V gv[kVectors], sv[kVectors];
            std::memcpy(gv, g + base, sizeof gv);
            for (V& s : sv) s = V{};
            const V vh = V{} + h;
            for (double x : samples) {
                for (std::size_t v = 0; v < kVectors; ++v) {
                    const V u = (gv[v] - x) / vh;
                    V e = -0.5 * u * u;
                    lanes::exp_nonpositive(e);
                    sv[v] += e;
                }
            }
            std::memcpy(out + base, sv, sizeof sv);
        }
    }
};

}  // namespace

std::vector<double> gaussian_kde(std::span<const double> samples, std::span<const double> grid, double bandwidth) {
    std::vector<double> out(grid.size(), 0.0);
    const std::size_t n = samples.size();
    if (n == 0 || grid.empty()) return out;

    const double count = static_cast<double>(n);
    double sum = 0;
    for (double x : samples) sum += x;
    const double mean = sum / count;
    double squares = 0;
    for (double x : samples) squares += (x - mean) * (x - mean);
    const double sigma = std::sqrt(squares / count);
    double h = bandwidth;
    if (!(h > 0)) {
        h = sigma * std::pow(count, -0.2);  // Scott's rule
        if (!(h > 0)) h = 1.0;
    }
    const double norm = 1.0 / (count * h * 2.5066282746310002);

    // The grid padded to whole tiles with copies of its last point.
    const std::size_t tiles = (grid.size() + kTile - 1) / kTile;
    std::vector<double> padded(tiles * kTile, grid.back());
    std::copy(grid.begin(), grid.end(), padded.begin());
    std::vector<double> sums(padded.size());
    const TileSums tile_sums{samples, h};
    const std::size_t grain = std::max<std::size_t>(1, (std::size_t{1} << 16) / (kTile * n));
    parallel_for(tiles, grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t t = begin; t < end; ++t) lanes::run_widest(tile_sums, &padded[t * kTile], &sums[t * kTile]);
    });
    if (std::isfinite(norm)) {
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = sums[i] * norm;
    } else {
        // A bandwidth so small that the normaliser overflows: each sample is a spike, and the
        // density is 0 wherever no sample lies, not 0 × inf.
        const double denominator = count * h * 2.5066282746310002;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = sums[i] / denominator;
    }
    return out;
}

}  // namespace corvaxel::reduce
