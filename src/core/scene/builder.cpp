/*
 * Builds group, path and image nodes and appends each through push_node. make_stroke turns a
 * StrokeSpec into the node's optional stroke. add_image flips the pixels with flip_pixels and
 * orders its rectangle with normalise_span, which colormapped images also use.
 */
#include "scene/builder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "scene/shapes_p.hpp"

namespace corvaxel::scene {

std::optional<Stroke> make_stroke(StrokeSpec spec) {
    // Without a colour there is no stroke, whatever the width or dash.
    if (!spec.stroke_color) return std::nullopt;
    Stroke stroke;
    stroke.width = spec.stroke_width;
    stroke.color = *spec.stroke_color;
    stroke.cap = spec.cap;
    stroke.join = spec.join;
    // A dash with fewer than two entries, such as {4}, is left unset, which strokes solid.
    if (spec.dash && spec.dash->size() >= 2) stroke.dash = std::move(spec.dash);
    return stroke;
}

void begin_group(Scene& scene, const Affine& transform, const std::optional<std::array<double, 4>>& clip,
                 float opacity, const std::optional<std::array<double, 3>>& clip_circle) {
    Group group;
    group.transform = transform;
    group.opacity = opacity;
    // When both clips are given the rectangle is ignored; when neither is given the group has no
    // clip.
    if (clip_circle) {
        const auto [cx, cy, r] = *clip_circle;
        group.clip.emplace();
        append_circle(group.clip->path, cx, cy, r);
    } else if (clip) {
        const auto [x, y, w, h] = *clip;
        group.clip.emplace();
        append_rect(group.clip->path, x, y, w, h);
    }
    begin_group(scene, std::move(group));
}

void add_path(Scene& scene, std::span<const Point> points, StrokeSpec stroke, std::optional<Color> fill,
              bool close, FillRule fill_rule) {
    PathNode node;
    // An empty point list still appends a node, with an empty path and the given fill and stroke.
    if (!points.empty()) {
        node.path.reserve(points.size() + (close ? 1 : 0), points.size());
        node.path.push_back(PathSegment::move_to(points[0]));
        // n points give one move and n − 1 lines, plus a close when asked.
        for (std::size_t i = 1; i < points.size(); ++i) node.path.push_back(PathSegment::line_to(points[i]));
        if (close) node.path.push_back(PathSegment::close());
    }
    node.fill = fill;
    node.fill_rule = fill_rule;
    node.stroke = make_stroke(std::move(stroke));
    push_node(scene, Node{std::move(node)});
}

Bytes flip_pixels(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, bool flip_x,
                  bool flip_y) {
    // Computed in size_t, so width × 4 cannot wrap in 32 bits for widths of 2^30 or more.
    const std::size_t row_bytes = std::size_t{width} * 4;
    Bytes out(row_bytes * height);
    // A zero width or height returns the empty buffer without reading rgba.
    if (out.empty()) return out;
    for (std::size_t i = 0; i < height; ++i) {
        // With flip_y, output row i reads source row height − 1 − i; for height 3, row 0 comes
        // from row 2.
        const std::uint8_t* src = rgba.data() + (flip_y ? height - 1 - i : i) * row_bytes;
        std::uint8_t* dst = out.data() + i * row_bytes;
        if (!flip_x) {
            std::memcpy(dst, src, row_bytes);
        } else {
            // Output pixel j takes source pixel width − 1 − j, four bytes each; for width 4, pixel
            // 0 comes from pixel 3.
            for (std::size_t j = 0; j < width; ++j) std::memcpy(dst + j * 4, src + (width - 1 - j) * 4, 4);
        }
    }
    return out;
}

void normalise_span(double v, double extent, double& lo, double& hi) {
    const double end = v + extent;
    // NaN in v or extent, or v = inf with extent = −inf, gives NaN; v = 2 with extent NaN yields
    // lo = hi = 2.
    if (std::isnan(end)) {
        lo = hi = v;
        return;
    }
    // v = 5 with extent −3 gives lo = 2 and hi = 5.
    lo = std::min(v, end);
    hi = std::max(v, end);
}

void add_image(Scene& scene, Bytes rgba, std::uint32_t width, std::uint32_t height, RectSpec rect, bool flip_x,
               bool flip_y) {
    ImageNode node;
    // width × height × 4 can pass 2^64: compare pixel counts instead.
    const bool whole_image = std::uint64_t{width} * height <= rgba.size() / 4;
    // When the buffer is too short for the whole image, the flips are not applied and the bytes
    // are stored as given.
    if ((flip_x || flip_y) && whole_image)
        node.image.pixels = share_bytes(flip_pixels(rgba, width, height, flip_x, flip_y));
    else
        node.image.pixels = share_bytes(std::move(rgba));
    node.image.width = width;
    node.image.height = height;
    normalise_span(rect.x, rect.w, node.x0, node.x1);
    normalise_span(rect.y, rect.h, node.y0, node.y1);
    push_node(scene, Node{std::move(node)});
}

}  // namespace corvaxel::scene
