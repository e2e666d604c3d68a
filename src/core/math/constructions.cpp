// The constructions built from boxes: scripts and limits, large operators, fractions, radicals,
// stretchy delimiters, accents and matrices. Distances come from the primary math face's MATH
// constants, each with a fallback in em for a face without them.
#include <algorithm>
#include <cmath>
#include <limits>

#include "math/engine_p.hpp"

namespace corvaxel::math {

namespace {

// Fallbacks in em, in the order of Constant; the two percentages and the raise are fractions.
constexpr float kFallback[] = {
    0.7f, 0.5f, 1.4f, 0.25f, 0.15f, 0.4f,  0.05f, 0.45f, 0.125f, 0.3f, 0.2f,  0.35f, 0.04f, 0.1f,
    0.15f, 0.1f, 0.3f, 0.4f,  0.4f,  0.04f, 0.04f, 0.04f, 0.05f,  0.04f, 0.04f, 0.05f, -0.1f, 0.6f,
};
// Every Constant must have a fallback entry.
static_assert(std::size(kFallback) == static_cast<std::size_t>(Constant::Count));

// The face and glyph a math character is set with: the primary face, else the secondary one, else
// the primary face's missing-glyph shape.
struct Picked {
    const MathFont* face;
    std::uint16_t glyph;
    bool primary;
};

Picked pick(const Faces& faces, char32_t c) {
    // Glyph 0 means not found. When neither face has the character, glyph 0 of the primary face is
    // used, still flagged primary.
    if (const std::uint16_t g = faces.primary.glyph(c)) return {&faces.primary, g, true};
    if (faces.secondary)
        if (const std::uint16_t g = faces.secondary->glyph(c)) return {&*faces.secondary, g, false};
    return {&faces.primary, 0, true};
}

// A glyph grown to a height: a variant, or (where the largest variant falls short and the face
// offers one) an assembly of parts stacked bottom to top.
struct Stretched {
    const MathFont* face = nullptr;
    std::uint16_t glyph = 0;
    std::vector<std::pair<std::uint16_t, float>> parts;  // glyph and its rise, font units
    GlyphBounds bounds;
    float advance = 0;  // font units
    float stretch = 1;  // heights drawn times this (bounds included)
};

// A glyph whose variants and pieces all fall short of the height is drawn stretched vertically to
// it, so a delimiter or sign always covers what it encloses.
void stretch_to(Stretched& st, float s, float height) {
    // The ink height in output units is the bounds' height times the scale. Empty or NaN ink, and
    // ink already reaching the height, are left alone; e.g. ink 8 under height 12 gives stretch
    // 1.5, with the bounds scaled by it.
    const float ink = (st.bounds.y_max - st.bounds.y_min) * s;
    if (!(ink > 0) || !(ink < height)) return;
    st.stretch = height / ink;
    st.bounds.y_min *= st.stretch;
    st.bounds.y_max *= st.stretch;
}

// Stretched glyphs beyond the largest variant repeat their extenders; `budget` (repeats left for
// the segment) bounds the outline data that a pathological label can ask for.
Stretched stretch(const MathFont& face, std::uint16_t base, float size, float height, int& budget) {
    Stretched out;
    out.face = &face;
    out.glyph = face.vertical_variant(base, size, height);
    out.bounds = face.bounds(out.glyph);
    out.advance = face.advance_units(out.glyph);
    const float s = face.scale(size);
    // The variant is taken first; a non-finite height or a variant already tall enough ends here.
    if (!std::isfinite(height) || (out.bounds.y_max - out.bounds.y_min) * s >= height) return out;
    // With the budget spent no assembly is tried, so the variant is only stretched.
    const auto parts = budget > 0 ? face.vertical_assembly(base) : std::vector<AssemblyPart>{};
    if (parts.empty()) {
        stretch_to(out, s, height);
        return out;
    }
    // Works in font units; a negative minimum overlap counts as 0.
    const float target = height / s, o = std::max(face.min_connector_overlap(), 0.0f);
    float fixed = 0, ext = 0;
    int nf = 0, ne = 0;
    // Sums the full advances of extenders and fixed parts separately and counts each kind.
    for (const auto& p : parts) (p.extender ? ext : fixed) += p.full_advance, ++(p.extender ? ne : nf);
    const float base_len = fixed - float(std::max(nf - 1, 0)) * o;
    int reps = 0;
    // Each round of extenders adds ext - ne·o, and the count is capped at budget. Example: fixed
    // parts totalling 1000 with nf = 2 and o = 50 give base_len 950; one extender of 400 adds 350
    // a round, so target 2000 needs ceil(1050 / 350) = 3 repeats.
    if (ne > 0 && ext - float(ne) * o > 0 && target > base_len)
        reps = static_cast<int>(std::min<double>(std::ceil((target - base_len) / (ext - float(ne) * o)), budget));
    // Every assembly costs at least 1, so the budget runs out even when no extenders repeat.
    budget -= std::max(reps, 1);
    std::vector<const AssemblyPart*> seq;
    // Parts in face order, each extender repeated reps times and omitted when reps is 0.
    for (const auto& p : parts)
        for (int k = 0; k < (p.extender ? reps : 1); ++k) seq.push_back(&p);
    // An assembly of extenders alone with no repeats leaves the variant unchanged and unstretched.
    if (seq.empty()) return out;
    float total = 0, room = std::numeric_limits<float>::infinity();
    for (std::size_t k = 0; k < seq.size(); ++k) {
        total += seq[k]->full_advance;
        // room is the least connector length over every joint, less o: how much further each joint
        // may overlap.
        if (k > 0) room = std::min(room, std::min(seq[k - 1]->end_connector, seq[k]->start_connector) - o);
    }
    float overlap = o;
    if (seq.size() > 1) {
        // The overshoot at minimum overlap is spread evenly over the joints, within room. Example:
        // four parts totalling 2100 with o = 50 span 1950; for target 1800 each joint overlaps 50
        // + 50 = 100, if room allows.
        const float excess = total - float(seq.size() - 1) * o - target;
        if (excess > 0) overlap += std::clamp(excess / float(seq.size() - 1), 0.0f, std::max(room, 0.0f));
    }
    GlyphBounds u{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                  std::numeric_limits<float>::lowest(), std::numeric_limits<float>::lowest()};
    float rise = 0, advance = 0;
    for (const AssemblyPart* p : seq) {
        const GlyphBounds b = face.bounds(p->glyph);
        u = {std::min(u.x_min, b.x_min), std::min(u.y_min, b.y_min + rise), std::max(u.x_max, b.x_max),
             std::max(u.y_max, b.y_max + rise)};
        advance = std::max(advance, face.advance_units(p->glyph));
        out.parts.emplace_back(p->glyph, rise);
        // The next part starts its full advance less the overlap higher up.
        rise += p->full_advance - overlap;
    }
    out.bounds = u;
    out.advance = advance;
    // An assembly still short, for instance with its repeats capped by the budget, is stretched to
    // cover the rest.
    stretch_to(out, s, height);
    return out;
}

// ty is the baseline in y-down coordinates, so each part's rise, scaled by s and the stretch, is
// subtracted.
void draw_stretched(const Stretched& st, double s, double tx, double ty, scene::Path& path) {
    if (st.parts.empty()) {
        st.face->outline(st.glyph, s, tx, ty, path, st.stretch);
        return;
    }
    for (const auto& [glyph, rise] : st.parts) st.face->outline(glyph, s, tx, ty - s * st.stretch * rise, path, st.stretch);
}

Box empty_if_none(std::optional<Box>& box) { return box ? std::move(*box) : Box{}; }

}  // namespace

scene::Path rect_path(double x0, double y0, double x1, double y1) {
    scene::Path p;
    p.push_back(scene::PathSegment::move_to({x0, y0}));
    p.push_back(scene::PathSegment::line_to({x1, y0}));
    p.push_back(scene::PathSegment::line_to({x1, y1}));
    p.push_back(scene::PathSegment::line_to({x0, y1}));
    p.push_back(scene::PathSegment::close());
    return p;
}

// An open polyline: a move to the first point, then lines to the rest. An empty list leaves the
// path empty.
StrokeDraw stroke_poly(std::initializer_list<scene::Point> points, float width) {
    StrokeDraw d;
    d.width = width;
    bool first = true;
    for (const scene::Point& p : points) {
        d.path.push_back(first ? scene::PathSegment::move_to(p) : scene::PathSegment::line_to(p));
        first = false;
    }
    return d;
}

// Without MATH constants every constant is its em fallback times size. Otherwise units_ holds the
// face's raw values: the degree raise is a percentage returned as a fraction, a non-positive
// display operator height takes the fallback, and the rest scale from font units to size.
float Engine::constant(Constant c, float size) const {
    const auto k = static_cast<std::size_t>(c);
    if (!faces_.primary.has_constants()) return kFallback[k] * size;
    const float v = units_[k];
    if (c == Constant::RadicalDegreeBottomRaisePercent) return v / 100;
    if (c == Constant::DisplayOperatorMinHeight && v <= 0) return kFallback[k] * size;
    return v * faces_.primary.scale(size);
}

// ---- Scripts and limits -------------------------------------------------------------------------

Box Engine::attach_scripts(Box&& n, std::optional<Box>&& sup, std::optional<Box>&& sub, float size) const {
    // Only references flagged math == 1 get MATH kerning from the primary face; any other
    // reference kerns by 0.
    const auto kern = [&](const GlyphRef& ref, Corner corner, float h) {
        return ref.math == 1 ? faces_.primary.math_kern(ref.glyph, corner, h, ref.size) : 0.0f;
    };
    const auto C = [&](Constant c) { return constant(c, size); };
    float u = 0, d = 0;
    // The superscript rises by the largest of three amounts: the standard shift, the base's ascent
    // less the maximum drop, and the shift that keeps the superscript's bottom at least
    // SuperscriptBottomMin up.
    if (sup) u = std::max({C(Constant::SuperscriptShiftUp), n.ascent - C(Constant::SuperscriptBaselineDropMax),
                           sup->depth + C(Constant::SuperscriptBottomMin)});
    if (sub && !sup) {
        // A lone subscript also stays low enough that its top is no more than SubscriptTopMax
        // above the baseline.
        d = std::max({C(Constant::SubscriptShiftDown), n.depth + C(Constant::SubscriptBaselineDropMin),
                      sub->ascent - C(Constant::SubscriptTopMax)});
    } else if (sub) {
        d = std::max(C(Constant::SubscriptShiftDown), n.depth + C(Constant::SubscriptBaselineDropMin));
        // A gap too narrow is widened by lowering the subscript, and the pair then moves up while
        // the superscript's bottom stays below superscriptBottomMaxWithSubscript. Scripts far
        // enough apart keep their own shifts.
        const float gap = (u - sup->depth) - (sub->ascent - d);
        const float min_gap = C(Constant::SubSuperscriptGapMin);
        if (gap < min_gap) {
            d += min_gap - gap;
            const float t = C(Constant::SuperscriptBottomMaxWithSubscript) - (u - sup->depth);
            if (t > 0) {
                u += t;
                d -= t;
            }
        }
    }
    Box out;
    out.first = n.first;
    out.last = n.last;
    out.italic = n.italic;
    out.ascent = n.ascent;
    out.depth = n.depth;
    const float nw = n.width;
    float right = 0;
    std::optional<std::pair<float, Box>> placed_sup, placed_sub;
    if (sup) {
        // The superscript starts after the base plus its italic correction, nudged by the base's
        // top-right kern and the script's bottom-left kern at height u.
        const float x = nw + n.italic + kern(n.last, Corner::TopRight, u) + kern(sup->first, Corner::BottomLeft, u);
        right = std::max(right, x - nw + sup->width);
        out.ascent = std::max(out.ascent, u + sup->ascent);
        out.depth = std::max(out.depth, sup->depth - u);
        placed_sup.emplace(x, std::move(*sup));
    }
    if (sub) {
        // The subscript takes no italic correction, only the bottom-right and top-left kerns at
        // depth d.
        const float x = nw + kern(n.last, Corner::BottomRight, -d) + kern(sub->first, Corner::TopLeft, -d);
        right = std::max(right, x - nw + sub->width);
        out.ascent = std::max(out.ascent, sub->ascent - d);
        out.depth = std::max(out.depth, d + sub->depth);
        placed_sub.emplace(x, std::move(*sub));
    }
    out.width = nw + right + C(Constant::SpaceAfterScript);
    // The base goes first so its draws precede the scripts'. y runs down, so -u raises the
    // superscript.
    place(out, std::move(n), 0, 0);
    if (placed_sup) place(out, std::move(placed_sup->second), placed_sup->first, -u);
    if (placed_sub) place(out, std::move(placed_sub->second), placed_sub->first, d);
    return out;
}

Box Engine::attach_limits(Box&& n, std::optional<Box>&& sup_in, std::optional<Box>&& sub_in,
                          float size) const {
    const bool has_sup = sup_in.has_value(), has_sub = sub_in.has_value();
    // Presence is read first. An absent limit becomes an empty box, zero wide, so it never widens
    // the stack.
    Box sup = empty_if_none(sup_in), sub = empty_if_none(sub_in);
    const float w = std::max({n.width, sup.width, sub.width});
    Box out;
    out.width = w;
    out.ascent = n.ascent;
    out.depth = n.depth;
    const float na = n.ascent, nd = n.depth, nw = n.width;
    place(out, std::move(n), (w - nw) / 2, 0);
    if (has_sup) {
        // The upper limit clears the base by the gap rule or the baseline-rise rule, whichever is
        // larger; the lower limit mirrors it below.
        const float u = std::max(na + constant(Constant::UpperLimitGapMin, size) + sup.depth,
                                 na + constant(Constant::UpperLimitBaselineRiseMin, size));
        out.ascent = std::max(out.ascent, u + sup.ascent);
        const float sw = sup.width;
        place(out, std::move(sup), (w - sw) / 2, -u);
    }
    if (has_sub) {
        const float d = std::max(nd + constant(Constant::LowerLimitGapMin, size) + sub.ascent,
                                 nd + constant(Constant::LowerLimitBaselineDropMin, size));
        out.depth = std::max(out.depth, d + sub.depth);
        const float bw = sub.width;
        place(out, std::move(sub), (w - bw) / 2, d);
    }
    return out;
}

// ---- Large operators ----------------------------------------------------------------------------

Box Engine::op_glyph(char32_t c, bool display, float size) const {
    const float ax = axis(size);
    const Picked p = pick(faces_, c);
    const MathFont& face = *p.face;
    const float s = face.scale(size);
    std::uint16_t g = p.glyph;
    // In display style the glyph grows to a variant at least DisplayOperatorMinHeight tall.
    if (display) g = face.vertical_variant(p.glyph, size, constant(Constant::DisplayOperatorMinHeight, size));
    const GlyphBounds b = face.bounds(g);
    const float y_min = b.y_min * s, y_max = b.y_max * s;
    // shift centres the ink on the math axis, with y down. Example: ink from -2 to 10 with axis 3
    // has its middle at 4, so shift is 1, ascent 9 and depth 3.
    const float shift = (y_min + y_max) / 2 - ax;
    Box box;
    box.width = face.advance_units(g) * s;
    box.ascent = std::max(y_max - shift, 0.0f);
    box.depth = std::max(shift - y_min, 0.0f);
    box.italic = face.italic(g, size);
    const bool base = g == p.glyph;
    // Only an unchanged glyph from the primary face is marked for MATH kerning.
    box.first = box.last = GlyphRef{p.primary && base ? 1u : 0u, p.glyph, size};
    // An unchanged glyph stays a text run; a variant is drawn as a filled outline.
    if (base) {
        box.draws.push_back(GlyphDraw{single_glyph_run(face.data(), g, c, box.width, size), 0, shift, std::nullopt});
    } else {
        FillDraw fill;
        face.outline(g, s, 0, shift, fill.path);
        box.draws.push_back(std::move(fill));
    }
    return box;
}

// ---- Fractions ----------------------------------------------------------------------------------

Box Engine::make_fraction(Box&& num, Box&& den, bool rule, float size) const {
    const float ax = axis(size);
    const float t = rule ? constant(Constant::FractionRuleThickness, size) : 0.0f;
    // Without a rule the gaps are a fixed 0.05 em on each side of the axis.
    const float gn = rule ? constant(Constant::FractionNumeratorGapMin, size) : 0.05f * size;
    const float gd = rule ? constant(Constant::FractionDenominatorGapMin, size) : 0.05f * size;
    // Each part clears the rule by its gap: the numerator's bottom rises to at least ax + t/2 +
    // gn, and the denominator's top stops at ax - t/2 - gd at most.
    const float u = std::max(constant(Constant::FractionNumeratorShiftUp, size), ax + t / 2 + gn + num.depth);
    const float d = std::max(constant(Constant::FractionDenominatorShiftDown, size), den.ascent - ax + t / 2 + gd);
    // The padding on each side lets the rule reach past both parts; the rule is inset by a quarter
    // of the padding at each end.
    const float pad = 0.12f * size;
    const float w = std::max(num.width, den.width);
    Box out;
    out.width = w + 2 * pad;
    out.ascent = u + num.ascent;
    out.depth = d + den.depth;
    const float nw = num.width, dw = den.width;
    place(out, std::move(num), (w - nw) / 2 + pad, -u);
    place(out, std::move(den), (w - dw) / 2 + pad, d);
    if (rule)
        add_draw(out, FillDraw{rect_path(0.25 * pad, -(ax + t / 2), out.width - 0.25 * pad, -(ax - t / 2)),
                               std::nullopt});
    return out;
}

// ---- Radicals -----------------------------------------------------------------------------------

Box Engine::make_radical(Box&& r, std::optional<Box>&& index, float size) const {
    const float gap = constant(Constant::RadicalVerticalGap, size);
    const float t = constant(Constant::RadicalRuleThickness, size);
    const float extra = constant(Constant::RadicalExtraAscender, size);
    const float kb = constant(Constant::RadicalKernBeforeDegree, size);
    const float ka = constant(Constant::RadicalKernAfterDegree, size);
    const float raise = constant(Constant::RadicalDegreeBottomRaisePercent, size);
    const Picked p = pick(faces_, 0x221A);
    const float s = p.face->scale(size);
    const float top = r.ascent + gap + t;
    // The sign must reach from the bar's top down to the radicand's bottom.
    const Stretched surd = stretch(*p.face, p.glyph, size, r.ascent + r.depth + gap + t, assembly_budget_);
    // e is the room for the index and its kerns ahead of the sign, never negative; x0 is where the
    // radicand and the bar start.
    const float e = index ? std::max(index->width + kb + ka, 0.0f) : 0.0f;
    const float x0 = e + surd.advance * s;
    // The surd's top goes where the overbar's top is.
    const double ty = double(surd.bounds.y_max) * s - top;
    Box out;
    FillDraw sign;
    draw_stretched(surd, s, e, ty, sign.path);
    add_draw(out, std::move(sign));
    // The overbar, t thick, sits gap above the radicand across its full width.
    add_draw(out, FillDraw{rect_path(x0, -(r.ascent + gap + t), x0 + r.width, -(r.ascent + gap)), std::nullopt});
    out.width = x0 + r.width;
    out.ascent = top + extra;
    // The depth also takes in how far the sign reaches below the baseline.
    out.depth = std::max(r.depth, float(ty - double(surd.bounds.y_min) * s));
    place(out, std::move(r), x0, 0);
    if (index) {
        // The index starts at kb when ka is positive, else at kb + ka, and never left of 0.
        const float ix = std::max(e - std::max(ka, 0.0f) - index->width, 0.0f);
        // raise is a fraction, so the index's bottom sits that share of the bar's top height above
        // the baseline.
        const float bottom = raise * top;
        const float iy = -(bottom + index->depth);
        // A tall index reaches above the sign: the box holds it.
        out.ascent = std::max(out.ascent, bottom + index->depth + index->ascent);
        place(out, std::move(*index), ix, iy);
    }
    return out;
}

// ---- Delimiters ---------------------------------------------------------------------------------

Box Engine::stretchy_delim(char32_t c, float size, float height, float ax) const {
    const Picked p = pick(faces_, c);
    const float s = p.face->scale(size);
    const Stretched st = stretch(*p.face, p.glyph, size, height, assembly_budget_);
    const float y_min = st.bounds.y_min * s, y_max = st.bounds.y_max * s;
    const float shift = (y_min + y_max) / 2 - ax;
    Box box;
    box.width = st.advance * s;
    box.ascent = std::max(y_max - shift, 0.0f);
    box.depth = std::max(shift - y_min, 0.0f);
    if (st.parts.empty() && st.glyph == p.glyph && st.stretch == 1) {
        box.draws.push_back(
            GlyphDraw{single_glyph_run(p.face->data(), st.glyph, c, box.width, size), 0, shift, std::nullopt});
    } else {
        FillDraw fill;
        draw_stretched(st, s, 0, shift, fill.path);
        box.draws.push_back(std::move(fill));
    }
    return box;
}

Box Engine::make_delim(Box&& body, char32_t left, char32_t right, float size) const {
    const float ax = axis(size);
    // The delimiter is tall enough to cover the body symmetrically on both sides of the axis.
    // Example: axis 2.5 with ascent 10 and depth 3 gives 2 × max(7.5, 5.5) = 15.
    const float h = 2 * std::max({body.ascent - ax, body.depth + ax, 0.0f});
    const float gap = 0.05f * size;
    Box out;
    float x = 0;
    const auto add = [&](Box&& part) {
        out.ascent = std::max(out.ascent, part.ascent);
        out.depth = std::max(out.depth, part.depth);
        const float w = part.width;
        place(out, std::move(part), x, 0);
        x += w;
    };
    out.first = body.first;
    out.last = body.last;
    out.italic = body.italic;
    // Each delimiter present takes over out's first or last (and italic), so scripts kern against
    // it; otherwise the body's values are kept.
    if (left != kNoDelimiter) {
        Box l = stretchy_delim(left, size, h, ax);
        out.first = l.first;
        add(std::move(l));
        x += gap;
    }
    add(std::move(body));
    if (right != kNoDelimiter) {
        x += gap;
        Box r = stretchy_delim(right, size, h, ax);
        out.last = r.last;
        out.italic = r.italic;
        add(std::move(r));
    }
    out.width = x;
    return out;
}

// ---- Accents ------------------------------------------------------------------------------------

Box Engine::make_accent(Box&& b, AccentShape shape, bool wide, float size) const {
    // The line is 0.055 em wide but at least 0.7; the accent band starts 0.05 em above the base
    // and is 0.16 em tall.
    const float lw = std::max(0.055f * size, 0.7f);
    const float bottom = b.ascent + 0.05f * size, h = 0.16f * size, top = bottom + h, mid = bottom + h / 2;
    const float c = b.width / 2;
    // A wide accent covers the base and is at least 0.4 em. A narrow one takes 90% of the base
    // width, clamped to [0.3, 0.66] em, so a base 1 em wide gets 0.66 em.
    const float w = wide ? std::max(b.width, 0.4f * size) : std::min(std::max(0.9f * b.width, 0.3f * size), 0.66f * size);
    const float left = c - w / 2, right = c + w / 2;
    // Points as (x, height above the baseline).
    const auto P = [](float x, float up) { return scene::Point{x, -double(up)}; };
    std::vector<Draw> marks;
    // The ink's extent: round caps and joins reach half the line width past the points, the dots
    // their half side.
    double x0 = 0, x1 = b.width, y0 = -double(top);
    // The extent starts from the base's width and the band's top, so the box is never narrower
    // than the base nor lower than the band.
    const auto reach = [&](const scene::Point& p, double r) {
        x0 = std::min(x0, p.x - r);
        x1 = std::max(x1, p.x + r);
        y0 = std::min(y0, p.y - r);
    };
    const auto stroke = [&](std::initializer_list<scene::Point> points) {
        for (const scene::Point& p : points) reach(p, lw / 2.0);
        marks.emplace_back(stroke_poly(points, lw));
    };
    const auto square = [&](double x) {
        // Dots are squares with a half side of 1.1 × the line width, centred at mid-band.
        const double half = 1.1 * lw;
        reach({x, -double(mid)}, half);
        marks.emplace_back(FillDraw{rect_path(x - half, -mid - half, x + half, -mid + half), std::nullopt});
    };
    switch (shape) {
        case AccentShape::Bar: stroke({P(left, bottom), P(right, bottom)}); break;
        case AccentShape::Hat: stroke({P(left, bottom), P(c, top), P(right, bottom)}); break;
        case AccentShape::Check: stroke({P(left, top), P(c, bottom), P(right, top)}); break;
        case AccentShape::Tilde:
            stroke({P(left, mid), P(left + w / 4, top), P(c, mid), P(right - w / 4, bottom), P(right, mid)});
            break;
        case AccentShape::Breve:
            stroke({P(left, top), P(left + 0.22f * w, bottom), P(right - 0.22f * w, bottom), P(right, top)});
            break;
        case AccentShape::Acute: stroke({P(c - 0.28f * w, bottom), P(c + 0.28f * w, top)}); break;
        case AccentShape::Grave: stroke({P(c - 0.28f * w, top), P(c + 0.28f * w, bottom)}); break;
        case AccentShape::Vec: {
            // The arrowhead is 0.34 of the accent width long, at most 0.22 em, and its arms reach
            // 0.55 of the band height on either side of the shaft.
            const float a = std::min(0.34f * w, 0.22f * size);
            stroke({P(left, mid), P(right, mid)});
            stroke({P(right - a, mid - 0.55f * h), P(right, mid), P(right - a, mid + 0.55f * h)});
            break;
        }
        case AccentShape::Dot: square(c); break;
        case AccentShape::DDot:
            square(c - 0.26f * w);
            square(c + 0.26f * w);
            break;
    }
    // The box holds all of the accent's ink: an accent wider than its base widens the box, the
    // base staying centred under it.
    const auto dx = static_cast<float>(-x0);
    Box out;
    out.width = static_cast<float>(x1 - x0);
    out.ascent = static_cast<float>(-y0);
    out.depth = b.depth;
    Box accent;
    for (Draw& d : marks) add_draw(accent, std::move(d));
    place(out, std::move(b), dx, 0);
    place(out, std::move(accent), dx, 0);
    return out;
}

// ---- Matrices -----------------------------------------------------------------------------------

Box Engine::make_matrix(std::vector<std::vector<Box>>&& cells, bool left_aligned, float size) const {
    std::size_t cols = 0;
    // Rows may be ragged: the column count is the longest row's, and missing cells leave their
    // column widths unaffected.
    for (const auto& row : cells) cols = std::max(cols, row.size());
    std::vector<float> col_w(cols, 0.0f), row_a(cells.size(), 0.0f), row_d(cells.size(), 0.0f);
    for (std::size_t r = 0; r < cells.size(); ++r)
        for (std::size_t k = 0; k < cells[r].size(); ++k) {
            col_w[k] = std::max(col_w[k], cells[r][k].width);
            row_a[r] = std::max(row_a[r], cells[r][k].ascent);
            row_d[r] = std::max(row_d[r], cells[r][k].depth);
        }
    const float col_gap = 0.6f * size, row_gap = 0.35f * size, padding = 0.16f * size;
    float grid = 0;
    for (std::size_t r = 0; r < cells.size(); ++r) grid += row_a[r] + row_d[r];
    // grid is the total height of all rows, with row gaps between them; an empty matrix has height
    // 0.
    if (!cells.empty()) grid += float(cells.size() - 1) * row_gap;
    const float ax = axis(size);
    std::vector<float> col_x(cols, 0.0f);
    float x = padding;
    for (std::size_t k = 0; k < cols; ++k) {
        col_x[k] = x;
        x += col_w[k] + (k + 1 < cols ? col_gap : 0.0f);
    }
    Box out;
    out.width = 2 * padding;
    for (std::size_t k = 0; k < cols; ++k) out.width += col_w[k];
    if (cols > 1) out.width += float(cols - 1) * col_gap;
    // The grid is centred on the math axis; the depth is floored at 0 when the grid lies wholly
    // above the baseline.
    out.ascent = ax + grid / 2;
    out.depth = std::max(grid / 2 - ax, 0.0f);
    // Starts at the grid's top, where negative is up; each row's baseline sits its ascent below
    // its top, and the next row begins a depth and a gap lower.
    float row_top = -(ax + grid / 2);  // y down
    for (std::size_t r = 0; r < cells.size(); ++r) {
        const float baseline = row_top + row_a[r];
        for (std::size_t k = 0; k < cells[r].size(); ++k) {
            Box& cell = cells[r][k];
            const float cx = left_aligned ? col_x[k] : col_x[k] + (col_w[k] - cell.width) / 2;
            place(out, std::move(cell), cx, baseline);
        }
        row_top = baseline + row_d[r] + row_gap;
    }
    return out;
}

}  // namespace corvaxel::math
