// Internal to raster/: what a banded render builds once before its bands start and shares with
// them read-only, and the drawing state a band passes to every node kind.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "raster/rasterizer.hpp"
#include "scene/scene.hpp"

namespace corvaxel::raster {

struct StampPlan;

// A colour glyph's bitmap at its device size, premultiplied, and where its pixels go.
struct GlyphImage {
    Raster pixels;
    Transform placement;     // pixel grid → device
    std::size_t before = 0;  // drawn before glyphs[before] (after them all at the end)
};

// Device geometry of one path, text or clipped group, built for its composed transform.
struct NodeGeometry {
    Geometry fill, stroke;         // paths; a group's clip goes in `fill`
    bool clip = false;             // the group's clip yields a path (otherwise it clips nothing)
    std::vector<Geometry> glyphs;  // text: one per glyph or colour layer, in drawing order
    // Text with colour glyphs: the colour of each of `glyphs` (none: the text's), and the bitmaps.
    // Both stay empty for text in one colour.
    std::vector<std::optional<Color>> glyph_colors;
    std::vector<GlyphImage> glyph_images;
};

// What a clipped or translucent group can ink, and how it clips: a clip that is one
// device-axis-aligned rectangle is kept as that rectangle; any other clip's geometry is in the
// cache's geometry map under the group.
struct GroupPlan {
    enum class Clip : std::uint8_t { None, Rect, Shape };
    PixelBox pixels;         // the raster's pixels its content can ink inside the clips around it
    Clip clip = Clip::None;  // None also for a clip that yields no path (it clips nothing)
    ClipRect rect;           // the rectangle, or the bounds of another clip
    std::size_t end = 0;     // the index of the first group plan after its own subtree
};

struct RenderCache {
    std::unordered_map<const void*, NodeGeometry> geometry;  // keyed by the node
    // Every clipped or translucent group in the order the walk enters them, measured before
    // drawing: its masks and layers need no pixels beyond those its content can reach.
    std::vector<GroupPlan> groups;
    // Banded renders only: the band height and count, the stamped markers nodes, and every image
    // at its target size, premultiplied, keyed by (pixel buffer, width, height).
    std::uint32_t band_rows = 0, bands = 0;
    Viewport view;  // the whole raster, in device pixels
    std::unordered_map<const void*, std::shared_ptr<const StampPlan>> stamps;
    std::map<std::tuple<const void*, std::uint32_t, std::uint32_t>, Raster> images;
    const NodeGeometry* find(const void* key) const {
        auto it = geometry.find(key);
        return it == geometry.end() ? nullptr : &it->second;
    }
};

// The most bytes of masks and layers alive at once along any chain of nested groups, for one
// band of the whole raster's height and for one band of kBandRows rows.
struct GroupMemory {
    double whole = 0, per_band = 0;
};

// What a render did, for tests: stamp sets and images built before the bands start, and the
// marker copies the bands visited (counted concurrently).
struct RenderCounters {
    std::uint64_t stamp_sets_built = 0, images_built = 0;
    std::atomic<std::uint64_t> positions_walked{0};
};

// The geometry of a path or text node: shared from the cache of a banded render, or built into
// `built` when a single band draws the node.
template <class Kind, class Build>
const NodeGeometry& geometry_of(const Kind& node, const RenderCache& cache, NodeGeometry& built, Build&& build) {
    if (const NodeGeometry* cached = cache.find(&node)) return *cached;
    built = build();
    return built;
}

// A node and the transform from its coordinates to device pixels.
template <class Kind>
struct Placed {
    const scene::Node* node;
    const Kind* kind;
    scene::Affine t;
};

}  // namespace corvaxel::raster
