"""Axis ticks for the gallery: the module's nice ticks with labels written as a typeset figure
writes them, with a true minus sign (U+2212) where the module's labels keep the ASCII hyphen."""
from __future__ import annotations

from collections.abc import Sequence

import _corvaxel_core as core
from labels import add_math

MINUS = "\u2212"
BLACK = (0, 0, 0, 255)


def tick_label(label: str) -> str:
    return label.replace("-", MINUS)


def nice_ticks(vmin: float, vmax: float, max_ticks: int = 7) -> list[tuple[float, str]]:
    return [(value, tick_label(label)) for value, label in core.nice_ticks(vmin, vmax, max_ticks)]


def draw_ticks(scene: core.Scene, rect: tuple[float, float, float, float], xticks: Sequence[tuple[float, str]],
               yticks: Sequence[tuple[float, str]], size: float = 8.0, yminor: Sequence[float] = ()) -> None:
    """Tick marks and labels along the bottom and left edges of rect. Ticks are (position in points,
    label) pairs; a label in $...$ is set as math. Minor ticks on the left edge are shorter and
    unlabelled. Ticks outside the edge are left out."""
    x, y, w, h = rect
    asc, desc, _ = scene.font_vmetrics(size)
    for px, label in xticks:
        if x - 0.01 <= px <= x + w + 0.01:
            scene.add_path([(px, y + h), (px, y + h + 3.5)], stroke_color=BLACK, stroke_width=0.8)
            width, ascent, _ = scene.measure_math(label, size)
            add_math(scene, px - width / 2, y + h + 5 + (ascent if "$" in label else asc), label, size)
    for py, label in yticks:
        if y - 0.01 <= py <= y + h + 0.01:
            scene.add_path([(x - 3.5, py), (x, py)], stroke_color=BLACK, stroke_width=0.8)
            width, ascent, depth = scene.measure_math(label, size)
            # Centred on the tick: plain text by the face's ascent and descent, math by its own box.
            shift = (ascent - depth) / 2 if "$" in label else (asc - desc) / 2
            add_math(scene, x - 5 - width, py + shift, label, size)
    for py in yminor:
        if y - 0.01 <= py <= y + h + 0.01:
            scene.add_path([(x - 2, py), (x, py)], stroke_color=BLACK, stroke_width=0.6)
