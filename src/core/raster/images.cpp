/*
 * Rasterises image nodes at a resolution that depends on the device. image_target_size chooses the
 * pixel size from the node's mapped edges. image_pixmap resamples to that size when it differs and
 * premultiplies colour by alpha. build_image_cache does this once per distinct pixel buffer and
 * size, in parallel, before banded drawing. draw_image takes the cached raster or builds one on
 * the spot, then draws it through a transform from its pixel grid onto the node's rectangle.
 */
#include "raster/images_p.hpp"

#include <cmath>

#include "image/resample.hpp"
#include "raster/device_p.hpp"
#include "util/pool.hpp"

namespace corvaxel::raster {

namespace {

// Greatest magnification per axis that resampling produces; beyond it the image stays at its own
// size.
constexpr double kMaxUpscale = 8.0;
// Target rasters are scaled down to at most this many pixels.
constexpr double kMaxTargetPixels = 16'000'000.0;

}  // namespace

std::pair<std::uint32_t, std::uint32_t> image_target_size(const scene::ImageNode& node, const scene::Affine& t) {
    const std::uint32_t iw = node.image.width, ih = node.image.height;
    const double W = node.x1 - node.x0, H = node.y1 - node.y0;
    // Device lengths of the rectangle's two edges: a width of 100 under a = 2, b = 0 gives P =
    // 200.
    double P = std::hypot(t.a * W, t.b * W), Q = std::hypot(t.c * H, t.d * H);
    // Past 8× the nearest-neighbour draw magnifies; resampling never makes more than that.
    if (P > iw && P / iw > kMaxUpscale) P = iw;
    // Example: a 10-pixel-high image spanning 100 device pixels (10×) keeps Q = 10, while one
    // spanning 60 (6×) is resampled to 60.
    if (Q > ih && Q / ih > kMaxUpscale) Q = ih;
    // Empty images, and extents that are zero, negative, infinite or NaN, fall back to the image's
    // own size.
    if (iw == 0 || ih == 0 || !(std::isfinite(P) && P > 0) || !(std::isfinite(Q) && Q > 0)) return {iw, ih};
    std::uint32_t tw = raster_extent(P), th = raster_extent(Q);
    const double pixels = double(tw) * double(th);
    if (pixels > kMaxTargetPixels) {
        // Both axes shrink by the same factor, which keeps the aspect: 8000 × 4000 is 32,000,000
        // pixels, so k = √0.5 ≈ 0.707 and the result is about 5657 × 2828.
        const double k = std::sqrt(kMaxTargetPixels / pixels);
        tw = raster_extent(tw * k);
        th = raster_extent(th * k);
    }
    return {tw, th};
}

std::optional<Raster> image_pixmap(const scene::ImageData& image, std::uint32_t tw, std::uint32_t th) {
    scene::ImageData resampled;
    const scene::ImageData* use = &image;
    // The image is resampled only when the size changes; otherwise the source pixels are read in
    // place.
    if (tw != image.width || th != image.height) {
        resampled = image::resampled_to(image, tw, th);
        use = &resampled;
    }
    // Checked on the buffer actually used, so a failed or oversized resample also yields nothing.
    if (!use->pixels_usable() || use->width >= kMaxRasterWidth) return std::nullopt;
    Raster out;
    out.width = use->width;
    out.height = use->height;
    out.pixels.resize(use->pixels->size());
    const std::uint8_t* s = use->pixels->data();
    std::uint8_t* d = out.pixels.data();
    const std::size_t n = out.pixels.size();
    parallel_for(out.height, 64, [&](std::size_t r0, std::size_t r1) {
        const std::size_t row = std::size_t{out.width} * 4;
        // Rows r0 to r1 become byte offsets at four bytes per pixel, bounded by the buffer size n.
        for (std::size_t i = r0 * row; i < std::min(n, r1 * row); i += 4) {
            const std::uint32_t a = s[i + 3];
            // Premultiply with rounding: 200 at alpha 128 becomes (25,600 + 127) / 255 = 100.
            d[i + 0] = static_cast<std::uint8_t>((s[i + 0] * a + 127) / 255);
            d[i + 1] = static_cast<std::uint8_t>((s[i + 1] * a + 127) / 255);
            d[i + 2] = static_cast<std::uint8_t>((s[i + 2] * a + 127) / 255);
            d[i + 3] = static_cast<std::uint8_t>(a);
        }
    });
    return out;
}

void build_image_cache(std::span<const Placed<scene::ImageNode>> images, RenderCache& cache, RenderCounters& counters) {
    // One raster per (pixel buffer, target size): nodes sharing pixels at one size share it.
    std::vector<std::tuple<const scene::ImageNode*, std::uint32_t, std::uint32_t>> jobs;
    for (const auto& placed : images) {
        const scene::ImageNode* node = placed.kind;
        const auto [tw, th] = image_target_size(*node, placed.t);
        const auto key = std::make_tuple(static_cast<const void*>(node->image.pixels.get()), tw, th);
        // A key already present, from an earlier render or an earlier node in this loop, needs no
        // job.
        if (cache.images.count(key)) continue;
        // An empty placeholder marks the key as taken, so later nodes sharing it add no second
        // job.
        cache.images[key];
        jobs.emplace_back(node, tw, th);
    }
    // Each job writes only its own slot, so the cache is untouched while the pool runs.
    std::vector<std::optional<Raster>> built(jobs.size());
    parallel_for(jobs.size(), 1, [&](std::size_t b, std::size_t e) {
        for (std::size_t i = b; i < e; ++i)
            built[i] = image_pixmap(std::get<0>(jobs[i])->image, std::get<1>(jobs[i]), std::get<2>(jobs[i]));
    });
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        const auto key = std::make_tuple(static_cast<const void*>(std::get<0>(jobs[i])->image.pixels.get()),
                                         std::get<1>(jobs[i]), std::get<2>(jobs[i]));
        if (built[i]) {
            cache.images[key] = std::move(*built[i]);
            ++counters.images_built;
        } else {
            // A failure drops its placeholder; draw_image then finds no entry and tries
            // image_pixmap itself.
            cache.images.erase(key);
        }
    }
}

std::uint64_t image_work(const scene::ImageNode& node, const scene::Affine& t) {
    Box box;
    box.add(node.x0, node.y0);
    box.add(node.x1, node.y1);
    const Box dev = box.mapped(t);
    // Device area over 32: a 320 × 200 device rectangle costs 2000.
    return saturate(std::max(0.0, dev.width() * dev.height())) / 32;
}

Box image_extent(const scene::ImageNode& node, const scene::Affine& t) {
    Box box;
    box.add(node.x0, node.y0);
    box.add(node.x1, node.y1);
    return grown(box.mapped(t), 1.0);
}

void draw_image(RasterView band, const scene::ImageNode& node, const scene::Affine& t, const Mask* mask,
                const RenderCache& cache) {
    const auto [tw, th] = image_target_size(node, t);
    const Raster* pixels = nullptr;
    std::optional<Raster> built;
    // Same key as build_image_cache: the pixel buffer's address and the target size.
    if (const auto it = cache.images.find({node.image.pixels.get(), tw, th}); it != cache.images.end())
        pixels = &it->second;
    if (!pixels) {
        built = image_pixmap(node.image, tw, th);
        if (!built) return;
        pixels = &*built;
    }
    // Target pixel grid → destination rectangle → device.
    const scene::Affine grid{(node.x1 - node.x0) / pixels->width, 0, 0, (node.y1 - node.y0) / pixels->height, node.x0,
                             node.y0};
    // Rows are packed, so the stride is width × 4 bytes.
    draw_raster(band, pixels->pixels.data(), pixels->width, pixels->height, std::size_t{pixels->width} * 4,
                to_raster_transform(t * grid), 1.0f, mask);
}

}  // namespace corvaxel::raster
