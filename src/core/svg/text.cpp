// Text runs as <text> content with one position per character.
#include <algorithm>

#include "svg/detail.hpp"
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
    const std::uint32_t len = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), UINT32_MAX));

    // The glyph that carries each cluster's characters, in text order, with the advance of all
    // the glyphs of its cluster (a base and its marks move the pen together).
    struct Carrier {
        std::uint32_t begin, end, key;
        std::size_t glyph;
        double advance;
    };
    thread_local std::vector<text::TextRange> ranges;
    thread_local std::vector<Carrier> carriers;
    text::glyph_text_ranges(run, ranges);
    carriers.clear();
    for (std::size_t i = 0; i < glyphs.size(); ++i)
        if (ranges[i].end > ranges[i].begin)
            carriers.push_back({ranges[i].begin, ranges[i].end, std::min(glyphs[i].cluster, len), i, 0.0});
    auto by_key = [](const Carrier& a, const Carrier& b) { return a.key < b.key; };
    if (!std::is_sorted(carriers.begin(), carriers.end(), by_key)) std::sort(carriers.begin(), carriers.end(), by_key);
    for (const auto& g : glyphs) {
        const std::uint32_t key = std::min(g.cluster, len);
        auto it = std::lower_bound(carriers.begin(), carriers.end(), key,
                                   [](const Carrier& c, std::uint32_t k) { return c.key < k; });
        if (it != carriers.end() && it->key == key) it->advance += g.advance;
    }

    std::size_t pos = 0;
    for (const Carrier& c : carriers) {
        pos = std::max<std::size_t>(pos, c.begin);
        // The characters of the cluster share its advance evenly (a ligature's letters).
        std::size_t count = 0;
        for (std::size_t p = pos; p < c.end; ++count) utf8_next(text, p);
        const scene::PositionedGlyph& g = glyphs[c.glyph];
        for (std::size_t j = 0; pos < c.end; ++j) {
            const char32_t cp = utf8_next(text, pos);
            if (xml_forbidden(cp)) continue;
            append_xml_char(out.text, cp);
            out.xs.push_back(x + double(g.x) + c.advance * double(j) / double(count));
            out.ys.push_back(y + double(g.y));
        }
    }
}

}  // namespace corvaxel::svg::detail
