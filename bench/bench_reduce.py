"""Data reductions against numpy, scipy, contourpy and matplotlib."""
from __future__ import annotations

import sys

import numpy as np

import _corvaxel_core as core
from run import Case


def _histogram() -> Case:
    values = np.random.default_rng(1).normal(size=10**7)
    return Case("reduce histogram 1e7 values 100 bins", lambda: core.histogram(values, 100, (-4.0, 4.0)),
                lambda: np.histogram(values, 100, (-4.0, 4.0)), "numpy.histogram", 1.5)


def _hist2d() -> Case:
    rng = np.random.default_rng(2)
    xs, ys = rng.normal(size=10**7), rng.normal(size=10**7)
    return Case("reduce hist2d 1e7 points 200x200", lambda: core.hist2d(xs, ys, 200, 200, -4.0, 4.0, -4.0, 4.0),
                lambda: np.histogram2d(xs, ys, 200, [[-4.0, 4.0], [-4.0, 4.0]]), "numpy.histogram2d", 40.0,
                rounds=3)


def _kde() -> Case:
    from scipy.stats import gaussian_kde

    samples = np.random.default_rng(3).normal(size=10**4)
    grid = np.linspace(-5.0, 5.0, 1000)
    h = 0.3
    kde = gaussian_kde(samples, bw_method=h / samples.std(ddof=1))
    return Case("reduce gaussian_kde 1e4 samples 1000 points", lambda: core.gaussian_kde(samples, grid, h),
                lambda: kde(grid), "scipy gaussian_kde evaluation", 2.0, rounds=9)


def _contour_field() -> np.ndarray:
    y, x = np.mgrid[0:1000, 0:1000] / 1000.0
    return np.sin(7 * x) * np.cos(5 * y) + 0.5 * np.exp(-((x - 0.3) ** 2 + (y - 0.6) ** 2) * 20) + 0.3 * x * y


def _contour() -> Case:
    from contourpy import contour_generator

    z = _contour_field()
    flat = z.ravel()
    levels = np.linspace(z.min(), z.max(), 12)[1:-1]
    gen = contour_generator(z=z, name="serial")
    return Case("reduce contour_lines 1000x1000 10 levels", lambda: core.contour_lines(flat, 1000, 1000, levels),
                lambda: [gen.lines(level) for level in levels], "contourpy serial lines", 1.0, rounds=7)


def _contour_noise() -> Case:
    from contourpy import contour_generator

    # White noise crosses the level in about every other cell: a million points in tens of
    # thousands of lines, where building the result lists is most of the work. Both sides give
    # Python lists of points (contourpy's arrays through tolist()).
    z = np.random.default_rng(11).random((1000, 1000))
    flat = z.ravel()
    gen = contour_generator(z=z, name="serial")
    return Case("reduce contour_lines 1000x1000 noise, one level, lists",
                lambda: core.contour_lines(flat, 1000, 1000, [0.5]),
                lambda: [line.tolist() for line in gen.lines(0.5)], "contourpy serial lines + tolist", 1.5,
                rounds=7)


def _hexbin() -> Case:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rng = np.random.default_rng(4)
    xs, ys = rng.normal(size=10**6), rng.normal(size=10**6)
    fig, ax = plt.subplots()
    extent = (-4.0, 4.0, -4.0, 4.0)

    def peer():
        ax.hexbin(xs, ys, gridsize=100, extent=extent).remove()

    return Case("reduce hexbin 1e6 points gridsize 100", lambda: core.hexbin(xs, ys, 100, *extent), peer,
                "matplotlib Axes.hexbin (no drawing)", 5.0)


CASES = {
    "reduce histogram 1e7 values 100 bins": _histogram,
    "reduce hist2d 1e7 points 200x200": _hist2d,
    "reduce gaussian_kde 1e4 samples 1000 points": _kde,
    "reduce contour_lines 1000x1000 10 levels": _contour,
    "reduce contour_lines 1000x1000 noise, one level, lists": _contour_noise,
    "reduce hexbin 1e6 points gridsize 100": _hexbin,
}

if __name__ == "__main__":
    import run
    sys.exit(run.main(sys.argv[1:], only=__file__))
