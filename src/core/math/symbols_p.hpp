// Internal to math/: the fixed character tables of the typesetter: the atom classes of plain
// characters, the inter-atom spacing table and the mapping of characters to the mathematical
// alphanumeric styles. The commands are in vocabulary.hpp.
#pragma once

#include <cstdint>
#include <optional>

namespace corvaxel::math {

// TeX's atom classes in TeX's order.
enum class AtomClass : std::uint8_t { Ord = 0, Op, Bin, Rel, Open, Close, Punct, Inner };

// Font style codes passed down by \mathrm and friends; 0 is the default math style.
enum FontStyle : int {
    kStyleMath = 0,
    kStyleRm = 1,
    kStyleBf = 2,
    kStyleIt = 3,
    kStyleBfIt = 4,
    kStyleBb = 5,
    kStyleCal = 6,
    kStyleFrak = 7,
    kStyleSf = 8,
    kStyleSfBf = 9,
    kStyleTt = 10,
};

// The class of a plain character in a math list (letters, digits and the rest are ordinary).
AtomClass char_class(char32_t c);

// Inter-atom spacing (rows: previous class, columns: current): 1 thin, 2 medium, 3 thick;
// negative entries apply only at style level 0.
extern const std::int8_t kSpacing[64];

// The exceptional styled forms that Unicode keeps in the Letterlike Symbols block.
std::optional<char32_t> bb_exc(char32_t c);
std::optional<char32_t> script_exc(char32_t c);
std::optional<char32_t> fraktur_exc(char32_t c);

// The code point to draw for a character in a font style.
char32_t styled_char(char32_t c, int style);

}  // namespace corvaxel::math
