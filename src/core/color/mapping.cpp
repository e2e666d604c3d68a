#include "color/mapping.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <compare>
#include <limits>
#include <string>

#include "util/pool.hpp"

namespace corvaxel::color {

namespace {

Vec3 to_space(Rgb c, Space space) {
    switch (space) {
        case Space::Lab: return srgb_to_lab(c);
        case Space::Linear: return srgb_to_linear(c);
        case Space::Srgb: return {c[0] / 255.0, c[1] / 255.0, c[2] / 255.0};
        case Space::Oklab: break;
    }
    return srgb_to_oklab(c);
}

Rgb from_space(const Vec3& v, Space space) {
    switch (space) {
        case Space::Lab: return lab_to_srgb(v);
        case Space::Linear: return linear_to_srgb(v);
        case Space::Srgb: return {quantise(v[0]), quantise(v[1]), quantise(v[2])};
        case Space::Oklab: break;
    }
    return oklab_to_srgb(v);
}

}  // namespace

Space parse_space(std::string_view name) {
    if (name == "lab") return Space::Lab;
    if (name == "linear") return Space::Linear;
    if (name == "srgb") return Space::Srgb;
    return Space::Oklab;
}

Result<std::vector<Rgb>> table_from_stops(std::span<const Stop> stops, Space space) {
    if (stops.empty()) return internal_error("table_from_stops needs at least one stop");
    std::vector<Stop> sorted(stops.begin(), stops.end());
    std::stable_sort(sorted.begin(), sorted.end(), [](const Stop& a, const Stop& b) {
        return std::strong_order(a.position, b.position) < 0;
    });
    std::vector<Vec3> colors(sorted.size());
    for (std::size_t k = 0; k < sorted.size(); ++k) colors[k] = to_space(sorted[k].color, space);

    const std::size_t last = sorted.size() - 1;
    std::vector<Rgb> table(256);
    for (int i = 0; i < 256; ++i) {
        const double s = i / 255.0;
        Vec3 c = colors[last];
        if (s <= sorted[0].position) {
            c = colors[0];
        } else if (!(s >= sorted[last].position)) {
            for (std::size_t k = 0; k < last; ++k) {
                const double p0 = sorted[k].position, p1 = sorted[k + 1].position;
                if (!(p1 >= s)) continue;
                const double f = p1 > p0 ? (s - p0) / (p1 - p0) : 0.0;
                for (int j = 0; j < 3; ++j) c[j] = colors[k][j] + f * (colors[k + 1][j] - colors[k][j]);
                break;
            }
        }
        table[i] = from_space(c, space);
    }
    return table;
}

Result<std::array<std::uint8_t, kLutBytes>> rgba_lut(std::span<const Rgb> table, double alpha) {
    if (table.size() != 256) return value_error("colormap_rgba_lut needs exactly 256 entries");
    const std::uint8_t a = quantise(alpha);
    std::array<std::uint8_t, kLutBytes> lut{};
    for (std::size_t i = 0; i < 256; ++i) {
        std::copy(table[i].begin(), table[i].end(), lut.begin() + 4 * i);
        lut[4 * i + 3] = a;
    }
    return lut;
}

namespace {

// bounds[k] is the smallest position with index(x) >= k (k = 1 .. 255); bounds[0] and
// bounds[256] are -inf and +inf, so index(x) = k exactly when bounds[k] <= x < bounds[k + 1].
const std::array<double, 257>& index_bounds() {
    static const std::array<double, 257> bounds = [] {
        std::array<double, 257> b{};
        b[0] = -std::numeric_limits<double>::infinity();
        b[256] = std::numeric_limits<double>::infinity();
        for (unsigned k = 1; k <= 255; ++k) {
            // Bisection over the bit patterns of [0, 1], whose order is that of the numbers.
            std::uint64_t lo = 0, hi = std::bit_cast<std::uint64_t>(1.0);
            while (hi - lo > 1) {
                const std::uint64_t mid = lo + (hi - lo) / 2;
                (ColorMapper::index(std::bit_cast<double>(mid)) >= k ? hi : lo) = mid;
            }
            b[k] = std::bit_cast<double>(hi);
        }
        return b;
    }();
    return bounds;
}

// log10 of a positive normal number to within 5e-10: the exponent, and ln of the mantissa
// (taken into [1/sqrt 2, sqrt 2]) from the atanh series 2(s + s^3/3 + ... + s^9/9) with
// s = (m - 1)/(m + 1), |s| <= 0.1716, whose remainder is below 7.2e-10. No branch on the data.
double approx_log10(double v) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    const std::uint64_t fraction = bits & 0x000f'ffff'ffff'ffffull;
    const int big = fraction > 0x0006'a09e'667f'3bcdull;  // mantissa above sqrt 2
    const double m = std::bit_cast<double>(fraction | (static_cast<std::uint64_t>(0x3ff - big) << 52));
    const int exponent = static_cast<int>(bits >> 52) - 1023 + big;
    const double s = (m - 1.0) / (m + 1.0), s2 = s * s;
    const double ln_m = 2.0 * s * (1.0 + s2 * (1.0 / 3 + s2 * (1.0 / 5 + s2 * (1.0 / 7 + s2 * (1.0 / 9)))));
    return exponent * 0.30102999566398120 + ln_m * 0.43429448190325176;
}

}  // namespace

int ColorMapper::entries(std::span<const double> values, std::uint16_t* out) const {
    int top = -1;
    if (norm.kind == ScaleKind::Log && std::isfinite(lo) && std::isfinite(span)) {
        // log10 dominates the cost of a log norm. An approximation decides the entry whenever
        // its position is clearly inside one entry's interval (all but about one value in a
        // million); near a boundary the value takes the exact path, so results are entry()'s.
        const std::array<double, 257>& bounds = index_bounds();
        const double inv_span = 1.0 / span;
        const double margin = (1e-9 + 1e-12 * (std::fabs(lo) + 400.0)) * inv_span + 1e-12;
        for (std::size_t i = 0; i < values.size(); ++i) {
            const double v = values[i];
            unsigned e;
            if (v >= std::numeric_limits<double>::min() && v <= std::numeric_limits<double>::max()) {
                const double x = (approx_log10(v) - lo) * inv_span;
                e = index(x);
                if (!(x >= bounds[e] + margin && x < bounds[e + 1] - margin)) e = entry(v);
            } else {
                e = entry(v);  // no colour, or a subnormal
            }
            top = e != kNoEntry && static_cast<int>(e) > top ? static_cast<int>(e) : top;
            out[i] = static_cast<std::uint16_t>(e);
        }
        return top;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        const unsigned e = entry(values[i]);
        top = e != kNoEntry && static_cast<int>(e) > top ? static_cast<int>(e) : top;
        out[i] = static_cast<std::uint16_t>(e);
    }
    return top;
}

Result<std::vector<std::uint16_t>> lut_entries(const ColorMapper& mapper, std::span<const double> values) {
    std::vector<std::uint16_t> entries(values.size());
    std::atomic<int> highest{-1};
    parallel_for(values.size(), std::size_t{1} << 16, [&](std::size_t begin, std::size_t end) {
        const int top = mapper.entries(values.subspan(begin, end - begin), entries.data() + begin);
        int seen = highest.load(std::memory_order_relaxed);
        while (top > seen && !highest.compare_exchange_weak(seen, top, std::memory_order_relaxed)) {
        }
    });
    const int top = highest.load();
    if (top >= 0 && !mapper.has_entry(static_cast<unsigned>(top)))
        return internal_error("lookup table of " + std::to_string(mapper.lut.size()) + " bytes has no entry " +
                              std::to_string(top));
    return entries;
}

}  // namespace corvaxel::color
