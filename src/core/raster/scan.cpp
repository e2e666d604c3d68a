#include "raster/scan_p.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace corvaxel::raster {

namespace {

constexpr int kStripRows = 64;
// Cells per block of the touched bitmap: small, since the sweep sums every cell of a touched
// block, and the draw marks few blocks per row.
constexpr int kBlockShift = 3;
constexpr int kBlockCells = 1 << kBlockShift;
// Runs of kGap empty cells or more end a span: a thin line across the raster touches every row
// from end to end but covers a few cells of each.
constexpr int kGap = 32;

// floor and ceil of non-negative values without a libm call (baseline x86-64 has no rounding
// instruction); every strip-local coordinate is at least 0.
inline int floor_nonneg(float v) { return static_cast<int>(v); }
inline int ceil_nonneg(float v) {
    const int i = static_cast<int>(v);
    return i + (static_cast<float>(i) < v);
}

// A touched block b stands for cells [b·kBlockCells, (b + 1)·kBlockCells]: one cell more than it
// holds, so a line's step within a row, which reaches the cell after the one it starts in, marks
// one block. Marks the blocks that stand for cells [lo, hi].
inline void touch(std::uint64_t* words, int lo, int hi) {
    const int last = std::max(lo, hi - 1) >> kBlockShift;
    for (int b = lo >> kBlockShift; b <= last; ++b) words[b >> 6] |= std::uint64_t{1} << (b & 63);
}
inline void touch(std::uint64_t* words, int x) {
    const int b = x >> kBlockShift;
    words[b >> 6] |= std::uint64_t{1} << (b & 63);
}

// One row's part of a line, from x to xnext (cells of the row, clamped), with signed height d.
[[gnu::always_inline]] inline void row_step(float* row, std::uint64_t* touched, float x, float xnext, float d) {
    const float xa = std::min(x, xnext), xb = std::max(x, xnext);
    const int xai = floor_nonneg(xa);
    const float xa_floor = static_cast<float>(xai);
    // Within cells xai and xai + 1, i.e. ceil(xb) <= xai + 1: the difference is exact whenever
    // it is at most 1 (xa_floor is an integer no greater than xb), so this decides as the
    // integers would.
    if (xb - xa_floor <= 1.0f) {
        const float xmf = 0.5f * (x + xnext) - xa_floor;
        row[xai] += d - d * xmf;
        row[xai + 1] += d * xmf;
        touch(touched, xai);
        return;
    }
    const int xbi = ceil_nonneg(xb);
    const float xb_ceil = static_cast<float>(xbi);
    const float s = 1.0f / (xb - xa);
    const float xaf = xa - xa_floor;
    const float a0 = 0.5f * s * (1.0f - xaf) * (1.0f - xaf);
    const float xbf = xb - xb_ceil + 1.0f;
    const float am = 0.5f * s * xbf * xbf;
    row[xai] += d * a0;
    if (xbi == xai + 2) {
        row[xai + 1] += d * (1.0f - a0 - am);
    } else {
        const float a1 = s * (1.5f - xaf);
        row[xai + 1] += d * (a1 - a0);
        for (int xi = xai + 2; xi < xbi - 1; ++xi) row[xi] += d * s;
        const float a2 = a1 + static_cast<float>(xbi - xai - 3) * s;
        row[xbi - 1] += d * (1.0f - a2 - am);
    }
    row[xbi] += d * am;
    touch(touched, xai, xbi);
}

}  // namespace

ScanConverter::ScanConverter(const Geometry& geometry, const RasterView& target, const Mask* mask)
    : geometry_(geometry), mask_(mask), band_y0_(target.y0), view_x0_(target.x0) {
    const Geometry& e = geometry;
    if (geometry.empty() || target.rows == 0 || target.width == 0) return;
    const double device_width = target.device_width ? double(target.device_width) : double(target.x0) + target.width;
    const double top = std::max<double>(std::floor(e.ymin), double(target.y0));
    const double bottom = std::min<double>(std::ceil(e.ymax), double(target.y0) + target.rows);
    const double left = std::max<double>(std::floor(e.xmin), 0.0);
    const double right = std::min<double>(std::floor(e.xmax) + 1.0, device_width);
    // Nothing to draw when the geometry misses the target's columns.
    if (!(top < bottom) || !(left < right) || !(left < double(target.x0) + target.width) ||
        !(right > double(target.x0)))
        return;
    row_begin_ = static_cast<std::int64_t>(top);
    row_end_ = static_cast<std::int64_t>(bottom);
    x0_ = static_cast<int>(left);
    x1_ = static_cast<int>(right);
    width_ = x1_ - x0_;
    view_lo_ = static_cast<int>(std::max<std::int64_t>(0, target.x0 - x0_));
    view_hi_ = static_cast<int>(std::min<std::int64_t>(width_, target.x0 + target.width - x0_));
}

bool ScanConverter::rewind_scanlines() {
    if (row_begin_ >= row_end_) return false;
    row_ = row_begin_;
    strip_rows_ = 0;
    strip_y0_ = row_begin_;
    const std::size_t rows = static_cast<std::size_t>(std::min<std::int64_t>(kStripRows, row_end_ - row_begin_));
    const std::size_t stride = static_cast<std::size_t>(width_) + 2;
    acc_.assign(stride * rows, 0.0f);
    words_ = static_cast<int>(((stride + kBlockCells - 1) / kBlockCells + 63) / 64);
    touched_.assign(static_cast<std::size_t>(words_) * rows, 0);
    covers_.resize(stride);
    return true;
}

// Signed-area accumulation of one line into the strip's cells: after a prefix sum along each
// row, every cell holds the winding-weighted area covered to its left.
[[gnu::always_inline]] inline void ScanConverter::draw_line(float x0, float y0, float x1, float y1) {
    if (y0 == y1) return;
    float dir = 1.0f;
    if (y0 > y1) {
        std::swap(x0, x1);
        std::swap(y0, y1);
        dir = -1.0f;
    }
    const std::size_t stride = static_cast<std::size_t>(width_) + 2;
    const std::size_t words = static_cast<std::size_t>(words_);
    const float dxdy = (x1 - x0) / (y1 - y0);
    const float xmax = static_cast<float>(width_);
    const int ystart = floor_nonneg(std::max(y0, 0.0f));
    // The row's top as a float, counted up rather than converted (rows are few, so exact).
    float top = static_cast<float>(ystart);
    float* row = acc_.data() + stride * static_cast<std::size_t>(ystart);
    std::uint64_t* touched = touched_.data() + words * static_cast<std::size_t>(ystart);
    // Most lines are short and lie within one row, where the general walk below takes
    // dy = y1 - y0 and starts at x0.
    if (y0 >= 0.0f && y1 <= top + 1.0f && ystart < strip_rows_) {
        const float dy = y1 - y0;
        row_step(row, touched, x0, std::clamp(x0 + dxdy * dy, 0.0f, xmax), dy * dir);
        return;
    }
    const int yend = std::min(strip_rows_, ceil_nonneg(std::max(y1, 0.0f)));
    float x = x0;
    if (y0 < top) x = std::clamp(x + (top - y0) * dxdy, 0.0f, xmax);
    for (int y = ystart; y < yend; ++y, row += stride, touched += words) {
        const float bottom = top + 1.0f;
        const float dy = std::min(bottom, y1) - std::max(top, y0);
        top = bottom;
        const float xnext = std::clamp(x + dxdy * dy, 0.0f, xmax);
        row_step(row, touched, x, xnext, dy * dir);
        x = xnext;
    }
}

// Clips an edge (device coordinates) to the strip's rows and the swept columns, then adds it.
// Parts left of the first column still carry their winding, as vertical edges on that column;
// parts right of the last column change nothing that is drawn.
void ScanConverter::add_edge(double x0, double y0, double x1, double y1) {
    if (y0 == y1) return;
    const double top = double(strip_y0_), bottom = top + strip_rows_;
    const double left = x0_, right = x1_;
    const double ylo = std::min(y0, y1), yhi = std::max(y0, y1);
    if (yhi <= top || ylo >= bottom) return;
    const double dxdy = (x1 - x0) / (y1 - y0);
    auto x_at = [&](double y) { return x0 + (y - y0) * dxdy; };
    // Clip to the strip, keeping the direction.
    if (y0 < y1) {
        if (y0 < top) x0 = x_at(top), y0 = top;
        if (y1 > bottom) x1 = x_at(bottom), y1 = bottom;
    } else {
        if (y1 < top) x1 = x_at(top), y1 = top;
        if (y0 > bottom) x0 = x_at(bottom), y0 = bottom;
    }
    if (x0 >= right && x1 >= right) return;
    auto emit = [&](double ax, double ay, double bx, double by) {
        draw_clipped_line(static_cast<float>(ax - left), static_cast<float>(ay - top), static_cast<float>(bx - left),
                  static_cast<float>(by - top));
    };
    if (x0 <= left && x1 <= left) {
        emit(left, y0, left, y1);
        return;
    }
    // Split at the left and right boundaries where the edge crosses them.
    double ys[4] = {y0, 0, 0, y1};
    int n = 1;
    const double dydx = (y1 - y0) / (x1 - x0);
    for (double bx : {left, right}) {
        if ((x0 - bx) * (x1 - bx) < 0) ys[n++] = y0 + (bx - x0) * dydx;
    }
    ys[n++] = y1;
    // Order the split points along the edge.
    if (n == 4 && ((y1 > y0) != (ys[2] > ys[1]))) std::swap(ys[1], ys[2]);
    for (int i = 0; i + 1 < n; ++i) {
        const double ya = ys[i], yb = ys[i + 1];
        if (ya == yb) continue;
        const double mid = x_at(0.5 * (ya + yb));
        if (mid >= right) continue;
        if (mid <= left)
            emit(left, ya, left, yb);
        else
            emit(std::clamp(x_at(ya), left, right), ya, std::clamp(x_at(yb), left, right), yb);
    }
}

// Clipped edges are few: one shared copy of the line drawing serves them.
[[gnu::noinline]] void ScanConverter::draw_clipped_line(float x0, float y0, float x1, float y1) {
    draw_line(x0, y0, x1, y1);
}

void ScanConverter::accumulate_strip() {
    strip_y0_ = row_;
    strip_rows_ = static_cast<int>(std::min<std::int64_t>(kStripRows, row_end_ - row_));
    const float top = static_cast<float>(strip_y0_), bottom = static_cast<float>(strip_y0_ + strip_rows_);
    const float left = static_cast<float>(x0_), right = static_cast<float>(x1_);
    for (const Edges& part : geometry_.parts) {
        if (part.ymax <= top || part.ymin >= bottom) continue;
        const float* pts = part.pts.data();
        for (const auto& chunk : part.chunks) {
            if (chunk.ymax <= top || chunk.ymin >= bottom) continue;
            if (chunk.ymin >= top && chunk.ymax <= bottom && chunk.xmin >= left && chunk.xmax <= right) {
                // Every edge of the chunk lies inside.
                for (std::uint32_t i = chunk.begin; i < chunk.end; ++i) {
                    const float* p = pts + std::size_t{i} * 2;
                    if (p[1] != p[3]) draw_line(p[0] - left, p[1] - top, p[2] - left, p[3] - top);
                }
                continue;
            }
            for (std::uint32_t i = chunk.begin; i < chunk.end; ++i) {
                const float* p = pts + std::size_t{i} * 2;
                const float ax = p[0], ay = p[1], bx = p[2], by = p[3];
                if (ay == by) continue;
                const float ylo = std::min(ay, by), yhi = std::max(ay, by);
                // A chunk crossing the strip's border holds edges wholly outside its rows.
                if (yhi <= top || ylo >= bottom) continue;
                // Most edges lie wholly inside the strip and the swept columns: no clipping needed.
                if (ylo >= top && yhi <= bottom && std::min(ax, bx) >= left && std::max(ax, bx) <= right)
                    draw_line(ax - left, ay - top, bx - left, by - top);
                else
                    add_edge(ax, ay, bx, by);
            }
        }
    }
}

bool ScanConverter::sweep_scanline(Scanline& sl) {
    const std::size_t stride = static_cast<std::size_t>(width_) + 2;
    const bool even_odd = geometry_.rule == FillRule::EvenOdd;
    const float scale = 255.0f * std::min(geometry_.coverage, 1.0f);
    auto cover_of = [&](float sum) {
        float v = std::abs(sum);
        if (even_odd) {
            v = std::fmod(v, 2.0f);
            if (v > 1.0f) v = 2.0f - v;
        } else {
            v = std::min(v, 1.0f);
        }
        return static_cast<std::uint8_t>(v * scale + 0.5f);
    };
    while (row_ < row_end_) {
        if (row_ >= strip_y0_ + strip_rows_) accumulate_strip();
        const int y = static_cast<int>(row_ - strip_y0_);
        const std::int64_t device_row = row_++;
        float* row = acc_.data() + stride * static_cast<std::size_t>(y);
        std::uint64_t* words = touched_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(words_);
        sl.start(static_cast<int>(device_row - band_y0_));
        // Covered cells within the target's columns, grouped into spans as they come.
        int begin = -1, end = -1;
        auto covered = [&](int x) {
            if (begin >= 0 && x - end <= kGap) {
                end = x;
                return;
            }
            if (begin >= 0) sl.add(static_cast<int>(x0_ + begin - view_x0_), end - begin + 1, covers_.data() + begin);
            begin = end = x;
        };
        // Cells [a, b) no edge touched all take the cover the sum has on reaching them.
        auto untouched = [&](int a, int b, float sum) {
            if (a >= b) return;
            const std::uint8_t cover = cover_of(sum);
            if (!cover) {
                // Only a gap shorter than kGap can lie inside a span.
                if (b - a < kGap) std::memset(covers_.data() + a, 0, static_cast<std::size_t>(b - a));
                return;
            }
            a = std::max(a, view_lo_), b = std::min(b, view_hi_);
            if (a >= b) return;
            std::memset(covers_.data() + a, cover, static_cast<std::size_t>(b - a));
            covered(a);
            end = b - 1;
        };
        float sum = 0;
        int pos = 0;  // cells before pos have their cover
        for (int w = 0; w < words_; ++w) {
            std::uint64_t bits = words[w];
            if (!bits) continue;
            words[w] = 0;
            for (; bits; bits &= bits - 1) {
                const int block = w * 64 + std::countr_zero(bits);
                // The two guard cells past the last column only ever hold contributions of the
                // right border: they are cleared below, never summed.
                const int first = std::min(block << kBlockShift, width_);
                const int last = std::min(first + kBlockCells + 1, width_);
                untouched(pos, first, sum);
                for (int x = std::max(first, pos); x < last; ++x) {
                    sum += row[x];
                    row[x] = 0;
                    const std::uint8_t cover = cover_of(sum);
                    covers_[static_cast<std::size_t>(x)] = cover;
                    if (cover) {
                        if (x >= view_lo_ && x < view_hi_) covered(x);
                    } else {
                        // Empty cells keep the sum, so the cover, at zero.
                        while (x + 1 < last && row[x + 1] == 0.0f) covers_[static_cast<std::size_t>(++x)] = 0;
                    }
                }
                pos = last;
            }
        }
        // Winding left open past the last touched cell (its closing edges lie past the right
        // border) covers the rest of the row evenly.
        untouched(pos, width_, sum);
        row[width_] = row[width_ + 1] = 0;
        if (begin < 0) continue;
        sl.add(static_cast<int>(x0_ + begin - view_x0_), end - begin + 1, covers_.data() + begin);
        if (mask_) {
            for (const auto& span : sl) {
                const std::int64_t x = view_x0_ + span.x;
                if (mask_->open_over(device_row, x, x + span.len)) continue;
                const std::uint8_t* m = mask_->at(x, device_row);
                for (int i = 0; i < span.len; ++i)
                    span.covers[i] = static_cast<std::uint8_t>(mul255(span.covers[i], m[i]));
            }
        }
        return true;
    }
    return false;
}

}  // namespace corvaxel::raster
