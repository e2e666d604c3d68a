// Internal to math/: the fixed character tables of the typesetter: the symbol commands and their
// atom classes, the operator names, the delimiter names, the spacing commands, the inter-atom
// spacing table and the mapping of characters to the mathematical alphanumeric styles.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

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

struct Symbol {
    std::string_view name;
    char32_t code;
    AtomClass cls;
};

// The symbol command of that name, if any.
const Symbol* find_symbol(std::string_view name);
// All symbol commands (for the fuzzer and tests).
std::span<const Symbol> symbols();

// Whether the name is one of the operator names (\sin, \lim, ...), drawn upright as a large operator.
bool is_operator_name(std::string_view name);
std::span<const std::string_view> operator_names();

// The width in em of a spacing command (\, \: \; \! \quad \qquad and backslash-space).
std::optional<float> spacing_command(std::string_view name);

// The font style a style command selects (\mathrm ... \mathtt).
std::optional<int> style_command(std::string_view name);

// The delimiter a name after \left, \right or \big selects; '.' is none.
std::optional<char32_t> delimiter_by_name(std::string_view name);
// A plain delimiter character (any character serves as itself).
inline char32_t delimiter_of_char(char32_t c) { return c; }

inline constexpr char32_t kNoDelimiter = U'.';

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
