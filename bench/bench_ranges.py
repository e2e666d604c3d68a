"""Finite ranges of 10^7 values against numpy's nanmin + nanmax on finite-masked arrays.

Our side includes converting the float64 array (the copy into an owned list)."""
from __future__ import annotations

import sys
from functools import cache

import numpy as np

import _corvaxel_core as core
from run import Case

N = 10_000_000


@cache
def _data(seed: int) -> np.ndarray:
    rng = np.random.default_rng(seed)
    a = rng.normal(size=N)
    a[rng.integers(0, N, N // 100)] = np.nan
    a[rng.integers(0, N, N // 1000)] = np.inf
    return a


def _data_range() -> Case:
    xs = _data(1)

    def peer():
        v = xs[np.isfinite(xs)]
        return np.nanmin(v), np.nanmax(v)

    assert core.data_range(xs) == tuple(map(float, peer()))
    return Case("ranges: data_range 1e7", lambda: core.data_range(xs), peer, "numpy", 2.0, rounds=9)


def _paired_range() -> Case:
    xs, ys = _data(1), _data(2)

    def peer():
        m = np.isfinite(xs) & np.isfinite(ys)
        x, y = xs[m], ys[m]
        return (np.nanmin(x), np.nanmax(x)), (np.nanmin(y), np.nanmax(y))

    assert core.paired_range(xs, ys) == tuple(tuple(map(float, r)) for r in peer())
    return Case("ranges: paired_range 1e7", lambda: core.paired_range(xs, ys), peer, "numpy", 2.0, rounds=9)


CASES = {
    "ranges: data_range 1e7": _data_range,
    "ranges: paired_range 1e7": _paired_range,
}

if __name__ == "__main__":
    import run
    sys.exit(run.main(sys.argv[1:], only=__file__))
