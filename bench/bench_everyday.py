"""The everyday figure: an axes frame, about 15 ticks with labels, a title and three lines of 1,000
points in a clipped group, built and saved to PNG, against matplotlib's plot x3 + set_title +
savefig. Also the fixed cost of an empty page against Pillow encoding the same white pixels.
"""
from __future__ import annotations

import io
import sys

import numpy as np

import _corvaxel_core as core
from run import AXES_H, AXES_LEFT, AXES_TOP, AXES_W, FIG_DPI, FIG_H, FIG_W, Case, matplotlib_png

COLORS = [(31, 119, 180, 255), (255, 127, 14, 255), (44, 160, 44, 255)]
XS = np.linspace(0, 10, 1000)
YS = [np.sin(XS + k) * (1 + 0.2 * k) for k in range(3)]


def ours(dpi: float) -> bytes:
    s = core.Scene(FIG_W, FIG_H)
    x0, x1, y0, y1 = -0.5, 10.5, -1.6, 1.6
    ax, ay = AXES_W / (x1 - x0), -AXES_H / (y1 - y0)
    bx, by = AXES_LEFT - ax * x0, AXES_TOP - ay * y1
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(AXES_LEFT, AXES_TOP, AXES_W, AXES_H))
    for ys, color in zip(YS, COLORS):
        s.add_line_xform(XS, ys, ax, bx, ay, by, color, 1.5)
    s.end_group()
    bottom, right = AXES_TOP + AXES_H, AXES_LEFT + AXES_W
    s.add_path([(AXES_LEFT, AXES_TOP), (right, AXES_TOP), (right, bottom), (AXES_LEFT, bottom)], close=True,
               stroke_color=(0, 0, 0, 255), stroke_width=0.8, join="miter")
    for value, label in core.nice_ticks(x0, x1, 8):
        x = ax * value + bx
        s.add_path([(x, bottom), (x, bottom + 3.5)], stroke_color=(0, 0, 0, 255), stroke_width=0.8)
        s.add_text(x - 0.5 * s.measure_text(label, 10), bottom + 14, label, 10)
    for value, label in core.nice_ticks(y0, y1, 8):
        y = ay * value + by
        s.add_path([(AXES_LEFT - 3.5, y), (AXES_LEFT, y)], stroke_color=(0, 0, 0, 255), stroke_width=0.8)
        s.add_text(AXES_LEFT - 6 - s.measure_text(label, 10), y + 3.5, label, 10)
    title = "Three waves"
    s.add_text(FIG_W / 2 - 0.5 * s.measure_text(title, 12), AXES_TOP - 6, title, 12)
    return s.to_png(dpi)


def peer(dpi: float) -> bytes:
    def draw(fig):
        a = fig.add_subplot()
        for ys in YS:
            a.plot(XS, ys, linewidth=1.5)
        a.set_title("Three waves")
    return matplotlib_png(draw, **{"figure.dpi": dpi, "savefig.dpi": dpi})


def empty() -> bytes:
    return core.Scene(FIG_W, FIG_H).to_png(FIG_DPI)


WHITE = None


def pillow_white() -> bytes:
    global WHITE
    from PIL import Image
    if WHITE is None:
        w, h = round(FIG_W / 72 * FIG_DPI), round(FIG_H / 72 * FIG_DPI)
        WHITE = Image.fromarray(np.full((h, w, 4), 255, np.uint8))
    out = io.BytesIO()
    WHITE.save(out, "PNG", compress_level=6)
    return out.getvalue()


def _figure(dpi: float, target: float) -> Case:
    return Case(f"everyday figure {dpi:g} dpi", lambda: ours(dpi), lambda: peer(dpi), "matplotlib", target, rounds=9)


def _empty() -> Case:
    return Case("empty 1280x960 page to PNG", empty, pillow_white, "Pillow level 6", 8.0, rounds=9)


def _drawing_cost() -> Case:
    # The everyday figure against the empty page alone (target: drawing <= 0.5x empty).
    return Case("everyday figure / empty page", lambda: ours(FIG_DPI), empty, "our empty page", 1 / 1.5, rounds=9,
                notes=["ratio = empty / figure; at least 0.67 means the drawing costs at most half the empty page"])


CASES = {
    "everyday figure 200 dpi": lambda: _figure(FIG_DPI, 10.0),
    "everyday figure 100 dpi": lambda: _figure(100, 16.0),
    "empty 1280x960 page to PNG": _empty,
    "everyday figure / empty page": _drawing_cost,
}

if __name__ == "__main__":
    import run
    sys.exit(run.main(sys.argv[1:], only=__file__))
