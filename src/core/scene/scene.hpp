// The retained scene: a tree of drawable nodes in page coordinates (points, y down, origin at
// the top left). Builders append nodes through push_node; backends read width, height and the
// finished root list only. Nodes are values; only font bytes and pixel buffers are shared.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "color/rgba.hpp"
#include "util/buffer.hpp"

namespace corvaxel::scene {

struct Point {
    double x = 0, y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

using color::Color;

// Maps (x, y) to (a·x + c·y + e, b·x + d·y + f).
struct Affine {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;

    Point apply(Point p) const { return {a * p.x + c * p.y + e, b * p.x + d * p.y + f}; }
    bool is_identity() const { return a == 1 && b == 0 && c == 0 && d == 1 && e == 0 && f == 0; }
    friend bool operator==(const Affine&, const Affine&) = default;
};

// this × other: applies `other` first, then this.
Affine operator*(const Affine& p, const Affine& g);

enum class SegmentKind : std::uint8_t { MoveTo, LineTo, QuadTo, CubicTo, Close };

// One path element with up to three points: the end point is the last one used by the kind
// (MoveTo and LineTo use pts[0]; QuadTo pts[0] control, pts[1] end; CubicTo pts[0..2]).
struct PathSegment {
    SegmentKind kind = SegmentKind::MoveTo;
    std::array<Point, 3> pts{};

    static PathSegment move_to(Point p) { return {SegmentKind::MoveTo, {p, {}, {}}}; }
    static PathSegment line_to(Point p) { return {SegmentKind::LineTo, {p, {}, {}}}; }
    static PathSegment quad_to(Point c, Point p) { return {SegmentKind::QuadTo, {c, p, {}}}; }
    static PathSegment cubic_to(Point c1, Point c2, Point p) { return {SegmentKind::CubicTo, {c1, c2, p}}; }
    static PathSegment close() { return {SegmentKind::Close, {}}; }

    // Number of points the kind uses.
    int point_count() const {
        switch (kind) {
            case SegmentKind::MoveTo:
            case SegmentKind::LineTo: return 1;
            case SegmentKind::QuadTo: return 2;
            case SegmentKind::CubicTo: return 3;
            case SegmentKind::Close: return 0;
        }
        return 0;
    }
    friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

// Large paths (a million-point line) come from huge pages like other big buffers.
using Path = std::vector<PathSegment, DefaultInitAllocator<PathSegment>>;

enum class FillRule : std::uint8_t { NonZero = 0, EvenOdd = 1 };
enum class LineCap : std::uint8_t { Butt = 0, Round = 1, Square = 2 };
enum class LineJoin : std::uint8_t { Miter = 0, Round = 1, Bevel = 2 };

struct Stroke {
    std::optional<std::vector<float>> dash;  // on, off, ... in points; two or more entries when present
    double width = 1.0;
    Color color;
    LineCap cap = LineCap::Butt;
    LineJoin join = LineJoin::Round;
};

struct PathNode {
    Path path;
    std::optional<Stroke> stroke;
    std::optional<Color> fill;
    FillRule fill_rule = FillRule::NonZero;
};

// A font file shared by every user, and the face to use inside it. Two FontData with the same
// buffer are the same font; exporters de-duplicate on the buffer's identity.
struct FontData {
    SharedBytes bytes;
    std::uint32_t index = 0;
};

struct PositionedGlyph {
    float x = 0, y = 0;  // origin relative to the text node, points, y down
    float advance = 0;
    std::uint32_t cluster = 0;  // byte offset of the glyph's cluster in the run's text
    std::uint16_t glyph_id = 0;
};

struct GlyphRun {
    std::vector<PositionedGlyph> glyphs;  // visual order
    std::string text;                     // UTF-8 the run was shaped from
    FontData font;
    float size = 0;
};

struct TextNode {
    std::vector<GlyphRun> runs;
    double x = 0, y = 0;  // baseline origin
    Color color;
};

// Normalised values in [0, 1] (NaN where there is none) and the 256-entry RGBA table that
// coloured them; lets a backend resample data rather than colours.
struct ImageField {
    SharedFloats values;
    SharedBytes lut;
};

struct ImageData {
    SharedBytes pixels;  // width × height × 4 straight RGBA, rows from the top (unchecked for add_image)
    std::optional<ImageField> field;
    std::uint32_t width = 0, height = 0;

    // The pixels can be read as width × height RGBA8 without running off the buffer.
    bool pixels_usable() const;
    // The field is present and sized for this image; a mismatched field is ignored.
    const ImageField* usable_field() const;
};

struct ImageNode {
    ImageData image;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // x0 ≤ x1, y0 ≤ y1; pixel row 0 at y0
};

struct MarkersNode {
    Path shape;                             // centred on (0, 0), points
    std::vector<Point> positions;           // all finite
    std::optional<std::vector<Color>> colors;  // one per position when present
    std::optional<Stroke> stroke;
    std::optional<Color> fill;
    FillRule fill_rule = FillRule::NonZero;
};

struct ClipPath {
    Path path;
    FillRule fill_rule = FillRule::NonZero;
};

struct Node;

struct Group {
    std::vector<Node> children;
    std::optional<ClipPath> clip;  // in the group's local coordinates
    Affine transform;              // local → parent
    float opacity = 1.0f;          // stored as given; backends clamp

    Group() = default;
    Group(Group&&) noexcept = default;
    Group& operator=(Group&&) noexcept = default;
    Group(const Group&) = default;
    Group& operator=(const Group&) = default;
    // Frees nested groups without recursion: the tree may be deeper than the stack.
    ~Group();
};

struct Node {
    std::variant<PathNode, TextNode, ImageNode, MarkersNode, Group> kind;
};

struct Scene {
    double width = 0, height = 0;  // points, unvalidated
    std::vector<Node> root;
    std::vector<Group> open_groups;
};

// Appends to the innermost open group, or to the root when none is open.
void push_node(Scene& scene, Node node);

void begin_group(Scene& scene, Group group);

// Moves the innermost open group into its parent (or the root); nothing happens when none is open.
void end_group(Scene& scene);

}  // namespace corvaxel::scene
