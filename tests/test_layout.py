"""The layout solver and nice ticks."""
import math
import random
import re
import time

import pytest

import _corvaxel_core as core

BANDS = (10, 12, 14, 8, 20, 0, 0, 0, 0)


def xywh(r):
    return (r.x, r.y, r.w, r.h)


# ---------------------------------------------------------------- layout solver


def test_two_by_two_grid_with_title_legend_and_gaps():
    lay = core.solve_layout(400, 300, 2, 2, [BANDS] * 4, hspace=10, wspace=10, suptitle_h=20, legend_w=50)
    assert len(lay.axes) == 4
    a = lay.axes[0]
    assert xywh(a.cell) == (5, 25, 165, 130)
    assert xywh(a.plot) == (39, 35, 131, 100)
    assert xywh(a.title) == (5, 25, 165, 10)
    assert xywh(a.ylabel) == (5, 25, 14, 130)
    assert xywh(a.y_tick) == (19, 35, 20, 100)
    assert xywh(a.x_tick) == (39, 135, 131, 8)
    assert xywh(a.xlabel) == (39, 143, 131, 12)
    assert xywh(a.cbar) == (170, 25, 0, 130)
    # Row by row, left to right: the second column starts one track and one gap later.
    assert [(ax.cell.x, ax.cell.y) for ax in lay.axes] == [(5, 25), (180, 25), (5, 165), (180, 165)]
    assert xywh(lay.suptitle) == (5, 5, 390, 20)
    assert xywh(lay.legend) == (345, 25, 50, 270)
    assert (a.plot.x1, a.plot.y1) == (170, 135)
    assert repr(a.plot) == "Rect(x=39.00, y=35.00, w=131.00, h=100.00)"


def test_bands_stack_in_order_with_both_colorbars():
    # title 10, xlabel 12, ylabel 14, x ticks 8, y ticks 20, cbar_w 15, cbar_h 6, y tick min 30, right 4
    a = core.solve_layout(300, 200, 1, 1, [(10, 12, 14, 8, 20, 15, 6, 30, 4)], outer_margin=0).axes[0]
    assert xywh(a.plot) == (14 + 30, 10, 300 - 15 - 4 - 44, 200 - 10 - 12 - 8 - 6)
    assert xywh(a.y_tick) == (14, 10, 20, a.plot.h)
    assert a.x_tick.y == a.plot.y1 and a.xlabel.y == a.x_tick.y1
    assert xywh(a.cbar) == (a.plot.x, a.xlabel.y1, a.plot.w, 6)  # the horizontal bar wins
    vertical = core.solve_layout(300, 200, 1, 1, [(0, 0, 0, 0, 0, 15, 0, 0, 4)], outer_margin=0).axes[0]
    assert xywh(vertical.cbar) == (285, 0, 15, 200)
    assert vertical.plot.x1 == 281


def test_empty_grid_and_missing_cells():
    lay = core.solve_layout(100, 80, 0, 0, [])
    assert len(lay.axes) == 1
    assert xywh(lay.axes[0].cell) == xywh(lay.axes[0].plot) == (5, 5, 90, 70)
    lay = core.solve_layout(100, 80, 2, 3, [BANDS])
    assert len(lay.axes) == 6
    assert xywh(lay.axes[0].plot) != xywh(lay.axes[0].cell)
    assert all(xywh(a.plot) == xywh(a.cell) for a in lay.axes[1:])


def test_spans_are_clamped_into_the_grid():
    big = 2**64 - 1
    lay = core.solve_layout(210, 210, 2, 2, [], outer_margin=5,
                            spans=[(5, 5, 3, 3), (0, 0, 0, 0), (0, 0, 2, 2), (1, 0, big, big), (big, big, 1, 1)])
    cells = [xywh(a.cell) for a in lay.axes]
    assert cells == [(105, 105, 100, 100), (5, 5, 100, 100), (5, 5, 200, 200), (5, 105, 200, 100),
                     (105, 105, 100, 100)]
    assert core.solve_layout(210, 210, 2, 2, [], spans=[]).axes == []


@pytest.mark.parametrize(
    "ratios, widths",
    [
        ([1, 3], [100, 300]),
        ([1, 0], [200, 200]),
        ([1, 2, 3], [200, 200]),
        ([1, math.nan], [200, 200]),
        ([1, math.inf], [200, 200]),
        (None, [200, 200]),
    ],
)
def test_width_ratios_or_equal_tracks(ratios, widths):
    lay = core.solve_layout(410, 100, 1, 2, [], width_ratios=ratios)
    assert [a.cell.w for a in lay.axes] == widths
    lay = core.solve_layout(100, 410, 2, 1, [], height_ratios=ratios)
    assert [a.cell.h for a in lay.axes] == widths


def test_small_figure_gives_zero_sizes_never_negative():
    lay = core.solve_layout(8, 6, 2, 3, [BANDS] * 6, hspace=4, wspace=3, suptitle_h=10, legend_w=10)
    assert [a.cell.x for a in lay.axes[:3]] == [5, 8, 11]  # offsets advance by the gaps only
    for a in lay.axes:
        for r in (a.cell, a.plot, a.title, a.xlabel, a.ylabel, a.x_tick, a.y_tick, a.cbar):
            assert r.w >= 0 and r.h >= 0
        assert a.cell.w == a.cell.h == a.plot.w == a.plot.h == 0
    assert lay.suptitle.w == 0 and lay.legend.h == 0


def test_results_are_copies():
    lay = core.solve_layout(100, 100, 1, 1, [])
    assert lay.axes[0] is not lay.axes[0]
    with pytest.raises(AttributeError):
        lay.axes[0].plot.x = 3


@pytest.mark.parametrize(
    "kwargs, exc, message",
    [
        (dict(cells=[(1,) * 7]), TypeError, r"^argument 'cells': expected tuple of length 9, but got tuple of length 7$"),
        (dict(cells=[[0] * 9]), TypeError, r"^argument 'cells': 'list' object is not an instance of 'tuple'$"),
        (dict(cells="abc"), TypeError, r"^argument 'cells': a str cannot be taken as a list"),
        (dict(cells=[(0,) * 8 + ("x",)]), TypeError, r"^argument 'cells': must be real number"),
        (dict(spans=[(0, 0, 1)]), TypeError, r"^argument 'spans': expected tuple of length 4"),
        (dict(spans=[(0, -1, 1, 1)]), OverflowError, r"^argument 'spans': out of range integral type"),
        (dict(spans=[(0, 0.5, 1, 1)]), TypeError, r"^argument 'spans': "),
        (dict(nrows=-1), OverflowError, r"^argument 'nrows': out of range integral type conversion attempted$"),
        (dict(ncols=2.0), TypeError, r"^argument 'ncols': "),
        (dict(width="10"), TypeError, r"^argument 'width': must be real number"),
        (dict(width_ratios="12"), TypeError, r"^argument 'width_ratios': a str cannot"),
    ],
)
def test_argument_errors_name_the_argument(kwargs, exc, message):
    args = dict(width=100, height=100, nrows=1, ncols=1, cells=[]) | kwargs
    with pytest.raises(exc, match=message):
        core.solve_layout(**args)


def test_grid_past_the_allocation_limit_is_refused_before_allocating():
    t0 = time.perf_counter()
    with pytest.raises(MemoryError, match=r"^solve_layout would allocate a 1000000 x 1000000 grid \([\d.]+ GB, "
                                          r"limit 4 GB\); reduce the grid size$"):
        core.solve_layout(100, 100, 10**6, 10**6, [])
    with pytest.raises(MemoryError):  # the tracks alone, even with one placed axes
        core.solve_layout(100, 100, 2**63, 1, [], spans=[(0, 0, 1, 1)])
    assert time.perf_counter() - t0 < 1
    assert len(core.solve_layout(100, 100, 1000, 1000, [], spans=[(999, 999, 1, 1)]).axes) == 1


# ---------------------------------------------------------------- nice ticks


@pytest.mark.parametrize(
    "args, labels",
    [
        ((0, 1), ["0.0", "0.2", "0.4", "0.6", "0.8", "1.0"]),
        ((1, 0), ["0.0", "0.2", "0.4", "0.6", "0.8", "1.0"]),
        ((0, 100), ["0", "20", "40", "60", "80", "100"]),
        ((-1, 1), ["-1.0", "-0.5", "0.0", "0.5", "1.0"]),
        ((0.1, 0.19), ["0.10", "0.12", "0.14", "0.16", "0.18"]),
        ((0.11, 0.19, 2), ["0.1", "0.2"]),
        ((0, 1, 0), ["0", "1"]),
        ((0, 1, 1), ["0", "1"]),
        ((0, 1, 2), ["0", "1"]),
        ((0, 1, 3), ["0.0", "0.5", "1.0"]),
        ((0, 7.3), ["0", "2", "4", "6"]),
        ((123456, 123789), ["123500", "123600", "123700"]),
        ((1e-9, 3e-9), ["0.0000000010", "0.0000000015", "0.0000000020", "0.0000000025", "0.0000000030"]),
        ((5, 5), ["5"]),
        ((2.5, 2.5), ["2"]),  # ties to even
        ((-math.inf, 3), ["-inf"]),
        ((1, math.nan), ["NaN"]),
        ((math.nan, 1), ["1"]),
        ((-0.0, -0.0), ["0"]),
        # As many decimals as the step needs, also past seventeen; never "-0".
        ((-1e-20, 1e-21), [f"-0.0000000000000000000{k:02d}" for k in (10, 8, 6, 4, 2)] + ["0.000000000000000000000"]),
        ((-0.3, 0.01, 2), ["0.0"]),  # k = ceil(-0.6) is -0.0
    ],
)
def test_documented_ticks(args, labels):
    assert [label for _, label in core.nice_ticks(*args)] == labels


def test_values_are_rounded_to_twelve_digits():
    assert [v for v, _ in core.nice_ticks(0, 1)] == [0.0, 0.2, 0.4, 0.6, 0.8, 1.0]
    assert [v for v, _ in core.nice_ticks(0.11, 0.19, 2)] == [0.11, 0.19]  # the ends themselves
    for args in [(-1, 1), (-0.3, 0.01, 2)]:
        zero = [v for v, _ in core.nice_ticks(*args) if v == 0][0]
        assert math.copysign(1, zero) == 1


@pytest.mark.parametrize("seed", range(4))
def test_steps_are_nice_and_ticks_fit(seed):
    import random

    rng = random.Random(seed)
    for _ in range(500):
        magnitude = rng.randint(-12, 12)
        center = rng.uniform(-1, 1) * 10**magnitude
        span = 10 ** rng.uniform(magnitude - 8, magnitude + 4)  # within twelve digits of the centre
        lo, hi, t = center - span, center + span * rng.random(), rng.randint(2, 12)
        ticks = core.nice_ticks(lo, hi, t)
        values = [v for v, _ in ticks]
        assert len(ticks) <= t and values == sorted(values)
        assert len({len(label.partition(".")[2]) for _, label in ticks}) == 1
        if len(values) >= 2 and values != [lo, hi]:
            step = (values[-1] - values[0]) / (len(values) - 1)
            mantissa = step / 10 ** math.floor(math.log10(step))
            assert min(abs(mantissa - m) for m in (1, 2, 2.5, 5, 10)) < 1e-6
            assert lo - step * 1e-6 <= values[0] and values[-1] <= hi + step * 1e-6


@pytest.mark.parametrize(
    "args, count",
    [
        ((-1e308, 1e308), 5),  # the span overflows a double
        ((-1.7e308, 1.7e308, 3), 2),  # twice the power of ten overflows: the ends
        ((0, 5e-324), 2),  # the step underflows: the ends
        ((-5e-324, 5e-324), 2),
        ((1e17, 1e17 + 32), 2),  # multiples of the step past 2**53: the ends
        ((0, 1, 2**64 - 1), 500_001),  # max_ticks is capped at a million
    ],
)
def test_extreme_intervals_give_a_bounded_sound_result(args, count):
    t0 = time.perf_counter()
    ticks = core.nice_ticks(*args)
    assert time.perf_counter() - t0 < 5
    assert len(ticks) == count
    values = [v for v, _ in ticks]
    assert values == sorted(values) and all(math.isfinite(v) for v in values)


def test_wide_interval_ticks():
    ticks = core.nice_ticks(-1e308, 1e308)
    assert [v for v, _ in ticks][2] == 0.0
    assert re.fullmatch(r"-1\d{308}", ticks[0][1]) and re.fullmatch(r"5\d{307}", ticks[3][1])


@pytest.mark.parametrize(
    "args, exc, message",
    [
        (("0", 1), TypeError, r"^argument 'vmin': must be real number"),
        ((0, None), TypeError, r"^argument 'vmax': "),
        ((0, 1, -1), OverflowError, r"^argument 'max_ticks': out of range integral type conversion attempted$"),
        ((0, 1, 2**64), OverflowError, r"^argument 'max_ticks': "),
        ((0, 1, 7.0), TypeError, r"^argument 'max_ticks': "),
    ],
)
def test_tick_argument_errors(args, exc, message):
    with pytest.raises(exc, match=message):
        core.nice_ticks(*args)


def test_spans_at_the_resolution_of_their_ends_give_distinct_ticks_inside_with_distinct_labels():
    rng = random.Random(3)
    cases = [(-326.21432710969157, -326.2143271096912, 3), (5e-324, 2e-323, 5), (1e-300, 1e-300 * (1 + 1e-15), 5)]
    for _ in range(20_000):
        a = rng.uniform(-1e3, 1e3) * 10 ** rng.uniform(-30, 5)
        b = a + abs(a) * 10 ** rng.uniform(-17, -13) * rng.choice([1, -1]) + 10 ** rng.uniform(-40, -17)
        cases.append((a, b, rng.randint(2, 9)))
    for a, b, n in cases:
        ticks = core.nice_ticks(a, b, n)
        values, labels = [v for v, _ in ticks], [text for _, text in ticks]
        lo, hi = min(a, b), max(a, b)
        slack = 2 * math.ulp(max(abs(lo), abs(hi))) + 1e-8 * (hi - lo)  # the step's own tolerance
        assert values == sorted(set(values)), (a, b, n)
        assert len(set(labels)) == len(labels), (a, b, n)
        assert all(lo - slack <= v <= hi + slack for v in values), (a, b, n)
