// Gaussian kernel density. The grid points are independent, so they are evaluated several at a
// time in vector lanes (and in parallel blocks), each lane summing its kernel terms in sample
// order, with our own branch-free exponential.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "reduce/binning.hpp"
#include "reduce/lanes.hpp"
#include "util/pool.hpp"

namespace corvaxel::reduce {

namespace {

using namespace lanes;

// Vectors per step: independent chains that keep the arithmetic units busy.
constexpr int kVectors = 4;
constexpr std::size_t kBlock = kVectors * kLanes;

// Kernel sums of kBlock grid points starting at g, each over the samples in order.
void block_sums(const double* g, std::span<const double> samples, double h, double* out) {
    Vec gv[kVectors], sv[kVectors];
    std::memcpy(gv, g, sizeof gv);
    for (Vec& s : sv) s = Vec{};
    const Vec vh = splat(h);
    for (double x : samples) {
        for (int v = 0; v < kVectors; ++v) {
            const Vec u = (gv[v] - x) / vh;
            sv[v] += exp_nonpositive(-0.5 * u * u);
        }
    }
    std::memcpy(out, sv, sizeof sv);
}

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

    // The grid padded to whole blocks with copies of its last point.
    const std::size_t blocks = (grid.size() + kBlock - 1) / kBlock;
    std::vector<double> padded(blocks * kBlock, grid.back());
    std::copy(grid.begin(), grid.end(), padded.begin());
    std::vector<double> sums(padded.size());
    const std::size_t grain = std::max<std::size_t>(1, (std::size_t{1} << 16) / (kBlock * n));
    parallel_for(blocks, grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t b = begin; b < end; ++b) block_sums(&padded[b * kBlock], samples, h, &sums[b * kBlock]);
    });
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = sums[i] * norm;
    return out;
}

}  // namespace corvaxel::reduce
