"""SVG export end to end, against matplotlib scatter + savefig(format="svg").

Same figure on both sides: 6.4 x 4.8 in, 10^5 circles in a clipped axes with a frame, ticks,
tick labels, axis labels and a title. Both sides build the figure and write the document; the
notes give the two file sizes.
"""
from __future__ import annotations

import io
import sys
from functools import cache

import numpy as np

import _corvaxel_core as core
from run import AXES_H, AXES_LEFT, AXES_TOP, AXES_W, FIG_H, FIG_W, Case

W, H = FIG_W, FIG_H
LEFT, TOP, PW, PH = AXES_LEFT, AXES_TOP, AXES_W, AXES_H
BLACK = (0, 0, 0, 255)
N = 100_000


@cache
def points(n: int = N):
    rng = np.random.default_rng(7)
    return rng.standard_normal(n), rng.standard_normal(n)


def limits(v: np.ndarray) -> tuple[float, float]:
    lo, hi = float(v.min()), float(v.max())
    pad = 0.05 * (hi - lo)
    return lo - pad, hi + pad


def scatter_scene(xs: np.ndarray, ys: np.ndarray) -> core.Scene:
    """The figure as our scene: clipped markers, frame, ticks, tick labels, axis label and title."""
    (x0, x1), (y0, y1) = limits(xs), limits(ys)
    ax, ay = PW / (x1 - x0), -PH / (y1 - y0)
    bx, by = LEFT - ax * x0, TOP + PH - ay * y0
    scene = core.Scene(W, H)
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=(LEFT, TOP, PW, PH))
    scene.add_markers_xform(xs, ys, ax, bx, ay, by, "o", 6.0, (31, 119, 180, 255))
    scene.end_group()
    scene.add_path([(LEFT, TOP), (LEFT + PW, TOP), (LEFT + PW, TOP + PH), (LEFT, TOP + PH)], close=True,
                   stroke_color=BLACK, stroke_width=0.8, join="miter")
    size = 10.0
    for v, text in core.nice_ticks(x0, x1):
        if x0 <= v <= x1:
            px = ax * v + bx
            scene.add_path([(px, TOP + PH), (px, TOP + PH + 3.5)], stroke_color=BLACK, stroke_width=0.8)
            scene.add_text(px - scene.measure_text(text, size) / 2, TOP + PH + 3.5 + 3.5 + size * 0.9, text, size)
    for v, text in core.nice_ticks(y0, y1):
        if y0 <= v <= y1:
            py = ay * v + by
            scene.add_path([(LEFT - 3.5, py), (LEFT, py)], stroke_color=BLACK, stroke_width=0.8)
            scene.add_text(LEFT - 3.5 - 3.5 - scene.measure_text(text, size), py + size * 0.35, text, size)
    scene.add_text(LEFT + PW / 2 - scene.measure_text("x value", size) / 2, H - 8, "x value", size)
    title = "10^5 normal samples"
    scene.add_text(LEFT + PW / 2 - scene.measure_text(title, 12) / 2, TOP - 8, title, 12)
    return scene


def ours_svg(xs: np.ndarray, ys: np.ndarray) -> str:
    return scatter_scene(xs, ys).to_svg()


def mpl_scatter(xs: np.ndarray, ys: np.ndarray, fmt: str, **savefig) -> bytes | str:
    """The same figure through matplotlib scatter, saved as `fmt`."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig = plt.figure(figsize=(W / 72, H / 72))
    ax = fig.add_subplot()
    # s is the marker area in points squared: a 6 pt circle.
    ax.scatter(xs, ys, s=36, linewidths=0)
    ax.set_xlim(*limits(xs))
    ax.set_ylim(*limits(ys))
    ax.set_xlabel("x value")
    ax.set_title("10^5 normal samples")
    out = io.StringIO() if fmt == "svg" else io.BytesIO()
    fig.savefig(out, format=fmt, **savefig)
    plt.close(fig)
    return out.getvalue()


def mpl_svg(xs: np.ndarray, ys: np.ndarray) -> str:
    return mpl_scatter(xs, ys, "svg")


def _scatter() -> Case:
    xs, ys = points()
    notes: list[str] = []
    sizes: dict[str, int] = {}

    def record(side: str, doc: str) -> str:
        if side not in sizes:
            sizes[side] = len(doc.encode("utf-8"))
            if len(sizes) == 2:
                notes.append(f"file size: ours {sizes['ours'] / 1e6:.2f} MB, matplotlib {sizes['peer'] / 1e6:.2f} MB")
        return doc

    return Case("svg: scatter 1e5 circles with axes and labels", lambda: record("ours", ours_svg(xs, ys)),
                lambda: record("peer", mpl_svg(xs, ys)), "matplotlib scatter+savefig(svg)", 5.0, rounds=3,
                notes=notes)


CASES = {"svg: scatter 1e5 circles with axes and labels": _scatter}

if __name__ == "__main__":
    import run
    sys.exit(run.main(sys.argv[1:], only=__file__))
