// Internal: our scan converter. Coverage is accumulated as signed area over one strip of rows
// at a time (memory bounded by the strip, never by the path), then swept row by row into AGG's
// scanline interface, so AGG's renderers and span generators draw from it unchanged.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/rasterizer.hpp"

namespace corvaxel::raster {

// AGG's scanline interface with one 32-bit span per row.
// One row of coverage as runs of cells: runs of empty cells long enough to be worth skipping
// split it, so painting visits only what is covered.
class Scanline {
public:
    using cover_type = std::uint8_t;
    struct span {
        std::int32_t x;
        std::int32_t len;
        cover_type* covers;
    };
    using const_iterator = const span*;
    using iterator = span*;

    void reset(int, int) {}
    int y() const { return y_; }
    unsigned num_spans() const { return static_cast<unsigned>(spans_.size()); }
    const_iterator begin() const { return spans_.data(); }
    const_iterator end() const { return spans_.data() + spans_.size(); }
    void start(int y) {
        y_ = y;
        spans_.clear();
    }
    void add(int x, int len, cover_type* covers) { spans_.push_back({x, len, covers}); }

private:
    int y_ = 0;
    std::vector<span> spans_;
};

class ScanConverter {
public:
    // Sweeps the rows of `target` covered by the geometry; covers are multiplied by the mask.
    // Coverage is accumulated over every device column the geometry covers and given out only
    // for the target's columns, with x relative to the target.
    ScanConverter(const Geometry& geometry, const RasterView& target, const Mask* mask);

    bool rewind_scanlines();
    int min_x() const { return x0_; }
    int max_x() const { return x1_ - 1; }
    bool sweep_scanline(Scanline& sl);

private:
    void accumulate_strip();
    void add_edge(double x0, double y0, double x1, double y1);
    void draw_line(float x0, float y0, float x1, float y1);
    void draw_clipped_line(float x0, float y0, float x1, float y1);

    const Geometry& geometry_;
    const Mask* mask_;
    std::int64_t band_y0_ = 0;
    int view_lo_ = 0, view_hi_ = 0;            // the target's columns, relative to x0_
    std::int64_t view_x0_ = 0;                 // the target's first device column
    std::int64_t row_begin_ = 0, row_end_ = 0;  // device rows to sweep
    int x0_ = 0, x1_ = 0;                      // device columns [x0_, x1_)
    int width_ = 0;                            // x1_ - x0_
    std::int64_t strip_y0_ = 0;
    int strip_rows_ = 0;
    std::int64_t row_ = 0;
    std::vector<float> acc_;
    // Per strip row, one bit per block of cells an edge has touched (words_ words a row): the
    // sweep visits only those blocks, and between them the winding sum, so the cover, is constant.
    std::vector<std::uint64_t> touched_;
    int words_ = 0;
    std::vector<std::uint8_t> covers_;
};

}  // namespace corvaxel::raster
