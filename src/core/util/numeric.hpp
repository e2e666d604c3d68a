// Small numeric helpers shared by every subsystem.
#pragma once

#include <cmath>
#include <limits>

namespace corvaxel {

// Double to single precision with IEEE round-to-nearest semantics for out-of-range values
// (which a plain C++ conversion leaves undefined): past the rounding threshold of the largest
// float the result is an infinity, NaN stays NaN.
inline float narrow_to_float(double v) {
    constexpr double fmax = std::numeric_limits<float>::max();
    constexpr double threshold = fmax + 0x1p103;  // half an ulp above the largest float
    if (v >= threshold) return std::numeric_limits<float>::infinity();
    if (v <= -threshold) return -std::numeric_limits<float>::infinity();
    if (v > fmax) return static_cast<float>(fmax);
    if (v < -fmax) return static_cast<float>(-fmax);
    return static_cast<float>(v);
}

}  // namespace corvaxel
