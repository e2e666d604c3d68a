#include "layout/ticks.hpp"

#include <algorithm>
#include <cmath>

#include "util/format.hpp"

namespace corvaxel::layout {

namespace {

// A million ticks is far past any axis; the cap bounds the memory of the result.
constexpr std::size_t kTickCap = 1'000'000;

// Multiples k of the step are exact in a double only up to 2^53.
constexpr double kExactIntegers = 9007199254740992.0;

// (hi - lo) / d, also when hi - lo overflows (finite ends of opposite signs near the limits).
double span_over(double lo, double hi, double d) {
    const double r = hi - lo;
    return std::isfinite(r) ? r / d : (hi / 2 - lo / 2) / d * 2;
}

// The step for finite ends lo < hi: the first of 1, 2, 2.5, 5 times a power of ten that puts
// no more than t - 1 steps in the span, else ten times that power. May underflow to 0.
double nice_step(double lo, double hi, double t) {
    const double v = std::pow(10.0, std::floor(std::log10(span_over(lo, hi, t))));
    for (double s : {v, 2 * v, 2.5 * v, 5 * v})
        if (span_over(lo, hi, s) <= (t - 1) + 1e-9) return s;
    return 10 * v;
}

// value rounded to 12 significant digits, so 3 * 0.2 comes out as 0.6; zero as +0.0.
double round_12_digits(double value) {
    if (value == 0) return 0.0;
    if (!std::isfinite(value)) return value;
    const int e = static_cast<int>(std::floor(std::log10(std::fabs(value))));  // -324 ... 308
    // An integer power by repeated squaring, not pow(): the digits are defined by that product.
    const double scale = __builtin_powi(10.0, 11 - e);
    if (!std::isfinite(scale) || scale == 0) return value;
    return std::round(value * scale) / scale;
}

// The fewest decimals (up to 17) that show a multiple of the step exactly.
int label_decimals(double step) {
    if (!(step > 0) || !std::isfinite(step)) return 0;
    for (int d = 0; d <= 17; ++d) {
        const double w = __builtin_powi(10.0, d) * step;
        if (w >= 0.999999999 && std::fabs(w - std::round(w)) < 1e-6 * w) return d;
    }
    return 17;
}

std::string label(double value, int decimals) {
    std::string s;
    append_fixed(s, value == 0 ? 0.0 : value, decimals);
    // A negative value that rounds to zero reads "0", never "-0".
    if (s.size() > 1 && s[0] == '-' && s.find_first_not_of("0.", 1) == std::string::npos) s.erase(0, 1);
    return s;
}

}  // namespace

std::vector<Tick> nice_ticks(double vmin, double vmax, std::size_t max_ticks) {
    const double t = static_cast<double>(std::clamp<std::size_t>(max_ticks, 2, kTickCap));
    const bool ordered = vmin < vmax;
    const double lo = ordered ? vmin : vmax, hi = ordered ? vmax : vmin;

    std::vector<double> values;
    double step = 1.0;  // also the label step of a degenerate interval
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo == hi) {
        values.push_back(lo);  // vmax when the ends do not compare (a NaN)
    } else {
        step = nice_step(lo, hi, t);
        const double eps = 1e-9 * step;
        const double kmin = std::ceil((lo - eps) / step), kmax = std::floor((hi + eps) / step);
        // A step lost to underflow, or multiples no longer exact integers (a span at the
        // resolution of its ends), would never advance the count: show the ends instead, as
        // when no multiple falls inside.
        if (!(step > 0) || !std::isfinite(step) || !(std::fabs(kmin) < kExactIntegers) ||
            !(std::fabs(kmax) < kExactIntegers) || kmax < kmin) {
            values = {lo, hi};
        } else {
            const auto count = static_cast<std::size_t>(kmax - kmin) + 1;
            values.reserve(count);
            for (std::size_t i = 0; i < count; ++i) values.push_back(round_12_digits(step * (kmin + double(i))));
        }
    }

    const int decimals = label_decimals(step);
    std::vector<Tick> ticks;
    ticks.reserve(values.size());
    for (double v : values) ticks.push_back({v, label(v, decimals)});
    return ticks;
}

}  // namespace corvaxel::layout
