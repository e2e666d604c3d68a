// Edge storage: contours become closed point runs in chunks of kChunkEdges edges, each chunk with
// its vertical extent, so a band or strip visits only the chunks crossing its rows. Far contours
// are clipped to the guard square in double precision, keeping what is drawn inside it.
#include "raster/edges_p.hpp"

#include <algorithm>

namespace corvaxel::raster {

namespace {

constexpr std::uint32_t kChunkEdges = 64;

}  // namespace

// Clipping a closed polygon to a convex region keeps the winding number of every point inside
// the region, so what is drawn there does not change, whatever the fill rule. One side at a time.
void clip_to_guard(std::vector<double>& xy) {
    std::vector<double> out;
    for (int side = 0; side < 4 && xy.size() >= 4; ++side) {
        const int axis = side & 1;                         // 0: x, 1: y
        const double limit = side < 2 ? -kGuard : kGuard;  // lower sides first
        auto inside = [&](std::size_t i) { return side < 2 ? xy[i + axis] >= limit : xy[i + axis] <= limit; };
        out.clear();
        const std::size_t n = xy.size();
        for (std::size_t i = 0; i < n; i += 2) {
            const std::size_t j = (i + 2) % n;  // the edge from point i to point j
            const bool in_i = inside(i), in_j = inside(j);
            if (in_i) out.insert(out.end(), {xy[i], xy[i + 1]});
            if (in_i != in_j) {
                const double t = (limit - xy[i + axis]) / (xy[j + axis] - xy[i + axis]);
                double p[2] = {xy[i] + t * (xy[j] - xy[i]), xy[i + 1] + t * (xy[j + 1] - xy[i + 1])};
                p[axis] = limit;
                out.insert(out.end(), {p[0], p[1]});
            }
        }
        xy.swap(out);
    }
}

void EdgeSink::finish_contour() {
    if (far_) clip_far_contour();
    const std::size_t end = out_.pts.size() / 2;
    const std::size_t n = end - contour_start_;
    if (n < 2) {
        // A lone point draws nothing, but it was given: it still counts in the bounds.
        if (n == 1) {
            const float x = out_.pts[contour_start_ * 2], y = out_.pts[contour_start_ * 2 + 1];
            xmin_ = std::min(xmin_, x), xmax_ = std::max(xmax_, x);
            ymin_ = std::min(ymin_, y), ymax_ = std::max(ymax_, y);
        }
        out_.pts.resize(contour_start_ * 2);
        return;
    }
    if (reverse_) {
        // Same outline, opposite winding: reverse the points after the first.
        for (std::size_t i = contour_start_ + 1, j = end - 1; i < j; ++i, --j) {
            std::swap(out_.pts[i * 2], out_.pts[j * 2]);
            std::swap(out_.pts[i * 2 + 1], out_.pts[j * 2 + 1]);
        }
    }
    // Closing edge back to the first point, so every edge is a pair of consecutive points.
    push_float(out_.pts[contour_start_ * 2], out_.pts[contour_start_ * 2 + 1]);
    // Edges run from point contour_start_ to point end (the repeated first point).
    for (std::size_t b = contour_start_; b < end; b += kChunkEdges) {
        const std::size_t e = std::min<std::size_t>(b + kChunkEdges, end);
        float xmin = out_.pts[b * 2], xmax = xmin, ymin = out_.pts[b * 2 + 1], ymax = ymin;
        for (std::size_t i = b + 1; i <= e; ++i) {
            const float x = out_.pts[i * 2], y = out_.pts[i * 2 + 1];
            xmin = x < xmin ? x : xmin, xmax = x > xmax ? x : xmax;
            ymin = y < ymin ? y : ymin, ymax = y > ymax ? y : ymax;
        }
        out_.chunks.push_back({static_cast<std::uint32_t>(b), static_cast<std::uint32_t>(e), ymin, ymax, xmin, xmax});
        xmin_ = std::min(xmin_, xmin), xmax_ = std::max(xmax_, xmax);
        ymin_ = std::min(ymin_, ymin), ymax_ = std::max(ymax_, ymax);
    }
    contour_start_ = out_.pts.size() / 2;
}

bool EdgeSink::finish() {
    finish_contour();
    out_.xmin = xmin_, out_.xmax = xmax_, out_.ymin = ymin_, out_.ymax = ymax_;
    return finite_ && out_.pts.size() / 2 <= 0x7FFFFFFFu;
}

void EdgeSink::push_far(double x, double y) {
    if (far_) {
        far_xy_.insert(far_xy_.end(), {x, y});
        return;
    }
    if (!(std::isfinite(x) && std::isfinite(y))) {
        finite_ = false;
        return;
    }
    // The first point past the guard: this contour is collected in double precision and
    // clipped when it ends.
    far_ = true;
    far_xy_.assign(out_.pts.begin() + static_cast<std::ptrdiff_t>(contour_start_ * 2), out_.pts.end());
    out_.pts.resize(contour_start_ * 2);
    far_xy_.insert(far_xy_.end(), {x, y});
}

void EdgeSink::clip_far_contour() {
    far_ = false;
    for (double v : far_xy_) finite_ = finite_ && std::isfinite(v);
    if (finite_) clip_to_guard(far_xy_);
    if (!finite_) far_xy_.clear();
    for (std::size_t i = 0; i < far_xy_.size(); i += 2) push_float(far_xy_[i], far_xy_[i + 1]);
    far_xy_.clear();
}

}  // namespace corvaxel::raster
