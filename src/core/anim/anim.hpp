// Animated export: a list of equally sized scenes, one per frame, as an animated GIF (a palette
// per frame) or an animated PNG (full colour). Frames are rendered in parallel on the pool, each
// frame's bands nested inside, onto the opaque white page.
#pragma once

#include <cstdint>
#include <span>

#include "scene/scene.hpp"
#include "util/buffer.hpp"
#include "util/resolution.hpp"
#include "util/result.hpp"

namespace corvaxel::anim {

struct GifOptions {
    double scale = 1.0;          // device pixels per point
    std::uint16_t delay_cs = 0;  // per frame, in centiseconds
    bool infinite = true;        // loop forever, else play once
    // The scale rendered at: 1 when the one asked for is not a positive finite number.
    double effective_scale() const { return usable_or(scale, 1.0); }
};

struct ApngOptions {
    double dpi = 72.0;
    std::uint16_t delay_num = 0, delay_den = 0;  // per frame, in seconds; written unchanged
    bool infinite = true;
    // The dpi rendered at: 72 when the one asked for is not a positive finite number.
    double effective_dpi() const { return usable_or(dpi, 72.0); }
};

// The largest width or height of a GIF frame.
inline constexpr std::uint32_t kMaxGifSide = 65535;

Result<Bytes> write_gif(std::span<const scene::Scene* const> scenes, const GifOptions& options);
Result<Bytes> write_apng(std::span<const scene::Scene* const> scenes, const ApngOptions& options);

}  // namespace corvaxel::anim
