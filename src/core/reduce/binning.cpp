#include "reduce/binning.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "reduce/guards.hpp"
#include "util/pool.hpp"

namespace corvaxel::reduce {

namespace {

// trunc(q) as a slot in [0, last]: negative (and NaN, from 0/0 on a collapsed range) go to the
// first slot, anything past the end to the last, so no value ever indexes outside the counts.
inline std::size_t slot_of(double q, std::size_t last) {
    if (!(q > 0)) return 0;
    if (q >= static_cast<double>(last)) return last;
    return static_cast<std::size_t>(q);
}

// Counts items [0, n) into `slots` counters through count_range(begin, end, counters). Large
// inputs are cut into chunks counted in parallel into private arrays that are then added in
// chunk order; the counts are integers, so the result does not depend on the cut. Private
// arrays are used only while they stay small next to the input.
template <class CountRange>
std::vector<double> count_items(std::size_t n, std::size_t slots, const CountRange& count_range) {
    constexpr std::size_t kMinChunk = std::size_t{1} << 16;
    constexpr std::size_t kPrivateBytes = std::size_t{1} << 27;
    std::vector<double> counts(slots, 0.0);
    std::size_t chunks = std::min<std::size_t>(static_cast<std::size_t>(pool_concurrency()) * 4, n / kMinChunk);
    if (chunks > 1 && (slots > n / 16 || slots * chunks * sizeof(std::uint32_t) > kPrivateBytes ||
                       n / chunks >= (std::size_t{1} << 32)))
        chunks = 1;
    if (chunks <= 1) {
        count_range(std::size_t{0}, n, counts.data());
        return counts;
    }
    std::vector<std::uint32_t> partial(slots * chunks, 0);
    parallel_for(chunks, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end; ++c) count_range(c * n / chunks, (c + 1) * n / chunks, &partial[c * slots]);
    });
    for (std::size_t c = 0; c < chunks; ++c) {
        const std::uint32_t* p = &partial[c * slots];
        for (std::size_t i = 0; i < slots; ++i) counts[i] += p[i];
    }
    return counts;
}

std::pair<double, double> finite_extent(std::span<const double> values) {
    double lo = INFINITY, hi = -INFINITY;
    for (double v : values) {
        if (!std::isfinite(v)) continue;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
    }
    if (lo > hi) return {0.0, 1.0};
    return {lo, hi};
}

}  // namespace

Result<Histogram> histogram(std::span<const double> values, std::uint64_t bins,
                            std::optional<std::pair<double, double>> range, bool density) {
    const std::uint64_t nbins = std::max<std::uint64_t>(bins, 1);
    if (Status s = check_allocation("histogram", std::to_string(nbins) + " bins", (static_cast<double>(nbins) + 1) * 8);
        !s)
        return s.error();

    auto [lo, hi] = range ? *range : finite_extent(values);
    if (!std::isfinite(lo) || !std::isfinite(hi)) lo = 0.0, hi = 1.0;
    if (lo == hi) hi = lo + 1.0;
    const double width = (hi - lo) / static_cast<double>(nbins);

    Histogram out;
    out.edges.resize(nbins + 1);
    for (std::uint64_t i = 0; i <= nbins; ++i) out.edges[i] = static_cast<double>(i) * width + lo;

    const std::size_t last = nbins - 1;
    out.counts = count_items(values.size(), nbins, [&](std::size_t begin, std::size_t end, auto* counts) {
        for (std::size_t i = begin; i < end; ++i) {
            const double v = values[i];
            if (std::isfinite(v) && lo <= v && v <= hi) counts[slot_of((v - lo) / width, last)] += 1;
        }
    });

    if (density) {
        double counted = 0;
        for (double c : out.counts) counted += c;
        const double scale = width * counted;
        if (scale != 0)
            for (double& c : out.counts) c /= scale;
    }
    return out;
}

Result<std::vector<double>> hist2d(std::span<const double> xs, std::span<const double> ys, std::uint64_t nx,
                                   std::uint64_t ny, double xlo, double xhi, double ylo, double yhi) {
    if (nx == 0 || ny == 0) return value_error("hist2d needs at least one bin on each axis; got nx=0 or ny=0");
    if (Status s = check_allocation("hist2d", std::to_string(nx) + " x " + std::to_string(ny) + " bins",
                                    static_cast<double>(nx) * static_cast<double>(ny) * 8);
        !s)
        return s.error();

    const double wx = xlo < xhi ? xhi - xlo : 1.0;
    const double wy = ylo < yhi ? yhi - ylo : 1.0;
    const double fnx = static_cast<double>(nx), fny = static_cast<double>(ny);
    const std::size_t n = std::min(xs.size(), ys.size());
    return count_items(n, nx * ny, [&](std::size_t begin, std::size_t end, auto* counts) {
        for (std::size_t i = begin; i < end; ++i) {
            const double x = xs[i], y = ys[i];
            if (!(std::isfinite(x) && std::isfinite(y) && xlo <= x && x <= xhi && ylo <= y && y <= yhi)) continue;
            const std::size_t ix = slot_of((x - xlo) / wx * fnx, nx - 1);
            const std::size_t iy = slot_of((y - ylo) / wy * fny, ny - 1);
            counts[ix + nx * iy] += 1;
        }
    });
}

namespace {

// A degenerate extent grows by a tenth of its magnitude on each side ((-0.1, 0.1) around zero).
std::pair<double, double> hex_extent(double lo, double hi) {
    double a = std::min(lo, hi), b = std::max(lo, hi);
    if (b > a) return {a, b};
    if (a != 0 || b != 0) return {a - 0.1 * std::abs(a), b + 0.1 * std::abs(b)};
    return {-0.1, 0.1};
}

}  // namespace

Result<Hexbin> hexbin(std::span<const double> xs, std::span<const double> ys, std::uint64_t gridsize, double xlo,
                      double xhi, double ylo, double yhi) {
    const std::uint64_t nx = std::max<std::uint64_t>(gridsize, 1);
    const std::uint64_t ny =
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(static_cast<double>(nx) / 1.7320508075688772));
    using u128 = unsigned __int128;
    const u128 cells_a = u128(nx + u128(1)) * (ny + u128(1));
    const u128 cells = cells_a + u128(nx) * ny;
    if (Status s = check_allocation("hexbin", decimal(cells) + " hexagons", static_cast<double>(cells) * sizeof(HexCell));
        !s)
        return s.error();

    auto [xmin, xmax] = hex_extent(xlo, xhi);
    auto [ymin, ymax] = hex_extent(ylo, yhi);
    const double pad = (xmax - xmin) * 1e-9;
    xmin -= pad;
    xmax += pad;
    const double fnx = static_cast<double>(nx), fny = static_cast<double>(ny);
    const double sx = (xmax - xmin) / fnx;
    const double sy = (ymax - ymin) / fny;

    // Lattice A at integer cell coordinates, then lattice B at half-integer ones, in one array.
    const std::size_t na = static_cast<std::size_t>(cells_a);
    const std::size_t n = std::min(xs.size(), ys.size());
    const std::vector<double> counts =
        count_items(n, static_cast<std::size_t>(cells), [&](std::size_t begin, std::size_t end, auto* counts) {
            for (std::size_t i = begin; i < end; ++i) {
                const double x = xs[i], y = ys[i];
                if (!std::isfinite(x) || !std::isfinite(y)) continue;
                const double px = (x - xmin) / sx, py = (y - ymin) / sy;
                const double ax = std::round(px), ay = std::round(py);
                const double bx = std::floor(px), by = std::floor(py);
                const double dax = px - ax, day = py - ay;
                const double dbx = px - bx - 0.5, dby = py - by - 0.5;
                const double d1 = dax * dax + 3.0 * (day * day);
                const double d2 = dbx * dbx + 3.0 * (dby * dby);
                // The bounds are tested as doubles, so a far-away point never becomes an index.
                if (d1 <= d2) {
                    if (ax >= 0 && ax <= fnx && ay >= 0 && ay <= fny)
                        counts[static_cast<std::size_t>(ay) * (nx + 1) + static_cast<std::size_t>(ax)] += 1;
                } else if (bx >= 0 && bx < fnx && by >= 0 && by < fny) {
                    counts[na + static_cast<std::size_t>(by) * nx + static_cast<std::size_t>(bx)] += 1;
                }
            }
        });

    Hexbin out;
    out.sx = sx;
    out.sy = sy;
    out.cells.resize(counts.size());
    std::size_t k = 0;
    for (std::uint64_t j = 0; j <= ny; ++j)
        for (std::uint64_t i = 0; i <= nx; ++i, ++k)
            out.cells[k] = {xmin + static_cast<double>(i) * sx, ymin + static_cast<double>(j) * sy, counts[k]};
    for (std::uint64_t j = 0; j < ny; ++j)
        for (std::uint64_t i = 0; i < nx; ++i, ++k)
            out.cells[k] = {xmin + (static_cast<double>(i) + 0.5) * sx, ymin + (static_cast<double>(j) + 0.5) * sy,
                            counts[k]};
    return out;
}

}  // namespace corvaxel::reduce
