// Internal to raster/: marker nodes in the raster renderer: the marker is rasterised once at 64 sub-pixel phases
// into small premultiplied tiles, and every position copies the tile of its phase.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <span>

#include "raster/device_p.hpp"
#include "raster/render_cache_p.hpp"

namespace corvaxel::raster {

// Where a tile row has ink: pixels [begin, end) are not transparent, and [solid_begin, solid_end)
// is its longest run of fully opaque pixels (empty when there is none).
struct RowSpan {
    std::uint16_t begin = 0, end = 0, solid_begin = 0, solid_end = 0;
};

// Tile gx + 8·gy holds the marker with its centre shifted by (gx / 8, gy / 8) pixels.
struct StampTiles {
    std::vector<Bytes> fill;    // 64 premultiplied tiles of tw × th
    std::vector<Bytes> stroke;  // 64 more when per-point colours are tinted under a stroke, else empty
    std::vector<std::vector<RowSpan>> fill_spans, stroke_spans;  // th rows per tile
    std::uint32_t tw = 0, th = 0;
    float offx = 0, offy = 0;   // marker centre inside a tile at phase 0, pixels from its top left
};

// Where one copy lands: the tile's top-left pixel and the tile index of its phase.
struct MarkerPlacement {
    std::int32_t px = 0, py = 0;
    std::uint32_t index = 0;  // which copy of the node (its colour)
    std::uint8_t tile = 0;
};

// A stamped markers node prepared once for a banded render: its tiles, and the placements of
// the copies that touch each band, in drawing order. The copies are placed in chunks on the pool,
// each chunk listing its copies per band; band b draws lists[c · bands + b] for c = 0, 1, ...
// front to back and reads nothing else.
struct StampPlan {
    StampTiles tiles;
    std::size_t bands = 0;
    std::vector<std::vector<MarkerPlacement>> lists;
};

// Tiles for the shape under the linear part of t; nothing when the shape is not finite or a tile
// (with a 1.5 pixel margin) would exceed 96 pixels.
std::optional<StampTiles> build_stamp_tiles(const Path& shape, const std::optional<Color>& fill,
                                            const std::optional<std::pair<StrokeStyle, Color>>& stroke,
                                            FillRule rule, bool per_point, const scene::Affine& t);

// Draws one premultiplied tile with its top-left pixel at device pixel (x, y), clipped to the target, with the
// exact integer arithmetic of stamping; a tint recolours the tile's coverage.
// `spans` (th rows, optional) only speeds the copy up; the pixels drawn are the same without it.
void blit_tile(RasterView target, const std::uint8_t* tile, std::uint32_t tw, std::uint32_t th, std::int64_t x,
               std::int64_t y, const Mask* mask, const scene::Color* tint, const RowSpan* spans = nullptr);

// The ink spans of every row of a tile.
std::vector<RowSpan> tile_spans(const Bytes& tile, std::uint32_t tw, std::uint32_t th);

// Prepares the node's stamp plan for a render cut into bands of `band_rows` rows; nothing when
// the node is drawn path by path.
std::optional<StampPlan> build_stamp_plan(const scene::MarkersNode& node, const scene::Affine& t,
                                          std::uint32_t band_rows, std::uint32_t bands);

// Stamp plans of every markers node that gets tiles (banded renders).
void build_marker_cache(std::span<const Placed<scene::MarkersNode>> markers, RenderCache& cache,
                        RenderCounters& counters);

std::uint64_t markers_work(const scene::MarkersNode& node, const scene::Affine& t);
Box markers_extent(const scene::MarkersNode& node, const scene::Affine& t);

// Draws every copy in order, each filled then stroked: stamped when the node has 64 or more
// positions and its tiles fit, path by path otherwise.
void draw_markers(RasterView band, const scene::MarkersNode& node, const scene::Affine& t, const Mask* mask,
                  const RenderCache& cache, RenderCounters& counters);

}  // namespace corvaxel::raster
