// Colour conversions over the whole sRGB cube, and the value-to-entry rule of the mapper.
#include <doctest/doctest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string_view>
#include <vector>

#include "color/colorspace.hpp"
#include "color/mapping.hpp"
#include "util/pool.hpp"

using namespace corvaxel;
using namespace corvaxel::color;

namespace {

// Counts the colours of the 2^24 cube for which `same` is false, in parallel.
template <class Fn>
std::size_t count_failures(Fn same) {
    std::atomic<std::size_t> failures{0};
    parallel_for(1u << 24, 1u << 16, [&](std::size_t begin, std::size_t end) {
        std::size_t bad = 0;
        for (std::size_t i = begin; i < end; ++i) {
            const Rgb c{static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8),
                        static_cast<std::uint8_t>(i)};
            bad += !same(c);
        }
        failures += bad;
    });
    return failures.load();
}

}  // namespace

TEST_CASE("CIELAB and Oklab give back every sRGB colour") {
    CHECK(count_failures([](Rgb c) { return lab_to_srgb(srgb_to_lab(c)) == c; }) == 0);
    CHECK(count_failures([](Rgb c) { return oklab_to_srgb(srgb_to_oklab(c)) == c; }) == 0);
    CHECK(count_failures([](Rgb c) { return xyz_to_srgb(srgb_to_xyz(c)) == c; }) == 0);
    CHECK(count_failures([](Rgb c) { return linear_to_srgb(srgb_to_linear(c)) == c; }) == 0);
}

TEST_CASE("the CAM16 inverse undoes the forward model") {
    // Not exact everywhere (the J' and white clamps lose information at the gamut's edge), but
    // interior colours come back unchanged, which a wrong inverse could not do.
    std::size_t total = 0, same = 0;
    for (int r = 3; r < 256; r += 12)
        for (int g = 3; g < 256; g += 12)
            for (int b = 3; b < 256; b += 12) {
                const Rgb c{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)};
                ++total;
                same += cam16ucs_to_srgb(srgb_to_cam16ucs(c)) == c;
            }
    CHECK(same == total);
}

TEST_CASE("hues of greys and quantisation of the edges") {
    for (int v : {0, 1, 128, 255}) {
        const Rgb grey{std::uint8_t(v), std::uint8_t(v), std::uint8_t(v)};
        const Vec3 lch = srgb_to_oklch(grey);
        CHECK(lch[2] >= 0.0);
        CHECK(lch[2] < 360.0);
        CHECK(srgb_to_cam16ucs(grey)[2] < 360.0);
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    CHECK(quantise(nan) == 0);
    CHECK(quantise(-0.0) == 0);
    CHECK(quantise(0.5 / 255.0) == 1);  // a half rounds away from zero
    CHECK(quantise(2.0) == 255);
    CHECK(encode_byte(std::numeric_limits<double>::infinity()) == 255);
}

TEST_CASE("the mapper's entry rule") {
    std::vector<std::uint8_t> lut(1024);
    const ColorMapper linear = ColorMapper::make(lut, ScaleFn{}, 0.0, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double v;
        unsigned entry;
    };
    for (auto [v, want] : {Case{0.5, 128}, {-3, 0}, {7, 255}, {0, 0}, {1, 255}, {0.5 / 255, 1}, {nan, kNoEntry},
                           {inf, kNoEntry}, {-inf, kNoEntry}}) {
        CAPTURE(v);
        CHECK(linear.entry(v) == want);
        const auto x = linear.normalise(v);
        CHECK(x.has_value() == (want != kNoEntry));
        if (x) CHECK(ColorMapper::index(*x) == want);
    }
    // The position is narrowed to single precision before scaling: just below 1.5/255 the
    // product in double would round down to 1, in single precision it rounds up to 2.
    CHECK(ColorMapper::index(std::nextafter(1.5 / 255, 0.0)) == 2);

    // A NaN vmin leaves a NaN position, which takes entry 0.
    const ColorMapper nan_lo = ColorMapper::make(lut, ScaleFn{}, nan, 1.0);
    CHECK(std::isnan(*nan_lo.normalise(0.7)));
    CHECK(nan_lo.entry(0.7) == 0);
}

TEST_CASE("a short lookup table is an error only when a value needs a missing entry") {
    std::vector<std::uint8_t> lut(40);  // entries 0..9
    const ColorMapper m = ColorMapper::make(lut, ScaleFn{}, 0.0, 255.0);
    const std::vector<double> low{0, 9, std::nan("")};
    auto ok = lut_entries(m, low);
    REQUIRE(ok.ok());
    CHECK(ok.value() == Entries{0, 9, kNoEntry});
    const std::vector<double> high{0, 10};
    auto bad = lut_entries(m, high);
    REQUIRE(!bad.ok());
    CHECK(bad.error().kind == ErrorKind::Internal);
}

TEST_CASE("bulk entries equal entry() for every value, near boundaries too") {
    // The log norm decides most entries from an approximate logarithm; values that straddle an
    // entry boundary, decades, extremes and subnormals must still come out exactly as entry().
    std::vector<std::uint8_t> lut(1024);
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values{0.0, -0.0, -1.0, inf, -inf, std::nan(""), 5e-324, 2.2250738585072014e-308,
                               1.7976931348623157e308, 1.0, 10.0, 1000.0, 1e-300, 1e300};
    for (int k = -320; k <= 308; ++k) values.push_back(std::pow(10.0, k));
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> exponent(-5.0, 10.0);
    for (int i = 0; i < 20000; ++i) values.push_back(std::pow(10.0, exponent(rng)));
    struct Range {
        const char* norm;
        double vmin, vmax;
    };
    for (auto [norm, vmin, vmax] : {Range{"log", 1.0, 1000.0}, {"log", 1e-300, 1e300}, {"log", 3.0, 3.0000001},
                                    {"log", 5.0, 1.0}, {"log", 0.0, 10.0}, {"linear", -1.0, 1e6},
                                    {"linear", 0.0, 1.0}, {"linear", 2.0, 2.5}, {"linear", 1e-310, 1e300},
                                    {"symlog:0.5", -100, 100}, {"logit", 0.01, 0.99}}) {
        CAPTURE(norm);
        CAPTURE(vmin);
        const ColorMapper m = ColorMapper::make(lut, parse_scale(norm), vmin, vmax);
        std::vector<double> probe = values;
        const bool log = std::string_view(norm) == "log";
        if ((log || std::string_view(norm) == "linear") && std::isfinite(m.lo)) {
            // Around each entry boundary: a run of neighbouring doubles, and values at growing
            // distances, where an approximation with too small a safety margin would go wrong.
            auto at = [&](double x) { return log ? std::pow(10.0, m.lo + m.span * x) : m.lo + m.span * x; };
            for (int k = 1; k <= 255; ++k) {
                const double x = (k - 0.5) / 255.0;
                double v = at(x);
                for (int step = 0; step < 64; ++step) v = std::nextafter(v, -inf);
                for (int step = 0; step < 128; ++step, v = std::nextafter(v, inf)) probe.push_back(v);
                for (double d = 1e-13; d < 1e-7; d *= 1.5) {
                    probe.push_back(at(x + d));
                    probe.push_back(at(x - d));
                }
            }
        }
        std::vector<std::uint16_t> bulk(probe.size());
        int top = m.entries(probe, bulk.data());
        int want_top = -1;
        std::size_t mismatches = 0;
        for (std::size_t i = 0; i < probe.size(); ++i) {
            const unsigned e = m.entry(probe[i]);
            mismatches += bulk[i] != e;
            if (e != kNoEntry) want_top = std::max<int>(want_top, static_cast<int>(e));
        }
        CHECK(mismatches == 0);
        CHECK(top == want_top);

        // A large call maps positive values through a table of thresholds where the norm allows:
        // the same entries again.
        std::vector<double> many = probe;
        while (many.size() < (std::size_t{1} << 17)) many.insert(many.end(), probe.begin(), probe.end());
        auto table = lut_entries(m, many);
        REQUIRE(table.ok());
        std::size_t table_mismatches = 0;
        for (std::size_t i = 0; i < many.size(); ++i) table_mismatches += table.value()[i] != m.entry(many[i]);
        CHECK(table_mismatches == 0);
    }
}
