// The general scene builders: groups, paths and images. Each builds its node completely before
// appending it, so a failure leaves the scene as it was.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "scene/scene.hpp"
#include "util/buffer.hpp"

namespace corvaxel::scene {

// Option names are exact and case-sensitive; anything unrecognised takes the default. The binding
// parses them; the builders take the values.

struct StrokeSpec {
    std::optional<Color> stroke_color;  // no stroke without it
    double stroke_width = 1.0;
    std::optional<std::vector<float>> dash;  // fewer than two entries: solid
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Round;
};

std::optional<Stroke> make_stroke(StrokeSpec spec);

struct RectSpec {
    double x = 0, y = 0, w = 0, h = 0;
};

// Opens a group; a circle clip takes precedence over a rectangle clip.
void begin_group(Scene& scene, const Affine& transform, const std::optional<std::array<double, 4>>& clip,
                 float opacity, const std::optional<std::array<double, 3>>& clip_circle);

void add_path(Scene& scene, std::span<const Point> points, StrokeSpec stroke, std::optional<Color> fill,
              bool close, FillRule fill_rule);

// Flips are resolved into the pixel order (when the buffer holds the whole image) and the
// rectangle is normalised, so the node is always upright with x0 ≤ x1 and y0 ≤ y1.
void add_image(Scene& scene, Bytes rgba, std::uint32_t width, std::uint32_t height, RectSpec rect, bool flip_x,
               bool flip_y);

// Builds the pixels of a flipped image: exactly width × height × 4 bytes from a buffer that
// holds at least that many.
Bytes flip_pixels(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height, bool flip_x,
                  bool flip_y);

// min and max of v and v + extent; where either is not a number, v itself.
void normalise_span(double v, double extent, double& lo, double& hi);

}  // namespace corvaxel::scene
