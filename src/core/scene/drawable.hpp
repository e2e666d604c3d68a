// What every backend agrees can be drawn: the raster renderer, the SVG writer and the PDF writer
// skip the same degenerate paths, strokes and dash lists, so the three outputs show the same ink.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "scene/scene.hpp"

namespace corvaxel::scene {

// Every point of the path is finite; a path with a point that is not draws nothing.
inline bool path_finite(const Path& path) {
    for (const Point& p : path.points())
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    return true;
}

// The path has a segment that can leave ink (not only moves and closes). A clip without one is
// left out rather than clipping everything away.
inline bool path_draws(const Path& path) {
    for (SegmentKind kind : path.kinds())
        if (kind != SegmentKind::MoveTo && kind != SegmentKind::Close) return true;
    return false;
}

// Strokes of a width that is not a finite non-negative number draw nothing.
inline bool stroke_drawn(const Stroke& s) { return std::isfinite(s.width) && s.width >= 0; }

// A dash list that is applied: pairs of finite non-negative lengths with a positive period. Any
// other list strokes solid.
inline bool dash_usable(const std::vector<float>& dash) {
    if (dash.size() < 2 || dash.size() % 2 != 0) return false;
    double sum = 0;
    for (float v : dash) {
        if (!(v >= 0) || !std::isfinite(v)) return false;
        sum += v;
    }
    return std::isfinite(sum) && sum > 0;
}

// Every entry of the matrix is finite; a group under any other draws nothing.
inline bool affine_finite(const Affine& m) {
    return std::isfinite(m.a) && std::isfinite(m.b) && std::isfinite(m.c) && std::isfinite(m.d) && std::isfinite(m.e) &&
           std::isfinite(m.f);
}

// The one reading of move/line/curve/close commands that every backend draws. Each command is
// passed with the sink that receives the result (move_to, line_to, quad_to, cubic_to and close,
// coordinates of type T):
// - a move directly after a move replaces it, and a trailing move is dropped (moves are held back
//   until something follows them);
// - a close directly after a close, or before anything, is dropped;
// - a segment directly after a close starts a new subpath at the closed one's start, and a segment
//   before any move starts one at the origin, so the sink always sees a move first.
// A path that passed on no segment (drawing_segments() == 0) leaves no ink.
template <class T>
class SubpathRules {
public:
    void move_to(T x, T y) {
        pending_ = true;
        mx_ = x, my_ = y;
    }
    template <class Sink>
    void line_to(Sink& sink, T x, T y) {
        open(sink);
        sink.line_to(x, y);
        ++segments_;
    }
    template <class Sink>
    void quad_to(Sink& sink, T x1, T y1, T x, T y) {
        open(sink);
        sink.quad_to(x1, y1, x, y);
        ++segments_;
    }
    template <class Sink>
    void cubic_to(Sink& sink, T x1, T y1, T x2, T y2, T x, T y) {
        open(sink);
        sink.cubic_to(x1, y1, x2, y2, x, y);
        ++segments_;
    }
    template <class Sink>
    void close(Sink& sink) {
        if (!pending_ && state_ != State::Open) return;  // after a close, or before anything
        flush_move(sink);
        sink.close();
        state_ = State::Closed;
    }

    std::size_t drawing_segments() const { return segments_; }

private:
    enum class State : std::uint8_t { Empty, Open, Closed };

    template <class Sink>
    void flush_move(Sink& sink) {
        if (!pending_) return;
        sink.move_to(mx_, my_);
        sx_ = mx_, sy_ = my_;
        pending_ = false;
        state_ = State::Open;
    }
    template <class Sink>
    void open(Sink& sink) {
        if (!pending_ && state_ != State::Open) {
            if (state_ == State::Empty) sx_ = sy_ = T(0);
            move_to(sx_, sy_);
        }
        flush_move(sink);
    }

    T mx_{}, my_{}, sx_{}, sy_{};
    bool pending_ = false;
    State state_ = State::Empty;
    std::size_t segments_ = 0;
};

// Feeds a scene path through the rules into the sink, each coordinate converted by `convert`
// (double → T). Returns false, having stopped, at the first converted coordinate that is not
// finite.
template <class T, class Sink, class Convert>
bool feed_path(const Path& path, SubpathRules<T>& rules, Sink& sink, Convert convert) {
    const Point* pts = path.points().data();
    for (SegmentKind kind : path.kinds()) {
        T p[6];
        for (int i = 0; i < point_count(kind); ++i, ++pts) {
            p[2 * i] = convert(pts->x);
            p[2 * i + 1] = convert(pts->y);
            if (!std::isfinite(p[2 * i]) || !std::isfinite(p[2 * i + 1])) return false;
        }
        switch (kind) {
            case SegmentKind::MoveTo: rules.move_to(p[0], p[1]); break;
            case SegmentKind::LineTo: rules.line_to(sink, p[0], p[1]); break;
            case SegmentKind::QuadTo: rules.quad_to(sink, p[0], p[1], p[2], p[3]); break;
            case SegmentKind::CubicTo: rules.cubic_to(sink, p[0], p[1], p[2], p[3], p[4], p[5]); break;
            case SegmentKind::Close: rules.close(sink); break;
        }
    }
    return true;
}

}  // namespace corvaxel::scene
