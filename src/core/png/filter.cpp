// Row filtering. Each filter is one branch-free loop over the row so the compiler vectorises it;
// the candidate rows are scored in place and the best one is kept, never recomputed.
#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "png/png.hpp"
#include "util/pool.hpp"

namespace corvaxel::png {

namespace {

constexpr std::size_t bpp = 4;

// The Paeth predictor: the neighbour nearest to left + above − upper-left, ties to left, then above.
// 16-bit arithmetic is exact here and lets the vectoriser work on eight bytes per lane group.
inline std::uint8_t paeth(std::int16_t a, std::int16_t b, std::int16_t c) {
    std::int16_t pa = static_cast<std::int16_t>(b - c);
    std::int16_t pb = static_cast<std::int16_t>(a - c);
    std::int16_t pc = static_cast<std::int16_t>(pa + pb);
    pa = pa < 0 ? static_cast<std::int16_t>(-pa) : pa;
    pb = pb < 0 ? static_cast<std::int16_t>(-pb) : pb;
    pc = pc < 0 ? static_cast<std::int16_t>(-pc) : pc;
    std::int16_t nearest_bc = pb <= pc ? b : c;
    return static_cast<std::uint8_t>(pa <= pb && pa <= pc ? a : nearest_bc);
}

// Sum over the bytes of |byte read as signed|: the smaller, the more zlib likes the row.
[[gnu::always_inline]] inline std::uint64_t score_tail(const std::uint8_t* row, std::size_t i, std::size_t len) {
    std::uint64_t total = 0;
    for (; i < len; ++i) total += row[i] < 128 ? row[i] : 256 - row[i];
    return total;
}

[[gnu::always_inline]] inline std::uint64_t score_narrow(const std::uint8_t* row, std::size_t len) {
    std::uint64_t total = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    // |b| as an unsigned byte is min(b, −b) (128 stays 128); psadbw adds 8 bytes at a time.
    const __m128i zero = _mm_setzero_si128();
    __m128i acc = zero;
    for (; i + 16 <= len; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        __m128i a = _mm_min_epu8(v, _mm_sub_epi8(zero, v));
        acc = _mm_add_epi64(acc, _mm_sad_epu8(a, zero));
    }
    total = static_cast<std::uint64_t>(_mm_cvtsi128_si64(acc)) +
            static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(acc, acc)));
#endif
    return total + score_tail(row, i, len);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] std::uint64_t score_wide(const std::uint8_t* row, std::size_t len) {
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc = zero;
    std::size_t i = 0;
    for (; i + 32 <= len; i += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
        __m256i a = _mm256_min_epu8(v, _mm256_sub_epi8(zero, v));
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(a, zero));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + score_tail(row, i, len);
}
#endif

// out[i] = x[i] − predict(left, above, upper-left), with left and upper-left 0 for the first pixel.
template <class Predict>
[[gnu::always_inline]] inline void filter_row(const std::uint8_t* x, const std::uint8_t* p, std::uint8_t* out,
                                std::size_t len, Predict predict) {
    std::size_t head = std::min(len, bpp);
    for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<std::uint8_t>(x[i] - predict(0, p[i], 0));
    for (std::size_t i = bpp; i < len; ++i)
        out[i] = static_cast<std::uint8_t>(x[i] - predict(x[i - bpp], p[i], p[i - bpp]));
}

[[gnu::always_inline]] inline void filter_into(Filter type, const std::uint8_t* row, const std::uint8_t* prev,
                                               std::uint8_t* out, std::size_t len) {
    switch (type) {
        case Filter::None: std::memcpy(out, row, len); break;
        case Filter::Sub: filter_row(row, prev, out, len, [](int a, int, int) { return a; }); break;
        case Filter::Up: filter_row(row, prev, out, len, [](int, int b, int) { return b; }); break;
        case Filter::Average:
            filter_row(row, prev, out, len, [](int a, int b, int) { return (a + b) >> 1; });
            break;
        case Filter::Paeth: filter_row(row, prev, out, len, paeth); break;
    }
}

}  // namespace

void apply_filter(Filter type, const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out,
                  std::size_t len) {
    filter_into(type, row, prev, out, len);
}

namespace {

// The row loops below are instantiated twice: as built, and for processors with AVX2, where the
// same code is vectorised twice as wide. Both give the same bytes.

// The filtered form of one row into dest (its type byte, then `stride` bytes); `prev` is the
// unfiltered row above (zeros for the first row), `scratch` holds `stride` bytes.
template <bool Wide>
[[gnu::always_inline]] inline std::uint64_t score(const std::uint8_t* row, std::size_t len) {
#if defined(__x86_64__)
    if constexpr (Wide) return score_wide(row, len);
#endif
    return score_narrow(row, len);
}

template <bool Wide>
[[gnu::always_inline]] inline void filter_one_row(const std::uint8_t* row, const std::uint8_t* prev,
                                                  std::uint8_t* dest, std::uint8_t* scratch, std::size_t stride,
                                                  bool first) {
    // A row equal to the one above (most of a figure's margins): Up turns it into zeros, which no
    // filter beats; None ties only on a row of zeros, and is tried first.
    if (!first && std::memcmp(row, prev, stride) == 0) {
        const bool zeros_only = row[0] == 0 && std::memcmp(row, row + 1, stride - 1) == 0;
        dest[0] = static_cast<std::uint8_t>(zeros_only ? Filter::None : Filter::Up);
        std::memset(dest + 1, 0, stride);
        return;
    }
    // Candidates alternate between the row's own place and the scratch row, so the best one found
    // so far is never overwritten and is copied at most once at the end. None is scored on the
    // input row itself.
    const std::uint8_t* best = row;
    std::uint8_t* spare = dest + 1;
    Filter best_type = Filter::None;
    std::uint64_t best_score = score<Wide>(row, stride);
    for (auto type : {Filter::Sub, Filter::Up, Filter::Average, Filter::Paeth}) {
        if (best_score == 0) break;  // nothing scores strictly lower
        filter_into(type, row, prev, spare, stride);
        std::uint64_t s = score<Wide>(spare, stride);
        if (s < best_score) {
            best_score = s;
            best_type = type;
            std::uint8_t* other = spare == dest + 1 ? scratch : dest + 1;
            best = spare;
            spare = other;
        }
    }
    dest[0] = static_cast<std::uint8_t>(best_type);
    if (best != dest + 1) std::memcpy(dest + 1, best, stride);
}

template <bool Wide>
[[gnu::always_inline]] inline void filter_rows(const std::uint8_t* pixels, std::size_t stride, std::size_t begin,
                                               std::span<std::uint8_t> out) {
    const std::size_t out_stride = stride + 1;
    Bytes scratch(2 * out_stride);  // a candidate row, and a whole row when only part of it is asked
    Bytes zeros;
    std::size_t pos = begin;
    const std::size_t stop = begin + out.size();
    for (std::size_t y = begin / out_stride; pos < stop; ++y) {
        const std::uint8_t* row = pixels + y * stride;
        const std::uint8_t* prev;
        if (y > 0) {
            prev = row - stride;
        } else {
            zeros.assign(stride, 0);
            prev = zeros.data();
        }
        const std::size_t row_start = y * out_stride, row_end = row_start + out_stride;
        const bool whole = pos == row_start && row_end <= stop;
        std::uint8_t* dest = whole ? out.data() + (pos - begin) : scratch.data() + stride;
        filter_one_row<Wide>(row, prev, dest, scratch.data(), stride, y == 0);
        const std::size_t take = std::min(row_end, stop) - pos;
        if (!whole) std::memcpy(out.data() + (pos - begin), dest + (pos - row_start), take);
        pos += take;
    }
}

void filter_rows_narrow(const std::uint8_t* pixels, std::size_t stride, std::size_t begin,
                        std::span<std::uint8_t> out) {
    filter_rows<false>(pixels, stride, begin, out);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] void filter_rows_wide(const std::uint8_t* pixels, std::size_t stride, std::size_t begin,
                                              std::span<std::uint8_t> out) {
    filter_rows<true>(pixels, stride, begin, out);
}
#endif

}  // namespace

void filter_range(const std::uint8_t* pixels, std::size_t stride, std::size_t h, std::size_t begin,
                  std::span<std::uint8_t> out) {
    if (out.empty() || stride == 0 || h == 0) return;
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) return filter_rows_wide(pixels, stride, begin, out);
#endif
    filter_rows_narrow(pixels, stride, begin, out);
}

Bytes filter_scanlines(const std::uint8_t* pixels, std::size_t stride, std::size_t h) {
    Bytes filtered(h * (stride + 1));  // every byte is written below
    if (h == 0 || stride == 0) return filtered;
    // About 64 KiB of input per task: enough work to amortise a task, small enough to balance.
    const std::size_t grain = std::max<std::size_t>(1, 0x10000 / stride);
    parallel_for(h, grain, [&](std::size_t begin, std::size_t end) {
        filter_range(pixels, stride, h, begin * (stride + 1),
                     std::span(filtered).subspan(begin * (stride + 1), (end - begin) * (stride + 1)));
    });
    return filtered;
}

}  // namespace corvaxel::png
