"""Colour glyphs (a colour bitmap emoji face, a face of colour layers) in PNG, PDF and SVG, as
readers draw and extract them.

The faces reach the module as host fonts, so each case runs in a fresh process whose font
configuration names a folder made here (test_fonts.probe).
"""
from __future__ import annotations

import glob
import io
import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest
from fontTools.colorLib.builder import buildCOLR, buildCPAL
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from PIL import Image

from test_fonts import probe, write_config
from test_pdf import READERS, extract, render_with

EMOJI_FACE = next(iter(glob.glob("/usr/share/fonts/**/NotoColorEmoji.ttf", recursive=True)), None)
RSVG = shutil.which("rsvg-convert") is not None
RED, BLUE, GREEN, WHITE = (255, 0, 0), (0, 0, 255), (0, 160, 0), (255, 255, 255)


def layer_face() -> bytes:
    """A face whose "A" is three colour layers (red, blue, and one in the text's colour) and whose
    "X" is a plain outline; units of 1/1000 em."""
    def rect(x0, y0, x1, y1):
        pen = TTGlyphPen(None)
        pen.moveTo((x0, y0)), pen.lineTo((x0, y1)), pen.lineTo((x1, y1)), pen.lineTo((x1, y0)), pen.closePath()
        return pen.glyph()
    order = [".notdef", "A", "X", "left", "right", "top"]
    fb = FontBuilder(1000, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap({0x41: "A", 0x58: "X"})
    fb.setupGlyf({".notdef": TTGlyphPen(None).glyph(), "A": rect(0, 0, 1000, 1000), "X": rect(100, 0, 900, 700),
                  "left": rect(0, 0, 400, 800), "right": rect(600, 0, 1000, 800), "top": rect(0, 850, 1000, 1000)})
    glyf = fb.font["glyf"]
    fb.setupHorizontalMetrics({g: (1000, getattr(glyf[g], "xMin", 0)) for g in order})
    fb.setupHorizontalHeader(ascent=1000, descent=-200)
    fb.setupNameTable({"familyName": "Layer Test", "styleName": "Regular"})
    fb.setupOS2()
    fb.setupPost()
    fb.font["COLR"] = buildCOLR({"A": [("left", 0), ("right", 1), ("top", 0xFFFF)]}, version=0)
    fb.font["CPAL"] = buildCPAL([[(1.0, 0.0, 0.0, 1.0), (0.0, 0.0, 1.0, 1.0)]])
    out = io.BytesIO()
    fb.save(out)
    return out.getvalue()


@pytest.fixture(scope="module")
def host(tmp_path_factory) -> Path:
    root = tmp_path_factory.mktemp("colour")
    (root / "fonts").mkdir()
    (root / "fonts" / "LayerTest.ttf").write_bytes(layer_face())
    if EMOJI_FACE:
        (root / "fonts" / "NotoColorEmoji.ttf").symlink_to(EMOJI_FACE)
    write_config(root)
    return root


def export(host: Path, family: str, text: str, size: float, x: float, y: float, page: tuple[int, int]) -> dict:
    """The text in `family` on a page, written as PNG, PDF and SVG into the host folder."""
    return probe(host / "fonts.conf", f"""
        core.set_sans_serif([{family!r}])
        s = core.Scene{page!r}
        s.add_text({x}, {y}, {text!r}, {size}, color=(0, 160, 0, 255))
        for name, data in (("png", s.to_png(dpi=72)), ("pdf", s.to_pdf()), ("svg", s.to_svg().encode())):
            open({str(host)!r} + "/out." + name, "wb").write(data)
        result = {{"face": core.resolved_font_name(), "missing": s.missing_glyphs({text!r}),
                   "width": s.measure_text({text!r}, {size})}}
    """)


def drawn(host: Path, fmt: str, tmp_path: Path, width_pt: float) -> np.ndarray:
    """The exported page as RGB pixels at 72 dpi: our PNG, poppler's drawing of the PDF,
    rsvg-convert's of the SVG."""
    if fmt == "png":
        return np.asarray(Image.open(host / "out.png").convert("RGB")).astype(float)
    if fmt == "pdf":
        return render_with("poppler", host / "out.pdf", tmp_path / "pdf.png", dpi=72)
    out = tmp_path / "svg.png"
    subprocess.run(["rsvg-convert", "-d", "72", "-p", "72", "-b", "white", "-o", str(out), str(host / "out.svg")],
                   check=True)
    pixels = np.asarray(Image.open(out).convert("RGB")).astype(float)
    assert pixels.shape[1] == round(width_pt)
    return pixels


FORMATS = ["png", pytest.param("pdf", marks=pytest.mark.skipif(shutil.which("pdftoppm") is None,
                                                               reason="poppler-utils is not installed")),
           pytest.param("svg", marks=pytest.mark.skipif(not RSVG, reason="rsvg-convert is not installed"))]


@pytest.mark.parametrize("fmt", FORMATS)
def test_colour_layers_are_filled_in_their_palette_colours_and_the_texts(host, fmt, tmp_path):
    info = export(host, "Layer Test", "AX", 40, 10, 50, (120, 60))
    assert info["face"] == "Layer Test" and info["missing"] == []
    px = drawn(host, fmt, tmp_path, 120)
    # "A" spans x 10–50, y 10–50 (40 points a 1000-unit em); "X" follows at 50.
    for (x, y), colour in {(18, 40): RED, (42, 40): BLUE, (30, 13): GREEN, (30, 40): WHITE,
                           (70, 40): GREEN}.items():
        assert np.abs(px[y, x] - colour).max() <= 8, (fmt, (x, y), px[y, x])


@pytest.mark.skipif(EMOJI_FACE is None, reason="no colour bitmap emoji face (fonts-noto-color-emoji) installed")
@pytest.mark.parametrize("fmt", FORMATS)
def test_bitmap_emoji_is_drawn_where_measuring_puts_it(host, fmt, tmp_path):
    info = export(host, "Noto Color Emoji", "\U0001F600", 48, 10, 60, (120, 80))
    assert info["face"] == "Noto Color Emoji" and info["missing"] == []
    px = drawn(host, fmt, tmp_path, 120)
    r, g, b = px[..., 0], px[..., 1], px[..., 2]
    yellow = (r > 200) & (g > 150) & (b < 120)
    assert yellow.sum() > 500, fmt  # the face, at about 48 × 48 pixels
    ink = np.argwhere((px < 250).any(axis=2))
    # The glyph's ink lies within its advance, on the line it was set on.
    assert ink[:, 1].min() >= 10 - 1 and ink[:, 1].max() <= 10 + info["width"] + 1, (fmt, ink[:, 1].min(), ink[:, 1].max())
    assert 60 - 48 <= ink[:, 0].min() and ink[:, 0].max() <= 60 + 48 * 0.3, fmt


@pytest.mark.skipif(EMOJI_FACE is None, reason="no colour bitmap emoji face (fonts-noto-color-emoji) installed")
@pytest.mark.parametrize("tool", [
    pytest.param("pdftotext", marks=pytest.mark.skipif(shutil.which("pdftotext") is None, reason="no poppler")),
    pytest.param("mutool", marks=pytest.mark.skipif(shutil.which("mutool") is None, reason="no mupdf-tools")),
    "pypdf"])
def test_emoji_in_pdf_extract_as_their_characters(host, tool, tmp_path):
    text = "\U0001F600 \U0001F389\U0001F600"
    export(host, "Noto Color Emoji", text, 24, 10, 40, (200, 60))
    pdf = (host / "out.pdf").read_bytes()
    assert [ln.replace(" ", "") for ln in extract(tool, pdf, tmp_path)] == [text.replace(" ", "")]
    if tool == "pdftotext" and shutil.which("qpdf"):
        run = subprocess.run(["qpdf", "--check", str(host / "out.pdf")], capture_output=True, text=True)
        assert run.returncode == 0 and "WARNING" not in run.stdout + run.stderr, run.stdout


@pytest.mark.parametrize("reader_name", [p for p in READERS if p.values[0] != "poppler"])
def test_other_pdf_readers_paint_the_layers(host, reader_name, tmp_path):
    export(host, "Layer Test", "AX", 40, 10, 50, (120, 60))
    px = render_with(reader_name, host / "out.pdf", tmp_path / "r.png", dpi=72)
    for (x, y), colour in {(18, 40): RED, (42, 40): BLUE, (30, 13): GREEN, (70, 40): GREEN}.items():
        assert np.abs(px[y, x] - colour).max() <= 8, (reader_name, (x, y), px[y, x])


@pytest.mark.skipif(EMOJI_FACE is None, reason="no colour bitmap emoji face (fonts-noto-color-emoji) installed")
def test_a_joined_sequence_stays_one_glyph_of_the_emoji_face(host, tmp_path):
    family = "\U0001F468\u200d\U0001F469\u200d\U0001F467"  # joined by zero-width joiners
    info = export(host, "Noto Color Emoji", family, 48, 10, 60, (200, 80))
    assert info["missing"] == []
    px = drawn(host, "png", tmp_path, 200)
    ink = np.argwhere((px < 250).any(axis=2))
    assert ink[:, 1].max() - ink[:, 1].min() <= info["width"] + 1 < 1.5 * 48
