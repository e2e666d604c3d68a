// Internal to anim/: GIF frames from RGBA pixels (a palette of at most 256 colours and one
// palette index per pixel) and the GIF89a file around them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "util/buffer.hpp"
#include "util/result.hpp"

namespace corvaxel::anim {

using Rgb = std::array<std::uint8_t, 3>;

struct GifFrame {
    std::uint32_t width = 0, height = 0;
    std::vector<Rgb> palette;  // 1 to 256 entries
    Bytes indices;             // width × height, rows from the top
};

// NeuQuant's sampling factor for frames with more colours than a palette holds: one pixel in ten
// trains the network.
inline constexpr int kSampleFactor = 10;

// The frame of w × h opaque RGBA pixels. With at most 256 distinct colours the palette is exactly
// those colours in ascending (R, G, B, A) order; otherwise NeuQuant's 256 colours, each pixel
// taking its nearest one.
GifFrame build_gif_frame(const std::uint8_t* rgba, std::uint32_t w, std::uint32_t h);

// The GIF89a file: a w × h screen, the looping extension when `loop_forever`, then every frame
// at (0, 0) with its own palette, left in place (no disposal) for delay_cs centiseconds.
Result<Bytes> write_gif_file(std::uint32_t w, std::uint32_t h, std::span<const GifFrame> frames,
                             std::uint16_t delay_cs, bool loop_forever);

}  // namespace corvaxel::anim
