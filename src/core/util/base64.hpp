// Base64 (RFC 4648 standard alphabet, "=" padding) for binary data embedded in text documents:
// fonts and images in SVG, and any other writer that needs it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace corvaxel {

// Length of the encoding of `n` bytes.
constexpr std::size_t base64_length(std::size_t n) { return (n + 2) / 3 * 4; }

// Appends the encoding of `data` to `out` (grown once, then written in place).
void append_base64(std::string& out, std::span<const std::uint8_t> data);

std::string base64(std::span<const std::uint8_t> data);

}  // namespace corvaxel
