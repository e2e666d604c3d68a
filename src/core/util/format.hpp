// Numbers as text: the shortest form that reads back to the same double, and fixed decimals
// correctly rounded from the exact binary value (ties to even), both through std::to_chars.
#pragma once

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

std::string format_shortest(double value, const NonFiniteText& text = {});
std::string format_fixed(double value, int decimals, const NonFiniteText& text = {});

// Plain decimal, for sizes that may exceed 64 bits before they are checked.
std::string decimal(unsigned __int128 value);

}  // namespace corvaxel
