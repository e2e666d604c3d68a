/*
 * Maps each glyph of a shaped run back to the byte range of text it draws. The run's distinct
 * cluster offsets, sorted, mark where each cluster's characters start and end. The first glyph
 * that reaches a cluster takes its range.
 */
#include "text/clusters.hpp"

#include <algorithm>

namespace corvaxel::text {

void glyph_text_ranges(const scene::GlyphRun& run, std::vector<TextRange>& out) {
    const auto& glyphs = run.glyphs;
    // Capped so offsets fit the 32-bit range fields.
    const std::uint32_t len = static_cast<std::uint32_t>(std::min<std::size_t>(run.text.size(), UINT32_MAX));
    // Every glyph starts with an empty range, which later glyphs of a taken cluster keep.
    out.assign(glyphs.size(), TextRange{});
    if (glyphs.empty()) return;
    // Distinct cluster offsets in logical order; left-to-right runs arrive sorted already.
    thread_local std::vector<std::uint32_t> starts;
    starts.clear();
    for (const auto& g : glyphs) starts.push_back(std::min(g.cluster, len));
    if (!std::is_sorted(starts.begin(), starts.end())) std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    thread_local std::vector<bool> taken;
    taken.assign(starts.size(), false);
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
        const std::uint32_t c = std::min(glyphs[i].cluster, len);
        const std::size_t k = std::size_t(std::lower_bound(starts.begin(), starts.end(), c) - starts.begin());
        if (taken[k]) continue;
        taken[k] = true;
        // Example: text of 8 bytes, clusters [0,0,3,5] give starts [0,3,5] and ranges [0,3),
        // empty, [3,5), [5,8). Clusters [5,3,0,0] of a right-to-left run give [5,8), [3,5), [0,3),
        // empty.
        out[i].begin = k == 0 ? 0 : c;
        out[i].end = k + 1 < starts.size() ? starts[k + 1] : len;
    }
}

}  // namespace corvaxel::text
