/*
 * Builds a path as a list of verbs and a flat list of x, y coordinates. Moves, segments and closes
 * append to it under a few subpath rules: repeated moves collapse into one, and a segment after a
 * close or before any move starts a subpath of its own. finish drops a trailing move and rejects
 * paths with no segment or with non-finite points. It then records the bounds and resets the
 * builder for the next path.
 */
#include <cmath>
#include <limits>

#include "raster/rasterizer.hpp"

namespace corvaxel::raster {

void PathBuilder::push_point(float x, float y) {
    path_.coords.push_back(x);
    path_.coords.push_back(y);
}

void PathBuilder::move_to(float x, float y) {
    // A later move overwrites the pending one, so move(1, 2) then move(3, 4) leave a single Move
    // at (3, 4).
    if (!path_.verbs.empty() && path_.verbs.back() == PathVerb::Move) {
        path_.coords[path_.coords.size() - 2] = x;
        path_.coords[path_.coords.size() - 1] = y;
    } else {
        path_.verbs.push_back(PathVerb::Move);
        push_point(x, y);
    }
    // The start is remembered so that a segment after close can reopen there.
    start_x_ = x, start_y_ = y;
    has_start_ = true;
    closed_ = false;
}

// A segment needs an open subpath: after a close it restarts at the closed subpath's start,
// before any move at the origin.
void PathBuilder::ensure_open() {
    if (!has_start_) {
        move_to(0, 0);
    } else if (closed_) {
        path_.verbs.push_back(PathVerb::Move);
        push_point(start_x_, start_y_);
        closed_ = false;
    }
}

void PathBuilder::line_to(float x, float y) {
    ensure_open();
    path_.verbs.push_back(PathVerb::Line);
    push_point(x, y);
    // Only drawing segments are counted; moves and closes are not.
    ++segments_;
}

void PathBuilder::quad_to(float x1, float y1, float x, float y) {
    ensure_open();
    path_.verbs.push_back(PathVerb::Quad);
    push_point(x1, y1);
    push_point(x, y);
    ++segments_;
}

void PathBuilder::cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
    ensure_open();
    path_.verbs.push_back(PathVerb::Cubic);
    push_point(x1, y1);
    push_point(x2, y2);
    push_point(x, y);
    ++segments_;
}

void PathBuilder::close() {
    // A close on an empty path or right after another close is ignored.
    if (path_.verbs.empty() || path_.verbs.back() == PathVerb::Close) return;
    path_.verbs.push_back(PathVerb::Close);
    closed_ = true;
}

std::optional<Path> PathBuilder::finish() {
    // A trailing move draws nothing.
    if (!path_.verbs.empty() && path_.verbs.back() == PathVerb::Move) {
        path_.verbs.pop_back();
        path_.coords.resize(path_.coords.size() - 2);
    }
    // A path made only of moves and closes has nothing to draw.
    if (segments_ == 0) return std::nullopt;
    float xmin = INFINITY, ymin = INFINITY, xmax = -INFINITY, ymax = -INFINITY;
    bool finite = true;
    for (std::size_t i = 0; i < path_.coords.size(); i += 2) {
        const float x = path_.coords[i], y = path_.coords[i + 1];
        // `abs <= max` is false for ±infinity and for NaN, so either marks the path as not finite.
        finite &= std::abs(x) <= std::numeric_limits<float>::max() && std::abs(y) <= std::numeric_limits<float>::max();
        xmin = x < xmin ? x : xmin, xmax = x > xmax ? x : xmax;
        ymin = y < ymin ? y : ymin, ymax = y > ymax ? y : ymax;
    }
    if (!finite) return std::nullopt;
    path_.xmin = xmin, path_.ymin = ymin, path_.xmax = xmax, path_.ymax = ymax;
    Path done = std::move(path_);
    *this = PathBuilder();
    return done;
}

}  // namespace corvaxel::raster
