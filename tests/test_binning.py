"""Binning and density: histogram, hist2d, hexbin and gaussian_kde."""
import inspect
import math
import sys
import threading
import time

import numpy as np
import pytest

import _corvaxel_core as core

SIGNATURES = {
    "histogram": "(values, bins, range=None, density=False)",
    "contour_lines": "(values, w, h, levels)",
    "contourf_image": "(values, w, h, edges, band_lut, upsample)",
    "hist2d": "(xs, ys, nx, ny, xlo, xhi, ylo, yhi)",
    "gaussian_kde": "(samples, grid, bandwidth)",
    "hexbin": "(xs, ys, gridsize, xlo, xhi, ylo, yhi)",
}


def test_reductions_are_registered_in_order_with_their_signatures():
    names = [n for n in vars(core) if n in SIGNATURES]
    assert names == list(SIGNATURES)
    for name, sig in SIGNATURES.items():
        assert str(inspect.signature(getattr(core, name))) == sig


# --- histogram ---------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "values, bins, kwargs, edges, counts",
    [
        ([1, 2, 2, 3], 2, {}, [1, 2, 3], [1, 3]),
        ([1, 2, 2, 3], 2, {"density": True}, [1, 2, 3], [0.25, 0.75]),
        ([], 4, {}, [0, 0.25, 0.5, 0.75, 1], [0, 0, 0, 0]),
        ([5, 5], 1, {}, [5, 6], [2]),
        ([5, 5], 0, {}, [5, 6], [2]),  # zero bins behaves as one
        ([-1, 0, 3, 10, 11], 2, {"range": (0, 10)}, [0, 5, 10], [2, 1]),  # 10 falls in the last bin
        ([1, 2, 3], 2, {"range": (5, 1)}, [5, 3, 1], [0, 0]),  # a reversed range counts nothing
        ([1, 2, 3], 2, {"range": (2, 2)}, [2, 2.5, 3], [1, 1]),  # a collapsed range grows by one
        ([0.5, 3], 2, {"range": (math.nan, 2)}, [0, 0.5, 1], [0, 1]),  # a non-finite end: (0, 1)
        ([math.nan, -math.inf, 1, 3, math.inf], 2, {}, [1, 2, 3], [1, 1]),  # non-finite values skipped
        ([math.nan, math.inf], 2, {}, [0, 0.5, 1], [0, 0]),  # no finite value: (0, 1)
        ([1, 2], 2, {"range": (5, 6), "density": True}, [5, 5.5, 6], [0, 0]),  # nothing counted, no division
    ],
)
def test_histogram_cases(values, bins, kwargs, edges, counts):
    got_edges, got_counts = core.histogram(values, bins, **kwargs)
    assert got_edges == pytest.approx(edges, abs=1e-15)
    assert got_counts == counts


def test_histogram_of_a_huge_value_collapses_into_the_first_bin():
    # lo + 1 == lo at this magnitude: the bin width is 0 and the value itself still counts.
    edges, counts = core.histogram([1e300, 1e300], 3)
    assert edges == [1e300] * 4
    assert counts == [2.0, 0.0, 0.0]


@pytest.mark.parametrize("range_", [None, (-2.5, 3.0)])
@pytest.mark.parametrize("density", [False, True])
def test_histogram_matches_numpy(range_, density):
    values = np.random.default_rng(5).normal(size=100_001)
    values[::97] = np.nan
    finite = values[np.isfinite(values)]
    want_counts, want_edges = np.histogram(finite, 37, range_, density=density)
    edges, counts = core.histogram(values, 37, range_, density)
    np.testing.assert_allclose(edges, want_edges, rtol=1e-14, atol=1e-14)
    if density:
        np.testing.assert_allclose(counts, want_counts, rtol=1e-12)
    else:
        assert counts == want_counts.tolist()


def test_histogram_accepts_any_float_sequence():
    ref = core.histogram(np.array([1.0, 2.0, 3.0]), 3)
    assert core.histogram([1, 2, 3], 3) == ref
    assert core.histogram((1.0, 2.0, 3.0), 3) == ref
    assert core.histogram(np.array([1, 2, 3], dtype=np.float32), 3) == ref
    assert core.histogram(np.arange(6.0)[::2] / 2 + 1, 3) == ref  # a strided view


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: core.histogram("abc", 2), TypeError, "argument 'values': "),
        (lambda: core.histogram([1], -1), OverflowError, "argument 'bins': "),
        (lambda: core.histogram([1], 2, [0, 1]), TypeError, "argument 'range': "),
        (lambda: core.histogram([1], 2, (0, 1, 2)), TypeError, "argument 'range': "),
        (lambda: core.histogram([1], 2, None, 1), TypeError, "argument 'density': "),
        (lambda: core.hist2d([1], "x", 1, 1, 0, 1, 0, 1), TypeError, "argument 'ys': "),
        (lambda: core.hexbin([1], [1], 2**64, 0, 1, 0, 1), OverflowError, "argument 'gridsize': "),
        (lambda: core.gaussian_kde("abc", [1.0], 1.0), TypeError, "argument 'samples': "),
        (lambda: core.gaussian_kde([1.0], [[1.0]], 1.0), TypeError, "argument 'grid': "),
    ],
)
def test_argument_errors_name_the_argument(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value).startswith(message)


# --- the allocation guard ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: core.hist2d([1], [1], 30000, 30000, 0, 1, 0, 1),
         "hist2d would allocate 30000 x 30000 bins (36.0 GB, limit 4 GB); reduce the resolution or the bin count"),
        (lambda: core.hist2d([], [], 2**63, 2**63, 0, 1, 0, 1),
         "hist2d would allocate 9223372036854775808 x 9223372036854775808 bins ("),
        # The guards count the result as the caller receives it: lists of Python floats.
        (lambda: core.histogram([], 400_000_000),
         "histogram would allocate 400000000 bins (32.0 GB, limit 4 GB); reduce the resolution or the bin count"),
        (lambda: core.histogram([1.0], 2**64 - 1), "histogram would allocate 18446744073709551615 bins ("),
        (lambda: core.hexbin([1.0], [1.0], 20000, 0, 1, 0, 1), "hexbin would allocate 461911548 hexagons (77.6 GB"),
        (lambda: core.hexbin([1.0], [1.0], 2**64 - 1, 0, 1, 0, 1), "hexbin would allocate "),
    ],
)
def test_outputs_past_the_allocation_limit_raise_memory_error(call, message):
    with pytest.raises(MemoryError) as info:
        call()
    assert str(info.value).startswith(message)


# --- hist2d -------------------------------------------------------------------------------------


def test_hist2d_needs_a_bin_on_each_axis():
    for nx, ny in [(0, 3), (3, 0)]:
        with pytest.raises(ValueError, match=r"^hist2d needs at least one bin on each axis; got nx=0 or ny=0$"):
            core.hist2d([1.0], [1.0], nx, ny, 0, 1, 0, 1)


def test_hist2d_edges_and_skipped_points():
    xs = [0.0, 1.0, 0.5, math.nan, 0.2, 2.0, 0.99, math.inf]
    ys = [0.0, 1.0, 0.5, 0.5, math.nan, 0.5, -0.01, 0.5, 7.0]  # the surplus y is ignored
    counts = core.hist2d(xs, ys, 3, 2, 0.0, 1.0, 0.0, 1.0)
    assert len(counts) == 6
    assert counts[0] == 1  # (0, 0)
    assert counts[5] == 1  # (xhi, yhi) lands in the last cell
    assert counts[1 + 3 * 1] == 1  # (0.5, 0.5)
    assert sum(counts) == 3  # NaN, infinite and outside points are skipped


def test_hist2d_degenerate_ranges():
    # Equal bounds keep only the points on them, in the first bin; reversed bounds keep nothing.
    assert core.hist2d([2.0, 2.0, 3.0], [1.0, 5.0, 1.0], 4, 2, 2.0, 2.0, 0.0, 10.0) == [1, 0, 0, 0, 1, 0, 0, 0]
    assert core.hist2d([2.0], [1.0], 2, 2, 3.0, 1.0, 0.0, 10.0) == [0, 0, 0, 0]


def test_hist2d_matches_numpy():
    rng = np.random.default_rng(7)
    xs, ys = rng.normal(size=200_003), rng.normal(scale=2, size=200_003)
    xs[::101] = np.nan
    want, _, _ = np.histogram2d(xs, ys, [33, 17], [[-2.0, 3.0], [-4.0, 4.0]])
    got = np.array(core.hist2d(xs, ys, 33, 17, -2.0, 3.0, -4.0, 4.0)).reshape(17, 33)
    np.testing.assert_array_equal(got, want.T)


def test_hist2d_is_thread_safe_and_deterministic():
    rng = np.random.default_rng(8)
    xs, ys = rng.normal(size=300_000), rng.normal(size=300_000)
    want = core.hist2d(xs, ys, 50, 40, -3, 3, -3, 3)
    results = [None] * 4

    def work(i):
        results[i] = core.hist2d(xs, ys, 50, 40, -3, 3, -3, 3)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == want for r in results)


# --- hexbin -------------------------------------------------------------------------------------


def test_hexbin_lattices_and_first_cells():
    cells, sx, sy = core.hexbin([0.1, 0.3], [0.1, 0.5], 2, 0.0, 1.0, 0.0, 1.0)
    assert len(cells) == 3 * 2 + 2 * 1
    assert sy == 1.0
    assert sx == pytest.approx(0.5, rel=1e-8)
    pad = 1e-9
    assert cells[0] == pytest.approx((-pad, 0.0, 1.0))  # (0.1, 0.1) in lattice A at (0, 0)
    assert cells[6][2] == 1.0  # (0.3, 0.5) in lattice B at (0, 0)
    assert cells[6][:2] == pytest.approx((0.25, 0.5), abs=1e-8)
    assert sum(c[2] for c in cells) == 2
    # Lattice A row by row, then lattice B.
    xs_a = [c[0] for c in cells[:3]]
    assert xs_a == pytest.approx([0.0, 0.5, 1.0], abs=1e-8)
    assert [c[1] for c in cells[:6]] == [0.0] * 3 + [1.0] * 3


def test_hexbin_gridsize_zero_and_degenerate_extents():
    assert core.hexbin([], [], 0, 0, 1, 0, 1) == core.hexbin([], [], 1, 0, 1, 0, 1)
    cells, sx, sy = core.hexbin([5.0], [0.0], 1, 5.0, 5.0, 0.0, 0.0)
    # x expands to (4.5, 5.5) before padding, y around zero to (-0.1, 0.1).
    assert sx == pytest.approx(1.0 + 2e-9)
    assert sy == pytest.approx(0.2)
    assert cells[0][:2] == pytest.approx((4.5 - 1e-9, -0.1))
    # Swapped bounds mean the same extent.
    assert core.hexbin([0.3], [0.2], 3, 1, 0, 1, 0) == core.hexbin([0.3], [0.2], 3, 0, 1, 0, 1)


def test_hexbin_skips_non_finite_and_drops_far_points():
    xs = [0.5, math.nan, math.inf, 0.5, 50.0, -1e300, 1e308]
    ys = [0.5, 0.5, 0.5, -math.inf, 0.5, 0.5, 1e308]
    cells, _, _ = core.hexbin(xs, ys, 4, 0, 1, 0, 1)
    assert sum(c[2] for c in cells) == 1


def test_hexbin_counts_points_past_the_extent_on_the_border_centres():
    # Points outside [xlo, xhi] are not rejected beforehand: one just past the corner still rounds
    # to the corner centre of lattice A.
    cells, _, _ = core.hexbin([1.05, 1.6], [1.05, 1.6], 2, 0, 1, 0, 1)
    assert cells[5][2] == 1  # lattice A (2, 1): the top right corner
    assert sum(c[2] for c in cells) == 1


def _hexbin_reference(x, y, gridsize, extent):
    """The two-lattice nearest-centre rule, vectorised, as an independent check."""
    nx = max(gridsize, 1)
    ny = max(1, int(nx / math.sqrt(3)))
    xmin, xmax, ymin, ymax = extent
    pad = (xmax - xmin) * 1e-9
    xmin, xmax = xmin - pad, xmax + pad
    sx, sy = (xmax - xmin) / nx, (ymax - ymin) / ny
    X, Y = (x - xmin) / sx, (y - ymin) / sy
    ax, ay = np.trunc(X + np.copysign(0.5, X)), np.trunc(Y + np.copysign(0.5, Y))
    bx, by = np.floor(X), np.floor(Y)
    d1 = (X - ax) ** 2 + 3.0 * (Y - ay) ** 2
    d2 = (X - bx - 0.5) ** 2 + 3.0 * (Y - by - 0.5) ** 2
    a = np.zeros((ny + 1, nx + 1))
    b = np.zeros((ny, nx))
    use_a = d1 <= d2
    ka = use_a & (ax >= 0) & (ax <= nx) & (ay >= 0) & (ay <= ny)
    kb = ~use_a & (bx >= 0) & (bx < nx) & (by >= 0) & (by < ny)
    np.add.at(a, (ay[ka].astype(int), ax[ka].astype(int)), 1)
    np.add.at(b, (by[kb].astype(int), bx[kb].astype(int)), 1)
    return np.concatenate([a.ravel(), b.ravel()])


def test_hexbin_matches_the_nearest_centre_rule_on_random_points():
    rng = np.random.default_rng(9)
    x, y = rng.normal(size=50_001), rng.normal(size=50_001)
    cells, _, _ = core.hexbin(x, y, 23, -2.5, 2.5, -2.0, 2.0)
    np.testing.assert_array_equal([c[2] for c in cells], _hexbin_reference(x, y, 23, (-2.5, 2.5, -2.0, 2.0)))


def test_hexbin_matches_matplotlib():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rng = np.random.default_rng(10)
    x, y = rng.normal(size=20_000), rng.normal(size=20_000)
    extent = (-3.0, 3.0, -2.5, 2.5)
    cells, sx, sy = core.hexbin(x, y, 30, *extent)
    x0, y0 = cells[0][:2]

    def key(px, py):  # centres on the half-cell grid, as integers
        return round((px - x0) / sx * 2), round((py - y0) / sy * 2)

    fig, ax = plt.subplots()
    try:
        coll = ax.hexbin(x, y, gridsize=30, extent=extent)
        theirs = {key(px, py): c for (px, py), c in zip(coll.get_offsets(), coll.get_array()) if c}
    finally:
        plt.close(fig)
    assert {key(px, py): c for px, py, c in cells if c} == theirs


# --- gaussian_kde -------------------------------------------------------------------------------


def _kde_reference(samples, grid, h):
    samples, grid = np.asarray(samples, float), np.asarray(grid, float)
    u = (grid[:, None] - samples[None, :]) / h
    with np.errstate(over="ignore", invalid="ignore"):
        return np.exp(-0.5 * u * u).sum(axis=1) / (len(samples) * h * math.sqrt(2 * math.pi))


def test_gaussian_kde_fixed_values():
    assert core.gaussian_kde([0.0], [0.0], 1.0) == [pytest.approx(0.3989422804014327, rel=1e-15)]
    # Equal samples have no spread: Scott's rule falls back to h = 1.
    assert core.gaussian_kde([2, 2, 2], [2.0, 3.0], 0.0) == pytest.approx(_kde_reference([2, 2, 2], [2, 3], 1.0),
                                                                          rel=1e-15)
    assert core.gaussian_kde([], [1.0, 2.0], 1.0) == [0.0, 0.0]
    assert core.gaussian_kde([1.0], [], 1.0) == []


def test_gaussian_kde_scott_rule_and_nan_bandwidth():
    samples = np.random.default_rng(11).normal(size=501)
    grid = np.linspace(-4, 4, 37)
    h = samples.std() * len(samples) ** -0.2
    want = _kde_reference(samples, grid, h)
    np.testing.assert_allclose(core.gaussian_kde(samples, grid, 0.0), want, rtol=1e-12)
    np.testing.assert_allclose(core.gaussian_kde(samples, grid, -1.0), want, rtol=1e-12)
    np.testing.assert_allclose(core.gaussian_kde(samples, grid, math.nan), want, rtol=1e-12)


def test_gaussian_kde_matches_numpy_across_the_tails():
    # Grid points far from the samples reach the subnormal range of the kernel and then zero.
    samples = np.random.default_rng(12).normal(size=333)
    grid = np.concatenate([np.linspace(-6, 6, 101), [30.0, 37.0, 38.0, 39.0, 40.0, 40.5, 41.0, 41.5, 42.0, 1e6, -1e300]])
    got = np.array(core.gaussian_kde(samples, grid, 1.0))
    want = _kde_reference(samples, grid, 1.0)
    normal = want > 1e-300
    np.testing.assert_allclose(got[normal], want[normal], rtol=1e-12)
    np.testing.assert_allclose(got[~normal], want[~normal], rtol=0, atol=1e-320)
    assert got[-2] == 0.0 and got[-1] == 0.0


def test_gaussian_kde_grid_order_and_lengths():
    # The grid is split into vector blocks and parallel chunks; no grid length may lose a point.
    samples = [0.0, 1.0, 3.0]
    for n in [1, 2, 3, 7, 8, 9, 17, 1001]:
        grid = np.linspace(-2, 5, n)
        np.testing.assert_allclose(core.gaussian_kde(samples, grid, 0.7), _kde_reference(samples, grid, 0.7),
                                   rtol=1e-13)


def test_gaussian_kde_propagates_non_finite_samples():
    got = core.gaussian_kde([0.0, math.nan, 1.0], [0.0, 1.0], 1.0)
    assert all(math.isnan(v) for v in got)
    got = core.gaussian_kde([0.0, math.inf], [0.0, math.inf], 1.0)
    assert got[0] == pytest.approx(_kde_reference([0.0], [0.0], 1.0)[0] / 2)
    assert math.isnan(got[1])  # inf - inf


def test_gaussian_kde_matches_scipy():
    stats = pytest.importorskip("scipy.stats")
    samples = np.random.default_rng(13).normal(size=2000)
    grid = np.linspace(-5, 5, 301)
    h = 0.3
    want = stats.gaussian_kde(samples, bw_method=h / samples.std(ddof=1))(grid)
    np.testing.assert_allclose(core.gaussian_kde(samples, grid, h), want, rtol=1e-12)


def test_the_lock_is_released_while_the_density_is_evaluated():
    samples = np.random.default_rng(14).normal(size=4000)
    grid = np.linspace(-3, 3, 20000)
    span = {}

    def work():
        span["start"] = True
        core.gaussian_kde(samples, grid, 0.3)
        span["end"] = True

    # With an endless switch interval the worker gives the lock up only where it blocks: between
    # its two marks that is the call alone. Seeing the first mark without the second proves the
    # call let go of the lock, however loaded the machine.
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        while "start" not in span:
            time.sleep(0)
        inside = "end" not in span
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert inside


def test_the_ends_of_the_number_range():
    # A range wider than the largest double still has finite edges and puts each value in its bin.
    edges, counts = core.histogram([1e308, -1e308, 0.0, 0.95e308], 10)
    assert edges[0] == -1e308 and edges[-1] == 1e308 and all(math.isfinite(e) for e in edges)
    assert counts == [1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 2.0]
    edges, counts = core.histogram([-1e308, 0.85e308], 100, range=(-1e308, 1e308))
    assert counts[0] == 1 and counts[92] == 1 and sum(counts) == 2
    # A bandwidth whose normaliser overflows: spikes at the samples, 0 everywhere else.
    assert core.gaussian_kde([0.0, 1.0], [0.0, 0.5, 1.0, 2.0], 5e-324) == [math.inf, 0.0, math.inf, 0.0]
