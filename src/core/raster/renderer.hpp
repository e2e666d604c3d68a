// The raster renderer: a finished scene into a premultiplied RGBA8 raster, in parallel bands on
// large figures. Every node's device geometry is built once per render and shared by the bands.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <tuple>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "raster/rasterizer.hpp"
#include "scene/scene.hpp"
#include "util/result.hpp"

namespace corvaxel::raster {

class FontCache;
struct StampPlan;

// Device geometry of one node, built for the node's composed transform.
struct NodeGeometry {
    Geometry fill, stroke;        // paths; a group's clip goes in `fill`
    bool clip = false;            // the group's clip yields a path (otherwise it clips nothing)
    std::vector<Geometry> glyphs;  // text: one per glyph, in drawing order
};

// Per-render data shared read-only by all bands: built completely before the bands start.
struct RenderCache {
    RenderCache();
    std::unordered_map<const void*, NodeGeometry> geometry;  // keyed by the node's payload
    std::shared_ptr<FontCache> fonts;
    // Banded renders only: the band height and count, the stamped markers nodes, and every image
    // at its target size, premultiplied, keyed by (pixel buffer, width, height).
    std::uint32_t band_rows = 0, bands = 0;
    Viewport view;  // the whole raster, in device pixels
    std::unordered_map<const void*, std::shared_ptr<const StampPlan>> stamps;
    std::map<std::tuple<const void*, std::uint32_t, std::uint32_t>, Raster> images;
    // What the render did, for tests: stamp sets and images built, marker copies visited by bands.
    std::uint64_t stamp_sets_built = 0, images_built = 0;
    mutable std::atomic<std::uint64_t> positions_walked{0};
    const NodeGeometry* find(const void* key) const {
        auto it = geometry.find(key);
        return it == geometry.end() ? nullptr : &it->second;
    }
};

std::optional<Path> to_raster_path(const scene::Path& segments);
StrokeStyle to_raster_stroke(const scene::Stroke& stroke);
Transform to_raster_transform(const scene::Affine& m);

// Work estimate that decides between one band and parallel bands.
std::uint64_t scene_work(const std::vector<scene::Node>& nodes, const scene::Affine& t);

void build_render_cache(const std::vector<scene::Node>& nodes, const scene::Affine& t, RenderCache& cache);

// Draws one node (and a group's subtree) into the band. `t` maps the node's coordinates to device pixels.
void render_node(RasterView band, const scene::Node& node, const scene::Affine& t, const Mask* mask,
                 const RenderCache* cache);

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

// The size limit, checked before anything is allocated.
Status check_raster_size(std::uint32_t w, std::uint32_t h);

// Raster size for a page dimension: round(points × scale), at least 1, within 32 bits.
std::uint32_t raster_extent(double points, double scale);

// Premultiplied to straight alpha in place.
void unpremultiply(Raster& raster);

}  // namespace corvaxel::raster
