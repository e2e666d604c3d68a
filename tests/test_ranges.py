"""Finite ranges: one pass with strict comparisons, against a sequential reference and numpy."""
import math

import numpy as np
import pytest

import _corvaxel_core as core

NAN, INF = math.nan, math.inf


def _extent(candidates):
    lo, hi = INF, -INF
    for c in candidates:
        if math.isfinite(c):
            if c < lo:
                lo = c
            if c > hi:
                hi = c
    return (lo, hi) if lo <= hi else None


def ref_data_range(values):
    return _extent(values)


def ref_positive_range(values):
    return _extent(v for v in values if v > 0)


def ref_paired_range(xs, ys):
    pairs = [(x, y) for x, y in zip(xs, ys) if math.isfinite(x) and math.isfinite(y)]
    if not pairs:
        return None
    return _extent(p[0] for p in pairs), _extent(p[1] for p in pairs)


def ref_offset_range(values, offsets, two_sided=True):
    def candidates():
        for v, o in zip(values, offsets):
            if two_sided:
                yield v - o
            yield v + o

    return _extent(candidates())


def same(a, b):
    """Equal including the sign of zero, recursively through tuples and None."""
    if isinstance(a, tuple) and isinstance(b, tuple):
        return len(a) == len(b) and all(same(x, y) for x, y in zip(a, b))
    if isinstance(a, float) and isinstance(b, float):
        return a == b and math.copysign(1, a) == math.copysign(1, b)
    return a is None and b is None


@pytest.mark.parametrize(
    "fn, args, expected",
    [
        (core.data_range, ([NAN, 3, -INF, 1],), (1.0, 3.0)),
        (core.data_range, ([],), None),
        (core.data_range, ([NAN, INF, -INF],), None),
        (core.paired_range, ([100, 1, 2], [NAN, 5, 6]), ((1.0, 2.0), (5.0, 6.0))),
        (core.paired_range, ([1, 2, 3], [4]), ((1.0, 1.0), (4.0, 4.0))),
        (core.paired_range, ([1, INF], [NAN, 2]), None),
        (core.positive_range, ([-1, 0, 0.5, 10],), (0.5, 10.0)),
        (core.positive_range, ([0, -2, -0.0, INF],), None),
        (core.offset_range, ([10], [2]), (8.0, 12.0)),
        (core.offset_range, ([10], [2], False), (12.0, 12.0)),
        (core.offset_range, ([INF, 1], [1, 2, 3]), (-1.0, 3.0)),
        (core.offset_range, ([1e308], [1e308]), (0.0, 0.0)),  # the sum overflows: only the difference counts
        (core.data_range, ([0.0, -0.0],), (0.0, 0.0)),
        (core.data_range, ([-0.0, 0.0],), (-0.0, -0.0)),
    ],
)
def test_documented_cases(fn, args, expected):
    assert same(fn(*args), expected)


def _mixed(rng, n, zeros):
    """Values with NaN, infinities and, when asked, many zeros of both signs as the extremes."""
    a = rng.normal(size=n)
    if zeros:
        a = np.abs(a)
        a[rng.random(n) < 0.3] = 0.0
        a[rng.random(n) < 0.3] = -0.0
    a[rng.random(n) < 0.05] = NAN
    a[rng.random(n) < 0.02] = INF
    a[rng.random(n) < 0.02] = -INF
    return a


# Sizes around the vector width and the blocks of the single pass.
SIZES = [0, 1, 2, 3, 4, 5, 7, 1023, 1024, 1025, 2051, 4100]


@pytest.mark.parametrize("n", SIZES)
@pytest.mark.parametrize("zeros", [False, True])
def test_agrees_with_the_sequential_definition(n, zeros):
    rng = np.random.default_rng(n * 2 + zeros)
    xs, ys = _mixed(rng, n, zeros), _mixed(rng, n + 3, zeros)
    if zeros:
        ys = -ys  # zeros as the maximum too
    lx, ly = xs.tolist(), ys.tolist()
    assert same(core.data_range(xs), ref_data_range(lx))
    assert same(core.data_range(ys), ref_data_range(ly))
    assert same(core.positive_range(xs), ref_positive_range(lx))
    assert same(core.paired_range(xs, ys), ref_paired_range(lx, ly))
    assert same(core.paired_range(ys, xs), ref_paired_range(ly, lx))
    assert same(core.offset_range(xs, ys), ref_offset_range(lx, ly))
    assert same(core.offset_range(xs, ys, False), ref_offset_range(lx, ly, False))


@pytest.mark.parametrize("where", [0, 1, 2, 3, 1023, 1024, 2047, 3000])
def test_first_of_equal_zeros_wins_wherever_it_sits(where):
    a = np.full(3001, 5.0)
    a[where:] = -0.0
    a[where + 1:: 7] = 0.0
    assert same(core.data_range(a), (-0.0, 5.0) if where else (-0.0, -0.0))
    a[where] = 0.0
    a[where + 1:: 5] = -0.0
    assert same(core.data_range(a), (0.0, 5.0) if where else (0.0, 0.0))
    assert same(core.data_range(-a), (-5.0, -0.0) if where else (-0.0, -0.0))


def test_agrees_with_numpy_on_large_arrays():
    rng = np.random.default_rng(7)
    xs, ys = _mixed(rng, 200_003, False), _mixed(rng, 200_003, False) * 1e300
    finite = np.isfinite(xs)
    assert core.data_range(xs) == (xs[finite].min(), xs[finite].max())
    pos = xs[finite & (xs > 0)]
    assert core.positive_range(xs) == (pos.min(), pos.max())
    both = finite & np.isfinite(ys)
    assert core.paired_range(xs, ys) == ((xs[both].min(), xs[both].max()), (ys[both].min(), ys[both].max()))
    with np.errstate(invalid="ignore"):
        cand = np.concatenate([xs - ys, xs + ys])
    cand = cand[np.isfinite(cand)]
    assert core.offset_range(xs, ys) == (cand.min(), cand.max())


VALUES = [3.0, -1.5, 2.0, 0.25]


@pytest.mark.parametrize(
    "make",
    [
        lambda: np.array(VALUES),
        lambda: list(VALUES),
        lambda: tuple(VALUES),
        lambda: np.array(VALUES, dtype=np.float32),
        lambda: np.array([v for v in VALUES for _ in range(3)])[::3],  # strided view
        lambda: np.array(VALUES, dtype=">f8"),  # byte-swapped
        lambda: np.frombuffer(b"\0" + np.array(VALUES).tobytes(), dtype=np.float64, offset=1),  # misaligned
        lambda: memoryview(np.array(VALUES)),
        lambda: np.array(VALUES)[::-1],
    ],
    ids=["float64", "list", "tuple", "float32", "strided", "byteswapped", "misaligned", "memoryview", "reversed"],
)
def test_float64_data_accepts_arrays_and_sequences(make):
    assert core.data_range(make()) == (-1.5, 3.0)


def test_tuple_of_ints():
    assert core.data_range((3, -1, 2)) == (-1.0, 3.0)


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: core.data_range("1234"), TypeError, r"^argument 'values': a str cannot be taken as a list"),
        (lambda: core.data_range(np.ones((3, 2))), TypeError, r"^argument 'values': "),
        (lambda: core.data_range(5.0), TypeError, r"^argument 'values': .*Sequence"),
        (lambda: core.data_range([1.0, "x"]), TypeError, r"^argument 'values': "),
        (lambda: core.paired_range([1.0], "ab"), TypeError, r"^argument 'ys': a str cannot"),
        (lambda: core.positive_range(None), TypeError, r"^argument 'values': "),
        (lambda: core.offset_range([1.0], [1.0], 1), TypeError, r"^argument 'two_sided': "),
        (lambda: core.offset_range([1.0], [None]), TypeError, r"^argument 'offsets': "),
    ],
)
def test_conversion_errors_name_the_argument(call, exc, message):
    with pytest.raises(exc, match=message):
        call()


def test_arrays_are_released_and_untouched():
    xs = np.array([2.0, NAN, -1.0])
    before = xs.copy()
    assert core.paired_range(xs, xs) == ((-1.0, 2.0), (-1.0, 2.0))
    with pytest.raises(TypeError):
        core.paired_range(xs, "no")
    np.testing.assert_array_equal(xs, before)
    xs.resize(5, refcheck=False)  # raises while a buffer export is still held
