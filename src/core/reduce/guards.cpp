/*
 * Implements the two checks made before allocation. Each returns an empty Status on success, or an
 * error whose message starts with the calling function's name.
 */
#include "reduce/guards_p.hpp"

#include "util/format.hpp"

namespace corvaxel::reduce {

Status check_grid(std::string_view function, std::uint64_t values, std::uint64_t w, std::uint64_t h) {
    std::uint64_t cells = 0;
    // This catches a w × h product past 2^64 before the comparison below.
    if (__builtin_mul_overflow(w, h, &cells))
        return value_error(std::string(function) + ": grid shape " + std::to_string(w) + "x" + std::to_string(h) +
                           " overflows");
    if (values < cells)
        return value_error(std::string(function) + ": grid is " + std::to_string(w) + "x" + std::to_string(h) +
                           " = " + std::to_string(cells) + " values but only " + std::to_string(values) +
                           " were given; rows must all be the same length");
    return {};
}

Status check_allocation(std::string_view function, std::string_view what, double bytes) {
    if (!(bytes > kAllocationLimit)) return {};
    return memory_error(std::string(function) + " would allocate " + std::string(what) + " (" +
                        format_fixed(bytes / 1e9, 1) + " GB, limit 4 GB); reduce the resolution or the bin count");
}

}  // namespace corvaxel::reduce
