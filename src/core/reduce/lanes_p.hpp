// Internal to reduce/: double vectors and the few branch-free operations the counting, contour and density kernels
// need. A kernel is written once over the vector type: two lanes (the baseline of x86-64 and
// AArch64) everywhere, four in functions built for AVX2, which brings no fused multiply-add, so
// both widths give the same bits. Plain IEEE arithmetic on doubles, no library calls.
//
// The helpers take and give vectors by reference: passing a 32-byte vector by value changes the
// calling convention outside AVX code (and GCC warns about it). Comparisons give masks (all ones
// where they hold) and `mask ? a : b` selects lane by lane. Internal to reduce/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvaxel::reduce::lanes {

template <std::size_t N>
struct Lanes;

template <>
struct Lanes<2> {
    using Vec = double __attribute__((vector_size(16)));
    using Bits = std::uint64_t __attribute__((vector_size(16)));
};

template <>
struct Lanes<4> {
    using Vec = double __attribute__((vector_size(32)));
    using Bits = std::uint64_t __attribute__((vector_size(32)));
};

template <class V>
inline constexpr std::size_t kWidth = sizeof(V) / sizeof(double);

// Calls kernel.template operator()<V>(args...) with the widest vector the processor runs. The
// kernel is inlined into the caller built for that width.
template <class Kernel, class... Args>
void run_narrow(const Kernel& kernel, Args... args) {
    kernel.template operator()<Lanes<2>::Vec>(args...);
}

#if defined(__x86_64__)
template <class Kernel, class... Args>
[[gnu::target("avx2")]] void run_wide(const Kernel& kernel, Args... args) {
    kernel.template operator()<Lanes<4>::Vec>(args...);
}
#endif

template <class Kernel, class... Args>
void run_widest(const Kernel& kernel, Args... args) {
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) return run_wide(kernel, args...);
#endif
    run_narrow(kernel, args...);
}

// p[0 …], repeating p[0] in the lanes past `avail`.
template <class V>
[[gnu::always_inline]] inline void load(V& out, const double* p, std::size_t avail) {
    if (avail >= kWidth<V>) {
        std::memcpy(&out, p, sizeof out);
        return;
    }
    for (std::size_t k = 0; k < kWidth<V>; ++k) out[k] = p[k < avail ? k : 0];
}

// Stores integer-valued lanes in [0, 2^32) as counter indices (below 2^52 the low bits of
// v + 2^52 are the integer itself), the first `avail` of them.
template <class V>
[[gnu::always_inline]] inline void store_index(const V& v, std::uint32_t* out, std::size_t avail) {
    const V shifted = v + 0x1p52;
    std::uint64_t bits[kWidth<V>];
    std::memcpy(bits, &shifted, sizeof bits);
    const std::size_t n = avail < kWidth<V> ? avail : kWidth<V>;
    for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<std::uint32_t>(bits[k]);
}

// floor in place, for |v| < 2^51: adding 1.5 × 2^52 rounds to an integer, one too high where it
// rounded up.
template <class V>
[[gnu::always_inline]] inline void floor_small(V& v) {
    constexpr double kRound = 0x1.8p52;
    const V r = (v + kRound) - kRound;
    v = r - (r > v ? V{} + 1.0 : V{});
}

// Round half away from zero: f holds floor(v) on entry and the rounded value on exit. Up past the
// midpoint f + 0.5 (exact for |v| < 2^51), and up on it for v >= 0. A zero result is +0 where
// std::round may give -0.
template <class V>
[[gnu::always_inline]] inline void round_half_away(V& f, const V& v) {
    const V mid = f + 0.5;
    f += ((v > mid) | ((v == mid) & (v >= 0))) ? V{} + 1.0 : V{};
}

// exp(x) in place for x <= 0 (NaN stays NaN), to about one ulp: x = k ln2 + r with |r| <= ln2 / 2,
// a degree-13 Taylor polynomial for exp(r), and 2^k applied as two normal factors so that results
// in the subnormal range round once; inputs below -1000 give 0.
template <class V>
[[gnu::always_inline]] inline void exp_nonpositive(V& x) {
    using B = typename Lanes<kWidth<V>>::Bits;
    constexpr double kShift = 0x1.8p52;  // adding it rounds to an integer held in the low bits
    constexpr double kInvLn2 = 1.4426950408889634;
    constexpr double kLn2Hi = 6.93147180369123816490e-01;  // k * kLn2Hi is exact for |k| < 2^20
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    constexpr double kInvFact[] = {1.0 / 479001600.0, 1.0 / 39916800.0, 1.0 / 3628800.0, 1.0 / 362880.0,
                                   1.0 / 40320.0,     1.0 / 5040.0,     1.0 / 720.0,     1.0 / 120.0,
                                   1.0 / 24.0,        1.0 / 6.0,        1.0 / 2.0,       1.0,
                                   1.0};
    x = x < -1000.0 ? V{} - 1000.0 : x;
    const V kd = x * kInvLn2 + kShift;
    const V k = kd - kShift;
    const V r = (x - k * kLn2Hi) - k * kLn2Lo;
    V p = V{} + 1.0 / 6227020800.0;  // 1/13!
    for (double c : kInvFact) p = p * r + c;
    // k is in [-1443, 0]; kb = k + 2048 splits into the exponents k1 = kb/2 - 1024 and k - k1.
    const B kb = __builtin_bit_cast(B, kd) - __builtin_bit_cast(std::uint64_t, kShift) + 2048;
    const B half = kb >> 1;
    x = (p * __builtin_bit_cast(V, (half - 1) << 52)) * __builtin_bit_cast(V, (kb - half - 1) << 52);
}

}  // namespace corvaxel::reduce::lanes
