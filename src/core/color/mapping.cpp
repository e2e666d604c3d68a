#include "color/mapping.hpp"

#include <algorithm>
#include <atomic>
#include <compare>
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
    for (std::size_t i = 0; i < 256; ++i) lut[4 * i] = table[i][0], lut[4 * i + 1] = table[i][1],
                                          lut[4 * i + 2] = table[i][2], lut[4 * i + 3] = a;
    return lut;
}

Result<std::vector<std::uint16_t>> lut_entries(const ColorMapper& mapper, std::span<const double> values) {
    std::vector<std::uint16_t> entries(values.size());
    std::atomic<int> highest{-1};
    // Each chunk keeps its own highest entry; the table is checked once at the end.
    parallel_for(values.size(), std::size_t{1} << 16, [&](std::size_t begin, std::size_t end) {
        int top = -1;
        std::uint16_t* out = entries.data();
        for (std::size_t i = begin; i < end; ++i) {
            const unsigned e = mapper.entry(values[i]);
            if (e != kNoEntry) top = std::max<int>(top, static_cast<int>(e));
            out[i] = static_cast<std::uint16_t>(e);
        }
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
