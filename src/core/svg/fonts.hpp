// Internal to svg/: font files as @font-face can load them.
#pragma once

#include <cstdint>
#include <span>

#include "scene/scene.hpp"
#include "util/buffer.hpp"

namespace corvaxel::svg::detail {

// The face `font.index` of a collection as a font file of its own (its tables copied into a new
// directory); empty when the face cannot be opened.
Bytes standalone_face(const scene::FontData& font);

}  // namespace corvaxel::svg::detail
