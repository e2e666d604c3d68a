// The one-pass figure layout: a grid of axes placed on row and column tracks, each cell carved
// into its plot rectangle and the bands its decorations reserve.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "layout/layout.hpp"
#include "util/result.hpp"

namespace corvaxel::layout {

// Band sizes of one axes, in the order of the Python tuple.
struct CellBands {
    double title_h = 0;       // title, at the top of the cell
    double xlabel_h = 0;      // x label, below the x tick labels
    double ylabel_w = 0;      // y label, at the left of the cell
    double x_tick_h = 0;      // x tick labels, directly below the plot
    double y_tick_w = 0;      // y tick labels, right of the y label
    double cbar_w = 0;        // vertical colorbar at the right of the cell
    double cbar_h = 0;        // horizontal colorbar beneath the x label (wins when > 0)
    double y_tick_min_w = 0;  // minimum width of the y tick column
    double right_w = 0;       // reserved between the plot and the vertical colorbar

    static CellBands from(const std::array<double, 9>& v) {
        return {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]};
    }
};

// Explicit placement of one axes; clamped into the grid, spans of 0 count as 1.
struct Span {
    std::size_t row = 0, col = 0, rowspan = 1, colspan = 1;
};

struct FigureSpec {
    double width = 0, height = 0;
    std::size_t nrows = 1, ncols = 1;  // 0 counts as 1
    std::vector<CellBands> cells;      // row-major; missing records are all zeros
    double outer_margin = 5.0;
    double hspace = 0.0, wspace = 0.0;
    double suptitle_h = 0.0, legend_w = 0.0;
    std::optional<std::vector<Span>> spans;
    std::optional<std::vector<double>> width_ratios, height_ratios;
};

// Fails only when the grid would not fit the module's allocation limit (MemoryError).
Result<Layout> solve_layout(const FigureSpec& spec);

}  // namespace corvaxel::layout
