// Internal to svg/: the pieces of the writer that tests reach directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scene/scene.hpp"
#include "util/utf8.hpp"

namespace corvaxel::svg::detail {

// Fixed-point with three decimals, correctly rounded (ties to even), "-0.000" for negative zero.
void append_num(std::string& out, double v);

// `M x y L x y Q … C … Z` with three-decimal coordinates, commands separated by one space, read
// by the subpath rules every backend shares (scene/drawable.hpp). Returns false (leaving `out`
// as it was) when the path has no line or curve or a coordinate that is not finite: such a path
// draws nothing in the raster renderer either.
bool append_path_data(std::string& out, const scene::Path& path);

// "#rrggbb".
void append_color(std::string& out, scene::Color c);

// One run's <text> content (escaped for XML) and its positions (node origin + glyph offset). A
// run whose glyphs each draw one character, in logical order, places every character at its
// glyph, leaving out characters a document cannot carry; any other run (right to left,
// reordered, ligatures, marks) is one chunk at the start of its first base glyph, for the
// reader to shape as a whole.
struct TextLayout {
    std::string text;
    std::vector<double> xs, ys;  // one per character of `text`, or a single start
};
void layout_run(const scene::GlyphRun& run, double x, double y, TextLayout& out);

}  // namespace corvaxel::svg::detail
