// Iso-lines of a scalar field on a regular grid: marching squares per level, then the segments
// of each level stitched into maximal polylines, open ones first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "util/result.hpp"

namespace corvaxel::reduce {

// Grid coordinates: x is the column, y the row.
struct GridPoint {
    double x = 0, y = 0;
};

struct IsoLine {
    std::size_t level = 0;  // position of the level in the list asked for
    bool closed = false;    // a closed line does not repeat its first point
    std::size_t begin = 0, end = 0;  // its points in IsoLines::points
};

struct IsoLines {
    std::vector<IsoLine> lines;  // by level; within a level, open lines in the order started, then rings
    std::vector<GridPoint> points;
};

// values holds w columns by h rows, row-major; the surplus beyond w × h is ignored. Value error
// when there are fewer values. Cells with a non-finite corner produce nothing, and so does a
// non-finite level. The allocation guard counts the points and lines with what the caller will
// spend on each of them once it holds the result in its own form.
Result<IsoLines> contour_lines(std::span<const double> values, std::uint64_t w, std::uint64_t h,
                               std::span<const double> levels, double point_bytes = 0, double line_bytes = 0);

}  // namespace corvaxel::reduce
