// Two-lane double vectors (the baseline width of x86-64 and AArch64) and the few branch-free
// operations the counting and density kernels need. Everything is plain IEEE arithmetic on
// doubles (no library calls), so a lane gives the same bits as a scalar evaluation would on any
// machine. Internal to reduce/.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>

namespace corvaxel::reduce::lanes {

inline constexpr std::size_t kLanes = 2;
using Vec = double __attribute__((vector_size(16)));
using Mask = std::int64_t __attribute__((vector_size(16)));  // all ones where a comparison holds
using Bits = std::uint64_t __attribute__((vector_size(16)));

inline Vec splat(double v) { return Vec{v, v}; }

// p[0], p[1], repeating p[0] when only one value is left.
inline Vec load(const double* p, std::size_t avail) { return Vec{p[0], p[avail > 1 ? 1 : 0]}; }

inline Vec select(Mask m, Vec a, Vec b) { return m ? a : b; }

inline Bits bits(Vec v) { return std::bit_cast<Bits>(v); }
inline Vec from_bits(Bits b) { return std::bit_cast<Vec>(b); }

inline Vec abs(Vec v) { return from_bits(bits(v) & 0x7fffffffffffffffu); }
inline Mask finite(Vec v) { return abs(v) <= std::numeric_limits<double>::max(); }

// 1.0 where m holds, else 0.0.
inline Vec ones_where(Mask m) { return from_bits(bits(splat(1.0)) & std::bit_cast<Bits>(m)); }

// floor for |v| < 2^51: adding 1.5 × 2^52 rounds to an integer, one too high where it rounded up.
inline Vec floor_small(Vec v) {
    constexpr double kRound = 0x1.8p52;
    const Vec r = (v + kRound) - kRound;
    return r - ones_where(r > v);
}

// Round half away from zero, given f = floor(v): up past the midpoint f + 0.5 (exact for
// |v| < 2^51), and up on it for v >= 0. A zero result is +0 where std::round may give -0.
inline Vec round_half_away(Vec v, Vec f) {
    const Vec mid = f + 0.5;
    return f + ones_where((v > mid) | ((v == mid) & (v >= 0)));
}

// Stores integer-valued lanes in [0, 2^32) as counters' indices: below 2^52 the low bits of
// v + 2^52 are the integer itself.
inline void store_index(Vec v, std::uint32_t* out, std::size_t avail) {
    const Bits b = bits(v + 0x1p52);
    out[0] = static_cast<std::uint32_t>(b[0]);
    if (avail > 1) out[1] = static_cast<std::uint32_t>(b[1]);
}

// exp(x) for x <= 0 (NaN stays NaN) to about one ulp, in place: x = k ln2 + r with |r| <= ln2 / 2,
// a degree-13 Taylor polynomial for exp(r), and 2^k applied as two normal factors so that results
// in the subnormal range round once; inputs below -1000 give 0. Generic over the width: V is a
// vector of doubles and B the vector of 64-bit integers of the same size (taken by reference, so
// wider vectors can be used inside functions built for a wider instruction set).
template <class V, class B>
[[gnu::always_inline]] inline void exp_nonpositive(V& x) {
    constexpr double kShift = 0x1.8p52;  // adding it rounds to an integer held in the low bits
    constexpr double kInvLn2 = 1.4426950408889634;
    constexpr double kLn2Hi = 6.93147180369123816490e-01;  // k * kLn2Hi is exact for |k| < 2^20
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    constexpr double kInvFact[] = {1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0,
                                   1.0 / 40320.0,     1.0 / 5040.0,     1.0 / 720.0,     1.0 / 120.0,
                                   1.0 / 24.0,        1.0 / 6.0,        1.0 / 2.0,       1.0,
                                   1.0};
    const V zero{};
    x = x < -1000.0 ? zero - 1000.0 : x;
    const V kd = x * kInvLn2 + kShift;
    const V k = kd - kShift;
    const V r = (x - k * kLn2Hi) - k * kLn2Lo;
    V p = zero + 1.0 / 6227020800.0;  // 1/13!
    for (double c : kInvFact) p = p * r + c;
    // k is in [-1443, 0]; kb = k + 2048 splits into the exponents k1 = kb/2 - 1024 and k - k1.
    const B kb = __builtin_bit_cast(B, kd) - std::bit_cast<std::uint64_t>(kShift) + 2048;
    const B half = kb >> 1;
    x = (p * __builtin_bit_cast(V, (half - 1) << 52)) * __builtin_bit_cast(V, (kb - half - 1) << 52);
}

}  // namespace corvaxel::reduce::lanes
