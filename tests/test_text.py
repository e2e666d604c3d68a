"""Text in a scene: shaping, fallback faces, metrics, coverage and the font settings.

The suite's font configuration is empty (conftest.py), so the body face is the embedded Liberation
Sans and the fallback chain holds only the math face.
"""
from __future__ import annotations

import io
import math
from pathlib import Path

import numpy as np
import pytest
from fontTools.ttLib import TTFont
from PIL import Image

import _corvaxel_core as core

FONTS = Path(__file__).resolve().parent.parent / "data" / "fonts"
FORALL, NOWHERE, NOWHERE2 = "\u2200", "\u3042", "\u3044"  # in the math face; in no face (two of them)


def pixels(scene: core.Scene, dpi: float) -> np.ndarray:
    img = Image.open(io.BytesIO(scene.to_png(dpi=dpi)))
    assert img.info["dpi"][0] == pytest.approx(dpi, rel=1e-3)
    return np.asarray(img.convert("RGBA")).astype(int)


def ink_box(px: np.ndarray, threshold: int = 128) -> tuple[int, int, int, int]:
    """Columns and rows (first, last) of pixels darker than the threshold."""
    dark = px[:, :, 0] < threshold
    rows, cols = np.nonzero(dark.any(axis=1))[0], np.nonzero(dark.any(axis=0))[0]
    return cols[0], cols[-1], rows[0], rows[-1]


def drawn(text: str, size: float = 20, font: str = "body", dpi: float = 72) -> bytes:
    s = core.Scene(200, 40)
    s.add_text(10, 30, text, size, font=font)
    return s.to_png(dpi=dpi)


@pytest.mark.parametrize("dpi", [72, 300])
def test_text_lands_on_its_baseline_with_the_measured_width(dpi):
    s = core.Scene(300, 60)
    x, y, size = 20.0, 40.0, 24.0
    s.add_text(x, y, "HEXAGON", size, color=(200, 0, 0, 255))
    px = pixels(s, dpi)
    k = dpi / 72
    left, right, top, bottom = ink_box(np.where(px[:, :, 1:2] < 128, 0, 255).repeat(3, axis=2))
    font = TTFont(FONTS / "LiberationSans-Regular.ttf")
    unit = size / font["head"].unitsPerEm
    h_left = font["hmtx"]["H"][1]
    n_right = font["hmtx"]["N"][0] - font["glyf"]["N"].xMax
    top_units = max(font["glyf"][g].yMax for g in "HEXAGON")
    bottom_units = min(font["glyf"][g].yMin for g in "HEXAGON")  # the overshoot of O and G
    width = s.measure_text("HEXAGON", size)
    # Edges within a pixel (anti-aliased pixels count as ink from half coverage on).
    assert abs(left - (x + h_left * unit) * k) <= 1
    assert abs(right + 1 - (x + width - n_right * unit) * k) <= 1
    assert abs(bottom + 1 - (y - bottom_units * unit) * k) <= 1
    assert abs(top - (y - top_units * unit) * k) <= 1
    # Solid red strokes: sharp edges rather than a blur.
    inked = px[(px[:, :, 1] < 128)]
    assert (inked[:, 0] > 190).all() and (inked[:, 1] < 10).mean() > 0.5


def test_fallback_faces_draw_what_the_body_face_lacks_and_only_the_rest_is_missing():
    s = core.Scene(10, 10)
    assert s.missing_glyphs(f"x {FORALL} y") == []
    assert s.missing_glyphs(f"{NOWHERE}a{NOWHERE}{NOWHERE}{FORALL}{NOWHERE2}") == [NOWHERE, NOWHERE2]
    assert s.missing_glyphs("tab\tnewline\n next\x85 \u3000 end") == []
    # Missing characters are the body face's missing-glyph box, all alike; a fallback glyph is not.
    assert drawn(f"a{NOWHERE}b") == drawn(f"a{NOWHERE2}b")
    assert drawn(f"a{FORALL}b") != drawn(f"a{NOWHERE}b")
    # measure_text uses the selected face alone: its missing-glyph box stands for both.
    assert s.measure_text(f"a{FORALL}b", 10) == s.measure_text(f"a{NOWHERE}b", 10)
    # The math kind selects the math face, which has the symbol.
    assert s.missing_glyphs(FORALL, "math") == []


def test_measure_text_scales_with_size():
    s = core.Scene(10, 10)
    assert s.measure_text("", 12) == 0.0
    assert s.measure_text("Axis label 10^3", 0) == 0.0
    w10, w20 = s.measure_text("Axis label 10^3", 10), s.measure_text("Axis label 10^3", 20)
    assert w10 > 0 and w20 == pytest.approx(2 * w10, rel=1e-6)
    assert s.measure_text("Axis label 10^3", -10) == -w10
    assert math.isnan(s.measure_text("x", float("nan")))
    assert s.measure_text("Bold", 10, "body-bold") > s.measure_text("Bold", 10)
    assert s.measure_text("Bold", 10, "bold") == s.measure_text("Bold", 10, "body-bold")
    assert s.measure_text("Bold", 10, "Bold") == s.measure_text("Bold", 10)


def test_font_kinds_select_the_body_faces():
    # The same word pictured in each face: a kind picks the face its words name.
    faces = {kind: drawn("Hamburg", font=kind) for kind in ("body", "body-bold", "body-italic", "body-bolditalic")}
    assert len(set(faces.values())) == 4
    for kind, face in [("Bold", "body"), ("bold", "body-bold"), ("BOLD-italic", "body-italic"),
                       ("x-oblique-bold", "body-bolditalic"), ("typo", "body"), ("", "body")]:
        assert drawn("Hamburg", font=kind) == faces[face], kind


def test_vertical_metrics_and_decorations():
    s = core.Scene(10, 10)
    ascent, descent, gap = s.font_vmetrics(10)
    assert ascent > 0 and descent > 0 and gap >= 0
    assert (ascent, descent, gap) == pytest.approx((1854 / 204.8, 434 / 204.8, 67 / 204.8), rel=1e-6)
    assert s.font_vmetrics(20) == pytest.approx(tuple(2 * v for v in (ascent, descent, gap)), rel=1e-6)
    under, under_w, strike, strike_w = s.text_decorations(10)
    assert under > 0 and strike < 0 and under_w > 0 and strike_w > 0
    assert s.text_decorations(0) == (0.0, 0.0, 0.0, 0.0)
    assert s.text_decorations(-10) == pytest.approx((-under, -under_w, -strike, -strike_w))
    assert s.font_vmetrics(10, "math") != (ascent, descent, gap)


def test_degenerate_text_draws_nothing_and_never_fails():
    blank = core.Scene(200, 40).to_png(dpi=72)
    for text, size in [("", 20), ("Label", 0), ("  \u3000 ", 20), ("Label", float("nan")), ("Label", float("inf"))]:
        assert drawn(text, size) == blank, (text, size)
    # Negative sizes mirror the glyphs about the origin.
    assert drawn("Label", -20) != blank
    # Control characters choose no face and carry no ink: each is shaped as the space of its run,
    # never as a missing-glyph box.
    assert drawn("a\tb") == drawn("a\x07b") == drawn("a b") != drawn(f"a{NOWHERE}b")


def test_text_arguments_are_checked_before_anything_is_added():
    s = core.Scene(100, 40)
    blank = s.to_png(dpi=72)
    with pytest.raises(ValueError, match="argument 'text'.*surrogates not allowed"):
        s.add_text(1, 20, "a\ud800b", 10)
    with pytest.raises(ValueError, match="argument 'text'"):
        s.measure_text("\udfff", 10)
    with pytest.raises(TypeError, match="argument 'text'"):
        s.add_text(1, 20, b"bytes", 10)
    with pytest.raises(TypeError, match="argument 'color'"):
        s.add_text(1, 20, "x", 10, (0, 0, 0))
    with pytest.raises(TypeError, match="argument 'font'"):
        s.missing_glyphs("x", None)
    assert s.to_png(dpi=72) == blank
    assert core.Scene.add_text.__text_signature__ == '($self, x, y, text, size, color=..., font="body")'


def test_sans_serif_preferences():
    default = ["Arial", "Helvetica", "Liberation Sans"]
    assert core.get_sans_serif() == default
    try:
        core.set_sans_serif(("No Such Family",))
        assert core.get_sans_serif() == ["No Such Family"]
        assert core.resolved_font_name() == "Liberation Sans"
        assert core.body_font_bytes() == (FONTS / "LiberationSans-Regular.ttf").read_bytes()
        for bad, message in [("Arial", "argument 'families'"), (["Arial", 3], "argument 'families'"),
                             (5, "argument 'families'")]:
            with pytest.raises(TypeError, match=message):
                core.set_sans_serif(bad)
            assert core.get_sans_serif() == ["No Such Family"]
        core.set_sans_serif([])
        assert core.get_sans_serif() == default
    finally:
        core.set_sans_serif([])
    assert core.resolved_font_variants() == [("body", "Liberation Sans"), ("body-bold", "Liberation Sans"),
                                             ("body-italic", "Liberation Sans"),
                                             ("body-bolditalic", "Liberation Sans")]
    with pytest.raises(TypeError):
        core.get_sans_serif(1)
    with pytest.raises(TypeError):
        core.body_font_bytes(x=1)


def test_mathtext_fontset():
    assert core.get_mathtext_fontset() == "sans"
    try:
        core.set_mathtext_fontset("stix")
        assert core.get_mathtext_fontset() == "stix"
        for name, shown in [("STIX", '"STIX"'), ('a"b\\c\n', '"a\\"b\\\\c\\n"')]:
            with pytest.raises(ValueError) as err:
                core.set_mathtext_fontset(name)
            assert str(err.value) == f"unknown mathtext fontset {shown}; expected 'sans' or 'stix'"
            assert core.get_mathtext_fontset() == "stix"
        with pytest.raises(TypeError, match="argument 'name'"):
            core.set_mathtext_fontset(None)
    finally:
        core.set_mathtext_fontset("sans")


def test_text_methods_sit_in_the_scene_method_table_in_order():
    names = [n for n in core.Scene.__dict__ if not n.startswith("__")]
    ours = ["add_text", "missing_glyphs", "add_image", "end_group", "measure_text", "font_vmetrics",
            "text_decorations", "to_png"]
    assert [n for n in names if n in ours] == ours
    module = [n for n in vars(core) if n in ("offset_range", "set_sans_serif", "get_sans_serif",
                                               "set_mathtext_fontset", "get_mathtext_fontset",
                                               "resolved_font_name", "resolved_font_variants", "body_font_bytes")]
    assert module == ["offset_range", "set_sans_serif", "get_sans_serif", "set_mathtext_fontset",
                      "get_mathtext_fontset", "resolved_font_name", "resolved_font_variants", "body_font_bytes"]
