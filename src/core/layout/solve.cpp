/*
 * Lays out a figure in one pass. solve_layout rejects grids whose estimated storage passes
 * kAllocationLimit. It splits the inner width, less the legend, into column tracks and the inner
 * height, less the suptitle, into row tracks. It then places each axes on those tracks, either
 * from an explicit span clamped into the grid or one per cell in row-major order. place carves
 * each cell into its plot rectangle and decoration bands; the suptitle and legend strips come
 * last, from the same inner width and height.
 */
#include "layout/solve.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "util/format.hpp"
#include "util/limits.hpp"

namespace corvaxel::layout {

namespace {


// Sizes and start offsets of the tracks along one axis of the grid.
struct Tracks {
    // One entry per track; offsets count from the inner area's start, so place adds the margin
    // and, for rows, the suptitle height.
    std::vector<double> size, offset;
};

// A NaN fails r > 0, so it means equal tracks, just like a zero, negative, infinite or miscounted
// ratio.
bool usable_ratios(const std::optional<std::vector<double>>& ratios, std::size_t n) {
    if (!ratios || ratios->size() != n) return false;
    return std::all_of(ratios->begin(), ratios->end(), [](double r) { return r > 0 && std::isfinite(r); });
}

// n tracks sharing `total` less the gaps between them: by the ratios when there are n of them,
// all positive and finite, else equally.
Tracks tracks(std::size_t n, const std::optional<std::vector<double>>& ratios, double total, double gap) {
    const bool weighted = usable_ratios(ratios, n);
    auto weight = [&](std::size_t k) { return weighted ? (*ratios)[k] : 1.0; };
    double sum = 0;
    for (std::size_t k = 0; k < n; ++k) sum += weight(k);
    // Never negative. Callers pass n ≥ 1, so n - 1 cannot wrap. Example: n = 3, total 100, gap 5
    // and ratios {1, 2, 1} give sizes 22.5, 45, 22.5 at offsets 0, 27.5, 77.5.
    const double avail = std::max(total - static_cast<double>(n - 1) * gap, 0.0);
    Tracks t;
    t.size.resize(n);
    t.offset.resize(n);
    double offset = 0;
    for (std::size_t k = 0; k < n; ++k) {
        t.size[k] = weight(k) * avail / sum;
        t.offset[k] = offset;
        offset += t.size[k] + gap;
    }
    return t;
}

struct Placement {
    std::size_t r0, c0, r1, c1;  // rows [r0, r1), columns [c0, c1)
};

Placement clamp_span(const Span& s, std::size_t nr, std::size_t nc) {
    // A start past the grid lands on the last row or column, and a span is at least 1 and cut to
    // what remains; e.g. nr = 3, row 5, rowspan 4 gives rows [2, 3).
    const std::size_t r0 = std::min(s.row, nr - 1), c0 = std::min(s.col, nc - 1);
    // r0 + rowspan may not fit the integer type; the room left in the grid always does.
    return {r0, c0, r0 + std::min(std::max<std::size_t>(s.rowspan, 1), nr - r0),
            c0 + std::min(std::max<std::size_t>(s.colspan, 1), nc - c0)};
}

AxesLayout place(const Placement& p, const CellBands& b, const Tracks& cols, const Tracks& rows, double m,
                 double suptitle_h) {
    AxesLayout a;
    Rect& cell = a.cell;
    cell.x = m + cols.offset[p.c0];
    cell.y = m + suptitle_h + rows.offset[p.r0];
    cell.w = std::max(cols.offset[p.c1 - 1] + cols.size[p.c1 - 1] - cols.offset[p.c0], 0.0);
    cell.h = std::max(rows.offset[p.r1 - 1] + rows.size[p.r1 - 1] - rows.offset[p.r0], 0.0);

    Rect& plot = a.plot;
    plot.y = cell.y + b.title_h;
    plot.h = std::max(cell.h - b.xlabel_h - b.x_tick_h - b.cbar_h - b.title_h, 0.0);
    // Added to y_tick_w, the max() makes the tick column max(y_tick_w, y_tick_min_w) wide, while
    // the y_tick rectangle keeps the unpadded width.
    plot.x = cell.x + b.ylabel_w + b.y_tick_w + std::max(b.y_tick_min_w - b.y_tick_w, 0.0);
    plot.w = std::max((cell.x + cell.w - b.cbar_w - b.right_w) - plot.x, 0.0);

    a.title = {cell.x, cell.y, cell.w, b.title_h};
    a.ylabel = {cell.x, cell.y, b.ylabel_w, cell.h};
    a.y_tick = {cell.x + b.ylabel_w, plot.y, b.y_tick_w, plot.h};
    a.x_tick = {plot.x, plot.y + plot.h, plot.w, b.x_tick_h};
    a.xlabel = {plot.x, plot.y + plot.h + b.x_tick_h, plot.w, b.xlabel_h};
    // With no horizontal colorbar this is the vertical strip at the cell's right edge, zero wide
    // when cbar_w is 0.
    a.cbar = b.cbar_h > 0 ? Rect{plot.x, plot.y + plot.h + b.x_tick_h + b.xlabel_h, plot.w, b.cbar_h}
                          : Rect{cell.x + cell.w - b.cbar_w, cell.y, b.cbar_w, cell.h};
    return a;
}

}  // namespace

Result<Layout> solve_layout(const FigureSpec& spec) {
    const std::size_t nr = std::max<std::size_t>(spec.nrows, 1), nc = std::max<std::size_t>(spec.ncols, 1);
    const double m = spec.outer_margin;

    // The grid sizes come straight from the caller: refuse what cannot be held before allocating.
    const double count = spec.spans ? static_cast<double>(spec.spans->size())
                                    : static_cast<double>(nr) * static_cast<double>(nc);
    // Counted in double so nr × nc cannot overflow: the axes records plus the size and offset
    // vectors of both track sets.
    const double bytes = count * sizeof(AxesLayout) + (static_cast<double>(nr) + static_cast<double>(nc)) *
                                                          2 * sizeof(double);
    if (bytes > kAllocationLimit) {
        std::string msg = "solve_layout would allocate a " + std::to_string(nr) + " x " + std::to_string(nc) +
                          " grid (";
        append_fixed(msg, bytes / 1e9, 1);
        msg += " GB, limit 4 GB); reduce the grid size";
        return memory_error(std::move(msg));
    }

    const double aw = std::max(spec.width - 2 * m, 0.0);
    const double ah = std::max(std::max(spec.height - 2 * m, 0.0) - spec.suptitle_h, 0.0);
    const Tracks cols = tracks(nc, spec.width_ratios, std::max(aw - spec.legend_w, 0.0), spec.wspace);
    const Tracks rows = tracks(nr, spec.height_ratios, ah, spec.hspace);

    auto bands = [&](std::size_t i) { return i < spec.cells.size() ? spec.cells[i] : CellBands{}; };
    Layout out;
    if (spec.spans) {
        out.axes.reserve(spec.spans->size());
        for (std::size_t i = 0; i < spec.spans->size(); ++i)
            out.axes.push_back(place(clamp_span((*spec.spans)[i], nr, nc), bands(i), cols, rows, m, spec.suptitle_h));
    } else {
        out.axes.reserve(nr * nc);
        for (std::size_t r = 0; r < nr; ++r)
            for (std::size_t c = 0; c < nc; ++c)
                out.axes.push_back(place({r, c, r + 1, c + 1}, bands(r * nc + c), cols, rows, m, spec.suptitle_h));
    }
    out.suptitle = {m, m, aw, spec.suptitle_h};
    out.legend = {m + aw - spec.legend_w, m + spec.suptitle_h, spec.legend_w, ah};
    return out;
}

}  // namespace corvaxel::layout
