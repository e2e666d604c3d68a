"""Mapping 10^7 float64 values to RGBA through a 1024-byte lookup table with a log norm, against
matplotlib's LogNorm followed by a colormap lookup with bytes=True on the same array.

Our side includes the copy of the array and building the list of tuples."""
from __future__ import annotations

import sys

import numpy as np

import _corvaxel_core as core
from run import Case

N = 10_000_000


def _map_colors() -> Case:
    from matplotlib.colors import ListedColormap, LogNorm

    rng = np.random.default_rng(7)
    values = np.exp(rng.uniform(-2.0, 9.0, N))
    values[rng.integers(0, N, N // 100)] = np.nan
    values[rng.integers(0, N, N // 1000)] = -1.0
    vmin, vmax = 1.0, 1000.0

    table = core.colormap_table("viridis")
    lut = core.colormap_rgba_lut(table, 1.0)
    cmap = ListedColormap(np.array(table) / 255.0)
    norm = LogNorm(vmin, vmax)

    def peer():
        return cmap(norm(values), bytes=True)

    def ours():
        return core.map_colors(values, lut, vmin, vmax, "log")

    # Same colours where matplotlib gives one (it colours out-of-domain values with its "bad"
    # colour, we give (0, 0, 0, 0)); indices may differ by one at rounding ties.
    sample = slice(0, 100_000)
    got = np.array(core.map_colors(values[sample], lut, vmin, vmax, "log"), dtype=np.int64)
    want = peer()[sample].astype(np.int64)
    ok = np.isfinite(values[sample]) & (values[sample] > 0)
    assert (np.abs(got[ok] - want[ok]) <= 3).mean() > 0.99
    return Case("color: map_colors log 1e7", ours, peer, "matplotlib", 6.0, rounds=5)


CASES = {"color: map_colors log 1e7": _map_colors}

if __name__ == "__main__":
    import run
    sys.exit(run.main(sys.argv[1:], only=__file__))
