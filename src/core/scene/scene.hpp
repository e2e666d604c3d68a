// The retained scene: a tree of drawable nodes in page coordinates (points, y down, origin at
// the top left). Builders append nodes through push_node; backends read width, height and the
// finished root list only. Nodes are values; only font bytes and pixel buffers are shared.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <span>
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

// Number of points a segment of this kind uses.
constexpr int point_count(SegmentKind kind) {
    switch (kind) {
        case SegmentKind::MoveTo:
        case SegmentKind::LineTo: return 1;
        case SegmentKind::QuadTo: return 2;
        case SegmentKind::CubicTo: return 3;
        case SegmentKind::Close: return 0;
    }
    return 0;
}

// One path element with up to three points, the value segments are built from: the end point is
// the last one used by the kind (MoveTo and LineTo use pts[0]; QuadTo pts[0] control, pts[1] end;
// CubicTo pts[0..2]).
struct PathSegment {
    SegmentKind kind = SegmentKind::MoveTo;
    std::array<Point, 3> pts{};

    static PathSegment move_to(Point p) { return {SegmentKind::MoveTo, {p, {}, {}}}; }
    static PathSegment line_to(Point p) { return {SegmentKind::LineTo, {p, {}, {}}}; }
    static PathSegment quad_to(Point c, Point p) { return {SegmentKind::QuadTo, {c, p, {}}}; }
    static PathSegment cubic_to(Point c1, Point c2, Point p) { return {SegmentKind::CubicTo, {c1, c2, p}}; }
    static PathSegment close() { return {SegmentKind::Close, {}}; }

    int point_count() const { return scene::point_count(kind); }
    friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

// A segment as a path stores it: its kind and the points it uses, read in place.
struct SegmentView {
    SegmentKind kind = SegmentKind::MoveTo;
    std::span<const Point> pts;

    int point_count() const { return static_cast<int>(pts.size()); }
    PathSegment value() const {
        PathSegment s{kind, {}};
        std::copy(pts.begin(), pts.end(), s.pts.begin());
        return s;
    }
    // The same kind and the same points it uses.
    friend bool operator==(const SegmentView& v, const PathSegment& s) {
        return v.kind == s.kind && std::equal(v.pts.begin(), v.pts.end(), s.pts.begin());
    }
};

// A path as two arrays: the segment kinds and, in order, the points they use (1 for a move or a
// line, 2 for a quadratic, 3 for a cubic, none for a close). A data line of a million points is
// then 17 bytes a segment instead of a full three-point record, and that memory is written once
// and read by every export. Segments are appended, read in order, or have their points moved in
// place; a segment has no index, since finding its points would take a walk or a stored offset.
class Path {
public:
    // Large paths (a million-point line) come from huge pages like other big buffers.
    using Kinds = std::vector<SegmentKind, DefaultInitAllocator<SegmentKind>>;
    using Points = std::vector<Point, DefaultInitAllocator<Point>>;

    class const_iterator {
    public:
        // Yields views by value: a forward iterator in C++20 terms, an input one before.
        using iterator_concept = std::forward_iterator_tag;
        using iterator_category = std::input_iterator_tag;
        using value_type = SegmentView;
        using difference_type = std::ptrdiff_t;
        using reference = SegmentView;
        using pointer = void;

        const_iterator() = default;
        const_iterator(const SegmentKind* kind, const Point* pts) : kind_(kind), pts_(pts) {}
        SegmentView operator*() const {
            return {*kind_, {pts_, static_cast<std::size_t>(scene::point_count(*kind_))}};
        }
        const_iterator& operator++() {
            pts_ += scene::point_count(*kind_++);
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.kind_ == b.kind_; }

    private:
        const SegmentKind* kind_ = nullptr;
        const Point* pts_ = nullptr;
    };
    using iterator = const_iterator;
    using value_type = SegmentView;

    Path() = default;
    Path(std::initializer_list<PathSegment> segments) {
        for (const PathSegment& s : segments) push_back(s);
    }

    std::size_t size() const { return kinds_.size(); }  // segments
    bool empty() const { return kinds_.empty(); }
    std::size_t capacity() const { return kinds_.capacity(); }  // segments
    // Room for `segments` segments using `points` points in all (a line's count by default).
    void reserve(std::size_t segments) { reserve(segments, segments); }
    void reserve(std::size_t segments, std::size_t points) {
        kinds_.reserve(segments);
        points_.reserve(points);
    }
    void shrink_to_fit() {
        kinds_.shrink_to_fit();
        points_.shrink_to_fit();
    }
    void clear() {
        kinds_.clear();
        points_.clear();
    }

    // Appends an open polyline of n points (a move, then lines) whose points the caller fills in.
    std::span<Point> append_polyline(std::size_t n) {
        if (n == 0) return {};
        const std::size_t k = kinds_.size(), p = points_.size();
        kinds_.resize(k + n, SegmentKind::LineTo);
        kinds_[k] = SegmentKind::MoveTo;
        points_.resize(p + n);  // default-initialised: every one is written by the caller
        return {points_.data() + p, n};
    }

    void push_back(const PathSegment& s) {
        kinds_.push_back(s.kind);
        for (int i = 0; i < s.point_count(); ++i) points_.push_back(s.pts[static_cast<std::size_t>(i)]);
    }

    const_iterator begin() const { return {kinds_.data(), points_.data()}; }
    const_iterator end() const { return {kinds_.data() + kinds_.size(), points_.data() + points_.size()}; }
    SegmentView front() const { return *begin(); }
    SegmentView back() const {
        const SegmentKind k = kinds_.back();
        const auto n = static_cast<std::size_t>(scene::point_count(k));
        return {k, {points_.data() + points_.size() - n, n}};
    }

    const Kinds& kinds() const { return kinds_; }
    const Points& points() const { return points_; }
    // The points, to be moved in place; the segments they belong to stay as they are.
    std::span<Point> movable_points() { return points_; }

    friend bool operator==(const Path& a, const Path& b) { return a.kinds_ == b.kinds_ && a.points_ == b.points_; }

private:
    Kinds kinds_;
    Points points_;
};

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
