// Figure geometry: the layout solver and nice ticks.
#include <array>
#include <optional>
#include <vector>

#include "binder.hpp"
#include "layout/solve.hpp"
#include "layout/ticks.hpp"
#include "module.hpp"
#include "results.hpp"

namespace corvaxel::py {

namespace {

CVX_FUNCTION(nice_ticks, "(vmin, vmax, max_ticks=7)",
             (std::vector<std::pair<double, std::string>>(double, double, std::size_t)),
             "Nice tick values in the interval with labels sharing one number of decimals, as (value, label) pairs.") {
    double vmin = 0, vmax = 0;
    // 7 mirrors the signature's default for max_ticks.
    std::size_t max_ticks = 7;
    if (!args.get_all(vmin, vmax, max_ticks)) return nullptr;
    const std::vector<layout::Tick> ticks = layout::nice_ticks(vmin, vmax, max_ticks);
    // Each tick becomes a (value, label) tuple; steal_tuple releases both new references if either
    // is missing, and list_from drops the whole list on the first failing item.
    return list_from(ticks.size(), [&](std::size_t i) {
        return steal_tuple({to_python(ticks[i].value), to_python(ticks[i].label)});
    });
}

CVX_FUNCTION(solve_layout,
             "(width, height, nrows, ncols, cells, outer_margin=5.0, hspace=0.0, wspace=0.0, suptitle_h=0.0, "
             "legend_w=0.0, spans=None, width_ratios=None, height_ratios=None)",
             (LayoutClass(double, double, std::size_t, std::size_t, std::vector<PyCellBands>, double, double, double,
                          double, double, std::optional<std::vector<PySpan>>, std::optional<std::vector<double>>,
                          std::optional<std::vector<double>>)),
             "Place a grid of axes on the figure: the cell, plot and decoration bands of each, in one pass.\n"
             "cells holds one tuple of nine band sizes per axes, in grid order: (title_h, xlabel_h, ylabel_w,\n"
             "x_tick_h, y_tick_w, cbar_w, cbar_h, y_tick_min_w, right_w); spans, when given, places each axes\n"
             "at (row, col, rowspan, colspan).") {
    layout::FigureSpec spec;
    // Each cell must be a tuple of exactly nine numbers and each span a tuple of exactly four
    // non-negative integers that fit size_t; anything else fails the conversion before the solver
    // runs.
    std::vector<std::array<double, 9>> cells;
    std::optional<std::vector<std::array<std::size_t, 4>>> spans;
    if (!args.get_all(spec.width, spec.height, spec.nrows, spec.ncols, cells, spec.outer_margin, spec.hspace,
                      spec.wspace, spec.suptitle_h, spec.legend_w, spans, spec.width_ratios, spec.height_ratios))
        return nullptr;
    spec.cells.reserve(cells.size());
    // CellBands::from takes the nine sizes in the order the docstring lists them.
    for (const auto& c : cells) spec.cells.push_back(layout::CellBands::from(c));
    // With spans None, spec.spans stays empty; an empty list gives an engaged but empty set of
    // spans.
    if (spans) {
        spec.spans.emplace();
        spec.spans->reserve(spans->size());
        for (const auto& s : *spans) spec.spans->push_back({s[0], s[1], s[2], s[3]});
    }
    // A failed solve becomes a Python exception through raise; a solved layout is moved into a new
    // Python object built by make_layout.
    Result<layout::Layout> solved = layout::solve_layout(spec);
    if (!solved) return raise(solved.error());
    return make_layout(module_state(self), std::move(solved).value());
}

}  // namespace

const AreaTable& layout_area() {
    static const AreaTable table{
        {
            method_def<nice_ticks_def>(),
            method_def<solve_layout_def>(),
        },
        {},
    };
    return table;
}

}  // namespace corvaxel::py
