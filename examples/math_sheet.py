"""A formula sheet: the math typesetter under one math font set, every row measured with
measure_math and placed by hand, as the plotting layer places titles and labels."""
from __future__ import annotations

from typing import Literal

import _corvaxel_core as core
from labels import add_math, add_text

W = 460.8
BLACK, GREY = (0, 0, 0, 255), (110, 110, 110, 255)

ROWS = [
    ("Gaussian integral", r"$\displaystyle\int_{-\infty}^{\infty} e^{-x^2}\,dx = \sqrt{\pi}$"),
    ("Sum and product", r"$\displaystyle\sum_{k=1}^{n} k^2 = \frac{n(n+1)(2n+1)}{6} \qquad "
                        r"\prod_{p\ \mathrm{prime}} \frac{1}{1-p^{-s}} = \zeta(s)$"),
    ("Limits in text style", r"$\lim_{x \to 0} \frac{\sin x}{x} = 1, \quad \sum_{i=0}^{\infty} 2^{-i} = 2$"),
    ("Nested fractions", r"$\frac{1}{1 + \frac{1}{1 + \frac{1}{1 + x}}} \qquad \frac{\partial u}{\partial t} = "
                         r"\alpha \frac{\partial^2 u}{\partial x^2}$"),
    ("Radicals", r"$\sqrt{2} \quad \sqrt[3]{x} \quad \sqrt[n]{\frac{a}{b}} \quad \sqrt{x^2 + y^2 + \sqrt{z}}$"),
    ("Matrices", r"$\begin{pmatrix} a & b \\ c & d \end{pmatrix} \begin{bmatrix} 1 & 0 & 0 \\ 0 & 1 & 0 \\ "
                 r"0 & 0 & 1 \end{bmatrix} \begin{vmatrix} x_{11} & x_{12} \\ x_{21} & x_{22} \end{vmatrix}$"),
    ("Cases and binomial", r"$|x| = \begin{cases} x & x \geq 0 \\ -x & \text{otherwise} \end{cases} \qquad "
                           r"\binom{n}{k} = \frac{n!}{k!\,(n-k)!}$"),
    ("Accents", r"$\hat{x}\ \check{x}\ \tilde{n}\ \acute{e}\ \grave{a}\ \breve{u}\ \dot{y}\ \ddot{y}\ \bar{z}\ "
                r"\vec{v} \quad \widehat{xyz}\ \widetilde{abc}\ \overline{AB}\ \vec{AB}$"),
    ("Colour", r"$\textcolor{#c0392b}{E} = \textcolor{#2471a3}{m}c^2 \quad \colorbox{#f9e79f}{\Delta x \to 0}"
               r" \quad \textcolor{#1e8449}{\sqrt{\textcolor{#8e44ad}{a}+b}}$"),
    ("Letters", r"$\alpha\beta\gamma\delta\epsilon\theta\lambda\mu\pi\sigma\phi\omega \ \Gamma\Delta\Theta\Lambda"
                r"\Sigma\Phi\Psi\Omega \ \mathbb{RNZQC} \ \mathcal{LHF} \ \mathfrak{gR} \ \mathbf{v} \ \mathsf{S}"
                r"\ \mathtt{t}$"),
    ("Tall delimiters", r"$\left( \frac{a}{b} \right) \left[ \frac{\frac{a}{b}}{\frac{c}{d}} \right] "
                        r"\left\{ \begin{matrix} 1 \\ 2 \\ 3 \\ 4 \\ 5 \\ 6 \end{matrix} \right\} "
                        r"\left\langle \frac{\psi}{2} \right\rangle \left| \sum_{i=1}^n x_i \right|$"),
    ("Text and math", r"Decay rate $\lambda = 0.3\,\mathrm{s}^{-1}$, error $10^{-3}$, mean $\bar{x}_i$ in "
                      r"$\mathbb{R}^n$"),
    ("Axis labels", r"$\alpha_i$   $x^2$   $10^{-3}$   $\frac{a}{b}$   $\sqrt{2}$   $\mathbb{R}^n$   "
                    r"$\sigma_{x,y}^2$   $\log_{10} f$"),
]


def math_sheet(fontset: Literal["sans", "stix"]) -> tuple[core.Scene, str]:
    previous = core.get_mathtext_fontset()
    core.set_mathtext_fontset(fontset)
    try:
        probe = core.Scene(1.0, 1.0)
        size, caption_size, gap = 13.0, 8.0, 9.0
        rows = [(caption, label, probe.measure_math(label, size)) for caption, label in ROWS]
        title = f"Formula sheet ({fontset})"
        height = 50.0 + sum(a + d + gap + caption_size + 4 for _, _, (_, a, d) in rows)
        # As wide as the widest row, so the sheet has no empty margin at the right.
        width = max(W / 2, 30.0 + max(w for _, _, (w, _, _) in rows) + 20.0)
        scene = core.Scene(width, height)
        add_text(scene, 20, 28, title, 15, BLACK, "body-bold")
        unknown = []
        y = 44.0
        for caption, label, (width, ascent, depth) in rows:
            y += caption_size + 2
            add_text(scene, 20, y, caption, caption_size, GREY)
            y += ascent + 3
            add_math(scene, 30, y, label, size, BLACK)
            unknown += probe.math_unknown_commands(label, size)
            y += depth + gap
        return scene, (f"math sheet ({fontset}): scripts and limits, display operators, nested fractions, radicals, "
                       f"matrices, cases, binomials, accents, colours, styled letters and tall delimiters; "
                       f"unknown commands reported: {unknown}")
    finally:
        core.set_mathtext_fontset(previous)
