// The module's one allocation guard, shared by every subsystem that sizes a buffer from input,
// and what results cost once the caller holds them, which is what the guard must count.
#pragma once

namespace corvaxel {

// Largest amount of memory, in bytes, that one call may ask for (rasters, layers, grids, results).
inline constexpr double kAllocationLimit = 4e9;

// Results are handed to Python as lists of numbers and tuples, which cost far more than the native
// buffers they come from: a float is a 24-byte object, every list or tuple item an 8-byte slot, a
// tuple a 40-byte header (with its collector links), a list a 56-byte one.
namespace result_bytes {
inline constexpr double kSlot = 8;
inline constexpr double kFloat = 24;                // a float (or an int) itself
inline constexpr double kNumber = kFloat + kSlot;   // a float in a list
inline constexpr double kList = kSlot + 56;          // a list held in a list or tuple, without its items
// A tuple held in a list, with its slots but without its items.
inline constexpr double tuple(int items) { return kSlot + 40 + kSlot * items; }
}  // namespace result_bytes

}  // namespace corvaxel
