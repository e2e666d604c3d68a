"""Binning data that do not fit one process: 10^8 points held as a chunked Dask array on a local
dask.distributed cluster, each chunk counted by hist2d over the same range and bins, the partial
counts summed. Counts over fixed bins combine by addition, and finite ranges by min and max, so
the result equals one hist2d call over all the points, whatever the chunking. The summed grid is
colormapped by the module and written as a PNG.

    python examples/dask_hist2d.py [OUT_DIR] [POINTS] [WORKERS]

Needs dask and distributed (pip install "dask[array]" distributed); the module itself never does.
"""
from __future__ import annotations

import math
import sys
import time
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path

import numpy as np

import _corvaxel_core as core
from labels import add_math, axis_titles, vertical_math
from ticks import draw_ticks, nice_ticks

NX, NY = 240, 180
XLIM, YLIM = (-4.0, 4.0), (-3.0, 3.0)
CHUNK = 5_000_000  # points per chunk: 80 MB of coordinates, a modest task for one worker
BLACK = (0, 0, 0, 255)


def chunk_counts(xs: np.ndarray, ys: np.ndarray) -> np.ndarray:
    """One chunk's counts as a 1 x (NX * NY) block, so that blocks stack along the first axis."""
    counts = core.hist2d(xs, ys, NX, NY, XLIM[0], XLIM[1], YLIM[0], YLIM[1])
    return np.asarray(counts).reshape(1, NX * NY)


def chunk_range(values: np.ndarray) -> np.ndarray:
    """One chunk's finite (min, max) as a 1 x 2 block; NaN for a chunk without a finite value."""
    found = core.data_range(values)
    return np.array([found if found is not None else (math.nan, math.nan)])


def points(n: int, seed: int = 5, chunk: int = CHUNK):
    """Two correlated coordinates as lazy chunked arrays: each chunk is made where it is counted."""
    import dask.array as da

    rng = da.random.default_rng(seed)
    xs = rng.standard_normal(n, chunks=chunk)
    ys = 0.6 * xs + 0.7 * rng.standard_normal(n, chunks=chunk) + 0.4 * da.sin(2 * xs)
    return xs, ys


def binned(xs, ys):
    """The counts grid (NY rows of NX) summed over every chunk: a lazy Dask array."""
    import dask.array as da

    blocks = da.map_blocks(chunk_counts, xs, ys, dtype=np.float64, new_axis=1,
                           chunks=((1,) * xs.numblocks[0], (NX * NY,)))
    return blocks.sum(axis=0).reshape(NY, NX)


def value_range(values):
    """The finite (min, max) of a chunked array, combined from each chunk's: a lazy Dask array."""
    import dask.array as da

    parts = da.map_blocks(chunk_range, values, dtype=np.float64, new_axis=1,
                          chunks=((1,) * values.numblocks[0], (2,)))
    return da.stack([da.nanmin(parts[:, 0]), da.nanmax(parts[:, 1])])


def figure(counts: np.ndarray, n: int) -> core.Scene:
    w, h = 460.8, 345.6
    rect = (58.0, 34.0, 300.0, 260.0)
    x, y, pw, ph = rect
    scene = core.Scene(w, h)
    fire = core.colormap_table("cet_fire")
    assert fire is not None
    lut = core.colormap_rgba_lut(fire, 1.0)
    top = float(counts.max())
    grid = np.where(counts > 0, counts, np.nan)  # empty bins stay clear
    # Row 0 of the grid is the lowest y: drawn with the origin at the bottom.
    scene.add_colormapped_image(grid.ravel(), NX, NY, 1.0, top, lut, False, x, y, pw, ph, norm="log")
    scene.add_path([(x, y), (x + pw, y), (x + pw, y + ph), (x, y + ph)], close=True, stroke_color=BLACK,
                   stroke_width=0.8, join="miter")
    ax, ay = pw / (XLIM[1] - XLIM[0]), -ph / (YLIM[1] - YLIM[0])
    bx, by = x - ax * XLIM[0], y - ay * YLIM[1]
    draw_ticks(scene, rect, [(ax * v + bx, label) for v, label in nice_ticks(*XLIM)],
               [(ay * v + by, label) for v, label in nice_ticks(*YLIM)])
    axis_titles(scene, rect, "$x$", "$y$", left=30)
    add_math(scene, x, y - 10, f"$10^{{{math.log10(n):.3g}}}$ points binned chunk by chunk on a Dask cluster", 10)
    # Colorbar: counts on the same log norm.
    cx, cw = x + pw + 16, 12.0
    strip = bytes(lut[i * 4 + c] for i in reversed(range(256)) for c in range(4))
    scene.add_image(strip, 1, 256, cx, y, cw, ph)
    scene.add_path([(cx, y), (cx + cw, y), (cx + cw, y + ph), (cx, y + ph)], close=True, stroke_color=BLACK,
                   stroke_width=0.6, join="miter")
    decades = range(0, int(math.log10(top)) + 1) if top >= 1 else range(0)
    span = math.log10(top) if top > 1 else 1.0
    for k in decades:
        ty = y + ph * (1 - k / span)
        scene.add_path([(cx + cw, ty), (cx + cw + 3, ty)], stroke_color=BLACK, stroke_width=0.6)
        add_math(scene, cx + cw + 5, ty + 3, f"$10^{{{k}}}$", 7)
    vertical_math(scene, cx + cw + 36, y + ph / 2, f"points in each of {NX} x {NY} bins", 8)
    return scene


@contextmanager
def local_cluster(workers: int = 2) -> Iterator:
    """A client of a cluster of worker processes on this machine, closed on leaving."""
    import cloudpickle  # type: ignore[import-untyped]
    from distributed import Client, LocalCluster

    # The workers import the module, but not this file: its functions travel by value.
    if __name__ != "__main__":
        cloudpickle.register_pickle_by_value(sys.modules[__name__])
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None) as cluster, \
            Client(cluster) as client:
        yield client


def run(client, n: int, chunk: int = CHUNK):
    """(counts, x range, y range) of n points, computed on the client's cluster."""
    import dask

    xs, ys = points(n, chunk=chunk)
    counts, xr, yr = dask.compute(binned(xs, ys), value_range(xs), value_range(ys))
    return counts, tuple(xr), tuple(yr)


def main(out_dir: str = "out", n: int = 100_000_000, workers: int = 2) -> int:
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    with local_cluster(workers) as client:
        t0 = time.perf_counter()
        counts, xr, yr = run(client, n)
        seconds = time.perf_counter() - t0
    print(f"{n} points in {math.ceil(n / CHUNK)} chunks on {workers} workers: {seconds:.2f} s "
          f"(x in [{xr[0]:.3f}, {xr[1]:.3f}], y in [{yr[0]:.3f}, {yr[1]:.3f}], {int(counts.sum())} counted)")
    target = out / "dask_hist2d.png"
    target.write_bytes(figure(counts, n).to_png(dpi=150))
    print(f"  -> {target}")
    return 0


if __name__ == "__main__":
    args = sys.argv[1:]
    sys.exit(main(args[0] if args else "out", int(float(args[1])) if len(args) > 1 else 100_000_000,
                  int(args[2]) if len(args) > 2 else 2))
