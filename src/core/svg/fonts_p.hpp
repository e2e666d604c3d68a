// Internal to svg/: font files as @font-face can load them.
#pragma once

#include <cstdint>
#include <string>

#include "scene/scene.hpp"
#include "util/buffer.hpp"

typedef struct hb_set_t hb_set_t;

namespace corvaxel::svg::detail {

// The face `font.index` (of a file or a collection) as a font file of its own holding what a
// reader needs to draw `characters` as we did: their glyphs and everything the layout tables
// reach from them, plus `glyphs`; no hinting. Empty when the face cannot be opened or subset.
Bytes subset_face(const scene::FontData& font, const hb_set_t* characters, const hb_set_t* glyphs);

// The face's family name (the typographic one where the face has it), kept to the printable
// ASCII characters a quoted CSS name in an XML attribute carries unescaped; empty when none.
std::string family_name(const scene::FontData& font);

}  // namespace corvaxel::svg::detail
