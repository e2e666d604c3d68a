#include "reduce/ranges.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

namespace corvaxel::reduce {

namespace {

// Two lanes, one SSE2 register; two independent sets of lanes hide the comparison latency.
using V = double __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 2;
// Elements per block: the zero fix-up below rescans at most one block per extent side.
constexpr std::size_t kBlock = 1024;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

V load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Every element becomes a candidate: itself when it qualifies, NaN otherwise, and NaN never wins
// a strict comparison. x - (x - x) is x for finite x (keeping -0.0) and NaN for the others.
template <class T>
T finite_or_nan(T x) {
    return x - (x - x);
}

// Strict running minimum and maximum in index order.
struct Extent {
    double lo = kInf, hi = -kInf;
    void add(double c) {
        if (c < lo) lo = c;
        if (c > hi) hi = c;
    }
    std::optional<Range> range() const {
        if (!(lo <= hi)) return std::nullopt;
        return Range{lo, hi};
    }
};

struct Lanes {
    V lo = {kInf, kInf}, hi = {-kInf, -kInf};
    void add(V c) {
        lo = c < lo ? c : lo;
        hi = c > hi ? c : hi;
    }
};

// Folds the candidates of elements [0, n) into K extents with the result of a sequential scan.
// `vec(i, lanes)` adds the candidates of elements i and i + 1 to the lanes of each extent;
// `each(i, emit)` calls emit(k, c) for the candidates of element i in their order.
// Lanes lose the order, which only matters between 0.0 and -0.0 (the only distinct values that
// compare equal): when a block sets a new zero extreme, the block is rescanned for its first zero.
template <std::size_t K, class Vec, class Each>
std::array<Extent, K> fold(std::size_t n, Vec vec, Each each) {
    std::array<Extent, K> ext;
    for (std::size_t b = 0; b < n; b += kBlock) {
        const std::size_t e = std::min(n, b + kBlock);
        std::array<Lanes, K> even, odd;
        std::size_t i = b;
        for (; i + 2 * kLanes <= e; i += 2 * kLanes) {
            vec(i, even);
            vec(i + kLanes, odd);
        }
        std::array<Extent, K> block;
        for (std::size_t k = 0; k < K; ++k)
            for (const Lanes& lanes : {even[k], odd[k]})
                for (std::size_t l = 0; l < kLanes; ++l) {
                    if (lanes.lo[l] < block[k].lo) block[k].lo = lanes.lo[l];
                    if (lanes.hi[l] > block[k].hi) block[k].hi = lanes.hi[l];
                }
        for (; i < e; ++i) each(i, [&](std::size_t k, double c) { block[k].add(c); });

        for (std::size_t k = 0; k < K; ++k) {
            const bool new_lo = block[k].lo < ext[k].lo, new_hi = block[k].hi > ext[k].hi;
            if (new_lo) ext[k].lo = block[k].lo;
            if (new_hi) ext[k].hi = block[k].hi;
            if ((new_lo && ext[k].lo == 0) || (new_hi && ext[k].hi == 0)) {
                double first_zero = kNaN;
                for (std::size_t j = b; j < e && first_zero != 0; ++j)
                    each(j, [&](std::size_t kk, double c) {
                        if (kk == k && c == 0 && first_zero != 0) first_zero = c;
                    });
                if (new_lo && ext[k].lo == 0) ext[k].lo = first_zero;
                if (new_hi && ext[k].hi == 0) ext[k].hi = first_zero;
            }
        }
    }
    return ext;
}

}  // namespace

std::optional<Range> data_range(std::span<const double> values) {
    const double* v = values.data();
    const auto ext = fold<1>(
        values.size(), [&](std::size_t i, auto& lanes) { lanes[0].add(finite_or_nan(load(v + i))); },
        [&](std::size_t i, auto emit) { emit(0, finite_or_nan(v[i])); });
    return ext[0].range();
}

std::optional<Range> positive_range(std::span<const double> values) {
    const double* v = values.data();
    const V zero = {}, nan = {kNaN, kNaN};
    const auto ext = fold<1>(
        values.size(),
        [&](std::size_t i, auto& lanes) {
            const V c = finite_or_nan(load(v + i));
            lanes[0].add(c > zero ? c : nan);
        },
        [&](std::size_t i, auto emit) {
            const double c = finite_or_nan(v[i]);
            emit(0, c > 0 ? c : kNaN);
        });
    return ext[0].range();
}

std::optional<PairedRange> paired_range(std::span<const double> xs, std::span<const double> ys) {
    const double *x = xs.data(), *y = ys.data();
    // A vertex qualifies only as a whole: a non-finite coordinate turns both candidates into NaN.
    auto both = [](auto xi, auto yi, auto emit) {
        const auto bad = (xi - xi) + (yi - yi);
        emit(0, xi - bad);
        emit(1, yi - bad);
    };
    const auto ext = fold<2>(
        std::min(xs.size(), ys.size()),
        [&](std::size_t i, auto& lanes) {
            both(load(x + i), load(y + i), [&](std::size_t k, V c) { lanes[k].add(c); });
        },
        [&](std::size_t i, auto emit) { both(x[i], y[i], emit); });
    if (!(ext[0].lo <= ext[0].hi)) return std::nullopt;
    return PairedRange{*ext[0].range(), *ext[1].range()};
}

std::optional<Range> offset_range(std::span<const double> values, std::span<const double> offsets, bool two_sided) {
    const double *v = values.data(), *o = offsets.data();
    auto candidates = [two_sided](auto vi, auto oi, auto emit) {
        if (two_sided) emit(0, finite_or_nan(vi - oi));
        emit(0, finite_or_nan(vi + oi));
    };
    const auto ext = fold<1>(
        std::min(values.size(), offsets.size()),
        [&](std::size_t i, auto& lanes) {
            candidates(load(v + i), load(o + i), [&](std::size_t k, V c) { lanes[k].add(c); });
        },
        [&](std::size_t i, auto emit) { candidates(v[i], o[i], emit); });
    return ext[0].range();
}

}  // namespace corvaxel::reduce
