// Which characters each glyph of a shaped run draws: the link from glyphs back to text that
// vector documents need to make their text selectable and searchable.
#pragma once

#include <cstdint>
#include <vector>

#include "scene/scene.hpp"

namespace corvaxel::text {

// Byte ranges of the run's text, one per glyph (in the run's visual order). A cluster's characters
// run from its offset up to the next larger cluster offset (the text's end for the last). The
// first glyph of a cluster in visual order carries them (a ligature all of its characters), later
// glyphs of the same cluster an empty range; text before the smallest cluster goes with it.
// Offsets past the text are capped at its length.
struct TextRange {
    std::uint32_t begin = 0, end = 0;
};
void glyph_text_ranges(const scene::GlyphRun& run, std::vector<TextRange>& out);

}  // namespace corvaxel::text
