"""Math labels: segments and the command vocabulary, glyph choice under both font sets, spacing,
the constructions measured against the MATH constants read independently with fontTools, colours,
and labels that must neither raise nor crash."""
from __future__ import annotations

import functools
import html
import io
import re
from pathlib import Path

import numpy as np
import pytest
from fontTools.pens.boundsPen import BoundsPen
from fontTools.ttLib import TTFont
from PIL import Image

import _corvaxel_core as core

FONTS = Path(__file__).resolve().parent.parent / "data" / "fonts"
MATH_FILE = {"sans": "FiraMath-Regular.otf", "stix": "STIXTwoMath-Regular.otf"}
SIZE = 20.0
X0, Y0 = 10.0, 40.0


@pytest.fixture(params=["sans", "stix"])
def fontset(request):
    core.set_mathtext_fontset(request.param)
    yield request.param
    core.set_mathtext_fontset("sans")


@pytest.fixture
def stix():
    core.set_mathtext_fontset("stix")
    yield
    core.set_mathtext_fontset("sans")


class Face:
    """A face read with fontTools: MATH constants, advances and outline bounds in font units."""

    def __init__(self, name: str):
        self.font = TTFont(FONTS / name)
        self.upem = self.font["head"].unitsPerEm
        self.cmap = self.font.getBestCmap()
        self.glyphs = self.font.getGlyphSet()
        self.consts = self.font["MATH"].table.MathConstants if "MATH" in self.font else None

    def const(self, name: str, size: float) -> float:
        v = getattr(self.consts, name)
        return (v if isinstance(v, int) else v.Value) * size / self.upem

    def percent(self, name: str) -> float:
        return getattr(self.consts, name) / 100

    def bounds(self, ch: str, size: float) -> tuple[float, float, float, float]:
        pen = BoundsPen(self.glyphs)
        self.glyphs[self.cmap[ord(ch)]].draw(pen)
        b = pen.bounds or (0, 0, 0, 0)
        return tuple(v * size / self.upem for v in b)

    def ascent(self, ch, size):
        return max(self.bounds(ch, size)[3], 0.0)

    def depth(self, ch, size):
        return max(-self.bounds(ch, size)[1], 0.0)

    def advance(self, ch: str, size: float) -> float:
        return self.font["hmtx"][self.cmap[ord(ch)]][0] * size / self.upem


@functools.lru_cache(maxsize=None)
def face(name: str) -> Face:
    return Face(name)


def math_face(fontset: str) -> Face:
    return face(MATH_FILE[fontset])


def glyph_face(fontset: str, ch: str) -> tuple[Face, str]:
    """The face and character a default-style letter or digit is drawn with."""
    if fontset == "stix":
        if ch.isalpha():
            return math_face("stix"), chr(0x1D44E + ord(ch) - ord("a"))
        return math_face("stix"), ch
    return face("LiberationSans-Italic.ttf" if ch.isalpha() else "LiberationSans-Regular.ttf"), ch


TEXT_RE = re.compile(r'<text x="([-\d. ]+)" y="([-\d. ]+)" font-family="[^"]*" font-size="([\d.]+)" '
                     r'fill="(#[0-9a-f]+)"[^>]*>(.*?)</text>', re.S)
PATH_RE = re.compile(r'<path d="([^"]*)" fill="([^"]*)" stroke="([^"]*)"(?: stroke-width="([\d.]+)")?')


def draw(label: str, size: float = SIZE, color=(0, 0, 0, 255)):
    """The label's glyphs as (text, x, y, size, fill) and its paths as (d, fill, stroke, width)."""
    s = core.Scene(2000.0, 400.0)
    s.add_math(X0, Y0, label, size, color)
    svg = s.to_svg()
    texts = [(html.unescape(t), float(x.split()[0]), float(y.split()[0]), float(fs), fill)
             for x, y, fs, fill, t in TEXT_RE.findall(svg)]
    paths = [(d, fill, stroke, float(w) if w else None) for d, fill, stroke, w in PATH_RE.findall(svg)]
    return texts, paths


def glyph(texts, ch):
    found = [t for t in texts if t[0] == ch]
    assert len(found) == 1, (ch, texts)
    return found[0]


def path_points(d: str) -> np.ndarray:
    return np.array([float(v) for v in re.findall(r"[-\d.]+", d)]).reshape(-1, 2)


def measure(label, size=SIZE, font="body"):
    return core.Scene(10.0, 10.0).measure_math(label, size, font)


# ---- Segments and vocabulary ---------------------------------------------------------------------

@pytest.mark.parametrize("label, unknown", [
    (r"$\sfrac{1}{2}$", ["sfrac"]),
    (r"$\foo + \foo$", ["foo", "foo"]),
    (r"$\{ \} \| \# \& \_ \% \\ x$", ["{", "}", "|", "#", "&", "_", "%", "\\"]),
    ("$a\\", [""]),
    (r"$\end{x}$", ["end"]),
    (r"$\alpha \, \quad \! \; \: \ x$", []),
    (r"$\textcolor{red}{a}$", []),
    (r"\sfrac plain text", []),
    (r"$\abcdefghijklmnopq$", ["abcdefghijklmnopq"]),
    (r"$\sin x \operatorname{sgn} \mathbb{R} \left( \right] \begin{foo} a \end{foo}$", []),
])
def test_unknown_commands_are_reported_in_order(scene, label, unknown):
    assert scene.math_unknown_commands(label, 12.0) == unknown


def test_unknown_command_is_typeset_as_its_letters(stix):
    texts, _ = draw(r"$\sfrac{1}{2}$")
    assert "".join(t[0] for t in texts) == "sfrac12"


def test_dollar_escapes_and_segments(scene):
    texts, _ = draw(r"\$5")
    assert "".join(t[0] for t in texts) == "$5"
    texts, _ = draw(r"$a\$b$")
    assert [t[0] for t in texts][1] == "$"
    assert measure("") == (0.0, 0.0, 0.0)
    assert measure("$$") == (0.0, 0.0, 0.0)
    # Plain, math and plain boxes are joined without space.
    parts = [measure(p)[0] for p in ("a", "$b$", "c")]
    assert measure("a$b$c")[0] == pytest.approx(sum(parts), abs=1e-4)
    # A label without dollar signs is plain text, with the width add_text gives it.
    assert measure("Plain label")[0] == pytest.approx(scene.measure_text("Plain label", SIZE), abs=1e-4)


def test_glyph_choice_under_both_font_sets():
    core.set_mathtext_fontset("stix")
    try:
        texts, _ = draw("$x$")
        assert texts[0][0] == "\U0001D465"
        texts, _ = draw(r"$\mathbb{R} \mathcal{B} \mathfrak{C} \mathbf{a}$")
        assert [t[0] for t in texts] == ["\u211D", "\u212C", "\u212D", "\U0001D41A"]
    finally:
        core.set_mathtext_fontset("sans")
    texts, _ = draw(r"$x \mathbb{R} \alpha \Omega 2$")
    assert [t[0] for t in texts] == ["x", "\u211D", "\u03B1", "\u03A9", "2"]
    texts, _ = draw("$a - b * c$")
    assert [t[0] for t in texts] == ["a", "\u2212", "b", "\u2217", "c"]


# ---- Spacing -------------------------------------------------------------------------------------

def test_inter_atom_spacing_and_binary_reclassification(stix):
    mf = math_face("stix")
    ia, ib = "\U0001D44E", "\U0001D44F"
    adv = lambda ch, size=SIZE: mf.advance(ch, size)  # noqa: E731
    medium, thick = 4 * SIZE / 18, 5 * SIZE / 18
    texts, _ = draw("$a+b$")
    a, plus, b = texts
    assert plus[1] - (a[1] + adv(ia)) == pytest.approx(medium, abs=2e-3)
    assert b[1] - (plus[1] + adv("+")) == pytest.approx(medium, abs=2e-3)
    # Minus after nothing, after an opening and after a relation is ordinary: no space around it.
    for label, before in (("$-a$", 0.0), ("$(-a)$", adv("(")), ("$a=-b$", adv(ia) + thick + adv("=") + thick)):
        texts, _ = draw(label)
        minus = glyph(texts, "\u2212")
        assert minus[1] - X0 == pytest.approx(before, abs=2e-3), label
        nxt = texts[texts.index(minus) + 1]
        assert nxt[1] == pytest.approx(minus[1] + adv("\u2212"), abs=2e-3), label
    # Inside a superscript (style level 1) the medium spaces are dropped.
    texts, _ = draw("$x^{a+b}$")
    a, plus = texts[1], texts[2]
    assert plus[1] == pytest.approx(a[1] + adv(ia, a[3]), abs=2e-3)
    # Explicit spaces.
    w0 = measure("$ab$")[0]
    for cmd, em in ((r"\,", 0.16667), (r"\quad", 1.0), (r"\!", -0.16667), (r"\ ", 0.25)):
        assert measure(f"$a{cmd} b$")[0] - w0 == pytest.approx(em * SIZE, abs=1e-3)


# ---- Scripts and fractions against the MATH constants ----------------------------------------------

def test_superscript_and_subscript_shifts_follow_the_constants(fontset):
    mf = math_face(fontset)
    c = lambda name: mf.const(name, SIZE)  # noqa: E731
    script = SIZE * mf.percent("ScriptPercentScaleDown")
    nf, nc = glyph_face(fontset, "x")
    pf, pc = glyph_face(fontset, "2")
    bf, bc = glyph_face(fontset, "1")
    n_asc, n_dep = nf.ascent(nc, SIZE), nf.depth(nc, SIZE)

    texts, _ = draw("$x^2$")
    sup = glyph(texts, pc)
    assert sup[3] == pytest.approx(script, abs=1e-4)
    u = max(c("SuperscriptShiftUp"), n_asc - c("SuperscriptBaselineDropMax"),
            pf.depth(pc, script) + c("SuperscriptBottomMin"))
    assert Y0 - sup[2] == pytest.approx(u, abs=2e-3)
    assert Y0 - sup[2] >= c("SuperscriptShiftUp") - 1e-3

    texts, _ = draw("$x_1$")
    sub = glyph(texts, bc)
    d = max(c("SubscriptShiftDown"), n_dep + c("SubscriptBaselineDropMin"), bf.ascent(bc, script) - c("SubscriptTopMax"))
    assert sub[2] - Y0 == pytest.approx(d, abs=2e-3)

    # Both scripts: the gap between them is at least subSuperscriptGapMin; the order of ^ and _ is free.
    texts, _ = draw("$x_1^2$")
    assert texts == draw("$x^2_1$")[0]
    sup, sub = glyph(texts, pc), glyph(texts, bc)
    gap = (Y0 - sup[2] - pf.depth(pc, script)) - (bf.ascent(bc, script) - (sub[2] - Y0))
    assert gap >= c("SubSuperscriptGapMin") - 2e-3


def test_second_superscript_attaches_to_the_scripted_box(stix):
    texts, _ = draw("$a^b^c$")
    a, b, cc = texts
    assert cc[1] > b[1]  # beside a^b, not stacked on b
    assert cc[3] == pytest.approx(b[3])


def test_fraction_shifts_rule_and_width_follow_the_constants(fontset):
    mf = math_face(fontset)
    c = lambda name: mf.const(name, SIZE)  # noqa: E731
    child = SIZE * mf.percent("ScriptPercentScaleDown")
    af, ac = glyph_face(fontset, "a")
    bf, bc = glyph_face(fontset, "b")
    axis, t = c("AxisHeight"), c("FractionRuleThickness")
    texts, paths = draw(r"$\frac{a}{b}$")
    num, den = glyph(texts, ac), glyph(texts, bc)
    u = max(c("FractionNumeratorShiftUp"), axis + t / 2 + c("FractionNumeratorGapMin") + af.depth(ac, child))
    d = max(c("FractionDenominatorShiftDown"), bf.ascent(bc, child) - axis + t / 2 + c("FractionDenominatorGapMin"))
    assert Y0 - num[2] == pytest.approx(u, abs=2e-3)
    assert den[2] - Y0 == pytest.approx(d, abs=2e-3)
    width, ascent, depth = measure(r"$\frac{a}{b}$")
    inner = max(af.advance(ac, child), bf.advance(bc, child))
    assert width == pytest.approx(inner + 0.24 * SIZE, abs=1e-3)
    rule = path_points(paths[0][0])
    pad = 0.12 * SIZE
    assert rule[:, 0].min() - X0 == pytest.approx(0.25 * pad, abs=2e-3)
    assert rule[:, 0].max() - X0 == pytest.approx(width - 0.25 * pad, abs=2e-3)
    assert Y0 - rule[:, 1].min() == pytest.approx(axis + t / 2, abs=2e-3)
    assert Y0 - rule[:, 1].max() == pytest.approx(axis - t / 2, abs=2e-3)
    # A binomial has no rule and sits in parentheses.
    texts, paths = draw(r"$\binom{n}{k}$")
    assert len(paths) == 2  # the two stretched parentheses, no rule
    left, right = (path_points(p[0]) for p in paths)
    assert left[:, 0].max() < min(t[1] for t in texts) < max(t[1] for t in texts) < right[:, 0].min()


# ---- Operators, limits, radicals, delimiters, accents ---------------------------------------------

def test_limits_beside_or_above_below(stix):
    def parts(label):
        texts, paths = draw(label)
        return {t[0]: t for t in texts}, paths

    g, _ = parts(r"$\sum_0^n$")
    assert g["\U0001D45B"][1] > g["\u2211"][1] + 1  # beside the sign
    g, paths = parts(r"$\displaystyle\sum_0^n$")
    assert "\u2211" not in g and len(paths) == 1  # the display variant is a filled outline
    sign = path_points(paths[0][0])
    n, zero = g["\U0001D45B"], g["0"]
    assert n[2] < sign[:, 1].min() and zero[2] > sign[:, 1].max()  # above and below
    g, _ = parts(r"$\sum\limits_0^n$")
    assert g["\U0001D45B"][2] < g["\u2211"][2] - measure(r"$\sum$")[1]
    for label, sign, beside in ((r"$\displaystyle\int_0^1$", r"$\displaystyle\int$", True),
                                (r"$\int\limits_0^1$", r"$\int$", False),
                                (r"$\displaystyle\sum\nolimits_0^n$", r"$\displaystyle\sum$", True)):
        texts, _ = draw(label)
        scripts = [t for t in texts if t[0] not in ("\u222B", "\u2211")]
        assert (min(t[1] for t in scripts) - X0 > 0.6 * measure(sign)[0]) == beside, label


def test_radicals_and_delimiters(fontset):
    _, paths = draw(r"$\sqrt{x}$")
    assert len(paths) == 2  # the surd outline and the overbar, both paths
    # An index reaching above the sign raises the box with it.
    assert measure(r"$\sqrt[3]{x}$")[1] > measure(r"$\sqrt{x}$")[1] + 1
    texts, _ = draw(r"$\left( x \right.$")
    paren, x = texts
    assert paren[0] == "("
    assert x[1] - paren[1] == pytest.approx(math_face(fontset).advance("(", SIZE) + 0.05 * SIZE, abs=2e-3)
    assert measure(r"$\left( x \right.$")[0] == pytest.approx(x[1] - X0 + measure("$x$")[0], abs=2e-3)
    # A tall body gets delimiters that cover it (as outlines).
    tall = r"$\left( \begin{matrix} a \\ b \\ c \\ d \\ e \\ f \\ g \end{matrix} \right)$"
    width, ascent, depth = measure(tall)
    _, paths = draw(tall)
    body = measure(r"$\begin{matrix} a \\ b \\ c \\ d \\ e \\ f \\ g \end{matrix}$")
    paren = path_points(paths[0][0])
    assert Y0 - paren[:, 1].min() >= body[1] - 0.5 and paren[:, 1].max() - Y0 >= body[2] - 0.5


def test_matrices_and_cases():
    texts, _ = draw(r"$\begin{cases} a & b \\ ccc & d \end{cases}$")
    assert [t[0] for t in texts if not t[0].isalpha()] in (["{"], [])  # a left brace only
    a, c1 = glyph(texts, "a"), [t for t in texts if t[0] == "c"][0]
    assert a[1] == pytest.approx(c1[1], abs=2e-3)  # left-aligned
    texts, _ = draw(r"$\begin{pmatrix} a & b \\ ccc & d \end{pmatrix}$")
    a, c1 = glyph(texts, "a"), [t for t in texts if t[0] == "c"][0]
    assert a[1] > c1[1] + 1  # centred
    assert measure(r"$\begin{matrix} a & b \\ \end{matrix}$") == measure(r"$\begin{matrix} a & b \end{matrix}$")


def test_accents_are_round_strokes_with_a_minimum_width():
    _, paths = draw(r"$\hat{x}$", size=4.0)
    d, fill, stroke, width = paths[0]
    assert fill == "none" and width == pytest.approx(0.7, abs=1e-3)
    _, paths = draw(r"$\hat{x}$", size=20.0)
    pts = path_points(paths[0][0])
    assert pts[:, 0].max() - pts[:, 0].min() <= 0.66 * 20 + 1e-3
    _, paths = draw(r"$\widehat{xyzxyz}$")
    pts = path_points(paths[0][0])
    assert pts[:, 0].max() - pts[:, 0].min() == pytest.approx(measure("$xyzxyz$")[0], abs=2e-3)
    s = core.Scene(100.0, 100.0)
    s.add_math(10, 40, r"$\vec{v}$", 20)
    assert 'stroke-linecap="round" stroke-linejoin="round"' in s.to_svg()


def test_colours():
    texts, _ = draw(r"$\textcolor{#00f}{a}b$", color=(255, 0, 0, 255))
    assert [(t[0], t[4]) for t in texts] == [("a", "#0000ff"), ("b", "#ff0000")]
    texts, _ = draw(r"$\textcolor{red}{a}$", color=(0, 128, 0, 255))
    assert texts[0][4] == "#008000"
    texts, _ = draw(r"$\textcolor{#0f0}{\textcolor{#f00}{a}b}$")
    assert [t[4] for t in texts] == ["#ff0000", "#00ff00"]
    texts, paths = draw(r"$\colorbox{#ffff00}{x}$")
    assert paths[0][1] == "#ffff00" and texts[0][4] == "#000000"
    box = path_points(paths[0][0])
    w, a, d = measure(r"$\colorbox{#ffff00}{x}$")
    # The padding is part of the box: the fill fills it exactly.
    assert w == pytest.approx(measure("$x$")[0] + 0.2 * SIZE, abs=2e-3)
    assert box[:, 0].min() - X0 == pytest.approx(0, abs=2e-3) and box[:, 0].max() - X0 == pytest.approx(w, abs=2e-3)
    assert box[:, 1].max() - Y0 == pytest.approx(d, abs=2e-3) and Y0 - box[:, 1].min() == pytest.approx(a, abs=2e-3)


DELIMITERS = ["(", ")", "[", "]", r"\{", r"\}", "|", "/", r"\vert", r"\Vert", r"\lbrace", r"\rbrace", r"\langle",
              r"\rangle", r"\lceil", r"\rceil", r"\lfloor", r"\rfloor", r"\uparrow", r"\downarrow", r"\backslash"]
ACCENTS = ["hat", "check", "tilde", "acute", "grave", "breve", "dot", "ddot", "bar", "vec", "overline", "widehat",
           "widetilde"]
# Every construction; the formulas start and end upright, since a slanted letter's side bearings
# may reach past its advance as in any text.
INK_FORMULAS = [
    r"\frac{a}{b}", r"\binom{n}{k}", r"\sqrt{2}", r"\sqrt[3]{2}", r"\sqrt[n]{\frac{a}{b}}", r"\sqrt[\sqrt[3]{2}]{2}",
    r"\displaystyle\sum_{i=0}^{n} 1", r"\int_0^1 2\,\mathrm{dt}", r"\displaystyle\int_0^1", r"\prod\limits_a^b",
    r"\begin{pmatrix}a&b\\c&d\end{pmatrix}", r"\begin{cases}1&x>0\\0&x\leq0\end{cases}",
    r"\begin{Vmatrix}a\\b\end{Vmatrix}", r"\mathrm{P}_n^{(k)}", r"\Gamma_{\mu\nu}^{\lambda}", r"2_i^2",
    r"\colorbox{#ffff00}{x}", r"\textcolor{#ff0000}{1}", r"\text{text}", r"\mathbb{R}\mathcal{L}\mathfrak{g}",
    r"\sin 2", r"1^{\prime}", r"\overline{\mathrm{abc}}", r"\widehat{1}", r"\hat{\imath}",
] + [rf"\{a}{{\mathrm{{x}}}}" for a in ACCENTS] + [rf"\{a}{{1}}" for a in ACCENTS] + [
    rf"\left{d} \frac{{a}}{{b}} \right{d}" for d in DELIMITERS]


def test_every_mark_lies_inside_the_measured_box(fontset):
    dpi, margin, size = 600, 10.0, 20.0
    k = dpi / 72
    half = 0.5 / k
    outside = []
    for formula in INK_FORMULAS:
        label = f"${formula}$"
        w, a, d = measure(label, size)
        s = core.Scene(w + 2 * margin, a + d + 2 * margin)
        s.add_math(margin, margin + a, label, size)
        alpha = np.asarray(Image.open(io.BytesIO(s.to_png(dpi, True))).convert("RGBA"))[..., 3]
        ys, xs = np.nonzero(alpha)
        # The ink within a touched pixel lies somewhere inside it: the tightest extent it implies.
        left, right = (xs.min() + 1) / k - margin, xs.max() / k - margin
        top, bottom = margin + a - (ys.min() + 1) / k, ys.max() / k - margin - a
        over = {"left": -left, "right": right - w, "top": top - a, "bottom": bottom - d}
        outside += [(formula, side, round(v, 3)) for side, v in over.items() if v > half]
    assert outside == []


@pytest.mark.parametrize("delimiter", DELIMITERS)
def test_delimiters_cover_a_tall_body(fontset, delimiter):
    body = r"\begin{matrix}a\\b\\c\\d\\e\\f\\g\\h\end{matrix}"
    _, ascent, depth = measure(f"${body}$")
    _, paths = draw(rf"$\left{delimiter} {body} \right.$")
    pts = path_points(paths[0][0])
    assert Y0 - pts[:, 1].min() >= ascent - 0.05 and pts[:, 1].max() - Y0 >= depth - 0.05


@pytest.mark.parametrize("label, alone", [
    (r"$P_n^{(k)}$", r"$P_n$"), (r"$\Gamma_{\mu\nu}^{\lambda}$", r"$\Gamma_{\mu\nu}$"), (r"$x_i^2$", r"$x_i$")])
def test_a_superscript_never_lifts_the_subscript(fontset, label, alone):
    # The pair moves up only while widening a gap that was too narrow; under sans none of these is.
    depth, depth_alone = measure(label)[2], measure(alone)[2]
    assert depth >= depth_alone - 1e-4
    if fontset == "sans":
        assert depth == pytest.approx(depth_alone, abs=1e-4)


def test_nested_environments_keep_their_cells(stix):
    texts, _ = draw(r"$\begin{pmatrix}\begin{matrix}a&b\end{matrix}\end{pmatrix}$")
    braced = measure(r"$\begin{pmatrix}{\begin{matrix}a&b\end{matrix}}\end{pmatrix}$")
    assert measure(r"$\begin{pmatrix}\begin{matrix}a&b\end{matrix}\end{pmatrix}$") == braced
    assert measure(r"$\begin{matrix}\begin{matrix}a\\b\end{matrix} & c\end{matrix}$")[1] == pytest.approx(
        measure(r"$\begin{matrix}a\\b\end{matrix}$")[1], abs=1e-4)
    # A radical's index holds nested brackets whole.
    texts, _ = draw(r"$\sqrt[\sqrt[3]{2}]{y}$")
    assert "]" not in [t[0] for t in texts] and "3" in [t[0] for t in texts]


def test_long_labels_are_refused_before_they_are_laid_out(scene):
    label = "$" + "x" * 8_000_000 + "$"
    for call in (lambda: scene.measure_math(label, 12.0), lambda: scene.math_unknown_commands(label, 12.0),
                 lambda: scene.add_math(0, 0, label, 12.0)):
        with pytest.raises(MemoryError, match="math label too long to lay out: 8000002 bytes"):
            call()


def test_layout_releases_the_interpreter(scene):
    import threading
    import time
    label = "$" + "{x}" * 300_000 + "$"
    ticks = []
    done = threading.Event()

    def tick():
        while not done.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.005)

    t = threading.Thread(target=tick)
    t.start()
    try:
        start = time.perf_counter()
        scene.measure_math(label, 12.0)
        elapsed = time.perf_counter() - start
    finally:
        done.set()
        t.join()
    # Held throughout, the lock would let the ticker run once or twice.
    assert len(ticks) >= max(3, 0.2 * elapsed / 0.005)


# ---- Bad input and deep nesting ------------------------------------------------------------------

BAD = [
    "$", "$$$", "$\\", "\\", "$a^$", "$_$", "$^^__$", "${$", "$}$", "$}{$", r"$\frac$", r"$\frac{a}$",
    r"$\sqrt[$", r"$\sqrt[3$", r"$\left($", r"$\left$", r"$\right)$", r"$\left(\left[x\right)$",
    r"$\begin{pmatrix}$", r"$\begin$", r"$\end$", r"$\begin{foo} a & b \\ c \end{bar}$",
    r"$\textcolor{#12}{x}$", r"$\colorbox$", r"$\hat$", r"$\text{$", r"$\operatorname$", r"$\mathbb$",
    r"$\binom{}{}$", r"$\sqrt{}$", r"$\left. \right.$", "$\U0001F600^{\u0301}$", "$\x00\x01\x7f$", "a$b",
]


@pytest.mark.parametrize("fs", ["sans", "stix"])
def test_bad_labels_never_raise(fs):
    core.set_mathtext_fontset(fs)
    try:
        for label in BAD:
            s = core.Scene(100.0, 50.0)
            s.add_math(5, 30, label, 12)
            s.math_unknown_commands(label, 12)
            assert all(np.isfinite(s.measure_math(label, 12))), label
            s.to_png(72)
            s.to_svg()
    finally:
        core.set_mathtext_fontset("sans")


@pytest.mark.parametrize("label", [
    "$" + "{" * 10000 + "x" + "}" * 10000 + "$",
    "$" + r"\frac{" * 10000 + "$",
    "$" + r"\frac{1}{" * 10000 + "x" + "}" * 10000 + "$",
    "$" + r"\left(" * 3000 + "x" + r"\right)" * 3000 + "$",
    "$" + r"\sqrt{" * 10000 + "$",
    "$x" + "^{x" * 10000 + "}" * 10000 + "$",
    "$" + "x^" * 5000 + "$",
    "$" + r"\begin{matrix}" * 3000 + "$",
    "$" + r"\textcolor{#f00}{" * 5000 + "$",
])
def test_deep_nesting_neither_crashes_nor_overflows(scene, label):
    w, a, d = scene.measure_math(label, 12.0)
    assert np.isfinite([w, a, d]).all()


@pytest.mark.parametrize("opening, closing", [
    ("{", "}"), (r"\left(", r"\right)"), (r"\frac{1}{", "}"), ("x^{", "}"), (r"\sqrt{", "}"), (r"\sqrt[", "]{x}"),
    (r"\begin{pmatrix}", r"\end{pmatrix}"), (r"\textcolor{#f00}{", "}"),
])
def test_nesting_costs_linear_time(scene, opening, closing):
    import time
    label = "$" + opening * 100_000 + "x" + closing * 100_000 + "$"
    start = time.perf_counter()
    assert np.isfinite(scene.measure_math(label, 12.0)).all()
    assert time.perf_counter() - start < 10  # a rescan per level would take minutes


def test_deep_nesting_is_parsed_in_full(stix):
    # No depth limit: the innermost x of 5000 groups, or of 300 fractions, is still typeset as math.
    texts, _ = draw("$" + "{" * 5000 + "x" + "}" * 5000 + "$")
    assert [t[0] for t in texts] == ["\U0001D465"]
    texts, paths = draw("$" + r"\frac{1}{" * 300 + "x" + "}" * 300 + "$")
    scriptscript = SIZE * math_face("stix").percent("ScriptScriptPercentScaleDown")
    assert len(paths) == 300 and texts[-1][0] == "\U0001D465" and texts[-1][3] == pytest.approx(scriptscript)


# ---- Rendering -----------------------------------------------------------------------------------

def test_formula_renders_with_ink_under_both_sets(fontset):
    s = core.Scene(200.0, 60.0)
    s.add_math(10, 35, r"Area $\displaystyle\int_0^1 \frac{\sqrt{x}}{\left(1+x^2\right)}\,dx$", 14, (0, 0, 128, 255))
    img = np.asarray(Image.open(io.BytesIO(s.to_png(144))).convert("RGBA")).astype(int)
    ink = img[..., 3] > 128
    assert ink.sum() > 500
    assert (img[ink][:, 2] > 100).all()  # drawn in the call's colour
