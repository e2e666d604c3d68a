// Internal to reduce/: the two checks every grid-shaped reduction runs before it allocates: the grid shape against the
// number of values given, and the size of a result buffer against the module's allocation limit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/format.hpp"
#include "util/limits.hpp"
#include "util/result.hpp"

namespace corvaxel::reduce {

// A w × h grid needs w × h values; more are fine (the surplus is ignored). Value error when
// w × h overflows or when fewer values were given.
Status check_grid(std::string_view function, std::uint64_t values, std::uint64_t w, std::uint64_t h);

// Memory error when `bytes` exceeds the limit; `what` describes the buffer ("200 x 100 bins").
// Bytes come as a double so that absurd sizes are reported rather than wrapped.
Status check_allocation(std::string_view function, std::string_view what, double bytes);

}  // namespace corvaxel::reduce
