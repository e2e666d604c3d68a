"""The example gallery: figures built with the module alone, written into the output folder as PNG,
SVG and tagged PDF.

    python examples/gallery.py OUT_DIR
"""
from __future__ import annotations

import math
import sys
import time
from pathlib import Path

import numpy as np

import _corvaxel_core as core
from analysis import analysis_figure
from animation import write_animations
from colormaps import colormap_sheet, heatmap_figure
from math_sheet import math_sheet
from scatter_images import image_figure, scatter_figure
from text import text_figure
from labels import DRAWN, add_math, axis_titles, centred_text, legend, undrawable
from ticks import draw_ticks, nice_ticks

W, H = 460.8, 345.6  # 6.4 x 4.8 inches in points
BLACK = (0, 0, 0, 255)
BLUE, ORANGE, GREEN, RED = (31, 119, 180, 255), (255, 127, 14, 255), (44, 160, 44, 255), (214, 39, 40, 255)


class Axes:
    """A plot rectangle with linear x and a chosen y scale, mapping data to points."""

    def __init__(self, scene: core.Scene, rect, xlim, ylim, y_scale="linear"):
        self.scene, self.rect = scene, rect
        x, y, w, h = rect
        self.y_scale = y_scale
        f = (lambda v: math.log10(v)) if y_scale == "log" else (lambda v: v)
        self.ax = w / (xlim[1] - xlim[0])
        self.bx = x - self.ax * xlim[0]
        self.ay = -h / (f(ylim[1]) - f(ylim[0]))
        self.by = y - self.ay * f(ylim[1])

    def frame(self):
        x, y, w, h = self.rect
        self.scene.add_path([(x, y), (x + w, y), (x + w, y + h), (x, y + h)], close=True, stroke_color=BLACK,
                            stroke_width=0.8, join="miter")

    def clip(self):
        self.scene.begin_group(1, 0, 0, 1, 0, 0, clip=self.rect)

    def line(self, xs, ys, color, width=1.5, **kw):
        self.scene.add_line_xform(xs, ys, self.ax, self.bx, self.ay, self.by, color, width, y_scale=self.y_scale, **kw)

    def band(self, xs, lo, hi, color):
        self.scene.add_band_xform(xs, lo, hi, self.ax, self.bx, self.ay, self.by, color, y_scale=self.y_scale)


def line_figure() -> tuple[core.Scene, str]:
    scene = core.Scene(W, H)
    rect = (58.0, 34.0, 270.0, H - 84.0)
    axes = Axes(scene, rect, (0, 10), (1e-2, 1e3), y_scale="log")
    n = 100_000
    xs = np.linspace(0, 10, n)
    decay = 200 * np.exp(-0.6 * xs) * (1.5 + np.sin(7 * xs))
    noisy = decay * np.exp(0.12 * np.random.default_rng(3).standard_normal(n))
    noisy[(xs > 4.0) & (xs < 4.6)] = np.nan  # a gap in the data
    grey, band = (150, 150, 150, 255), (31, 119, 180, 60)
    axes.clip()
    axes.line(xs, noisy, grey, 0.4)
    axes.band(xs, decay * 0.5, decay * 2.0, band)
    axes.line(xs, decay, BLUE, 1.8)
    axes.line(xs, 0.02 * np.exp(0.5 * xs), ORANGE, 1.5, dash=[6, 3], cap="butt")
    scene.end_group()
    axes.frame()
    # Decades on the log axis, written as powers of ten, with 2 to 9 times each as minor ticks.
    draw_ticks(scene, rect, [(axes.ax * v + axes.bx, label) for v, label in nice_ticks(0, 10)],
               [(axes.ay * k + axes.by, f"$10^{{{k}}}$") for k in range(-2, 4)],
               yminor=[axes.ay * math.log10(m * 10.0 ** k) + axes.by for k in range(-2, 3) for m in range(2, 10)])
    axis_titles(scene, rect, "time $t$ (s)", "signal (log scale)", left=38)
    add_math(scene, rect[0], rect[1] - 10, "A noisy decay on a log axis, with a gap at $4 < t < 4.6$", 10)

    # Beside the axes: what each curve is, then the group the circle shows.
    x0 = rect[0] + rect[2] + 14
    below = legend(scene, x0, rect[1] + 4, [
        ("line", grey, None, "$10^5$ noisy samples"),
        ("band", band, None, "envelope, ×½ to ×2"),
        ("line", BLUE, None, "noise-free decay"),
        ("line", ORANGE, [6, 3], r"growth $0.02\,e^{t/2}$"),
    ], 7.5, sample=20)
    # A half-transparent group, clipped to a circle: two overlapping squares and an image composite
    # as one layer, so where they overlap is no darker.
    cx, cy = x0 + 52, below + 58
    scene.begin_group(1, 0, 0, 1, cx, cy, opacity=0.5, clip_circle=(0, 0, 38))
    scene.add_path([(-40, -40), (15, -40), (15, 15), (-40, 15)], close=True, fill_color=RED)
    scene.add_path([(-15, -15), (40, -15), (40, 40), (-15, 40)], close=True, fill_color=GREEN)
    checker = bytes(v for j in range(8) for i in range(8)
                    for v in ((255, 255, 255, 255) if (i + j) % 2 else (40, 40, 40, 255)))
    scene.add_image(checker, 8, 8, -10, -10, 20, 20)
    scene.end_group()
    for k, line in enumerate(["One group: two squares and an", "image drawn as one layer at",
                              "50% opacity, clipped to a circle"]):
        centred_text(scene, cx, cy + 52 + 10 * k, line, 7, (90, 90, 90, 255))
    return scene, ("line figure: 10^5-point noisy decay on a log axis with a gap, its envelope band, "
                   "a dashed growth curve, a legend, and a half-transparent group clipped to a circle")


def main(out_dir: str) -> int:
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    missing: set[str] = set()
    # Text is also written at screen and print resolutions, to check it is sharp and placed alike.
    for name, build, extra_dpis in [("line", line_figure, ()), ("analysis", analysis_figure, ()),
                                    ("scatter", scatter_figure, ()), ("images", image_figure, ()),
                                    ("heatmap", heatmap_figure, ()), ("colormaps", colormap_sheet, ()),
                                    ("text", text_figure, (72, 300)),
                                    ("math-sans", lambda: math_sheet("sans"), (300,)),
                                    ("math-stix", lambda: math_sheet("stix"), (300,))]:
        t0 = time.perf_counter()
        DRAWN.clear()
        scene, description = build()
        missing.update(undrawable(scene, DRAWN))
        png = scene.to_png(dpi=200)
        target = out / f"{name}.png"
        target.write_bytes(png)
        print(f"{description}\n  -> {target} ({len(png) // 1024} KiB, {1e3 * (time.perf_counter() - t0):.0f} ms)")
        svg = scene.to_svg(dpi=200)
        svg_target = out / f"{name}.svg"
        svg_target.write_text(svg, encoding="utf-8")
        print(f"  -> {svg_target} ({len(svg.encode()) // 1024} KiB)")
        # Tagged for accessibility: the page is one Figure whose alternative text is the description.
        pdf = scene.to_pdf(tagged=True, title=f"corvaxel gallery: {name}", alt=description, dpi=200)
        pdf_target = out / f"{name}.pdf"
        pdf_target.write_bytes(pdf)
        print(f"  -> {pdf_target} ({len(pdf) // 1024} KiB)")
        for dpi in extra_dpis:
            extra = out / f"{name}-{dpi}dpi.png"
            extra.write_bytes(scene.to_png(dpi=dpi))
            print(f"  -> {extra}")
    t0 = time.perf_counter()
    DRAWN.clear()
    written = write_animations(out)
    missing.update(undrawable(core.Scene(1, 1), DRAWN))
    print(f"animation: a travelling wave with a moving marker and a frame counter, 60 frames "
          f"({1e3 * (time.perf_counter() - t0):.0f} ms for both files)")
    for path, what in written:
        print(f"  -> {path} ({what}, {path.stat().st_size // 1024} KiB)")
    # Over every label of every figure: on a host without fonts only the embedded faces draw.
    print(f"labels: {len(missing)} characters without any face{': ' + ' '.join(sorted(missing)) if missing else ''} "
          f"(body face: {core.resolved_font_name()})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "out"))
