// Dashing: a dash pattern walked along the polylines, dashes cut where the pattern draws.
#include "raster/dash_p.hpp"

#include <algorithm>
#include <cmath>

namespace corvaxel::raster {

namespace {

// Dashing a path into more dashes than this would only burn memory; such a stroke is drawn solid.
constexpr double kMaxDashes = 4e6;

// A dash pattern walked along a line: which interval the current position is in and how much of
// it is left. Even intervals are drawn, odd ones are gaps.
class DashCursor {
public:
    DashCursor(const std::vector<float>& dash, double period) : dash_(dash), period_(period) {}
    // Moves to arc length `s` of a line whose pattern starts at `phase`.
    void seek(double phase, double s) {
        double pos = std::fmod(phase + s, period_);
        if (!(pos >= 0)) pos = pos < 0 ? pos + period_ : 0;
        i_ = 0;
        while (i_ + 1 < dash_.size() && pos >= dash_[i_]) pos -= dash_[i_++];
        left_ = std::max(0.0, dash_[i_] - pos);
    }
    bool drawn() const { return i_ % 2 == 0; }
    double left() const { return left_; }
    void next() {
        i_ = (i_ + 1) % dash_.size();
        left_ = dash_[i_];
    }
    void advance(double d) { left_ -= d; }

private:
    const std::vector<float>& dash_;
    double period_;
    std::size_t i_ = 0;
    double left_ = 0;
};

}  // namespace

std::optional<std::vector<Polyline>> dash_polylines(const std::vector<Polyline>& lines, const std::vector<float>& dash,
                                                    double period, double phase, const CullBox* box,
                                                    double max_dashes) {
    std::vector<Polyline> out;
    DashCursor cursor(dash, period);
    for (const Polyline& line : lines) {
        const std::size_t n = line.size();
        if (n < 2) continue;
        const std::size_t segments = line.closed ? n : n - 1;
        double s = 0;             // arc length at the start of the segment
        bool contiguous = false;  // the cursor stands where this segment starts
        bool open = false;        // the last dash in `out` goes on into this segment
        cursor.seek(phase, 0);
        for (std::size_t k = 0; k < segments; ++k) {
            const double* p = &line.xy[k * 2];
            const double* q = &line.xy[(k + 1 == n ? 0 : k + 1) * 2];
            const double len = std::hypot(q[0] - p[0], q[1] - p[1]);
            if (!(len > 0)) continue;
            double t0 = 0, t1 = 1;
            if (box && !clip_segment(p, q, *box, t0, t1)) {
                s += len, contiguous = open = false;
                continue;
            }
            if (t0 > 0 || !contiguous) {
                open = false;
                cursor.seek(phase, s + t0 * len);
            }
            double at = t0 * len;
            const double end = t1 * len;
            auto point = [&](double d, Polyline& to) {
                const double t = d / len;
                to.xy.push_back(p[0] + t * (q[0] - p[0]));
                to.xy.push_back(p[1] + t * (q[1] - p[1]));
            };
            while (at < end) {
                const double step = std::min(cursor.left(), end - at);
                if (cursor.drawn()) {
                    if (!open) {
                        if (static_cast<double>(out.size()) >= max_dashes) return std::nullopt;
                        out.emplace_back();
                        point(at, out.back());
                        open = true;
                    }
                    point(at + step, out.back());
                }
                at += step;
                cursor.advance(step);
                if (cursor.left() <= 0) {
                    cursor.next();
                    open = false;
                }
            }
            contiguous = t1 >= 1;
            open = open && contiguous;
            s += len;
        }
    }
    return out;
}

// A pattern whose period is under a device pixel (or that would make too many dashes) looks like
// a lighter solid line, so it is drawn as one with its duty cycle as coverage.
std::vector<Polyline> dash_or_solid(std::vector<Polyline> lines, const StrokeStyle& style, double pixels_per_unit,
                                    const CullBox* box, float& coverage) {
    double period = 0, drawn = 0;
    for (std::size_t i = 0; i < style.dash.size(); ++i) (i % 2 ? period : drawn) += style.dash[i];
    period += drawn;
    if (style.dash.size() < 2 || !(period > 0) || !std::isfinite(period)) return lines;
    if (period * pixels_per_unit >= 1) {
        if (auto dashes = dash_polylines(lines, style.dash, period, style.dash_phase, box, kMaxDashes))
            return std::move(*dashes);
    }
    coverage *= static_cast<float>(drawn / period);
    return lines;
}

}  // namespace corvaxel::raster
