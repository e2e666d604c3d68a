// The PNG decoder on font data it never saw: the fuzzer's bytes as a file, or as the header
// fields, palette, transparency and scanlines of a file whose chunks and checksums we make right,
// so the fuzzer reaches the inflating, unfiltering and expansion behind the CRC checks.
#include <zlib.h>

#include <cstdint>
#include <vector>

#include "input.hpp"
#include "png/png.hpp"

using namespace corvaxel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    constexpr std::uint64_t kMaxPixels = 1 << 16;
    if (in.flag()) {
        const std::vector<std::uint8_t> file(data + 1, data + size);  // exactly the bytes, no slack
        (void)png::decode_png(file, kMaxPixels);
        return 0;
    }
    static const std::uint8_t depths[] = {1, 2, 4, 8, 16, 3};
    static const std::uint8_t colours[] = {0, 2, 3, 4, 6, 1};
    const std::uint32_t w = 1 + in.below(48), h = 1 + in.below(48);
    const std::uint8_t depth = depths[in.below(6)], colour = colours[in.below(6)];
    const std::uint8_t ihdr[13] = {0, 0, 0, std::uint8_t(w), 0, 0, 0, std::uint8_t(h), depth, colour, 0, 0,
                                   std::uint8_t(in.below(16) == 0)};
    Bytes file = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    png::write_chunk(file, "IHDR", ihdr);
    if (in.flag()) png::write_chunk(file, "PLTE", in.bytes(800));
    if (in.flag()) png::write_chunk(file, "tRNS", in.bytes(300));
    // The scanlines compressed (or, now and then, the raw bytes as the stream), in one or two chunks.
    const std::vector<std::uint8_t> rows = in.bytes(16384);
    std::vector<std::uint8_t> z(compressBound(uLong(rows.size())));
    uLongf n = z.size();
    if (in.flag() && compress(z.data(), &n, rows.data(), uLong(rows.size())) == Z_OK) z.resize(n);
    else z = rows;
    const std::size_t cut = z.empty() ? 0 : in.below(std::uint32_t(z.size()));
    png::write_chunk(file, "IDAT", std::span<const std::uint8_t>(z.data(), cut));
    png::write_chunk(file, "IDAT", std::span<const std::uint8_t>(z.data() + cut, z.size() - cut));
    png::write_chunk(file, "IEND", {});
    const std::vector<std::uint8_t> exact(file.begin(), file.end());
    const auto image = png::decode_png(exact, kMaxPixels);
    if (image.ok() && image.value().pixels.size() != std::size_t{w} * h * 4) __builtin_trap();
    return 0;
}
