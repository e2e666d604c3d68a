"""Colour figures: every registered colormap as a labelled strip, and a heatmap of a 2000 x 2000
field with missing data, shrunk in data space, with a colorbar."""
from __future__ import annotations

import numpy as np

import _corvaxel_core as core
from ticks import nice_ticks

COLUMNS = 3
LABEL_W, STRIP_W, STRIP_H, GAP = 78.0, 120.0, 9.0, 3.0


def colormap_sheet():
    names = core.list_colormaps()
    rows = (len(names) + COLUMNS - 1) // COLUMNS
    width = COLUMNS * (LABEL_W + STRIP_W + 2 * GAP) + GAP
    height = rows * (STRIP_H + GAP) + GAP
    scene = core.Scene(width, height)
    for k, name in enumerate(names):
        # A 256 x 1 image through the same lookup table map_colors uses, stretched over the strip.
        table = core.colormap_table(name)
        assert table is not None  # every listed name has a table
        lut = core.colormap_rgba_lut(table, 1.0)
        column, row = divmod(k, rows)
        x = GAP + column * (LABEL_W + STRIP_W + 2 * GAP)
        y = GAP + row * (STRIP_H + GAP)
        label = name if scene.measure_text(name, 6.5) <= LABEL_W - 2 else name[:16] + "…"
        scene.add_text(x + LABEL_W - scene.measure_text(label, 6.5), y + STRIP_H - 1.5, label, 6.5)
        scene.add_image(lut, 256, 1, x + LABEL_W + GAP, y, STRIP_W, STRIP_H)
    return scene, f"colormap sheet: all {len(names)} registered colormaps as labelled strips"


def heatmap_figure():
    n = 2000
    y, x = np.mgrid[-3:3:n * 1j, -3:3:n * 1j]
    field = np.sin(x * 1.5) * np.cos(y * 1.2) + 0.3 * np.hypot(x, y)
    # Holes of missing data: they fade to transparent at their edges instead of changing colour.
    field[np.hypot(x - 1.2, y + 0.8) < 0.7] = np.nan
    field[(np.abs(x + 1.5) < 0.3) & (np.abs(y - 1) < 1.2)] = np.nan
    W, H = 460.8, 345.6
    left, top, side = 60.0, 30.0, 280.0
    finite = core.data_range(field.ravel())
    fire = core.colormap_table("cet_fire")
    assert finite is not None and fire is not None
    lo, hi = finite
    lut = core.colormap_rgba_lut(fire, 1.0)
    scene = core.Scene(W, H)
    scene.add_colormapped_image(field.ravel(), n, n, lo, hi, lut, False, left, top, side, side)
    scene.add_path([(left, top), (left + side, top), (left + side, top + side), (left, top + side)], close=True,
                   stroke_color=(0, 0, 0, 255), stroke_width=0.8, join="miter")
    # Colorbar: the same table as a vertical strip, with nice ticks.
    bx, bw = left + side + 18, 14.0
    strip = bytes(lut[i * 4 + c] for i in reversed(range(256)) for c in range(4))
    scene.add_image(strip, 1, 256, bx, top, bw, side)
    scene.add_path([(bx, top), (bx + bw, top), (bx + bw, top + side), (bx, top + side)], close=True,
                   stroke_color=(0, 0, 0, 255), stroke_width=0.6, join="miter")
    for value, label in nice_ticks(lo, hi, 6):
        ty = top + side * (hi - value) / (hi - lo)
        scene.add_path([(bx + bw, ty), (bx + bw + 3, ty)], stroke_color=(0, 0, 0, 255), stroke_width=0.6)
        scene.add_text(bx + bw + 5, ty + 2.5, label, 7)
    title = "2000 x 2000 field with missing data, cet_fire"
    scene.add_text(left + (side - scene.measure_text(title, 9)) / 2, top - 8, title, 9)
    return scene, "heatmap figure: a 2000 x 2000 colormapped field with holes, shrunk in data space, with a colorbar"
