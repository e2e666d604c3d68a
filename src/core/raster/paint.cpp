// Drawing onto premultiplied RGBA8 rasters: AGG's pixel formats, blenders and image spans fed by
// our scan converter.
#include <agg_pixfmt_rgba.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_span_allocator.h>
#include <agg_trans_affine.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "raster/rasterizer.hpp"
#include "raster/scan_p.hpp"

namespace corvaxel::raster {

namespace {

using PixFmt = agg::pixfmt_rgba32_pre;

// Wraps the view's own pixels for AGG without copying; rows are `v.stride` bytes apart and only
// the first `v.width` pixels of each row are addressed.
agg::rendering_buffer buffer(const RasterView& v) {
    return agg::rendering_buffer(v.data, v.width, v.rows, static_cast<int>(v.stride));
}

// AGG's premultiplied pixel format expects colours already scaled by their alpha, so r, g and b
// are multiplied by a/255 here; for example (255, 0, 0, 128) becomes about (128, 0, 0, 128).
agg::rgba8 premultiplied(Color color) {
    agg::rgba8 c(color.r, color.g, color.b, color.a);
    c.premultiply();
    return c;
}

// Nearest-neighbour colours for AGG's span renderer: device pixel centre → source pixel through the
// inverse transform, in double precision, clamped to the image. Without rotation or shear the
// source column depends on x alone, so columns are looked up from a table built once per draw:
// the same arithmetic, hence the same pixels, at a fraction of the cost.
class NearestSpans {
public:
    // With no shear terms the source column is sx·(x + x0 + 0.5) + tx for every row, so it is
    // tabulated per view column; for example sx = 0.5, tx = 0, x0 = 0 gives columns 0.25, 0.75,
    // 1.25, 1.75, which become 0, 0, 1, 1.
    NearestSpans(const std::uint8_t* src, std::uint32_t w, std::uint32_t h, std::size_t stride,
                 const agg::trans_affine& inverse, const RasterView& target)
        : src_(src), w_(w), h_(h), stride_(stride), inv_(inverse), x0_(target.x0), y0_(target.y0) {
        if (inv_.shx == 0 && inv_.shy == 0) {
            columns_.resize(target.width);
            for (std::uint32_t x = 0; x < target.width; ++x)
                columns_[x] = clamp_index(inv_.sx * (double(x) + double(x0_) + 0.5) + inv_.tx, w_);
        }
    }
    // Part of the interface AGG's span renderer calls; nothing is precomputed per pass.
    void prepare() {}
    // AGG passes x and y relative to the view, so x0_ and y0_ turn them into device pixels; each
    // sample is copied as 4 raw bytes, so the source must already be premultiplied RGBA8 like the
    // target.
    void generate(agg::rgba8* span, int x, int y, unsigned len) {
        const double py = double(y) + double(y0_) + 0.5;
        // On the table path the source row depends on y alone, so it is found once per span.
        if (!columns_.empty()) {
            const std::uint8_t* row = src_ + clamp_index(inv_.sy * py + inv_.ty, h_) * stride_;
            // The table is indexed by view column, so a span must stay within [0, target.width).
            const std::uint32_t* cols = columns_.data() + x;
            for (unsigned i = 0; i < len; ++i) std::memcpy(&span[i], row + std::size_t{cols[i]} * 4, 4);
            return;
        }
        // With rotation or shear both source coordinates depend on x and y, so each pixel is
        // mapped on its own.
        for (unsigned i = 0; i < len; ++i) {
            const double px = double(x) + double(x0_) + i + 0.5;
            const std::uint32_t sx = clamp_index(inv_.sx * px + inv_.shx * py + inv_.tx, w_);
            const std::uint32_t sy = clamp_index(inv_.shy * px + inv_.sy * py + inv_.ty, h_);
            std::memcpy(&span[i], src_ + sy * stride_ + std::size_t{sx} * 4, 4);
        }
    }

private:
    // Truncation floors the non-negative values; with n = 10, −3.2 gives 0, 4.7 gives 4 and 12
    // gives 9.
    static std::uint32_t clamp_index(double v, std::uint32_t n) {
        if (!(v >= 0)) return 0;  // also NaN
        if (v >= n) return n - 1;
        return static_cast<std::uint32_t>(v);
    }
    const std::uint8_t* src_;
    std::uint32_t w_, h_;
    std::size_t stride_;
    agg::trans_affine inv_;
    std::int64_t x0_, y0_;
    std::vector<std::uint32_t> columns_;
};

// An exact comparison: a transform that is off by any rounding takes the general path.
bool is_identity(const Transform& t) {
    return t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && t.e == 0 && t.f == 0;
}

}  // namespace

// The first row is filled pixel by pixel, then copied whole into each later row; any padding past
// width·4 bytes in a row is left untouched.
void fill_all(RasterView target, const std::uint8_t rgba[4]) {
    if (target.rows == 0 || target.width == 0) return;
    std::uint8_t* first = target.data;
    for (std::uint32_t x = 0; x < target.width; ++x) std::memcpy(first + std::size_t{x} * 4, rgba, 4);
    for (std::uint32_t y = 1; y < target.rows; ++y)
        std::memcpy(target.data + y * target.stride, first, std::size_t{target.width} * 4);
}

// Nothing inks when the geometry or the view is empty or the colour is fully transparent.
// Otherwise the scan converter, given the mask, supplies the coverage spans that AGG blends the
// solid colour through.
void draw_geometry(RasterView target, const Geometry& geometry, Color color, const Mask* mask) {
    if (geometry.empty() || target.rows == 0 || target.width == 0 || color.a == 0) return;
    agg::rendering_buffer rb = buffer(target);
    PixFmt pf(rb);
    agg::renderer_base<PixFmt> base(pf);
    agg::renderer_scanline_aa_solid<agg::renderer_base<PixFmt>> ren(base);
    ren.color(premultiplied(color));
    ScanConverter sc(geometry, target, mask);
    Scanline sl;
    agg::render_scanlines(sc, sl, ren);
}

// The mask covers exactly the target's area, with one coverage byte per pixel; rows the geometry
// never reaches stay all zero, and their open run stays {0, 0}.
Mask make_mask(const RasterView& target, const Geometry& geometry) {
    Mask mask;
    mask.width = target.width;
    mask.rows = target.rows;
    mask.x0 = target.x0;
    mask.y0 = target.y0;
    mask.data.assign(std::size_t{target.width} * target.rows, 0);
    mask.open.assign(target.rows, {0, 0});
    ScanConverter sc(geometry, target, nullptr);
    Scanline sl;
    // When there is nothing to sweep, the all-zero mask is returned.
    if (!sc.rewind_scanlines()) return mask;
    while (sc.sweep_scanline(sl)) {
        // Scanline rows and span columns are relative to the target, so they index the mask
        // directly; only the open run is stored in device columns.
        auto& open = mask.open[static_cast<std::size_t>(sl.y())];
        for (const auto& span : sl) {
            std::memcpy(mask.data.data() + std::size_t(sl.y()) * target.width + span.x, span.covers,
                        static_cast<std::size_t>(span.len));
            // The widest run of full cover in the row's spans, in device columns.
            for (int i = 0; i < span.len;) {
                if (span.covers[i] != 255) {
                    ++i;
                    continue;
                }
                const int start = i;
                while (i < span.len && span.covers[i] == 255) ++i;
                // Only a strictly longer run replaces the current one. Example: covers 255 255 10
                // 255 255 255 at span.x = 4 with x0 = 100 give {104, 106}, then {107, 110}.
                if (i - start > static_cast<int>(open.second - open.first)) {
                    const std::int64_t x = target.x0 + span.x;
                    open = {static_cast<std::uint32_t>(x + start), static_cast<std::uint32_t>(x + i)};
                }
            }
        }
    }
    return mask;
}

// `src` must cover all of dst's area, since a full row of dst.width bytes is read from it at dst's
// device position.
void intersect_mask(Mask& dst, const Mask& src) {
    for (std::uint32_t y = 0; y < dst.rows; ++y) {
        std::uint8_t* d = dst.data.data() + std::size_t{y} * dst.width;
        const std::uint8_t* s = src.at(dst.x0, dst.y0 + y);
        for (std::uint32_t x = 0; x < dst.width; ++x) d[x] = static_cast<std::uint8_t>(mul255(d[x], s[x]));
    }
    // Where both are open, so is their product.
    if (dst.open.empty() || src.open.empty()) {
        dst.open.clear();
        return;
    }
    // Example: dst {10, 50} and src {30, 80} give {30, 50}; disjoint {10, 20} and {30, 40} give
    // first 30 and second 20, so the run resets to {0, 0}.
    for (std::uint32_t y = 0; y < dst.rows; ++y) {
        auto& d = dst.open[y];
        const auto& o = src.open[static_cast<std::size_t>(dst.y0 - src.y0) + y];
        d = {std::max(d.first, o.first), std::min(d.second, o.second)};
        if (d.second < d.first) d = {0, 0};
    }
}

// The box must lie inside the target. A null target (no pixels) stays null, and device_width is
// inherited or taken from the target's right edge.
RasterView window(const RasterView& target, const PixelBox& box) {
    RasterView v = target;
    v.data = target.data ? target.data + static_cast<std::size_t>(box.y0 - target.y0) * target.stride +
                               static_cast<std::size_t>(box.x0 - target.x0) * 4
                         : nullptr;
    v.width = static_cast<std::uint32_t>(box.x1 - box.x0);
    v.rows = static_cast<std::uint32_t>(box.y1 - box.y0);
    v.x0 = box.x0;
    v.y0 = box.y0;
    v.device_width = target.device_width ? target.device_width : static_cast<std::uint32_t>(target.x0 + target.width);
    return v;
}

void draw_raster(RasterView target, const std::uint8_t* src, std::uint32_t src_width, std::uint32_t src_height,
                 std::size_t src_stride, const Transform& t, float opacity, const Mask* mask) {
    // `!(opacity > 0)` also rejects NaN.
    if (!(opacity > 0) || src_width == 0 || src_height == 0 || target.rows == 0 || target.width == 0) return;
    opacity = std::min(opacity, 1.0f);
    const std::uint32_t alpha = opacity_alpha(opacity);
    // A source lying exactly on the target's pixels: composite pixel by pixel.
    if (is_identity(t) && target.x0 == 0 && target.y0 == 0 && src_width == target.width && src_height == target.rows) {
        for (std::uint32_t y = 0; y < target.rows; ++y) {
            const std::uint8_t* s = src + y * src_stride;
            std::uint8_t* d = target.data + y * target.stride;
            const std::uint8_t* m = mask ? mask->at(target.x0, target.y0 + y) : nullptr;
            for (std::uint32_t x = 0; x < target.width; ++x, s += 4, d += 4) {
                // The cover combines opacity with the mask's coverage; a pixel is skipped when the
                // source is transparent or the cover is zero.
                std::uint32_t cover = m ? mul255(alpha, m[x]) : alpha;
                if (s[3] == 0 || cover == 0) continue;
                std::uint32_t sr = s[0], sg = s[1], sb = s[2], sa = s[3];
                if (cover != 255) sr = mul255(sr, cover), sg = mul255(sg, cover), sb = mul255(sb, cover), sa = mul255(sa, cover);
                // Premultiplied source-over: each channel becomes src + dst·(255 − sa)/255, after
                // src has been scaled by the cover.
                const std::uint32_t inv = 255 - sa;
                d[0] = static_cast<std::uint8_t>(sr + mul255(d[0], inv));
                d[1] = static_cast<std::uint8_t>(sg + mul255(d[1], inv));
                d[2] = static_cast<std::uint8_t>(sb + mul255(d[2], inv));
                d[3] = static_cast<std::uint8_t>(sa + mul255(d[3], inv));
            }
        }
        return;
    }
    // General case: the source rectangle's outline gives the coverage, nearest sampling the colour.
    PathBuilder pb;
    // The outline of the source rectangle, in source pixel units, is mapped by t to give the
    // coverage; its coverage factor carries the opacity.
    pb.move_to(0, 0);
    pb.line_to(static_cast<float>(src_width), 0);
    pb.line_to(static_cast<float>(src_width), static_cast<float>(src_height));
    pb.line_to(0, static_cast<float>(src_height));
    pb.close();
    const auto outline = pb.finish();
    if (!outline) return;
    Geometry g = fill_geometry(*outline, FillRule::NonZero, t);
    g.coverage = opacity;
    agg::trans_affine inverse(t.a, t.b, t.c, t.d, t.e, t.f);
    const double det = inverse.determinant();
    // A zero, tiny or non-finite determinant collapses or overflows the image, so nothing is drawn
    // and invert is never reached.
    if (!(std::abs(det) > 1e-300) || !std::isfinite(det)) return;
    inverse.invert();
    // The generator supplies each covered pixel's colour, and render_scanlines_aa blends it by the
    // scan converter's coverage.
    NearestSpans generator(src, src_width, src_height, src_stride, inverse, target);
    agg::span_allocator<agg::rgba8> allocator;
    agg::rendering_buffer rb = buffer(target);
    PixFmt pf(rb);
    agg::renderer_base<PixFmt> base(pf);
    ScanConverter sc(g, target, mask);
    Scanline sl;
    agg::render_scanlines_aa(sc, sl, base, allocator, generator);
}

// A 256-entry table of mul255(v, alpha) lets composite_layer scale all four premultiplied channels
// with one lookup each.
std::vector<std::uint8_t> opacity_scale(float opacity) {
    const std::uint32_t alpha = opacity_alpha(std::clamp(opacity, 0.0f, 1.0f));
    std::vector<std::uint8_t> scale(256);
    for (std::uint32_t v = 0; v < 256; ++v) scale[v] = static_cast<std::uint8_t>(mul255(v, alpha));
    return scale;
}

// The layer must lie inside the target; its device position is converted into the target's offset.
// An empty scale applies no scaling, and the result is premultiplied source-over as in
// draw_raster.
void composite_layer(RasterView target, const RasterView& layer, const std::vector<std::uint8_t>& scale) {
    const std::uint8_t* map = scale.empty() ? nullptr : scale.data();
    for (std::uint32_t y = 0; y < layer.rows; ++y) {
        const std::uint8_t* s = layer.data + y * layer.stride;
        std::uint8_t* d = target.data + static_cast<std::size_t>(layer.y0 + y - target.y0) * target.stride +
                          static_cast<std::size_t>(layer.x0 - target.x0) * 4;
        for (std::uint32_t x = 0; x < layer.width; ++x, s += 4, d += 4) {
            if (s[3] == 0) continue;
            std::uint32_t sr = s[0], sg = s[1], sb = s[2], sa = s[3];
            if (map) sr = map[sr], sg = map[sg], sb = map[sb], sa = map[sa];
            const std::uint32_t inv = 255 - sa;
            d[0] = static_cast<std::uint8_t>(sr + mul255(d[0], inv));
            d[1] = static_cast<std::uint8_t>(sg + mul255(d[1], inv));
            d[2] = static_cast<std::uint8_t>(sb + mul255(d[2], inv));
            d[3] = static_cast<std::uint8_t>(sa + mul255(d[3], inv));
        }
    }
}

}  // namespace corvaxel::raster
