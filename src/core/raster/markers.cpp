/*
 * Draws marker nodes, one shape copied at many positions. From 64 copies up, the shape is
 * prerendered into 64 tiles, one per eighth-of-a-pixel offset in x and y. Each copy is stamped by
 * blending the tile of its subpixel phase at a whole-pixel position. build_stamp_plan also sorts
 * placements into per-band lists, chunk by chunk, so each band visits only its own copies;
 * per-point colours tint white fill tiles, and strokes go in separate tiles. Fewer copies, or
 * shapes too big for a 96-pixel tile, are filled and stroked path by path.
 */
#include "raster/markers_p.hpp"

#include "raster/device_p.hpp"
#include "util/pool.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <limits>

namespace corvaxel::raster {

namespace {

// A node with fewer copies than this is drawn path by path, because the tiles cost 64
// rasterisations up front.
constexpr std::size_t kStampMinimum = 64;
// Largest tile side in pixels; larger shapes fall back to drawing path by path.
constexpr std::int64_t kMaxTile = 96;

// Float to 32-bit integer: NaN → 0, saturating at the ends.
std::int32_t saturate_i32(float v) {
    if (std::isnan(v)) return 0;
    // 2147483647.0f rounds to 2^31 as a float, so this test catches exactly the values past the
    // int32 range.
    if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// round() and floor() without libm calls (baseline x86-64 has no rounding instruction); values
// beyond ±2^31 saturate, and floats that large are whole numbers anyway.
// The steps are sums of comparisons rather than branches: positions are random, and so would be
// the branches.
inline std::int32_t round_i32(float v) {
    if (!(v > -2147483648.0f && v < 2147483647.0f)) return saturate_i32(v);
    // Truncate toward zero, then adjust by the fraction, which shares the sign of v: 2.5 → 3, −2.5
    // → −3, −2.3 → −2, so halves round away from zero.
    const auto t = static_cast<std::int64_t>(v);
    const float frac = v - static_cast<float>(t);
    return static_cast<std::int32_t>(t + std::int64_t{frac >= 0.5f} - std::int64_t{frac <= -0.5f});
}

inline float floor_f(float v) {
    if (!(v > -8388608.0f && v < 8388608.0f)) return v;  // already whole (or not a number)
    const float t = static_cast<float>(static_cast<std::int32_t>(v));
    // Truncation rounds negative values up, so 1 is subtracted in that case: −1.5 truncates to −1,
    // which exceeds v, so the result is −2.
    return t - static_cast<float>(t > v);
}

inline std::int32_t phase(float v) {
    // The fractional part in eighths, rounded: 0.3 gives 2; 0.95 gives 8, which wraps to 0, and
    // the rounding of X in place then carries the copy to the next pixel.
    std::int32_t g = round_i32((v - floor_f(v)) * 8.0f);
    g %= 8;
    // Never negative: NaN and values too large to have a fraction get phase 0.
    return g > 0 ? g : 0;
}

// Exact (v + 127) / 255 on unsigned bytes.
inline std::uint32_t div255(std::uint32_t v) { return (v + 127) / 255; }

// Raster forms of a node's shape, fill and stroke; when the shape is absent, nothing is drawn.
struct NodeStyle {
    std::optional<Path> shape;
    std::optional<Color> fill;
    std::optional<std::pair<StrokeStyle, Color>> stroke;
    FillRule rule = FillRule::NonZero;
};

NodeStyle style_of(const scene::MarkersNode& node) {
    NodeStyle s;
    s.shape = to_raster_path(node.shape);
    if (node.fill) s.fill = *node.fill;
    if (node.stroke) s.stroke = std::make_pair(to_raster_stroke(*node.stroke), node.stroke->color);
    s.rule = node.fill_rule;
    return s;
}

// Device position of a copy, in double precision then single.
std::pair<float, float> device_position(const scene::Affine& t, scene::Point p) {
    return {static_cast<float>(t.a * p.x + t.c * p.y + t.e), static_cast<float>(t.b * p.x + t.d * p.y + t.f)};
}

inline MarkerPlacement place(const StampTiles& tiles, float X, float Y) {
    const std::int32_t gx = phase(X), gy = phase(Y);
    MarkerPlacement m;
    // The tile was drawn with the shape origin at offx + gx/8, so its corner goes at X − offx −
    // gx/8, rounded. Example: X = 10.3 and offx 5 give gx 2 and px = round(5.05) = 5, which puts
    // the origin at 10.25.
    m.px = round_i32(X - tiles.offx - static_cast<float>(gx) * 0.125f);
    m.py = round_i32(Y - tiles.offy - static_cast<float>(gy) * 0.125f);
    // Index 0 to 63, matching the build order of gy outer and gx inner.
    m.tile = static_cast<std::uint8_t>(gx + 8 * gy);
    return m;
}

// Tint for copies past the end of the colour list.
const scene::Color kOpaqueBlack{0, 0, 0, 255};

inline void stamp(RasterView band, const StampTiles& tiles, const MarkerPlacement& m, const scene::MarkersNode& node,
           std::size_t i, const Mask* mask) {
    const scene::Color* tint = nullptr;
    // With per-point colours the fill tile is white and is tinted per copy; without them tint
    // stays null and the tile keeps its own colours.
    if (node.colors) tint = i < node.colors->size() ? &(*node.colors)[i] : &kOpaqueBlack;
    blit_tile(band, tiles.fill[m.tile].data(), tiles.tw, tiles.th, m.px, m.py, mask, tint,
              tiles.fill_spans[m.tile].data());
    // Stroke tiles exist only for per-point nodes with a stroke; they are blitted untinted over
    // the fill.
    if (!tiles.stroke.empty())
        blit_tile(band, tiles.stroke[m.tile].data(), tiles.tw, tiles.th, m.px, m.py, mask, nullptr,
                  tiles.stroke_spans[m.tile].data());
}

}  // namespace

std::optional<StampTiles> build_stamp_tiles(const Path& shape, const std::optional<Color>& fill,
                                            const std::optional<std::pair<StrokeStyle, Color>>& stroke,
                                            FillRule rule, bool per_point, const scene::Affine& t) {
    // Bounds of the shape under the linear part.
    const Transform linear = to_raster_transform({t.a, t.b, t.c, t.d, 0, 0});
    float l = INFINITY, top = INFINITY, r = -INFINITY, b = -INFINITY;
    // Coordinates are stored as x, y pairs.
    for (std::size_t i = 0; i < shape.coords.size(); i += 2) {
        const float x = shape.coords[i], y = shape.coords[i + 1];
        const float dx = linear.a * x + linear.c * y, dy = linear.b * x + linear.d * y;
        l = std::min(l, dx), r = std::max(r, dx), top = std::min(top, dy), b = std::max(b, dy);
    }
    // An edge reaches past the outline by half its width (more at miter joins): its own bounds count.
    if (stroke) {
        const Geometry outline = stroke_geometry(shape, stroke->first, linear);
        if (!outline.empty())
            l = std::min(l, outline.xmin), r = std::max(r, outline.xmax), top = std::min(top, outline.ymin),
            b = std::max(b, outline.ymax);
    }
    // A shape with no coordinates leaves the bounds infinite, and NaN coordinates fail the test
    // too; either way no tiles are built.
    if (!(std::isfinite(l) && std::isfinite(r) && std::isfinite(top) && std::isfinite(b))) return std::nullopt;
    // A 1.5-pixel margin on each side, rounded out to whole pixels: l = −4.2 and r = 4.2 give ox =
    // −6 and a width of ceil(5.7) + 6 = 12.
    const float ox = std::floor(l - 1.5f), oy = std::floor(top - 1.5f);
    // Sized in float first: a shape scaled past any tile (or past the integers) is drawn path by path.
    const float wf = std::ceil(r + 1.5f) - ox, hf = std::ceil(b + 1.5f) - oy;
    // The negated test also rejects NaN sizes.
    if (!(wf >= 1 && wf <= kMaxTile && hf >= 1 && hf <= kMaxTile)) return std::nullopt;
    const auto tw = static_cast<std::int64_t>(wf), th = static_cast<std::int64_t>(hf);

    StampTiles tiles;
    tiles.tw = static_cast<std::uint32_t>(tw);
    tiles.th = static_cast<std::uint32_t>(th);
    // offx and offy are where the shape origin falls in the tile at phase 0.
    tiles.offx = -ox, tiles.offy = -oy;
    // Per-point tiles are filled white so that stamp can tint them to each copy's colour.
    const std::optional<Color> tile_fill = per_point ? std::optional<Color>(Color{255, 255, 255, 255}) : fill;
    // At most 96 × 96 × 4 bytes per tile.
    const std::size_t bytes = static_cast<std::size_t>(tw * th * 4);
    for (int gy = 0; gy < 8; ++gy) {
        for (int gx = 0; gx < 8; ++gx) {
            // Each tile shifts the shape by gx/8 and gy/8 of a pixel.
            const Transform tt{linear.a, linear.b, linear.c, linear.d, static_cast<float>(gx) * 0.125f - ox,
                               static_cast<float>(gy) * 0.125f - oy};
            Bytes tile(bytes, 0);
            const RasterView view{tile.data(), tiles.tw, tiles.th, tiles.tw * std::size_t{4}, 0};
            if (tile_fill) draw_geometry(view, fill_geometry(shape, rule, tt), *tile_fill, nullptr);
            if (stroke) {
                const Geometry outline = stroke_geometry(shape, stroke->first, tt);
                // Per-point edges go in separate tiles, so tinting the fill leaves the stroke
                // colour alone.
                if (per_point) {
                    Bytes edge(bytes, 0);
                    draw_geometry({edge.data(), tiles.tw, tiles.th, tiles.tw * std::size_t{4}, 0}, outline,
                                  stroke->second, nullptr);
                    tiles.stroke.push_back(std::move(edge));
                } else {
                    // Otherwise the stroke is drawn over the fill in the same tile.
                    draw_geometry(view, outline, stroke->second, nullptr);
                }
            }
            tiles.fill.push_back(std::move(tile));
        }
    }
    // Spans are taken from the finished tiles, for fill and stroke alike.
    for (const Bytes& tile : tiles.fill) tiles.fill_spans.push_back(tile_spans(tile, tiles.tw, tiles.th));
    for (const Bytes& tile : tiles.stroke) tiles.stroke_spans.push_back(tile_spans(tile, tiles.tw, tiles.th));
    return tiles;
}

// For each row, finds the columns with any coverage and the longest run of fully opaque pixels;
// alphas 0 40 255 255 255 90 0 give begin 1, end 6 and a solid run from 2 to 5.
std::vector<RowSpan> tile_spans(const Bytes& tile, std::uint32_t tw, std::uint32_t th) {
    std::vector<RowSpan> spans(th);
    for (std::uint32_t row = 0; row < th; ++row) {
        const std::uint8_t* p = tile.data() + std::size_t{row} * tw * 4;
        RowSpan& s = spans[row];
        std::uint32_t first = tw, last = 0, run = 0, best = 0, best_end = 0;
        for (std::uint32_t x = 0; x < tw; ++x) {
            const std::uint8_t a = p[x * 4 + 3];
            if (a) first = std::min(first, x), last = x + 1;
            // run counts consecutive opaque pixels; on a tie the first longest run is kept.
            run = a == 255 ? run + 1 : 0;
            if (run > best) best = run, best_end = x + 1;
        }
        // A row with no coverage keeps the begin and end it was constructed with.
        if (first < last) s.begin = static_cast<std::uint16_t>(first), s.end = static_cast<std::uint16_t>(last);
        // With no opaque pixel, best is 0 and the solid run is empty.
        s.solid_begin = static_cast<std::uint16_t>(best_end - best);
        s.solid_end = static_cast<std::uint16_t>(best_end);
    }
    return spans;
}

namespace {

// Tile pixels over target pixels with the exact stamping arithmetic, every division being
// (v + 127) / 255 truncated. The formula needs no special cases: a transparent tile pixel, a zero
// mask byte or a tinted coverage below the 128 threshold all make the source 0, which leaves the
// target as it was, and a fully covering opaque source replaces it.
#ifdef __SSE2__
// Two pixels at a time, four 16-bit lanes each; (v + 127) / 255 is ((v + 127) · 0x8081) >> 23,
// exact for every v below 65536.
inline __m128i div255x(__m128i v) {
    // Every product of two bytes plus 127 stays below 65,536, so it fits a 16-bit lane. The shifts
    // total 23: 16 from mulhi and 7 here.
    return _mm_srli_epi16(_mm_mulhi_epu16(_mm_add_epi16(v, _mm_set1_epi16(127)), _mm_set1_epi16(static_cast<short>(0x8081))), 7);
}

inline __m128i alpha_lanes(__m128i v) {
    // Copies each pixel's alpha lane (lane 3 of its four) into all four of its lanes.
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

// src and dst hold two pixels as 16-bit lanes; returns the blended lanes.
inline __m128i blend2(__m128i src, __m128i dst, const std::uint8_t* m, const scene::Color* tint) {
    if (tint) {
        const __m128i ta = _mm_set1_epi16(tint->a);
        const __m128i tv = _mm_setr_epi16(tint->r, tint->g, tint->b, 255, tint->r, tint->g, tint->b, 255);
        // As in blit_pixel: alpha is scaled by the tint's alpha, then each channel becomes that
        // alpha times the tint colour; the 255 in tv returns the alpha unchanged.
        src = div255x(_mm_mullo_epi16(div255x(_mm_mullo_epi16(alpha_lanes(src), ta)), tv));
    }
    if (m) {
        // Coverage scales all four lanes of each pixel.
        const __m128i cov = _mm_setr_epi16(m[0], m[0], m[0], m[0], m[1], m[1], m[1], m[1]);
        src = div255x(_mm_mullo_epi16(src, cov));
    }
    const __m128i inv = _mm_sub_epi16(_mm_set1_epi16(255), alpha_lanes(src));
    // Premultiplied source-over: src + dst × (255 − source alpha) / 255.
    __m128i out = _mm_add_epi16(src, div255x(_mm_mullo_epi16(dst, inv)));
    // Colour lanes are clamped to the result alpha and alpha to 255, which keeps every channel at
    // or below alpha.
    const __m128i k = _mm_min_epi16(alpha_lanes(out), _mm_set1_epi16(255));
    return _mm_min_epi16(out, k);
}
#endif

// Scalar form of blend2, producing the same bytes; it handles the odd last pixel, and every pixel
// when SSE2 is absent.
inline void blit_pixel(std::uint8_t* d, const std::uint8_t* s, std::uint32_t cover, const scene::Color* tint) {
    std::uint32_t r = s[0], g = s[1], b = s[2], a = s[3];
    if (tint) {
        a = div255(s[3] * std::uint32_t{tint->a});
        r = div255(a * tint->r), g = div255(a * tint->g), b = div255(a * tint->b);
    }
    // Coverage 255 is skipped, since div255(255 × v) is v.
    if (cover != 255) r = div255(cover * r), g = div255(cover * g), b = div255(cover * b), a = div255(cover * a);
    const std::uint32_t inv = 255 - a;
    const std::uint32_t k = std::min<std::uint32_t>(255, a + div255(d[3] * inv));
    d[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(k, r + div255(d[0] * inv)));
    d[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(k, g + div255(d[1] * inv)));
    d[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(k, b + div255(d[2] * inv)));
    d[3] = static_cast<std::uint8_t>(k);
}

// n tile pixels over n target pixels; m is the mask row at the first pixel, or null.
inline void blit_run(std::uint8_t* d, const std::uint8_t* s, const std::uint8_t* m, std::int64_t n,
                     const scene::Color* tint) {
    std::int64_t i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    // Two pixels per step: eight bytes are widened to 16-bit lanes, blended, and packed back with
    // unsigned saturation.
    for (; i + 2 <= n; i += 2) {
        const __m128i src = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i * 4)), zero);
        const __m128i dst = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(d + i * 4)), zero);
        const __m128i out = blend2(src, dst, m ? m + i : nullptr, tint);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i * 4), _mm_packus_epi16(out, zero));
    }
#endif
    // The remaining pixel, or every pixel when SSE2 is absent.
    for (; i < n; ++i) blit_pixel(d + i * 4, s + i * 4, m ? m[i] : 255, tint);
}

// Rows of at most this many pixels are blended in one pass (see blit_tile).
constexpr std::int64_t kShortRow = 16;

}  // namespace

void blit_tile(RasterView target, const std::uint8_t* tile, std::uint32_t tw, std::uint32_t th, std::int64_t x,
               std::int64_t y, const Mask* mask, const scene::Color* tint, const RowSpan* spans) {
    // (x, y) is a device pixel; the target's first pixel is device pixel (target.x0, target.y0).
    const std::int64_t W = target.width, H = target.rows;
    const std::int64_t bx = x - target.x0, by = y - target.y0;
    // Visible tile columns: a tile 12 wide at bx = −5 on a 100-wide target draws columns 5 to 12.
    const std::int64_t c0 = std::max<std::int64_t>(0, -bx), c1 = std::min<std::int64_t>(tw, W - bx);
    const std::int64_t r0 = std::max<std::int64_t>(0, -by), r1 = std::min<std::int64_t>(th, H - by);
    if (c0 >= c1 || r0 >= r1) return;
    // Solid runs are copied (or filled with an opaque tint) whole where the mask is fully open.
    const bool runs = spans && (!tint || tint->a == 255);
    std::uint32_t tint_pixel = 0;
    if (tint) {
        // The opaque tint packed as one 4-byte pixel for filling runs.
        const std::uint8_t t4[4] = {tint->r, tint->g, tint->b, 255};
        std::memcpy(&tint_pixel, t4, 4);
    }
    for (std::int64_t row = r0; row < r1; ++row) {
        std::int64_t lo = c0, hi = c1;
        // Spans clip the row to its covered columns, skipping transparent ends.
        if (spans) lo = std::max<std::int64_t>(lo, spans[row].begin), hi = std::min<std::int64_t>(hi, spans[row].end);
        if (lo >= hi) continue;
        // Pointers at the row's first drawn column (x + lo is on the target, where x alone may
        // not be), and columns counted from it.
        const std::uint8_t* s = tile + (static_cast<std::size_t>(row) * tw + static_cast<std::size_t>(lo)) * 4;
        std::uint8_t* d = target.data + static_cast<std::size_t>(by + row) * target.stride + static_cast<std::size_t>(bx + lo) * 4;
        // m stays null where open_over reports the row open across these columns, and blit_run
        // then uses coverage 255.
        const std::uint8_t* m = mask && !mask->open_over(y + row, x + lo, x + hi) ? mask->at(x + lo, y + row) : nullptr;
        // No solid run by default: solid0 = solid1 = hi sends the whole row through the first
        // blit_run.
        std::int64_t solid0 = hi, solid1 = hi;
        if (runs) {
            solid0 = std::clamp<std::int64_t>(spans[row].solid_begin, lo, hi);
            solid1 = std::clamp<std::int64_t>(spans[row].solid_end, solid0, hi);
            // A single partly masked pixel cancels the copy for the whole row, because a copied
            // pixel would ignore the mask.
            if (m && std::any_of(m + (solid0 - lo), m + (solid1 - lo), [](std::uint8_t v) { return v != 255; }))
                solid0 = solid1 = hi;
        }
        // From here on, columns count from lo, matching s, d and m.
        solid0 -= lo, solid1 -= lo, hi -= lo;
        // A short untinted row blends whole: a solid pixel blends to the tile's own (opaque)
        // value, and one pass over a few pixels costs less than three. (Tinting every pixel costs
        // more than filling the solid run.)
        if (!tint && hi <= kShortRow) {
            blit_run(d, s, m, hi, tint);
            continue;
        }
        // Blend up to the solid run, copy or fill the run, then blend the rest.
        blit_run(d, s, m, solid0, tint);
        if (solid1 > solid0) {
            if (tint) {
                for (std::int64_t col = solid0; col < solid1; ++col) std::memcpy(d + col * 4, &tint_pixel, 4);
            } else {
                // The copy is exact: an opaque, untinted pixel blended over anything yields
                // itself.
                std::memcpy(d + solid0 * 4, s + solid0 * 4, static_cast<std::size_t>(solid1 - solid0) * 4);
            }
        }
        blit_run(d + solid1 * 4, s + solid1 * 4, m ? m + solid1 : nullptr, hi - solid1, tint);
    }
}

std::optional<StampPlan> build_stamp_plan(const scene::MarkersNode& node, const scene::Affine& t,
                                          std::uint32_t band_rows, std::uint32_t bands) {
    // Every early return leaves the node to be drawn path by path.
    if (node.positions.size() < kStampMinimum) return std::nullopt;
    const NodeStyle style = style_of(node);
    if (!style.shape) return std::nullopt;
    auto tiles = build_stamp_tiles(*style.shape, style.fill, style.stroke, style.rule, node.colors.has_value(), t);
    if (!tiles) return std::nullopt;
    StampPlan plan;
    plan.tiles = std::move(*tiles);
    // Without band geometry, the plan holds only the tiles.
    if (band_rows == 0 || bands == 0) return plan;
    const std::size_t n = node.positions.size();
    constexpr std::size_t kChunk = 16384;
    // Positions are split into chunks of 16,384. Chunk c's list for band k is lists[c × bands +
    // k], so chunks fill their lists in parallel without sharing any.
    const std::size_t chunks = (n + kChunk - 1) / kChunk;
    plan.bands = bands;
    plan.lists.resize(chunks * bands);
    const std::int64_t last = std::int64_t{bands} - 1, rows = std::int64_t{band_rows};
    parallel_for(chunks, 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t c = b; c < e; ++c) {
            std::vector<MarkerPlacement>* lists = plan.lists.data() + c * bands;
            for (std::size_t i = c * kChunk; i < std::min(n, (c + 1) * kChunk); ++i) {
                const auto [X, Y] = device_position(t, node.positions[i]);
                MarkerPlacement m = place(plan.tiles, X, Y);
                m.index = static_cast<std::uint32_t>(i);
                // The rows the copy's tile covers: with 64-row bands, top 120 and th 12 reach row
                // 131, so the copy lands in bands 1 and 2.
                const std::int64_t top = m.py, bottom = top + plan.tiles.th - 1;
                // Copies that lie wholly above the first band or below the last are dropped.
                if (bottom < 0 || top > rows * bands) continue;
                // Clamped to the bands that exist; a negative top starts at band 0.
                const std::int64_t b0 = std::max<std::int64_t>(0, top / rows), b1 = std::min(last, bottom / rows);
                for (std::int64_t band = b0; band <= b1; ++band) lists[band].push_back(m);
            }
        }
    });
    return plan;
}

void build_marker_cache(std::span<const Placed<scene::MarkersNode>> markers, RenderCache& cache,
                        RenderCounters& counters) {
    std::vector<std::optional<StampPlan>> plans(markers.size());
    // Plans are built in parallel, each into its own slot, and stored in the cache afterwards.
    parallel_for(markers.size(), 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i)
            plans[i] = build_stamp_plan(*markers[i].kind, markers[i].t, cache.band_rows, cache.bands);
    });
    for (std::size_t i = 0; i < plans.size(); ++i) {
        // A node without a plan stays absent from stamps.
        if (!plans[i]) continue;
        cache.stamps[markers[i].kind] = std::make_shared<const StampPlan>(std::move(*plans[i]));
        ++counters.stamp_sets_built;
    }
}

std::uint64_t markers_work(const scene::MarkersNode& node, const scene::Affine& t) {
    const Box dev = path_box(node.shape).mapped(t);
    // Copies times the shape's device area, with each side at least one pixel: 1000 copies of a 4
    // × 3 shape cost 12,000.
    return saturate(double(node.positions.size()) * (std::max(1.0, dev.width()) * std::max(1.0, dev.height())));
}

Box markers_extent(const scene::MarkersNode& node, const scene::Affine& t) {
    Box at;
    for (const scene::Point& p : node.positions) at.add(p.x, p.y);
    // Position bounds in device space plus shape bounds under the linear part only, since each
    // copy brings its own translation.
    const Box where = at.mapped(t), shape = path_box(node.shape).mapped({t.a, t.b, t.c, t.d, 0, 0});
    // No positions, or an empty shape, means nothing is drawn.
    if (where.empty() || shape.empty()) return {};
    const Box box{where.xmin + shape.xmin, where.ymin + shape.ymin, where.xmax + shape.xmax, where.ymax + shape.ymax};
    return grown(box, stroke_reach(node.stroke, t) + 2.0);  // stamps land within a pixel of their place
}

void draw_markers(RasterView band, const scene::MarkersNode& node, const scene::Affine& t, const Mask* mask,
                  const RenderCache& cache, RenderCounters& counters) {
    const NodeStyle style = style_of(node);
    if (!style.shape) return;
    const std::size_t n = node.positions.size();
    if (n >= kStampMinimum) {
        if (cache.band_rows > 0) {
            // With band rows set, a node missing from stamps falls through to path-by-path drawing
            // rather than building tiles here.
            const auto it = cache.stamps.find(&node);
            if (it != cache.stamps.end()) {
                const StampPlan& plan = *it->second;
                // Band index from the band's first device row: y0 = 128 with 64-row bands is band
                // 2.
                const std::size_t b = static_cast<std::size_t>(band.y0 / cache.band_rows);
                if (b < plan.bands) {
                    // Walks every chunk's list for this band in chunk order, so copies keep their
                    // position order.
                    for (std::size_t c = b; c < plan.lists.size(); c += plan.bands) {
                        const auto& copies = plan.lists[c];
                        counters.positions_walked.fetch_add(copies.size(), std::memory_order_relaxed);
                        for (const MarkerPlacement& m : copies) stamp(band, plan.tiles, m, node, m.index, mask);
                    }
                }
                // A band past the plan's count draws nothing from the plan but still returns.
                return;
            }
        } else if (auto tiles = build_stamp_tiles(*style.shape, style.fill, style.stroke, style.rule,
                                                  node.colors.has_value(), t)) {
            // These tiles were built for this call alone, and each copy is placed directly.
            for (std::size_t i = 0; i < n; ++i) {
                const auto [X, Y] = device_position(t, node.positions[i]);
                stamp(band, *tiles, place(*tiles, X, Y), node, i, mask);
            }
            return;
        }
    }
    // Path by path.
    for (std::size_t i = 0; i < n; ++i) {
        const auto [X, Y] = device_position(t, node.positions[i]);
        // The linear part is narrowed to float, and the translation is set to the copy's device
        // position.
        const Transform mt = {static_cast<float>(t.a), static_cast<float>(t.b), static_cast<float>(t.c),
                              static_cast<float>(t.d), X, Y};
        std::optional<Color> fill = style.fill;
        // Per-point colours replace the node fill, copy by copy.
        if (node.colors) fill = i < node.colors->size() ? std::optional((*node.colors)[i]) : std::nullopt;
        if (fill) draw_geometry(band, fill_geometry(*style.shape, style.rule, mt), *fill, mask);
        if (style.stroke)
            draw_geometry(band, stroke_geometry(*style.shape, style.stroke->first, mt, &cache.view),
                          style.stroke->second, mask);
    }
}

}  // namespace corvaxel::raster
