// Gaussian kernel density. The grid points are independent, so they are evaluated several at a
// time in vector lanes (and in parallel blocks), each lane summing its kernel terms in sample
// order. The exponential is our own branch-free one: plain IEEE arithmetic, so every lane width
// and every machine gives the same bits.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "reduce/binning.hpp"
#include "util/pool.hpp"

// Contracting a*b+c into one fused operation would change the bits from one build to the next.
#pragma GCC optimize("fp-contract=off")

namespace corvaxel::reduce {

namespace {

constexpr int kLanes = 2;  // the baseline vector width of x86-64 and AArch64
using Vec = double __attribute__((vector_size(kLanes * sizeof(double))));
using Bits = std::uint64_t __attribute__((vector_size(kLanes * sizeof(double))));

inline Vec splat(double v) { return Vec{} + v; }

// exp(x) for x <= 0 (NaN stays NaN) to about one ulp: x = k ln2 + r with |r| <= ln2 / 2, a
// degree-13 Taylor polynomial for exp(r), and 2^k applied as two normal factors so that results
// in the subnormal range round once and inputs below -1000 give 0.
[[gnu::always_inline]] inline Vec exp_nonpositive(Vec x) {
    constexpr double kShift = 0x1.8p52;  // adding it rounds to an integer held in the low bits
    constexpr double kInvLn2 = 1.4426950408889634;
    constexpr double kLn2Hi = 6.93147180369123816490e-01;  // k * kLn2Hi is exact for |k| < 2^20
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    x = x < splat(-1000.0) ? splat(-1000.0) : x;
    const Vec kd = x * kInvLn2 + kShift;
    const Vec k = kd - kShift;
    const Vec r = (x - k * kLn2Hi) - k * kLn2Lo;
    Vec p = splat(1.0 / 6227020800.0);  // 1/13!
    constexpr double kInvFact[] = {1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0,
                                   1.0 / 40320.0,     1.0 / 5040.0,     1.0 / 720.0,     1.0 / 120.0,
                                   1.0 / 24.0,        1.0 / 6.0,        1.0 / 2.0,       1.0,
                                   1.0};
    for (double c : kInvFact) p = p * r + c;
    // k is in [-1443, 0]; kb = k + 2048 splits into exponents k1 = kb/2 - 1024 and k2 = k - k1.
    const Bits kb = std::bit_cast<Bits>(kd) - std::bit_cast<std::uint64_t>(kShift) + 2048;
    const Bits half = kb >> 1;
    const Bits e1 = (half - 1) << 52;
    const Bits e2 = (kb - half - 1) << 52;
    return (p * std::bit_cast<Vec>(e1)) * std::bit_cast<Vec>(e2);
}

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
