"""Every label of the gallery goes through add_text or add_math here, which keep it in DRAWN, so the
gallery can check that each character of every text of every figure has a face to draw it (on a
host without fonts, only the embedded faces do), and helpers for titles on the axes."""
from __future__ import annotations

import re

import _corvaxel_core as core

BLACK = (0, 0, 0, 255)
Color = tuple[int, int, int, int]

# (text, font kind, set as math): every label added since the list was last cleared.
DRAWN: list[tuple[str, core._FontKind, bool]] = []

# A "$" that is not written "\$" opens or closes math.
_MATH_DELIMITER = re.compile(r"(?<!\\)\$")


def add_text(scene: core.Scene, x: float, y: float, text: str, size: float, color: Color = BLACK,
             font: core._FontKind = "body") -> None:
    DRAWN.append((text, font, False))
    scene.add_text(x, y, text, size, color, font)


def add_math(scene: core.Scene, x: float, y: float, text: str, size: float, color: Color = BLACK,
             font: core._FontKind = "body") -> None:
    DRAWN.append((text, font, True))
    scene.add_math(x, y, text, size, color, font)


def centred_text(scene: core.Scene, x: float, y: float, text: str, size: float, color: Color = BLACK,
                 font: core._FontKind = "body") -> None:
    add_text(scene, x - scene.measure_text(text, size, font) / 2, y, text, size, color, font)


def centred_math(scene: core.Scene, x: float, y: float, text: str, size: float, color: Color = BLACK,
                 font: core._FontKind = "body") -> None:
    add_math(scene, x - scene.measure_math(text, size, font)[0] / 2, y, text, size, color, font)


def vertical_math(scene: core.Scene, x: float, y: float, text: str, size: float, color: Color = BLACK) -> None:
    """A label read from bottom to top, centred on (x, y), its baseline at x."""
    scene.begin_group(0, -1, 1, 0, x, y)
    centred_math(scene, 0, 0, text, size, color)
    scene.end_group()


def axis_titles(scene: core.Scene, rect: tuple[float, float, float, float], xlabel: str | None,
                ylabel: str | None, size: float = 9.0, below: float = 28.0, left: float = 34.0) -> None:
    """Axis titles centred on the plot's bottom and left edges, below and left of the tick labels."""
    x, y, w, h = rect
    if xlabel:
        centred_math(scene, x + w / 2, y + h + below, xlabel, size)
    if ylabel:
        vertical_math(scene, x - left, y + h / 2, ylabel, size)


def legend_row(scene: core.Scene, size: float) -> float:
    asc, desc, gap = scene.font_vmetrics(size)
    return asc + desc + gap + 3


def legend(scene: core.Scene, x: float, y: float, entries, size: float, sample: float = 22.0) -> float:
    """Legend entries (kind, colour, dash, label) stacked down from (x, y): a stroke sample, or a
    filled patch for kind "band", then the label, which may hold math. Returns the y below them."""
    asc, desc, _ = scene.font_vmetrics(size)
    row = legend_row(scene, size)
    for i, (kind, color, dash, label) in enumerate(entries):
        base = y + asc + i * row
        mid = base - (asc - desc) / 2
        if kind == "band":
            scene.add_path([(x, mid - 4), (x + sample, mid - 4), (x + sample, mid + 4), (x, mid + 4)], close=True,
                           fill_color=color)
        else:
            scene.add_path([(x, mid), (x + sample, mid)], stroke_color=color, stroke_width=1.6, dash=dash, cap="butt")
        add_math(scene, x + sample + 6, base, label, size)
    return y + row * len(entries)


def undrawable(scene: core.Scene, drawn: list[tuple[str, core._FontKind, bool]]) -> list[str]:
    """The characters of the drawn labels that no face can draw. The plain parts of a label are
    shaped with the body face and its fallbacks; characters typed inside math come from the math
    faces (commands are the typesetter's own and need no host face)."""
    missing: set[str] = set()
    for text, font, is_math in drawn:
        parts = _MATH_DELIMITER.split(text) if is_math else [text]
        for k, part in enumerate(parts):
            if k % 2 == 0:
                missing.update(scene.missing_glyphs(part.replace("\\$", "$"), font))
            else:
                typed = "".join(c for c in part if not c.isascii())
                if typed:
                    missing.update(scene.missing_glyphs(typed, "math"))
    return sorted(missing)
