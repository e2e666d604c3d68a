/*
 * Encodes bytes as base64 by growing the string once to base64_length and writing four characters
 * per three-byte group in place; a final one or two bytes are zero-padded and closed with "=".
 * base64 returns the encoding in a fresh string.
 */
#include "util/base64.hpp"

namespace corvaxel {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

void append_base64(std::string& out, std::span<const std::uint8_t> data) {
    const std::size_t start = out.size();
    out.resize(start + base64_length(data.size()));
    char* dst = out.data() + start;
    const std::uint8_t* src = data.data();
    // Bytes in complete groups: 7 bytes give whole = 6 and rest = 1.
    const std::size_t whole = data.size() / 3 * 3;
    for (std::size_t i = 0; i < whole; i += 3) {
        const std::uint32_t v = std::uint32_t{src[i]} << 16 | std::uint32_t{src[i + 1]} << 8 | src[i + 2];
        dst[0] = kAlphabet[v >> 18];
        dst[1] = kAlphabet[(v >> 12) & 63];
        dst[2] = kAlphabet[(v >> 6) & 63];
        dst[3] = kAlphabet[v & 63];
        dst += 4;
    }
    const std::size_t rest = data.size() - whole;
    if (rest) {
        // One leftover byte gives two characters and "=="; two leftover bytes give three
        // characters and "=".
        const std::uint32_t v = std::uint32_t{src[whole]} << 16 | (rest == 2 ? std::uint32_t{src[whole + 1]} << 8 : 0);
        dst[0] = kAlphabet[v >> 18];
        dst[1] = kAlphabet[(v >> 12) & 63];
        dst[2] = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        dst[3] = '=';
    }
}

std::string base64(std::span<const std::uint8_t> data) {
    std::string s;
    append_base64(s, data);
    return s;
}

}  // namespace corvaxel
