#include "layout/ticks.hpp"

#include <algorithm>
#include <cmath>
#include <charconv>
#include <optional>

#include "util/format.hpp"

namespace corvaxel::layout {

namespace {

// A million ticks is far past any axis; the cap bounds the memory of the result.
constexpr std::size_t kTickCap = 1'000'000;

// Enough decimals for a multiple of the smallest subnormal step.
constexpr int kMaxDecimals = 340;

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

// The fewest decimals that show a multiple of the step exactly. Past 17 only for steps that small
// (an axis over values near 1e-20, say): fewer would label every tick "0.00000000000000000".
int label_decimals(double step) {
    if (!(step > 0) || !std::isfinite(step)) return 0;
    const int most = step >= 1e-17 ? 17 : kMaxDecimals;
    for (int d = 0; d <= most; ++d) {
        // 10^d overflows past 10^308: scale in two steps for the smallest steps.
        const double w = d > 300 ? step * 1e300 * __builtin_powi(10.0, d - 300) : __builtin_powi(10.0, d) * step;
        if (w >= 0.999999999 && std::fabs(w - std::round(w)) < 1e-6 * w) return d;
    }
    return most;
}

// The decimals of the shortest text that reads back as `value`.
int shortest_decimals(double value) {
    char buf[400];
    const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed).ptr;
    const char* dot = std::find(buf, end, '.');
    return dot == end ? 0 : static_cast<int>(end - dot - 1);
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
    std::optional<int> decimals;
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo == hi) {
        values.push_back(lo);  // vmax when the ends do not compare (a NaN)
    } else {
        step = nice_step(lo, hi, t);
        const double eps = 1e-9 * step;
        const double kmin = std::ceil((lo - eps) / step), kmax = std::floor((hi + eps) / step);
        const double magnitude = std::max(std::fabs(lo), std::fabs(hi));
        const double ulp = std::nextafter(magnitude, INFINITY) - magnitude;
        if (!(step > 0) || !std::isfinite(step) || !(std::fabs(kmin) < kExactIntegers) ||
            !(std::fabs(kmax) < kExactIntegers) || step < 8 * ulp) {
            // A span at the resolution of its ends: a step lost to underflow, multiples no longer
            // exact integers or a step of a few units in the last place would give ticks that
            // repeat, stray outside or share a label. Show the ends, each label with all its digits.
            values = {lo, hi};
            decimals = std::max(shortest_decimals(lo), shortest_decimals(hi));
        } else if (kmax < kmin) {
            values = {lo, hi};  // no multiple of the step inside
        } else {
            const auto count = static_cast<std::size_t>(kmax - kmin) + 1;
            values.reserve(count);
            for (std::size_t i = 0; i < count; ++i) {
                // Rounding to 12 digits tidies 3 × 0.2 into 0.6; where the step itself is below
                // the 12th digit it would merge ticks and move them out of the interval. Neither
                // form may leave the interval (the scale of the rounding is itself inexact near
                // the ends of the double range).
                const double exact = step * (kmin + double(i)), tidy = round_12_digits(exact);
                const bool use_tidy = std::fabs(tidy - exact) <= 1e-9 * step && tidy >= lo && tidy <= hi;
                values.push_back(use_tidy ? tidy : std::clamp(exact, lo, hi));
            }
        }
    }

    if (!decimals) decimals = label_decimals(step);
    std::vector<Tick> ticks;
    ticks.reserve(values.size());
    for (double v : values) ticks.push_back({v, label(v, *decimals)});
    return ticks;
}

}  // namespace corvaxel::layout
