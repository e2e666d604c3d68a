// Whole labels: splitting into plain and math segments, one box for the label, and its hand-over
// to the scene.
#include <algorithm>
#include <cmath>

#include "math/engine_p.hpp"
#include "util/format.hpp"
#include "util/limits.hpp"
#include "util/utf8.hpp"

namespace corvaxel::math {

// Every unescaped dollar closes the current segment and starts one of the opposite kind, so
// segments alternate starting with plain. For example, "a$x$b" gives plain "a", math "x" and plain
// "b", while "$$" gives three empty segments, which typeset skips.
std::vector<Segment> split_segments(std::string_view label) {
    std::vector<Segment> out;
    Segment cur;
    for (std::size_t pos = 0; pos < label.size();) {
        const char32_t c = utf8_next(label, pos);
        if (c == U'$') {
            const bool was_math = cur.is_math;
            out.push_back(std::move(cur));
            cur = Segment{!was_math, {}};
        } else if (c == U'\\' && pos < label.size() && label[pos] == '$') {
            cur.text.push_back(U'$');
            ++pos;
        } else {
            cur.text.push_back(c);
        }
    }
    out.push_back(std::move(cur));
    return out;
}

namespace {

// The label's box, with its draws or (`draws` false) only its extents; the unknown commands go to
// `unknown` when given.
Box typeset(const text::MathFonts& fonts, std::string_view label, float size, bool draws,
            std::vector<std::string>* unknown) {
    // A label without a dollar never opens the math faces. Such a label, or one whose primary math
    // face fails to parse, is handled as plain text.
    const auto faces = label.find('$') == std::string_view::npos ? std::nullopt : open_faces(fonts);
    if (!faces) {
        // When only unknown commands are being collected, plain text has nothing to report, so an
        // empty box is returned.
        if (unknown) return {};
        return shaped_text_box(body_font(fonts), fonts.fallback, label, size);
    }
    Box out;
    bool first = true;
    for (const Segment& seg : split_segments(label)) {
        if (seg.text.empty()) continue;
        Box box;
        if (seg.is_math) {
            // Each math segment gets its own Engine over the shared faces; passing draws as false
            // makes it compute extents only.
            Engine engine(*faces, seg.text, draws);
            box = engine.typeset(size);
            if (unknown) unknown->insert(unknown->end(), engine.unknown().begin(), engine.unknown().end());
        } else if (unknown) {
            continue;  // plain text reports nothing
        } else {
            box = shaped_text_box(body_font(fonts), fonts.fallback, u32_to_utf8(seg.text), size);
        }
        // Segments sit side by side on one baseline. Ascent and depth take the maxima, and each
        // box is placed at the width so far, while first and last follow the first and latest
        // non-empty segments.
        if (first) out.first = box.first;
        first = false;
        out.last = box.last;
        out.italic = box.italic;
        out.ascent = std::max(out.ascent, box.ascent);
        out.depth = std::max(out.depth, box.depth);
        const float x = out.width;
        out.width += box.width;
        place(out, std::move(box), x, 0);
    }
    settle(out);
    return out;
}

}  // namespace

Box build_layout(const text::MathFonts& fonts, std::string_view label, float size) {
    return typeset(fonts, label, size, true, nullptr);
}

std::vector<std::string> unknown_commands(const text::MathFonts& fonts, std::string_view label, float size) {
    std::vector<std::string> names;
    typeset(fonts, label, size, false, &names);
    return names;
}

text::MathFonts gather_fonts(text::FontKind font_kind) {
    const auto body = text::body_faces();
    return text::math_fonts(text::math_font(), body, font_kind);
}

namespace {

// What laying out a label costs at most per byte of its UTF-8 text: a letter becomes an item, a
// glyph box with its draw and run, and that draw again in every enclosing box while it is built.
constexpr double kBytesPerLabelByte = 512;

Status check_label(std::string_view label, float size) {
    // The negated test also rejects NaN, since every comparison with NaN is false.
    if (!(std::isfinite(size) && size >= 0))
        return value_error("size must be a finite number of points, at least 0, got " + format_shortest(size));
    // The cost estimate is bytes times 512; for example, a 1,000,000-byte label is costed at 0.5
    // GB and checked against kAllocationLimit before any layout starts.
    const double bytes = double(label.size()) * kBytesPerLabelByte;
    if (bytes > kAllocationLimit)
        return memory_error("math label too long to lay out: " + std::to_string(label.size()) + " bytes would need about " +
                            format_fixed(bytes / 1e9, 1) + " GB (limit " + format_fixed(kAllocationLimit / 1e9, 0) +
                            " GB)");
    return {};
}

}  // namespace

Status add_math(scene::Scene& scene, double x, double y, std::string_view label, float size, Color color,
                text::FontKind font_kind) {
    if (Status s = check_label(label, size); !s) return s;
    Box box = build_layout(gather_fonts(font_kind), label, size);
    // Glyph offsets are floats, so the origin is converted once for them; path points are shifted
    // in double precision instead.
    const float fx = static_cast<float>(x), fy = static_cast<float>(y);
    for (Draw& d : box.draws) {
        if (auto* g = std::get_if<GlyphDraw>(&d)) {
            scene::TextNode node;
            node.x = fx + g->dx;
            node.y = fy + g->dy;
            // A draw's own colour wins; otherwise the label colour applies.
            node.color = g->color.value_or(color);
            node.runs.push_back(std::move(g->run));
            scene::push_node(scene, scene::Node{std::move(node)});
            continue;
        }
        scene::PathNode node;
        // Every draw that is not a glyph is read as either a fill or a stroke, and its points are
        // moved by the label origin.
        const bool fill = std::holds_alternative<FillDraw>(d);
        node.path = fill ? std::move(std::get<FillDraw>(d).path) : std::move(std::get<StrokeDraw>(d).path);
        for (scene::Point& p : node.path.movable_points()) {
            p.x += x;
            p.y += y;
        }
        if (fill) {
            node.fill = std::get<FillDraw>(d).color.value_or(color);
        } else {
            const auto& s = std::get<StrokeDraw>(d);
            // Strokes always get round caps and joins, with the draw's own width.
            node.stroke = scene::Stroke{std::nullopt, s.width, s.color.value_or(color), scene::LineCap::Round,
                                        scene::LineJoin::Round};
        }
        scene::push_node(scene, scene::Node{std::move(node)});
    }
    return {};
}

Result<Extent> measure_math(std::string_view label, float size, text::FontKind font_kind) {
    if (Status s = check_label(label, size); !s) return s.error();
    // Measuring typesets without draws, so math segments only compute their extents.
    const Box box = typeset(gather_fonts(font_kind), label, size, false, nullptr);
    return Extent{box.width, box.ascent, box.depth};
}

Result<std::vector<std::string>> math_unknown_commands(std::string_view label, float size,
                                                       text::FontKind font_kind) {
    if (Status s = check_label(label, size); !s) return s.error();
    // Only math segments contribute names, since plain text reports nothing.
    return unknown_commands(gather_fonts(font_kind), label, size);
}

}  // namespace corvaxel::math
