// Parallel deflate: independent pieces that concatenate into one zlib stream. Every piece starts
// with an empty history, and every piece but the last ends with a sync flush (an empty stored
// block that leaves the stream byte-aligned and open), so the raw outputs can simply be joined.
#include <zlib-ng.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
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

// Bytes [begin, end) of a piece.
struct Stretch {
    std::size_t begin, end;
};

// A thread's deflate state for one level, set up once and reset for every piece: setting one up
// allocates (and the system maps and zeroes) a few hundred kilobytes, which costs more than
// compressing a small piece.
class Deflater {
public:
    explicit Deflater(int level) : level_(level) {
        const int rc = zng_deflateInit2(&zs_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        if (rc == Z_MEM_ERROR) throw std::bad_alloc();
        ok_ = rc == Z_OK;
    }
    ~Deflater() {
        if (ok_) zng_deflateEnd(&zs_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The stream, reset to the start of a piece at the default strategy; null if it cannot be.
    zng_stream* fresh() {
        if (!ok_ || zng_deflateReset(&zs_) != Z_OK) return nullptr;
        if (strategy_ != Z_DEFAULT_STRATEGY && zng_deflateParams(&zs_, level_, Z_DEFAULT_STRATEGY) != Z_OK)
            return nullptr;
        strategy_ = Z_DEFAULT_STRATEGY;
        return &zs_;
    }
    // Switching the strategy ends the current block: the caller empties the input before it.
    bool set_strategy(int strategy) {
        strategy_ = strategy;
        return zng_deflateParams(&zs_, level_, strategy) == Z_OK;
    }

private:
    zng_stream zs_{};
    int level_;
    int strategy_ = Z_DEFAULT_STRATEGY;
    bool ok_ = false;
};

// The calling thread's deflater for the level. Pieces never wait on the pool, so no other piece
// runs on this thread while it is in use.
Deflater& thread_deflater(int level) {
    thread_local std::array<std::unique_ptr<Deflater>, 10> deflaters;
    auto& d = deflaters[static_cast<std::size_t>(level)];
    if (!d) d = std::make_unique<Deflater>(level);
    return *d;
}

// Raw deflate of one piece into `out` (a buffer the thread reuses, so its pages are touched once,
// not once per piece); `produced` is set to the length written. Stretches listed in `runs` (sorted,
// apart) are compressed with run-length matching only: in blank rows (all zeros but the type
// bytes) it finds the same matches as the full search at a fraction of the time. False if zlib-ng
// reports anything but progress.
bool deflate_piece(std::span<const std::uint8_t> in, std::span<const Stretch> runs, bool last, Deflater& deflater,
                   Bytes& out, std::size_t& produced) {
    zng_stream* stream = deflater.fresh();
    if (!stream) return false;
    zng_stream& zs = *stream;
    int rc = Z_OK;

    out.resize(std::max(out.size(), in.size() + in.size() / 64 + 128));
    produced = 0;
    // Runs deflate over the input given so far with `flush` until it is all taken (and, for a
    // flush, all emitted), growing the output as needed.
    auto pump = [&](int flush) {
        for (;;) {
            std::size_t room = std::min<std::size_t>(out.size() - produced, UINT32_MAX);
            zs.next_out = out.data() + produced;
            zs.avail_out = static_cast<std::uint32_t>(room);
            rc = zng_deflate(&zs, flush);
            produced += room - zs.avail_out;
            if (rc == Z_STREAM_END) return true;
            if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
            // Done once zlib stops short of the end of the buffer with nothing left to take; a
            // repeated flush with nothing left to emit reports Z_BUF_ERROR, which means the same.
            // A finish stops short only with Z_STREAM_END.
            if (zs.avail_out != 0 && zs.avail_in == 0) return flush != Z_FINISH;
            out.resize(out.size() + out.size() / 2 + 128);
        }
    };
    auto feed = [&](std::size_t from, std::size_t to, int flush) {
        zs.next_in = in.data() + from;
        zs.avail_in = static_cast<std::uint32_t>(to - from);
        return pump(flush);
    };
    // Switching the strategy ends the current block, so the input before it is emptied first.
    auto strategy = [&](int which) { return pump(Z_BLOCK) && deflater.set_strategy(which); };
    std::size_t pos = 0;
    for (const Stretch& r : runs) {
        if (!feed(pos, r.begin, Z_NO_FLUSH) || !strategy(Z_RLE) || !feed(r.begin, r.end, Z_NO_FLUSH) ||
            !strategy(Z_DEFAULT_STRATEGY))
            return false;
        pos = r.end;
    }
    return feed(pos, in.size(), last ? Z_FINISH : Z_SYNC_FLUSH) && zs.avail_in == 0;
}

// Compresses the `total` bytes that `piece(begin, len, scratch, runs)` yields piece by piece (a
// view of them, possibly written into the thread's scratch buffer, and the stretches of it to
// compress with run-length matching only) into one zlib stream.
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
        thread_local std::vector<Stretch> runs;
        for (std::size_t i = begin; i < end; ++i) {
            const std::size_t start = i * piece_size, len = std::min(piece_size, total - start);
            runs.clear();
            const std::span<const std::uint8_t> in = piece(start, len, scratch, runs);
            Piece& p = pieces[i];
            p.len = in.size();
            p.adler = zng_adler32(1, in.data(), static_cast<std::uint32_t>(in.size()));
            std::size_t produced = 0;
            p.failed = !deflate_piece(in, runs, i + 1 == n, thread_deflater(level), zout, produced);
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
    return deflate_pieces(filtered.size(), level, [&](std::size_t begin, std::size_t len, Bytes&, std::vector<Stretch>&) {
        return filtered.subspan(begin, len);
    });
}

Result<Bytes> frame_zlib(const std::uint8_t* pixels, std::size_t stride, std::size_t h) {
    const std::size_t row = stride + 1, total = h * row;
    // Blank rows (a type byte, then zeros: a row equal to the one above) compress with run-length
    // matching once enough of them follow one another that the block the switch ends costs nothing
    // (a figure's margins, an empty page).
    constexpr std::size_t kRunBytes = 0x4000;
    return deflate_pieces(total, 6, [&](std::size_t begin, std::size_t len, Bytes& scratch, std::vector<Stretch>& runs) {
        if (scratch.size() < len) scratch.resize(len);
        const std::span<std::uint8_t> out(scratch.data(), len);
        filter_range(pixels, stride, h, begin, out);
        // Whole rows of the piece: [first, stop) relative to it.
        std::size_t at = (begin + row - 1) / row * row - begin;
        std::size_t blank_from = at, blank_to = at;
        auto close = [&] {
            if (blank_to - blank_from >= kRunBytes) runs.push_back({blank_from, blank_to});
        };
        for (; at + row <= len; at += row) {
            const std::uint8_t* body = out.data() + at + 1;
            const bool blank = body[0] == 0 && std::memcmp(body, body + 1, stride - 1) == 0;
            if (blank) {
                if (blank_to != at) close(), blank_from = at;
                blank_to = at + row;
            }
        }
        close();
        return std::span<const std::uint8_t>(out);
    });
}

}  // namespace corvaxel::png
