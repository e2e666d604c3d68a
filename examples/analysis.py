"""The analysis figure: a solved grid of axes with nice ticks, showing the data reductions.

A 2 x 3 grid whose bottom-left axes spans two columns: a histogram with its kernel density, a 2D
histogram with a colorbar, a hexbin, filled contours with iso-lines and a colorbar, and a 3D
wireframe projected by the module.
"""
from __future__ import annotations

import math

import numpy as np

import _corvaxel_core as core
from labels import add_text, vertical_math
from ticks import nice_ticks, tick_label

W, H = 720.0, 480.0
BLACK = (0, 0, 0, 255)
GREY = (120, 120, 120, 255)
HEXAGON = [(0.5, -0.5), (0.5, 0.5), (0.0, 1.0), (-0.5, 0.5), (-0.5, -0.5), (0.0, -1.0)]


def lut() -> bytes:
    table = core.colormap_table("viridis")
    assert table is not None
    return core.colormap_rgba_lut(table, 1.0)


class Axes:
    """Data-to-point mapping for one plot rectangle, with ticks from nice_ticks."""

    def __init__(self, scene, layout, xlim, ylim):
        self.scene, self.layout = scene, layout
        p = layout.plot
        self.rect = (p.x, p.y, p.w, p.h)
        x0, x1 = xlim
        y0, y1 = ylim
        self.xt = nice_ticks(x0, x1, 6)
        self.yt = nice_ticks(y0, y1, 5)
        self.ax = p.w / (x1 - x0)
        self.bx = p.x - self.ax * x0
        self.ay = -p.h / (y1 - y0)
        self.by = p.y - self.ay * y1

    def map(self, x, y):
        return self.ax * x + self.bx, self.ay * y + self.by

    def frame(self, title=None, xlabel=None, ylabel=None):
        x, y, w, h = self.rect
        s = self.scene
        s.add_path([(x, y), (x + w, y), (x + w, y + h), (x, y + h)], close=True, stroke_color=BLACK,
                   stroke_width=0.8, join="miter")
        for v, label in self.xt:
            px, _ = self.map(v, 0)
            if x - 0.01 <= px <= x + w + 0.01:
                s.add_path([(px, y + h), (px, y + h + 3.5)], stroke_color=BLACK, stroke_width=0.8)
                self.text(px, y + h + 12, label, 7, center=True)
        for v, label in self.yt:
            _, py = self.map(0, v)
            if y - 0.01 <= py <= y + h + 0.01:
                s.add_path([(x - 3.5, py), (x, py)], stroke_color=BLACK, stroke_width=0.8)
                self.text(x - 5, py + 2.5, label, 7, right=True)
        if title:
            t = self.layout.title
            self.text(t.x + t.w / 2, t.y + t.h - 3, title, 9, center=True)
        if xlabel:
            t = self.layout.xlabel
            self.text(t.x + t.w / 2, t.y + t.h - 2, xlabel, 8, center=True)
        if ylabel:
            t = self.layout.ylabel
            vertical_math(s, t.x + t.w - 2, t.y + t.h / 2, ylabel, 8)

    def text(self, x, y, text, size, center=False, right=False):
        s = self.scene
        if center or right:
            w = s.measure_text(text, size)
            x -= w / 2 if center else w
        add_text(s, x, y, text, size)

    def clip(self):
        self.scene.begin_group(1, 0, 0, 1, 0, 0, clip=self.rect)

    def image(self, rgba: bytes, iw: int, ih: int, xlim, ylim):
        x0, y0 = self.map(xlim[0], ylim[1])
        x1, y1 = self.map(xlim[1], ylim[0])
        self.scene.add_image(rgba, iw, ih, x0, y0, x1 - x0, y1 - y0)


def colorbar(scene, axes_layout, table: bytes, vmin: float, vmax: float, ticks=None):
    """A vertical colour strip in the axes' colorbar band, as tall as the plot, from the RGBA table's
    entries (256 for a colormap, one per band for filled contours), with its values on ticks at the
    right: nice ticks over (vmin, vmax), or the (value, label) pairs given."""
    band, plot = axes_layout.cbar, axes_layout.plot
    x0, x1, y0, y1 = band.x + 3, band.x + band.w - 3, plot.y, plot.y + plot.h
    n = len(table) // 4
    strip = bytes(table[i * 4 + c] for i in reversed(range(n)) for c in range(4))
    scene.add_image(strip, 1, n, x0, y0, x1 - x0, y1 - y0)
    scene.add_path([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], close=True, stroke_color=BLACK, stroke_width=0.6,
                   join="miter")
    for value, label in ticks if ticks is not None else nice_ticks(vmin, vmax, 5):
        ty = y1 - (y1 - y0) * (value - vmin) / (vmax - vmin)
        if y0 - 0.01 <= ty <= y1 + 0.01:
            scene.add_path([(x1, ty), (x1 + 2.5, ty)], stroke_color=BLACK, stroke_width=0.6)
            add_text(scene, x1 + 4, ty + 2.5, label, 7)


def analysis_figure():
    rng = np.random.default_rng(7)
    scene = core.Scene(W, H)
    band = (16.0, 12.0, 11.0, 14.0, 22.0, 0.0, 0.0, 0.0, 6.0)   # title, xlabel, ylabel, x ticks, y ticks, ...
    with_bar = band[:5] + (14.0,) + band[6:8] + (26.0,)  # a colorbar and its tick labels on the right
    cells = [band, with_bar, band, with_bar, band]
    spans = [(0, 0, 1, 1), (0, 1, 1, 1), (0, 2, 1, 1), (1, 0, 1, 2), (1, 2, 1, 1)]
    layout = core.solve_layout(W, H, 2, 3, cells, outer_margin=8, hspace=6, wspace=14, suptitle_h=22, spans=spans)
    t = layout.suptitle
    title = "Data reductions"
    add_text(scene, t.x + (t.w - scene.measure_text(title, 13)) / 2, t.y + t.h - 5, title, 13)
    table = lut()

    # Histogram with its kernel density estimate.
    samples = np.concatenate([rng.normal(-1.5, 0.6, 30_000), rng.normal(1.2, 0.9, 70_000)])
    edges, counts = core.histogram(samples, 40, density=True)
    finite = core.data_range(samples)
    assert finite is not None  # None only when no value is finite
    lo, hi = finite
    axes = Axes(scene, layout.axes[0], (lo, hi), (0, max(counts) * 1.1))
    axes.clip()
    for e0, e1, c in zip(edges, edges[1:], counts):
        x0, y0 = axes.map(e0, c)
        x1, y1 = axes.map(e1, 0)
        scene.add_path([(x0, y0), (x1, y0), (x1, y1), (x0, y1)], close=True, fill_color=(31, 119, 180, 140),
                       stroke_color=(255, 255, 255, 255), stroke_width=0.4)
    grid = np.linspace(lo, hi, 400)
    density = core.gaussian_kde(samples[::20], grid, 0.25)
    scene.add_line_xform(grid, density, axes.ax, axes.bx, axes.ay, axes.by, (214, 39, 40, 255), 1.5)
    scene.end_group()
    axes.frame("histogram and density", "value", "density")

    # 2D histogram as a colormapped image, row 0 at the bottom; empty cells (NaN) stay clear.
    xs = rng.normal(0, 1, 200_000)
    ys = 0.6 * xs + rng.normal(0, 0.7, 200_000)
    nx, ny = 60, 50
    counts2 = np.array(core.hist2d(xs, ys, nx, ny, -3, 3, -3, 3))
    counts2[counts2 == 0] = np.nan
    axes = Axes(scene, layout.axes[1], (-3, 3), (-3, 3))
    x0, y0 = axes.map(-3, 3)
    x1, y1 = axes.map(3, -3)
    scene.add_colormapped_image(counts2, nx, ny, 0, float(np.nanmax(counts2)), table, False, x0, y0, x1 - x0, y1 - y0)
    axes.frame("2D histogram", "x", "y")
    colorbar(scene, layout.axes[1], table, 0, float(np.nanmax(counts2)))

    # Hexagonal binning: each occupied cell a hexagon coloured by its count.
    centres, sx, sy = core.hexbin(xs, ys, 22, -3, 3, -3, 3)
    occupied = [(cx, cy, c) for cx, cy, c in centres if c > 0]
    # Colours by log count through the same table, mapped by the module.
    colors = core.map_colors([c for _, _, c in occupied], table, 1, max(c for _, _, c in occupied), "log")
    axes = Axes(scene, layout.axes[2], (-3, 3), (-3, 3))
    axes.clip()
    for (cx, cy, _), color in zip(occupied, colors):
        # Pointy-top hexagons tiling the two interleaved lattices.
        pts = [axes.map(cx + sx * dx, cy + sy / 3 * dy) for dx, dy in HEXAGON]
        scene.add_path(pts, close=True, fill_color=color)
    scene.end_group()
    axes.frame("hexbin", "x", "y")

    # Filled contours with iso-lines over a smooth field.
    w, h = 120, 80
    gx, gy = np.meshgrid(np.linspace(-3, 3, w), np.linspace(-2, 2, h))
    field = np.sin(gx * 1.3) * np.cos(gy * 1.7) + 0.25 * gx
    levels = list(np.linspace(float(field.min()), float(field.max()), 11))
    band_lut = b"".join(bytes(table[int(i / 9 * 255) * 4: int(i / 9 * 255) * 4 + 4]) for i in range(10))
    pixels, iw, ih = core.contourf_image(field.ravel(), w, h, levels, band_lut, 4)
    axes = Axes(scene, layout.axes[3], (-3, 3), (-2, 2))
    axes.image(pixels, iw, ih, (-3, 3), (-2, 2))
    axes.clip()
    sxp, syp = 6 / (w - 1), 4 / (h - 1)
    for level, closed, line in core.contour_lines(field.ravel(), w, h, levels[1:-1]):
        pts = [axes.map(-3 + px * sxp, -2 + py * syp) for px, py in line]
        scene.add_path(pts, close=closed, stroke_color=(255, 255, 255, 200), stroke_width=0.6)
    scene.end_group()
    axes.frame("filled contours and iso-lines", "x", "y")
    # The bands' edges are the levels: the colorbar labels every other one.
    colorbar(scene, layout.axes[3], band_lut, levels[0], levels[-1],
             [(v, tick_label(f"{v:.2f}")) for v in levels[::2]])

    # A 3D wireframe through project3d.
    cell = layout.axes[4].plot
    n = 25
    u = np.linspace(-1, 1, n)
    X, Y = np.meshgrid(u, u)
    R = np.hypot(X, Y) * 6
    Z = np.sinc(R / math.pi)
    left, right, bottom, top = core.cube_screen_bbox(30, -60)
    scale = min(cell.w / (right - left), cell.h / (top - bottom)) * 0.95
    cx, cy = cell.x + cell.w / 2, cell.y + cell.h / 2
    px, py, _ = core.project3d(X.ravel(), Y.ravel(), Z.ravel(), 30, -60, -1, 2, -1, 2, -0.3, 1.3,
                               cx, cy, (left + right) / 2, (bottom + top) / 2, scale)
    P = np.stack([np.array(px).reshape(n, n), np.array(py).reshape(n, n)], axis=-1)
    for i in range(n):
        scene.add_path([tuple(p) for p in P[i]], stroke_color=(31, 119, 180, 255), stroke_width=0.6)
        scene.add_path([tuple(p) for p in P[:, i]], stroke_color=(31, 119, 180, 255), stroke_width=0.6)
    t = layout.axes[4].title
    Axes(scene, layout.axes[4], (0, 1), (0, 1)).text(t.x + t.w / 2, t.y + t.h - 3, "3D wireframe", 9, center=True)
    return scene, ("analysis figure: a solved 2 x 3 grid with a spanning axes and nice ticks; histogram with KDE, "
                   "2D histogram, hexbin, filled contours with iso-lines, 3D wireframe")
