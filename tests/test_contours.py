"""Contour lines (marching squares and stitching) and the filled-contour image."""
import math

import numpy as np
import pytest

import _corvaxel_core as core

CENTRE_PEAK = [0, 0, 0, 0, 1, 0, 0, 0, 0]
DIAMOND = [(1.0, 0.5), (0.5, 1.0), (1.0, 1.5), (1.5, 1.0)]


# --- contour_lines: fixtures checked by hand ----------------------------------------------------


@pytest.mark.parametrize(
    "values, w, h, levels, want",
    [
        # One cell of case 2: a single open segment, right edge to bottom edge.
        ([0, 0, 0, 1], 2, 2, [0.5], [(0, False, [(1.0, 0.5), (0.5, 1.0)])]),
        # A ring around a peak: four points, the first not repeated.
        (CENTRE_PEAK, 3, 3, [0.5], [(0, True, DIAMOND)]),
        (CENTRE_PEAK, 3, 3, [2, 0.5], [(1, True, DIAMOND)]),
        (CENTRE_PEAK, 3, 3, [0.5, math.nan, math.inf, -math.inf, 0.5], [(0, True, DIAMOND), (4, True, DIAMOND)]),
        # A missing centre removes every cell.
        ([0, 0, 0, 0, math.nan, 0, 0, 0, 0], 3, 3, [0.5], []),
        ([0, 0, 0, 0, math.inf, 0, 0, 0, 0], 3, 3, [0.5], []),
        # Saddles: tl = br = 1 (case 10) and tr = bl = 1 (case 5); the mean decides the pairing.
        ([1, 0, 0, 1], 2, 2, [0.5], [(0, False, [(0.5, 0.0), (1.0, 0.5)]), (0, False, [(0.5, 1.0), (0.0, 0.5)])]),
        ([1, 0, 0, 1], 2, 2, [0.6], [(0, False, [(0.0, 0.4), (0.4, 0.0)]), (0, False, [(1.0, 0.6), (0.6, 1.0)])]),
        ([0, 1, 1, 0], 2, 2, [0.5], [(0, False, [(0.0, 0.5), (0.5, 0.0)]), (0, False, [(1.0, 0.5), (0.5, 1.0)])]),
        ([0, 1, 1, 0], 2, 2, [0.6], [(0, False, [(0.6, 0.0), (1.0, 0.4)]), (0, False, [(0.4, 1.0), (0.0, 0.6)])]),
        # The first segment of this line enters from its right neighbour: the walk starts at its open end.
        ([0, 0, 0, 1, 1, 0], 3, 2, [0.5], [(0, False, [(0.0, 0.5), (1.0, 0.5), (1.5, 1.0)])]),
        # Open lines first, in the order started, then the ring, although the ring's cells come first.
        ([0, 0, 0, 0, 0, 1,
          0, 1, 0, 0, 0, 1,
          0, 0, 0, 0, 0, 0,
          1, 0, 0, 0, 0, 0], 6, 4, [0.5],
         [(0, False, [(4.5, 0.0), (4.5, 1.0), (5.0, 1.5)]),
          (0, False, [(0.5, 3.0), (0.0, 2.5)]),
          (0, True, [(1.0, 0.5), (0.5, 1.0), (1.0, 1.5), (1.5, 1.0)])]),
        # A value equal to the level counts as above; surplus values are ignored.
        ([0, 0.5, 0, 0, 9, 9], 2, 2, [0.5], [(0, False, [(1.0, 0.0), (1.0, 0.0)])]),
        # Too narrow for a cell.
        ([1, 2, 3], 1, 3, [1.5], []),
        ([1, 2, 3], 3, 1, [1.5], []),
        ([], 0, 0, [1.0], []),
        ([0, 0, 0, 1], 2, 2, [], []),
    ],
)
def test_contour_fixtures(values, w, h, levels, want):
    assert core.contour_lines(np.array(values, float), w, h, levels) == want


@pytest.mark.parametrize(
    "n, w, h, message",
    [
        (3, 2, 2, "contour_lines: grid is 2x2 = 4 values but only 3 were given; rows must all be the same length"),
        (0, 1, 1, "contour_lines: grid is 1x1 = 1 values but only 0 were given; rows must all be the same length"),
        (4, 2**32, 2**32, "contour_lines: grid shape 4294967296x4294967296 overflows"),
    ],
)
def test_contour_grid_check(n, w, h, message):
    with pytest.raises(ValueError) as info:
        core.contour_lines([0.0] * n, w, h, [0.5])
    assert str(info.value) == message


# --- contour_lines: whole outputs on random fields ----------------------------------------------


def _crossings(z, level):
    """Every grid edge crossed at `level` that borders a cell without missing corners."""
    h, w = z.shape
    fin = np.isfinite(z)
    valid = fin[:-1, :-1] & fin[:-1, 1:] & fin[1:, :-1] & fin[1:, 1:]
    above = z >= level
    points = []
    with np.errstate(invalid="ignore", divide="ignore"):
        # Horizontal edges (r, c)-(r, c + 1), bordered by the cells above and below.
        a, b = z[:, :-1], z[:, 1:]
        cell = np.zeros((h, w - 1), bool)
        cell[:-1] |= valid
        cell[1:] |= valid
        r, c = np.nonzero(cell & (above[:, :-1] != above[:, 1:]))
        points += list(zip(c + (level - a[r, c]) / (b[r, c] - a[r, c]), r.astype(float)))
        # Vertical edges (r, c)-(r + 1, c), bordered by the cells left and right.
        a, b = z[:-1, :], z[1:, :]
        cell = np.zeros((h - 1, w), bool)
        cell[:, :-1] |= valid
        cell[:, 1:] |= valid
        r, c = np.nonzero(cell & (above[:-1, :] != above[1:, :]))
        points += list(zip(c.astype(float), r + (level - a[r, c]) / (b[r, c] - a[r, c])))
    return sorted((float(x), float(y)) for x, y in points)


def test_contour_lines_visit_every_crossed_edge_once():
    rng = np.random.default_rng(21)
    z = rng.normal(size=(40, 57))
    z[rng.random(z.shape) < 0.05] = np.nan
    z[3, 3] = np.inf
    levels = [-1.0, 0.0, 0.3, 1.5]
    lines = core.contour_lines(z.ravel(), 57, 40, levels)
    assert [li for li, _, _ in lines] == sorted(li for li, _, _ in lines)
    for k, level in enumerate(levels):
        mine = [line for line in lines if line[0] == k]
        # Open lines come before rings within a level.
        flags = [closed for _, closed, _ in mine]
        assert flags == sorted(flags)
        points = []
        for _, closed, pts in mine:
            assert len(pts) >= (4 if closed else 2)
            ring = pts + pts[:1] if closed else pts
            for (x0, y0), (x1, y1) in zip(ring, ring[1:]):  # each step crosses one cell
                assert abs(x1 - x0) <= 1 and abs(y1 - y0) <= 1
            points += pts
        assert sorted(points) == _crossings(z, level)


def test_contour_lines_match_contourpy():
    contourpy = pytest.importorskip("contourpy")
    y, x = np.mgrid[0:60, 0:80] / 20.0
    z = np.sin(2 * x) * np.cos(3 * y) + 0.2 * x
    levels = [-0.5, 0.1, 0.77]

    def edge_key(px, py):
        if abs(px - round(px)) < 1e-9:
            return ("v", round(px), math.floor(py))
        return ("h", math.floor(px), round(py))

    gen = contourpy.contour_generator(z=z, name="serial")
    ours = core.contour_lines(z.ravel(), 80, 60, levels)
    for k, level in enumerate(levels):
        theirs = {edge_key(px, py): (px, py) for line in gen.lines(level) for px, py in line}
        mine = {edge_key(px, py): (px, py) for li, _, pts in ours if li == k for px, py in pts}
        assert mine.keys() == theirs.keys()
        np.testing.assert_allclose([mine[e] for e in mine], [theirs[e] for e in mine], rtol=0, atol=1e-12)


# --- contourf_image -----------------------------------------------------------------------------

RED, BLUE, GREEN = (255, 0, 0, 255), (0, 0, 255, 255), (0, 255, 0, 128)
CLEAR = (0, 0, 0, 0)


def _pixels(result):
    data, width, height = result
    assert len(data) == width * height * 4
    px = [tuple(data[i:i + 4]) for i in range(0, len(data), 4)]
    return [px[r * width:(r + 1) * width] for r in range(height)]


def test_contour_lines_refuse_results_past_the_limit_counting_the_python_objects():
    # 40 levels through 1000 x 1000 noise make tens of millions of point tuples: refused while
    # tracing, before the lists are built. One level of the same field is fine.
    z = np.random.default_rng(1).random((1000, 1000)).ravel()
    with pytest.raises(MemoryError, match=r"^contour_lines would allocate at least \d+ points \([\d.]+ GB, limit 4 GB\)"):
        core.contour_lines(z, 1000, 1000, np.linspace(0.01, 0.99, 40))
    assert len(core.contour_lines(z, 1000, 1000, [0.5])) > 1000


def test_contourf_two_bands_and_orientation():
    lut = bytes(RED + BLUE)
    assert _pixels(core.contourf_image([0, 1, 2, 3], 2, 2, [0, 1.5, 3], lut, 1)) == [[BLUE, BLUE], [RED, RED]]
    # The centre of the upsampled image is 1.5: an inner edge belongs to the upper band.
    assert _pixels(core.contourf_image([0, 1, 2, 3], 2, 2, [0, 1.5, 3], lut, 2)) == [
        [BLUE, BLUE, BLUE],
        [RED, BLUE, BLUE],
        [RED, RED, RED],
    ]
    assert core.contourf_image([0, 1, 2, 3], 2, 2, [0, 1.5, 3], lut, 0) == core.contourf_image(
        [0, 1, 2, 3], 2, 2, [0, 1.5, 3], lut, 1)


def test_contourf_range_ends_and_tolerance():
    lut = bytes(RED + GREEN)
    edges = [0.0, 1.0, 2.0]  # tolerance 2e-9
    # The top edge is in the last band; within the tolerance outside the range, the end bands.
    values = [2.0, -1e-9, 2.0 + 1e-9, -1e-8, 2.0 + 1e-8, 0.5]  # the surplus is ignored
    assert _pixels(core.contourf_image(values, 2, 2, edges, lut, 1)) == [[GREEN, CLEAR], [GREEN, RED]]
    assert _pixels(core.contourf_image(values[2:], 2, 2, edges, lut, 1)) == [[CLEAR, RED], [GREEN, CLEAR]]


def test_contourf_missing_samples_clear_their_neighbours():
    nan = math.nan
    lut = bytes(RED)
    # Data row 0: [0, nan, 0]; row 1: [0, 0, 0]. Image row 1 shows data row 0.
    rows = _pixels(core.contourf_image([0, nan, 0, 0, 0, 0], 3, 2, [-1, 1], lut, 1))
    assert rows[1] == [CLEAR, CLEAR, RED]  # (0, 0) reads its right neighbour; the last column reads itself
    assert rows[0] == [RED, RED, RED]  # the top data row reads only itself
    rows = _pixels(core.contourf_image([0, 0, 0, nan, 0, 0], 3, 2, [-1, 1], lut, 1))
    assert rows[0] == [CLEAR, RED, RED]
    assert rows[1] == [CLEAR, RED, RED]  # (0, 0) reads the sample below it
    rows = _pixels(core.contourf_image([0, 0, math.inf, 0], 2, 2, [-1, 1], lut, 2))
    assert rows == [[CLEAR, CLEAR, RED], [CLEAR, CLEAR, RED], [CLEAR, CLEAR, RED]]
    # Finite samples whose difference overflows interpolate to NaN, which is no band either.
    rows = _pixels(core.contourf_image([-1e308, 1e308, 0, 0], 2, 2, [-1.0, 1e308], lut, 1))
    assert rows == [[RED, RED], [CLEAR, RED]]


@pytest.mark.parametrize(
    "values, w, h, edges",
    [([0, 1, 2, 3], 2, 2, [1.0]), ([0, 1, 2, 3], 2, 2, []), ([0, 1], 1, 2, [0, 1]), ([0, 1], 2, 1, [0, 1])],
)
def test_contourf_degenerate_inputs_give_an_empty_image(values, w, h, edges):
    assert core.contourf_image(values, w, h, edges, bytes(RED), 3) == (b"", 0, 0)


def test_contourf_errors():
    with pytest.raises(ValueError) as info:
        core.contourf_image([0, 1, 2], 2, 2, [0, 1], bytes(RED), 1)
    assert str(info.value) == (
        "contourf_image: grid is 2x2 = 4 values but only 3 were given; rows must all be the same length")
    with pytest.raises(ValueError, match="^contourf_image: grid shape 4294967296x4294967296 overflows$"):
        core.contourf_image([0.0], 2**32, 2**32, [0, 1], bytes(RED), 1)
    with pytest.raises(MemoryError) as info:
        core.contourf_image([0, 1, 2, 3], 2, 2, [0, 1], bytes(RED), 40000)
    assert str(info.value) == ("contourf_image would allocate 40001 x 40001 px (6.4 GB, limit 4 GB); "
                               "reduce the resolution or the bin count")
    with pytest.raises(MemoryError, match="^contourf_image would allocate 18446744073709551617 x 9223372036854775809 px"):
        core.contourf_image([0, 1, 2, 3, 4, 5], 3, 2, [0, 1], bytes(RED), 2**63)
    # A LUT that does not cover a band some pixel falls in: refused, never read past its end.
    with pytest.raises(SystemError, match="band_lut"):
        core.contourf_image([0, 1, 2, 3], 2, 2, [0, 1, 2, 3], bytes(RED + BLUE), 1)
    # Missing bands that no pixel needs are fine.
    assert _pixels(core.contourf_image([0, 0.5, 0, 0.5], 2, 2, [0, 1, 2, 3], bytes(RED), 1)) == [[RED, RED]] * 2


def _contourf_reference(z, edges, lut, t):
    h, w = z.shape
    W, H = t * (w - 1) + 1, t * (h - 1) + 1

    def taps(count, n):
        s = np.arange(count) / t
        i0 = np.floor(s).astype(int)
        return i0, np.minimum(i0 + 1, n - 1), s - i0

    c0, c1, fx = taps(W, w)
    r0, r1, fy = taps(H, h)
    r0, r1, fy = r0[::-1], r1[::-1], fy[::-1]
    s00, s01 = z[r0][:, c0], z[r0][:, c1]
    s10, s11 = z[r1][:, c0], z[r1][:, c1]
    top = s00 + fx * (s01 - s00)
    bottom = s10 + fx * (s11 - s10)
    v = top + fy[:, None] * (bottom - top)
    tol = abs(edges[-1] - edges[0]) * 1e-9
    ok = np.isfinite(s00) & np.isfinite(s01) & np.isfinite(s10) & np.isfinite(s11)
    ok &= (v >= edges[0] - tol) & (v <= edges[-1] + tol)
    band = np.zeros(v.shape, int)
    for e in edges[1:-1]:
        band += v >= e
    img = np.zeros((H, W, 4), np.uint8)
    img[ok] = np.frombuffer(lut, np.uint8).reshape(-1, 4)[band[ok]]
    return img.tobytes(), W, H


def test_contourf_matches_bilinear_reference():
    rng = np.random.default_rng(31)
    z = rng.normal(size=(13, 17))
    z[rng.random(z.shape) < 0.05] = np.nan
    edges = [-1.5, -0.5, 0.0, 0.4, 1.2]
    lut = bytes(rng.integers(0, 256, size=16, dtype=np.uint8))
    for t in [1, 3, 4]:
        assert core.contourf_image(z.ravel(), 17, 13, edges, lut, t) == _contourf_reference(z, edges, lut, t)
