// PNG decoding for the colour glyphs of font files: chunks read with their lengths and CRCs
// checked, the image data inflated by the system zlib straight from the IDAT chunks into a buffer
// of exactly the size the header promises, rows unfiltered and expanded to RGBA8.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "png/png.hpp"

namespace corvaxel::png {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// Reads a big-endian 32-bit value, the byte order of every PNG length, CRC and header field; the
// caller guarantees four readable bytes.
std::uint32_t read_be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Every failure becomes a value error whose message starts with "PNG ", e.g. "PNG file is
// truncated".
Error bad(std::string_view what) { return value_error("PNG " + std::string(what)); }

enum ColourType : std::uint8_t { Grey = 0, Rgb = 2, Palette = 3, GreyAlpha = 4, Rgba = 6 };

struct Header {
    std::uint32_t width = 0, height = 0;
    std::uint8_t depth = 0, colour = 0;
    // Samples per pixel: grey and palette have one sample each, a level or an index.
    unsigned channels() const { return colour == Rgb ? 3 : colour == GreyAlpha ? 2 : colour == Rgba ? 4 : 1; }
};

// Narrows the input so expansion can rely on two facts: depths below 8 occur only for grey and
// palette, and multi-channel types are always 8-bit; 16-bit samples are rejected.
bool supported(const Header& h) {
    switch (h.colour) {
        case Grey:
        case Palette: return h.depth == 1 || h.depth == 2 || h.depth == 4 || h.depth == 8;
        case Rgb:
        case GreyAlpha:
        case Rgba: return h.depth == 8;
        default: return false;
    }
}

// The chunks after the signature, each checked to lie inside the file with a matching CRC.
class Chunks {
public:
    // Starts past the signature, which decode_png checks before building the reader.
    explicit Chunks(std::span<const std::uint8_t> file) : file_(file), pos_(sizeof kSignature) {}

    struct Chunk {
        std::array<char, 4> type{};
        std::span<const std::uint8_t> data;
        bool is(const char (&t)[5]) const { return std::equal(type.begin(), type.end(), t); }
    };
    // The next chunk, nothing at the end of the file, or an error for a damaged one.
    Result<std::optional<Chunk>> next() {
        // Ending exactly on a chunk boundary means no more chunks; anything shorter than the 12
        // framing bytes (length, type, CRC) is truncation.
        if (pos_ == file_.size()) return std::optional<Chunk>{};
        if (file_.size() - pos_ < 12) return bad("file is truncated");
        const std::uint8_t* at = file_.data() + pos_;
        const std::uint32_t len = read_be32(at);
        // The subtraction cannot underflow because 12 bytes were just checked; e.g. with pos 8 in
        // a 33-byte file, len may be at most 13.
        if (len > max_chunk_len || len > file_.size() - pos_ - 12) return bad("file is truncated");
        Chunk c;
        std::memcpy(c.type.data(), at + 4, 4);
        c.data = file_.subspan(pos_ + 8, len);
        // The CRC covers type and data but not the length field.
        const uLong crc = crc32_z(crc32_z(0, at + 4, 4), c.data.data(), c.data.size());
        if (static_cast<std::uint32_t>(crc) != read_be32(at + 8 + len)) return bad("chunk CRC does not match");
        pos_ += std::size_t{12} + len;
        return std::optional<Chunk>{c};
    }

private:
    std::span<const std::uint8_t> file_;
    std::size_t pos_;
};

// Inflates the zlib stream spread over consecutive IDAT chunks into `out`, which it must fill.
class Inflater {
public:
    // The output window is set anew on each pass in feed, so none is given here.
    explicit Inflater(Bytes& out) : out_(out) {
        stream_.next_out = out.data();
        stream_.avail_out = 0;
        ok_ = inflateInit(&stream_) == Z_OK;
    }
    ~Inflater() {
        if (ok_) inflateEnd(&stream_);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    Status feed(std::span<const std::uint8_t> data) {
        if (!ok_) return bad("image data cannot be inflated");
        // After the stream ends or the buffer fills, further IDAT data is accepted and skipped.
        if (done_) return {};  // data past the end of the stream is ignored, as readers do
        stream_.next_in = const_cast<Bytef*>(data.data());
        stream_.avail_in = static_cast<uInt>(data.size());
        while (stream_.avail_in > 0 && !done_) {
            // At most 1 GiB at a time: avail_out is 32-bit.
            const std::size_t left = out_.size() - written_;
            // Each pass offers the unwritten rest of `out`, capped so it fits the 32-bit
            // avail_out.
            stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(left, std::size_t{1} << 30));
            stream_.next_out = out_.data() + written_;
            const uInt before = stream_.avail_out;
            const int rc = inflate(&stream_, Z_NO_FLUSH);
            written_ += before - stream_.avail_out;
            if (rc == Z_STREAM_END) {
                done_ = true;
            } else if (rc == Z_BUF_ERROR && written_ == out_.size()) {
                done_ = true;  // the image is complete; what follows is surplus
            } else if (rc != Z_OK) {
                return bad("image data is corrupt");
            }
        }
        return {};
    }
    // A short stream leaves written_ below the size, which decode_png reports as truncated data.
    bool complete() const { return written_ == out_.size(); }

private:
    Bytes& out_;
    z_stream stream_{};
    std::size_t written_ = 0;
    bool ok_ = false, done_ = false;
};

// Predicts from left a, above b and upper-left c, choosing whichever is nearest a+b-c, ties going
// to a, then b; e.g. a=10, b=20, c=5 gives p=25, distances 15, 5, 20, so 20.
std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// Undoes each row's filter in place; rows are a type byte and `stride` bytes.
Status unfilter(Bytes& raw, std::size_t stride, std::uint32_t rows, std::size_t bpp) {
    // Null for the first row, so its above and upper-left bytes count as zero.
    const std::uint8_t* prev = nullptr;
    for (std::uint32_t y = 0; y < rows; ++y) {
        std::uint8_t* row = raw.data() + std::size_t{y} * (stride + 1);
        const std::uint8_t type = row[0];
        std::uint8_t* r = row + 1;
        for (std::size_t i = 0; i < stride; ++i) {
            // Bytes are restored left to right, so r[i - bpp] is already unfiltered; prev holds
            // the previous row already unfiltered.
            const int a = i >= bpp ? r[i - bpp] : 0, b = prev ? prev[i] : 0, c = prev && i >= bpp ? prev[i - bpp] : 0;
            switch (type) {
                case 0: break;
                case 1: r[i] = static_cast<std::uint8_t>(r[i] + a); break;
                case 2: r[i] = static_cast<std::uint8_t>(r[i] + b); break;
                // Averaging in int avoids 8-bit overflow: a=200, b=100 adds 150.
                case 3: r[i] = static_cast<std::uint8_t>(r[i] + (a + b) / 2); break;
                case 4: r[i] = static_cast<std::uint8_t>(r[i] + paeth(a, b, c)); break;
                default: return bad("row filter is unknown");
            }
        }
        // Points at this row's restored bytes, skipping its type byte.
        prev = r;
    }
    return {};
}

}  // namespace

Result<DecodedImage> decode_png(std::span<const std::uint8_t> file, std::uint64_t max_pixels) {
    if (file.size() < sizeof kSignature || !std::equal(kSignature, kSignature + 8, file.begin()))
        return bad("signature is missing");
    Chunks chunks(file);
    Header h;
    // Entries are RGBA with alpha 255 until a tRNS chunk lowers them.
    std::array<std::array<std::uint8_t, 4>, 256> palette{};
    std::size_t palette_size = 0;
    // Kept as 16-bit because the chunk stores each sample in two bytes.
    std::optional<std::array<std::uint16_t, 3>> key;  // the transparent grey or RGB sample
    Bytes raw;
    std::optional<Inflater> inflater;
    std::size_t stride = 0;
    // header: IHDR was read; in_data: an IDAT was seen; data_done: a non-IDAT chunk followed the
    // data, so a later IDAT is rejected.
    bool header = false, in_data = false, data_done = false;
    for (;;) {
        auto next = chunks.next();
        if (!next) return next.error();
        if (!next.value()) break;
        const auto& c = *next.value();
        if (!header) {
            // IHDR must come first and be exactly 13 bytes.
            if (!c.is("IHDR") || c.data.size() != 13) return bad("header is missing");
            const std::uint8_t* d = c.data.data();
            h.width = read_be32(d), h.height = read_be32(d + 4), h.depth = d[8], h.colour = d[9];
            if (h.width == 0 || h.height == 0 || h.width > max_side || h.height > max_side)
                return bad("size is invalid");
            if (d[10] != 0 || d[11] != 0) return bad("compression or filter method is unknown");
            if (d[12] != 0) return bad("interlacing is not supported");
            if (!supported(h)) return bad("colour type or bit depth is not supported");
            // The product is taken in 64 bits so huge sides cannot wrap.
            if (std::uint64_t{h.width} * h.height > max_pixels) return bad("image is too large");
            // Row bytes without the filter byte, rounded up: 5 grey pixels at depth 2 are 10 bits,
            // so 2 bytes; 3 RGBA pixels are 12.
            stride = (std::size_t{h.width} * h.channels() * h.depth + 7) / 8;
            header = true;
            continue;
        }
        if (c.is("IEND")) break;
        if (c.is("IDAT")) {
            if (data_done) return bad("image data is not contiguous");
            // A palette image must have its PLTE before the data.
            if (h.colour == Palette && palette_size == 0) return bad("palette is missing");
            if (!inflater) {
                // Sized once to every row's filter byte plus stride; the inflater must fill it
                // exactly.
                raw.resize((stride + 1) * h.height);
                inflater.emplace(raw);
            }
            in_data = true;
            if (Status s = inflater->feed(c.data); !s) return s.error();
            continue;
        }
        if (in_data) data_done = true;
        if (c.is("PLTE")) {
            // Accepts 1 to 256 whole triples, only before the data.
            if (in_data || c.data.size() % 3 != 0 || c.data.empty() || c.data.size() / 3 > 256)
                return bad("palette is invalid");
            palette_size = c.data.size() / 3;
            for (std::size_t i = 0; i < palette_size; ++i)
                palette[i] = {c.data[3 * i], c.data[3 * i + 1], c.data[3 * i + 2], 255};
        } else if (c.is("tRNS") && !in_data) {
            if (h.colour == Palette) {
                // Alpha values cover the first palette entries; later entries stay opaque, and
                // more values than entries is an error.
                if (c.data.size() > palette_size) return bad("transparency is invalid");
                for (std::size_t i = 0; i < c.data.size(); ++i) palette[i][3] = c.data[i];
            } else if ((h.colour == Grey && c.data.size() == 2) || (h.colour == Rgb && c.data.size() == 6)) {
                std::array<std::uint16_t, 3> k{};
                for (std::size_t i = 0; i < c.data.size() / 2; ++i)
                    k[i] = static_cast<std::uint16_t>(c.data[2 * i] << 8 | c.data[2 * i + 1]);
                key = k;
            }
        }
        // Other ancillary chunks (gamma, colour space, text) do not change the samples we draw.
    }
    // No IDAT at all, or a stream that stopped short, is reported as truncated.
    if (!inflater || !inflater->complete()) return bad("image data is truncated");
    // Ends the zlib stream before unfiltering; raw is no longer written.
    inflater.reset();
    const unsigned channels = h.channels();
    // Sub-byte pixels filter against the previous byte: grey at depth 2 gives 2/8 = 0, raised to
    // 1.
    const std::size_t bpp = std::max<std::size_t>(1, channels * h.depth / 8);
    if (Status s = unfilter(raw, stride, h.height, bpp); !s) return s.error();

    DecodedImage out;
    out.width = h.width, out.height = h.height;
    out.pixels.resize(std::size_t{h.width} * h.height * 4);
    // Largest sample at the depth, e.g. 3 at depth 2.
    const unsigned max_sample = (1u << h.depth) - 1;
    for (std::uint32_t y = 0; y < h.height; ++y) {
        const std::uint8_t* r = raw.data() + std::size_t{y} * (stride + 1) + 1;
        std::uint8_t* o = out.pixels.data() + std::size_t{y} * h.width * 4;
        for (std::uint32_t x = 0; x < h.width; ++x, o += 4) {
            if (h.depth < 8) {
                const std::size_t bit = std::size_t{x} * h.depth;
                // Samples are packed from the high bit: depth 2, x=5 is bit 10, so byte 1 shifted
                // right by 8-2-2 = 4.
                const unsigned v = (r[bit / 8] >> (8 - h.depth - bit % 8)) & max_sample;
                if (h.colour == Palette) {
                    // Indices at or past the palette's entry count are errors, not transparent
                    // black.
                    if (v >= palette_size) return bad("palette index is out of range");
                    std::copy_n(palette[v].data(), 4, o);
                } else {
                    // Scales to 0..255: at depth 2 the sample 2 becomes 2*255/3 = 170.
                    const auto g = static_cast<std::uint8_t>(v * 255 / max_sample);
                    o[0] = o[1] = o[2] = g;
                    // The key is compared with the raw sample, before scaling.
                    o[3] = key && (*key)[0] == v ? 0 : 255;
                }
                continue;
            }
            const std::uint8_t* s = r + std::size_t{x} * channels;
            switch (h.colour) {
                case Palette:
                    if (s[0] >= palette_size) return bad("palette index is out of range");
                    std::copy_n(palette[s[0]].data(), 4, o);
                    break;
                case Grey:
                    o[0] = o[1] = o[2] = s[0];
                    o[3] = key && (*key)[0] == s[0] ? 0 : 255;
                    break;
                case GreyAlpha: o[0] = o[1] = o[2] = s[0], o[3] = s[1]; break;
                case Rgb:
                    std::copy_n(s, 3, o);
                    o[3] = key && (*key)[0] == s[0] && (*key)[1] == s[1] && (*key)[2] == s[2] ? 0 : 255;
                    break;
                // Only Rgba reaches here, since supported admits no other 8-bit type.
                default: std::copy_n(s, 4, o); break;
            }
        }
    }
    return out;
}

}  // namespace corvaxel::png
