// Row filtering. Each row is scored under all five filters and the cheapest kept; with AVX2 one pass
// over the row makes the four filtered candidates and all five scores together.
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

// The prediction of Sub, Up, Average and Paeth (types 1 to 4) from the left, above and upper-left bytes.
[[gnu::always_inline]] inline int predict(Filter type, int a, int b, int c) {
    switch (type) {
        case Filter::Sub: return a;
        case Filter::Up: return b;
        case Filter::Average: return (a + b) >> 1;
        case Filter::Paeth: return paeth(static_cast<std::int16_t>(a), static_cast<std::int16_t>(b),
                                         static_cast<std::int16_t>(c));
        case Filter::None: break;
    }
    return 0;
}

// A row's score: the sum over its bytes of |byte read as signed|. The smaller, the more zlib likes the
// row. Vector forms take |b| as min(b, −b) (128 stays 128) and add 8 bytes at a time with psadbw.
[[gnu::always_inline]] inline std::uint64_t score_row(const std::uint8_t* row, std::size_t len) {
    std::uint64_t total = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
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
    for (; i < len; ++i) total += row[i] < 128 ? row[i] : 256 - row[i];
    return total;
}

// out[i] = x[i] − predict(left, above, upper-left), with left and upper-left 0 for the first pixel.
// One branch-free loop per type, so the compiler vectorises it.
template <Filter Type>
[[gnu::always_inline]] inline void filter_row(const std::uint8_t* x, const std::uint8_t* p, std::uint8_t* out,
                                              std::size_t len) {
    std::size_t head = std::min(len, bpp);
    for (std::size_t i = 0; i < head; ++i) out[i] = static_cast<std::uint8_t>(x[i] - predict(Type, 0, p[i], 0));
    for (std::size_t i = bpp; i < len; ++i)
        out[i] = static_cast<std::uint8_t>(x[i] - predict(Type, x[i - bpp], p[i], p[i - bpp]));
}

[[gnu::always_inline]] inline void filter_into(Filter type, const std::uint8_t* row, const std::uint8_t* prev,
                                               std::uint8_t* out, std::size_t len) {
    switch (type) {
        case Filter::None: std::memcpy(out, row, len); break;
        case Filter::Sub: filter_row<Filter::Sub>(row, prev, out, len); break;
        case Filter::Up: filter_row<Filter::Up>(row, prev, out, len); break;
        case Filter::Average: filter_row<Filter::Average>(row, prev, out, len); break;
        case Filter::Paeth: filter_row<Filter::Paeth>(row, prev, out, len); break;
    }
}

// The first type with the smallest score, in the order None, Sub, Up, Average, Paeth.
Filter cheapest(const std::uint64_t (&scores)[5]) {
    std::size_t best = 0;
    for (std::size_t k = 1; k < 5; ++k)
        if (scores[k] < scores[best]) best = k;
    return static_cast<Filter>(best);
}

constexpr Filter predicted_types[4] = {Filter::Sub, Filter::Up, Filter::Average, Filter::Paeth};

// The choice of filter for a row, with the Sub, Up, Average and Paeth forms of it left in the four
// rows of `candidates` (4·len bytes), one type at a time.
Filter choose_narrow(const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* candidates,
                     std::size_t len) {
    std::uint64_t scores[5] = {score_row(row, len)};
    for (std::size_t k = 1; k < 5; ++k) {
        std::uint8_t* out = candidates + (k - 1) * len;
        filter_into(predicted_types[k - 1], row, prev, out, len);
        scores[k] = score_row(out, len);
    }
    return cheapest(scores);
}

#if defined(__x86_64__)
[[gnu::target("avx2")]] inline __m256i load_wide(const std::uint8_t* q) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

// Unsigned x <= y in each byte.
[[gnu::target("avx2")]] inline __m256i at_most(__m256i x, __m256i y) {
    return _mm256_cmpeq_epi8(_mm256_min_epu8(x, y), x);
}

// paeth() on 32 bytes at once, exact in 8 bits. With p = a + b − c: |p − a| = |b − c|, |p − b| = |a − c|,
// and |p − c| = |(b − c) + (a − c)| is the difference of those two when b − c and a − c have opposite
// signs, else their sum, which is at least each of them, so saturating it changes no comparison.
// Where either is zero, sum and difference agree, so "opposite" may treat zero as either sign.
[[gnu::target("avx2")]] inline __m256i paeth_wide(__m256i a, __m256i b, __m256i c) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i b_over_c = _mm256_subs_epu8(b, c), a_over_c = _mm256_subs_epu8(a, c);
    const __m256i pa = _mm256_or_si256(b_over_c, _mm256_subs_epu8(c, b));
    const __m256i pb = _mm256_or_si256(a_over_c, _mm256_subs_epu8(c, a));
    const __m256i opposite = _mm256_xor_si256(_mm256_cmpeq_epi8(b_over_c, zero), _mm256_cmpeq_epi8(a_over_c, zero));
    const __m256i diff = _mm256_or_si256(_mm256_subs_epu8(pa, pb), _mm256_subs_epu8(pb, pa));
    const __m256i pc = _mm256_blendv_epi8(_mm256_adds_epu8(pa, pb), diff, opposite);
    const __m256i take_a = _mm256_and_si256(at_most(pa, pb), at_most(pa, pc));
    return _mm256_blendv_epi8(_mm256_blendv_epi8(c, b, at_most(pb, pc)), a, take_a);
}

// The bytes of v moved one pixel up, zeros shifted in: the left neighbours of the first 32 bytes of a row.
[[gnu::target("avx2")]] inline __m256i after_zero_pixel(__m256i v) {
    return _mm256_alignr_epi8(v, _mm256_permute2x128_si256(v, v, 0x08), 16 - bpp);
}

// One 32-byte step of choose_wide at i: the four candidates stored, the five forms scored into four
// partial sums each, counting only the bytes set in `fresh`.
[[gnu::target("avx2")]] inline void step_wide(__m256i x, __m256i a, __m256i b, __m256i c, __m256i fresh,
                                              __m256i (&sums)[5], std::uint8_t* candidates, std::size_t len,
                                              std::size_t i) {
    const __m256i zero = _mm256_setzero_si256();
    // pavgb rounds up; the PNG average rounds down, one less where a + b is odd.
    const __m256i average =
        _mm256_sub_epi8(_mm256_avg_epu8(a, b), _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
    const __m256i forms[5] = {x, _mm256_sub_epi8(x, a), _mm256_sub_epi8(x, b), _mm256_sub_epi8(x, average),
                              _mm256_sub_epi8(x, paeth_wide(a, b, c))};
    for (std::size_t k = 0; k < 5; ++k) {
        const __m256i magnitude = _mm256_min_epu8(forms[k], _mm256_sub_epi8(zero, forms[k]));
        sums[k] = _mm256_add_epi64(sums[k], _mm256_sad_epu8(_mm256_and_si256(magnitude, fresh), zero));
    }
    for (std::size_t k = 1; k < 5; ++k)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(candidates + (k - 1) * len + i), forms[k]);
}

// choose_narrow in one pass: the row and the one above are read once, and each 32-byte step makes all
// four candidates and scores them with None. The last step ends at the row's end and so overlaps the
// one before; the bytes they share are scored once. Rows too short for that go one type at a time.
[[gnu::target("avx2")]] Filter choose_wide(const std::uint8_t* row, const std::uint8_t* prev,
                                           std::uint8_t* candidates, std::size_t len) {
    constexpr std::size_t step = 32;
    if (len < step + bpp) return choose_narrow(row, prev, candidates, len);
    const __m256i zero = _mm256_setzero_si256(), all = _mm256_set1_epi8(-1);
    __m256i sums[5] = {zero, zero, zero, zero, zero};
    const __m256i x0 = load_wide(row), b0 = load_wide(prev);
    step_wide(x0, after_zero_pixel(x0), b0, after_zero_pixel(b0), all, sums, candidates, len, 0);
    std::size_t i = step;
    for (; i + step <= len; i += step)
        step_wide(load_wide(row + i), load_wide(row + i - bpp), load_wide(prev + i), load_wide(prev + i - bpp),
                  all, sums, candidates, len, i);
    if (i < len) {
        const std::size_t j = len - step;
        const __m256i index = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                               19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        const __m256i fresh = _mm256_cmpgt_epi8(index, _mm256_set1_epi8(static_cast<char>(i - j - 1)));
        step_wide(load_wide(row + j), load_wide(row + j - bpp), load_wide(prev + j), load_wide(prev + j - bpp),
                  fresh, sums, candidates, len, j);
    }
    std::uint64_t scores[5];
    for (std::size_t k = 0; k < 5; ++k) {
        alignas(32) std::uint64_t lanes[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), sums[k]);
        scores[k] = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    }
    return cheapest(scores);
}
#endif

}  // namespace

void apply_filter(Filter type, const std::uint8_t* row, const std::uint8_t* prev, std::uint8_t* out,
                  std::size_t len) {
    filter_into(type, row, prev, out, len);
}

namespace {

// The row loops below are instantiated twice: as built, and for processors with AVX2, which choose
// in one pass. Both give the same bytes.

template <bool Wide>
[[gnu::always_inline]] inline Filter choose(const std::uint8_t* row, const std::uint8_t* prev,
                                            std::uint8_t* candidates, std::size_t len) {
#if defined(__x86_64__)
    if constexpr (Wide) return choose_wide(row, prev, candidates, len);
#endif
    return choose_narrow(row, prev, candidates, len);
}

// The filtered form of one row into dest (its type byte, then `stride` bytes); `prev` is the
// unfiltered row above (zeros for the first row), `candidates` holds 4·stride bytes.
template <bool Wide>
[[gnu::always_inline]] inline void filter_one_row(const std::uint8_t* row, const std::uint8_t* prev,
                                                  std::uint8_t* dest, std::uint8_t* candidates, std::size_t stride,
                                                  bool first) {
    // A row equal to the one above (most of a figure's margins): Up turns it into zeros, which no
    // filter beats; None ties only on a row of zeros, and is tried first.
    if (!first && std::memcmp(row, prev, stride) == 0) {
        const bool zeros_only = row[0] == 0 && std::memcmp(row, row + 1, stride - 1) == 0;
        dest[0] = static_cast<std::uint8_t>(zeros_only ? Filter::None : Filter::Up);
        std::memset(dest + 1, 0, stride);
        return;
    }
    const Filter type = choose<Wide>(row, prev, candidates, stride);
    dest[0] = static_cast<std::uint8_t>(type);
    const std::size_t k = static_cast<std::size_t>(type);
    std::memcpy(dest + 1, k == 0 ? row : candidates + (k - 1) * stride, stride);
}

template <bool Wide>
[[gnu::always_inline]] inline void filter_rows(const std::uint8_t* pixels, std::size_t stride, std::size_t begin,
                                               std::span<std::uint8_t> out) {
    const std::size_t out_stride = stride + 1;
    Bytes scratch(4 * stride + out_stride);  // the candidate rows, and a whole row when only part of it is asked
    std::uint8_t* candidates = scratch.data();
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
        std::uint8_t* dest = whole ? out.data() + (pos - begin) : candidates + 4 * stride;
        filter_one_row<Wide>(row, prev, dest, candidates, stride, y == 0);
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
