"""Text: a figure of many short labels to PNG, and measuring labels, against matplotlib.

Both sides set the same labels (tick-label-like, digits and letters mixed) at 10 pt in a
6.4 x 4.8 in figure saved at 200 dpi, and measure the same labels one by one.
"""
from __future__ import annotations

import io
import sys

import numpy as np

import _corvaxel_core as core
from run import Case

W, H = 460.8, 345.6
DPI = 200
SIZE = 10.0


def labels(n: int, seed: int = 7) -> list[str]:
    rng = np.random.default_rng(seed)
    forms = [lambda v: f"{v:.1f}", lambda v: f"{v:.0f} km", lambda v: f"t={v:.2f}s", lambda v: f"{v:.1e}",
             lambda v: f"Q{int(v) % 4 + 1} {2000 + int(v) % 30}", lambda v: f"x{int(v)}"]
    return [forms[i % len(forms)](float(v)) for i, v in enumerate(rng.uniform(0, 1000, n))]


def positions(n: int, seed: int = 8) -> np.ndarray:
    rng = np.random.default_rng(seed)
    return rng.uniform(0, 1, (n, 2)) * [0.9, 0.95] + [0.0, 0.03]


def ours_figure(texts: list[str], where: np.ndarray, method: str = "add_text") -> bytes:
    """The labels as text (or as math labels with method="add_math") at the figure fractions."""
    scene = core.Scene(W, H)
    add = getattr(scene, method)
    for text, (fx, fy) in zip(texts, where):
        add(fx * W, (1 - fy) * H, text, SIZE)
    return scene.to_png(dpi=DPI)


def matplotlib_figure(texts: list[str], where: np.ndarray) -> bytes:
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig = plt.figure(figsize=(6.4, 4.8), dpi=DPI)
    for text, (fx, fy) in zip(texts, where):
        fig.text(fx, fy, text, fontsize=SIZE)
    out = io.BytesIO()
    fig.savefig(out, format="png", dpi=DPI)
    plt.close(fig)
    return out.getvalue()


class MatplotlibMeasure:
    """Text objects made beforehand; only get_window_extent is timed."""

    def __init__(self, texts: list[str]):
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt

        self.fig = plt.figure(figsize=(6.4, 4.8), dpi=72)
        self.renderer = self.fig.canvas.get_renderer()
        self.texts = [self.fig.text(0, 0, t, fontsize=SIZE) for t in texts]

    def __call__(self) -> float:
        return sum(t.get_window_extent(self.renderer).width for t in self.texts)


def ours_measure(scene: core.Scene, texts: list[str]) -> float:
    return sum(scene.measure_text(t, SIZE) for t in texts)


def _figure() -> Case:
    texts, where = labels(2000), positions(2000)
    return Case("text 2000 labels to PNG, 200 dpi", lambda: ours_figure(texts, where),
                lambda: matplotlib_figure(texts, where), "matplotlib fig.text+savefig", 5.0)


def _measure() -> Case:
    texts = labels(10_000, seed=9)
    scene = core.Scene(W, H)
    return Case("text measure 10^4 labels", lambda: ours_measure(scene, texts), MatplotlibMeasure(texts),
                "matplotlib Text.get_window_extent", 10.0)


CASES = {
    "text 2000 labels to PNG, 200 dpi": _figure,
    "text measure 10^4 labels": _measure,
}

if __name__ == "__main__":
    import run
    sys.exit(run.main(sys.argv[1:], only=__file__))
