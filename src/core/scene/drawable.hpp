// What every backend agrees can be drawn: the raster renderer, the SVG writer and the PDF writer
// skip the same degenerate paths, strokes and dash lists, so the three outputs show the same ink.
#pragma once

#include <cmath>
#include <vector>

#include "scene/scene.hpp"

namespace corvaxel::scene {

// Every point of the path is finite; a path with a point that is not draws nothing.
inline bool path_finite(const Path& path) {
    for (const auto& seg : path)
        for (int i = 0; i < seg.point_count(); ++i)
            if (!std::isfinite(seg.pts[i].x) || !std::isfinite(seg.pts[i].y)) return false;
    return true;
}

// The path has a segment that can leave ink (not only moves and closes). A clip without one is
// left out rather than clipping everything away.
inline bool path_draws(const Path& path) {
    for (const auto& seg : path)
        if (seg.kind != SegmentKind::MoveTo && seg.kind != SegmentKind::Close) return true;
    return false;
}

// Strokes of a width that is not a finite non-negative number draw nothing.
inline bool stroke_drawn(const Stroke& s) { return std::isfinite(s.width) && s.width >= 0; }

// A dash list that is applied: pairs of finite non-negative lengths with a positive period. Any
// other list strokes solid.
inline bool dash_usable(const std::vector<float>& dash) {
    if (dash.size() < 2 || dash.size() % 2 != 0) return false;
    double sum = 0;
    for (float v : dash) {
        if (!(v >= 0) || !std::isfinite(v)) return false;
        sum += v;
    }
    return std::isfinite(sum) && sum > 0;
}

// Every entry of the matrix is finite; a group under any other draws nothing.
inline bool affine_finite(const Affine& m) {
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) && std::isfinite(m.e) &&
           std::isfinite(m.f);
}

}  // namespace corvaxel::scene
