// Figure layout: the rectangles reserved for every axes and its decorations.
#pragma once

#include <vector>

namespace corvaxel::layout {

// Points, figure coordinates, y down.
struct Rect {
    double x = 0, y = 0, w = 0, h = 0;
};

struct AxesLayout {
    Rect cell, plot, title, xlabel, ylabel, x_tick, y_tick, cbar;
};

struct Layout {
    std::vector<AxesLayout> axes;
    Rect suptitle, legend;
};

}  // namespace corvaxel::layout
