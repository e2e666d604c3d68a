// Vertical metrics read from the raw font tables, with a small process-wide cache, and
// character coverage.
#include <hb.h>

#include <map>
#include <mutex>
#include <unordered_set>

#include "text/face.hpp"
#include "text/text.hpp"
#include "util/utf8.hpp"

namespace corvaxel::text {

Result<RawVMetrics> raw_vmetrics(const FontData& font) {
    const auto face = open_face(font);
    if (!face) return internal_error("invalid font data");
    const TableReader hhea{face_table(*face, tag("hhea"))};
    const TableReader os2{face_table(*face, tag("OS/2"))};
    const TableReader post{face_table(*face, tag("post"))};
    const bool has_os2 = os2.data.size() >= 78;  // the size of a version 0 table
    const bool has_post = post.data.size() >= 32;

    RawVMetrics m;
    const float upem = static_cast<float>(face->upem);
    m.units_per_em = upem;
    const float typo_ascender = os2.i16(68), typo_descender = os2.i16(70), typo_gap = os2.i16(72);
    const bool use_typo = has_os2 && os2.u16(0) >= 4 && (os2.u16(62) & 0x80);
    if (use_typo) {
        m.ascender = typo_ascender;
        m.descender = typo_descender;
        m.line_gap = typo_gap;
    } else {
        const float ascender = hhea.i16(4), descender = hhea.i16(6), gap = hhea.i16(8);
        m.ascender = ascender;
        if (ascender == 0 && has_os2) m.ascender = typo_ascender != 0 ? typo_ascender : float(os2.u16(74));
        m.descender = descender;
        if (descender == 0 && has_os2) m.descender = typo_descender != 0 ? typo_descender : -float(os2.u16(76));
        m.line_gap = gap;
        if ((ascender == 0 || descender == 0) && has_os2)
            m.line_gap = typo_ascender != 0 || typo_descender != 0 ? typo_gap : 0;
    }
    if (has_post) {
        m.underline_position = post.i16(8);
        m.underline_thickness = post.i16(10);
    } else {
        m.underline_position = -0.1f * upem;
        m.underline_thickness = 0.05f * upem;
    }
    if (has_os2) {
        m.strikeout_thickness = os2.i16(26);
        m.strikeout_position = os2.i16(28);
    } else {
        m.strikeout_position = 0.25f * upem;
        m.strikeout_thickness = 0.05f * upem;
    }
    return m;
}

namespace {

// Keyed by the face's bytes and its index: the faces of one collection share their bytes but
// not their metrics. Each entry holds the bytes, so its key stays valid.
constexpr std::size_t kMaxCachedFaces = 64;
std::mutex vmetrics_lock;
std::map<std::pair<const void*, std::uint32_t>, std::pair<SharedBytes, RawVMetrics>> vmetrics_cache;

}  // namespace

Result<VMetrics> font_vmetrics(const FontData& font, float size) {
    std::lock_guard guard(vmetrics_lock);
    const auto key = std::make_pair(static_cast<const void*>(font.bytes.get()), font.index);
    auto it = vmetrics_cache.find(key);
    if (it == vmetrics_cache.end()) {
        if (vmetrics_cache.size() >= kMaxCachedFaces) vmetrics_cache.clear();
        auto raw = raw_vmetrics(font);
        if (!raw) return raw.error();
        it = vmetrics_cache.emplace(key, std::make_pair(font.bytes, raw.value())).first;
    }
    const RawVMetrics& r = it->second.second;
    const float scale = size / r.units_per_em;
    return VMetrics{r.ascender * scale,           -r.descender * scale,          r.line_gap * scale,
                    -r.underline_position * scale, r.underline_thickness * scale, -r.strikeout_position * scale,
                    r.strikeout_thickness * scale};
}

std::size_t vmetrics_cache_size() {
    std::lock_guard guard(vmetrics_lock);
    return vmetrics_cache.size();
}

bool face_covers(const OpenFace* face, char32_t cp) {
    hb_codepoint_t glyph = 0;
    return face && hb_font_get_nominal_glyph(face->font, cp, &glyph) && glyph != 0;
}

namespace {

// Appends each character the predicate rejects once, in order of first occurrence.
template <class Covered>
std::vector<char32_t> uncovered(std::string_view text, Covered&& covered) {
    std::vector<char32_t> out;
    std::unordered_set<char32_t> seen;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t cp = utf8_next(text, pos);
        if (is_neutral(cp) || seen.count(cp)) continue;
        seen.insert(cp);
        if (!covered(cp)) out.push_back(cp);
    }
    return out;
}

}  // namespace

bool covers(const FontData& font, char32_t cp) { return face_covers(open_face(font).get(), cp); }

std::vector<char32_t> missing_glyphs(const FontData& font, std::string_view text) {
    const auto face = open_face(font);
    return uncovered(text, [&](char32_t cp) { return face_covers(face.get(), cp); });
}

std::vector<char32_t> missing_with_fallback(const FontData& font, std::span<const FontData> chain,
                                            std::string_view text) {
    const auto face = open_face(font);
    std::vector<std::shared_ptr<const OpenFace>> faces;
    for (const FontData& f : chain) faces.push_back(open_face(f));
    return uncovered(text, [&](char32_t cp) {
        if (face_covers(face.get(), cp)) return true;
        for (const auto& f : faces)
            if (face_covers(f.get(), cp)) return true;
        return false;
    });
}

}  // namespace corvaxel::text
