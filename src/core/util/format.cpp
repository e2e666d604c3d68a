#include "util/format.hpp"

#include <charconv>
#include <cmath>
#include <iterator>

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
    // The widest double in fixed notation has 309 integer digits.
    char buf[352 + 64];
    if (decimals > 64) decimals = 64;
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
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

}  // namespace corvaxel
