#include "image/resample.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "util/pool.hpp"
#include "util/resolution.hpp"

namespace corvaxel::image {

namespace {

constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

std::uint32_t saturate_u32(double v) {
    if (!(v > 0)) return 0;
    return v >= double(kMaxU32) ? kMaxU32 : static_cast<std::uint32_t>(v);
}

// w × h elements of `size` bytes each, or 0 when that many bytes cannot even be counted.
std::size_t byte_count(std::uint32_t w, std::uint32_t h, std::size_t size) {
    const std::uint64_t n = std::uint64_t{w} * h;  // cannot wrap: both factors are below 2^32
    if (n > std::numeric_limits<std::size_t>::max() / size) return 0;
    return static_cast<std::size_t>(n) * size;
}

// The same test as ImageData::pixels_usable, but safe from a wrapping w × h × 4.
bool readable_rgba(const scene::ImageData& image) {
    const std::size_t bytes = byte_count(image.width, image.height, 4);
    return image.pixels && bytes != 0 && image.pixels->size() == bytes;
}

// Target buffers: every caller bounds target sizes long before this, so a size that cannot be
// counted is an allocation failure.
std::size_t target_count(std::uint32_t tw, std::uint32_t th, std::size_t size) {
    const std::size_t bytes = byte_count(tw, th, size);
    if (bytes == 0 && tw != 0 && th != 0) throw std::bad_alloc();
    return bytes / size;
}

// C running sums as one vector: every tap is a single multiply-add of the whole pixel.
template <std::size_t C>
struct SumsOf;
template <>
struct SumsOf<2> {
    typedef float type __attribute__((vector_size(8)));
};
template <>
struct SumsOf<4> {
    typedef float type __attribute__((vector_size(16)));
};
template <std::size_t C>
using Sums = typename SumsOf<C>::type;

// dst[i] = Σ weight · src[index] over the taps of target i.
template <class V>
void resample_row(const AxisTaps& x, const V* src, V* dst) {
    const std::size_t m = x.starts.size() - 1;
    const Tap* taps = x.taps.data();
    for (std::size_t i = 0; i < m; ++i) {
        V acc{};
        for (std::uint32_t t = x.starts[i], end = x.starts[i + 1]; t < end; ++t)
            acc += taps[t].weight * src[taps[t].index];
        dst[i] = acc;
    }
}

template <class V>
void add_scaled(float weight, const V* src, V* dst, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) dst[i] += weight * src[i];
}

// Both passes of the separable filter, over bands of target rows in parallel. Each target row is
// computed the same way whatever band it lands in, so results do not depend on the scheduling.
// source.load_row(y, out) writes the C values each pixel of source row y contributes; sink(j,
// row) takes target row j (tw sums). The intermediate image (w × th or tw × h) is never stored
// whole: a band keeps at most two rows of it.
template <std::size_t C, class Source, class Sink>
void separable(std::uint32_t w, const AxisTaps& xt, const AxisTaps& yt, bool vertical_first, const Source& source,
               const Sink& sink) {
    using V = Sums<C>;
    const std::size_t tw = xt.starts.size() - 1;
    const std::size_t th = yt.starts.size() - 1;
    // Enough bands to balance the pool, but none so small that scheduling costs more than it saves.
    const std::size_t work = yt.taps.size() * std::size_t{w} + th * tw;
    const std::size_t bands = std::clamp<std::size_t>(work >> 16, 1, std::size_t(8) * pool_concurrency());
    const std::size_t grain = (th + bands - 1) / bands;

    parallel_for(th, grain, [&](std::size_t j0, std::size_t j1) {
        std::vector<V> out(tw), line(w);
        if (vertical_first) {
            std::vector<V> column(w);
            for (std::size_t j = j0; j < j1; ++j) {
                std::fill(column.begin(), column.end(), V{});
                for (const Tap& tap : yt.of(j)) {
                    source.load_row(tap.index, line.data());
                    add_scaled(tap.weight, line.data(), column.data(), w);
                }
                resample_row(xt, column.data(), out.data());
                sink(j, out.data());
            }
            return;
        }
        // Horizontally resampled source rows. Tap indices never decrease from one target row to
        // the next, and neighbours share at most two rows, so keeping the two latest computes
        // every row once per band.
        struct Slot {
            std::size_t y = std::numeric_limits<std::size_t>::max();
            std::vector<V> row;
        };
        std::array<Slot, 2> slots;
        std::size_t next = 0;
        auto resampled_row = [&](std::size_t y) -> const V* {
            for (Slot& s : slots)
                if (s.y == y) return s.row.data();
            Slot& s = slots[next];
            next ^= 1;
            s.row.resize(tw);
            source.load_row(y, line.data());
            resample_row(xt, line.data(), s.row.data());
            s.y = y;
            return s.row.data();
        };
        for (std::size_t j = j0; j < j1; ++j) {
            std::fill(out.begin(), out.end(), V{});
            for (const Tap& tap : yt.of(j)) add_scaled(tap.weight, resampled_row(tap.index), out.data(), tw);
            sink(j, out.data());
        }
    });
}

// (R·α, G·α, B·α, A) with α = A · (1/255) for one RGBA8 pixel.
inline Sums<4> alpha_weighted(const std::uint8_t* p) {
#if defined(__SSE2__)
    // The byte-to-float widening is the inner loop's main cost; written out it takes a handful
    // of instructions where the compiler's generic conversion takes a score.
    int bits;
    std::memcpy(&bits, p, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128 v = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bits), zero), zero));
    const __m128 a = _mm_shuffle_ps(v, v, 0xff);
    // {α, α, α, 1}: A · (1/255) in the colour lanes (+0 exactly), 0 · A + 1 in the alpha lane.
    const __m128 scale = _mm_add_ps(_mm_mul_ps(a, _mm_setr_ps(1.0f / 255, 1.0f / 255, 1.0f / 255, 0.0f)),
                                    _mm_setr_ps(0.0f, 0.0f, 0.0f, 1.0f));
    return Sums<4>(_mm_mul_ps(v, scale));
#else
    const float alpha = p[3] * (1.0f / 255.0f);
    return Sums<4>{p[0] * alpha, p[1] * alpha, p[2] * alpha, float(p[3])};
#endif
}

// Truncation of v clamped to [0, 255]; NaN gives 0.
std::uint8_t to_byte(float v) {
    return static_cast<std::uint8_t>(v > 0 ? (v < 255.0f ? v : 255.0f) : 0.0f);
}

// Round half away from zero for v ≥ 0 without a libm call. v + 0.5 is exact or rounds to the
// correct side for every float except the one just below 0.5, which the test catches.
std::uint32_t round_nonnegative(float v) { return v < 0.5f ? 0 : static_cast<std::uint32_t>(v + 0.5f); }

scene::ImageData resample_field(const scene::ImageData& image, const scene::ImageField& field, std::uint32_t tw,
                                std::uint32_t th) {
    const std::uint32_t w = image.width;
    const AxisTaps xt = box_filter(w, tw), yt = box_filter(image.height, th);
    const std::size_t count = target_count(tw, th, 4 * sizeof(float));
    Bytes pixels(count * 4);
    std::vector<float> values(count);
    const float* src = field.values->data();
    const std::uint8_t* lut = field.lut->data();

    // (weight · v, weight) for finite values; missing data adds nothing to either sum, so the
    // final weight D is the share of the target pixel covered by data.
    struct Source {
        const float* src;
        std::uint32_t w;
        void load_row(std::size_t y, Sums<2>* out) const {
            const float* p = src + y * w;
            for (std::uint32_t x = 0; x < w; ++x) out[x] = std::isfinite(p[x]) ? Sums<2>{p[x], 1.0f} : Sums<2>{};
        }
    };
    auto sink = [&](std::size_t j, const Sums<2>* row) {
        std::uint8_t* px = pixels.data() + j * tw * 4;
        float* out = values.data() + j * tw;
        for (std::size_t i = 0; i < tw; ++i, px += 4) {
            const float n = row[i][0], d = row[i][1];
            if (!(d > 0)) {
                px[0] = px[1] = px[2] = px[3] = 0;
                out[i] = std::numeric_limits<float>::quiet_NaN();
                continue;
            }
            const float q = n / d;
            const float t = q > 0 ? (q < 1.0f ? q : 1.0f) : 0.0f;  // NaN (sums overflowing on huge data) gives 0
            const std::uint8_t* entry = lut + 4 * std::min<std::uint32_t>(255, round_nonnegative(t * 255.0f));
            px[0] = entry[0];
            px[1] = entry[1];
            px[2] = entry[2];
            px[3] = to_byte(d * entry[3] + 0.5f);
            out[i] = t;
        }
    };
    // Data are always resampled horizontally first; colours and field come from the same sums.
    separable<2>(w, xt, yt, false, Source{src, w}, sink);

    scene::ImageData result;
    result.pixels = share_bytes(std::move(pixels));
    result.width = tw;
    result.height = th;
    return with_field(std::move(result), std::make_shared<const std::vector<float>>(std::move(values)),
                      share_bytes(Bytes(field.lut->begin(), field.lut->end())));
}

scene::ImageData resample_rgba(const scene::ImageData& image, std::uint32_t tw, std::uint32_t th) {
    const std::uint32_t w = image.width, h = image.height;
    const AxisTaps xt = box_filter(w, tw), yt = box_filter(h, th);
    Bytes pixels(target_count(tw, th, 4 * sizeof(float)) * 4);

    // Colours weighted by alpha, alpha itself plain: (R·α, G·α, B·α, A) with α = A / 255.
    struct Source {
        const std::uint8_t* src;
        std::uint32_t w;
        void load_row(std::size_t y, Sums<4>* out) const {
            const std::uint8_t* p = src + y * w * 4;
            for (std::uint32_t x = 0; x < w; ++x) out[x] = alpha_weighted(p + 4 * x);
        }
    };
    auto sink = [&](std::size_t j, const Sums<4>* row) {
        std::uint8_t* px = pixels.data() + j * tw * 4;
        for (std::size_t i = 0; i < tw; ++i, px += 4) {
            const Sums<4>& s = row[i];
            if (!(s[3] > 0)) {
                px[0] = px[1] = px[2] = px[3] = 0;
                continue;
            }
            const float k = 255.0f / s[3];
            px[0] = to_byte(s[0] * k + 0.5f);
            px[1] = to_byte(s[1] * k + 0.5f);
            px[2] = to_byte(s[2] * k + 0.5f);
            px[3] = to_byte(s[3] + 0.5f);
        }
    };
    // The first pass runs over the whole source; the second over the intermediate, which should
    // be the smaller of w × th (vertical first) and tw × h (horizontal first).
    const bool vertical_first = std::uint64_t{w} * th < std::uint64_t{h} * tw;
    separable<4>(w, xt, yt, vertical_first, Source{image.pixels->data(), w}, sink);

    scene::ImageData result;
    result.pixels = share_bytes(std::move(pixels));
    result.width = tw;
    result.height = th;
    return result;
}

}  // namespace

AxisTaps box_filter(std::uint32_t n, std::uint32_t m) {
    AxisTaps out;
    out.starts.reserve(std::size_t{m} + 1);
    out.starts.push_back(0);
    if (n == 0) {
        out.starts.resize(std::size_t{m} + 1, 0);
        return out;
    }
    // A target index covers at most s + 2 source indices, so all of them together at most n + 2m.
    const std::uint64_t bound = std::uint64_t{n} + 2 * std::uint64_t{m};
    if (bound > kMaxU32) throw std::bad_alloc();  // offsets are 32-bit
    out.taps.reserve(static_cast<std::size_t>(bound));
    const double s = double(n) / double(m);
    for (std::uint32_t j = 0; j < m; ++j) {
        const double lo = j * s, hi = lo + s;
        const std::uint32_t f = std::min(n - 1, saturate_u32(std::floor(lo)));
        const std::uint32_t e = std::clamp(saturate_u32(std::ceil(hi)), f + 1, n);
        const std::size_t first = out.taps.size();
        double sum = 0;
        for (std::uint32_t k = f; k < e; ++k) {
            const double o = std::min(hi, k + 1.0) - std::max(lo, double(k));
            if (o > 0) {
                out.taps.push_back({k, static_cast<float>(o)});
                sum += o;
            }
        }
        if (sum > 0) {
            const float inv = static_cast<float>(1.0 / sum);
            for (std::size_t t = first; t < out.taps.size(); ++t) out.taps[t].weight *= inv;
        } else {
            out.taps.push_back({f, 1.0f});
        }
        out.starts.push_back(static_cast<std::uint32_t>(out.taps.size()));
    }
    return out;
}

scene::ImageData with_field(scene::ImageData image, SharedFloats values, SharedBytes lut) {
    image.field = scene::ImageField{std::move(values), std::move(lut)};
    return image;
}

scene::ImageData resampled_to(const scene::ImageData& image, std::uint32_t tw, std::uint32_t th) {
    const bool sized = tw != 0 && th != 0 && image.width != 0 && image.height != 0;
    if (sized)
        if (const scene::ImageField* field = image.usable_field()) return resample_field(image, *field, tw, th);
    if (sized && readable_rgba(image)) return resample_rgba(image, tw, th);

    // Nothing to average: hand back the source bytes, which do not describe a tw × th image, so
    // callers draw nothing. Should they happen to have exactly the length of one, they would be
    // read as a picture they are not; then the result gets no bytes at all.
    scene::ImageData result;
    result.width = tw;
    result.height = th;
    Bytes copy;
    const std::size_t target_bytes = byte_count(tw, th, 4);
    if (image.pixels && (target_bytes == 0 || image.pixels->size() != target_bytes))
        copy.assign(image.pixels->begin(), image.pixels->end());
    result.pixels = share_bytes(std::move(copy));
    return result;
}

std::optional<PixelSize> export_size(const scene::ImageData& image, double w, double h, const scene::Affine& t,
                                      double dpi) {
    if (!image.pixels_usable()) return std::nullopt;
    // Extents in points on the page: an image that covers nothing is not drawn.
    const double p = std::hypot(w * t.a, w * t.b), q = std::hypot(h * t.c, h * t.d);
    if (!(std::isfinite(p) && p > 0 && std::isfinite(q) && q > 0)) return std::nullopt;
    dpi = usable_or(dpi, kDefaultDpi);
    const double iw = image.width, ih = image.height;
    // Reduced to the target resolution; enlarged only when the image has fewer pixels than points.
    auto target = [&](double extent, double own) {
        const double want = dpi * extent / 72.0;
        return want >= own && (own < 2 || extent <= own) ? own : want;
    };
    double tw = target(p, iw), th = target(q, ih);
    if (!(std::isfinite(tw) && tw > 0 && std::isfinite(th) && th > 0)) tw = iw, th = ih;
    tw = std::max(1.0, std::round(tw));
    th = std::max(1.0, std::round(th));
    constexpr double kMaxPixels = 16'000'000.0;
    if (tw * th > kMaxPixels) {
        // Each side's root apart: the product itself overflows for extreme resolutions.
        const double s = std::sqrt(kMaxPixels) / (std::sqrt(tw) * std::sqrt(th));
        tw = std::max(1.0, std::round(tw * s));
        th = std::max(1.0, std::round(th * s));
        // A side already at one pixel cannot shrink: the other one gives way, so the bound holds
        // for every shape (a very long strip would otherwise keep billions of pixels).
        if (tw * th > kMaxPixels) {
            if (tw >= th) tw = std::floor(kMaxPixels / th);
            else th = std::floor(kMaxPixels / tw);
        }
    }
    return PixelSize{static_cast<std::uint32_t>(tw), static_cast<std::uint32_t>(th)};
}


const scene::ImageData* export_pixels(const scene::ImageData& image, double w, double h, const scene::Affine& t,
                                      double dpi, scene::ImageData& scratch) {
    const auto size = export_size(image, w, h, t, dpi);
    if (!size) return nullptr;
    if (size->w == image.width && size->h == image.height) return &image;
    scratch = resampled_to(image, size->w, size->h);
    return scratch.pixels_usable() ? &scratch : nullptr;
}

}  // namespace corvaxel::image
