// Parallel deflate: independent pieces that concatenate into one zlib stream. Every piece starts
// with an empty history, and every piece but the last ends with a sync flush (an empty stored
// block that leaves the stream byte-aligned and open), so the raw outputs can simply be joined.
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "png/png.hpp"
#include "util/endian.hpp"
#include "util/pool.hpp"

namespace corvaxel::png {

namespace {
constexpr std::uint32_t adler_mod = 65521;
}  // namespace

std::uint32_t combine_adler32(std::uint32_t adler1, std::uint32_t adler2, std::size_t len2) {
    const std::uint64_t rem = len2 % adler_mod;
    const std::uint64_t s1 = adler1 & 0xFFFF;
    const std::uint64_t s2 = adler1 >> 16;
    const std::uint64_t n1 = (s1 + (adler2 & 0xFFFF) + adler_mod - 1) % adler_mod;
    const std::uint64_t n2 = (s2 + (adler2 >> 16) + rem * s1 + adler_mod - rem) % adler_mod;
    return static_cast<std::uint32_t>(n2 << 16 | n1);
}

namespace {

struct Piece {
    Bytes out;
    std::uint32_t adler = 1;
    std::size_t len = 0;
    bool failed = false;
};

// Raw deflate of one piece into `out` (a buffer the thread reuses, so its pages are touched once,
// not once per piece); `produced` is set to the length written. False if zlib reports anything but
// progress.
bool deflate_piece(std::span<const std::uint8_t> in, bool last, int level, Bytes& out, std::size_t& produced) {
    z_stream zs{};
    int rc = deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (rc == Z_MEM_ERROR) throw std::bad_alloc();
    if (rc != Z_OK) return false;
    struct End {
        z_stream* zs;
        ~End() { deflateEnd(zs); }
    } end{&zs};

    out.resize(std::max(out.size(), in.size() + in.size() / 64 + 128));
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    produced = 0;
    for (;;) {
        std::size_t room = std::min<std::size_t>(out.size() - produced, UINT_MAX);
        zs.next_out = out.data() + produced;
        zs.avail_out = static_cast<uInt>(room);
        rc = deflate(&zs, flush);
        produced += room - zs.avail_out;
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
        // A sync flush is complete once zlib stops short of the end of the buffer; a repeated
        // flush with nothing left to emit reports Z_BUF_ERROR, which means the same. A finish
        // stops short only with Z_STREAM_END.
        if (zs.avail_out != 0) {
            if (last) return false;
            break;
        }
        out.resize(out.size() + out.size() / 2 + 128);
    }
    return zs.avail_in == 0;
}

// Compresses the `total` bytes that `piece(begin, len, scratch)` yields piece by piece (a view of
// them, possibly written into the thread's scratch buffer) into one zlib stream.
template <class Source>
Result<Bytes> deflate_pieces(std::size_t total, int level, Source&& piece) {
    level = std::clamp(level, 1, 9);
    // An empty input still makes one (empty, final) piece so the stream is well formed.
    const std::size_t n = std::max<std::size_t>(1, (total + piece_size - 1) / piece_size);
    std::vector<Piece> pieces(n);
    parallel_for(n, 1, [&](std::size_t begin, std::size_t end) {
        // Per-thread buffers: a piece never waits on the pool, so no other piece runs on this
        // thread while they are in use.
        thread_local Bytes scratch, zout;
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t start = i * piece_size, len = std::min(piece_size, total - start);
            const std::span<const std::uint8_t> in = piece(start, len, scratch);
            Piece& p = pieces[i];
            p.len = in.size();
            p.adler = static_cast<std::uint32_t>(adler32(1, in.data(), static_cast<uInt>(in.size())));
            std::size_t produced = 0;
            p.failed = !deflate_piece(in, i + 1 == n, level, zout, produced);
            if (!p.failed) p.out.assign(zout.begin(), zout.begin() + static_cast<std::ptrdiff_t>(produced));
        }
    });

    std::size_t size = 6;
    std::uint32_t adler = 1;
    for (const Piece& p : pieces) {
        if (p.failed) return internal_error("deflate of an in-memory buffer cannot fail");
        size += p.out.size();
        adler = combine_adler32(adler, p.adler, p.len);
    }
    Bytes stream;
    stream.reserve(size);
    // The header's level hint (readers ignore it) and its check bits.
    stream.push_back(0x78);
    stream.push_back(level == 1 ? 0x01 : level < 6 ? 0x5E : level == 6 ? 0x9C : 0xDA);
    for (Piece& p : pieces) {
        stream.insert(stream.end(), p.out.begin(), p.out.end());
        Bytes().swap(p.out);  // release each piece as soon as it is copied
    }
    append_be32(stream, adler);
    return stream;
}

}  // namespace

Result<Bytes> deflate_parallel(std::span<const std::uint8_t> filtered, int level) {
    return deflate_pieces(filtered.size(), level,
                          [&](std::size_t begin, std::size_t len, Bytes&) { return filtered.subspan(begin, len); });
}

Result<Bytes> frame_zlib(const std::uint8_t* pixels, std::size_t stride, std::size_t h) {
    const std::size_t total = h * (stride + 1);
    return deflate_pieces(total, 6, [&](std::size_t begin, std::size_t len, Bytes& scratch) {
        if (scratch.size() < len) scratch.resize(len);
        const std::span<std::uint8_t> out(scratch.data(), len);
        filter_range(pixels, stride, h, begin, out);
        return std::span<const std::uint8_t>(out);
    });
}

}  // namespace corvaxel::png
