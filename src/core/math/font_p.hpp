// Internal to math/: the math engine's view of one face (glyphs, advances, bounds, the MATH
// table's constants, italic corrections, cut-in kerning, vertical variants and assemblies) and
// the outline pen that turns a glyph into scene path segments.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "scene/scene.hpp"
#include "text/text.hpp"

namespace corvaxel::math {

// Kerning corners, in the order of a MathKernInfoRecord.
enum class Corner : std::uint8_t { TopRight = 0, TopLeft = 1, BottomRight = 2, BottomLeft = 3 };

// The MATH constants the constructions read, in font units (percentages as stored).
enum class Constant : std::uint8_t {
    ScriptPercentScaleDown,
    ScriptScriptPercentScaleDown,
    DisplayOperatorMinHeight,
    AxisHeight,
    SubscriptShiftDown,
    SubscriptTopMax,
    SubscriptBaselineDropMin,
    SuperscriptShiftUp,
    SuperscriptBottomMin,
    SuperscriptBaselineDropMax,
    SubSuperscriptGapMin,
    SuperscriptBottomMaxWithSubscript,
    SpaceAfterScript,
    UpperLimitGapMin,
    UpperLimitBaselineRiseMin,
    LowerLimitGapMin,
    LowerLimitBaselineDropMin,
    FractionNumeratorShiftUp,
    FractionDenominatorShiftDown,
    FractionNumeratorGapMin,
    FractionRuleThickness,
    FractionDenominatorGapMin,
    RadicalVerticalGap,
    RadicalRuleThickness,
    RadicalExtraAscender,
    RadicalKernBeforeDegree,
    RadicalKernAfterDegree,
    RadicalDegreeBottomRaisePercent,
    Count
};

// A glyph's outline bounds in font units, y up (all zero for a glyph without outline).
struct GlyphBounds {
    float x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

// One piece of a vertical glyph assembly, bottom to top, in font units.
struct AssemblyPart {
    std::uint16_t glyph = 0;
    float start_connector = 0, end_connector = 0, full_advance = 0;
    bool extender = false;
};

// One parsed face. A view on the shared bytes through the one face opener; copying one shares it.
class MathFont {
public:
    // No font when the bytes do not parse.
    static std::optional<MathFont> open(const scene::FontData& data);

    const scene::FontData& data() const { return data_; }
    float upem() const { return upem_; }
    float scale(float size) const { return size / upem_; }
    bool has_math() const { return has_math_; }
    // MATH table with a MathConstants subtable.
    bool has_constants() const { return has_constants_; }

    // The glyph of a character, or 0 when the face has none.
    std::uint16_t glyph(char32_t c) const;
    float advance_units(std::uint16_t glyph) const;
    float advance(std::uint16_t glyph, float size) const { return advance_units(glyph) * scale(size); }
    GlyphBounds bounds(std::uint16_t glyph) const;
    float italic(std::uint16_t glyph, float size) const;
    // Points at the corner for a height in points above the glyph's baseline.
    float math_kern(std::uint16_t glyph, Corner corner, float height, float size) const;
    // The first variant whose advance reaches the height in points, else the largest; the glyph
    // itself when it has none.
    std::uint16_t vertical_variant(std::uint16_t glyph, float size, float height) const;
    // The vertical assembly of a glyph (empty when it has none) and the least connector overlap.
    std::vector<AssemblyPart> vertical_assembly(std::uint16_t glyph) const;
    float min_connector_overlap() const;
    // A constant in font units (0 when the face has no constants).
    float constant(Constant c) const;

    // Appends the outline at scale s (heights also times `stretch`), flipped to y down and moved by
    // (tx, ty).
    void outline(std::uint16_t glyph, double s, double tx, double ty, scene::Path& out, double stretch = 1) const;

private:
    scene::FontData data_;
    std::shared_ptr<const text::OpenFace> face_;
    float upem_ = 1000;
    bool has_math_ = false, has_constants_ = false;
};

// Receives outline callbacks (font units, y up) and appends scene segments: (x, y) becomes
// (tx + s·x, ty − sy·y).
struct Outliner final : text::OutlineSink {
    Outliner(scene::Path* out, double dx, double dy, double scale, double y_scale)
        : path(out), tx(dx), ty(dy), s(scale), sy(y_scale) {}
    Outliner(scene::Path* out, double dx, double dy, double scale) : Outliner(out, dx, dy, scale, scale) {}
    scene::Path* path = nullptr;
    double tx = 0, ty = 0, s = 1, sy = 1;

    scene::Point at(float x, float y) const { return {tx + s * x, ty - sy * y}; }
    void move_to(float x, float y) override { path->push_back(scene::PathSegment::move_to(at(x, y))); }
    void line_to(float x, float y) override { path->push_back(scene::PathSegment::line_to(at(x, y))); }
    void quad_to(float x1, float y1, float x, float y) override {
        path->push_back(scene::PathSegment::quad_to(at(x1, y1), at(x, y)));
    }
    void curve_to(float x1, float y1, float x2, float y2, float x, float y) override {
        path->push_back(scene::PathSegment::cubic_to(at(x1, y1), at(x2, y2), at(x, y)));
    }
    void close() override { path->push_back(scene::PathSegment::close()); }
};

}  // namespace corvaxel::math
