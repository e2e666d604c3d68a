// Internal to math/: the typesetter's vocabulary: every backslash command with what it makes
// (one table that the parser dispatches from and that decides which commands are unknown), the
// delimiter names and the environments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "math/symbols_p.hpp"

namespace corvaxel::math {

enum class CommandKind : std::uint8_t {
    Symbol,        // one glyph of its atom class (large operators from the operator glyphs)
    Operator,      // an operator name set upright as a large operator (\sin)
    Space,         // an explicit space
    FontStyle,     // the argument in a font style (\mathrm ... \mathtt)
    MathStyle,     // \displaystyle sets the display flag, \textstyle and the script styles clear it
    Limits,        // \limits, \nolimits: where the previous item's scripts go
    Accent,        // a stroked shape over the argument
    Colour,        // \textcolor and \colorbox: a colour argument, then the body
    Construction,  // fractions, radicals, delimiters, text
    Environment,   // \begin{name} ... \end{name}
};

// The shapes the accents draw; several commands share one.
enum class AccentShape : std::uint8_t { Bar, Hat, Check, Tilde, Breve, Acute, Grave, Vec, Dot, DDot };

enum class Construction : std::uint8_t { Fraction, Binom, Radical, Left, Right, Text, OperatorName };

struct Command {
    std::string_view name;
    CommandKind kind = CommandKind::Symbol;
    AtomClass cls = AtomClass::Ord;  // Symbol
    char32_t code = 0;               // Symbol
    float em = 0;                    // Space: the width in em
    // FontStyle: the style code; Accent: its AccentShape; Construction: which one;
    // MathStyle, Limits, Colour: the flag (display on, limits above and below, \colorbox).
    std::uint8_t arg = 0;
    bool wide = false;  // Accent: as wide as its base rather than a glyph's width
};

// The command of that name (without the backslash), or none: such a name is an unknown command.
const Command* find_command(std::string_view name);
// The whole vocabulary in name order (for the fuzzer and tests).
std::span<const Command> commands();

// The delimiter a name after \left or \right selects; '.' is none.
std::optional<char32_t> delimiter_by_name(std::string_view name);
// A plain delimiter character (any character serves as itself).
inline char32_t delimiter_of_char(char32_t c) { return c; }

inline constexpr char32_t kNoDelimiter = U'.';

// What an environment name selects: its delimiters and whether cells start at the column's left
// edge instead of being centred. Unknown names give the bare centred grid.
struct Environment {
    char32_t left = kNoDelimiter, right = kNoDelimiter;
    bool left_aligned = false;
};
Environment environment(std::u32string_view name);

}  // namespace corvaxel::math
