/*
 * Maps plain characters to their atom classes and to the code points of a font style, and holds
 * the inter-atom spacing table. styled_char first checks a short exception table for the style,
 * then adds the character's offset within A–Z, a–z, 0–9 or α–ω to that style's base. A style or
 * range with no base leaves the character unchanged.
 */
#include "math/symbols_p.hpp"

#include <cstddef>

namespace corvaxel::math {

namespace {

// One exception: a character and the code point to draw in its place.
struct Mapping {
    char32_t from, to;
};

constexpr Mapping kBb[] = {{U'C', 0x2102}, {U'H', 0x210D}, {U'N', 0x2115}, {U'P', 0x2119},
                           {U'Q', 0x211A}, {U'R', 0x211D}, {U'Z', 0x2124}};
constexpr Mapping kScript[] = {{U'B', 0x212C}, {U'E', 0x2130}, {U'F', 0x2131}, {U'H', 0x210B},
                               {U'I', 0x2110}, {U'L', 0x2112}, {U'M', 0x2133}, {U'R', 0x211B},
                               {U'e', 0x212F}, {U'g', 0x210A}, {U'o', 0x2134}};
constexpr Mapping kFraktur[] = {{U'C', 0x212D}, {U'H', 0x210C}, {U'I', 0x2111}, {U'R', 0x211C}, {U'Z', 0x2128}};

// Linear search that returns the first entry for `c`; a character not listed gives nullopt, so
// styled_char falls back to the range shift.
template <std::size_t N>
std::optional<char32_t> lookup(const Mapping (&table)[N], char32_t c) {
    for (const Mapping& m : table)
        if (m.from == c) return m.to;
    return std::nullopt;
}

// Where each style puts A–Z, a–z, 0–9 and α–ω; 0 leaves the range alone.
struct StyleRanges {
    char32_t upper, lower, digit, greek;
};
// Indexed by FontStyle value, so the order must follow that enum.
constexpr StyleRanges kStyleRanges[] = {
    {0x1D434, 0x1D44E, 0, 0x1D6FC},        // default math: italic
    {0, 0, 0, 0},                          // mathrm
    {0x1D400, 0x1D41A, 0x1D7CE, 0},        // mathbf
    {0x1D434, 0x1D44E, 0, 0x1D6FC},        // mathit
    {0x1D468, 0x1D482, 0, 0},              // mathbfit
    {0x1D538, 0x1D552, 0x1D7D8, 0},        // mathbb
    {0x1D49C, 0x1D4B6, 0, 0},              // mathcal, mathscr
    {0x1D504, 0x1D51E, 0, 0},              // mathfrak
    {0x1D5A0, 0x1D5BA, 0x1D7E2, 0},        // mathsf
    {0x1D5D4, 0x1D5EE, 0x1D7EC, 0},        // mathsfbf
    {0x1D670, 0x1D68A, 0x1D7F6, 0},        // mathtt
};

}  // namespace

// Indexed as previous class × 8 + current class. For example, Ord then Bin reads row 0, column 2,
// giving −2: medium space only at level 0. Op then Ord gives 1: thin space at every level.
const std::int8_t kSpacing[64] = {
    0,  1,  -2, -3, 0,  0,  0,  -1,  // Ord
    1,  1,  0,  -3, 0,  0,  0,  -1,  // Op
    -2, -2, 0,  0,  -2, 0,  0,  -2,  // Bin
    -3, -3, 0,  0,  -3, 0,  0,  -3,  // Rel
    0,  0,  0,  0,  0,  0,  0,  0,   // Open
    0,  1,  -2, -3, 0,  0,  0,  -1,  // Close
    -1, -1, 0,  -1, -1, -1, -1, -1,  // Punct
    -1, 1,  -2, -3, -1, 0,  -1, -1,  // Inner
};

// Only the listed characters get another class; '!' counts as Close.
AtomClass char_class(char32_t c) {
    switch (c) {
        case U'!': case U')': case U']': return AtomClass::Close;
        case U'(': case U'[': return AtomClass::Open;
        case U'*': case U'+': case U'-': return AtomClass::Bin;
        case U',': case U';': return AtomClass::Punct;
        case U'<': case U'=': case U'>': return AtomClass::Rel;
        default: return AtomClass::Ord;
    }
}

std::optional<char32_t> bb_exc(char32_t c) { return lookup(kBb, c); }
std::optional<char32_t> script_exc(char32_t c) { return lookup(kScript, c); }
std::optional<char32_t> fraktur_exc(char32_t c) { return lookup(kFraktur, c); }

// Example: 'C' in kStyleBf is 0x1D400 + 2. In kStyleBb the exception table supplies 0x2102 before
// any range is used.
char32_t styled_char(char32_t c, int style) {
    // Any code outside 0..kStyleTt returns the character unchanged, so it never indexes
    // kStyleRanges out of bounds.
    if (style < 0 || style > kStyleTt) return c;
    std::optional<char32_t> exc;
    switch (style) {
        case kStyleMath:
        // Only 'h' has an exception in the italic styles.
        case kStyleIt: exc = c == U'h' ? std::optional<char32_t>(0x210E) : std::nullopt; break;
        case kStyleBb: exc = bb_exc(c); break;
        case kStyleCal: exc = script_exc(c); break;
        case kStyleFrak: exc = fraktur_exc(c); break;
        default: break;
    }
    if (exc) return *exc;
    const StyleRanges& r = kStyleRanges[style];
    if (c >= U'A' && c <= U'Z' && r.upper) return r.upper + (c - U'A');
    if (c >= U'a' && c <= U'z' && r.lower) return r.lower + (c - U'a');
    if (c >= U'0' && c <= U'9' && r.digit) return r.digit + (c - U'0');
    if (c >= 0x03B1 && c <= 0x03C9 && r.greek) return r.greek + (c - 0x03B1);
    return c;
}

}  // namespace corvaxel::math
