// The array-taking functions with the fuzzer's numbers: NaN, infinities, subnormals, huge values,
// empty and mismatched lengths, odd grid shapes and bin counts.
#include <cstdint>

#include "input.hpp"
#include "layout/ticks.hpp"
#include "reduce/binning.hpp"
#include "reduce/contour.hpp"
#include "reduce/contourf.hpp"
#include "reduce/ranges.hpp"

using namespace corvaxel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    // xs and ys are drawn separately, so the paired functions below receive them with unrelated
    // lengths.
    const auto xs = in.numbers(64), ys = in.numbers(64);
    // One of eight function groups is chosen per input.
    switch (in.below(8)) {
        case 0: {
            std::optional<std::pair<double, double>> range;
            // Half the time the histogram gets an explicit range whose bounds may be reversed or
            // non-finite.
            if (in.flag()) range = std::pair{in.number(), in.number()};
            (void)reduce::histogram(xs, in.below(300), range, in.flag());
            break;
        }
        case 1: (void)reduce::hist2d(xs, ys, in.below(40), in.below(40), in.number(), in.number(), in.number(), in.number()); break;
        case 2: (void)reduce::hexbin(xs, ys, in.below(20), in.number(), in.number(), in.number(), in.number()); break;
        case 3: (void)reduce::gaussian_kde(xs, ys, in.number()); break;
        case 4: {
            // Grid sides run from 0 to 8 independently of how many values xs holds, so the grid
            // shape and the data size can disagree, including empty grids.
            const std::uint64_t w = in.below(9), h = in.below(9);
            (void)reduce::contour_lines(xs, w, h, in.numbers(4));
            break;
        }
        case 5: {
            const std::uint64_t w = in.below(9), h = in.below(9);
            const auto edges = in.numbers(5);
            // The lookup table and the final count are taken as raw bytes and small integers,
            // which may not match the number of edges.
            const auto lut = in.bytes(24);
            (void)reduce::contourf_image(xs, w, h, edges, lut, in.below(5));
            break;
        }
        case 6:
            (void)reduce::data_range(xs);
            (void)reduce::positive_range(xs);
            (void)reduce::paired_range(xs, ys);
            (void)reduce::offset_range(xs, ys, in.flag());
            break;
        // Tick bounds are arbitrary numbers, and the tick count ranges from 0 to 39.
        case 7: (void)layout::nice_ticks(in.number(), in.number(), in.below(40)); break;
    }
    return 0;
}
