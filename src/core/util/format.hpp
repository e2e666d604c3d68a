// Numbers as text: the shortest form that reads back to the same double, and fixed decimals
// correctly rounded from the exact binary value (ties to even), both through std::to_chars.
#pragma once

#include <cstdint>
#include <string>

namespace corvaxel {

// Spelling of the non-finite values; "NaN", "inf" and "-inf" unless a writer needs others.
struct NonFiniteText {
    const char* nan = "NaN";
    const char* inf = "inf";
    const char* neg_inf = "-inf";
};

void append_shortest(std::string& out, double value, const NonFiniteText& text = {});
void append_fixed(std::string& out, double value, int decimals, const NonFiniteText& text = {});

// The shortest decimal that reads back to the same value, never with an exponent (1e21 is
// written out in full): for formats whose number syntax has no exponent, or reads better without.
void append_shortest_plain(std::string& out, double value, const NonFiniteText& text = {});
void append_shortest_plain(std::string& out, float value, const NonFiniteText& text = {});

std::string format_shortest(double value, const NonFiniteText& text = {});
std::string format_fixed(double value, int decimals, const NonFiniteText& text = {});

// The fewest decimals, at least `least` and at most 9, at which the two values print differently:
// a total just past a limit reads "4.004 GB (limit 4.000 GB)", never "4.0 GB (limit 4.0 GB)".
int decimals_apart(double a, double b, int least = 1);

// The low `digits` hexadecimal digits of `v`, most significant first: PDF hex strings and names
// take capitals, colours and escapes small letters.
enum class HexCase : std::uint8_t { Upper, Lower };
inline void append_hex(std::string& out, std::uint32_t v, int digits, HexCase letters = HexCase::Upper) {
    const char* digit = letters == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += digit[(v >> shift) & 15];
}

// Plain decimal, for sizes that may exceed 64 bits before they are checked.
std::string decimal(unsigned __int128 value);

}  // namespace corvaxel
