"""Scatter and image figures: stamped markers with per-point colours inside a clipped axes, and
images shrunk, enlarged past 8x (drawn as blocks) and rotated inside a group."""
from __future__ import annotations

import math

import numpy as np

import _corvaxel_core as core

W, H = 460.8, 345.6
BLACK = (0, 0, 0, 255)


def frame(scene, rect):
    x, y, w, h = rect
    scene.add_path([(x, y), (x + w, y), (x + w, y + h), (x, y + h)], close=True, stroke_color=BLACK,
                   stroke_width=0.8, join="miter")


def scatter_figure():
    rng = np.random.default_rng(11)
    n = 100_000
    xs = rng.standard_normal(n)
    ys = 0.5 * xs + rng.standard_normal(n) * 0.8
    r = np.hypot(xs, ys)
    colors = [(int(255 * min(1.0, v / 3)), int(120 + 60 * math.sin(3 * v)), int(255 * max(0.0, 1 - v / 3)), 200)
              for v in r]
    rect = (50.0, 30.0, W - 70.0, H - 70.0)
    x, y, w, h = rect
    # The data run a little past the axes on purpose: the clip cuts them.
    ax, ay = w / 7.0, -h / 6.0
    scene = core.Scene(W, H)
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=rect)
    scene.add_markers_xform_colored(xs, ys, ax, x + w / 2, ay, y + h / 2, "o", 3.5, colors,
                                    edge_color=(40, 40, 40, 160), edge_width=0.3)
    scene.add_markers_xform(xs[:40], ys[:40] + 4, ax, x + w / 2, ay, y + h / 2, "^", 8.0, (255, 200, 0, 255),
                            edge_color=BLACK, edge_width=0.8)
    scene.end_group()
    frame(scene, rect)
    if hasattr(scene, "add_text"):
        scene.add_text(x, y - 8, "10^5 markers, per-point colours and edges, clipped to the axes", 9)
    return scene, "scatter figure: 10^5 stamped markers with per-point colours and an edge colour, clipped"


def photo(n: int) -> bytes:
    yy, xx = np.mgrid[0:n, 0:n] / n
    rgba = np.empty((n, n, 4), np.uint8)
    rgba[..., 0] = (127 + 127 * np.sin(14 * xx + 4 * yy)).astype(np.uint8)
    rgba[..., 1] = (127 + 127 * np.cos(11 * yy * xx + 2 + 6 * yy)).astype(np.uint8)
    rgba[..., 2] = (60 + 190 * (1 - xx * yy)).astype(np.uint8)
    rgba[..., 3] = (255 * np.clip(1.6 - 1.4 * np.hypot(xx - 0.5, yy - 0.5) * 2, 0, 1)).astype(np.uint8)
    return rgba.tobytes()


def image_figure():
    scene = core.Scene(W, H)
    big = photo(2000)
    # A 2000 x 2000 photo-like image shrunk into a 140-point square (about 390 px at 200 dpi).
    scene.add_image(big, 2000, 2000, 20, 40, 140, 140)
    # A 12 x 12 image enlarged far past 8x: drawn from its own pixels as crisp blocks.
    small = photo(12)
    scene.add_image(small, 12, 12, 170, 40, 140, 140)
    # The photo again, rotated by 30 degrees inside a group, at half opacity over a band.
    scene.add_path([(320, 90), (450, 90), (450, 130), (320, 130)], close=True, fill_color=(31, 119, 180, 255))
    a = math.radians(30)
    scene.begin_group(math.cos(a), math.sin(a), -math.sin(a), math.cos(a), 385, 110, opacity=0.7)
    scene.add_image(big, 2000, 2000, -50, -50, 100, 100)
    scene.end_group()
    if hasattr(scene, "add_text"):
        for x, text in [(20, "2000 px shrunk"), (170, "12 px enlarged: blocks"), (330, "rotated in a group")]:
            scene.add_text(x, 32, text, 9)
    return scene, "image figure: a photo-like image shrunk, a tiny one enlarged past 8x, one rotated in a group"
