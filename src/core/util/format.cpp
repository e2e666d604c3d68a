#include "util/format.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <iterator>
#include <cstdint>

namespace corvaxel {

namespace {

bool append_non_finite(std::string& out, double value, const NonFiniteText& text) {
    if (std::isnan(value)) {
        out += text.nan;
        return true;
    }
    if (std::isinf(value)) {
        out += value < 0 ? text.neg_inf : text.inf;
        return true;
    }
    return false;
}

// Fixed notation with up to three decimals for |value| < 1e15, exactly as std::to_chars writes it
// (rounded from the exact binary value, ties to even, a sign for every negative value), by integer
// arithmetic: value = m·2^e with m < 2^53, so m·10^d < 2^63 and the scaled value splits exactly into
// a quotient and a remainder. Coordinates in vector documents take this path millions of times.
char* fixed_small(char* end, double value, int decimals) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    const int biased = int(bits >> 52 & 0x7FF);
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t m = biased ? fraction | std::uint64_t{1} << 52 : fraction;
    const int shift = biased ? 1075 - biased : 1074;  // value = m / 2^shift
    static constexpr std::uint64_t kPow10[] = {1, 10, 100, 1000};
    const std::uint64_t scaled = m * kPow10[decimals];
    std::uint64_t q = 0;
    if (shift <= 0) {
        q = scaled << -shift;  // an integer; |value| < 1e15 keeps it in range
    } else if (shift < 64) {
        const std::uint64_t rem = scaled & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        q = scaled >> shift;
        if (rem > half || (rem == half && (q & 1))) ++q;
    }  // else below half a unit of the last decimal: 0
    char* p = end;
    for (int i = 0; i < decimals; ++i) {
        *--p = char('0' + q % 10);
        q /= 10;
    }
    if (decimals) *--p = '.';
    do {
        *--p = char('0' + q % 10);
        q /= 10;
    } while (q);
    if (bits >> 63) *--p = '-';
    return p;
}

}  // namespace

void append_shortest(std::string& out, double value, const NonFiniteText& text) {
    if (append_non_finite(out, value, text)) return;
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

void append_fixed(std::string& out, double value, int decimals, const NonFiniteText& text) {
    if (append_non_finite(out, value, text)) return;
    if (decimals < 0) decimals = 0;
    if (decimals <= 3 && std::abs(value) < 1e15) {
        char small[32];
        const char* begin = fixed_small(small + sizeof small, value, decimals);
        out.append(begin, static_cast<std::size_t>(small + sizeof small - begin));
        return;
    }
    // The widest double in fixed notation has 309 integer digits; 340 decimals show every digit of
    // the smallest subnormal.
    char buf[310 + 1 + 340 + 8];
    if (decimals > 340) decimals = 340;
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    out.append(buf, end);
}

void append_shortest_plain(std::string& out, double value, const NonFiniteText& text) {
    if (append_non_finite(out, value, text)) return;
    // The longest is the smallest subnormal: "0." and 323 zeros before its digits.
    char buf[352 + 64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    out.append(buf, end);
}

void append_shortest_plain(std::string& out, float value, const NonFiniteText& text) {
    if (append_non_finite(out, value, text)) return;
    char buf[128];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    out.append(buf, end);
}

std::string format_shortest(double value, const NonFiniteText& text) {
    std::string s;
    append_shortest(s, value, text);
    return s;
}

std::string format_fixed(double value, int decimals, const NonFiniteText& text) {
    std::string s;
    append_fixed(s, value, decimals, text);
    return s;
}

std::string decimal(unsigned __int128 value) {
    char digits[40];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    return std::string(std::make_reverse_iterator(digits + n), std::make_reverse_iterator(digits));
}

int decimals_apart(double a, double b, int least) {
    int d = least;
    while (d < 9 && format_fixed(a, d) == format_fixed(b, d)) ++d;
    return d;
}

}  // namespace corvaxel
