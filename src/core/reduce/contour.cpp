#include "reduce/contour.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "reduce/guards_p.hpp"
#include "reduce/lanes_p.hpp"
#include "util/pool.hpp"

namespace corvaxel::reduce {

namespace {

// One marching-squares segment. Its ends are slots 0 (start) and 1 (end); an end refers to the
// segment sharing its grid edge as 2 × index + slot, or -1 on an open end. A grid edge is shared
// by at most two segments (one from each cell beside it), so these links are the whole edge map.
struct Segment {
    GridPoint p[2];
    std::int64_t next[2] = {-1, -1};
};

enum Edge : std::uint8_t { Top, Right, Bottom, Left };

struct EdgePair {
    Edge from, to;
};

// Segments of the non-saddle cases, indexed by 8·tl + 4·tr + 2·br + 1·bl (corner at or above).
constexpr EdgePair kCaseSegment[16] = {
    {Top, Top},     {Bottom, Left}, {Right, Bottom}, {Right, Left}, {Top, Right}, {Top, Top},
    {Top, Bottom},  {Top, Left},    {Top, Left},     {Top, Bottom}, {Top, Top},   {Top, Right},
    {Right, Left},  {Right, Bottom}, {Bottom, Left}, {Top, Top},
};

// Corner states: bit 0 at or above the level, bit 4 not finite (so any cell index >= 16).
constexpr std::uint8_t kInvalid = 16;
constexpr std::uint64_t kAllAbove = 0x0101010101010101u;

inline double crossing(double a, double b, double level) { return b == a ? 0.5 : (level - a) / (b - a); }

// Marching squares over the whole grid for one level, linking segments through shared edges as
// they are produced. Only two rows of corner states and links are kept.
// Stops once more than `max_segments` have been made (the caller refuses the result).
std::vector<Segment> march(const double* values, std::size_t w, std::size_t h, double level,
                           std::size_t max_segments) {
    std::vector<Segment> segs;
    std::vector<std::uint8_t> state_top(w), state_bottom(w);
    std::vector<std::int64_t> down_prev(w - 1, -1), down_cur(w - 1, -1);  // ends on a cell's bottom edge
    auto classify = [&](const double* row, std::uint8_t* state) {
        using V = lanes::Lanes<2>::Vec;
        for (std::size_t c = 0; c < w; c += 2) {
            V v;
            lanes::load(v, row + c, w - c);
            const auto s = ((v >= level) & 1) | (~((v - v) == 0) & kInvalid);  // v - v is 0 when v is finite
            state[c] = static_cast<std::uint8_t>(s[0]);
            if (c + 1 < w) state[c + 1] = static_cast<std::uint8_t>(s[1]);
        }
    };
    auto link = [&](std::int64_t a, std::int64_t b) {
        segs[a >> 1].next[a & 1] = b;
        segs[b >> 1].next[b & 1] = a;
    };
    classify(values, state_top.data());
    for (std::size_t r = 0; r + 1 < h && segs.size() <= max_segments; ++r) {
        const double* top = values + r * w;
        const double* bottom = top + w;
        classify(bottom, state_bottom.data());
        const std::uint8_t* st = state_top.data();
        const std::uint8_t* sb = state_bottom.data();
        std::int64_t right_prev = -1;  // the end on the right edge of the cell to the left
        for (std::size_t c = 0; c + 1 < w; ++c) {
            // Most cells lie wholly below or above the level: step over eight such cells at once.
            while (c + 9 <= w) {
                std::uint64_t t0, t1, b0, b1;
                std::memcpy(&t0, st + c, 8);
                std::memcpy(&t1, st + c + 1, 8);
                std::memcpy(&b0, sb + c, 8);
                std::memcpy(&b1, sb + c + 1, 8);
                if (!(t0 == t1 && t0 == b0 && t0 == b1 && (t0 == 0 || t0 == kAllAbove))) break;
                std::fill_n(&down_cur[c], 8, -1);
                right_prev = -1;
                c += 8;
            }
            if (c + 1 >= w) break;
            const unsigned index = 8u * st[c] + 4u * st[c + 1] + 2u * sb[c + 1] + sb[c];
            if (index == 0 || index >= 15) {
                down_cur[c] = -1;
                right_prev = -1;
                continue;
            }
            const double tl = top[c], tr = top[c + 1], bl = bottom[c], br = bottom[c + 1];
            const double x = static_cast<double>(c), y = static_cast<double>(r);
            std::int64_t right_here = -1, down_here = -1;
            auto end_at = [&](std::int64_t ref, Edge edge) {
                Segment& s = segs[ref >> 1];
                GridPoint& p = s.p[ref & 1];
                switch (edge) {
                    case Top:
                        p = {x + crossing(tl, tr, level), y};
                        if (down_prev[c] >= 0) link(ref, down_prev[c]);
                        break;
                    case Right:
                        p = {x + 1, y + crossing(tr, br, level)};
                        right_here = ref;
                        break;
                    case Bottom:
                        p = {x + crossing(bl, br, level), y + 1};
                        down_here = ref;
                        break;
                    case Left:
                        p = {x, y + crossing(tl, bl, level)};
                        if (right_prev >= 0) link(ref, right_prev);
                        break;
                }
            };
            auto emit = [&](Edge from, Edge to) {
                const auto ref = static_cast<std::int64_t>(segs.size()) * 2;
                segs.emplace_back();
                end_at(ref, from);
                end_at(ref + 1, to);
            };
            if (index == 5 || index == 10) {
                // Saddle: the mean decides which diagonal pair is joined through the cell.
                const double mean = (tl + tr + br + bl) / 4;
                if ((level <= mean) != (index == 10)) {
                    emit(Left, Top);
                    emit(Right, Bottom);
                } else {
                    emit(Top, Right);
                    emit(Bottom, Left);
                }
            } else {
                emit(kCaseSegment[index].from, kCaseSegment[index].to);
            }
            down_cur[c] = down_here;
            right_prev = right_here;
        }
        state_top.swap(state_bottom);
        down_prev.swap(down_cur);
    }
    return segs;
}

// Joins the segments into polylines: first from every open end (taking the segments in order),
// then every ring that is left, from its first segment's start.
void stitch(const std::vector<Segment>& segs, std::size_t level, IsoLines& out) {
    std::vector<std::uint8_t> visited(segs.size(), 0);
    auto walk = [&](std::size_t first, int first_slot) {
        const auto start = static_cast<std::int64_t>(first) * 2 + first_slot;
        IsoLine line{level, false, out.points.size(), 0};
        out.points.push_back(segs[first].p[first_slot]);
        std::size_t s = first;
        int entry = first_slot;
        for (;;) {
            visited[s] = 1;
            const int exit = 1 - entry;
            const std::int64_t next = segs[s].next[exit];
            if (next == start) {
                line.closed = true;
                break;
            }
            out.points.push_back(segs[s].p[exit]);
            if (next < 0 || visited[next >> 1]) break;
            s = static_cast<std::size_t>(next >> 1);
            entry = static_cast<int>(next & 1);
        }
        line.end = out.points.size();
        out.lines.push_back(line);
    };
    for (std::size_t i = 0; i < segs.size(); ++i) {
        if (visited[i]) continue;
        if (segs[i].next[0] < 0)
            walk(i, 0);
        else if (segs[i].next[1] < 0)
            walk(i, 1);
    }
    for (std::size_t i = 0; i < segs.size(); ++i)
        if (!visited[i]) walk(i, 0);
}

}  // namespace

Result<IsoLines> contour_lines(std::span<const double> values, std::uint64_t w, std::uint64_t h,
                               std::span<const double> levels, double point_bytes, double line_bytes) {
    if (Status s = check_grid("contour_lines", values.size(), w, h); !s) return s.error();
    IsoLines out;
    if (w < 2 || h < 2) return out;

    // Levels are independent: each is traced on its own, and the results are joined in order.
    // What the lines will cost as the caller's objects is counted as levels finish; a level that
    // alone would pass the limit stops marching as soon as it does.
    const double point_cost = sizeof(GridPoint) + point_bytes;
    const double line_cost = sizeof(IsoLine) + line_bytes;
    std::atomic<std::uint64_t> points_made{0}, lines_made{0};
    auto cost = [&] { return double(points_made.load()) * point_cost + double(lines_made.load()) * line_cost; };
    std::vector<IsoLines> per_level(levels.size());
    parallel_for(levels.size(), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t k = begin; k < end; ++k) {
            if (!std::isfinite(levels[k]) || cost() > kAllocationLimit) continue;
            const auto room = static_cast<std::size_t>(std::max(0.0, kAllocationLimit - cost()) / point_cost);
            const std::vector<Segment> segs = march(values.data(), w, h, levels[k], room);
            if (segs.size() > room) {
                points_made += segs.size();
                continue;
            }
            stitch(segs, k, per_level[k]);
            points_made += per_level[k].points.size();
            lines_made += per_level[k].lines.size();
        }
    });
    if (Status s = check_allocation("contour_lines", "at least " + decimal(points_made.load()) + " points", cost()); !s)
        return s.error();
    if (per_level.size() == 1) return std::move(per_level[0]);
    std::size_t lines = 0, points = 0;
    for (const IsoLines& l : per_level) lines += l.lines.size(), points += l.points.size();
    out.lines.reserve(lines);
    out.points.reserve(points);
    for (const IsoLines& l : per_level) {
        const std::size_t offset = out.points.size();
        for (IsoLine line : l.lines) {
            line.begin += offset;
            line.end += offset;
            out.lines.push_back(line);
        }
        out.points.insert(out.points.end(), l.points.begin(), l.points.end());
    }
    return out;
}

}  // namespace corvaxel::reduce
