// Vertical metrics read from the raw font tables, with a small process-wide cache, and
// character coverage.
#include <hb.h>

#include <unordered_set>

#include "text/colour.hpp"
#include "text/face.hpp"
#include "text/tables.hpp"
#include "text/text.hpp"
#include "util/utf8.hpp"

namespace corvaxel::text {

RawVMetrics read_vmetrics(const OpenFace& face) {
    const HheaTable hhea = read_hhea(face_table(face, tag("hhea"))).value_or(HheaTable{});
    const auto os2 = read_os2(face_table(face, tag("OS/2")));
    const auto post = read_post(face_table(face, tag("post")));

    RawVMetrics m;
    const float upem = static_cast<float>(face.upem);
    m.units_per_em = upem;
    // Typo metrics are used only for OS/2 version 4 or later with the use-typo-metrics bit set.
    // Otherwise hhea's values are used, with OS/2 filling any that are zero.
    const bool use_typo = os2 && os2->version >= 4 && (os2->fs_selection & Os2Table::kUseTypoMetrics);
    if (use_typo) {
        m.ascender = os2->typo_ascender;
        m.descender = os2->typo_descender;
        m.line_gap = os2->typo_line_gap;
    } else {
        m.ascender = hhea.ascender;
        m.descender = hhea.descender;
        m.line_gap = hhea.line_gap;
        if (os2) {
            // A zero hhea ascender takes the typo ascender, or winAscent when that is zero too.
            // winDescent counts downwards, so it is negated to match the descender's sign. If
            // either hhea value was zero, the line gap becomes the typo gap only when a typo value
            // is set, else 0. For example, hhea ascender 0, typo values 0 and winAscent 900 give
            // ascender 900 and gap 0.
            if (hhea.ascender == 0)
                m.ascender = os2->typo_ascender != 0 ? float(os2->typo_ascender) : float(os2->win_ascent);
            if (hhea.descender == 0)
                m.descender = os2->typo_descender != 0 ? float(os2->typo_descender) : -float(os2->win_descent);
            if (hhea.ascender == 0 || hhea.descender == 0)
                m.line_gap = os2->typo_ascender != 0 || os2->typo_descender != 0 ? os2->typo_line_gap : 0;
        }
    }
    if (post) {
        m.underline_position = post->underline_position;
        m.underline_thickness = post->underline_thickness;
    } else {
        // Without a post table these are fractions of the em: at 1000 units, position -100 and
        // thickness 50.
        m.underline_position = -0.1f * upem;
        m.underline_thickness = 0.05f * upem;
    }
    if (os2) {
        m.strikeout_thickness = os2->strikeout_size;
        m.strikeout_position = os2->strikeout_position;
    } else {
        // At 1000 units this is 250 above the baseline and 50 thick.
        m.strikeout_position = 0.25f * upem;
        m.strikeout_thickness = 0.05f * upem;
    }
    return m;
}

Result<RawVMetrics> raw_vmetrics(const FontData& font) {
    const auto face = open_face(font);
    if (!face) return internal_error("invalid font data");
    return face->vmetrics;
}

Result<VMetrics> font_vmetrics(const FontData& font, float size) {
    const auto raw = raw_vmetrics(font);
    if (!raw) return raw.error();
    const RawVMetrics& r = raw.value();
    // Descender, underline and strikeout positions are negated so they count downwards: size 10,
    // 1000 units and descender -200 give 2.
    const float scale = size / r.units_per_em;
    return VMetrics{r.ascender * scale,           -r.descender * scale,          r.line_gap * scale,
                    -r.underline_position * scale, r.underline_thickness * scale, -r.strikeout_position * scale,
                    r.strikeout_thickness * scale};
}

bool face_covers(const OpenFace* face, char32_t cp) {
    // Glyph 0 is the missing glyph, so mapping to it counts as uncovered; a null face covers
    // nothing.
    hb_codepoint_t glyph = 0;
    return face && hb_font_get_nominal_glyph(face->font.get(), cp, &glyph) && glyph != 0 &&
           glyph_drawable(*face, static_cast<std::uint16_t>(glyph));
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
        // Neutral characters are never reported, and the seen set tests each code point once:
        // "aXbX" with X uncovered gives {X}.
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
    // Every face is opened once here rather than once per character; a face that fails to open
    // covers nothing.
    for (const FontData& f : chain) faces.push_back(open_face(f));
    return uncovered(text, [&](char32_t cp) {
        if (face_covers(face.get(), cp)) return true;
        for (const auto& f : faces)
            if (face_covers(f.get(), cp)) return true;
        return false;
    });
}

}  // namespace corvaxel::text
