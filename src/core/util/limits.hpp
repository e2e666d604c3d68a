// The module's one allocation guard, shared by every subsystem that sizes a buffer from input.
#pragma once

namespace corvaxel {

// Largest buffer, in bytes, that one call may allocate (rasters, layers, grids, result arrays).
inline constexpr double kAllocationLimit = 4e9;

}  // namespace corvaxel
