// Finite extents of plot data for autoscaling: one pass each, NaN and infinities skipped.
#pragma once

#include <optional>
#include <span>

namespace corvaxel::reduce {

struct Range {
    double min = 0, max = 0;
};

struct PairedRange {
    Range x, y;
};

// Comparisons are strict: among equal values (0.0 and -0.0) the first one seen is kept.
// Every function answers nullopt when no element qualifies.

// Over the finite values.
std::optional<Range> data_range(std::span<const double> values);
// Over the finite values > 0.
std::optional<Range> positive_range(std::span<const double> values);
// Over the vertices (xs[i], ys[i]) with both coordinates finite; the longer array's surplus is ignored.
std::optional<PairedRange> paired_range(std::span<const double> xs, std::span<const double> ys);
// Over the finite values[i] - offsets[i] and values[i] + offsets[i], or only the latter when
// one-sided; the longer array's surplus is ignored.
std::optional<Range> offset_range(std::span<const double> values, std::span<const double> offsets, bool two_sided);

}  // namespace corvaxel::reduce
