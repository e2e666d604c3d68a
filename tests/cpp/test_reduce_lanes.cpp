// The branch-free lane arithmetic behind the counting and density kernels, and the guards.
#include <doctest/doctest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "reduce/guards.hpp"
#include "reduce/lanes.hpp"

using namespace corvaxel;
using namespace corvaxel::reduce;

namespace {

double lane0(lanes::Vec v) { return v[0]; }

// Distance in units in the last place between two finite non-negative doubles.
std::int64_t ulps(double a, double b) {
    return std::abs(std::bit_cast<std::int64_t>(a) - std::bit_cast<std::int64_t>(b));
}

}  // namespace

TEST_CASE("exp_nonpositive stays within two ulps of std::exp, subnormals included") {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> wide(-760.0, 0.0), small(-1.0, 0.0);
    std::int64_t worst = 0;
    for (int i = 0; i < 200000; ++i) {
        for (double x : {wide(rng), small(rng), small(rng) * 1e-8}) {
            const double got = lane0(lanes::exp_nonpositive(lanes::splat(x)));
            worst = std::max(worst, ulps(got, std::exp(x)));
        }
    }
    CHECK(worst <= 2);
    for (double x : {0.0, -0.0, -1e-300, -708.3964185322641, -708.5, -744.4, -745.2, -746.0, -1000.0, -1e300}) {
        CAPTURE(x);
        CHECK(ulps(lane0(lanes::exp_nonpositive(lanes::splat(x))), std::exp(x)) <= 1);
    }
    CHECK(lane0(lanes::exp_nonpositive(lanes::splat(-INFINITY))) == 0.0);
    CHECK(std::isnan(lane0(lanes::exp_nonpositive(lanes::splat(NAN)))));
}

TEST_CASE("floor_small and round_half_away agree with std::floor and std::round") {
    const double cases[] = {0.0,  -0.0, 0.3,  -0.3, 0.5,  -0.5, 1.5,  -1.5, 2.5,  -2.5,
                            0.49999999999999994, -0.49999999999999994, 2.0, -2.0, 1e9 + 0.5, -1e9 - 0.5,
                            1125899906842624.5, -1125899906842624.5, 2251799813685247.5, -2251799813685247.5, 123456.999999, -7.0000001};
    for (double v : cases) {
        CAPTURE(v);
        const double f = lane0(lanes::floor_small(lanes::splat(v)));
        const double r = lane0(lanes::round_half_away(lanes::splat(v)));
        CHECK(f == std::floor(v));
        CHECK(r == std::round(v));
        CHECK(std::signbit(r) == std::signbit(std::round(v)));
    }
}

TEST_CASE("store_index writes the integer of each lane") {
    std::uint32_t out[2] = {7, 7};
    lanes::store_index(lanes::Vec{0.0, 2147483647.0}, out, 2);
    CHECK(out[0] == 0u);
    CHECK(out[1] == 2147483647u);
    lanes::store_index(lanes::Vec{5.0, 9.0}, out, 1);
    CHECK(out[0] == 5u);
    CHECK(out[1] == 2147483647u);  // only the available lane is written
}

TEST_CASE("guards: the allocation limit is inclusive and sizes print in full") {
    CHECK(check_allocation("f", "x", 4e9).ok());
    const Status over = check_allocation("f", "x", 4e9 + 1);
    REQUIRE(!over.ok());
    CHECK(over.error().kind == ErrorKind::Memory);
    CHECK(over.error().message == "f would allocate x (4.0 GB, limit 4 GB); reduce the resolution or the bin count");
    CHECK(check_grid("g", 6, 2, 3).ok());
    CHECK(check_grid("g", 7, 2, 3).ok());
    CHECK(check_grid("g", 5, 2, 3).error().kind == ErrorKind::Value);
    CHECK(check_grid("g", 0, 0, 5).ok());
    CHECK(decimal(0) == "0");
    CHECK(decimal(static_cast<unsigned __int128>(UINT64_MAX) * 10 + 9) == "184467440737095516159");
}
