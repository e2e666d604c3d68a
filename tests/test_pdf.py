"""Scene.to_pdf: the file as PDF readers, checkers, text extractors and renderers take it."""
import io
import math
import re
import shutil
import subprocess
import threading
import xml.etree.ElementTree as ET

import numpy as np
import pytest
from PIL import Image
from pypdf import PdfReader

import _corvaxel_core as core
from figures import figure

BLACK, RED, BLUE = (0, 0, 0, 255), (255, 0, 0, 255), (0, 0, 255, 255)
POPPLER = shutil.which("pdftoppm") is not None and shutil.which("pdftotext") is not None
QPDF = shutil.which("qpdf") is not None
MUTOOL = shutil.which("mutool") is not None
GHOSTSCRIPT = shutil.which("gs") is not None


def reader(pdf: bytes) -> PdfReader:
    assert pdf.startswith(b"%PDF-1.7\n") and pdf.endswith(b"%%EOF\n")
    return PdfReader(io.BytesIO(pdf), strict=True)


def content(pdf: bytes) -> str:
    """The page's content stream, decompressed."""
    return reader(pdf).pages[0].get_contents().get_data().decode("latin-1")


def xobjects(pdf: bytes) -> dict:
    res = reader(pdf).pages[0]["/Resources"]
    return {k: v.get_object() for k, v in res.get("/XObject", {}).items()}


# ---- Clients ----------------------------------------------------------------------------------

@pytest.mark.skipif(not QPDF, reason="qpdf is not installed")
@pytest.mark.parametrize("tagged", [False, True])
def test_qpdf_finds_no_errors_and_no_warnings(tmp_path, tagged):
    path = tmp_path / "f.pdf"
    path.write_bytes(figure().to_pdf(tagged=tagged, title="A (title) \\ ü", alt="Alt"))
    run = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
    assert "No syntax or stream encoding errors" in run.stdout and "WARNING" not in run.stdout + run.stderr


@pytest.mark.skipif(not POPPLER, reason="poppler-utils is not installed")
def test_fonts_are_embedded_subset_and_text_extracts_in_order(tmp_path):
    path = tmp_path / "f.pdf"
    path.write_bytes(figure().to_pdf())
    fonts = subprocess.run(["pdffonts", str(path)], capture_output=True, text=True, check=True).stdout
    rows = [ln.split() for ln in fonts.splitlines()[2:]]
    assert len(rows) >= 2  # regular, bold, and any fallback face
    for row in rows:
        assert re.fullmatch(r"[A-Z]{6}\+\S+", row[0]), row
        assert row[-5:-2] == ["yes", "yes", "yes"], row  # embedded, subset, Unicode map
    text = subprocess.run(["pdftotext", str(path), "-"], capture_output=True, text=True, check=True).stdout
    assert text.split() == "Wave AV office 0.125 Bold α = 0.3 s⁻¹".split()


@pytest.mark.skipif(not POPPLER, reason="poppler-utils is not installed")
def test_copied_text_of_ligatures_combining_marks_and_right_to_left_runs(tmp_path):
    scene = core.Scene(400, 120)
    lines = ["affine office flow", "e\u0301te\u0301 cafe\u0301", "x (a) \\ y"]
    for i, line in enumerate(lines):
        scene.add_text(10, 30 + 30 * i, line, 14)
    path = tmp_path / "f.pdf"
    path.write_bytes(scene.to_pdf())
    text = subprocess.run(["pdftotext", str(path), "-"], capture_output=True, text=True, check=True).stdout
    import unicodedata
    assert [unicodedata.normalize("NFC", ln) for ln in text.split("\n") if ln.strip()] == [
        unicodedata.normalize("NFC", ln) for ln in lines]


def render_with(reader_name: str, path, out, dpi=200):
    """The PDF's page as the named reader draws it, as RGB."""
    if reader_name == "poppler":
        subprocess.run(["pdftoppm", "-r", str(dpi), "-png", "-singlefile", str(path), str(out)[:-4]], check=True)
    elif reader_name == "mupdf":
        subprocess.run(["mutool", "draw", "-q", "-r", str(dpi), "-o", str(out), str(path)], check=True,
                       capture_output=True)
    else:
        subprocess.run(["gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", f"-r{dpi}",
                        "-dTextAlphaBits=4", "-dGraphicsAlphaBits=4", f"-sOutputFile={out}", str(path)], check=True)
    return np.asarray(Image.open(out).convert("RGB")).astype(float)


READERS = [pytest.param("poppler", marks=pytest.mark.skipif(not POPPLER, reason="poppler-utils is not installed")),
           pytest.param("mupdf", marks=pytest.mark.skipif(not MUTOOL, reason="mupdf-tools is not installed")),
           pytest.param("ghostscript", marks=pytest.mark.skipif(not GHOSTSCRIPT, reason="ghostscript is not installed"))]


@pytest.mark.parametrize("reader_name", READERS)
def test_readers_render_what_the_raster_renderer_draws(tmp_path, reader_name):
    scene = figure()
    path = tmp_path / "f.pdf"
    path.write_bytes(scene.to_pdf())
    theirs = render_with(reader_name, path, tmp_path / "f.png")
    ours = np.asarray(Image.open(io.BytesIO(scene.to_png(dpi=200))).convert("RGB")).astype(float)
    assert abs(ours.shape[0] - theirs.shape[0]) <= 1 and abs(ours.shape[1] - theirs.shape[1]) <= 1
    h, w = min(ours.shape[0], theirs.shape[0]), min(ours.shape[1], theirs.shape[1])
    diff = np.abs(ours[:h, :w] - theirs[:h, :w])
    assert diff.mean() < 2.5
    assert (diff.max(axis=2) > 64).mean() < 0.02


@pytest.mark.parametrize("reader_name", READERS)
def test_a_translucent_stroke_shows_the_fill_beneath_in_every_reader(tmp_path, reader_name):
    scene = core.Scene(100, 100)
    scene.add_path([(20, 20), (80, 20), (80, 80), (20, 80)], close=True, fill_color=(0, 0, 255, 255),
                   stroke_color=(255, 0, 0, 128), stroke_width=16)
    path = tmp_path / "f.pdf"
    path.write_bytes(scene.to_pdf())
    theirs = render_with(reader_name, path, tmp_path / "f.png", dpi=72)
    ours = np.asarray(Image.open(io.BytesIO(scene.to_png(dpi=72))).convert("RGB")).astype(float)
    # Inside the stroke, over the fill: red at half opacity over blue, not over white.
    assert np.abs(theirs[22, 50] - ours[22, 50]).max() <= 3, (theirs[22, 50], ours[22, 50])
    assert np.abs(ours[22, 50] - (128, 0, 127)).max() <= 2


# Every script of a page of mixed scripts, with a face for it on the machine (./run test installs
# them), drawn with the missing glyph too, as each extractor reads it.
LINES = ["Latin àéîõü ŒÆ office", "Ελληνικά αβγ", "Кириллица ёж", "A一二三B", "漢字かな混じり",
         "नमस्ते दुनिया", "e\u0301te\u0301 cafe\u0301", "x (a) \\ y", "한국어 no face", "∑ √x ≤ ∞",
         "A\U0001D800\U0001D801B"]
RIGHT_TO_LEFT = ["مرحبا بالعالم", "שלום עולם"]


def extract(tool: str, pdf: bytes, tmp_path) -> list[str]:
    path = tmp_path / "t.pdf"
    path.write_bytes(pdf)
    if tool == "pdftotext":
        out = subprocess.run(["pdftotext", "-layout", str(path), "-"], capture_output=True, text=True, check=True).stdout
    elif tool == "mutool":
        out = subprocess.run(["mutool", "draw", "-q", "-F", "txt", str(path)], capture_output=True, text=True,
                             check=True).stdout
    else:
        out = reader(pdf).pages[0].extract_text()
    return [ln.strip() for ln in out.splitlines() if ln.strip()]


@pytest.mark.parametrize("tool", [
    pytest.param("pdftotext", marks=pytest.mark.skipif(not POPPLER, reason="poppler-utils is not installed")),
    pytest.param("mutool", marks=pytest.mark.skipif(not MUTOOL, reason="mupdf-tools is not installed")),
    "pypdf"])
def test_every_extractor_reads_the_text_of_every_script(tmp_path, tool):
    import unicodedata
    # MuPDF's text device puts right-to-left runs in visual order.
    lines = LINES + (RIGHT_TO_LEFT if tool != "mutool" else [])
    if tool == "mutool":
        # MuPDF before 1.22 reads no /ActualText, and places a split vowel's text where the
        # glyph's own advance ends: it reads the Devanagari line with an extra space.
        lines = [ln for ln in lines if ln != "नमस्ते दुनिया"]
    scene = core.Scene(400, 30 * len(lines) + 20)
    for i, line in enumerate(lines):
        scene.add_text(10, 30 + 30 * i, line, 14)
    pdf = scene.to_pdf()
    assert "/ActualText" not in content(pdf)  # every run reads right from its glyphs alone
    # pdftotext marks a right-to-left line with embedding controls around it: no text of ours.
    got = [ln.strip("\u202a\u202b\u202c") for ln in extract(tool, pdf, tmp_path)]
    nfc = lambda s: unicodedata.normalize("NFC", s)
    assert [nfc(ln) for ln in got] == [nfc(ln) for ln in lines]


def test_the_missing_glyph_reads_as_each_character_it_stands_for():
    signs = "\U0001D800\U0001D801\U0001D802"  # in no face of the machine: each is the missing glyph
    scene = core.Scene(300, 60)
    assert scene.missing_glyphs(signs) == list(signs)
    scene.add_text(5, 20, f"A{signs}B", 12)
    scene.add_text(5, 40, f"{signs[2]}C", 12)
    pdf = scene.to_pdf()
    (font,) = [f.get_object() for f in reader(pdf).pages[0]["/Resources"]["/Font"].values()]
    cmap = font["/ToUnicode"].get_object().get_data().decode()
    targets = re.findall(r"<[0-9A-F]{4}><([0-9A-F]+)>", cmap)
    # One code for each character the missing glyph stands for; the repeat reuses its code.
    for sign in signs:
        assert targets.count(sign.encode("utf-16-be").hex().upper()) == 1
    assert reader(pdf).pages[0].extract_text().split() == [f"A{signs}B", f"{signs[2]}C"]


# ---- Tagging and metadata --------------------------------------------------------------------------

def figure_element(pdf: bytes):
    root = reader(pdf).trailer["/Root"]
    tree = root["/StructTreeRoot"]
    kids = tree["/K"]
    assert len(kids) == 1
    fig = kids[0].get_object()
    assert fig["/S"] == "/Figure" and fig["/K"] == 0
    assert tree["/ParentTree"]["/Nums"][1][0].get_object() == fig
    return root, fig


@pytest.mark.parametrize("title, alt", [
    ("Plain title", "A line plot"),
    ("Parens (a) and \\ backslash", "Alt with (unbalanced ( and \\"),
    ("Ünïcode – 温度 𝛼", "Ελληνικά 𝛽"),
    ("lone \ud800 surrogate", "\udfff"),
    ("", ""),
    ("", "Alt as title"),
    (None, None),
])
def test_tagged_figure_alt_language_and_title(title, alt):
    scene = figure()
    pdf = scene.to_pdf(tagged=True, title=title, alt=alt)
    root, fig = figure_element(pdf)
    clean = lambda s: re.sub("[\ud800-\udfff]", "\ufffd", s)
    assert fig["/Alt"] == clean("figure" if alt is None else alt)
    assert root["/Lang"] == "en" and root["/MarkInfo"]["/Marked"] == True  # noqa: E712
    # A tagged document always shows a title: the one given, else the alt text, else "Figure".
    shown = clean(title or alt or "Figure")
    r = reader(pdf)
    assert r.metadata.get("/Title") == shown and r.metadata.creator == "corvaxel"
    assert root["/ViewerPreferences"]["/DisplayDocTitle"] == True  # noqa: E712
    xmp = r.trailer["/Root"]["/Metadata"].get_object().get_data()
    tree = ET.fromstring(xmp[xmp.index(b"<x:xmpmeta"):xmp.index(b"</x:xmpmeta>") + 12])
    ns = {"rdf": "http://www.w3.org/1999/02/22-rdf-syntax-ns#", "dc": "http://purl.org/dc/elements/1.1/"}
    assert tree.find(".//dc:title/rdf:Alt/rdf:li", ns).text == shown
    assert tree.find(".//dc:language/rdf:Bag/rdf:li", ns).text == "en"
    assert r.pages[0]["/StructParents"] == 0
    assert content(pdf).count("/Figure<</MCID 0>>BDC") == 1 and content(pdf).rstrip().endswith("EMC")


@pytest.mark.parametrize("title", [None, "", "Temperatures"])
def test_tagged_documents_pass_the_accessibility_checkpoints(title):
    scene = figure()
    scene.add_text(20, 40, "مرحبا नमस्ते", 12)  # runs that carry their real text, inside the figure
    pdf = scene.to_pdf(tagged=True, title=title, alt="A wave")
    r = reader(pdf)
    root = r.trailer["/Root"]
    assert root["/MarkInfo"]["/Marked"] == True and root["/Lang"] == "en"  # noqa: E712
    assert root["/ViewerPreferences"]["/DisplayDocTitle"] == True  # noqa: E712
    tree = root["/StructTreeRoot"]
    fig = tree["/K"][0].get_object()
    assert fig["/S"] == "/Figure" and fig["/Alt"] == "A wave"
    assert tree["/ParentTree"]["/Nums"][1][0].get_object() == fig
    assert r.metadata.title == (title or "A wave")
    xmp = root["/Metadata"].get_object().get_data()
    meta = ET.fromstring(xmp[xmp.index(b"<x:xmpmeta"):xmp.index(b"</x:xmpmeta>") + 12])
    ns = {"rdf": "http://www.w3.org/1999/02/22-rdf-syntax-ns#", "dc": "http://purl.org/dc/elements/1.1/",
          "pdfuaid": "http://www.aiim.org/pdfua/ns/id/"}
    assert meta.find(".//pdfuaid:part", ns).text == "1"
    assert meta.find(".//dc:title/rdf:Alt/rdf:li", ns).text == (title or "A wave")

    # Every painting operator lies inside the Figure's marked content, in the page and in the
    # forms it draws (which inherit it).
    from pypdf.generic import ContentStream
    ops = ContentStream(r.pages[0].get_contents(), r).operations
    depth, figure_open = 0, False
    painting = {b"f", b"f*", b"S", b"B", b"B*", b"TJ", b"Tj", b"Do", b"sh"}
    for operands, op in ops:
        if op == b"BDC":
            depth += 1
            figure_open = figure_open or (operands[0] == "/Figure" and operands[1]["/MCID"] == 0)
        elif op == b"EMC":
            depth -= 1
        elif op in painting:
            assert figure_open and depth >= 1, op
    assert depth == 0

    # Every font embedded, with a Unicode map that covers every code the content uses.
    fonts = r.pages[0]["/Resources"]["/Font"]
    used = {}
    current = None
    forms = [x.get_object() for x in r.pages[0]["/Resources"].get("/XObject", {}).values()]
    for stream in [ops] + [ContentStream(f, r).operations for f in forms if f["/Subtype"] == "/Form"]:
        for operands, op in stream:
            if op == b"Tf":
                current = operands[0]
            elif op == b"TJ":
                for item in operands[0]:
                    if isinstance(item, bytes) or hasattr(item, "original_bytes"):
                        raw = item if isinstance(item, bytes) else item.original_bytes
                        used.setdefault(current, set()).update(raw[i:i + 2].hex().upper() for i in range(0, len(raw), 2))
    assert used
    for name, codes in used.items():
        font = fonts[name].get_object()
        descriptor = font["/DescendantFonts"][0].get_object()["/FontDescriptor"].get_object()
        assert any(k in descriptor for k in ("/FontFile2", "/FontFile3")), name
        cmap = font["/ToUnicode"].get_object().get_data().decode()
        mapped = set(re.findall(r"<([0-9A-F]{4})><[0-9A-F]+>", cmap))
        assert codes <= mapped, (name, codes - mapped)


def test_tagged_defaults_and_untagged_documents():
    scene = figure()
    root, fig = figure_element(scene.to_pdf(tagged=True))
    assert fig["/Alt"] == "figure" and root["/Lang"] == "en"
    untagged = reader(scene.to_pdf(title="ignored", alt="ignored"))
    assert untagged.metadata is None
    assert "/StructTreeRoot" not in untagged.trailer["/Root"] and "/Lang" not in untagged.trailer["/Root"]


def test_exports_are_byte_identical_and_run_side_by_side():
    scene = figure()
    first = scene.to_pdf(tagged=True, title="t")
    results = []
    threads = [threading.Thread(target=lambda: results.append(scene.to_pdf(tagged=True, title="t"))) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [first] * 4


# ---- What the page holds ---------------------------------------------------------------------------

def test_groups_push_only_what_they_need():
    scene = core.Scene(100, 100)
    scene.begin_group(1, 0, 0, 1, 0, 0)
    scene.add_path([(0, 0), (10, 10)], stroke_color=BLACK)
    scene.end_group()
    ops = content(scene.to_pdf()).split("\n")
    assert ops == ["1 0 0 -1 0 100 cm", "1 j", "4 M", "0 0 m", "10 10 l", "S", ""]


@pytest.mark.parametrize("opacity, groups", [(0.5, 1), (1.0, 0), (1.5, 0), (math.nan, 0), (0.0, 1)])
def test_opacity_groups(opacity, groups):
    scene = core.Scene(100, 100)
    scene.begin_group(1, 0, 0, 1, 0, 0, opacity=opacity)
    scene.add_path([(0, 0), (50, 0), (50, 50)], close=True, fill_color=RED)
    scene.end_group()
    pdf = scene.to_pdf()
    forms = [x for x in xobjects(pdf).values() if "/Group" in x]
    assert len(forms) == groups
    if groups:
        assert forms[0]["/Group"]["/S"] == "/Transparency"
        states = reader(pdf).pages[0]["/Resources"]["/ExtGState"]
        assert [float(s["/ca"]) for s in states.values()] == [opacity]
        assert "f" in forms[0].get_data().decode().split("\n")


def test_negative_opacity_draws_nothing_like_the_other_backends():
    scene = core.Scene(100, 100)
    scene.begin_group(1, 0, 0, 1, 0, 0, opacity=-0.5)
    scene.add_path([(0, 0), (50, 0), (50, 50)], close=True, fill_color=RED)
    scene.end_group()
    assert content(scene.to_pdf()).strip() == "1 0 0 -1 0 100 cm"
    png = np.asarray(Image.open(io.BytesIO(scene.to_png(dpi=72))))
    assert (png[..., :3] == 255).all()


def test_markers_share_one_form_with_and_without_their_own_colours():
    xs = np.linspace(0, 1, 10_000)
    scene = core.Scene(200, 200)
    scene.add_markers_xform(xs, xs, 100, 10, 100, 10, "o", 6, BLUE)
    forms = xobjects(scene.to_pdf())
    assert len(forms) == 1
    assert content(scene.to_pdf()).count(" Do Q") == 10_000
    colored = core.Scene(200, 200)
    colored.add_markers_xform_colored(xs, xs, 100, 10, 100, 10, "o", 6, [RED, BLUE] * 5000)
    pdf = colored.to_pdf()
    (form,) = xobjects(pdf).values()
    # The form paints in the colour set before each placement: it sets none itself.
    assert re.search(r"\b(rg|RG|gs)\b", form.get_data().decode()) is None
    ops = content(pdf)
    assert ops.count(" Do Q") == 10_000 and ops.count("\nf\n") == 0
    assert ops.count("0 0 1 rg") == 5000 and ops.count("1 0 0 rg") == 5000


def test_a_hundred_thousand_coloured_markers_stay_within_what_pypdf_parses():
    n = 100_000
    rng = np.random.default_rng(3)
    xs, ys = rng.random(n), rng.random(n)
    colors = [tuple(int(v) for v in c) + (255,) for c in rng.integers(0, 256, (n, 3))]
    scene = core.Scene(300, 300)
    scene.add_markers_xform_colored(xs, ys, 280, 10, 280, 10, "o", 4, colors)
    scene.add_text(10, 290, "scatter", 10)
    pdf = scene.to_pdf()
    page = reader(pdf).pages[0]
    assert page.extract_text().strip() == "scatter"
    # Placements go in forms of their own, each a stream pypdf parses within its budget.
    forms = [x for x in xobjects(pdf).values() if " Do" in x.get_data().decode()]
    assert len(forms) == 5
    from pypdf.generic import ContentStream
    assert sum(len(ContentStream(f, None).operations) for f in forms) > 4 * n


@pytest.mark.parametrize("fill, stroke, painted", [
    ((0, 0, 255, 255), (255, 0, 0, 128), ["f", "S"]), ((0, 0, 255, 128), (255, 0, 0, 255), ["f", "S"]),
    ((0, 0, 255, 255), (255, 0, 0, 255), ["B"])])
def test_translucent_fill_and_stroke_are_painted_one_after_the_other(fill, stroke, painted):
    scene = core.Scene(100, 100)
    scene.add_path([(20, 20), (80, 20), (80, 80)], close=True, fill_color=fill, stroke_color=stroke, stroke_width=10)
    ops = [ln for ln in content(scene.to_pdf()).splitlines() if ln in ("f", "S", "B")]
    assert ops == painted


@pytest.mark.parametrize("size, extent, expect", [
    ((10, 10), (300, 300), (833, 833)), ((2000, 2000), (300, 300), (833, 833)), ((300, 300), (300, 300), (300, 300))])
def test_images_are_embedded_at_the_resolution_the_dpi_asks_for(size, extent, expect):
    scene = core.Scene(400, 400)
    rgba = np.random.default_rng(1).integers(0, 256, (size[1], size[0], 4), dtype=np.uint8)
    scene.add_image(rgba.tobytes(), *size, 5, 6, *extent)
    (image,) = xobjects(scene.to_pdf(dpi=200)).values()
    assert (image["/Width"], image["/Height"]) == expect
    assert image["/SMask"].get_object()["/Width"] == expect[0]


def test_images_keep_their_pixels_and_opaque_ones_have_no_mask():
    scene = core.Scene(40, 30)
    rgba = np.random.default_rng(2).integers(0, 256, (3, 4, 4), dtype=np.uint8)
    opaque = rgba.copy()
    opaque[..., 3] = 255
    scene.add_image(rgba.tobytes(), 4, 3, 0, 0, 4, 3)
    scene.add_image(opaque.tobytes(), 4, 3, 10, 0, 4, 3)
    a, b = xobjects(scene.to_pdf()).values()
    assert a.get_data() == rgba[..., :3].tobytes() and a["/SMask"].get_object().get_data() == rgba[..., 3].tobytes()
    assert b.get_data() == opaque[..., :3].tobytes() and "/SMask" not in b


def test_images_that_cannot_be_drawn_are_left_out():
    scene = core.Scene(50, 50)
    scene.add_image(b"", 0, 5, 0, 0, 10, 10)
    scene.add_image(b"\0" * 35, 3, 3, 0, 0, 10, 10)
    scene.add_image(b"\0" * 4, 2**32 - 1, 2**32 - 1, 0, 0, 10, 10)
    scene.add_image(b"\xff" * 16, 2, 2, 0, 0, 0, 10)
    scene.add_image(b"\xff" * 16, 2, 2, math.nan, 0, 10, 10)
    scene.add_path([(0, 0), (5, 5)], stroke_color=BLACK)
    pdf = scene.to_pdf()
    assert xobjects(pdf) == {} and content(pdf).endswith("S\n")


@pytest.mark.parametrize("dash, pattern", [([3], None), (None, None), ([6, 2.5], "[6 2.5] 0 d"), ([-1, 2], None)])
def test_dash_lists_the_raster_renderer_cannot_use_stroke_solid(dash, pattern):
    scene = core.Scene(50, 50)
    scene.add_path([(0, 0), (40, 40)], stroke_color=BLACK, dash=dash)
    dashes = [op for op in content(scene.to_pdf()).split("\n") if op.endswith(" d")]
    assert dashes == ([pattern] if pattern else [])


def test_paths_that_convert_to_nothing_are_not_drawn():
    scene = core.Scene(50, 50)
    scene.add_path([(0, 0), (math.nan, 1), (2, 2)], stroke_color=BLACK)
    scene.add_path([(0, 0), (1e39, 1)], stroke_color=BLACK)  # past single precision
    scene.add_path([(3, 3)], stroke_color=BLACK)
    for scale in (math.inf, 1e39):  # the second is finite, but not in single precision
        scene.begin_group(scale, 0, 0, 1, 0, 0)
        scene.add_path([(0, 0), (1, 1)], stroke_color=BLACK)
        scene.end_group()
    scene.add_markers_xform([1e39], [1.0], 1, 0, 1, 0, "o", 6, BLUE)
    scene.add_markers_xform_colored([1e39], [1.0], 1, 0, 1, 0, "o", 6, [BLUE])
    assert content(scene.to_pdf()).strip() == "1 0 0 -1 0 50 cm"


@pytest.mark.skipif(not QPDF, reason="qpdf is not installed")
def test_large_matrix_entries_are_written_as_reals(tmp_path):
    scene = core.Scene(50, 50)
    scene.begin_group(1e10, 0, 0, 1e10, 0, 0, opacity=0.5)
    scene.add_path([(0, 0), (1e-9, 1e-9)], stroke_color=BLACK, stroke_width=1e-10)
    scene.end_group()
    pdf = scene.to_pdf()
    (group,) = xobjects(pdf).values()
    box = [float(v) for v in group["/BBox"]]
    assert box[0] <= 0 and box[1] <= 0 and box[2] >= 50e-10 and box[3] >= 50e-10  # the page, in the group's space
    assert "10000000000. 0 0 10000000000. 0 0 cm" in content(pdf)
    # Coordinates keep their precision on the page: a thousandth of a point there.
    ops = group.get_data().decode().split("\n")
    assert "0.000000001 0.000000001 l" in ops and "0.0000000001 w" in ops
    path = tmp_path / "f.pdf"
    path.write_bytes(pdf)
    run = subprocess.run(["qpdf", "--check", str(path)], capture_output=True, text=True)
    assert run.returncode == 0 and "WARNING" not in run.stdout + run.stderr


@pytest.mark.parametrize("width, height, text", [(0, 100, "0 x 100"), (-5.5, 10, "-5.5 x 10"),
                                                 (math.nan, 10, "NaN x 10"), (10, math.inf, "10 x inf")])
def test_page_size_must_be_positive(width, height, text):
    with pytest.raises(ValueError, match=re.escape(f"figure size must be positive, got {text} pt")):
        core.Scene(width, height).to_pdf()


@pytest.mark.parametrize("width, height", [(100, 2e9), (1e19, 100), (1e39, 10), (3.4028235e38, 10)])
def test_pages_past_what_the_file_can_hold_are_refused(width, height):
    # The file writes numbers within 1e9: a larger page came out blank (its media box clamped,
    # its y flip not), and from 1e19 unreadable.
    with pytest.raises(ValueError, match=r"^figure size must be at most 1e\+09 pt on a PDF page, got "):
        core.Scene(width, height).to_pdf()


def test_the_largest_page_is_one_size_everywhere(tmp_path):
    scene = core.Scene(100, 1e9)
    scene.add_path([(0, 0), (100, 0), (100, 100)], fill_color=(0, 0, 0, 255), close=True)
    pdf = scene.to_pdf(tagged=True)
    (tmp_path / "tall.pdf").write_bytes(pdf)
    assert subprocess.run(["qpdf", "--check", str(tmp_path / "tall.pdf")], capture_output=True).returncode == 0
    assert reader(pdf).pages[0].mediabox.height == 1e9
    assert content(pdf).startswith("1 0 0 -1 0 1000000000 cm")


def test_arguments_are_checked():
    scene = core.Scene(10, 10)
    with pytest.raises(TypeError, match="argument 'title'"):
        scene.to_pdf(title=3)
    with pytest.raises(TypeError):
        scene.to_pdf(tagged=1)
    assert reader(scene.to_pdf(dpi=math.nan)).pages[0].mediabox.width == 10


def test_deeply_nested_groups():
    scene = core.Scene(50, 50)
    for _ in range(20_000):
        scene.begin_group(1, 0, 0, 1, 0.001, 0, opacity=0.99 if _ % 5000 == 0 else 1.0)
    scene.add_path([(0, 0), (10, 10)], stroke_color=BLACK)
    for _ in range(20_000):
        scene.end_group()
    pdf = scene.to_pdf()
    streams = [content(pdf)] + [x.get_data().decode() for x in xobjects(pdf).values()]
    assert sum(s.count(" cm\n") for s in streams) == 20_001 and len(streams) == 5
    assert sum(s.split("\n").count("q") - s.split("\n").count("Q") for s in streams) == 0


@pytest.mark.skipif(not POPPLER, reason="poppler-utils is not installed")
@pytest.mark.parametrize("fontset, name", [("sans", "FiraMath"), ("stix", "STIXTwoMath")])
def test_cff_math_faces_embed_as_opentype_cid_fonts(tmp_path, fontset, name):
    before = core.get_mathtext_fontset()
    core.set_mathtext_fontset(fontset)
    try:
        scene = core.Scene(200, 60)
        scene.add_text(10, 40, "∑ ∫ ∮ x", 24, font="math")
    finally:
        core.set_mathtext_fontset(before)
    path = tmp_path / "m.pdf"
    path.write_bytes(scene.to_pdf())
    fonts = subprocess.run(["pdffonts", str(path)], capture_output=True, text=True, check=True).stdout
    (row,) = [ln for ln in fonts.splitlines()[2:] if name in ln]
    assert "CID Type 0C (OT)" in row and row.split()[-5:-2] == ["yes", "yes", "yes"]
    text = subprocess.run(["pdftotext", "-raw", str(path), "-"], capture_output=True, text=True, check=True).stdout
    assert text.split() == "∑ ∫ ∮ x".split()
    subprocess.run(["pdftoppm", "-r", "200", "-png", "-singlefile", str(path), str(tmp_path / "m")], check=True)
    theirs = np.asarray(Image.open(tmp_path / "m.png").convert("L")).astype(float)
    ours = np.asarray(Image.open(io.BytesIO(scene.to_png(dpi=200))).convert("L")).astype(float)
    h, w = min(ours.shape[0], theirs.shape[0]), min(ours.shape[1], theirs.shape[1])
    assert (theirs < 128).sum() > 500 and np.abs(ours[:h, :w] - theirs[:h, :w]).mean() < 3
