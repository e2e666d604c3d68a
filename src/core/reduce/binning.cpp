#include "reduce/binning.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <tuple>

#include "reduce/guards_p.hpp"
#include "reduce/lanes_p.hpp"
#include "util/pool.hpp"

namespace corvaxel::reduce {

namespace {

using namespace lanes;

constexpr std::size_t kBatch = 256;

// Counts items [0, n) into `slots` counters. slots_of.template operator()<V>(begin, m, slot)
// writes the counter of each of the m items from `begin` to slot[0 …], `slots` itself for an item
// that is not counted; the counters are then bumped in a separate pass, which keeps the slot
// arithmetic free of branches and in vector lanes of the widest kind available. `streams` are the input arrays, read ahead of the loop (the
// hardware prefetcher alone leaves it waiting on memory).
//
// Large inputs are cut into chunks counted in parallel into private arrays that are added in
// chunk order; the counts are integers, so the result does not depend on the cut. Private
// arrays are used only while they stay small next to the input.
template <class SlotsOf>
std::vector<double> count_items(std::size_t n, std::size_t slots, std::initializer_list<const double*> streams,
                                const SlotsOf& slots_of) {
    constexpr std::size_t kMinChunk = std::size_t{1} << 16;
    constexpr std::size_t kPrivateBytes = std::size_t{1} << 27;
    constexpr std::size_t kAhead = 4 * kBatch;
    auto count = [&](std::size_t begin, std::size_t end, auto* counts) {
        std::uint32_t slot[kBatch];
        for (std::size_t b = begin; b < end; b += kBatch) {
            if (b + kAhead + kBatch <= end)
                for (const double* stream : streams)
                    for (std::size_t k = 0; k < kBatch; k += 8) __builtin_prefetch(stream + b + kAhead + k);
            const std::size_t m = std::min(kBatch, end - b);
            run_widest(slots_of, b, m, &slot[0]);
            for (std::size_t i = 0; i < m; ++i) counts[slot[i]] += 1;
        }
    };
    std::vector<double> counts(slots + 1, 0.0);  // the last counter takes the items not counted
    std::size_t chunks = std::min<std::size_t>(static_cast<std::size_t>(pool_concurrency()) * 4, n / kMinChunk);
    if (chunks > 1 && (slots > n / 16 || slots * chunks * sizeof(std::uint32_t) > kPrivateBytes ||
                       n / chunks >= (std::size_t{1} << 32)))
        chunks = 1;
    if (chunks <= 1) {
        count(0, n, counts.data());
    } else {
        // Each private array starts on its own cache line, so workers never share one.
        const std::size_t stride = (slots + 1 + 15) / 16 * 16;
        std::vector<std::uint32_t> storage(stride * chunks + 16, 0);
        std::uint32_t* partial = reinterpret_cast<std::uint32_t*>(
            (reinterpret_cast<std::uintptr_t>(storage.data()) + 63) & ~std::uintptr_t{63});
        parallel_for(chunks, 1, [&](std::size_t begin, std::size_t end) {
            for (std::size_t c = begin; c < end; ++c) count(c * n / chunks, (c + 1) * n / chunks, partial + c * stride);
        });
        for (std::size_t c = 0; c < chunks; ++c) {
            const std::uint32_t* p = partial + c * stride;
            for (std::size_t i = 0; i < slots; ++i) counts[i] += p[i];
        }
    }
    counts.pop_back();
    return counts;
}

// The bin of a scaled value q: trunc(q) within [0, last], NaN (0/0 on a collapsed range) in the
// first bin. Exact for last < 2^31, which the allocation limit guarantees for every counts array.
template <class V>
[[gnu::always_inline]] inline void clamped_floor(V& q, double last) {
    q = q > 0 ? q : V{};
    q = q < last ? q : V{} + last;
    floor_small(q);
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
                            std::optional<std::pair<double, double>> range, bool density, double item_bytes) {
    const std::uint64_t nbins = std::max<std::uint64_t>(bins, 1);
    if (Status s = check_allocation("histogram", std::to_string(nbins) + " bins",
                                    (2 * static_cast<double>(nbins) + 1) * (8 + item_bytes));
        !s)
        return s.error();

    // Plain variables, not a structured binding: the counting lambda below captures them.
    double lo, hi;
    std::tie(lo, hi) = range ? *range : finite_extent(values);
    if (!std::isfinite(lo) || !std::isfinite(hi)) lo = 0.0, hi = 1.0;
    if (lo == hi) hi = lo + 1.0;
    // A range wider than the largest double (say -1e308 to 1e308) is binned at half scale, which
    // is exact, so that neither the width nor the offsets from lo overflow.
    const double s = std::isfinite(hi - lo) ? 1.0 : 0.5;
    const double lo_s = lo * s, width_s = (hi * s - lo_s) / static_cast<double>(nbins);
    const double width = width_s / s;

    Histogram out;
    out.edges.resize(nbins + 1);
    for (std::uint64_t i = 0; i <= nbins; ++i) out.edges[i] = (static_cast<double>(i) * width_s + lo_s) / s;

    // lo and hi are finite, so the range test also drops the non-finite values.
    const double last = static_cast<double>(nbins - 1), none = static_cast<double>(nbins);
    const auto slots_of = [&]<class V>(std::size_t begin, std::size_t m, std::uint32_t* slot)
                              __attribute__((always_inline)) {
        for (std::size_t i = 0; i < m; i += kWidth<V>) {
            V x;
            load(x, values.data() + begin + i, m - i);
            V q = (x * s - lo_s) / width_s;
            clamped_floor(q, last);
            store_index(((x >= lo) & (x <= hi)) ? q : V{} + none, slot + i, m - i);
        }
    };
    out.counts = count_items(values.size(), nbins, {values.data()}, slots_of);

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
                                   std::uint64_t ny, double xlo, double xhi, double ylo, double yhi,
                                   double item_bytes) {
    if (nx == 0 || ny == 0) return value_error("hist2d needs at least one bin on each axis; got nx=0 or ny=0");
    if (Status s = check_allocation("hist2d", std::to_string(nx) + " x " + std::to_string(ny) + " bins",
                                    static_cast<double>(nx) * static_cast<double>(ny) * (8 + item_bytes));
        !s)
        return s.error();

    const double wx = xlo < xhi ? xhi - xlo : 1.0;
    const double wy = ylo < yhi ? yhi - ylo : 1.0;
    const double fnx = static_cast<double>(nx), fny = static_cast<double>(ny);
    const std::size_t n = std::min(xs.size(), ys.size());
    const double none = fnx * fny;
    // x - x is 0 exactly when x is finite.
    const auto slots_of = [&]<class V>(std::size_t begin, std::size_t m, std::uint32_t* slot)
                              __attribute__((always_inline)) {
        for (std::size_t i = 0; i < m; i += kWidth<V>) {
            V x, y;
            load(x, xs.data() + begin + i, m - i);
            load(y, ys.data() + begin + i, m - i);
            const auto in = ((x - x) == 0) & ((y - y) == 0) & (x >= xlo) & (x <= xhi) & (y >= ylo) & (y <= yhi);
            V qx = (x - xlo) / wx * fnx, qy = (y - ylo) / wy * fny;
            clamped_floor(qx, fnx - 1);
            clamped_floor(qy, fny - 1);
            store_index(in ? qx + fnx * qy : V{} + none, slot + i, m - i);
        }
    };
    return count_items(n, nx * ny, {xs.data(), ys.data()}, slots_of);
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
                      double xhi, double ylo, double yhi, double cell_bytes) {
    const std::uint64_t nx = std::max<std::uint64_t>(gridsize, 1);
    const std::uint64_t ny =
        std::max<std::uint64_t>(1, static_cast<std::uint64_t>(static_cast<double>(nx) / 1.7320508075688772));
    using u128 = unsigned __int128;
    const u128 cells_a = u128(nx + u128(1)) * (ny + u128(1));
    const u128 cells = cells_a + u128(nx) * ny;
    if (Status s = check_allocation("hexbin", decimal(cells) + " hexagons",
                                    static_cast<double>(cells) *
                                        (sizeof(HexCell) + cell_bytes));
        !s)
        return s.error();

    double xmin, xmax, ymin, ymax;  // captured below, so not structured bindings
    std::tie(xmin, xmax) = hex_extent(xlo, xhi);
    std::tie(ymin, ymax) = hex_extent(ylo, yhi);
    const double pad = (xmax - xmin) * 1e-9;
    xmin -= pad;
    xmax += pad;
    const double fnx = static_cast<double>(nx), fny = static_cast<double>(ny);
    const double sx = (xmax - xmin) / fnx;
    const double sy = (ymax - ymin) / fny;

    // Lattice A at integer cell coordinates, then lattice B at half-integer ones, in one array.
    // A point more than two cells outside the lattices lands in neither, so only points within
    // that margin need the lattice arithmetic, which then stays in exact integer range (and
    // x - x is 0 exactly when x is finite).
    const std::size_t na = static_cast<std::size_t>(cells_a);
    const std::size_t n = std::min(xs.size(), ys.size());
    const double none = static_cast<double>(cells), row_a = fnx + 1, base_b = static_cast<double>(na);
    const auto slots_of = [&]<class V>(std::size_t begin, std::size_t m, std::uint32_t* slot)
                              __attribute__((always_inline)) {
        for (std::size_t i = 0; i < m; i += kWidth<V>) {
            V x, y;
            load(x, xs.data() + begin + i, m - i);
            load(y, ys.data() + begin + i, m - i);
            const V px0 = (x - xmin) / sx, py0 = (y - ymin) / sy;
            const auto near = ((x - x) == 0) & ((y - y) == 0) & (px0 >= -2) & (px0 <= fnx + 2) & (py0 >= -2) &
                              (py0 <= fny + 2);
            const V px = near ? px0 : V{}, py = near ? py0 : V{};
            V bx = px, by = py;
            floor_small(bx);
            floor_small(by);
            V ax = bx, ay = by;
            round_half_away(ax, px);
            round_half_away(ay, py);
            const V dax = px - ax, day = py - ay;
            const V dbx = px - bx - 0.5, dby = py - by - 0.5;
            const V d1 = dax * dax + 3.0 * (day * day);
            const V d2 = dbx * dbx + 3.0 * (dby * dby);
            const auto in_a = (ax >= 0) & (ax <= fnx) & (ay >= 0) & (ay <= fny);
            const auto in_b = (bx >= 0) & (bx < fnx) & (by >= 0) & (by < fny);
            // Ties go to lattice A; a point whose nearer centre lies outside its lattice is dropped.
            const V a = in_a ? ay * row_a + ax : V{} + none;
            const V b = in_b ? base_b + by * fnx + bx : V{} + none;
            store_index(near ? (d1 <= d2 ? a : b) : V{} + none, slot + i, m - i);
        }
    };
    const std::vector<double> counts =
        count_items(n, static_cast<std::size_t>(cells), {xs.data(), ys.data()}, slots_of);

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
