// Axis scales and colour norms: a scale kind with its one parameter, parsed from its name, and
// the forward transform. The per-value transform is inline because the data fast paths and the
// colour mapping call it once per value over arrays of up to millions of values.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace corvaxel {

enum class ScaleKind : std::uint8_t { Linear, Log, Symlog, Logit };

struct ScaleFn {
    ScaleKind kind = ScaleKind::Linear;
    double threshold = 1.0;  // symlog only: half-width of the linear region, finite and > 0
    friend bool operator==(const ScaleFn&, const ScaleFn&) = default;
};

// "log", "logit", "symlog" and "symlog:<T>" (exact, case-sensitive); every other name is linear.
// A threshold that is missing, unparsable, not finite or not positive becomes 1. Never fails.
ScaleFn parse_scale(std::string_view name);

// 1 / (1 − 1/10): a base-10 symmetric log with a linear region of unit scale.
inline constexpr double kSymlogLinearFactor = 1.1111111111111112;
inline constexpr double kLn10 = 2.302585092994046;

// s(v). Values outside the scale's domain (v ≤ 0 on log, v outside (0, 1) on logit) and NaN
// come back as NaN; infinities stay infinite or become NaN, so callers only test finiteness.
inline double apply_scale(const ScaleFn& s, double v) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    switch (s.kind) {
        case ScaleKind::Linear: return v;
        case ScaleKind::Log: return v > 0 ? std::log10(v) : nan;
        case ScaleKind::Symlog: {
            const double t = s.threshold;
            const double mag = std::fabs(v);
            if (mag <= t) return v * kSymlogLinearFactor;
            if (std::isnan(v)) return v;
            return std::copysign(t * (std::log(mag / t) / kLn10 + kSymlogLinearFactor), v);
        }
        case ScaleKind::Logit: return v > 0 && v < 1 ? std::log10(v / (1 - v)) : nan;
    }
    return v;
}

}  // namespace corvaxel
