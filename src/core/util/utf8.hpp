// UTF-8 helpers. Text reaching the core comes from Python str objects and is valid UTF-8
// without surrogates; these still never read past the end and decode damage as U+FFFD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvaxel {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the code point starting at `pos` and advances `pos` past it (by at least one byte).
char32_t utf8_next(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `cp`; surrogates and values past U+10FFFF become U+FFFD.
void utf8_append(std::string& out, char32_t cp);

bool utf8_valid(std::string_view text);

std::size_t utf8_count(std::string_view text);

std::u32string utf8_to_u32(std::string_view text);

// The UTF-8 form of code points, each as by utf8_append.
std::string u32_to_utf8(std::u32string_view text);

// Characters XML 1.0 cannot carry in a document at all (control characters other than tab,
// line feed and carriage return, U+FFFE and U+FFFF, surrogates).
constexpr bool xml_forbidden(char32_t cp) {
    if (cp < 0x20) return cp != 0x09 && cp != 0x0A && cp != 0x0D;
    return (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF || cp > 0x10FFFF;
}

// Appends `cp` as XML character data: & < > " as entities, characters XML cannot carry left out.
void append_xml_char(std::string& out, char32_t cp);
// The same for every character of a UTF-8 text; damage becomes U+FFFD.
void append_xml_text(std::string& out, std::string_view utf8);

// The UTF-16BE code units of a UTF-8 text as capital hex digits, four a unit (PDF text strings and
// ToUnicode maps); damage becomes U+FFFD. Stops before a character whose units would pass
// `max_units`.
void append_utf16be_hex(std::string& out, std::string_view utf8, std::size_t max_units = SIZE_MAX);

}  // namespace corvaxel
