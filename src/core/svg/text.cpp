// Text runs as <text> content with their positions.
#include <algorithm>

#include "svg/detail_p.hpp"
#include "text/clusters.hpp"
#include "util/utf8.hpp"

namespace corvaxel::svg::detail {

void layout_run(const scene::GlyphRun& run, double x, double y, TextLayout& out) {
    out.text.clear();
    out.xs.clear();
    out.ys.clear();
    const auto& glyphs = run.glyphs;
    if (glyphs.empty()) return;
    const std::string_view text = run.text;

    // A run whose glyphs draw one character each, in logical order, keeps a place per character:
    // a reader draws each character on its own there and still gets our glyphs. Anything else
    // (right to left, reordering, ligatures, marks, joining) is one chunk from the run's start,
    // so the reader shapes it as a whole with the embedded face, as we did.
    thread_local std::vector<text::TextRange> ranges;
    text::glyph_text_ranges(run, ranges);
    bool per_character = true;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < glyphs.size() && per_character; ++i) {
        if (ranges[i].begin != pos || ranges[i].end <= pos) {
            per_character = false;
            break;
        }
        utf8_next(text, pos);
        per_character = pos == ranges[i].end;
    }
    per_character = per_character && pos == text.size();

    if (per_character) {
        pos = 0;
        for (const scene::PositionedGlyph& g : glyphs) {
            const char32_t cp = utf8_next(text, pos);
            if (xml_forbidden(cp)) continue;
            append_xml_char(out.text, cp);
            out.xs.push_back(x + double(g.x));
            out.ys.push_back(y + double(g.y));
        }
        return;
    }
    append_xml_text(out.text, text);
    if (out.text.empty()) return;
    // The run's start: its first glyph that moves the pen is a base, placed without an offset.
    const auto base = std::find_if(glyphs.begin(), glyphs.end(), [](const auto& g) { return g.advance != 0; });
    const scene::PositionedGlyph& g = base == glyphs.end() ? glyphs.front() : *base;
    out.xs.push_back(x + double(g.x));
    out.ys.push_back(y + double(g.y));
}

}  // namespace corvaxel::svg::detail
