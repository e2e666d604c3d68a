"""Math: measuring typical axis labels, and a figure of math labels to PNG, against matplotlib.

Both sides get the same 1000 distinct labels (subscripts, powers, fractions, roots, styled letters),
more than matplotlib's parse cache holds, so every round parses every label anew.
"""
from __future__ import annotations

import sys

import _corvaxel_core as core
from bench_text import SIZE, H, W, matplotlib_figure, ours_figure, positions
from run import Case


def labels(n: int) -> list[str]:
    forms = [
        lambda i: f"$x^{{{i}}}$",
        lambda i: rf"$\alpha_{{{i}}}$",
        lambda i: rf"$\frac{{a}}{{{i}}}$",
        lambda i: f"$10^{{-{i}}}$",
        lambda i: rf"$\sqrt{{{i}}}$",
        lambda i: rf"$\mathbb{{R}}^{{{i}}}$",
        lambda i: rf"$\sigma_{{x}}^{{{i}}}$",
        lambda i: rf"$t_{{{i}}}\ (\mathrm{{s}})$",
        lambda i: rf"$\Delta T = {i}\,\mathrm{{K}}$",
        lambda i: rf"$\log_{{10}} {i}$",
    ]
    return [forms[i % len(forms)](i) for i in range(n)]


def ours_measure(scene: core.Scene, texts: list[str]) -> float:
    return sum(scene.measure_math(t, SIZE)[0] for t in texts)


class MatplotlibParse:
    def __init__(self, texts: list[str]):
        from matplotlib.font_manager import FontProperties
        from matplotlib.mathtext import MathTextParser

        self.parser = MathTextParser("path")
        self.prop = FontProperties(size=SIZE)
        self.texts = texts

    def __call__(self) -> float:
        return sum(self.parser.parse(t, 72, self.prop)[0] for t in self.texts)


def _measure() -> Case:
    texts = labels(1000)
    scene = core.Scene(W, H)
    return Case("math measure 1000 axis labels", lambda: ours_measure(scene, texts), MatplotlibParse(texts),
                "matplotlib MathTextParser('path').parse", 10.0, rounds=3)


def _figure() -> Case:
    texts, where = labels(200)[::-1], positions(200)
    return Case("math 200 labels to PNG, 200 dpi", lambda: ours_figure(texts, where, "add_math"),
                lambda: matplotlib_figure(texts, where), "matplotlib fig.text+savefig", 5.0)


CASES = {
    "math measure 1000 axis labels": _measure,
    "math 200 labels to PNG, 200 dpi": _figure,
}

if __name__ == "__main__":
    import run
    sys.exit(run.main(sys.argv[1:], only=__file__))
