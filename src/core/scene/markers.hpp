// Scatter markers: data arrays mapped natively through the axis scales into one Markers node that
// holds a single marker outline and the list of positions, instead of a path per point.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "scene/axis_map.hpp"
#include "scene/scene.hpp"

namespace corvaxel::scene {

// Marker shapes; Plus and Cross are open strokes, enclosing nothing.
enum class MarkerShape : std::uint8_t { Circle, Plus, Cross, Square, Diamond, TriangleUp, TriangleDown };

// The outline of the shape with radius r, centred on (0, 0), y down; circles are cubic arcs
// accurate to 0.2 points.
Path marker_path(MarkerShape shape, double r);

struct MarkerStyle {
    MarkerShape marker = MarkerShape::Circle;
    double diameter = 0;
    std::optional<Color> edge_color;  // strokes every copy when given
    double edge_width = 1.0;
};

// One marker at each mapped point (xs[i], ys[i]) for i below the shorter length; points that do
// not map to finite coordinates are dropped. Every copy is filled with `fill`, except the open
// "+" and "x", which are stroked instead (with the edge colour, else `fill`, at least 1 point
// wide). Always appends one Markers node, possibly without positions.
void add_markers_xform(Scene& scene, std::span<const double> xs, std::span<const double> ys, const AxisMap& x,
                       const AxisMap& y, const MarkerStyle& style, Color fill);

// As add_markers_xform with a fill colour per point: the shortest of xs, ys and colors decides
// the count, and a dropped point takes its colour with it, so the kept colours stay parallel to
// the kept positions. Copies are stroked only when an edge colour is given.
void add_markers_xform_colored(Scene& scene, std::span<const double> xs, std::span<const double> ys,
                               const AxisMap& x, const AxisMap& y, const MarkerStyle& style,
                               std::vector<Color> colors);

}  // namespace corvaxel::scene
