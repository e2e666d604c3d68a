#include "anim/anim.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "anim/gif_p.hpp"
#include "png/png.hpp"
#include "raster/renderer.hpp"
#include "util/format.hpp"
#include "util/limits.hpp"
#include "util/pool.hpp"

namespace corvaxel::anim {

namespace {

using raster::RasterSize;

std::string size_text(std::uint32_t w, std::uint32_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// Frames held together past the allocation limit: "animation of {n} frames would need {x} GB of
// frames held together (limit {l} GB); ...", with the digits that show the excess.
Error too_many_frames(std::size_t frames, double bytes, bool at_least) {
    const int d = decimals_apart(bytes / 1e9, kAllocationLimit / 1e9);
    std::string m = "animation of " + std::to_string(frames) + " frames would need " + (at_least ? "more than " : "");
    append_fixed(m, bytes / 1e9, d);
    m += " GB of frames held together (limit ";
    append_fixed(m, kAllocationLimit / 1e9, d);
    m += " GB); use fewer frames, a smaller figure or a lower dpi";
    return value_error(std::move(m));
}

// The frame sizes, checked before anything is rendered: a frame the renderer would refuse fails
// with the renderer's message.
Result<std::vector<RasterSize>> plan_frames(std::span<const scene::Scene* const> scenes, double scale) {
    if (scenes.empty()) return value_error("animation needs at least one frame");
    std::vector<RasterSize> sizes;
    sizes.reserve(scenes.size());
    for (const scene::Scene* scene : scenes) {
        const RasterSize size = raster::raster_size(*scene, scale);
        if (Status s = raster::check_raster_size(size.width, size.height); !s) return s.error();
        sizes.push_back(size);
    }
    return sizes;
}

double frame_pixels(const RasterSize& size) { return double(size.width) * double(size.height); }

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
    auto planned = plan_frames(scenes, scale);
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
    // cache, and compresses them; the raster and the indices go as soon as they have served. What
    // is held at once is a raster and its indices (5 bytes a pixel) per frame in flight, and the
    // compressed frames, held twice while the file is assembled from them. Frames go in waves
    // that keep those in flight within half the limit, whatever the number of cores, so whether
    // an animation fits depends on the animation alone.
    const double frame_bytes = frame_pixels(first) * 5.0;
    if (frame_bytes > kAllocationLimit) return too_many_frames(scenes.size(), frame_bytes, false);
    const auto wave = static_cast<std::size_t>(std::max(1.0, std::floor(kAllocationLimit / 2 / frame_bytes)));
    const double in_flight = frame_bytes * double(std::min(wave, scenes.size()));
    double compressed = 0;
    std::vector<Bytes> blocks(scenes.size());
    std::vector<Error> errors(scenes.size());
    std::vector<char> failed(scenes.size(), 0);
    for (std::size_t start = 0; start < scenes.size(); start += wave) {
        const std::size_t stop = std::min(scenes.size(), start + wave);
        parallel_for(stop - start, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = start + begin; i < start + end; ++i) {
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
        for (std::size_t i = start; i < stop; ++i) compressed += double(blocks[i].size());
        if (in_flight + 2.0 * compressed > kAllocationLimit) break;
    }
    // Rendering failures come first, then encoding failures, each of the first frame that had one.
    for (const char kind : {char{1}, char{2}})
        for (std::size_t i = 0; i < scenes.size(); ++i)
            if (failed[i] == kind) return errors[i];
    if (in_flight + 2.0 * compressed > kAllocationLimit)
        return too_many_frames(scenes.size(), in_flight + 2.0 * compressed, true);
    return write_gif_file(first.width, first.height, blocks, options.infinite);
}

Result<Bytes> write_apng(std::span<const scene::Scene* const> scenes, const ApngOptions& options) {
    const double dpi = options.effective_dpi();
    auto planned = plan_frames(scenes, dpi / 72.0);
    if (!planned) return planned.error();
    const std::vector<RasterSize>& sizes = planned.value();
    // An APNG holds every raster until it is encoded.
    double held = 0;
    for (const RasterSize& size : sizes) held += frame_pixels(size) * 4.0;
    if (held > kAllocationLimit) return too_many_frames(sizes.size(), held, false);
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
