// The PNG decoder: every colour type and bit depth it reads, our encoder's files back to their
// pixels, and damaged files, each given as a buffer of exactly its own length so that a read past
// the end is caught by the sanitizers.
#include <doctest/doctest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "png/png.hpp"

using namespace corvaxel;

namespace {

using ByteVec = std::vector<std::uint8_t>;

// These are the variations make_png applies to an otherwise minimal file. A default Options gives
// one IDAT chunk, no extra chunks and no interlacing.
struct Options {
    std::uint8_t interlace = 0;
    // before_data chunks go right after IHDR, ahead of all image data, which is where PLTE and
    // tRNS must sit. after_first_data goes right after the first IDAT, so with split_data above
    // one it lands between image data chunks.
    std::vector<std::pair<std::string, ByteVec>> before_data, after_first_data;  // extra chunks
    // The stream is cut into pieces of the rounded-up share, so 10 bytes over 3 gives 4, 4 and 2.
    // It must be at least one, since make_png divides by it.
    int split_data = 1;                                                     // IDAT chunks
};

// A PNG of raw scanlines (each with its filter byte), compressed whole, with any extra chunks.
Bytes make_png(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t colour, const ByteVec& rows,
               const Options& o = {}) {
    Bytes f = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    // IHDR data is width and height big-endian, then bit depth, colour type, compression and
    // filter method (both 0) and the interlace flag; a width of 2 is 0, 0, 0, 2.
    const std::uint8_t ihdr[13] = {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w),
                                   std::uint8_t(h >> 24), std::uint8_t(h >> 16), std::uint8_t(h >> 8), std::uint8_t(h),
                                   depth, colour, 0, 0, o.interlace};
    png::write_chunk(f, "IHDR", ihdr);
    // write_chunk takes its type as a char[5] array, so the first four letters of the string are
    // copied into one with a terminating zero.
    auto chunk = [&](const std::string& type, const ByteVec& data) {
        char t[5] = {type[0], type[1], type[2], type[3], 0};
        png::write_chunk(f, reinterpret_cast<const char(&)[5]>(t), data);
    };
    for (const auto& [type, data] : o.before_data) chunk(type, data);
    // The rows are compressed as one zlib stream into a worst-case buffer, then trimmed to the
    // size compress reports. The split below cuts this stream, so a cut can fall mid-row.
    ByteVec z(compressBound(rows.size()));
    uLongf n = z.size();
    REQUIRE(compress(z.data(), &n, rows.data(), rows.size()) == Z_OK);
    z.resize(n);
    const std::size_t piece = (z.size() + o.split_data - 1) / o.split_data;
    for (std::size_t at = 0; at < z.size(); at += piece) {
        chunk("IDAT", ByteVec(z.begin() + long(at), z.begin() + long(std::min(z.size(), at + piece))));
        if (at == 0)
            for (const auto& [type, data] : o.after_first_data) chunk(type, data);
    }
    // IEND carries no data, so it is exactly 12 bytes: length, type and CRC.
    png::write_chunk(f, "IEND", {});
    return f;
}

// A vector sized to the file has no spare bytes past its end, so a decoder read beyond it leaves
// the allocation. max_pixels defaults to 1,048,576.
Result<png::DecodedImage> decode(const Bytes& file, std::uint64_t max_pixels = 1 << 20) {
    const ByteVec exact(file.begin(), file.end());  // no slack after the file
    return png::decode_png(exact, max_pixels);
}

ByteVec rgba(std::initializer_list<std::uint8_t> v) { return v; }

}  // namespace

TEST_CASE("every colour type and bit depth decodes to straight RGBA") {
    const ByteVec pal = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        const char* name;
        std::uint32_t w;
        std::uint8_t depth, colour;
        ByteVec rows;
        std::vector<std::pair<std::string, ByteVec>> chunks;
        ByteVec expect;
    };
    // Each case is one row whose first byte is filter 0. Samples under eight bits pack from the
    // high bit and scale to 255 over their maximum, so 0b01 and 0b11 at depth 2 give 85 and 255.
    // In palette 4, 0x21 0x00 are indices 2, 1 and 0, and tRNS gives alpha to indices 0 and 1
    // only. Grey and RGB tRNS hold 16-bit keys, so grey 4 keyed makes sample 8 (136) transparent.
    const Case cases[] = {
        {"grey 8", 2, 8, 0, {0, 0, 255}, {}, rgba({0, 0, 0, 255, 255, 255, 255, 255})},
        {"grey 8 keyed", 2, 8, 0, {0, 7, 255}, {{"tRNS", {0, 255}}}, rgba({7, 7, 7, 255, 255, 255, 255, 0})},
        {"grey 1", 3, 1, 0, {0, 0b10100000}, {}, rgba({255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255})},
        {"grey 2", 2, 2, 0, {0, 0b01110000}, {}, rgba({85, 85, 85, 255, 255, 255, 255, 255})},
        {"grey 4 keyed", 2, 4, 0, {0, 0xF8}, {{"tRNS", {0, 8}}}, rgba({255, 255, 255, 255, 136, 136, 136, 0})},
        {"grey alpha", 1, 8, 4, {0, 7, 200}, {}, rgba({7, 7, 7, 200})},
        {"rgb", 2, 8, 2, {0, 10, 20, 30, 1, 2, 3}, {}, rgba({10, 20, 30, 255, 1, 2, 3, 255})},
        {"rgb keyed", 2, 8, 2, {0, 10, 20, 30, 1, 2, 3}, {{"tRNS", {0, 1, 0, 2, 0, 3}}},
         rgba({10, 20, 30, 255, 1, 2, 3, 0})},
        {"rgba", 1, 8, 6, {0, 9, 8, 7, 6}, {}, rgba({9, 8, 7, 6})},
        {"palette 8", 2, 8, 3, {0, 1, 0}, {{"PLTE", pal}, {"tRNS", {128}}}, rgba({4, 5, 6, 255, 1, 2, 3, 128})},
        {"palette 1", 2, 1, 3, {0, 0b10000000}, {{"PLTE", pal}}, rgba({4, 5, 6, 255, 1, 2, 3, 255})},
        {"palette 2", 3, 2, 3, {0, 0b10011000}, {{"PLTE", pal}}, rgba({7, 8, 9, 255, 4, 5, 6, 255, 7, 8, 9, 255})},
        {"palette 4", 3, 4, 3, {0, 0x21, 0x00}, {{"PLTE", pal}, {"tRNS", {10, 20}}},
         rgba({7, 8, 9, 255, 4, 5, 6, 20, 1, 2, 3, 10})},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        Options o;
        o.before_data = c.chunks;
        const auto img = decode(make_png(c.w, 1, c.depth, c.colour, c.rows, o));
        REQUIRE(img.ok());
        CHECK(img.value().width == c.w);
        CHECK(img.value().height == 1);
        CHECK(ByteVec(img.value().pixels.begin(), img.value().pixels.end()) == c.expect);
    }
}

TEST_CASE("our encoder's files, every row filter among them, and data split over chunks decode to their pixels") {
    std::mt19937 rng(7);
    for (auto [w, h] : {std::pair{1u, 1u}, {17u, 9u}, {64u, 33u}}) {
        Bytes px(std::size_t{4} * w * h);
        // Six of every thirteen bytes come from the index and the rest are random, with a fixed
        // seed, so the data is the same on every run.
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t(i % 13 < 6 ? (i / 4) % 256 : rng() % 256);
        const auto file = png::encode_png(px, w, h, 2835);
        REQUIRE(file.ok());
        const auto img = decode(file.value());
        REQUIRE(img.ok());
        CHECK(img.value().pixels == px);
    }
    // Filters 1 to 4 on rows of a grey image with alpha (two bytes a pixel), in three IDAT chunks
    // with an ancillary chunk before them.
    const ByteVec rows = {1, 10, 20, 5, 5,  2, 1, 1, 1, 1,  3, 4, 4, 4, 4,  4, 1, 2, 3, 4};
    Options o;
    o.split_data = 3;
    // gAMA is ancillary, so the decoder has to step over it; split_data 3 spreads the stream over
    // three IDAT chunks.
    o.before_data = {{"gAMA", {0, 0, 0xB1, 0x8F}}};
    const auto img = decode(make_png(2, 4, 8, 4, rows, o));
    REQUIRE(img.ok());
    // Each row holds 4 bytes after its filter byte, and filters work per byte against the byte two
    // back and the one above. Sub gives 10, 20, 5+10, 5+20, and Up adds the row above to give 11,
    // 21, 16, 26. Average adds the floor of the mean of left and up: 4+5, 4+10, 4+12, 4+20. Paeth
    // picks the neighbour nearest left+up-upleft; for the third byte, 10+16-9 = 17 is nearest up
    // (16), giving 19.
    const ByteVec expect = rgba({10, 10, 10, 20, 15, 15, 15, 25,  11, 11, 11, 21, 16, 16, 16, 26,
                                 9, 9, 9, 14, 16, 16, 16, 24,  10, 10, 10, 16, 19, 19, 19, 28});
    CHECK(ByteVec(img.value().pixels.begin(), img.value().pixels.end()) == expect);
}

TEST_CASE("damaged and unsupported files fail with a message") {
    const ByteVec pal = {1, 2, 3, 4, 5, 6};
    const ByteVec one_row = {0, 0};
    struct Case {
        const char* name;
        Bytes file;
        const char* message;
    };
    Options interlaced, no_palette, gap, long_trns, big_index;
    interlaced.interlace = 1;
    gap.split_data = 2;
    gap.after_first_data = {{"tEXt", {'a', 0, 'b'}}};
    // The six-byte PLTE holds two colours. So three tRNS entries are one too many, and index 2
    // lies past the end.
    long_trns.before_data = {{"PLTE", pal}, {"tRNS", {1, 2, 3}}};
    big_index.before_data = {{"PLTE", pal}};
    // Byte 29 opens IHDR's CRC: 8 signature bytes, 8 of length and type, then 13 of data.
    Bytes bad_crc = make_png(1, 1, 8, 0, one_row);
    bad_crc[29] ^= 1;  // inside IHDR's CRC
    Bytes no_header = make_png(1, 1, 8, 0, one_row);
    // Bytes 8 to 32 are the whole IHDR chunk, so the file runs from the signature straight into
    // IDAT.
    no_header.erase(no_header.begin() + 8, no_header.begin() + 33);
    // too large asks for 2,097,152 pixels against the 1,048,576 default with only a two-byte row,
    // so the size check must precede reading data. short data gives a 2 x 2 grey image 3 of its 6
    // row bytes, and data apart puts tEXt between the halves of a 65-byte row.
    const Case cases[] = {
        {"empty", {}, "PNG signature is missing"},
        {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0}, "PNG signature is missing"},
        {"no header", no_header, "PNG header is missing"},
        {"crc", bad_crc, "PNG chunk CRC does not match"},
        {"16-bit", make_png(1, 1, 16, 0, {0, 0, 0}), "PNG colour type or bit depth is not supported"},
        {"rgb 4-bit", make_png(1, 1, 4, 2, {0, 0, 0}), "PNG colour type or bit depth is not supported"},
        {"colour type 1", make_png(1, 1, 8, 1, one_row), "PNG colour type or bit depth is not supported"},
        {"interlaced", make_png(1, 1, 8, 0, one_row, interlaced), "PNG interlacing is not supported"},
        {"zero width", make_png(0, 1, 8, 0, one_row), "PNG size is invalid"},
        {"too large", make_png(2048, 1024, 8, 0, one_row), "PNG image is too large"},
        {"no palette", make_png(1, 1, 8, 3, one_row, no_palette), "PNG palette is missing"},
        {"palette index", make_png(1, 1, 8, 3, {0, 2}, big_index), "PNG palette index is out of range"},
        {"long tRNS", make_png(1, 1, 8, 3, one_row, long_trns), "PNG transparency is invalid"},
        {"filter 5", make_png(1, 1, 8, 0, {5, 0}), "PNG row filter is unknown"},
        {"short data", make_png(2, 2, 8, 0, {0, 1, 2}), "PNG image data is truncated"},
        {"data apart", make_png(64, 1, 8, 0, ByteVec(65, 0), gap), "PNG image data is not contiguous"},
    };
    for (const Case& c : cases) {
        CAPTURE(c.name);
        const auto img = decode(c.file);
        REQUIRE_FALSE(img.ok());
        CHECK(img.error().message == c.message);
    }
}

TEST_CASE("every truncation fails and damaged image data never reads out of bounds") {
    const ByteVec rows = {0, 1, 2, 3, 4, 5, 6,  2, 9, 9, 9, 9, 9, 9,  4, 0, 1, 0, 1, 0, 1};
    // This is three rows of three grey-alpha pixels with filters None, Up and Paeth, in one IDAT
    // straight after IHDR, as the offsets below assume.
    const Bytes file = make_png(3, 3, 8, 4, rows);
    for (std::size_t n = 0; n < file.size(); ++n) {
        CAPTURE(n);
        const auto img = decode(Bytes(file.begin(), file.begin() + long(n)));
        // The end chunk carries nothing: a file cut exactly before it is whole.
        CHECK(img.ok() == (n == file.size() - 12));
    }
    // Each byte of the compressed data changed, with the chunk's CRC made right again: any result,
    // but only from inside the buffers.
    const std::size_t idat = 8 + 25, len = std::size_t(file[idat]) << 24 | file[idat + 1] << 16 | file[idat + 2] << 8 | file[idat + 3];
    for (std::size_t i = 0; i < len; ++i) {
        for (int flip : {0x01, 0x80, 0xFF}) {
            Bytes bad = file;
            bad[idat + 8 + i] ^= std::uint8_t(flip);
            // The CRC covers type and data, len + 4 bytes from idat + 4, and is written back
            // big-endian so the damaged stream gets past the CRC check.
            const uLong crc = crc32(0, bad.data() + idat + 4, uInt(len + 4));
            for (int k = 0; k < 4; ++k) bad[idat + 8 + len + std::size_t(k)] = std::uint8_t(crc >> (24 - 8 * k));
            const auto img = decode(bad);
            // A damaged stream may still inflate to valid rows; the pixels must then be the full 3
            // x 3 RGBA size of 36 bytes.
            if (img.ok()) CHECK(img.value().pixels.size() == 3 * 3 * 4);
        }
    }
}
