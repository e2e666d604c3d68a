"""A text figure: title, axis labels, tick labels, a legend and a line of mixed scripts and symbols.

Every string is measured with the module (advance widths, vertical metrics) and placed by hand, as
the plotting layer does; characters the body face lacks come from the fallback faces.
"""
from __future__ import annotations

import math

import numpy as np

import _corvaxel_core as core
from labels import add_text, centred_math, centred_text, legend, legend_row
from ticks import nice_ticks

W, H = 460.8, 345.6
BLACK, GREY = (0, 0, 0, 255), (90, 90, 90, 255)
BLUE, ORANGE = (31, 119, 180, 255), (255, 127, 14, 255)
SYMBOLS = "∀ε>0 ∃δ: |x−a|<δ ⟹ |f(x)−L|<ε   ∮ ∇·E dA = Q/ε₀   a↦b ⇄ c⊗d ∴ ≅ ⇒ ∞"


def text_figure() -> tuple[core.Scene, str]:
    scene = core.Scene(W, H)
    left, top, width, height = 62.0, 40.0, W - 80.0, H - 150.0
    xlim, ylim = (0.0, 10.0), (-1.2, 1.2)
    ax, ay = width / (xlim[1] - xlim[0]), -height / (ylim[1] - ylim[0])
    bx, by = left - ax * xlim[0], top - ay * ylim[1]

    # Title, bold, centred over the plot. The unit's superscript is set by the math typesetter, which
    # needs no host face (the embedded faces have no superscript minus).
    centred_math(scene, left + width / 2, top - 10, r"Damped oscillation, α = 0.3 $\mathrm{s}^{-1}$, ω = 2π · 1.5 Hz",
                 13, font="body-bold")

    # Data, clipped to the plot.
    t = np.linspace(*xlim, 2000)
    decay = np.exp(-0.3 * t)
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=(left, top, width, height))
    scene.add_line_xform(t, decay * np.cos(2 * math.pi * 0.6 * t), ax, bx, ay, by, BLUE, 1.6)
    scene.add_line_xform(t, decay, ax, bx, ay, by, ORANGE, 1.2, dash=[5, 3], cap="butt")
    scene.add_line_xform(t, -decay, ax, bx, ay, by, ORANGE, 1.2, dash=[5, 3], cap="butt")
    scene.end_group()
    scene.add_path([(left, top), (left + width, top), (left + width, top + height), (left, top + height)],
                   close=True, stroke_color=BLACK, stroke_width=0.8, join="miter")

    # Ticks and tick labels: x labels centred below, y labels right-aligned, both on the tick.
    tick_size = 9.0
    asc, desc, _ = scene.font_vmetrics(tick_size)
    for value, label in nice_ticks(*xlim):
        x = ax * value + bx
        scene.add_path([(x, top + height), (x, top + height + 3.5)], stroke_color=BLACK, stroke_width=0.8)
        centred_text(scene, x, top + height + 5 + asc, label, tick_size)
    for value, label in nice_ticks(*ylim):
        y = ay * value + by
        scene.add_path([(left - 3.5, y), (left, y)], stroke_color=BLACK, stroke_width=0.8)
        add_text(scene, left - 5 - scene.measure_text(label, tick_size), y + (asc - desc) / 2, label, tick_size)

    # Axis labels; the y label turned a quarter anticlockwise about its anchor.
    label_size = 11.0
    centred_text(scene, left + width / 2, top + height + 32, "time t (s)", label_size)
    ylabel = "amplitude x(t) (mV)"
    scene.begin_group(0, -1, 1, 0, left - 34, top + height / 2)
    centred_text(scene, 0, 0, ylabel, label_size)
    scene.end_group()

    # Legend: a framed box sized from the measured entries.
    entries = [("line", BLUE, None, "x(t) = e^(−αt) · cos ωt"), ("line", ORANGE, [5, 3], "envelope ± e^(−αt)")]
    size = 9.0
    box_w = 34 + max(scene.measure_text(text, size) for _, _, _, text in entries) + 8
    box_h = legend_row(scene, size) * len(entries) + 6
    bx0, by0 = left + width - box_w - 8, top + 8
    scene.add_path([(bx0, by0), (bx0 + box_w, by0), (bx0 + box_w, by0 + box_h), (bx0, by0 + box_h)], close=True,
                   fill_color=(255, 255, 255, 230), stroke_color=(200, 200, 200, 255), stroke_width=0.8)
    legend(scene, bx0 + 6, by0 + 4, entries, size)

    # A line mixing Latin, Greek, arrows and symbols the body face lacks, with an underline from
    # the face's decoration metrics.
    y = H - 38
    under, thickness, _, _ = scene.text_decorations(11)
    head = "Fallback faces:"
    add_text(scene, 18, y, head, 11, font="body-italic")
    scene.add_path([(18, y + under), (18 + scene.measure_text(head, 11, "body-italic"), y + under)],
                   stroke_color=BLACK, stroke_width=thickness, cap="butt")
    add_text(scene, 18, y + 18, SYMBOLS, 11, GREY)
    return scene, (f"text figure: title, tick and axis labels, a rotated label, a legend and a line of Latin, "
                   f"Greek, arrows and symbols partly drawn by the fallback faces (body: {core.resolved_font_name()})")
