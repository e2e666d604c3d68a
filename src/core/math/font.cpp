/*
 * Wraps one parsed face for the math engine on top of HarfBuzz. open parses the bytes once, keeps
 * the units per em, and records whether a MATH table and its constants subtable are present; every
 * later query reads through the shared font handle. Queries answer in font units unless they take
 * a size, in which case they multiply by scale(size), which is size over units per em. Lookups
 * that need the MATH table return a neutral value (zero, the glyph itself, an empty list) when the
 * face lacks one. outline hands the glyph's contours to an Outliner that appends scene path
 * segments.
 */
#include "math/font_p.hpp"

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "text/tables.hpp"

namespace corvaxel::math {

namespace {

// Maps each Constant enumerator to the HarfBuzz constant at the same position, because constant()
// indexes this array by the enumerator's value; an entry added to one list must go in the same
// place in the other.
constexpr hb_ot_math_constant_t kHbConstant[] = {
    HB_OT_MATH_CONSTANT_SCRIPT_PERCENT_SCALE_DOWN,
    HB_OT_MATH_CONSTANT_SCRIPT_SCRIPT_PERCENT_SCALE_DOWN,
    HB_OT_MATH_CONSTANT_DISPLAY_OPERATOR_MIN_HEIGHT,
    HB_OT_MATH_CONSTANT_AXIS_HEIGHT,
    HB_OT_MATH_CONSTANT_SUBSCRIPT_SHIFT_DOWN,
    HB_OT_MATH_CONSTANT_SUBSCRIPT_TOP_MAX,
    HB_OT_MATH_CONSTANT_SUBSCRIPT_BASELINE_DROP_MIN,
    HB_OT_MATH_CONSTANT_SUPERSCRIPT_SHIFT_UP,
    HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MIN,
    HB_OT_MATH_CONSTANT_SUPERSCRIPT_BASELINE_DROP_MAX,
    HB_OT_MATH_CONSTANT_SUB_SUPERSCRIPT_GAP_MIN,
    HB_OT_MATH_CONSTANT_SUPERSCRIPT_BOTTOM_MAX_WITH_SUBSCRIPT,
    HB_OT_MATH_CONSTANT_SPACE_AFTER_SCRIPT,
    HB_OT_MATH_CONSTANT_UPPER_LIMIT_GAP_MIN,
    HB_OT_MATH_CONSTANT_UPPER_LIMIT_BASELINE_RISE_MIN,
    HB_OT_MATH_CONSTANT_LOWER_LIMIT_GAP_MIN,
    HB_OT_MATH_CONSTANT_LOWER_LIMIT_BASELINE_DROP_MIN,
    HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_SHIFT_UP,
    HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_SHIFT_DOWN,
    HB_OT_MATH_CONSTANT_FRACTION_NUMERATOR_GAP_MIN,
    HB_OT_MATH_CONSTANT_FRACTION_RULE_THICKNESS,
    HB_OT_MATH_CONSTANT_FRACTION_DENOMINATOR_GAP_MIN,
    HB_OT_MATH_CONSTANT_RADICAL_VERTICAL_GAP,
    HB_OT_MATH_CONSTANT_RADICAL_RULE_THICKNESS,
    HB_OT_MATH_CONSTANT_RADICAL_EXTRA_ASCENDER,
    HB_OT_MATH_CONSTANT_RADICAL_KERN_BEFORE_DEGREE,
    HB_OT_MATH_CONSTANT_RADICAL_KERN_AFTER_DEGREE,
    HB_OT_MATH_CONSTANT_RADICAL_DEGREE_BOTTOM_RAISE_PERCENT,
};
// This check catches a count mismatch between the array and the enum at compile time, but not a
// swapped order.
static_assert(std::size(kHbConstant) == static_cast<std::size_t>(Constant::Count));

}  // namespace

std::optional<MathFont> MathFont::open(const scene::FontData& data) {
    auto face = text::open_face(data);
    // A face with zero units per em is refused because scale() divides by upem.
    if (!face || face->upem == 0) return std::nullopt;
    MathFont f;
    f.data_ = data;
    f.face_ = std::move(face);
    f.upem_ = static_cast<float>(f.face_->upem);
    f.has_math_ = hb_ot_math_has_data(f.face_->face.get());
    if (f.has_math_) {
        // HarfBuzz answers zeros for a MATH table without constants; those faces take the
        // fallbacks instead, so the header's constants offset is looked at here.
        const auto header = text::read_math_header(text::face_table(*f.face_, text::tag("MATH")));
        f.has_constants_ = header && header->constants_offset != 0;
    }
    return f;
}

std::uint16_t MathFont::glyph(char32_t c) const {
    hb_codepoint_t g = 0;
    // Glyph ids above 0xFFFF cannot fit the 16-bit ids used throughout, so they read as missing,
    // just like an unmapped character.
    if (!hb_font_get_nominal_glyph(face_->font.get(), c, &g) || g > 0xFFFF) return 0;
    return static_cast<std::uint16_t>(g);
}

float MathFont::advance_units(std::uint16_t glyph) const {
    // An out-of-range id gives zero advance instead of being passed on to HarfBuzz.
    if (glyph >= hb_face_get_glyph_count(face_->face.get())) return 0;
    return static_cast<float>(hb_font_get_glyph_h_advance(face_->font.get(), glyph));
}

GlyphBounds MathFont::bounds(std::uint16_t glyph) const {
    hb_glyph_extents_t e{};
    if (!hb_font_get_glyph_extents(face_->font.get(), glyph, &e)) return {};
    // HarfBuzz extents give the top-left bearing and a height that is negative for y-up ink. For
    // example, y_bearing 700 and height -720 become y_max 700 and y_min -20. A failed lookup gives
    // all zeros.
    return {float(e.x_bearing), float(e.y_bearing + e.height), float(e.x_bearing + e.width), float(e.y_bearing)};
}

float MathFont::italic(std::uint16_t glyph, float size) const {
    if (!has_math_) return 0;
    return float(hb_ot_math_get_glyph_italics_correction(face_->font.get(), glyph)) * scale(size);
}

float MathFont::math_kern(std::uint16_t glyph, Corner corner, float height, float size) const {
    if (!has_math_) return 0;
    // The kern value belongs to the first correction height above the requested one; the table's
    // heights are whole font units, so "h < height" is "floor(h) + 1 <= height", the form the
    // face's own lookup answers.
    const double h = std::floor(double(height) / scale(size)) + 1;
    const double lim = std::numeric_limits<hb_position_t>::max() / 2;
    // The value is clamped to half the hb_position_t maximum so the conversion stays in range. A
    // NaN or infinite h, such as from size 0 dividing by a zero scale, queries at height 0.
    const auto units = static_cast<hb_position_t>(std::isfinite(h) ? std::clamp(h, -lim, lim) : 0);
    // Corner's values follow the same order as hb_ot_math_kern_t, so a plain cast selects the
    // corner.
    const auto kern = static_cast<hb_ot_math_kern_t>(corner);
    return float(hb_ot_math_get_glyph_kerning(face_->font.get(), glyph, kern, units)) * scale(size);
}

std::uint16_t MathFont::vertical_variant(std::uint16_t glyph, float size, float height) const {
    if (!has_math_) return glyph;
    // Variants are fetched 32 at a time. Each call sets count to the number filled and returns the
    // total, and start advances until all have been seen.
    hb_ot_math_glyph_variant_t variants[32];
    const float s = scale(size);
    unsigned start = 0;
    std::uint16_t last = glyph;
    for (;;) {
        unsigned count = std::size(variants);
        const unsigned total =
            hb_ot_math_get_glyph_variants(face_->font.get(), glyph, HB_DIRECTION_BTT, start, &count, variants);
        for (unsigned i = 0; i < count; ++i) {
            last = static_cast<std::uint16_t>(variants[i].glyph);
            // Advances are in font units and are scaled before being compared with the height in
            // points. If none reaches it, the loop ends returning last, the final variant listed.
            if (float(variants[i].advance) * s >= height) return last;
        }
        start += count;
        // A batch of zero also ends the loop, so it cannot spin when start never reaches total.
        if (count == 0 || start >= total) return last;
    }
}

std::vector<AssemblyPart> MathFont::vertical_assembly(std::uint16_t glyph) const {
    std::vector<AssemblyPart> out;
    if (!has_math_) return out;
    // Parts are read in batches of 16, in the same way as the variants. The assembly's italic
    // correction is not requested, which is why nullptr is passed.
    hb_ot_math_glyph_part_t parts[16];
    unsigned start = 0;
    for (;;) {
        unsigned count = std::size(parts);
        const unsigned total =
            hb_ot_math_get_glyph_assembly(face_->font.get(), glyph, HB_DIRECTION_BTT, start, &count, parts, nullptr);
        for (unsigned i = 0; i < count; ++i)
            out.push_back({static_cast<std::uint16_t>(parts[i].glyph), float(parts[i].start_connector_length),
                           float(parts[i].end_connector_length), float(parts[i].full_advance),
                           (parts[i].flags & HB_OT_MATH_GLYPH_PART_FLAG_EXTENDER) != 0});
        start += count;
        if (count == 0 || start >= total) return out;
    }
}

float MathFont::min_connector_overlap() const {
    return has_math_ ? float(hb_ot_math_get_min_connector_overlap(face_->font.get(), HB_DIRECTION_BTT)) : 0.0f;
}

float MathFont::constant(Constant c) const {
    // A face whose MATH table has no constants subtable answers 0 for every constant, as open
    // decided.
    if (!has_constants_) return 0;
    return float(hb_ot_math_get_constant(face_->font.get(), kHbConstant[static_cast<std::size_t>(c)]));
}

void MathFont::outline(std::uint16_t glyph, double s, double tx, double ty, scene::Path& out, double stretch) const {
    // The horizontal scale is s and the vertical scale is s times stretch, so a stretched glyph
    // grows only in height.
    Outliner pen(&out, tx, ty, s, s * stretch);
    text::draw_outline(*face_, glyph, pen);
}

}  // namespace corvaxel::math
