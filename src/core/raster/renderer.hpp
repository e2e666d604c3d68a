// The raster renderer: a finished scene into a premultiplied RGBA8 raster, in parallel bands on
// large figures, and the PNG export built on it.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/rasterizer.hpp"
#include "scene/scene.hpp"
#include "util/resolution.hpp"
#include "util/result.hpp"

namespace corvaxel::raster {

struct PngOptions {
    double dpi = kDefaultDpi;
    bool transparent = false;
    // The dpi rendered at: 72 when the one asked for is not a positive finite number.
    double effective_dpi() const { return usable_or(dpi, 72.0); }
};

// The scene as a PNG file: rendered at the dpi onto white (or transparent, then with straight
// alpha), with the resolution recorded in pixels per metre.
Result<Bytes> write_png(const scene::Scene& scene, const PngOptions& options);

// The raster a render of the scene at `scale` pixels per point would make (a scale that is not a
// positive finite number counts as 1): round(size × scale) pixels each way, at least 1.
struct RasterSize {
    std::uint32_t width = 1, height = 1;
};
RasterSize raster_size(const scene::Scene& scene, double scale);

// Renders the scene at `scale` pixels per point onto white (or transparent) and returns the
// premultiplied raster, or the message of the size limit.
Result<Raster> render_pixmap(const scene::Scene& scene, bool transparent, double scale);

// What a render did with its cache (for tests and tuning).
struct RenderStats {
    std::uint64_t stamp_sets_built = 0, images_built = 0, positions_walked = 0;
};

// The band-parallel body: the raster cut into `bands` bands of equal height (the last shorter).
Result<Raster> render_pixmap_banded(const scene::Scene& scene, bool transparent, double scale, std::uint64_t bands,
                                    RenderStats* stats = nullptr);

// Work estimate that decides between one band and parallel bands.
std::uint64_t scene_work(const std::vector<scene::Node>& nodes, const scene::Affine& t);

// The size limit, checked before anything is allocated.
Status check_raster_size(std::uint32_t w, std::uint32_t h);

// Premultiplied to straight alpha in place.
void unpremultiply(Raster& raster);

}  // namespace corvaxel::raster
