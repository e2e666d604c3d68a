// Big-endian integers in byte buffers, as the file formats we write store them.
#pragma once

#include <cstdint>

#include "util/buffer.hpp"

namespace corvaxel {

inline void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

inline void append_be32(Bytes& out, std::uint32_t v) {
    std::uint8_t b[4];
    put_be32(b, v);
    out.insert(out.end(), b, b + 4);
}

}  // namespace corvaxel
