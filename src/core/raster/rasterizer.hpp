// The rasteriser: the only drawing operations the renderer uses. Geometry is built once into
// device-space edges (AGG flattens curves, our stroker outlines strokes, our scan converter turns
// edges into coverage one strip of rows at a time), so a banded render can share it among its
// bands and no path, however dense, loses ink. Targets are premultiplied RGBA8.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "scene/drawable.hpp"
#include "scene/scene.hpp"
#include "util/buffer.hpp"

namespace corvaxel::raster {

// Single-precision affine transform, (x, y) → (a·x + c·y + e, b·x + d·y + f).
struct Transform {
    float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
};

enum class PathVerb : std::uint8_t { Move, Line, Quad, Cubic, Close };

// A finished path: verbs and their points (1 for move/line, 2 for quad, 3 for cubic, 0 for close).
struct Path {
    std::vector<PathVerb> verbs;
    std::vector<float> coords;  // x, y pairs
    float xmin = 0, ymin = 0, xmax = 0, ymax = 0;
};

// Builds a Path with the module's rules: a move directly after a move replaces it, a close after
// a close is dropped, a line or curve after a close starts again at the closed subpath's start.
// finish() yields nothing when no segment was drawn or the bounds are not finite.
class PathBuilder {
public:
    void move_to(float x, float y);
    void line_to(float x, float y);
    void quad_to(float x1, float y1, float x, float y);
    void cubic_to(float x1, float y1, float x2, float y2, float x, float y);
    void close();
    // A scene path, each coordinate narrowed to single precision; false, having stopped, at the
    // first coordinate that is not finite there (the path then draws nothing).
    bool append(const scene::Path& path);
    std::optional<Path> finish();
    bool empty() const { return path_.verbs.empty(); }
    void reserve(std::size_t segments, std::size_t points) {
        path_.verbs.reserve(segments);
        path_.coords.reserve(points * 2);
    }

private:
    struct Emit;
    Path path_;
    scene::SubpathRules<float> rules_;  // the path-building rules every backend shares
};

// The scene's own style values: the rasteriser draws exactly what the scene says.
using scene::FillRule;
using Cap = scene::LineCap;
using Join = scene::LineJoin;
using color::Color;

struct StrokeStyle {
    float width = 1;
    Cap cap = Cap::Butt;
    Join join = Join::Miter;
    float miter_limit = 4;
    std::vector<float> dash;  // intervals, used when non-empty
    float dash_phase = 0;
};

// Device-space edges of closed contours, grouped in chunks with their extent so that a band or
// strip visits only the chunks that cross its rows, and those wholly inside without a check per edge.
struct Edges {
    struct Chunk {
        std::uint32_t begin, end;  // edges are (pts[i], pts[i + 1]) for begin ≤ i < end
        float ymin, ymax;
        float xmin, xmax;
    };
    std::vector<float> pts;  // x, y pairs; contours stored with their first point repeated at the end
    std::vector<Chunk> chunks;
    float xmin = 0, ymin = 0, xmax = 0, ymax = 0;
    bool empty() const { return chunks.empty(); }
};

// Coverage geometry of one fill or stroke: its edges, the fill rule they are filled with, and a
// factor applied to the coverage (thin strokes drawn as hairlines are lighter).
// A stroke built in pieces keeps them apart rather than copying them together.
struct Geometry {
    std::vector<Edges> parts;
    FillRule rule = FillRule::NonZero;
    float coverage = 1.0f;
    float xmin = 0, ymin = 0, xmax = 0, ymax = 0;  // bounds of all parts
    bool empty() const { return parts.empty() || !(coverage > 0); }
    void add(Edges edges);
};

Geometry fill_geometry(const Path& path, FillRule rule, const Transform& t);

// A device-axis-aligned rectangle [x0, x1] × [y0, y1], in the single precision of geometry.
struct ClipRect {
    float x0 = -INFINITY, y0 = -INFINITY, x1 = INFINITY, y1 = INFINITY;  // unbounded by default
    bool operator==(const ClipRect&) const = default;
    bool empty() const { return !(x0 < x1 && y0 < y1); }
    ClipRect intersect(const ClipRect& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    // Whether every pixel of [px0, px1) × [py0, py1) lies inside, so the rectangle filled covers it fully.
    bool covers(double px0, double py0, double px1, double py1) const;
};
// The rectangle when the geometry is exactly one filled axis-aligned rectangle (four sides
// turning at each corner), whose coverage is then that of rectangle_geometry(*rectangle_of(g)).
std::optional<ClipRect> rectangle_of(const Geometry& g);
Geometry rectangle_geometry(const ClipRect& r);
// Nothing for a negative width. Widths whose transformed extent stays within one pixel (and
// width 0) become a one-pixel hairline with its coverage scaled by that extent. Long subpaths
// are stroked in pieces of `piece` vertices in parallel where that is exact.
// With a viewport (device pixels), subpaths and dashes whose stroke cannot reach it are left
// out: a dashed line running far off the raster costs what its visible part costs.
inline constexpr std::size_t kStrokePiece = 4096;
struct Viewport {
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
Geometry stroke_geometry(const Path& path, const StrokeStyle& stroke, const Transform& t,
                         const Viewport* view = nullptr, std::size_t piece = kStrokePiece);

// Device pixels [x0, x1) × [y0, y1).
struct PixelBox {
    std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const PixelBox&) const = default;
    bool empty() const { return !(x0 < x1 && y0 < y1); }
    PixelBox intersect(const PixelBox& o) const {
        const PixelBox r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
        return r.empty() ? PixelBox{} : r;
    }
};

// A premultiplied RGBA8 raster or a window of one: `rows` rows of `width` pixels, `stride` bytes
// apart, whose first pixel is pixel (x0, y0) of the device raster. Geometry is swept over every
// column of the device raster it covers (`device_width` of them; 0: up to the view's right edge)
// and drawn where the view is, so a pixel's coverage does not depend on the window it is drawn in.
struct RasterView {
    std::uint8_t* data = nullptr;
    std::uint32_t width = 0, rows = 0;
    std::size_t stride = 0;
    std::int64_t y0 = 0;
    std::int64_t x0 = 0;
    std::uint32_t device_width = 0;
    PixelBox box() const { return {x0, y0, x0 + std::int64_t{width}, y0 + std::int64_t{rows}}; }
};

// The pixels of `box` (within the target) as a view of their own.
RasterView window(const RasterView& target, const PixelBox& box);

// An 8-bit coverage mask over the device pixels [x0, x0 + width) × [y0, y0 + rows): at least the
// pixels of every target drawn through it.
struct Mask {
    std::vector<std::uint8_t> data;
    std::uint32_t width = 0, rows = 0;
    std::int64_t x0 = 0, y0 = 0;
    // Per row, device columns [first, second) where the mask is fully open (all 255): drawing
    // there needs no mask, and most of a clip's inside is such a run.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> open;
    // The byte of device pixel (x, y), which the mask holds; the bytes of the pixels to its
    // right on the row follow it.
    const std::uint8_t* at(std::int64_t x, std::int64_t y) const {
        return data.data() + static_cast<std::size_t>(y - y0) * width + static_cast<std::size_t>(x - x0);
    }
    // Whether columns [x0, x1) of a device row are known to be all open (never, without runs).
    bool open_over(std::int64_t y, std::int64_t x0_, std::int64_t x1_) const {
        if (open.empty()) return false;
        const auto& r = open[static_cast<std::size_t>(y - y0)];
        return x0_ >= std::int64_t{r.first} && x1_ <= std::int64_t{r.second};
    }
};

// Exact x·y/255 rounded to nearest, for x, y in 0..255.
inline std::uint32_t mul255(std::uint32_t x, std::uint32_t y) {
    const std::uint32_t p = x * y + 128;
    return (p + (p >> 8)) >> 8;
}

void fill_all(RasterView target, const std::uint8_t rgba_premultiplied[4]);
// Fills the geometry with a straight-alpha colour.
void draw_geometry(RasterView target, const Geometry& geometry, Color color, const Mask* mask);

// A mask of the target's pixels holding the geometry's coverage (the target's data is not used).
Mask make_mask(const RasterView& target, const Geometry& geometry);
// dst = dst × src / 255 with exact rounding, pixel by pixel; src covers at least dst's pixels.
void intersect_mask(Mask& dst, const Mask& src);

// An owned premultiplied raster.
struct Raster {
    Bytes pixels;
    std::uint32_t width = 0, height = 0;
    RasterView view() { return {pixels.data(), width, height, std::size_t{width} * 4, 0}; }
};

// Draws `src` onto `target` at offset (0, 0) under the transform (source pixel space → target
// device space), nearest-neighbour sampled, with the opacity and an optional mask.
void draw_raster(RasterView target, const std::uint8_t* src, std::uint32_t src_width, std::uint32_t src_height,
                 std::size_t src_stride, const Transform& t, float opacity, const Mask* mask);

// The alpha (0–255) that drawing at `opacity` (in 0–1) applies.
inline std::uint32_t opacity_alpha(float opacity) { return static_cast<std::uint32_t>(opacity * 255.0f + 0.5f); }
// The map of a layer's components that compositing it at `opacity` applies (each × alpha / 255).
std::vector<std::uint8_t> opacity_scale(float opacity);
// Composites a premultiplied layer onto the pixels of the target under it (its device pixels
// lie within the target's), source-over, each of its components first mapped through `scale`
// (256 entries; empty: unchanged). Layer pixels with no alpha change nothing.
void composite_layer(RasterView target, const RasterView& layer, const std::vector<std::uint8_t>& scale);

}  // namespace corvaxel::raster
