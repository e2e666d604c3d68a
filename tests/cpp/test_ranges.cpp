/*
 * Checks the range reductions of corvaxel::reduce. data_range must match a strict sequential pass
 * bit for bit, including which sign of zero it keeps, at small lengths and at lengths around 1024
 * and 2048. Every range function must return nothing when no element qualifies.
 */
#include <doctest/doctest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "reduce/ranges.hpp"

using namespace corvaxel::reduce;

namespace {

// The definition: one strict sequential pass.
std::optional<Range> reference(const std::vector<double>& v) {
    // Only finite values count, and the strict comparisons keep the first of equal values, so
    // between -0.0 and +0.0 the one met first stays.
    double lo = INFINITY, hi = -INFINITY;
    for (double x : v)
        if (std::isfinite(x)) {
            if (x < lo) lo = x;
            if (x > hi) hi = x;
        }
    // With no finite value, lo stays +inf above hi at -inf, so there is no range.
    if (!(lo <= hi)) return std::nullopt;
    return Range{lo, hi};
}

// Zeros of both signs compare equal with ==, so the sign bit is compared as well.
bool same_bits(double a, double b) { return a == b && std::signbit(a) == std::signbit(b); }

}  // namespace

TEST_CASE("the vector pass keeps the first of equal zeros at every lane, tail and block position") {
    for (std::size_t n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 1023, 1024, 1025, 1027, 2048, 2051}) {
        for (std::size_t first = 0; first < n; ++first) {
            // +0.0 up to `first`, then -0.0 and +0.0 alternating; NaN and inf sprinkled in.
            std::vector<double> v(n, 0.0);
            // From first onward the zeros alternate, starting with -0.0. The NaN and inf written
            // next may overwrite some of them.
            for (std::size_t i = first; i < n; ++i) v[i] = (i - first) % 2 ? 0.0 : -0.0;
            for (std::size_t i = 3; i < n; i += 11) v[i] = i % 2 ? NAN : INFINITY;
            const auto want = reference(v), got = data_range(v);
            REQUIRE(want.has_value() == got.has_value());
            if (!want) continue;
            CHECK(same_bits(got->min, want->min));
            CHECK(same_bits(got->max, want->max));
            // A larger value first turns the minimum into a later zero.
            v[0] = 1.0;
            const auto want2 = reference(v), got2 = data_range(v);
            CHECK(same_bits(got2->min, want2->min));
            CHECK(same_bits(got2->max, want2->max));
        }
    }
}

TEST_CASE("no qualifying element gives no range") {
    const std::vector<double> none{NAN, INFINITY, -INFINITY, 0.0, -3.0};
    CHECK_FALSE(data_range(std::span(none).first(3)));
    CHECK_FALSE(positive_range(none));
    CHECK_FALSE(paired_range(none, {}));
    CHECK_FALSE(offset_range(none, std::vector<double>{INFINITY, 1, 1}, true));
    CHECK_FALSE(data_range({}));
}
