#include "raster/markers.hpp"

namespace corvaxel::raster {

void render_markers(RasterView band, const scene::MarkersNode& node, const scene::Affine& t, const Mask* mask,
                    const RenderCache*) {
    const auto path = to_raster_path(node.shape);
    if (!path) return;
    const auto stroke = node.stroke ? std::optional(to_raster_stroke(*node.stroke)) : std::nullopt;
    const FillRule rule = node.fill_rule == scene::FillRule::EvenOdd ? FillRule::EvenOdd : FillRule::NonZero;
    for (std::size_t i = 0; i < node.positions.size(); ++i) {
        const auto [x, y] = node.positions[i];
        const Transform rt = to_raster_transform(t * scene::Affine{1, 0, 0, 1, x, y});
        std::optional<scene::Color> fill = node.fill;
        if (node.colors) fill = i < node.colors->size() ? std::optional((*node.colors)[i]) : std::nullopt;
        if (fill) draw_geometry(band, fill_geometry(*path, rule, rt), {fill->r / 255.0f, fill->g / 255.0f, fill->b / 255.0f, fill->a / 255.0f}, mask);
        if (stroke) {
            const auto& c = node.stroke->color;
            draw_geometry(band, stroke_geometry(*path, *stroke, rt), {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, c.a / 255.0f}, mask);
        }
    }
}

}  // namespace corvaxel::raster
