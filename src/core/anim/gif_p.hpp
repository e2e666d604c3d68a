// Internal to anim/: GIF frames from RGBA pixels (a palette of at most 256 colours and one
// palette index per pixel) and the GIF89a file around them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "color/rgba.hpp"
#include "util/buffer.hpp"
#include "util/result.hpp"

namespace corvaxel::anim {

using color::Rgb;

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

// One frame's part of the file, written by giflib: graphic control (left in place, delay_cs
// centiseconds, no transparency), image descriptor at (0, 0) with the local palette, and the
// LZW-compressed indices. Frames are independent, so they are written in parallel.
Result<Bytes> gif_frame_blocks(const GifFrame& frame, std::uint16_t delay_cs);

// The GIF89a file of a w × h screen: the header, the looping extension when `loop_forever`, the
// frames' blocks in order and the trailer.
Result<Bytes> write_gif_file(std::uint32_t w, std::uint32_t h, std::span<Bytes> frame_blocks, bool loop_forever);

}  // namespace corvaxel::anim
