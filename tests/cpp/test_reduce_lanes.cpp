// The branch-free lane arithmetic behind the counting and density kernels, and the guards.
#include <doctest/doctest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <vector>

#include "reduce/binning.hpp"
#include "reduce/guards_p.hpp"
#include "reduce/lanes_p.hpp"

using namespace corvaxel;
using namespace corvaxel::reduce;

namespace {

using Vec2 = lanes::Lanes<2>::Vec;
using Vec4 = lanes::Lanes<4>::Vec;

// Broadcasts x into both lanes by adding it to a zero vector, runs the in-place exp and reads lane
// 0, so one kernel call gives a scalar answer to compare against std::exp and the four-lane path.
double exp_lane(double x) {
    Vec2 v = Vec2{} + x;
    lanes::exp_nonpositive(v);
    return v[0];
}

// Distance in units in the last place between two finite non-negative doubles.
std::int64_t ulps(double a, double b) {
    // The result of exp is never negative, so reinterpreting each double as an integer keeps the
    // order of values, and the integer difference counts the representable doubles between them:
    // 1.0 and the next double up differ by 1.
    return std::abs(std::bit_cast<std::int64_t>(a) - std::bit_cast<std::int64_t>(b));
}

// Only this function is compiled for AVX2, so the four-lane vector can use 256-bit instructions
// without the rest of the test needing them; memcpy moves the data in and out without requiring
// the plain arrays to have the vector's alignment.
[[gnu::target("avx2")]] void exp_avx2(const double* in, double* out) {
    Vec4 v;
    std::memcpy(&v, in, sizeof v);
    lanes::exp_nonpositive(v);
    std::memcpy(out, &v, sizeof v);
}

}  // namespace

TEST_CASE("exp_nonpositive gives the same bits four lanes wide") {
    // On a CPU without AVX2, exp_avx2 could execute unsupported instructions, so the test returns
    // early and passes without checking anything.
    if (!__builtin_cpu_supports("avx2")) return;
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> wide(-800.0, 0.0);
    int differing = 0;
    // Each of the 200000 lane results (50000 draws of 4) is compared by bit pattern with the
    // two-lane result, so even a one-ulp difference counts as a mismatch.
    for (int i = 0; i < 50000; ++i) {
        double in[4], out[4];
        for (double& v : in) v = wide(rng);
        exp_avx2(in, out);
        for (int k = 0; k < 4; ++k)
            differing += std::bit_cast<std::uint64_t>(out[k]) != std::bit_cast<std::uint64_t>(exp_lane(in[k]));
    }
    CHECK(differing == 0);
}

TEST_CASE("exp_nonpositive stays within two ulps of std::exp, subnormals included") {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> wide(-760.0, 0.0), small(-1.0, 0.0);
    std::int64_t worst = 0;
    // Three inputs per round: one from the wide range, whose results run down through subnormals
    // to zero, one in (-1, 0], and one within about 1e-8 of zero, where the result is close to 1.
    for (int i = 0; i < 200000; ++i)
        for (double x : {wide(rng), small(rng), small(rng) * 1e-8}) worst = std::max(worst, ulps(exp_lane(x), std::exp(x)));
    CHECK(worst <= 2);
    // Fixed inputs, both signed zeros among them, are held to one ulp rather than two.
    for (double x : {0.0, -0.0, -1e-300, -708.3964185322641, -708.5, -744.4, -745.2, -746.0, -1000.0, -1e300}) {
        CAPTURE(x);
        CHECK(ulps(exp_lane(x), std::exp(x)) <= 1);
    }
    // Non-finite inputs have to come out right too: minus infinity gives exactly zero and NaN
    // stays NaN.
    CHECK(exp_lane(-INFINITY) == 0.0);
    CHECK(std::isnan(exp_lane(NAN)));
}

TEST_CASE("floor_small and round_half_away agree with std::floor and std::round") {
    // The cases include halfway values of both signs, a value just below one half, where adding
    // 0.5 and flooring would give 1, and large magnitudes that still carry a .5 fraction.
    const double cases[] = {0.0,  -0.0, 0.3,  -0.3, 0.5,  -0.5, 1.5,  -1.5, 2.5,  -2.5,
                            0.49999999999999994, -0.49999999999999994, 2.0, -2.0, 1e9 + 0.5, -1e9 - 0.5,
                            1125899906842624.5, -1125899906842624.5, 2251799813685247.5, -2251799813685247.5,
                            123456.999999, -7.0000001};
    for (double v : cases) {
        CAPTURE(v);
        Vec2 f = Vec2{} + v;
        lanes::floor_small(f);
        CHECK(f[0] == std::floor(v));
        // f enters already holding the floor computed above, with the original value as the second
        // argument; the result has to match std::round, which moves halves away from zero (-2.5
        // gives -3).
        lanes::round_half_away(f, Vec2{} + v);
        CHECK(f[0] == std::round(v));
    }
}

TEST_CASE("load and store_index fill only the lanes available") {
    const double in[3] = {4.0, 2147483647.0, 9.0};
    Vec4 v;
    // Only three values are available, and the fourth lane is expected to repeat lane 0 (4.0), so
    // the spare lane holds real data rather than whatever was in memory.
    lanes::load(v, in, 3);
    CHECK((v[0] == 4.0 && v[1] == 2147483647.0 && v[2] == 9.0 && v[3] == 4.0));
    std::uint32_t out[4] = {7, 7, 7, 7};
    // With a count of 2, only out[0] and out[1] are written and the 7s beyond them survive;
    // 2147483647 converts to uint32 exactly.
    lanes::store_index(v, out, 2);
    CHECK((out[0] == 4u && out[1] == 2147483647u && out[2] == 7u && out[3] == 7u));
}

TEST_CASE("guards: the allocation limit is inclusive and sizes print in full") {
    // Exactly 4e9 bytes passes and one byte more fails, although the message rounds it to 4.0 GB.
    CHECK(check_allocation("f", "x", 4e9).ok());
    const Status over = check_allocation("f", "x", 4e9 + 1);
    REQUIRE(!over.ok());
    CHECK(over.error().kind == ErrorKind::Memory);
    CHECK(over.error().message == "f would allocate x (4.0 GB, limit 4 GB); reduce the resolution or the bin count");
    // A first argument of 6 or 7 passes and 5 fails with a Value error, while 0 passes together
    // with a 0.
    CHECK(check_grid("g", 6, 2, 3).ok());
    CHECK(check_grid("g", 7, 2, 3).ok());
    CHECK(check_grid("g", 5, 2, 3).error().kind == ErrorKind::Value);
    CHECK(check_grid("g", 0, 0, 5).ok());
    CHECK(decimal(0) == "0");
    // decimal prints a 128-bit value in full, here one past the 64-bit range, giving 21 digits.
    CHECK(decimal(static_cast<unsigned __int128>(UINT64_MAX) * 10 + 9) == "184467440737095516159");
}

TEST_CASE("guards: the caller's per-item cost counts with the native buffers") {
    // Each result is a few megabytes natively; what the caller says it spends per item decides.
    const std::vector<double> xs{0.5};
    // Turns the result of a kernel call into a Status, keeping the error and dropping any value.
    auto status = [](const auto& result) { return result ? Status{} : Status(result.error()); };
    struct Case {
        std::string name;
        std::function<Status(double)> run;
        const char* message;
    };
    const Case cases[] = {
        {"hist2d", [&](double cost) { return status(hist2d(xs, xs, 1000, 1000, 0, 1, 0, 1, cost)); },
         "hist2d would allocate 1000 x 1000 bins (10.0 GB, limit 4 GB)"},
        {"histogram", [&](double cost) { return status(histogram(xs, 500000, std::nullopt, false, cost)); },
         "histogram would allocate 500000 bins (10.0 GB, limit 4 GB)"},
        {"hexbin", [&](double cost) { return status(hexbin(xs, xs, 1000, 0, 1, 0, 1, cost)); },
         "hexbin would allocate 1155578 hexagons (11.6 GB, limit 4 GB)"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        // With a per-item cost of zero the native buffers alone fit, and the larger cost pushes
        // each kernel over the limit; only the start of the message is compared.
        CHECK(c.run(0).ok());
        const Status over = c.run(1e4 - 8);
        REQUIRE(!over.ok());
        CHECK(over.error().kind == ErrorKind::Memory);
        CHECK(over.error().message.starts_with(c.message));
    }
}
