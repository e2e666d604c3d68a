"""PDF export end to end, against matplotlib savefig(format="pdf") of the same figures.

Three figures of 6.4 x 4.8 in: the 10^5-marker scatter with axes, ticks and labels of the SVG case,
the 10^6-point random walk of the line case, and a 4000 x 4000 RGBA image shown square in the
default axes, written with images at 200 dpi. Both sides build the figure and write the file; the
notes give the file sizes.
"""
from __future__ import annotations

import io
import sys

import numpy as np

import _corvaxel_core as core
from bench_line import draw_line, line_scene, random_walk
from bench_svg import mpl_scatter, points, scatter_scene
from run import AXES_H, AXES_LEFT, AXES_TOP, AXES_W, FIG_DPI, FIG_H, FIG_W, Case


def rgba_image(n: int = 4000) -> np.ndarray:
    """A smooth picture with some noise and a translucent corner, as an n x n x 4 uint8 array."""
    y, x = np.mgrid[0:1:n * 1j, 0:1:n * 1j]
    rng = np.random.default_rng(3)
    noise = rng.integers(0, 24, (n, n), dtype=np.uint8)
    img = np.empty((n, n, 4), dtype=np.uint8)
    img[..., 0] = (x * 230).astype(np.uint8) + noise
    img[..., 1] = (y * 200).astype(np.uint8) + noise // 2
    img[..., 2] = ((1 - x * y) * 180).astype(np.uint8)
    img[..., 3] = np.where((x > 0.8) & (y > 0.8), 128, 255).astype(np.uint8)
    return img


def ours_image(img: np.ndarray) -> bytes:
    n = img.shape[0]
    side = min(AXES_W, AXES_H)
    scene = core.Scene(FIG_W, FIG_H)
    scene.add_image(img.tobytes(), n, n, AXES_LEFT + (AXES_W - side) / 2, AXES_TOP + (AXES_H - side) / 2, side, side)
    return scene.to_pdf(dpi=FIG_DPI)


def mpl_figure_pdf(draw) -> bytes:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig = plt.figure(figsize=(FIG_W / 72, FIG_H / 72))
    draw(fig)
    out = io.BytesIO()
    fig.savefig(out, format="pdf", dpi=FIG_DPI)
    plt.close(fig)
    return out.getvalue()


def mpl_image(img: np.ndarray) -> bytes:
    def draw(fig):
        ax = fig.add_subplot()
        ax.imshow(img)
        ax.set_axis_off()

    return mpl_figure_pdf(draw)


def sized():
    """Notes that will hold both files' sizes, and the recorder that fills them from the first call
    of each side."""
    notes: list[str] = []
    sizes: dict[str, int] = {}

    def record(side: str, pdf: bytes) -> bytes:
        if side not in sizes:
            sizes[side] = len(pdf)
            if len(sizes) == 2:
                notes.append(f"file size: ours {sizes['ours'] / 1e6:.2f} MB, matplotlib {sizes['peer'] / 1e6:.2f} MB")
        return pdf

    return notes, record


def _scatter() -> Case:
    xs, ys = points()
    notes, record = sized()
    return Case("pdf: scatter 1e5 circles with axes and labels", lambda: record("ours", scatter_scene(xs, ys).to_pdf()),
                lambda: record("peer", mpl_scatter(xs, ys, "pdf")), "matplotlib scatter+savefig(pdf)", 5.0,
                rounds=3, notes=notes)


def _line() -> Case:
    walk = random_walk()
    notes, record = sized()
    return Case("pdf: line 1e6 random walk", lambda: record("ours", line_scene(*walk).to_pdf()),
                lambda: record("peer", mpl_figure_pdf(lambda fig: draw_line(fig, *walk))),
                "matplotlib plot+savefig(pdf)", 3.0, rounds=3, notes=notes)


def _image() -> Case:
    img = rgba_image()
    notes, record = sized()
    return Case("pdf: 4000x4000 RGBA image at 200 dpi", lambda: record("ours", ours_image(img)),
                lambda: record("peer", mpl_image(img)), "matplotlib imshow+savefig(pdf)", 3.0, rounds=3, notes=notes)


CASES = {
    "pdf: scatter 1e5 circles with axes and labels": _scatter,
    "pdf: line 1e6 random walk": _line,
    "pdf: 4000x4000 RGBA image at 200 dpi": _image,
}

if __name__ == "__main__":
    import run
    sys.exit(run.main(sys.argv[1:], only=__file__))
