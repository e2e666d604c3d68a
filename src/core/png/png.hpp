// PNG and APNG encoding of 8-bit straight-alpha RGBA images. Rows are filtered in parallel with a
// per-row adaptive filter choice, and the filtered image is deflated in parallel in fixed pieces
// that concatenate into one zlib stream, so large figures encode on every core of the pool.
// Decoding of the plain PNG forms that font files carry as colour glyphs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "util/buffer.hpp"
#include "util/result.hpp"

namespace corvaxel::png {

// Bytes of filtered image compressed as one independent deflate piece.
inline constexpr std::size_t piece_size = 0x40000;

// The largest width or height a PNG header can carry, and the largest chunk data length.
inline constexpr std::size_t max_side = 0x7FFFFFFF;
inline constexpr std::size_t max_chunk_len = 0x7FFFFFFF;

enum class Filter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };

// Succeeds when a pixel buffer of `len` bytes holds h rows of `stride` bytes; otherwise fails with
// "{subject} is {len} bytes, expected {stride·h} for {w} x {h}". Subject is "pixel buffer" for a
// single image and "frame {i}" for an animation frame.
Status check_frame_len(std::size_t len, std::size_t stride, std::size_t w, std::size_t h,
                       std::string_view subject);

// Writes the filtered body of one row (without its type byte) into out. `row`, `prev` (the
// unfiltered row above, zeros for the first row) and `out` are all `len` bytes, 4 bytes a pixel.
void apply_filter(Filter type, const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out,
                  std::size_t len);

// The filtered image of h rows of `stride` bytes: each row is its filter type byte followed by the
// filtered row, the type chosen per row as the one with the smallest sum of absolute byte values.
Bytes filter_scanlines(const std::uint8_t* pixels, std::size_t stride, std::size_t h);
// Bytes [begin, begin + out.size()) of that filtered image, written into out (on the calling thread).
void filter_range(const std::uint8_t* pixels, std::size_t stride, std::size_t h, std::size_t begin,
                  std::span<std::uint8_t> out);

// Adler-32 of the concatenation of two inputs, from the checksum of each and the second's length.
std::uint32_t combine_adler32(std::uint32_t adler1, std::uint32_t adler2, std::size_t len2);

// The zlib stream (header, deflate at `level` 1–9, Adler-32) of `filtered`, compressed in pieces of
// piece_size bytes in parallel. Fails only if the compressor itself fails.
Result<Bytes> deflate_parallel(std::span<const std::uint8_t> filtered, int level = 6);

// The IDAT/fdAT payload of one image: deflate_parallel of filter_scanlines, byte for byte, with each
// piece filtered by the task that compresses it (no image-sized filtered copy is ever made).
Result<Bytes> frame_zlib(const std::uint8_t* pixels, std::size_t stride, std::size_t h);

// Chunk writers: length, type (four letters), data, CRC-32 over type and data; every integer big-endian.
void write_chunk(Bytes& out, const char (&type)[5], std::span<const std::uint8_t> data);
void write_ihdr(Bytes& out, std::uint32_t w, std::uint32_t h);
// Pixels per metre on both axes, clamped to 0–4294967295 (NaN writes 0).
void write_phys(Bytes& out, double pixels_per_metre);
void write_fctl(Bytes& out, std::uint32_t sequence, std::uint32_t w, std::uint32_t h,
                std::uint16_t delay_num, std::uint16_t delay_den);
// Writes an image's zlib stream as one IDAT chunk, or as one fdAT chunk taking the next number of
// `sequence` when that is given. A stream too long for one chunk continues in further chunks of the
// same type (each fdAT with its own number), since a longer length field would be invalid.
void write_image_data(Bytes& out, std::span<const std::uint8_t> stream, std::uint32_t* sequence,
                      std::size_t max_chunk = max_chunk_len);

// The PNG file of a w × h RGBA image (rows of 4·w bytes, no padding): signature, IHDR, pHYs, one
// IDAT, IEND. Fails on a buffer of the wrong length or a size a PNG cannot hold.
Result<Bytes> encode_png(std::span<const std::uint8_t> pixels, std::size_t w, std::size_t h,
                         double pixels_per_metre);

// The APNG file of frames that are all w × h RGBA: frame 0 is the default image (fcTL + IDAT), the
// others follow as fcTL + fdAT; every frame covers the canvas, disposes nothing and replaces the
// previous one, with the same delay of delay_num / delay_den seconds. Plays forever or once.
Result<Bytes> encode_apng(std::span<const std::span<const std::uint8_t>> frames, std::size_t w,
                          std::size_t h, double pixels_per_metre, std::uint16_t delay_num,
                          std::uint16_t delay_den, bool loop_forever);

// ---- Decoding ----------------------------------------------------------------------------------

// A decoded image: straight RGBA8, rows from the top, no padding.
struct DecodedImage {
    Bytes pixels;
    std::uint32_t width = 0, height = 0;
};

// Decodes a non-interlaced PNG of greyscale or palette colour at bit depth 1, 2, 4 or 8, or of
// greyscale with alpha, RGB or RGBA at depth 8, with the transparency of a tRNS chunk. The bytes
// are untrusted (font files carry them): every read is checked against the buffer, every chunk's
// CRC is verified, and anything else (16-bit samples, interlacing, a damaged or truncated file,
// an image of more than `max_pixels` pixels) fails with a message rather than being guessed at.
Result<DecodedImage> decode_png(std::span<const std::uint8_t> file, std::uint64_t max_pixels);

}  // namespace corvaxel::png
