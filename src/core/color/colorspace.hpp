// Single colours between encoded sRGB bytes and the spaces the plotting layer works in:
// linear light, XYZ (D65), CIELAB, Oklab, Oklch and CAM16-UCS. All arithmetic is double
// precision; every function returning bytes quantises the same way, so out-of-gamut and NaN
// channels are clipped (NaN to 0) rather than reported.
#pragma once

#include <array>
#include <cstdint>

#include "color/rgba.hpp"

namespace corvaxel::color {

using Vec3 = std::array<double, 3>;       // a colour in one of the float spaces

// D65 white for XYZ and CIELAB (Y = 1).
inline constexpr Vec3 kWhiteD65{0.95047, 1.0, 1.08883};

// sRGB transfer curves on single channels. decode_byte is exact for all 256 bytes (a table).
double decode_byte(std::uint8_t byte);
double srgb_decode(double encoded);  // encoded value in [0, 1] to linear light
double srgb_encode(double linear);
// Clamp to [0, 1], scale by 255, round half away from zero; NaN gives 0.
std::uint8_t quantise(double encoded);
inline std::uint8_t encode_byte(double linear) { return quantise(srgb_encode(linear)); }

Vec3 srgb_to_linear(Rgb c);     // each channel in [0, 1]
Rgb linear_to_srgb(Vec3 c);
Vec3 srgb_to_xyz(Rgb c);        // clamped to the white
Rgb xyz_to_srgb(Vec3 xyz);      // unclamped input
Vec3 srgb_to_lab(Rgb c);        // L* in [0, 100], a*, b* in [-128, 127]
Rgb lab_to_srgb(Vec3 lab);
Vec3 srgb_to_oklab(Rgb c);      // L clamped to [0, 1]
Rgb oklab_to_srgb(Vec3 lab);    // out-of-gamut channels clipped
Vec3 srgb_to_oklch(Rgb c);      // (L, chroma >= 0, hue in [0, 360))
Rgb oklch_to_srgb(Vec3 lch);
Vec3 srgb_to_cam16ucs(Rgb c);   // (J' in [0, 100], M' >= 0, h in [0, 360)) under fixed viewing conditions
Rgb cam16ucs_to_srgb(Vec3 jmh);
// Euclidean distance of the two colours in CAM16-UCS (J', a', b').
double cam16ucs_distance(Rgb a, Rgb b);

}  // namespace corvaxel::color
