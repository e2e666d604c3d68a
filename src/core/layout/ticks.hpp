// "Nice" ticks for a linear axis: steps of 1, 2, 2.5 or 5 times a power of ten, at most the
// number asked for, labels with one shared number of decimals.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace corvaxel::layout {

struct Tick {
    double value = 0;
    std::string label;
};

// Ends in either order; max_ticks below 2 counts as 2. Values ascend. Non-finite or equal ends
// give one tick.
std::vector<Tick> nice_ticks(double vmin, double vmax, std::size_t max_ticks);

}  // namespace corvaxel::layout
