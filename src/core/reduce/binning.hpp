// Binning and density: 1D histograms, 2D count grids, hexagonal binning and Gaussian kernel
// density. Non-finite samples are skipped by the counters and propagate into the density.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace corvaxel::reduce {

struct Histogram {
    std::vector<double> edges;   // bins + 1 edges, lo first
    std::vector<double> counts;  // counts, or densities when asked for
};

// The allocation guards of these functions count their own buffers and, per item, what the
// caller will spend holding the result in its own form (`item_bytes` per number, `cell_bytes` per
// hexagon): the limit is on what the whole call costs.

// `bins` 0 counts as 1. Without a range (or with a non-finite end) the range is the finite
// extent of the values, (0, 1) when there is none; a value equal to the upper end falls in the
// last bin. Memory error when the edges and counts would pass the allocation limit.
Result<Histogram> histogram(std::span<const double> values, std::uint64_t bins,
                            std::optional<std::pair<double, double>> range, bool density, double item_bytes = 0);

// Counts of the points inside [xlo, xhi] × [ylo, yhi] on an nx × ny grid, index ix + nx × iy.
Result<std::vector<double>> hist2d(std::span<const double> xs, std::span<const double> ys, std::uint64_t nx,
                                   std::uint64_t ny, double xlo, double xhi, double ylo, double yhi,
                                   double item_bytes = 0);

struct HexCell {
    double x = 0, y = 0;  // centre
    double count = 0;
};

struct Hexbin {
    // Every centre of both lattices: the integer lattice row by row, then the half-offset one.
    std::vector<HexCell> cells;
    double sx = 0, sy = 0;  // cell size
};

Result<Hexbin> hexbin(std::span<const double> xs, std::span<const double> ys, std::uint64_t gridsize, double xlo,
                      double xhi, double ylo, double yhi, double cell_bytes = 0);

// Density of the samples at every grid point. A bandwidth that is not positive selects Scott's
// rule (1.0 when that is not positive either).
std::vector<double> gaussian_kde(std::span<const double> samples, std::span<const double> grid, double bandwidth);

}  // namespace corvaxel::reduce
