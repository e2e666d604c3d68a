// The module's one allocation guard, shared by every subsystem that sizes a buffer from input.
// What a result costs once the caller holds it in its own form is the caller's to say: functions
// whose results are large take that cost per item and count it with their own buffers.
#pragma once

namespace corvaxel {

// Largest amount of memory, in bytes, that one call may ask for (rasters, layers, grids, results).
inline constexpr double kAllocationLimit = 4e9;

}  // namespace corvaxel
