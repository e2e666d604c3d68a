// Colour-vision-deficiency simulation (dichromacy at full severity) and two colormap quality
// measures built on CAM16-UCS distances. Tables are any length; degenerate ones give the
// documented values rather than errors.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "color/colorspace.hpp"
#include "util/result.hpp"

namespace corvaxel::color {

enum class CvdKind : std::uint8_t { Protanopia, Deuteranopia, Tritanopia };

// The value error for a kind name that is none of "protanopia", "deuteranopia" and "tritanopia"
// (the binding turns the names into kinds): it names the text, quoted and escaped.
Error unknown_cvd_kind(std::string_view name);

Rgb simulate_cvd(Rgb color, CvdKind kind);

// How far the closest pair of (at most 16) representative entries shrinks under the deficiency:
// in [0, 1]; NaN for fewer than 2 entries, 1 when two representatives coincide.
double cvd_safety_ratio(std::span<const Rgb> table, CvdKind kind);

// Coefficient of variation of the CAM16-UCS step sizes along the table; 0 for fewer than 3
// entries or a constant table.
double perceptual_uniformity(std::span<const Rgb> table);

}  // namespace corvaxel::color
