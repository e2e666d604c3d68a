// Internal to scene/: outlines shared by clips and markers.
#pragma once

#include "scene/scene.hpp"

namespace corvaxel::scene {

// A circle of radius r around (cx, cy) as cubic arcs, counter-clockwise in y-up terms (angle
// increasing), accurate to 0.05 points: four arcs below r ≈ 255 points, more above.
// MoveTo(cx + r, cy), n CubicTo, Close.
void append_circle(Path& path, double cx, double cy, double r);

// MoveTo(x, y), LineTo(x + w, y), LineTo(x + w, y + h), LineTo(x, y + h), Close.
void append_rect(Path& path, double x, double y, double w, double h);

}  // namespace corvaxel::scene
