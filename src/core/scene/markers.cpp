#include "scene/markers.hpp"

#include <algorithm>

#include "scene/shapes_p.hpp"

namespace corvaxel::scene {

namespace {

// The circle of a clip and of a marker differ only in tolerance (0.05 against 0.2 points). The
// arc count depends on radius / tolerance alone and the outline is linear in the radius, so the
// clip circle at a quarter of the radius, scaled by 4 (exact in binary), is the marker circle.
void append_marker_circle(Path& path, double r) {
    const std::size_t first = path.points().size();
    append_circle(path, 0, 0, r / 4);
    for (Point& p : path.movable_points().subspan(first)) p = {p.x * 4, p.y * 4};
}

// Polygon or open strokes from points given in units of r: a MoveTo starts each stroke.
struct Vertex {
    bool move;
    double x, y;
};

Path outline(std::initializer_list<Vertex> vertices, double r, bool close) {
    Path path;
    path.reserve(vertices.size() + 1);
    for (const Vertex& v : vertices) {
        const Point p{v.x * r, v.y * r};
        path.push_back(v.move ? PathSegment::move_to(p) : PathSegment::line_to(p));
    }
    if (close) path.push_back(PathSegment::close());
    return path;
}

bool is_open_marker(MarkerShape shape) { return shape == MarkerShape::Plus || shape == MarkerShape::Cross; }

Stroke round_stroke(Color color, double width) {
    Stroke stroke;
    stroke.width = width;
    stroke.color = color;
    stroke.cap = LineCap::Round;
    stroke.join = LineJoin::Round;
    return stroke;
}

}  // namespace

Path marker_path(MarkerShape shape, double r) {
    switch (shape) {
        case MarkerShape::Plus: return outline({{true, -1, 0}, {false, 1, 0}, {true, 0, -1}, {false, 0, 1}}, r, false);
        case MarkerShape::Cross: return outline({{true, -1, -1}, {false, 1, 1}, {true, -1, 1}, {false, 1, -1}}, r, false);
        case MarkerShape::Square: return outline({{true, -1, -1}, {false, 1, -1}, {false, 1, 1}, {false, -1, 1}}, r, true);
        case MarkerShape::Diamond: return outline({{true, 0, -1}, {false, 0.8, 0}, {false, 0, 1}, {false, -0.8, 0}}, r, true);
        case MarkerShape::TriangleUp: return outline({{true, 0, -1}, {false, 0.95, 0.8}, {false, -0.95, 0.8}}, r, true);
        case MarkerShape::TriangleDown: return outline({{true, 0, 1}, {false, -0.95, -0.8}, {false, 0.95, -0.8}}, r, true);
        case MarkerShape::Circle: break;
    }
    Path path;
    append_marker_circle(path, r);
    return path;
}

void add_markers_xform(Scene& scene, std::span<const double> xs, std::span<const double> ys, const AxisMap& x,
                       const AxisMap& y, const MarkerStyle& style, Color fill) {
    const std::size_t n = std::min(xs.size(), ys.size());
    MarkersNode node;
    node.shape = marker_path(style.marker, style.diameter * 0.5);
    node.positions.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Point p = map_point(x, y, xs[i], ys[i]);
        if (usable(p)) node.positions.push_back(p);
    }
    // Room reserved for points that were dropped is given back when it is most of the list.
    if (node.positions.capacity() / 2 > node.positions.size()) node.positions.shrink_to_fit();
    if (is_open_marker(style.marker)) {
        // These shapes enclose nothing; they are seen only through their stroke.
        node.stroke = round_stroke(style.edge_color.value_or(fill), std::max(style.edge_width, 1.0));
    } else {
        node.fill = fill;
        if (style.edge_color) node.stroke = round_stroke(*style.edge_color, style.edge_width);
    }
    push_node(scene, Node{std::move(node)});
}

void add_markers_xform_colored(Scene& scene, std::span<const double> xs, std::span<const double> ys,
                               const AxisMap& x, const AxisMap& y, const MarkerStyle& style,
                               std::vector<Color> colors) {
    const std::size_t n = std::min({xs.size(), ys.size(), colors.size()});
    MarkersNode node;
    node.shape = marker_path(style.marker, style.diameter * 0.5);
    node.positions.reserve(n);
    // Kept colours move down in place over the dropped ones, so the lists stay parallel.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const Point p = map_point(x, y, xs[i], ys[i]);
        if (!usable(p)) continue;
        node.positions.push_back(p);
        colors[kept++] = colors[i];
    }
    colors.resize(kept);
    if (node.positions.capacity() / 2 > kept) node.positions.shrink_to_fit();
    if (colors.capacity() / 2 > kept) colors.shrink_to_fit();
    if (kept > 0) node.fill = colors.front();
    node.colors = std::move(colors);
    if (style.edge_color) node.stroke = round_stroke(*style.edge_color, style.edge_width);
    push_node(scene, Node{std::move(node)});
}

}  // namespace corvaxel::scene
