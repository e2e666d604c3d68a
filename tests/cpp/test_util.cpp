/*
 * Tests the utility layer: shortest and fixed-decimal number formatting, narrowing a double to a
 * float, UTF-8 decoding, validation and encoding, the pool's parallel_for, the Result and Status
 * error carriers, and the hex, UTF-16BE-hex and XML text encoders. Each case stands alone and
 * shares no state with the others. Fixed decimals are checked twice: against hand-written strings,
 * and against std::to_chars over the listed values plus 400000 random ones and ties.
 */
#include <doctest/doctest.h>

#include <atomic>
#include <charconv>
#include <random>
#include <cmath>
#include <limits>
#include <vector>

#include "util/format.hpp"
#include "util/numeric.hpp"
#include "util/pool.hpp"
#include "util/result.hpp"
#include "util/utf8.hpp"

using namespace corvaxel;

TEST_CASE("numbers format as shortest round-trip text and correctly rounded fixed decimals") {
    const double inf = std::numeric_limits<double>::infinity();
    struct Shortest {
        double v;
        const char* text;
    };
    // The cases cover 0.1 printing as 0.1 rather than its full binary expansion, the sign kept on
    // negative zero, the switch to exponent form at 1e21, the smallest subnormal, and the
    // spellings of NaN and the infinities.
    for (auto [v, text] : {Shortest{0.1, "0.1"}, {1.0 / 3.0, "0.3333333333333333"}, {-0.0, "-0"},
                           {1e21, "1e+21"}, {5e-324, "5e-324"}, {NAN, "NaN"}, {inf, "inf"}, {-inf, "-inf"}})
        CHECK(format_shortest(v) == text);

    struct Fixed {
        double v;
        int decimals;
        const char* text;
    };
    // 0.125 is exact in binary and ties to even; 2.675 is just below 2.675 in binary.
    for (auto [v, d, text] : {Fixed{0.125, 2, "0.12"}, {0.375, 2, "0.38"}, {2.675, 2, "2.67"}, {1.0 / 3.0, 2, "0.33"},
                              {30.5, 2, "30.50"}, {-0.001, 2, "-0.00"}, {1e22, 0, "10000000000000000000000"},
                              {2.5, 0, "2"}, {NAN, 2, "NaN"}, {-inf, 1, "-inf"}})
        CHECK(format_fixed(v, d) == text);
    // The third argument replaces the NaN, +inf and -inf spellings; a finite value such as 1.5 is
    // unaffected by it.
    CHECK(format_fixed(1.5, 1, {"nan", "Infinity", "-Infinity"}) == "1.5");
    CHECK(format_fixed(inf, 1, {"nan", "Infinity", "-Infinity"}) == "Infinity");
}

TEST_CASE("narrowing to single precision rounds like IEEE, also out of range") {
    const float fmax = std::numeric_limits<float>::max();
    CHECK(narrow_to_float(0.1) == 0.1f);
    CHECK(narrow_to_float(1e300) == std::numeric_limits<float>::infinity());
    CHECK(narrow_to_float(-1e300) == -std::numeric_limits<float>::infinity());
    CHECK(narrow_to_float(double(fmax) + 0x1p102) == fmax);  // below the half-ulp threshold
    // The ulp at fmax is 2^104, so adding 2^103 is an exact half-ulp tie; ties go to even, fmax's
    // significand is odd, so rounding goes up and overflows to infinity.
    CHECK(std::isinf(narrow_to_float(double(fmax) + 0x1p103)));
    CHECK(std::isnan(narrow_to_float(NAN)));
}

TEST_CASE("UTF-8 decoding never reads past the end and marks damage") {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
    CHECK(utf8_to_u32(text) == U"a\u00e9\u20ac\U0001F600");
    CHECK(utf8_count(text) == 4);
    CHECK(utf8_valid(text));
    // These are truncated two- and three-byte sequences, a lone continuation byte, an overlong
    // form, an encoded surrogate and a code point above U+10FFFF; each must be rejected and decode
    // with at least one replacement character.
    for (const char* bad : {"\xC3", "\xE2\x82", "\x80", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
        CHECK_FALSE(utf8_valid(bad));
        const auto decoded = utf8_to_u32(bad);
        CHECK(decoded.find(kReplacementChar) != std::u32string::npos);
    }
    CHECK(utf8_valid("\xEF\xBF\xBD"));  // a real U+FFFD
    std::string out;
    // The surrogate 0xD800 cannot be encoded, so U+FFFD is written in its place, which is the last
    // three bytes of the expected string.
    for (char32_t cp : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600', char32_t(0xD800)}) utf8_append(out, cp);
    CHECK(out == "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD");
}

TEST_CASE("parallel_for covers the range exactly once, also when nested") {
    constexpr std::size_t n = 10'000;
    std::vector<std::atomic<int>> hits(n);
    // Counters are atomic because chunks may run on different threads; a chunk visited twice shows
    // up as a count of 2.
    parallel_for(n, 7, [&](std::size_t b, std::size_t e) {
        CHECK(e - b <= 7);
        for (std::size_t i = b; i < e; ++i) hits[i]++;
    });
    for (auto& h : hits) REQUIRE(h == 1);

    std::vector<std::atomic<int>> nested(100 * 100);
    // Every outer task calls parallel_for again, so inner work must complete even when it is
    // started from inside the pool; each of the 10000 cells i*100+j must be hit once.
    parallel_for(100, 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i)
            parallel_for(100, 10, [&](std::size_t b2, std::size_t e2) {
                for (std::size_t j = b2; j < e2; ++j) nested[i * 100 + j]++;
            });
    });
    for (auto& h : nested) REQUIRE(h == 1);
    CHECK(pool_concurrency() >= 1);
}

TEST_CASE("results carry a value or an error") {
    Result<int> good = 3;
    Result<int> bad = value_error("nope");
    CHECK(good.ok());
    CHECK(good.value() == 3);
    CHECK_FALSE(bad.ok());
    CHECK(bad.error().kind == ErrorKind::Value);
    CHECK(bad.error().message == "nope");
    // A default-constructed Status counts as success.
    Status fine;
    Status failed = memory_error("too big");
    CHECK(fine.ok());
    CHECK(failed.error().kind == ErrorKind::Memory);
}

TEST_CASE("fixed decimals up to three agree with std::to_chars everywhere") {
    std::mt19937_64 rng(11);
    auto reference = [](double v, int d) {
        char buf[400];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, d);
        return std::string(buf, end);
    };
    // Signed zeros, subnormals, values on decimal ties at one to three places, such as 0.0005 and
    // 9.9995, and values just under 1e15.
    std::vector<double> values = {0.0, -0.0, 0.0005, -0.0005, 0.0625, 0.125, 2.5, -2.5, 1e15 - 1, 999999999999999.9,
                                  5e-324, -5e-324, 1e-4, -1e-4, 0.9995, 9.9995, 0.5, 1.5, 123456.7895};
    for (int i = 0; i < 200000; ++i) {
        // Exponents run from -40 to 29.
        const int exponent = int(rng() % 70) - 40;  // 1e-40 to 1e30: the fast and the general path
        // The top 53 bits divided by 2^53 give a mantissa in [0, 1) that is exactly representable.
        const double mantissa = double(rng() >> 11) / double(1ull << 53);
        double v = mantissa * std::pow(10.0, exponent);
        if (rng() & 1) v = -v;
        values.push_back(v);
        // For example, 3.37 * 8 = 26.96 rounds to 27, and 27 / 8 = 3.375, which is a tie at two
        // decimals.
        values.push_back(std::round(v * 8) / 8);  // exact ties at every decimal count
    }
    std::size_t mismatches = 0;
    for (double v : values)
        for (int d = 0; d <= 3; ++d) {
            const std::string ours = format_fixed(v, d);
            // The comparison runs first, so every mismatch is counted, but only the first five are
            // captured and reported.
            if (ours != reference(v, d) && mismatches++ < 5) {
                CAPTURE(v);
                CAPTURE(d);
                CHECK(ours == reference(v, d));
            }
        }
    CHECK(mismatches == 0);
}

TEST_CASE("text encoders: hex digits, UTF-16BE hex with a unit cap, XML character data") {
    std::string hex;
    // Uppercase is the default, and the digit count pads or fixes the width: 0xBEEF gives BEEF,
    // 0x0a0b0c at 6 digits gives 0a0b0c, and 7 at 1 digit gives 7.
    append_hex(hex, 0xBEEF, 4);
    append_hex(hex, 0x0a0b0c, 6, HexCase::Lower);
    append_hex(hex, 0x7, 1);
    CHECK(hex == "BEEF0a0b0c7");

    // The cap counts UTF-16 units, and SIZE_MAX leaves output unlimited.
    auto utf16 = [](std::string_view s, std::size_t cap = SIZE_MAX) {
        std::string out;
        append_utf16be_hex(out, s, cap);
        return out;
    };
    CHECK(utf16("A\xC3\xA9") == "004100E9");
    CHECK(utf16("\xF0\x9D\x9B\xBC") == "D835DEFC");   // a surrogate pair
    CHECK(utf16("\xFF") == "FFFD");                     // damage
    // With a cap of 3, "a" and "b" use two units; the pair needs units three and four, so it is
    // dropped whole.
    CHECK(utf16("ab\xF0\x9D\x9B\xBC", 3) == "00610062");  // a pair is never cut in half by the cap

    std::string xml;
    // Markup characters become entities, U+0001 and U+FFFE are dropped, é is written as UTF-8, and
    // the tab is kept.
    for (char32_t cp : {U'a', U'<', U'&', U'>', U'"', U'\x01', U'\uFFFE', U'\u00E9', U'\t'}) append_xml_char(xml, cp);
    CHECK(xml == "a&lt;&amp;&gt;&quot;\xC3\xA9\t");
}
