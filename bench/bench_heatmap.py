"""A 4000 x 4000 field as a colormapped image to PNG at 200 dpi, against matplotlib imshow + savefig
of the same figure (6.4 x 4.8 in, default axes, the image square and centred in them, axes off)."""
from __future__ import annotations

import sys

import numpy as np

import _corvaxel_core as core
from run import AXES_H, AXES_LEFT, AXES_TOP, AXES_W, FIG_DPI, FIG_H, FIG_W, Case, matplotlib_png

W, H, DPI = FIG_W, FIG_H, FIG_DPI
LEFT, TOP, PW, PH = AXES_LEFT, AXES_TOP, AXES_W, AXES_H


def field(n: int = 4000) -> np.ndarray:
    y, x = np.mgrid[-3:3:n * 1j, -3:3:n * 1j]
    return np.sin(x * 1.3) * np.cos(y * 1.7) + 0.2 * x


def ours(values: np.ndarray, lut: bytes) -> bytes:
    n = values.shape[0]
    side = min(PW, PH)
    scene = core.Scene(W, H)
    scene.add_colormapped_image(values.ravel(), n, n, float(np.nanmin(values)), float(np.nanmax(values)), lut, True,
                                LEFT + (PW - side) / 2, TOP + (PH - side) / 2, side, side)
    return scene.to_png(dpi=DPI)


def mpl_heatmap(values: np.ndarray) -> bytes:
    def draw(fig):
        ax = fig.add_subplot()
        ax.imshow(values, cmap="viridis")
        ax.set_axis_off()

    return matplotlib_png(draw)


def _heatmap() -> Case:
    values = field()
    lut = core.colormap_rgba_lut(core.colormap_table("viridis"), 1.0)
    return Case("heatmap 4000x4000 colormapped image to PNG", lambda: ours(values, lut),
                lambda: mpl_heatmap(values), "matplotlib imshow+savefig", 4.0, rounds=3)


CASES = {"heatmap 4000x4000 colormapped image to PNG": _heatmap}

if __name__ == "__main__":
    import run
    sys.exit(run.main(sys.argv[1:], only=__file__))
