// Font files built for tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

#include "util/buffer.hpp"

namespace corvaxel::test {

// A collection of two faces: each file's tables stay where they were, behind a ttcf header.
inline Bytes collection(const Bytes& a, const Bytes& b) {
    Bytes out = {'t', 't', 'c', 'f', 0, 1, 0, 0, 0, 0, 0, 2};
    const std::uint32_t base_a = 20, base_b = base_a + std::uint32_t((a.size() + 3) / 4 * 4);
    for (std::uint32_t v : {base_a, base_b})
        for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
    for (auto [font, base] : {std::pair{&a, base_a}, std::pair{&b, base_b}}) {
        Bytes copy = *font;
        copy.resize((copy.size() + 3) / 4 * 4, 0);
        const std::size_t tables = std::size_t(copy[4]) << 8 | copy[5];
        for (std::size_t i = 0; i < tables; ++i) {
            std::uint8_t* at = copy.data() + 12 + 16 * i + 8;
            std::uint32_t off = std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 | at[3];
            off += base;
            for (int k = 0; k < 4; ++k) at[k] = std::uint8_t(off >> (24 - 8 * k));
        }
        out.insert(out.end(), copy.begin(), copy.end());
    }
    return out;
}

// The face with one table renamed (its directory stays sorted when the new tag sorts in the same
// place): a face without that table, as a colour bitmap face has no glyf.
inline Bytes without_table(Bytes font, const char (&tag)[5], const char (&renamed)[5]) {
    const std::size_t tables = std::size_t(font[4]) << 8 | font[5];
    for (std::size_t i = 0; i < tables; ++i) {
        std::uint8_t* at = font.data() + 12 + 16 * i;
        if (std::equal(tag, tag + 4, at)) std::copy(renamed, renamed + 4, at);
    }
    return font;
}

}  // namespace corvaxel::test
