/*
 * Turns path nodes into fill and stroke geometry, and group clips into fill geometry, both in
 * device space through the given transform. path_work estimates a node's cost from its command
 * count and device height. path_extent bounds what a node can ink. draw_path takes geometry from
 * the render cache through geometry_of, building it when needed.
 */
#include "raster/paths_p.hpp"

#include "raster/device_p.hpp"

namespace corvaxel::raster {

NodeGeometry path_geometry(const scene::PathNode& node, const scene::Affine& t, const Viewport* view) {
    NodeGeometry out;
    // A node with neither fill nor stroke yields empty geometry.
    if (!node.fill && !node.stroke) return out;
    const auto path = to_raster_path(node.path);
    if (!path) return out;
    const Transform rt = to_raster_transform(t);
    if (node.fill) out.fill = fill_geometry(*path, node.fill_rule, rt);
    if (node.stroke) out.stroke = stroke_geometry(*path, to_raster_stroke(*node.stroke), rt, view);
    return out;
}

NodeGeometry clip_geometry(const scene::Group& group, const scene::Affine& t) {
    NodeGeometry out;
    if (!group.clip) return out;
    const auto path = to_raster_path(group.clip->path);
    // `clip` is set only when the clip path converts; if it does not, the fill stays empty.
    out.clip = path.has_value();
    // The clip is in the group's own space, so the group's transform is applied before t.
    if (path) out.fill = fill_geometry(*path, group.clip->fill_rule, to_raster_transform(t * group.transform));
    return out;
}

std::uint64_t path_work(const scene::PathNode& node, const scene::Affine& t) {
    const Box box = path_box(node.path).mapped(t);
    // Example: 100 commands whose box is 0.5 pixels high count as 100 × 1 = 100, and at 40 pixels
    // high as 4000.
    return saturate(double(node.path.size()) * std::max(1.0, box.height()));
}

Box path_extent(const scene::PathNode& node, const scene::Affine& t) {
    if (!node.fill && !node.stroke) return {};
    // The box is grown by the stroke's reach so that the stroke's outer edge is included.
    return grown(path_box(node.path).mapped(t), stroke_reach(node.stroke, t));
}

void draw_path(RasterView band, const scene::PathNode& node, const scene::Affine& t, const Mask* mask,
               const RenderCache& cache) {
    NodeGeometry built;
    const NodeGeometry& geometry = geometry_of(node, cache, built, [&] { return path_geometry(node, t, &cache.view); });
    if (node.fill) draw_geometry(band, geometry.fill, *node.fill, mask);
    if (node.stroke) draw_geometry(band, geometry.stroke, node.stroke->color, mask);
}

}  // namespace corvaxel::raster
