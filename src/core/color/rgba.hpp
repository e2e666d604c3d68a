// The module's colour values: RGBA8 with straight alpha for everything drawn, and the alpha-free
// sRGB triple of the colour-science functions and colormap tables.
#pragma once

#include <array>
#include <cstdint>

namespace corvaxel::color {

// Straight (not premultiplied) RGBA8.
struct Color {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
    friend bool operator==(const Color&, const Color&) = default;
};

using Rgb = std::array<std::uint8_t, 3>;  // gamma-encoded sRGB

}  // namespace corvaxel::color
