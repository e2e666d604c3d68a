// Internal: a Path as an AGG vertex source.
#pragma once

#include <agg_basics.h>

#include "raster/rasterizer.hpp"

namespace corvaxel::raster {

// Walks a Path's verbs and coords in step, handing AGG one vertex per call. A curve verb yields
// its control points and end point as consecutive vertices that all carry the curve command, the
// form conv_curve reads. Only a reference is kept, so the Path must outlive the source.
class PathSource {
public:
    explicit PathSource(const Path& path) : path_(path) {}
    void rewind(unsigned) { verb_ = 0, point_ = 0, pending_ = 0; }
    unsigned vertex(double* x, double* y) {
        // pending_ counts the points of the current curve still to emit. A Quad emits one now and
        // one later, and a Cubic one now and two later.
        if (pending_ > 0) {
            --pending_;
            return emit(x, y, pending_cmd_);
        }
        if (verb_ >= path_.verbs.size()) return agg::path_cmd_stop;
        switch (path_.verbs[verb_++]) {
            case PathVerb::Move: return emit(x, y, agg::path_cmd_move_to);
            case PathVerb::Line: return emit(x, y, agg::path_cmd_line_to);
            case PathVerb::Quad:
                pending_ = 1, pending_cmd_ = agg::path_cmd_curve3;
                return emit(x, y, agg::path_cmd_curve3);
            case PathVerb::Cubic:
                pending_ = 2, pending_cmd_ = agg::path_cmd_curve4;
                return emit(x, y, agg::path_cmd_curve4);
            // Close consumes no coordinates, so point_ stays aligned with the next verb.
            case PathVerb::Close: return unsigned(agg::path_cmd_end_poly) | unsigned(agg::path_flags_close);
        }
        return agg::path_cmd_stop;
    }

private:
    unsigned emit(double* x, double* y, unsigned cmd) {
        *x = path_.coords[point_];
        *y = path_.coords[point_ + 1];
        point_ += 2;
        return cmd;
    }
    const Path& path_;
    std::size_t verb_ = 0, point_ = 0;
    int pending_ = 0;
    unsigned pending_cmd_ = 0;
};

}  // namespace corvaxel::raster
