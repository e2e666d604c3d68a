"""Scatter plots and images end to end, against matplotlib scatter / imshow + savefig.

Same figure on both sides: 6.4 x 4.8 in at 200 dpi, ticks off.
"""
from __future__ import annotations

import sys
from functools import cache

import numpy as np

import _corvaxel_core as core
from run import AXES_H, AXES_LEFT, AXES_TOP, AXES_W, FIG_DPI, FIG_H, FIG_W, Case, matplotlib_png

W, H, DPI = FIG_W, FIG_H, FIG_DPI
LEFT, TOP, PW, PH = AXES_LEFT, AXES_TOP, AXES_W, AXES_H


@cache
def points(n: int = 1_000_000):
    rng = np.random.default_rng(2)
    return rng.standard_normal(n), rng.standard_normal(n)


def frame(scene):
    scene.add_path([(LEFT, TOP), (LEFT + PW, TOP), (LEFT + PW, TOP + PH), (LEFT, TOP + PH)], close=True,
                   stroke_color=(0, 0, 0, 255), stroke_width=0.8, join="miter")


def ours_scatter(xs, ys, colors=None) -> bytes:
    x0, x1, y0, y1 = float(xs.min()), float(xs.max()), float(ys.min()), float(ys.max())
    ax, ay = PW / (x1 - x0) / 1.1, -PH / (y1 - y0) / 1.1
    bx = LEFT + PW / 2 - ax * (x0 + x1) / 2
    by = TOP + PH / 2 - ay * (y0 + y1) / 2
    scene = core.Scene(W, H)
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=(LEFT, TOP, PW, PH))
    if colors is None:
        scene.add_markers_xform(xs, ys, ax, bx, ay, by, "o", 4.0, (31, 119, 180, 255))
    else:
        scene.add_markers_xform_colored(xs, ys, ax, bx, ay, by, "o", 4.0, colors)
    scene.end_group()
    frame(scene)
    return scene.to_png(dpi=DPI)


def mpl_scatter(xs, ys, colors=None) -> bytes:
    def draw(fig):
        ax = fig.add_subplot()
        # s is the marker area in points squared: a 4 pt circle.
        ax.scatter(xs, ys, s=16, c=colors if colors is not None else None, linewidths=0)
        ax.set_xticks([])
        ax.set_yticks([])

    return matplotlib_png(draw)


def photo(n: int = 4000) -> np.ndarray:
    y, x = np.mgrid[0:n, 0:n] / n
    rgba = np.empty((n, n, 4), np.uint8)
    rgba[..., 0] = (127 + 127 * np.sin(12 * x + 3 * y)).astype(np.uint8)
    rgba[..., 1] = (127 + 127 * np.cos(9 * y * x + 2)).astype(np.uint8)
    rgba[..., 2] = (255 * (x * y)).astype(np.uint8)
    rgba[..., 3] = 255
    return rgba


def ours_image(rgba: np.ndarray, raw: bytes) -> bytes:
    scene = core.Scene(W, H)
    side = 800 * 72 / DPI
    scene.add_image(raw, rgba.shape[1], rgba.shape[0], (W - side) / 2, (H - side) / 2, side, side)
    return scene.to_png(dpi=DPI)


def mpl_image(rgba: np.ndarray) -> bytes:
    def draw(fig):
        side_w, side_h = 800 / (6.4 * DPI), 800 / (4.8 * DPI)
        ax = fig.add_axes([(1 - side_w) / 2, (1 - side_h) / 2, side_w, side_h])
        ax.imshow(rgba, aspect="auto")
        ax.set_axis_off()

    return matplotlib_png(draw)


def _one_colour() -> Case:
    xs, ys = points()
    return Case("scatter 1e6 circles, one colour", lambda: ours_scatter(xs, ys), lambda: mpl_scatter(xs, ys),
                "matplotlib scatter+savefig", 5.0, rounds=3)


def _per_point_colours() -> Case:
    xs, ys = points()
    rgb = np.random.default_rng(5).integers(0, 256, (len(xs), 3))
    color_tuples = [(int(r), int(g), int(b), 255) for r, g, b in rgb]
    color_array = np.concatenate([rgb / 255.0, np.ones((len(xs), 1))], axis=1)
    return Case("scatter 1e6 circles, per-point colours", lambda: ours_scatter(xs, ys, color_tuples),
                lambda: mpl_scatter(xs, ys, color_array), "matplotlib scatter+savefig", 15.0, rounds=3)


def _image() -> Case:
    rgba = photo()
    raw = rgba.tobytes()
    return Case("image 4000x4000 RGBA into 800x800 px", lambda: ours_image(rgba, raw), lambda: mpl_image(rgba),
                "matplotlib imshow+savefig", 5.0, rounds=3)


CASES = {
    "scatter 1e6 circles, one colour": _one_colour,
    "scatter 1e6 circles, per-point colours": _per_point_colours,
    "image 4000x4000 RGBA into 800x800 px": _image,
}

if __name__ == "__main__":
    import run
    sys.exit(run.main(sys.argv[1:], only=__file__))
