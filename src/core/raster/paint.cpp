// Drawing onto premultiplied RGBA8 rasters: AGG's pixel formats, blenders and image spans fed by
// our scan converter.
#include <agg_pixfmt_rgba.h>
#include <agg_renderer_base.h>
#include <agg_renderer_scanline.h>
#include <agg_rendering_buffer.h>
#include <agg_span_allocator.h>
#include <agg_span_image_filter_rgba.h>
#include <agg_span_interpolator_linear.h>
#include <agg_image_accessors.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "raster/rasterizer.hpp"
#include "raster/scan.hpp"

namespace corvaxel::raster {

namespace {

using PixFmt = agg::pixfmt_rgba32_pre;

agg::rendering_buffer buffer(const RasterView& v) {
    return agg::rendering_buffer(v.data, v.width, v.rows, static_cast<int>(v.stride));
}

agg::rgba8 premultiplied(const Paint& p) {
    agg::rgba8 c(agg::rgba(std::clamp(p.r, 0.0f, 1.0f), std::clamp(p.g, 0.0f, 1.0f), std::clamp(p.b, 0.0f, 1.0f),
                           std::clamp(p.a, 0.0f, 1.0f)));
    c.premultiply();
    return c;
}

bool is_identity(const Transform& t) {
    return t.a == 1 && t.b == 0 && t.c == 0 && t.d == 1 && t.e == 0 && t.f == 0;
}

}  // namespace

void fill_all(RasterView target, const std::uint8_t rgba[4]) {
    if (target.rows == 0 || target.width == 0) return;
    std::uint8_t* first = target.data;
    for (std::uint32_t x = 0; x < target.width; ++x) std::memcpy(first + std::size_t{x} * 4, rgba, 4);
    for (std::uint32_t y = 1; y < target.rows; ++y)
        std::memcpy(target.data + y * target.stride, first, std::size_t{target.width} * 4);
}

void draw_geometry(RasterView target, const Geometry& geometry, const Paint& paint, const Mask* mask) {
    if (geometry.empty() || target.rows == 0 || target.width == 0 || !(paint.a > 0)) return;
    agg::rendering_buffer rb = buffer(target);
    PixFmt pf(rb);
    agg::renderer_base<PixFmt> base(pf);
    agg::renderer_scanline_aa_solid<agg::renderer_base<PixFmt>> ren(base);
    ren.color(premultiplied(paint));
    ScanConverter sc(geometry, target, mask);
    Scanline sl;
    agg::render_scanlines(sc, sl, ren);
}

Mask make_mask(const RasterView& band, const Geometry& geometry) {
    Mask mask;
    mask.width = band.width;
    mask.rows = band.rows;
    mask.y0 = band.y0;
    mask.data.assign(std::size_t{band.width} * band.rows, 0);
    ScanConverter sc(geometry, band, nullptr);
    Scanline sl;
    if (!sc.rewind_scanlines()) return mask;
    while (sc.sweep_scanline(sl)) {
        const auto& span = *sl.begin();
        std::memcpy(mask.data.data() + std::size_t(sl.y()) * band.width + span.x, span.covers,
                    static_cast<std::size_t>(span.len));
    }
    return mask;
}

void intersect_mask(Mask& dst, const Mask& src) {
    const std::size_t n = std::min(dst.data.size(), src.data.size());
    for (std::size_t i = 0; i < n; ++i) dst.data[i] = static_cast<std::uint8_t>(mul255(dst.data[i], src.data[i]));
}

void draw_raster(RasterView target, const std::uint8_t* src, std::uint32_t src_width, std::uint32_t src_height,
                 std::size_t src_stride, const Transform& t, float opacity, const Mask* mask) {
    if (!(opacity > 0) || src_width == 0 || src_height == 0 || target.rows == 0 || target.width == 0) return;
    opacity = std::min(opacity, 1.0f);
    const std::uint32_t alpha = static_cast<std::uint32_t>(opacity * 255.0f + 0.5f);
    // A layer of the band's own shape (band-local rows): composite pixel by pixel.
    if (is_identity(t) && src_width == target.width && src_height == target.rows) {
        for (std::uint32_t y = 0; y < target.rows; ++y) {
            const std::uint8_t* s = src + y * src_stride;
            std::uint8_t* d = target.data + y * target.stride;
            const std::uint8_t* m = mask ? mask->row(y) : nullptr;
            for (std::uint32_t x = 0; x < target.width; ++x, s += 4, d += 4) {
                std::uint32_t cover = m ? mul255(alpha, m[x]) : alpha;
                if (s[3] == 0 || cover == 0) continue;
                std::uint32_t sr = s[0], sg = s[1], sb = s[2], sa = s[3];
                if (cover != 255) sr = mul255(sr, cover), sg = mul255(sg, cover), sb = mul255(sb, cover), sa = mul255(sa, cover);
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
    if (std::abs(inverse.determinant()) < 1e-300) return;
    inverse.invert();
    // Rows of the band are band-local in AGG's buffer: shift the sampling back to device rows.
    inverse.premultiply(agg::trans_affine_translation(0, double(target.y0)));
    agg::rendering_buffer srb(const_cast<std::uint8_t*>(src), src_width, src_height, static_cast<int>(src_stride));
    PixFmt spf(srb);
    using Accessor = agg::image_accessor_clone<PixFmt>;
    using Interpolator = agg::span_interpolator_linear<agg::trans_affine>;
    Accessor accessor(spf);
    Interpolator interpolator(inverse);
    agg::span_image_filter_rgba_nn<Accessor, Interpolator> generator(accessor, interpolator);
    agg::span_allocator<agg::rgba8> allocator;
    agg::rendering_buffer rb = buffer(target);
    PixFmt pf(rb);
    agg::renderer_base<PixFmt> base(pf);
    ScanConverter sc(g, target, mask);
    Scanline sl;
    agg::render_scanlines_aa(sc, sl, base, allocator, generator);
}

}  // namespace corvaxel::raster
