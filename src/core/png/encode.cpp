// The PNG and APNG byte layout: chunk writers and the two file encoders.
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "png/png.hpp"
#include "util/endian.hpp"
#include "util/format.hpp"
#include "util/pool.hpp"

namespace corvaxel::png {

namespace {

constexpr std::uint8_t signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Both sides must lie between 1 and max_side. A zero side fails, so 0 x 10 is rejected.
Status check_size(std::size_t w, std::size_t h) {
    if (w >= 1 && h >= 1 && w <= max_side && h <= max_side) return {};
    return value_error("image is " + std::to_string(w) + " x " + std::to_string(h) +
                       " px; a PNG side must be 1 to " + std::to_string(max_side) + " px");
}

}  // namespace

Status check_frame_len(std::size_t len, std::size_t stride, std::size_t w, std::size_t h,
                       std::string_view subject) {
    // The product is taken in 128 bits so it cannot wrap. With a width and height near 2^31,
    // stride·h is near 2^65, which would overflow size_t and could falsely equal len.
    const unsigned __int128 expected = static_cast<unsigned __int128>(stride) * h;
    if (len == expected) return {};
    return value_error(std::string(subject) + " is " + std::to_string(len) + " bytes, expected " +
                       decimal(expected) + " for " + std::to_string(w) + " x " + std::to_string(h));
}

void write_chunk(Bytes& out, const char (&type)[5], std::span<const std::uint8_t> data) {
    std::uint8_t head[8];
    put_be32(head, static_cast<std::uint32_t>(data.size()));
    std::copy_n(type, 4, head + 4);
    out.insert(out.end(), head, head + 8);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and the data but not the length field, which is why it starts at
    // head + 4.
    uLong crc = crc32_z(0, head + 4, 4);
    if (!data.empty()) crc = crc32_z(crc, data.data(), data.size());  // a null buffer resets the CRC
    append_be32(out, static_cast<std::uint32_t>(crc));
}

void write_ihdr(Bytes& out, std::uint32_t w, std::uint32_t h) {
    std::uint8_t d[13] = {};
    put_be32(d, w);
    put_be32(d + 4, h);
    d[8] = 8;  // bits per channel
    d[9] = 6;  // RGBA; compression, filter and interlace methods stay 0
    write_chunk(out, "IHDR", d);
}

void write_phys(Bytes& out, double pixels_per_metre) {
    // std::clamp passes NaN through, and converting NaN to an integer is undefined, so NaN is
    // mapped to 0 first. The cast then truncates any fraction, so 3779.9 is written as 3779.
    double v = std::isnan(pixels_per_metre) ? 0.0 : std::clamp(pixels_per_metre, 0.0, 4294967295.0);
    auto ppm = static_cast<std::uint32_t>(v);
    std::uint8_t d[9];
    put_be32(d, ppm);
    put_be32(d + 4, ppm);
    d[8] = 1;  // unit: metre
    write_chunk(out, "pHYs", d);
}

void write_fctl(Bytes& out, std::uint32_t sequence, std::uint32_t w, std::uint32_t h,
                std::uint16_t delay_num, std::uint16_t delay_den) {
    // Bytes 12–19 (the x and y offsets) and bytes 24–25 (dispose and blend) stay zero. Only the
    // sequence, the size and the delay are filled in.
    std::uint8_t d[26] = {};  // x and y offsets 0, dispose none, blend source
    put_be32(d, sequence);
    put_be32(d + 4, w);
    put_be32(d + 8, h);
    d[20] = std::uint8_t(delay_num >> 8);
    d[21] = std::uint8_t(delay_num);
    d[22] = std::uint8_t(delay_den >> 8);
    d[23] = std::uint8_t(delay_den);
    write_chunk(out, "fcTL", d);
}

void write_image_data(Bytes& out, std::span<const std::uint8_t> stream, std::uint32_t* sequence,
                      std::size_t max_chunk) {
    // Each fdAT spends 4 data bytes on its sequence number, so its slice of the stream shrinks by
    // 4 to keep the chunk length within max_chunk. With max_chunk 10, each fdAT carries 6 stream
    // bytes.
    std::size_t limit = std::max<std::size_t>(1, max_chunk - (sequence ? 4 : 0));
    std::size_t pos = 0;
    // A do-while, so an empty stream still produces one chunk of length 0 instead of none.
    do {
        auto part = stream.subspan(pos, std::min(limit, stream.size() - pos));
        if (sequence) {
            Bytes d;
            d.reserve(part.size() + 4);
            // The sequence advances once per fdAT chunk, so a split frame uses several numbers in
            // a row.
            append_be32(d, (*sequence)++);
            d.insert(d.end(), part.begin(), part.end());
            write_chunk(out, "fdAT", d);
        } else {
            write_chunk(out, "IDAT", part);
        }
        pos += part.size();
    } while (pos < stream.size());
}

Result<Bytes> encode_png(std::span<const std::uint8_t> pixels, std::size_t w, std::size_t h,
                         double pixels_per_metre) {
    if (Status s = check_size(w, h); !s) return s.error();
    if (Status s = check_frame_len(pixels.size(), 4 * w, w, h, "pixel buffer"); !s) return s.error();
    Result<Bytes> zlib = frame_zlib(pixels.data(), 4 * w, h);
    if (!zlib) return zlib.error();

    Bytes out;
    // The 128 spare bytes cover the signature, IHDR, pHYs, IEND and the 12-byte framing of each
    // chunk.
    out.reserve(zlib.value().size() + 128);
    out.insert(out.end(), signature, signature + 8);
    write_ihdr(out, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    write_phys(out, pixels_per_metre);
    write_image_data(out, zlib.value(), nullptr);
    write_chunk(out, "IEND", {});
    return out;
}

Result<Bytes> encode_apng(std::span<const std::span<const std::uint8_t>> frames, std::size_t w,
                          std::size_t h, double pixels_per_metre, std::uint16_t delay_num,
                          std::uint16_t delay_den, bool loop_forever) {
    if (frames.empty()) return value_error("an animation needs at least one frame");
    if (Status s = check_size(w, h); !s) return s.error();
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (Status s = check_frame_len(frames[i].size(), 4 * w, w, h, "frame " + std::to_string(i)); !s)
            return s.error();
    }

    // Frames in parallel; each frame's own row and piece loops nest inside on the same pool.
    std::vector<Result<Bytes>> streams(frames.size(), Bytes());
    // Each index is written by exactly one task, so the tasks share no element of streams.
    parallel_for(frames.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) streams[i] = frame_zlib(frames[i].data(), 4 * w, h);
    });
    // The size is an estimate: 64 bytes per frame covers its fcTL and chunk framing. It is used
    // only to reserve space.
    std::size_t total = 128 + 64 * frames.size();
    for (const Result<Bytes>& s : streams) {
        // The error returned is the first one in frame order, not the first to occur in time.
        if (!s) return s.error();
        total += s.value().size();
    }

    const auto w32 = static_cast<std::uint32_t>(w);
    const auto h32 = static_cast<std::uint32_t>(h);
    Bytes out;
    out.reserve(total);
    out.insert(out.end(), signature, signature + 8);
    write_ihdr(out, w32, h32);
    write_phys(out, pixels_per_metre);
    std::uint8_t actl[8];
    put_be32(actl, static_cast<std::uint32_t>(frames.size()));
    // In acTL, a play count of 0 means loop forever.
    put_be32(actl + 4, loop_forever ? 0 : 1);
    write_chunk(out, "acTL", actl);
    // One sequence shared by fcTL and fdAT chunks, in file order.
    std::uint32_t sequence = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Numbers run fcTL 0, IDAT (unnumbered), fcTL 1, fdAT 2, fcTL 3, and so on, increasing
        // across both chunk types.
        write_fctl(out, sequence++, w32, h32, delay_num, delay_den);
        // Frame 0 goes in IDAT, so viewers without APNG support show it as the still image.
        write_image_data(out, streams[i].value(), i == 0 ? nullptr : &sequence);
        // Each compressed stream is freed once it has been copied into the file, which lowers the
        // peak memory of long animations.
        Bytes().swap(streams[i].value());
    }
    write_chunk(out, "IEND", {});
    return out;
}

}  // namespace corvaxel::png
