"""Scene.to_svg: the document as strict XML parsers, SVG renderers and font readers take it."""
import base64
import io
import math
import os
import re
import shutil
import subprocess
import threading
import xml.dom.minidom
import xml.etree.ElementTree as ET

import numpy as np
import pytest
from fontTools.ttLib import TTFont
from PIL import Image

import _corvaxel_core as core
from figures import figure

SVG = "{http://www.w3.org/2000/svg}"
XLINK = "{http://www.w3.org/1999/xlink}href"
BLACK, RED, BLUE = (0, 0, 0, 255), (255, 0, 0, 255), (0, 0, 255, 255)


def parse(doc: str) -> ET.Element:
    """The document's root, after both strict parsers have accepted it."""
    assert isinstance(doc, str)
    xml.dom.minidom.parseString(doc.encode("utf-8"))
    return ET.fromstring(doc.encode("utf-8"))


def body(doc: str) -> list[str]:
    """The element lines between the <svg> line (and <defs>) and </svg>."""
    lines = doc.splitlines()
    assert lines[-1] == "</svg>"
    return [ln for ln in lines[2:-1] if not ln.startswith("<defs>") and not ln.startswith("@font-face")
            and not ln.startswith("</style>")]


def content_ops(pdf: bytes) -> list[str]:
    """The lines of the page's content stream."""
    from pypdf import PdfReader
    return PdfReader(io.BytesIO(pdf)).pages[0].get_contents().get_data().decode().strip().split("\n")


def embedded_png(href: str) -> Image.Image:
    prefix = "data:image/png;base64,"
    assert href.startswith(prefix)
    return Image.open(io.BytesIO(base64.b64decode(href[len(prefix):], validate=True)))


def test_empty_scene_is_declaration_svg_line_and_end():
    doc = core.Scene(640, 480).to_svg()
    assert doc == ('<?xml version="1.0" encoding="UTF-8"?>\n'
                   '<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" '
                   'width="640pt" height="480pt" viewBox="0 0 640 480">\n</svg>\n')
    root = parse(core.Scene(460.8, 345.6).to_svg())
    assert (root.get("width"), root.get("viewBox")) == ("460.8pt", "0 0 460.8 345.6")


@pytest.mark.parametrize("kwargs, element", [
    (dict(stroke_color=BLACK, join="miter"),
     '<path d="M0.000 0.000 L10.000 0.500" fill="none" stroke="#000000" stroke-width="1.000"/>'),
    (dict(fill_color=(255, 0, 0, 128)), '<path d="M0.000 0.000 L10.000 0.500" fill="#ff0000" fill-opacity="0.502" '
                                        'stroke="none"/>'),
    (dict(fill_rule="evenodd"), '<path d="M0.000 0.000 L10.000 0.500" fill="none" fill-rule="evenodd" stroke="none"/>'),
    (dict(stroke_color=(1, 2, 254, 51), stroke_width=0.25, cap="round", join="bevel", dash=[6, 2.5]),
     '<path d="M0.000 0.000 L10.000 0.500" fill="none" stroke="#0102fe" stroke-width="0.250" stroke-opacity="0.200" '
     'stroke-linecap="round" stroke-linejoin="bevel" stroke-dasharray="6.000,2.500"/>'),
    (dict(stroke_color=BLACK, cap="square"),
     '<path d="M0.000 0.000 L10.000 0.500" fill="none" stroke="#000000" stroke-width="1.000" stroke-linecap="square" '
     'stroke-linejoin="round"/>'),
    # Dash lists the raster renderer cannot use stroke solid there, so they stroke solid here too.
    (dict(stroke_color=BLACK, join="miter", dash=[3, 3, 3]),
     '<path d="M0.000 0.000 L10.000 0.500" fill="none" stroke="#000000" stroke-width="1.000"/>'),
    (dict(stroke_color=BLACK, join="miter", dash=[-1, 2]),
     '<path d="M0.000 0.000 L10.000 0.500" fill="none" stroke="#000000" stroke-width="1.000"/>'),
    (dict(stroke_color=BLACK, stroke_width=math.nan), '<path d="M0.000 0.000 L10.000 0.500" fill="none" stroke="none"/>'),
])
def test_path_elements(kwargs, element):
    scene = core.Scene(20, 20)
    scene.add_path([(0, 0), (10, 0.5)], **kwargs)
    doc = scene.to_svg()
    parse(doc)
    assert body(doc) == [element]


def test_path_data_of_every_segment_kind_in_three_decimals():
    scene = core.Scene(50, 50)
    # A circle clip gives cubics; rounding is from the exact binary value, ties to even.
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=(0.0005, -0.0005, 2.0015, 1 / 3))
    scene.end_group()
    scene.begin_group(1, 0, 0, 1, 0, 0, clip_circle=(10, 10, 5))
    scene.end_group()
    root = parse(scene.to_svg())
    clips = root.findall(f"{SVG}defs/{SVG}clipPath")
    assert [c.get("id") for c in clips] == ["clip0", "clip1"]
    assert clips[0][0].get("d") == "M0.001 -0.001 L2.002 -0.001 L2.002 0.333 L0.001 0.333 Z"
    circle = clips[1][0].get("d")
    assert circle.startswith("M15.000 10.000 C") and circle.endswith(" Z") and "  " not in circle


def test_groups_carry_matrix_opacity_and_clip_in_their_own_space():
    scene = core.Scene(100, 100)
    scene.begin_group(1, 0, 0, 1, 0, 0)
    scene.end_group()
    scene.begin_group(2, 0.5, -0.25, 1, 10, -5.0004, clip=(0, 0, 10, 10), opacity=0.3)
    scene.begin_group(1, 0, 0, 1, 0, 0, opacity=-2.0, clip_circle=(1, 1, 1))
    scene.end_group()
    scene.end_group()
    doc = scene.to_svg()
    root = parse(doc)
    assert "<g>\n</g>\n" in doc
    outer = root.findall(f"{SVG}g")[1]
    assert outer.attrib == {"transform": "matrix(2.000,0.500,-0.250,1.000,10.000,-5.000)", "opacity": "0.300",
                            "clip-path": "url(#clip0)"}
    inner = outer.find(f"{SVG}g")
    assert inner.attrib == {"opacity": "0.000", "clip-path": "url(#clip1)"}
    assert root.find(f"{SVG}defs/{SVG}clipPath").get("clipPathUnits") == "userSpaceOnUse"


def test_fonts_are_embedded_once_and_text_escaped():
    scene = core.Scene(200, 100)
    scene.add_text(10, 20, 'a<b & "c"', 12)
    scene.add_text(10, 50, "second run", 10.5, color=(255, 0, 0, 128))
    doc = scene.to_svg()
    root = parse(doc)
    assert doc.count("@font-face") == 1
    assert 'a&lt;b &amp; &quot;c&quot;</text>' in doc
    style = root.find(f"{SVG}defs/{SVG}style").text
    data = re.fullmatch(r"\n@font-face\{font-family:'CorvaxelFont0';src:url\(data:font/ttf;base64,([A-Za-z0-9+/=]+)\) "
                        r"format\('truetype'\);\}\n", style).group(1)
    # The body face, subset to the characters both runs draw.
    font = TTFont(io.BytesIO(base64.b64decode(data, validate=True)))
    whole = TTFont(io.BytesIO(core.body_font_bytes()))
    assert set(chr(c) for c in font.getBestCmap()) == set('a<b & "c"second run')
    assert font["name"].getBestFamilyName() == whole["name"].getBestFamilyName() == "Liberation Sans"
    assert "glyf" in font and "GPOS" in font
    texts = root.findall(f"{SVG}text")
    assert [t.text for t in texts] == ['a<b & "c"', "second run"]
    for t in texts:
        assert t.get("font-family") == "'CorvaxelFont0', 'Liberation Sans', sans-serif"
        assert t.get("{http://www.w3.org/XML/1998/namespace}space") == "preserve"
    assert (texts[0].get("font-size"), texts[1].get("font-size")) == ("12", "10.5")
    assert (texts[1].get("fill"), texts[1].get("opacity")) == ("#ff0000", "0.502")
    assert texts[0].get("opacity") is None


def test_text_positions_follow_the_shaped_glyphs():
    scene = core.Scene(300, 100)
    scene.add_text(12.5, 40.25, "Wave AV", 20)
    text = parse(scene.to_svg()).find(f"{SVG}text")
    xs = [float(v) for v in text.get("x").split(" ")]
    ys = [float(v) for v in text.get("y").split(" ")]
    assert len(xs) == len(ys) == 7
    assert xs[0] == 12.5 and set(ys) == {40.25}
    assert all(b > a for a, b in zip(xs, xs[1:]))
    # The last glyph ends where the measured run ends (its advance is the last gap's scale).
    width = scene.measure_text("Wave AV", 20)
    assert xs[-1] - 12.5 < width < xs[-1] - 12.5 + 20


def test_characters_xml_cannot_carry_are_left_out_with_their_positions():
    scene = core.Scene(300, 100)
    scene.add_text(10, 40, "A\x01B\x1fC\tD", 20)
    clean = core.Scene(300, 100)
    clean.add_text(10, 40, "ABC\tD", 20)
    text = parse(scene.to_svg()).find(f"{SVG}text")
    assert text.text == "ABC\tD"
    xs = text.get("x").split(" ")
    assert len(xs) == 5
    # A and B keep their own places: B sits after the dropped control glyph, not on top of A.
    ref = parse(clean.to_svg()).find(f"{SVG}text").get("x").split(" ")
    assert xs[0] == ref[0] and float(xs[1]) >= float(ref[1])


@pytest.mark.parametrize("text, per_character", [
    ("Wave AV", True),
    ("e\u0301xyz", False),         # a combining mark: drawn on its own it would not attach
    ("\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645", False),  # Arabic: right to left and joined
    ("\u0928\u092e\u0938\u094d\u0924\u0947 \u0926\u0941\u0928\u093f\u092f\u093e", False),  # Devanagari: reordered, conjuncts
])
def test_runs_a_reader_must_shape_whole_are_one_chunk_at_their_start(text, per_character):
    scene = core.Scene(300, 100)
    scene.add_text(7, 40, text, 20)
    doc = scene.to_svg()
    runs = parse(doc).findall(f"{SVG}text")
    assert "".join(t.text for t in runs) == text
    first = runs[0]
    xs = [float(v) for v in first.get("x").split(" ")]
    if per_character:
        assert len(runs) == 1 and len(xs) == len(text)
    else:
        # One start per run: the leftmost pen position of the run.
        for t in runs:
            assert " " not in t.get("x") and " " not in t.get("y")
        assert min(float(t.get("x")) for t in runs) == pytest.approx(7, abs=0.01)
        assert float(first.get("y")) == 40


@pytest.mark.parametrize("size, extent, expect", [
    ((10, 10), (300, 300), (833, 833)), ((2000, 2000), (300, 300), (833, 833)), ((300, 300), (300, 300), (300, 300)),
    ((1, 1), (300, 300), (1, 1)), ((4, 3), (3000, 1), (8333, 3))])
def test_images_are_embedded_at_the_resolution_the_dpi_asks_for(size, extent, expect):
    scene = core.Scene(400, 400)
    rgba = np.random.default_rng(1).integers(0, 256, (size[1], size[0], 4), dtype=np.uint8)
    scene.add_image(rgba.tobytes(), *size, 5, 6, *extent)
    image = parse(scene.to_svg(dpi=200)).find(f"{SVG}image")
    assert image.attrib["preserveAspectRatio"] == "none"
    assert (image.get("x"), image.get("y")) == ("5.000", "6.000")
    png = embedded_png(image.get(XLINK))
    assert png.mode == "RGBA" and png.size == expect


def test_colormapped_image_is_enlarged_and_rotation_counts():
    scene = core.Scene(400, 400)
    lut = core.colormap_rgba_lut(core.colormap_table("viridis"), 1.0)
    scene.add_colormapped_image(np.linspace(0, 1, 100), 10, 10, 0.0, 1.0, lut, True, 50, 50, 300, 300)
    # The same image under a quarter turn and a half scale: 150 points on the page either way.
    scene.begin_group(0, 0.5, -0.5, 0, 0, 0)
    scene.add_colormapped_image(np.linspace(0, 1, 100), 10, 10, 0.0, 1.0, lut, True, 0, 0, 300, 300)
    scene.end_group()
    images = parse(scene.to_svg(dpi=200)).iter(f"{SVG}image")
    assert [embedded_png(i.get(XLINK)).size for i in images] == [(833, 833), (417, 417)]


def test_images_that_cannot_be_drawn_are_left_out():
    scene = core.Scene(50, 50)
    scene.add_image(b"", 0, 5, 0, 0, 10, 10)
    scene.add_image(b"\0" * 35, 3, 3, 0, 0, 10, 10)
    scene.add_image(b"\0" * 4, 2**32 - 1, 2**32 - 1, 0, 0, 10, 10)
    scene.add_image(b"\xff" * 16, 2, 2, 0, 0, 0, 10)  # no width on the page
    scene.add_image(b"\xff" * 16, 2, 2, math.nan, 0, 10, 10)
    scene.add_path([(0, 0), (5, 5)], stroke_color=BLACK)
    root = parse(scene.to_svg())
    assert root.find(f"{SVG}image") is None and root.find(f"{SVG}path") is not None


def test_markers_are_defined_once_and_placed_by_reference():
    scene = core.Scene(200, 200)
    xs = np.linspace(0, 1, 1000)
    scene.add_markers_xform(xs, xs, 100, 10, 100, 10, "o", 6, BLUE, edge_color=(0, 0, 0, 128), edge_width=0.5)
    scene.add_markers_xform_colored([0.0, 1.0, 2.0], [0.0, 0.0, 0.0], 10, 5, 1, 5, "s", 4, [RED, (0, 255, 0, 51)])
    doc = scene.to_svg()
    root = parse(doc)
    shapes = root.findall(f"{SVG}defs/{SVG}path")
    assert [s.get("id") for s in shapes] == ["m0", "m1"]
    plain, colored = root.findall(f"{SVG}g")
    assert plain.get("fill") == "#0000ff" and plain.get("stroke") == "#000000"
    assert (plain.get("stroke-width"), plain.get("stroke-opacity")) == ("0.500", "0.502")
    uses = plain.findall(f"{SVG}use")
    assert len(uses) == 1000 and {u.get(XLINK) for u in uses} == {"#m0"}
    assert (uses[0].get("x"), uses[0].get("y"), uses[-1].get("x")) == ("10.000", "10.000", "110.000")
    # Only the points with a colour are written.
    assert [(u.get("x"), u.get("fill"), u.get("fill-opacity")) for u in colored] == [
        ("5.000", "#ff0000", None), ("15.000", "#00ff00", "0.200")]


@pytest.mark.parametrize("width, height", [(0, 100), (math.nan, 10), (-5, math.inf)])
def test_any_scene_gives_a_document(width, height):
    scene = core.Scene(width, height)
    scene.add_path([(0, 0), (math.nan, 1), (2, 2)], stroke_color=BLACK)  # a point that is not a number
    scene.begin_group(math.inf, 0, 0, 1, 0, 0)
    scene.add_path([(0, 0), (1, 1)], stroke_color=BLACK)
    scene.end_group()
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=(0, 0, math.nan, 1))  # a clip that clips nothing
    scene.add_path([(0, 0), (1, 1)], stroke_color=BLACK)
    scene.end_group()
    doc = scene.to_svg()
    root = parse(doc)
    assert "NaN" not in doc and "inf" not in doc
    assert root.get("width") == ("0pt" if not width > 0 else f"{width}pt")
    assert [g.attrib for g in root.findall(f"{SVG}g")] == [{}]
    assert len(root.findall(f".//{SVG}path")) == 1


@pytest.mark.parametrize("points, close", [([], False), ([(5, 5)], False), ([(5, 5)], True)])
def test_paths_without_a_line_leave_no_ink_in_any_backend(points, close):
    # Round caps would draw a dot for a closed point in an SVG or PDF reader; the raster draws none.
    scene = core.Scene(10, 10)
    scene.add_path(points, stroke_color=BLACK, stroke_width=4, cap="round", close=close, fill_color=BLACK)
    assert body(scene.to_svg()) == []
    assert content_ops(scene.to_pdf()) == ["1 0 0 -1 0 10 cm"]
    assert Image.open(io.BytesIO(scene.to_png(dpi=72))).convert("L").getextrema() == (255, 255)


def test_deeply_nested_groups():
    scene = core.Scene(10, 10)
    depth = 100_000
    for _ in range(depth):
        scene.begin_group(1, 0, 0, 1, 0, 0)
    scene.add_path([(0, 0), (1, 1)], stroke_color=BLACK)
    for _ in range(depth):
        scene.end_group()
    doc = scene.to_svg()
    assert doc.count("<g>") == depth and doc.count("</g>") == depth


def test_dpi_argument():
    scene = core.Scene(10, 10)
    scene.add_image(b"\x80" * 400, 10, 10, 0, 0, 72, 72)
    assert scene.to_svg() == scene.to_svg(dpi=200.0) == scene.to_svg(200)
    assert scene.to_svg(dpi=math.nan) == scene.to_svg(dpi=-1) == scene.to_svg()
    assert embedded_png(parse(scene.to_svg(dpi=50)).find(f"{SVG}image").get(XLINK)).size == (50, 50)
    with pytest.raises(TypeError, match="^argument 'dpi': "):
        scene.to_svg(dpi="high")


def test_exports_run_side_by_side_and_builders_are_refused_meanwhile():
    scene = core.Scene(460.8, 345.6)
    xs = np.random.default_rng(2).random(300_000)
    scene.add_markers_xform(xs, xs[::-1].copy(), 400, 30, 300, 20, "o", 3, BLUE)
    expected = scene.to_svg()
    results, errors = [], []
    started = threading.Event()

    def export():
        started.set()
        results.append(scene.to_svg())

    worker = threading.Thread(target=export)
    worker.start()
    started.wait()
    while worker.is_alive() and not errors:
        try:
            scene.add_path([])
        except RuntimeError as e:
            errors.append(str(e))
            results.append(scene.to_svg())
    worker.join()
    assert errors in ([], ["Already borrowed"])
    assert results and all(r == expected for r in results)


def render_rsvg(doc: str, tmp_path, dpi: float) -> np.ndarray:
    src = tmp_path / "figure.svg"
    src.write_text(doc, encoding="utf-8")
    out = tmp_path / "figure.png"
    subprocess.run(["rsvg-convert", "-d", str(dpi), "-p", str(dpi), "-b", "white", "-o", str(out), str(src)],
                   check=True, capture_output=True)
    return np.asarray(Image.open(out).convert("RGB")).astype(float)


@pytest.mark.skipif(shutil.which("rsvg-convert") is None, reason="rsvg-convert is not installed")
def test_rsvg_renders_what_the_raster_renderer_draws(tmp_path):
    scene = figure(image_alpha=255, colored_markers=False, text=False)
    ours = np.asarray(Image.open(io.BytesIO(scene.to_png(dpi=144))).convert("RGB")).astype(float)
    theirs = render_rsvg(scene.to_svg(dpi=144), tmp_path, 144)
    h, w = min(ours.shape[0], theirs.shape[0]), min(ours.shape[1], theirs.shape[1])
    assert abs(ours.shape[0] - theirs.shape[0]) <= 1 and abs(ours.shape[1] - theirs.shape[1]) <= 1
    diff = np.abs(ours[:h, :w] - theirs[:h, :w])
    assert diff.mean() < 1.5
    assert (diff.max(axis=2) > 64).mean() < 0.01


@pytest.mark.skipif(shutil.which("chromium") is None, reason="chromium is not installed")
def test_a_browser_draws_the_text_in_the_embedded_faces(tmp_path):
    scene = core.Scene(300, 120)
    scene.add_text(10, 30, "Embedded faces: Wave AV 0.125", 14)
    scene.add_text(10, 60, "Bold title, α = 0.3 s⁻¹", 16, font="body-bold")
    scene.add_text(10, 90, "italic label & <escaped>", 12, color=(200, 30, 30, 160), font="body-italic")
    doc = scene.to_svg()
    assert doc.count("@font-face") == 3
    src = tmp_path / "text.svg"
    src.write_text(doc, encoding="utf-8")
    shot = tmp_path / "shot.png"
    # 144 dpi: 1.5 device pixels per CSS pixel of 1/96 in, so the 300 pt page is 600 pixels wide. The
    # browser gets the host's font configuration (it draws nothing without any font), not the tests' empty one,
    # and none of the sanitizer runtimes a sanitized test run preloads.
    env = {k: v for k, v in os.environ.items() if k not in ("FONTCONFIG_FILE", "LD_PRELOAD")}
    subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                    "--force-device-scale-factor=1.5", "--window-size=400,160", f"--screenshot={shot}", src.as_uri()],
                   check=True, capture_output=True, timeout=120, env=env)
    theirs = np.asarray(Image.open(shot).convert("RGB")).astype(float)[:240, :600]
    ours = np.asarray(Image.open(io.BytesIO(scene.to_png(dpi=144))).convert("RGB")).astype(float)
    assert theirs.shape == ours.shape
    diff = np.abs(ours - theirs)
    ink = (ours.min(axis=2) < 200) | (theirs.min(axis=2) < 200)
    # Same faces at the same places: the glyphs overlap almost everywhere they are drawn.
    assert diff.mean() < 2.0
    assert (diff.max(axis=2)[ink] > 128).mean() < 0.1
