#include "anim/anim.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "anim/gif.hpp"
#include "png/png.hpp"
#include "raster/renderer.hpp"
#include "util/format.hpp"
#include "util/limits.hpp"
#include "util/pool.hpp"

namespace corvaxel::anim {

namespace {

using raster::RasterSize;

std::string size_text(std::uint32_t w, std::uint32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// The frame sizes, checked before anything is rendered: a frame the renderer would refuse fails
// with the renderer's message, and the frames together (at `bytes_per_pixel`) must fit the
// allocation limit, counted as if all were held at once: an APNG holds every raster until it is
// encoded; a GIF, rendered, quantised and compressed frame by frame, holds far less, so there the
// count is a generous bound.
Result<std::vector<RasterSize>> plan_frames(std::span<const scene::Scene* const> scenes, double scale,
                                            double bytes_per_pixel) {
    if (scenes.empty()) return value_error("animation needs at least one frame");
    std::vector<RasterSize> sizes;
    sizes.reserve(scenes.size());
    double total = 0;
    for (const scene::Scene* scene : scenes) {
        const RasterSize size = raster::raster_size(*scene, scale);
        if (Status s = raster::check_raster_size(size.width, size.height); !s) return s.error();
        total += double(size.width) * double(size.height) * bytes_per_pixel;
        sizes.push_back(size);
    }
    if (total > kAllocationLimit) {
        std::string m = "animation of " + std::to_string(scenes.size()) + " frames would need ";
        append_fixed(m, total / 1e9, 1);
        m += " GB of frames held together (limit ";
        append_fixed(m, kAllocationLimit / 1e9, 1);
        m += " GB); use fewer frames, a smaller figure or a lower dpi";
        return value_error(std::move(m));
    }
    return sizes;
}

// Every frame rendered on the pool onto the opaque page; the first failing frame's message.
Result<std::vector<raster::Raster>> render_frames(std::span<const scene::Scene* const> scenes, double scale) {
    std::vector<Result<raster::Raster>> rendered(scenes.size(), raster::Raster{});
    parallel_for(scenes.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) rendered[i] = raster::render_pixmap(*scenes[i], false, scale);
    });
    std::vector<raster::Raster> frames;
    frames.reserve(scenes.size());
    for (Result<raster::Raster>& r : rendered) {
        if (!r) return r.error();
        frames.push_back(std::move(r).value());
    }
    return frames;
}

}  // namespace

Result<Bytes> write_gif(std::span<const scene::Scene* const> scenes, const GifOptions& options) {
    const double scale = options.effective_scale();
    // A GIF frame is its raster and one palette index per pixel.
    auto planned = plan_frames(scenes, scale, 5.0);
    if (!planned) return planned.error();
    const std::vector<RasterSize>& sizes = planned.value();
    const RasterSize first = sizes[0];
    if (first.width > kMaxGifSide || first.height > kMaxGifSide) {
        const std::string max = std::to_string(kMaxGifSide);
        return value_error("a GIF frame can be at most " + max + " x " + max + " px; this animation is " +
                           size_text(first.width, first.height) +
                           ". Reduce the figure size or the dpi, or save an APNG (`.png`), which has no such limit.");
    }
    for (const RasterSize& s : sizes)
        if (s.width != first.width || s.height != first.height)
            return value_error("every animation frame must be " + size_text(first.width, first.height) + " px, got " +
                               size_text(s.width, s.height));

    // One task per frame renders it, builds its palette and indices while the raster is still in
    // cache, and compresses them; the raster and the indices go as soon as they have served.
    std::vector<Bytes> blocks(scenes.size());
    std::vector<Error> errors(scenes.size());
    std::vector<char> failed(scenes.size(), 0);
    parallel_for(scenes.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            auto raster = raster::render_pixmap(*scenes[i], false, scale);
            if (!raster) {
                errors[i] = raster.error();
                failed[i] = 1;
                continue;
            }
            const raster::Raster& r = raster.value();
            const GifFrame frame = build_gif_frame(r.pixels.data(), r.width, r.height);
            Bytes().swap(raster.value().pixels);
            auto encoded = gif_frame_blocks(frame, options.delay_cs);
            if (!encoded) {
                errors[i] = encoded.error();
                failed[i] = 2;
                continue;
            }
            blocks[i] = std::move(encoded).value();
        }
    });
    // Rendering failures come first, then encoding failures, each of the first frame that had one.
    for (char kind : {1, 2})
        for (std::size_t i = 0; i < scenes.size(); ++i)
            if (failed[i] == kind) return errors[i];
    return write_gif_file(first.width, first.height, blocks, options.infinite);
}

Result<Bytes> write_apng(std::span<const scene::Scene* const> scenes, const ApngOptions& options) {
    const double dpi = options.effective_dpi();
    auto planned = plan_frames(scenes, dpi / 72.0, 4.0);
    if (!planned) return planned.error();
    const std::vector<RasterSize>& sizes = planned.value();
    const RasterSize first = sizes[0];
    for (std::size_t i = 0; i < sizes.size(); ++i)
        if (sizes[i].width != first.width || sizes[i].height != first.height)
            return value_error("every animation frame must be " + size_text(first.width, first.height) + " px, got " +
                               size_text(sizes[i].width, sizes[i].height) + " at frame " + std::to_string(i));

    auto rendered = render_frames(scenes, dpi / 72.0);
    if (!rendered) return rendered.error();
    // Opaque frames: premultiplied and straight colour are the same bytes.
    std::vector<std::span<const std::uint8_t>> pixels;
    pixels.reserve(rendered.value().size());
    for (const raster::Raster& r : rendered.value()) pixels.emplace_back(r.pixels.data(), r.pixels.size());
    return png::encode_apng(pixels, first.width, first.height, std::round(dpi / 0.0254), options.delay_num,
                            options.delay_den, options.infinite);
}

}  // namespace corvaxel::anim
