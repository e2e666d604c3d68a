// The fixed registry of built-in colormaps (256-entry RGB tables, reversible with an "_r"
// suffix) and categorical palettes. Constant data compiled into the module; lookups are pure
// reads and never fail, an unknown name is simply absent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "color/colorspace.hpp"

namespace corvaxel::color {

enum class Category : std::uint8_t { PerceptuallyUniform, Sequential, Diverging, Cyclic, Miscellaneous };

inline constexpr std::size_t kTableSize = 256;

// Colormap names in registry order (byte order), all of them or those of one category.
std::vector<std::string_view> colormap_names();
std::vector<std::string_view> colormap_names(Category category);

// The table of a registered name, or of its base name reversed for a name ending in "_r".
std::optional<std::vector<Rgb>> colormap_table(std::string_view name);

std::vector<std::string_view> palette_names();
// The colours of a palette, in stored order (exact name only).
std::optional<std::vector<Rgb>> categorical_palette(std::string_view name);

}  // namespace corvaxel::color
