// Text runs as <text> content with one position per character.
#include <algorithm>

#include "svg/detail.hpp"
#include "util/utf8.hpp"

namespace corvaxel::svg::detail {

namespace {

void append_escaped(std::string& out, char32_t cp) {
    switch (cp) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: utf8_append(out, cp);
    }
}

}  // namespace

void layout_run(const scene::GlyphRun& run, double x, double y, TextLayout& out) {
    out.text.clear();
    out.xs.clear();
    out.ys.clear();
    const auto& glyphs = run.glyphs;
    if (glyphs.empty()) return;
    const std::string_view text = run.text;

    // Glyphs come in visual order; clusters name the first byte of the characters each draws.
    // Order them by cluster, keeping the visual order inside one cluster.
    thread_local std::vector<std::uint32_t> order;
    order.resize(glyphs.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    const bool monotonic = std::is_sorted(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return glyphs[a].cluster < glyphs[b].cluster;
    });
    if (!monotonic)
        std::stable_sort(order.begin(), order.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return glyphs[a].cluster < glyphs[b].cluster; });

    std::size_t pos = 0;
    std::size_t k = 0;  // index into `order` of the first glyph of the current cluster
    while (pos < text.size()) {
        // The cluster holding byte `pos`: the last one starting at or before it.
        while (k + 1 < order.size()) {
            std::size_t next = k + 1;
            while (next < order.size() && glyphs[order[next]].cluster == glyphs[order[k]].cluster) ++next;
            if (next == order.size() || glyphs[order[next]].cluster > pos) break;
            k = next;
        }
        const std::uint32_t first = glyphs[order[k]].cluster;
        std::size_t end_glyph = k + 1;
        while (end_glyph < order.size() && glyphs[order[end_glyph]].cluster == first) ++end_glyph;
        const std::size_t cluster_end =
            end_glyph < order.size() ? std::min<std::size_t>(glyphs[order[end_glyph]].cluster, text.size()) : text.size();
        // The characters of this cluster share the advance of its glyphs.
        const scene::PositionedGlyph& g = glyphs[order[k]];
        double advance = 0;
        for (std::size_t i = k; i < end_glyph; ++i) advance += glyphs[order[i]].advance;
        std::size_t count = 0;
        for (std::size_t p = std::max<std::size_t>(pos, first); p < cluster_end; ++count) utf8_next(text, p);
        if (count == 0) count = 1;  // `pos` precedes every cluster: place its characters at the first glyph
        const std::size_t stop = std::max(cluster_end, pos + 1);
        for (std::size_t j = 0; pos < stop && pos < text.size(); ++j) {
            const char32_t cp = utf8_next(text, pos);
            if (xml_forbidden(cp)) continue;
            append_escaped(out.text, cp);
            out.xs.push_back(x + double(g.x) + advance * double(j) / double(count));
            out.ys.push_back(y + double(g.y));
        }
    }
}

}  // namespace corvaxel::svg::detail
