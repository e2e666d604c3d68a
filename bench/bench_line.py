"""Line figures end to end: numpy arrays to PNG bytes, against matplotlib plot + savefig.

Both sides draw the same figure: 6.4 x 4.8 in at 200 dpi, one axes frame at matplotlib's default
position, ticks off, a 1.5 pt line.
"""
from __future__ import annotations

import io
import os
import subprocess
import sys
from functools import cache

import numpy as np

import _corvaxel_core as core
from run import AXES_H, AXES_LEFT, AXES_TOP, AXES_W, FIG_DPI, FIG_H, FIG_W, Case, matplotlib_png

W, H, DPI = FIG_W, FIG_H, FIG_DPI
LEFT, TOP, PW, PH = AXES_LEFT, AXES_TOP, AXES_W, AXES_H


@cache
def random_walk(n: int = 1_000_000) -> tuple[np.ndarray, np.ndarray]:
    rng = np.random.default_rng(1)
    return np.arange(n, dtype=float), np.cumsum(rng.standard_normal(n))


def zigzag(n: int = 1_000_000) -> tuple[np.ndarray, np.ndarray]:
    return np.arange(n, dtype=float), (np.arange(n) % 2).astype(float)


def line_scene(xs, ys, simplify=True) -> core.Scene:
    """The figure as our scene: the line clipped to the axes, and the axes frame."""
    x0, x1 = float(xs.min()), float(xs.max())
    y0, y1 = float(ys.min()), float(ys.max())
    # Autoscale margins like matplotlib's 5 %.
    dx, dy = (x1 - x0) * 0.05, (y1 - y0) * 0.05
    x0, x1, y0, y1 = x0 - dx, x1 + dx, y0 - dy, y1 + dy
    ax = PW / (x1 - x0)
    ay = -PH / (y1 - y0)
    scene = core.Scene(W, H)
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=(LEFT, TOP, PW, PH))
    scene.add_line_xform(xs, ys, ax, LEFT - ax * x0, ay, TOP - ay * y1, (31, 119, 180, 255), 1.5, simplify=simplify)
    scene.end_group()
    scene.add_path([(LEFT, TOP), (LEFT + PW, TOP), (LEFT + PW, TOP + PH), (LEFT, TOP + PH)], close=True,
                   stroke_color=(0, 0, 0, 255), stroke_width=0.8, join="miter")
    return scene


def ours(xs, ys, simplify=True, dpi=DPI) -> bytes:
    return line_scene(xs, ys, simplify).to_png(dpi=dpi)


def draw_line(fig, xs, ys) -> None:
    """The same figure on matplotlib's side."""
    ax = fig.add_subplot()
    ax.plot(xs, ys, lw=1.5)
    ax.set_xticks([])
    ax.set_yticks([])


def mpl_line(xs, ys, simplify=True) -> bytes:
    return matplotlib_png(lambda fig: draw_line(fig, xs, ys), **{"path.simplify": simplify, "agg.path.chunksize": 0})


def inked_columns(png: bytes, dpi: float) -> tuple[int, int]:
    """Columns inked over the data's horizontal extent (the plot less its 5 % margins)."""
    from PIL import Image

    px = np.asarray(Image.open(io.BytesIO(png)).convert("RGB")).astype(int)
    s = dpi / 72
    data_left, data_right = LEFT + PW / 1.1 * 0.05, LEFT + PW - PW / 1.1 * 0.05
    cols = range(int(np.ceil(data_left * s)) + 1, int(data_right * s) - 1)
    rows = slice(int(np.ceil(TOP * s)) + 3, int((TOP + PH) * s) - 3)
    plot = px[rows]
    inked = sum(1 for c in cols if (plot[:, c] != 255).any())
    return inked, len(cols)


def thread_time(threads: int, script_args: list[str]) -> float:
    """Median seconds of a render in a process limited to `threads` cores."""
    cpus = ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[:threads])
    done = subprocess.run(["taskset", "-c", cpus, sys.executable, __file__, *script_args],
                          check=True, capture_output=True, text=True)
    return float(done.stdout.split()[-1])


def _simplified() -> Case:
    walk = random_walk()
    return Case("line 1e6 random walk, simplified", lambda: ours(*walk), lambda: mpl_line(*walk),
                "matplotlib plot+savefig", 6.0)


def _simplify_off() -> Case:
    walk = random_walk()
    zz = zigzag()
    notes = []
    for dpi in (72, 300):
        inked, total = inked_columns(ours(*zz, simplify=False, dpi=dpi), dpi)
        notes.append(f"zigzag 10^6 points, simplify off, {dpi} dpi: {inked} of {total} plot columns inked")
    return Case("line 1e6 random walk, simplify off", lambda: ours(*walk, simplify=False),
                lambda: mpl_line(*walk, simplify=False), "matplotlib plot+savefig", 4.0, notes=notes)


def _two_threads() -> Case | None:
    if len(os.sched_getaffinity(0)) < 2:
        print("line 1e6 banded, 2 threads vs 1: needs 2 cores, this process may use 1")
        return None
    return Case("line 1e6 banded, 2 threads vs 1", lambda: thread_time(2, ["time"]), lambda: thread_time(1, ["time"]),
                "same render on 1 thread", 1.6, rounds=3, self_timed=True, peer_self_timed=True)


CASES = {
    "line 1e6 random walk, simplified": _simplified,
    "line 1e6 random walk, simplify off": _simplify_off,
    "line 1e6 banded, 2 threads vs 1": _two_threads,
}

# As a subprocess of the 2-thread case: the median seconds of the render on the cores it was given.
if __name__ == "__main__" and sys.argv[1:] == ["time"]:
    import statistics
    import time

    xs, ys = random_walk()
    ours(xs, ys, simplify=False)
    times = []
    for _ in range(5):
        t0 = time.perf_counter()
        ours(xs, ys, simplify=False)
        times.append(time.perf_counter() - t0)
    print(statistics.median(times))
elif __name__ == "__main__":
    import run
    sys.exit(run.main(sys.argv[1:], only=__file__))
