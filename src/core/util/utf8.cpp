/*
 * Decodes UTF-8 one code point at a time through utf8_next, which the validating, counting,
 * UTF-32, XML and UTF-16BE loops all step with; utf8_append encodes, and u32_to_utf8 and the XML
 * writer share it. utf8_next advances pos by at least one byte on every path, so each loop ends.
 * Any bad lead byte, short, overlong, surrogate or out-of-range sequence yields U+FFFD and
 * consumes only its first byte, so callers can tell damage from a real U+FFFD by the bytes
 * consumed.
 */
#include "util/utf8.hpp"

#include "util/format.hpp"

namespace corvaxel {

char32_t utf8_next(std::string_view text, std::size_t& pos) {
    const std::size_t n = text.size();
    if (pos >= n) return kReplacementChar;
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int len;
    char32_t cp;
    char32_t min;
    // Lead bytes 0xC0 and 0xC1 fall to the else branch because they could only start overlong
    // two-byte forms of ASCII; 0xF5 and above would lie past U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return kReplacementChar;
    }
    // A sequence cut off by the end, such as E2 82 as the last two bytes, gives U+FFFD for the
    // lead byte alone; the next call then rejects the lone 82.
    if (pos + len > n) {
        ++pos;
        return kReplacementChar;
    }
    for (int i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        // Only 10xxxxxx bytes continue a sequence; on a mismatch just the lead byte is consumed,
        // so the offending byte is decoded again as a possible start.
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return kReplacementChar;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // `min` rejects overlong forms: E0 80 80 assembles 0, below 0x800. F4 90 80 80 assembles
    // 0x110000, and ED A0 80 is the surrogate U+D800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return kReplacementChar;
    }
    pos += len;
    return cp;
}

void utf8_append(std::string& out, char32_t cp) {
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool utf8_valid(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t cp = utf8_next(text, pos);
        // A genuine U+FFFD takes three bytes; a decoding failure consumes one.
        if (cp == kReplacementChar && pos - start != 3) return false;
    }
    return true;
}

std::size_t utf8_count(std::string_view text) {
    std::size_t pos = 0, count = 0;
    while (pos < text.size()) {
        utf8_next(text, pos);
        // Each undecodable byte counts as one character.
        ++count;
    }
    return count;
}

std::u32string utf8_to_u32(std::string_view text) {
    std::u32string out;
    // Never more code points than bytes, so this reserve is enough.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) out += utf8_next(text, pos);
    return out;
}

std::string u32_to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) utf8_append(out, c);
    return out;
}

void append_xml_char(std::string& out, char32_t cp) {
    switch (cp) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default:
            if (!xml_forbidden(cp)) utf8_append(out, cp);
    }
}

void append_xml_text(std::string& out, std::string_view utf8) {
    for (std::size_t pos = 0; pos < utf8.size();) append_xml_char(out, utf8_next(utf8, pos));
}

void append_utf16be_hex(std::string& out, std::string_view utf8, std::size_t max_units) {
    std::size_t units = 0;
    // The loop runs only while two more units would still fit. With max_units 5 it stops after
    // four units, even when the next character would need one.
    for (std::size_t pos = 0; pos < utf8.size() && units + 2 <= max_units;) {
        const char32_t cp = utf8_next(utf8, pos);  // surrogates and damage come back as U+FFFD
        // U+1F600 gives v = 0xF600, so the units are 0xD800 + 0x3D = D83D and 0xDC00 + 0x200 =
        // DE00.
        if (cp >= 0x10000) {
            const std::uint32_t v = cp - 0x10000;
            append_hex(out, 0xD800 + (v >> 10), 4);
            append_hex(out, 0xDC00 + (v & 0x3FF), 4);
            units += 2;
        } else {
            append_hex(out, cp, 4);
            units += 1;
        }
    }
}

}  // namespace corvaxel
