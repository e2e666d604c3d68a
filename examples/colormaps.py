"""Colour figures: every registered colormap as a labelled strip, and a heatmap of a 2000 x 2000
field with missing data, shrunk in data space, with a colorbar."""
from __future__ import annotations

import numpy as np

import _corvaxel_core as core
from labels import add_text, axis_titles, centred_text, vertical_math
from ticks import draw_ticks, nice_ticks

COLUMNS = 3
LABEL_MAX, STRIP_W, STRIP_H, GAP, COLUMN_GAP, MARGIN, TITLE_H = 76.0, 120.0, 9.0, 3.0, 12.0, 14.0, 22.0
BLACK = (0, 0, 0, 255)


def colormap_sheet():
    names = core.list_colormaps()
    rows = (len(names) + COLUMNS - 1) // COLUMNS
    probe = core.Scene(1, 1)
    labels = [name if probe.measure_text(name, 6.5) <= LABEL_MAX else name[:16] + "…" for name in names]
    columns = [labels[c * rows:(c + 1) * rows] for c in range(COLUMNS)]
    # Each column's labels are right-aligned against its strips, so the column is as wide as its
    # longest label: the sheet has the same margin on every side.
    label_w = [max(probe.measure_text(label, 6.5) for label in column) for column in columns]
    width = 2 * MARGIN + sum(label_w) + COLUMNS * (GAP + STRIP_W) + (COLUMNS - 1) * COLUMN_GAP
    height = 2 * MARGIN + TITLE_H + rows * (STRIP_H + GAP) - GAP
    scene = core.Scene(width, height)
    title = f"The {len(names)} registered colormaps"
    centred_text(scene, width / 2, MARGIN + 12, title, 12, BLACK, "body-bold")
    x = MARGIN
    for c, (column, lw) in enumerate(zip(columns, label_w)):
        for row, label in enumerate(column):
            name = names[c * rows + row]
            # A 256 x 1 image through the same lookup table map_colors uses, stretched over the strip.
            table = core.colormap_table(name)
            assert table is not None  # every listed name has a table
            lut = core.colormap_rgba_lut(table, 1.0)
            y = MARGIN + TITLE_H + row * (STRIP_H + GAP)
            add_text(scene, x + lw - scene.measure_text(label, 6.5), y + STRIP_H - 1.5, label, 6.5)
            scene.add_image(lut, 256, 1, x + lw + GAP, y, STRIP_W, STRIP_H)
        x += lw + GAP + STRIP_W + COLUMN_GAP
    return scene, f"colormap sheet: all {len(names)} registered colormaps as labelled strips"


def heatmap_figure():
    n = 2000
    y, x = np.mgrid[-3:3:n * 1j, -3:3:n * 1j]
    field = np.sin(x * 1.5) * np.cos(y * 1.2) + 0.3 * np.hypot(x, y)
    # Holes of missing data: they fade to transparent at their edges instead of changing colour.
    field[np.hypot(x - 1.2, y + 0.8) < 0.7] = np.nan
    field[(np.abs(x + 1.5) < 0.3) & (np.abs(y - 1) < 1.2)] = np.nan
    W, H = 460.8, 345.6
    side, bar_gap, bw = 250.0, 16.0, 14.0
    # The block of y title, y tick labels, plot, colorbar, its tick labels and its title, centred.
    block = 14 + 22 + side + bar_gap + bw + 26 + 12
    left, top = (W - block) / 2 + 36, 40.0
    finite = core.data_range(field.ravel())
    fire = core.colormap_table("cet_fire")
    assert finite is not None and fire is not None
    lo, hi = finite
    lut = core.colormap_rgba_lut(fire, 1.0)
    scene = core.Scene(W, H)
    # Row 0 of the field is y = -3: drawn at the bottom.
    scene.add_colormapped_image(field.ravel(), n, n, lo, hi, lut, False, left, top, side, side)
    rect = (left, top, side, side)
    scene.add_path([(left, top), (left + side, top), (left + side, top + side), (left, top + side)], close=True,
                   stroke_color=BLACK, stroke_width=0.8, join="miter")
    scale = side / 6
    draw_ticks(scene, rect, [(left + scale * (v + 3), label) for v, label in nice_ticks(-3, 3)],
               [(top + scale * (3 - v), label) for v, label in nice_ticks(-3, 3)])
    axis_titles(scene, rect, "$x$", "$y$", left=30)
    # Colorbar: the same table as a vertical strip, with nice ticks.
    bx = left + side + bar_gap
    strip = bytes(lut[i * 4 + c] for i in reversed(range(256)) for c in range(4))
    scene.add_image(strip, 1, 256, bx, top, bw, side)
    scene.add_path([(bx, top), (bx + bw, top), (bx + bw, top + side), (bx, top + side)], close=True,
                   stroke_color=BLACK, stroke_width=0.6, join="miter")
    for value, label in nice_ticks(lo, hi, 6):
        ty = top + side * (hi - value) / (hi - lo)
        scene.add_path([(bx + bw, ty), (bx + bw + 3, ty)], stroke_color=BLACK, stroke_width=0.6)
        add_text(scene, bx + bw + 5, ty + 2.5, label, 7)
    vertical_math(scene, bx + bw + 36, top + side / 2, r"$\sin 1.5x\,\cos 1.2y + 0.3\,r$", 8)
    title = "A 2000 x 2000 field with missing data, colormapped with cet_fire"
    centred_text(scene, left + side / 2, top - 12, title, 9)
    return scene, "heatmap figure: a 2000 x 2000 colormapped field with holes, shrunk in data space, with a colorbar"
