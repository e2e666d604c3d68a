"""Scatter and image figures: stamped markers with per-point colours inside a clipped axes with
ticks, and one image shrunk, enlarged past 8x (drawn as blocks), rotated inside a group, mirrored
and drawn at group opacity."""
from __future__ import annotations

import math

import numpy as np

import _corvaxel_core as core
from labels import add_math, add_text, axis_titles
from ticks import draw_ticks, nice_ticks

W, H = 460.8, 345.6
BLACK = (0, 0, 0, 255)


def frame(scene, rect):
    x, y, w, h = rect
    scene.add_path([(x, y), (x + w, y), (x + w, y + h), (x, y + h)], close=True, stroke_color=BLACK,
                   stroke_width=0.8, join="miter")


def scatter_figure() -> tuple[core.Scene, str]:
    rng = np.random.default_rng(11)
    n = 100_000
    xs = rng.standard_normal(n)
    ys = 0.5 * xs + rng.standard_normal(n) * 0.8
    r = np.hypot(xs, ys)
    colors = [(int(255 * min(1.0, v / 3)), int(120 + 60 * math.sin(3 * v)), int(255 * max(0.0, 1 - v / 3)), 200)
              for v in r]
    rect = (58.0, 34.0, W - 78.0, H - 84.0)
    x, y, w, h = rect
    # The data run a little past the axes on purpose: the clip cuts them.
    ax, ay = w / 7.0, -h / 6.0
    bx, by = x + w / 2, y + h / 2
    scene = core.Scene(W, H)
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=rect)
    scene.add_markers_xform_colored(xs, ys, ax, bx, ay, by, "o", 3.5, colors,
                                    edge_color=(40, 40, 40, 160), edge_width=0.3)
    scene.add_markers_xform(xs[:40], ys[:40] + 4, ax, bx, ay, by, "^", 8.0, (255, 200, 0, 255),
                            edge_color=BLACK, edge_width=0.8)
    scene.end_group()
    frame(scene, rect)
    draw_ticks(scene, rect, [(ax * v + bx, label) for v, label in nice_ticks(-3.5, 3.5, 8)],
               [(ay * v + by, label) for v, label in nice_ticks(-3, 3)])
    axis_titles(scene, rect, "$x$, drawn from a standard normal", r"$y = 0.5\,x + 0.8\,\epsilon$")
    add_math(scene, x, y - 10, "$10^5$ markers coloured by distance from the origin; 40 triangles run past "
             "the top, clipped", 9)
    return scene, "scatter figure: 10^5 stamped markers with per-point colours and an edge colour, clipped"


def photo(n: int) -> bytes:
    """A soft photo-like picture whose alpha fades to nothing at the corners, with an opaque dark
    dot in its upper left quarter so that every way it is drawn shows which way up it is."""
    yy, xx = np.mgrid[0:n, 0:n] / n
    rgba = np.empty((n, n, 4), np.uint8)
    rgba[..., 0] = (127 + 127 * np.sin(14 * xx + 4 * yy)).astype(np.uint8)
    rgba[..., 1] = (127 + 127 * np.cos(11 * yy * xx + 2 + 6 * yy)).astype(np.uint8)
    rgba[..., 2] = (60 + 190 * (1 - xx * yy)).astype(np.uint8)
    rgba[..., 3] = (255 * np.clip(1.6 - 1.4 * np.hypot(xx - 0.5, yy - 0.5) * 2, 0, 1)).astype(np.uint8)
    rgba[np.hypot(xx - 0.3, yy - 0.3) < 0.09] = (20, 20, 30, 255)
    return rgba.tobytes()


def checkerboard(scene: core.Scene, x: float, y: float, side: float, cells: int = 8) -> None:
    """Grey and white squares: what shows through a half-transparent layer is plain to see."""
    step = side / cells
    scene.add_path([(x, y), (x + side, y), (x + side, y + side), (x, y + side)], close=True,
                   fill_color=(255, 255, 255, 255))
    for j in range(cells):
        for i in range(j % 2, cells, 2):
            x0, y0 = x + i * step, y + j * step
            scene.add_path([(x0, y0), (x0 + step, y0), (x0 + step, y0 + step), (x0, y0 + step)], close=True,
                           fill_color=(150, 150, 150, 255))


def image_figure() -> tuple[core.Scene, str]:
    scene = core.Scene(W, H)
    big, small = photo(2000), photo(12)
    side, gap, label_h = 128.0, 14.0, 20.0
    left = (W - 3 * side - 2 * gap) / 2
    title = "One image, drawn six ways (the dark dot marks its upper left)"
    add_text(scene, (W - scene.measure_text(title, 12, "body-bold")) / 2, 20, title, 12, BLACK, "body-bold")
    cells = [(left + col * (side + gap), 30 + label_h + row * (side + label_h + 6)) for row in range(2)
             for col in range(3)]
    labels = ["2000 px shrunk to 128 pt", "12 px enlarged: crisp blocks", "rotated 30° in a group",
              "mirrored with flip_x", "mirrored with flip_y", "group at 60% opacity over a grid"]
    for (x, y), label in zip(cells, labels):
        add_text(scene, x, y - 6, label, 9)
    (x0, y0), (x1, y1), (x2, y2), (x3, y3), (x4, y4), (x5, y5) = cells
    # A 2000 x 2000 image shrunk into the cell (about 360 px at 200 dpi).
    scene.add_image(big, 2000, 2000, x0, y0, side, side)
    # A 12 x 12 image enlarged far past 8x: drawn from its own pixels as crisp blocks.
    scene.add_image(small, 12, 12, x1, y1, side, side)
    # Rotated about the cell's centre; a square turned by 30 degrees needs 1.366 times its side.
    a = math.radians(30)
    s = side / (math.cos(a) + math.sin(a))
    scene.begin_group(math.cos(a), math.sin(a), -math.sin(a), math.cos(a), x2 + side / 2, y2 + side / 2)
    scene.add_image(big, 2000, 2000, -s / 2, -s / 2, s, s)
    scene.end_group()
    scene.add_image(big, 2000, 2000, x3, y3, side, side, flip_x=True)
    scene.add_image(big, 2000, 2000, x4, y4, side, side, flip_y=True)
    # A group's opacity applies to the group as one layer: the grid shows through evenly.
    checkerboard(scene, x5, y5, side)
    scene.begin_group(1, 0, 0, 1, 0, 0, opacity=0.6)
    scene.add_image(big, 2000, 2000, x5, y5, side, side)
    scene.end_group()
    return scene, ("image figure: a 2000 px image shrunk, a 12 px one enlarged past 8x as blocks, one rotated "
                   "30 degrees in a group, mirrored with flip_x and with flip_y, and one in a group at 60% opacity "
                   "over a grey grid")
