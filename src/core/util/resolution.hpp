// Export resolutions: the dpi an export takes when the caller gives none, and the one rule for a
// dpi or scale that cannot be used. Each export's options say which fallback it takes.
#pragma once

#include <cmath>

namespace corvaxel {

inline constexpr double kDefaultDpi = 200.0;

// `value` when it is a positive finite number, else `fallback`.
inline double usable_or(double value, double fallback) { return std::isfinite(value) && value > 0 ? value : fallback; }

}  // namespace corvaxel
