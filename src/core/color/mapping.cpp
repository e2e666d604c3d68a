#include "color/mapping.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <compare>
#include <limits>
#include <optional>
#include <string>
#include <vector>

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

namespace {

// The entries of positive values by table lookup, for many values under a linear or log norm.
// threshold[k] is the smallest positive double whose entry() is at least k, found by bisection
// over the ordered bit patterns, so entry(v) is the number of thresholds at or below v: the
// results are entry()'s exactly (both norms are monotone). Doubles are grouped by their exponent
// and leading mantissa bits, finely enough that no group holds two thresholds; a group's table
// value counts the thresholds below it, and one comparison settles the one inside it, if any.
class ValueBuckets {
public:
    static std::optional<ValueBuckets> make(const ColorMapper& m) {
        if (m.norm.kind != ScaleKind::Linear && m.norm.kind != ScaleKind::Log) return std::nullopt;
        constexpr std::uint64_t first = 1, last = 0x7FEF'FFFF'FFFF'FFFFull;  // smallest subnormal, largest finite
        const auto entry_at = [&](std::uint64_t bits) { return m.entry(std::bit_cast<double>(bits)); };
        if (entry_at(first) == kNoEntry || entry_at(last) == kNoEntry) return std::nullopt;
        ValueBuckets b;
        b.threshold.fill(std::numeric_limits<double>::infinity());
        for (unsigned k = 1; k <= 255; ++k) {
            if (entry_at(last) < k) break;
            std::uint64_t lo = first - 1, hi = last;  // entry(lo) < k <= entry(hi)
            if (entry_at(first) >= k) hi = first;
            while (hi - lo > 1) {
                const std::uint64_t mid = lo + (hi - lo) / 2;
                (entry_at(mid) >= k ? hi : lo) = mid;
            }
            b.threshold[k] = std::bit_cast<double>(hi);
        }
        const std::uint64_t t1 = std::bit_cast<std::uint64_t>(b.threshold[1]);
        b.low = std::bit_cast<double>(std::isinf(b.threshold[1]) ? last : std::max(first, t1 - 1));
        b.high = std::isinf(b.threshold[255]) ? std::bit_cast<double>(last) : b.threshold[255];
        for (int bits = 8; bits <= 16; bits += 2) {
            b.shift = 52 - bits;
            if (b.fill_table()) return b;
        }
        return std::nullopt;
    }

    // The entry of a positive finite value.
    unsigned entry(double v) const {
        const double c = std::min(std::max(v, low), high);
        const unsigned below = base[key(c) - first_key];
        return below + (c >= threshold[below + 1]);
    }

private:
    std::uint64_t key(double v) const { return std::bit_cast<std::uint64_t>(v) >> shift; }

    bool fill_table() {
        first_key = key(low);
        const std::uint64_t size = key(high) - first_key + 1;
        if (size > (std::uint64_t{1} << 18)) return false;
        for (unsigned k = 1; k < 255; ++k)
            if (!std::isinf(threshold[k + 1]) && key(threshold[k]) == key(threshold[k + 1])) return false;
        base.assign(size, 0);
        unsigned below = 0;
        for (std::uint64_t q = 0; q < size; ++q) {
            while (below < 255 && !std::isinf(threshold[below + 1]) && key(threshold[below + 1]) < first_key + q) ++below;
            base[q] = static_cast<std::uint8_t>(below);
        }
        return true;
    }

    std::array<double, 257> threshold{};  // [1, 255] used; [256] stays +inf
    double low = 0, high = 0;             // values are clamped to [low, high] first
    int shift = 0;
    std::uint64_t first_key = 0;
    std::vector<std::uint8_t> base;
};

}  // namespace

Error missing_entry_error(std::size_t lut_bytes, unsigned entry) {
    std::string message = "lookup table of " + std::to_string(lut_bytes) + " bytes has no entry " +
                          std::to_string(entry) + "; a lookup table is 1024 bytes, 256 entries of r, g, b, a";
    if (lut_bytes == 3 * 256) message += " (768 bytes are 256 entries of r, g, b: colormap_rgba_lut adds the alpha)";
    return internal_error(std::move(message));
}

Result<Entries> lut_entries(const ColorMapper& mapper, std::span<const double> values) {
    Entries entries(values.size());
    std::atomic<int> highest{-1};
    // Finding the thresholds costs about as much as mapping 10^5 values the direct way.
    const std::optional<ValueBuckets> buckets =
        values.size() >= (std::size_t{1} << 17) ? ValueBuckets::make(mapper) : std::nullopt;
    parallel_for(values.size(), std::size_t{1} << 16, [&](std::size_t begin, std::size_t end) {
        int top = -1;
        if (buckets) {
            for (std::size_t i = begin; i < end; ++i) {
                const double v = values[i];
                const unsigned e = v > 0 && v <= std::numeric_limits<double>::max() ? buckets->entry(v) : mapper.entry(v);
                top = e != kNoEntry && static_cast<int>(e) > top ? static_cast<int>(e) : top;
                entries[i] = static_cast<std::uint16_t>(e);
            }
        } else {
            top = mapper.entries(values.subspan(begin, end - begin), entries.data() + begin);
        }
        int seen = highest.load(std::memory_order_relaxed);
        while (top > seen && !highest.compare_exchange_weak(seen, top, std::memory_order_relaxed)) {
        }
    });
    const int top = highest.load();
    if (top >= 0 && !mapper.has_entry(static_cast<unsigned>(top)))
        return missing_entry_error(mapper.lut.size(), static_cast<unsigned>(top));
    return entries;
}

}  // namespace corvaxel::color
