// Colormap construction (ramps from stops, RGBA lookup tables) and value-to-colour mapping.
// ColorMapper holds the one index rule shared by every path that maps data through a lookup
// table (map_colors, colormapped images), so both give the same colour for the same value.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "color/colorspace.hpp"
#include "util/scale.hpp"
#include "util/buffer.hpp"
#include "util/result.hpp"

namespace corvaxel::color {

// Interpolation space of a ramp.
enum class Space : std::uint8_t { Oklab, Lab, Linear, Srgb };

struct Stop {
    double position = 0;
    Rgb color{};
};

// 256 colours sampled at i/255 along the stops (sorted by position, stable, IEEE total order),
// interpolated in `space`. An empty list is an internal error.
Result<std::vector<Rgb>> table_from_stops(std::span<const Stop> stops, Space space);

inline constexpr std::size_t kLutBytes = 1024;

// The 256-entry table with one alpha (clamped to [0, 1], NaN as 0) as 1024 RGBA bytes. Any other
// table length is a value error.
Result<std::array<std::uint8_t, kLutBytes>> rgba_lut(std::span<const Rgb> table, double alpha);

// The entry of a value without colour.
inline constexpr std::uint16_t kNoEntry = 256;

// Maps values through a norm and a range onto the entries of an RGBA lookup table.
struct ColorMapper {
    std::span<const std::uint8_t> lut;  // borrowed; 1024 bytes expected, shorter ones are checked
    ScaleFn norm;
    double lo = 0;    // norm of vmin (may be NaN)
    double span = 1;  // norm of vmax minus lo when positive, else 1

    static ColorMapper make(std::span<const std::uint8_t> lut, ScaleFn norm, double vmin, double vmax) {
        ColorMapper m{lut, norm};
        m.lo = apply_scale(m.norm, vmin);
        const double hi = apply_scale(m.norm, vmax);
        m.span = hi > m.lo ? hi - m.lo : 1.0;
        return m;
    }

    // The position of v in [0, 1], NaN when lo is NaN; nullopt when v has no colour (its norm
    // is not finite).
    std::optional<double> normalise(double v) const {
        const double t = apply_scale(norm, v);
        if (!std::isfinite(t)) return std::nullopt;
        return clamp_unit((t - lo) / span);
    }

    // The entry of v, or kNoEntry for a value without colour: index(normalise(v)) in one step
    // (index clamps by itself).
    unsigned entry(double v) const {
        const double t = apply_scale(norm, v);
        return std::isfinite(t) ? index((t - lo) / span) : kNoEntry;
    }

    // entry() of every value into out; returns the highest entry written, or -1 if none has
    // colour.
    int entries(std::span<const double> values, std::uint16_t* out) const;

    // Clamp to [0, 1] carrying NaN.
    static double clamp_unit(double x) { return std::min(std::max(x, 0.0), 1.0); }

    // Entry of a position: in single precision, x·255 rounded half away from zero; NaN is 0.
    // Positions outside [0, 1] are clamped first.
    static unsigned index(double x) {
        const float y = static_cast<float>(clamp_index_position(x)) * 255.0f;
        // y + 0.5 is exact in double for every float y that can round up, so truncating it
        // rounds half away from zero without a library call.
        return static_cast<unsigned>(static_cast<int>(static_cast<double>(y) + 0.5));
    }

    // x > 0 ? x : 0 (so NaN gives 0), then at most 1. On x86 as the max and min instructions
    // (which return their second operand for NaN): the compiler turns the plain form into
    // branches, which random data mispredicts.
    static double clamp_index_position(double x) {
#if defined(__SSE2__)
        __m128d v = _mm_max_sd(_mm_set_sd(x), _mm_setzero_pd());
        v = _mm_min_sd(v, _mm_set_sd(1.0));
        return _mm_cvtsd_f64(v);
#else
        x = x > 0.0 ? x : 0.0;
        return x < 1.0 ? x : 1.0;
#endif
    }

    // Whether the table holds entry i.
    bool has_entry(unsigned i) const { return 4 * std::size_t{i} + 4 <= lut.size(); }
};

// The internal error of a value that needs an entry past the end of a short lookup table. It says
// what a table is, since a short one is most often 256 (r, g, b) entries without alpha.
Error missing_entry_error(std::size_t lut_bytes, unsigned entry);

// The entry of every value (kNoEntry for a value without colour), in order. A value that needs an
// entry past the end of a short table is an internal error; the table is never read past its end.
Result<Entries> lut_entries(const ColorMapper& mapper, std::span<const double> values);

}  // namespace corvaxel::color
