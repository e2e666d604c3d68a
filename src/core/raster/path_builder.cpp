/*
 * Builds a path by passing every command through a rules object, which decides which commands
 * reach the path. Emit is the sink that turns the commands passed on into verbs and coordinates in
 * `path_`. append feeds a scene path through the same rules and sink, narrowing each coordinate
 * with narrow_to_float. finish accepts only paths with at least one drawing segment and all points
 * finite, then records the bounds and resets the builder.
 */
#include <cmath>
#include <limits>

#include "raster/rasterizer.hpp"
#include "scene/drawable.hpp"
#include "util/numeric.hpp"

namespace corvaxel::raster {

// Appends the commands the subpath rules pass on.
struct PathBuilder::Emit {
    Path& path;

    void point(float x, float y) {
        path.coords.push_back(x);
        path.coords.push_back(y);
    }
    void move_to(float x, float y) {
        path.verbs.push_back(PathVerb::Move);
        point(x, y);
    }
    void line_to(float x, float y) {
        path.verbs.push_back(PathVerb::Line);
        point(x, y);
    }
    void quad_to(float x1, float y1, float x, float y) {
        path.verbs.push_back(PathVerb::Quad);
        point(x1, y1);
        point(x, y);
    }
    void cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
        path.verbs.push_back(PathVerb::Cubic);
        point(x1, y1);
        point(x2, y2);
        point(x, y);
    }
    void close() { path.verbs.push_back(PathVerb::Close); }
};

void PathBuilder::move_to(float x, float y) { rules_.move_to(x, y); }

void PathBuilder::line_to(float x, float y) {
    Emit emit{path_};
    rules_.line_to(emit, x, y);
}

void PathBuilder::quad_to(float x1, float y1, float x, float y) {
    Emit emit{path_};
    rules_.quad_to(emit, x1, y1, x, y);
}

void PathBuilder::cubic_to(float x1, float y1, float x2, float y2, float x, float y) {
    Emit emit{path_};
    rules_.cubic_to(emit, x1, y1, x2, y2, x, y);
}

void PathBuilder::close() {
    Emit emit{path_};
    rules_.close(emit);
}

bool PathBuilder::append(const scene::Path& path) {
    Emit emit{path_};
    // Returns whatever feed_path reports; the commands it emits have already been appended to
    // `path_`.
    return scene::feed_path(path, rules_, emit, narrow_to_float);
}

std::optional<Path> PathBuilder::finish() {
    // The rules object, not the verb list, counts the segments that draw.
    if (rules_.drawing_segments() == 0) return std::nullopt;
    float xmin = INFINITY, ymin = INFINITY, xmax = -INFINITY, ymax = -INFINITY;
    bool finite = true;
    for (std::size_t i = 0; i < path_.coords.size(); i += 2) {
        const float x = path_.coords[i], y = path_.coords[i + 1];
        // `abs <= max` rejects ±infinity and NaN alike.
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
