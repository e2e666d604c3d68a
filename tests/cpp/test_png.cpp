/*
 * Tests the PNG and APNG encoder by decoding its output with small reference routines: a chunk
 * reader that checks every length and CRC, zlib's uncompress, and filter, unfilter and row scoring
 * written byte by byte. Test images mix flat areas, gradients and noise, or follow one predictor
 * closely, so that every filter type gets chosen. The cases cover argument checks and their
 * messages, exact chunk bytes, filter choice per row, Adler-32 combining, the stream stitched from
 * separately compressed pieces, splitting image data over chunks, and output that stays the same
 * however the work is scheduled.
 */
#include <doctest/doctest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "deflate_reference.hpp"
#include "png/png.hpp"
#include "util/pool.hpp"

using namespace corvaxel;
using corvaxel::png::Filter;

namespace {

using ByteVec = std::vector<std::uint8_t>;

// One chunk's four-letter type and its data, without the length and CRC around them.
struct Chunk {
    std::string type;
    ByteVec data;
};

// Reads a big-endian 32-bit value, the byte order PNG uses for lengths, CRCs and fields.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Splits a file into its chunks after the signature, checking every length and CRC on the way.
std::vector<Chunk> read_chunks(const Bytes& file) {
    static const std::uint8_t sig[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    REQUIRE(file.size() >= 8);
    REQUIRE(std::equal(sig, sig + 8, file.begin()));
    std::vector<Chunk> chunks;
    std::size_t pos = 8;
    while (pos < file.size()) {
        // A chunk needs 12 bytes besides its data: 4 of length, 4 of type and 4 of CRC after the
        // data.
        REQUIRE(pos + 12 <= file.size());
        std::uint32_t len = be32(&file[pos]);
        REQUIRE(pos + 12 + len <= file.size());
        Chunk c{std::string(file.begin() + pos + 4, file.begin() + pos + 8),
                ByteVec(file.begin() + pos + 8, file.begin() + pos + 8 + len)};
        // The CRC covers the type and the data, so it is computed over len + 4 bytes starting at
        // the type.
        CHECK(be32(&file[pos + 8 + len]) == crc32(0, &file[pos + 4], len + 4));
        chunks.push_back(std::move(c));
        pos += 12 + len;
    }
    return chunks;
}

// A file of the signature followed by chunks written on their own.
Bytes as_file(const Bytes& chunks) {
    // Lets chunk writers, which emit chunks only, be read back with read_chunks.
    Bytes f = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    f.insert(f.end(), chunks.begin(), chunks.end());
    return f;
}

// Inflates a whole zlib stream; zlib itself verifies the header and the Adler-32 trailer.
ByteVec inflate_all(const ByteVec& stream, std::size_t expected_len) {
    // One spare byte lets an output longer than expected show up as a size mismatch in the
    // caller's comparison; output past expected_len + 1 bytes makes uncompress fail instead.
    ByteVec out(expected_len + 1);
    uLongf out_len = out.size();
    REQUIRE(uncompress(out.data(), &out_len, stream.data(), stream.size()) == Z_OK);
    out.resize(out_len);
    return out;
}

// Paeth predictor: with p = a + b - c, picks the neighbour nearest p, ties going to a, then b. For
// a 10, b 20, c 15, p is 15, the distances are 5, 5 and 0, and c wins.
std::uint8_t paeth_ref(int a, int b, int c) {
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return std::uint8_t(a);
    if (pb <= pc) return std::uint8_t(b);
    return std::uint8_t(c);
}

// Straightforward filter and unfilter, byte by byte, as a decoder would write them.
int predict_ref(int type, int a, int b, int c) {
    switch (type) {
        case 1: return a;
        case 2: return b;
        case 3: return (a + b) / 2;
        case 4: return paeth_ref(a, b, c);
        default: return 0;
    }
}

// Subtracts the prediction modulo 256 with 4 bytes per pixel, so a and c are zero for the first
// pixel of the row; prev must be as long as row.
ByteVec filter_ref(int type, const ByteVec& row, const ByteVec& prev) {
    ByteVec out(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
        int a = i >= 4 ? row[i - 4] : 0, c = i >= 4 ? prev[i - 4] : 0;
        out[i] = std::uint8_t(row[i] - predict_ref(type, a, prev[i], c));
    }
    return out;
}

// Each filtered row is a type byte followed by stride bytes; the first row predicts from a row of
// zeros.
ByteVec unfilter(const ByteVec& filtered, std::size_t stride, std::size_t h) {
    REQUIRE(filtered.size() == (stride + 1) * h);
    ByteVec pixels(stride * h), zeros(stride, 0);
    for (std::size_t y = 0; y < h; ++y) {
        const std::uint8_t* f = &filtered[y * (stride + 1)];
        // A type above 4 fails the test rather than being decoded some other way.
        if (f[0] > 4) FAIL("row " << y << " has filter type " << int(f[0]));
        std::uint8_t* row = &pixels[y * stride];
        // prev points into the rows already rebuilt, because prediction uses unfiltered bytes.
        const std::uint8_t* prev = y ? row - stride : zeros.data();
        for (std::size_t i = 0; i < stride; ++i) {
            int a = i >= 4 ? row[i - 4] : 0, c = i >= 4 ? prev[i - 4] : 0;
            row[i] = std::uint8_t(f[1 + i] + predict_ref(f[0], a, prev[i], c));
        }
    }
    return pixels;
}

// Pixels with flat areas, gradients, edges and noise, so that every filter type wins somewhere.
Bytes test_image(std::size_t w, std::size_t h, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes px(4 * w * h);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            std::uint8_t* p = &px[4 * (y * w + x)];
            switch ((x / 7 + y / 5) % 4) {
                case 0: p[0] = p[1] = p[2] = 255, p[3] = 255; break;
                case 1: p[0] = std::uint8_t(x), p[1] = std::uint8_t(y), p[2] = std::uint8_t(x + y), p[3] = 255; break;
                case 2: p[0] = std::uint8_t(rng()), p[1] = std::uint8_t(rng()), p[2] = 40, p[3] = std::uint8_t(rng()); break;
                default: p[0] = std::uint8_t(3 * x), p[1] = 0, p[2] = std::uint8_t(2 * y), p[3] = std::uint8_t(x * y); break;
            }
        }
    }
    return px;
}

// Adds up each byte's distance from zero read as signed, so 3 scores 3, 250 scores 6 and 128
// scores 128; this is the measure filter_scanlines minimises.
std::uint64_t score_ref(const ByteVec& row) {
    std::uint64_t s = 0;
    for (std::uint8_t b : row) s += b < 128 ? b : 256 - b;
    return s;
}

// Joins the data of every IDAT chunk in order, giving back the one zlib stream split across them.
ByteVec idat_of(const std::vector<Chunk>& chunks) {
    ByteVec all;
    for (const Chunk& c : chunks)
        if (c.type == "IDAT") all.insert(all.end(), c.data.begin(), c.data.end());
    return all;
}

// Decodes a PNG written by encode_png and checks it reproduces the pixels exactly.
void check_round_trip(const Bytes& pixels, std::size_t w, std::size_t h) {
    auto png = png::encode_png(pixels, w, h, 2835);
    REQUIRE(png.ok());
    auto chunks = read_chunks(png.value());
    REQUIRE(chunks.size() == 4);
    CHECK(chunks[0].type == "IHDR");
    CHECK(be32(&chunks[0].data[0]) == w);
    CHECK(be32(&chunks[0].data[4]) == h);
    CHECK(chunks[1].type == "pHYs");
    CHECK(chunks[2].type == "IDAT");
    CHECK(chunks[3].type == "IEND");
    // Each filtered row is 4 * w pixel bytes plus its type byte.
    ByteVec filtered = inflate_all(chunks[2].data, (4 * w + 1) * h);
    CHECK(unfilter(filtered, 4 * w, h) == ByteVec(pixels.begin(), pixels.end()));
}

}  // namespace

TEST_CASE("check_frame_len names the subject, the length and the expected size") {
    struct Row {
        std::size_t len, stride, w, h;
        const char* subject;
        const char* message;
    };
    const Row rows[] = {
        {16, 8, 2, 2, "pixel buffer", nullptr},
        {12, 8, 2, 2, "pixel buffer", "pixel buffer is 12 bytes, expected 16 for 2 x 2"},
        {15, 8, 2, 2, "pixel buffer", "pixel buffer is 15 bytes, expected 16 for 2 x 2"},
        {15, 8, 2, 2, "frame 3", "frame 3 is 15 bytes, expected 16 for 2 x 2"},
        {0, 4, 1, 1, "pixel buffer", "pixel buffer is 0 bytes, expected 4 for 1 x 1"},
        // A product past 64 bits is still reported exactly, never wrapped into a match.
        {0, std::size_t(1) << 62, std::size_t(1) << 60, 8, "pixel buffer",
         "pixel buffer is 0 bytes, expected 36893488147419103232 for 1152921504606846976 x 8"},
    };
    // Rows without a message must pass; every other row fails with a Value error whose message
    // names the subject, the length and the expected size.
    for (const Row& r : rows) {
        CAPTURE(r.len);
        Status s = png::check_frame_len(r.len, r.stride, r.w, r.h, r.subject);
        CHECK(s.ok() == (r.message == nullptr));
        if (r.message) {
            CHECK(s.error().kind == ErrorKind::Value);
            CHECK(s.error().message == r.message);
        }
    }
}

TEST_CASE("encoders refuse bad sizes and lengths before encoding") {
    Bytes four(16, 0);
    // Fifteen bytes for a 2 x 2 RGBA image that needs 16.
    auto short_png = png::encode_png(std::span(four).first(15), 2, 2, 2835);
    REQUIRE_FALSE(short_png.ok());
    CHECK(short_png.error().message == "pixel buffer is 15 bytes, expected 16 for 2 x 2");

    // A zero side or one past png::max_side fails on its size even though the pixel span is empty,
    // so sizes are checked before the length.
    for (auto [w, h] : {std::pair<std::size_t, std::size_t>{0, 4}, {4, 0}, {0, 0}, {png::max_side + 1, 1}}) {
        auto r = png::encode_png({}, w, h, 2835);
        REQUIRE_FALSE(r.ok());
        CHECK(r.error().kind == ErrorKind::Value);
        CHECK(r.error().message == "image is " + std::to_string(w) + " x " + std::to_string(h) +
                                       " px; a PNG side must be 1 to 2147483647 px");
    }

    Bytes good(16, 7), bad(12, 7);
    // The fourth frame is short; frames count from zero in the message, so it is frame 3.
    std::vector<std::span<const std::uint8_t>> frames = {good, good, good, bad, good};
    auto apng = png::encode_apng(frames, 2, 2, 2835, 1, 10, true);
    REQUIRE_FALSE(apng.ok());
    CHECK(apng.error().message == "frame 3 is 12 bytes, expected 16 for 2 x 2");
    auto none = png::encode_apng({}, 2, 2, 2835, 1, 10, true);
    REQUIRE_FALSE(none.ok());
    CHECK(none.error().message == "an animation needs at least one frame");
}

TEST_CASE("1 x 1 white PNG: exact bytes of every chunk") {
    Bytes white(4, 0xFF);
    // Every type leaves this one-pixel row unchanged, as the neighbours left and above are zero;
    // all five score 4 and the tie goes to None.
    CHECK(png::filter_scanlines(white.data(), 4, 1) == Bytes{0, 0xFF, 0xFF, 0xFF, 0xFF});

    auto png = png::encode_png(white, 1, 1, 2835);
    REQUIRE(png.ok());
    const Bytes& f = png.value();
    // IHDR and IEND with their CRCs, as every 1 x 1 RGBA PNG has them.
    const ByteVec head = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                          0, 0, 0, 1, 0, 0, 0, 1, 8, 6, 0, 0, 0, 0x1F, 0x15, 0xC4, 0x89,
                          0, 0, 0, 9, 'p', 'H', 'Y', 's', 0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1};
    REQUIRE(f.size() > head.size() + 12);
    CHECK(ByteVec(f.begin(), f.begin() + head.size()) == head);
    const ByteVec iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    CHECK(ByteVec(f.end() - 12, f.end()) == iend);

    auto chunks = read_chunks(f);
    REQUIRE(chunks.size() == 4);
    const ByteVec& z = chunks[2].data;
    // The stream must hold more than its two header bytes and four-byte trailer before those are
    // read.
    REQUIRE(z.size() > 6);
    CHECK(z[0] == 0x78);
    CHECK(z[1] == 0x9C);
    // The Adler-32 of 00 FF FF FF FF.
    CHECK(be32(&z[z.size() - 4]) == adler32(1, ByteVec{0, 255, 255, 255, 255}.data(), 5));
    CHECK(inflate_all(z, 5) == ByteVec{0, 255, 255, 255, 255});
}

TEST_CASE("pHYs is clamped to 32 bits and IHDR and fcTL lay out their fields") {
    struct Row {
        double ppm;
        std::uint32_t written;
    };
    // Densities are stored as unsigned 32-bit values: negatives and NaN become 0, and 4294967295
    // or more, infinity included, becomes the maximum.
    const Row rows[] = {{2835, 2835},         {7874, 7874},     {0, 0},           {-5, 0},
                        {4294967295.0, 0xFFFFFFFF}, {1e12, 0xFFFFFFFF},
                        {std::numeric_limits<double>::infinity(), 0xFFFFFFFF},
                        {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const Row& r : rows) {
        CAPTURE(r.ppm);
        Bytes out;
        png::write_phys(out, r.ppm);
        auto chunks = read_chunks(as_file(out));
        REQUIRE(chunks.size() == 1);
        CHECK(chunks[0].type == "pHYs");
        REQUIRE(chunks[0].data.size() == 9);
        // The same value is written for both axes, followed by a unit byte of 1.
        CHECK(be32(&chunks[0].data[0]) == r.written);
        CHECK(be32(&chunks[0].data[4]) == r.written);
        CHECK(chunks[0].data[8] == 1);
    }

    Bytes out;
    png::write_ihdr(out, 0x01020304, 0x0A0B0C0D);
    // Skipping the length and type at the front and the CRC at the back leaves width and height
    // big-endian, followed by five fixed bytes.
    CHECK(ByteVec(out.begin() + 8, out.end() - 4) ==
          ByteVec{1, 2, 3, 4, 10, 11, 12, 13, 8, 6, 0, 0, 0});
    out.clear();
    // The fields come out as sequence 5, width 640 (2 * 256 + 128), height 480 (256 + 224), zero
    // offsets, the delay fraction 0x0102 over 0xFFFE and two zero bytes, 26 bytes in all.
    png::write_fctl(out, 5, 640, 480, 0x0102, 0xFFFE);
    CHECK(ByteVec(out.begin(), out.begin() + 8) == ByteVec{0, 0, 0, 26, 'f', 'c', 'T', 'L'});
    CHECK(ByteVec(out.begin() + 8, out.end() - 4) ==
          ByteVec{0, 0, 0, 5, 0, 0, 2, 128, 0, 0, 1, 224, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0xFF, 0xFE, 0, 0});
}

TEST_CASE("apply_filter matches the byte-by-byte definition for every type and width") {
    std::mt19937 rng(7);
    for (std::size_t pixels : {1, 2, 3, 5, 16, 33, 257}) {
        ByteVec row(4 * pixels), prev(4 * pixels);
        for (int round = 0; round < 3; ++round) {
            // Random bytes, and also runs of extremes where the Paeth ties and wrap-around bite.
            for (std::size_t i = 0; i < row.size(); ++i) {
                // Round 1 fills the row with only 0 and 255, and round 2 fills the row above with
                // 0, 127 and 254, so Paeth ties and sums that wrap come up often.
                row[i] = round == 1 ? std::uint8_t(rng() & 1 ? 255 : 0) : std::uint8_t(rng());
                prev[i] = round == 2 ? std::uint8_t(rng() % 3 * 127) : std::uint8_t(rng());
            }
            for (int type = 0; type <= 4; ++type) {
                CAPTURE(pixels);
                CAPTURE(type);
                // The output is prefilled with 0xCD so that any byte apply_filter does not write
                // shows up as a mismatch.
                ByteVec out(row.size(), 0xCD);
                png::apply_filter(Filter(type), row.data(), prev.data(), out.data(), row.size());
                CHECK(out == filter_ref(type, row, prev));
            }
        }
    }
}

// Pixels that the predictor of `type` (0: None) forecasts to within ±1, so that this type wins rows:
// the first row and the first pixel of each row are random, every other byte is its prediction from
// the bytes before it plus −1, 0 or 1, wrapping at 256.
Bytes predicted_image(std::size_t w, std::size_t h, int type, unsigned seed) {
    std::mt19937 rng(seed);
    const std::size_t stride = 4 * w;
    Bytes px(stride * h);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t i = 0; i < stride; ++i) {
            std::uint8_t& x = px[y * stride + i];
            if (y == 0 || i < 4) {
                x = std::uint8_t(rng());
                continue;
            }
            // a, b and c are the left, upper and upper-left bytes, as in predict_ref.
            const int a = px[y * stride + i - 4], b = px[(y - 1) * stride + i], c = px[(y - 1) * stride + i - 4];
            // Adding -1, 0 or 1 makes each byte filter to 255, 0 or 1 under this type, a score of
            // at most 1 per byte.
            x = std::uint8_t(predict_ref(type, a, b, c) + int(rng() % 3) - 1);
        }
    }
    return px;
}

TEST_CASE("filter_scanlines picks the lowest score per row, the lower type on ties") {
    SUBCASE("against a reference chooser, for widths around the vector steps") {
        // Widths 1 to 8 are shorter than one step and a pixel; 9 is one step and an overlapping last
        // step; 16 two whole steps; 17 and up whole steps and an overlapping tail. Each image repeats
        // one row, which takes the short cut for rows equal to the one above.
        int used[5] = {};
        for (std::size_t w : {1, 2, 7, 8, 9, 15, 16, 17, 24, 61, 300}) {
            std::vector<std::pair<const char*, Bytes>> images = {{"mixed", test_image(w, 12, unsigned(w))}};
            const char* names[5] = {"None", "Sub", "Up", "Average", "Paeth"};
            for (int type = 0; type <= 4; ++type)
                images.emplace_back(names[type], predicted_image(w, 12, type, unsigned(w * 5 + std::size_t(type))));
            for (auto& [name, px] : images) {
                const std::size_t h = 12, stride = 4 * w;
                // Row 5 becomes a copy of row 4, so Up filters it to all zeros.
                std::copy_n(&px[4 * stride], stride, &px[5 * stride]);
                Bytes filtered = png::filter_scanlines(px.data(), stride, h);
                REQUIRE(filtered.size() == h * (stride + 1));
                for (std::size_t y = 0; y < h; ++y) {
                    ByteVec row(px.begin() + y * stride, px.begin() + (y + 1) * stride);
                    ByteVec prev = y ? ByteVec(px.begin() + (y - 1) * stride, px.begin() + y * stride)
                                     : ByteVec(stride, 0);
                    // The reference starts from None and switches only on a strictly lower score,
                    // so ties keep the lower type number.
                    int best = 0;
                    std::uint64_t best_score = score_ref(row);
                    for (int type = 1; type <= 4; ++type) {
                        std::uint64_t s = score_ref(filter_ref(type, row, prev));
                        if (s < best_score) best = type, best_score = s;
                    }
                    CAPTURE(w);
                    CAPTURE(name);
                    CAPTURE(y);
                    CHECK(filtered[y * (stride + 1)] == best);
                    CHECK(ByteVec(filtered.begin() + y * (stride + 1) + 1,
                                  filtered.begin() + (y + 1) * (stride + 1)) == filter_ref(best, row, prev));
                    ++used[best];
                }
            }
        }
        // Across all images each of the five types must win at least one row.
        for (int type = 0; type <= 4; ++type) CHECK(used[type] > 0);
    }
    SUBCASE("ties") {
        // All zeros: every type scores 0, so None wins in every row.
        Bytes zeros(4 * 3 * 3, 0);
        Bytes f = png::filter_scanlines(zeros.data(), 12, 3);
        for (std::size_t y = 0; y < 3; ++y) CHECK(f[y * 13] == 0);
        // A row that repeats the one above scores 0 under Up and under Average/Paeth only more
        // or equally, so Up (the lower number) wins.
        Bytes rows = {10, 200, 30, 255, 90, 1, 128, 7, 10, 200, 30, 255, 90, 1, 128, 7};
        Bytes g = png::filter_scanlines(rows.data(), 8, 2);
        // g[9] is the type byte of the second row, at offset stride + 1 = 9.
        CHECK(g[9] == 2);
    }
}

TEST_CASE("combine_adler32 equals the checksum of the concatenation") {
    std::mt19937 rng(11);
    // Three full blocks of 65521 bytes plus 1000; the splits fall at the ends and around 65521,
    // the modulus of Adler-32.
    ByteVec data(3 * 65521 + 1000);
    for (auto& b : data) b = std::uint8_t(rng());
    for (std::size_t split : {std::size_t(0), std::size_t(1), std::size_t(65520), std::size_t(65521),
                              std::size_t(65522), data.size() - 1, data.size()}) {
        CAPTURE(split);
        uLong a = adler32(1, data.data(), uInt(split));
        uLong b = adler32(1, data.data() + split, uInt(data.size() - split));
        // combine_adler32 takes the checksum of the first part, that of the second part and the
        // second part's length.
        CHECK(png::combine_adler32(std::uint32_t(a), std::uint32_t(b), data.size() - split) ==
              adler32(1, data.data(), uInt(data.size())));
    }
    // Lengths past 32 bits reduce modulo 65521 like any other.
    for (std::size_t len : {std::size_t(1) << 33, (std::size_t(1) << 40) + 12345}) {
        // zlib's adler32_combine64 serves as the reference for lengths that need more than 32
        // bits.
        CHECK(png::combine_adler32(0x12345678, 0x0ABC0DEF, len) ==
              adler32_combine64(0x12345678, 0x0ABC0DEF, z_off64_t(len)));
    }
}

namespace {

ByteVec text_like(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    ByteVec v(n);
    // About three bytes in four follow a 23-letter cycle and the rest are random, so the data
    // compresses, though not trivially.
    for (std::size_t i = 0; i < n; ++i) v[i] = std::uint8_t(rng() % 4 == 0 ? rng() : 'a' + i % 23);
    return v;
}

}  // namespace

TEST_CASE("deflate_parallel: piece boundaries, stitched stream, combined checksum") {
    const std::size_t P = png::piece_size;
    // Lengths from empty through one piece, one byte either side of it, and three pieces plus 17,
    // so the last piece is full, short or a single byte.
    for (std::size_t len : {std::size_t(0), std::size_t(1), P - 1, P, P + 1, 3 * P + 17}) {
        CAPTURE(len);
        ByteVec in = text_like(len, unsigned(len));
        auto z = png::deflate_parallel(in);
        REQUIRE(z.ok());
        ByteVec stream(z.value().begin(), z.value().end());
        CHECK(inflate_all(stream, len) == in);
        // The trailer is the Adler-32 of the whole input, though each piece was compressed
        // separately.
        CHECK(be32(&stream[stream.size() - 4]) == adler32(1, in.data(), uInt(len)));
    }

    SUBCASE("one piece is an ordinary zlib stream") {
        ByteVec in = text_like(P, 5);
        const ByteVec expected = zlib_stream(in);
        auto z = png::deflate_parallel(in);
        REQUIRE(z.ok());
        CHECK(ByteVec(z.value().begin(), z.value().end()) == expected);
    }
    SUBCASE("pieces start with an empty history and all but the last end in a sync flush") {
        // Three identical full pieces and a short tail: the stream is the header, the same
        // sync-flushed piece three times, the finished tail and the checksum, byte for byte.
        ByteVec piece = text_like(P, 9), tail = text_like(1000, 10);
        ByteVec in;
        for (int i = 0; i < 3; ++i) in.insert(in.end(), piece.begin(), piece.end());
        in.insert(in.end(), tail.begin(), tail.end());
        // A sync flush ends the piece with an empty stored block, whose last four bytes are 00 00
        // FF FF, so the next piece can follow at a byte boundary.
        ByteVec flushed = raw_deflate(piece, Z_SYNC_FLUSH);
        REQUIRE(flushed.size() >= 4);
        CHECK(ByteVec(flushed.end() - 4, flushed.end()) == ByteVec{0, 0, 0xFF, 0xFF});
        ByteVec expected = {0x78, 0x9C};
        for (int i = 0; i < 3; ++i) expected.insert(expected.end(), flushed.begin(), flushed.end());
        ByteVec last = raw_deflate(tail, Z_FINISH);
        expected.insert(expected.end(), last.begin(), last.end());
        uLong a = adler32(1, in.data(), uInt(in.size()));
        // The Adler-32 trailer is written most significant byte first.
        for (int s = 24; s >= 0; s -= 8) expected.push_back(std::uint8_t(a >> s));
        auto z = png::deflate_parallel(in);
        REQUIRE(z.ok());
        CHECK(ByteVec(z.value().begin(), z.value().end()) == expected);
    }
}

TEST_CASE("PNG round trip: 1 x 1, very wide, very tall, large multi-piece images") {
    struct Size {
        std::size_t w, h;
    };
    // 70000 x 1: one row spans two pieces; 1 x 70000: 350000 bytes of 5-byte rows; 1280 x 960:
    // 4,916,160 filtered bytes in 19 pieces.
    for (Size s : {Size{1, 1}, Size{3, 2}, Size{70000, 1}, Size{1, 70000}, Size{1280, 960}}) {
        CAPTURE(s.w);
        CAPTURE(s.h);
        check_round_trip(test_image(s.w, s.h, unsigned(s.w * 31 + s.h)), s.w, s.h);
    }
    // Rounding up 4,916,160 filtered bytes divided by the piece size gives the 19 pieces the image
    // is said to span.
    CHECK((png::filter_scanlines(test_image(1280, 960, 1).data(), 5120, 960).size() + png::piece_size - 1) /
              png::piece_size ==
          19);
}

TEST_CASE("blank rows: runs of them anywhere in a piece, across pieces and at the end round-trip") {
    // Rows equal to the one above filter to a type byte and zeros; long runs of them switch the
    // compressor's strategy inside a piece. Bands of blank rows start at the first row, in the
    // middle of a piece, across a piece boundary (1280 px rows: 51.2 rows a piece) and at the end.
    const std::size_t w = 1280, h = 400;
    struct Band {
        std::size_t from, to;
    };
    const std::vector<std::vector<Band>> layouts = {
        {{0, 60}}, {{20, 45}}, {{40, 70}, {90, 95}}, {{100, 400}}, {{0, 400}}, {{49, 53}, {150, 260}, {390, 400}}};
    for (const auto& bands : layouts) {
        Bytes px = test_image(w, h, 5);
        for (const Band& b : bands)
            for (std::size_t y = b.from; y < b.to; ++y)
                std::copy_n(&px[4 * w * (b.from > 0 ? b.from - 1 : 0)], 4 * w, &px[4 * w * y]);
        CAPTURE(bands.size());
        check_round_trip(px, w, h);
        // frame_zlib is compared with the filtered rows directly, besides the full round trip
        // above.
        auto z = png::frame_zlib(px.data(), 4 * w, h);
        REQUIRE(z.ok());
        const Bytes filtered = png::filter_scanlines(px.data(), 4 * w, h);
        ByteVec stream(z.value().begin(), z.value().end());
        CHECK(inflate_all(stream, filtered.size()) == ByteVec(filtered.begin(), filtered.end()));
        CHECK(be32(&stream[stream.size() - 4]) == adler32(1, filtered.data(), uInt(filtered.size())));
    }
}

TEST_CASE("output does not depend on scheduling, also when called from inside pool tasks") {
    const std::size_t w = 300, h = 700;
    Bytes px = test_image(w, h, 21);
    auto reference = png::encode_png(px, w, h, 2835);
    REQUIRE(reference.ok());
    std::vector<Bytes> outputs(6);
    // Each encode runs inside a pool task, so its own parallel compression starts from a worker
    // thread; all six results must match the reference byte for byte.
    parallel_for(outputs.size(), 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i) outputs[i] = png::encode_png(px, w, h, 2835).value();
    });
    for (const Bytes& o : outputs) CHECK(o == reference.value());
}

TEST_CASE("APNG: chunk sequence, numbering, control fields and frame data") {
    const std::size_t w = 90, h = 1500;  // 543,000 filtered bytes: every frame spans three pieces
    std::vector<Bytes> images = {test_image(w, h, 1), test_image(w, h, 2), test_image(w, h, 3)};
    for (std::size_t n : {std::size_t(1), std::size_t(3)}) {
        for (bool loop : {true, false}) {
            CAPTURE(n);
            CAPTURE(loop);
            std::vector<std::span<const std::uint8_t>> frames(images.begin(), images.begin() + n);
            auto apng = png::encode_apng(frames, w, h, 7874, 1, 10, loop);
            REQUIRE(apng.ok());
            auto chunks = read_chunks(apng.value());
            std::vector<std::string> types;
            for (const Chunk& c : chunks) types.push_back(c.type);
            std::vector<std::string> expected = {"IHDR", "pHYs", "acTL", "fcTL", "IDAT"};
            for (std::size_t k = 1; k < n; ++k) expected.insert(expected.end(), {"fcTL", "fdAT"});
            expected.push_back("IEND");
            REQUIRE(types == expected);

            CHECK(be32(&chunks[1].data[0]) == 7874);
            // acTL holds the frame count, then a play count of 0 to loop and 1 to play once.
            CHECK(chunks[2].data == ByteVec{0, 0, 0, std::uint8_t(n), 0, 0, 0, std::uint8_t(loop ? 0 : 1)});
            for (std::size_t k = 0; k < n; ++k) {
                const Chunk& fctl = chunks[3 + 2 * k];
                // Sequence numbers run across fcTL and fdAT chunks, and IDAT takes none: the first
                // fcTL is 0, so frame k's fcTL is 2k - 1 and its fdAT 2k.
                CHECK(be32(&fctl.data[0]) == (k == 0 ? 0 : 2 * k - 1));
                CHECK(ByteVec(fctl.data.begin() + 4, fctl.data.end()) ==
                      ByteVec{0, 0, 0, 90, 0, 0, 0x05, 0xDC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0});
                const Chunk& data = chunks[4 + 2 * k];
                ByteVec stream = data.data;
                if (k > 0) {
                    CHECK(be32(&data.data[0]) == 2 * k);
                    // fdAT data begins with its sequence number, which is removed before
                    // inflating.
                    stream.erase(stream.begin(), stream.begin() + 4);
                }
                CHECK(unfilter(inflate_all(stream, (4 * w + 1) * h), 4 * w, h) ==
                      ByteVec(images[k].begin(), images[k].end()));
            }
        }
    }
}

TEST_CASE("a stream longer than a chunk continues in further chunks") {
    ByteVec stream = text_like(1000, 4);
    Bytes out;
    // A 300-byte limit splits the 1000 bytes into 300, 300, 300 and 100.
    png::write_image_data(out, stream, nullptr, 300);
    auto chunks = read_chunks(as_file(out));
    REQUIRE(chunks.size() == 4);
    for (const Chunk& c : chunks) CHECK(c.type == "IDAT");
    CHECK(chunks[3].data.size() == 100);
    CHECK(idat_of(chunks) == stream);

    // fdAT data counts its sequence number against the limit; each part takes the next number.
    out.clear();
    std::uint32_t sequence = 8;
    // The sequence number takes 4 of the 504 bytes, leaving 500 data bytes per chunk, so 1000
    // bytes need exactly two chunks.
    png::write_image_data(out, stream, &sequence, 504);
    chunks = read_chunks(as_file(out));
    REQUIRE(chunks.size() == 2);
    CHECK(be32(&chunks[0].data[0]) == 8);
    CHECK(be32(&chunks[1].data[0]) == 9);
    CHECK(chunks[0].data.size() == 504);
    // The counter is advanced past every number used, so after 8 and 9 it holds 10.
    CHECK(sequence == 10);

    // Short streams stay in one chunk, as the default limit is far above them.
    out.clear();
    png::write_image_data(out, stream, nullptr);
    // One chunk: the data plus 12 bytes of length, type and CRC.
    CHECK(out.size() == stream.size() + 12);
}
