"""SVG documents as people open them: in a browser, in renderers that ignore embedded fonts
(rsvg-convert, resvg), with subset fonts, in every script, and through a screen reader."""
import base64
import io
import json
import os
import re
import shutil
import subprocess
import sys
import textwrap
import xml.etree.ElementTree as ET
from pathlib import Path

import numpy as np
import pytest
from fontTools.ttLib import TTFont
from PIL import Image

import _corvaxel_core as core

SVG = "{http://www.w3.org/2000/svg}"
XLINK = "{http://www.w3.org/1999/xlink}href"
ROOT = Path(__file__).resolve().parent.parent
DPI = 144
# Faces for the scripts the embedded fonts lack; ./run test installs them.
SCRIPT_FONTS = [Path("/usr/share/fonts/truetype/freefont"), Path("/usr/share/fonts/truetype/wqy")]

MIXED = ["Latin: Ça déjà vu, naïve façade, Ångström", "Greek: Καλημέρα κόσμε, αβγ", "Cyrillic: Привет, мир! Съешь же",
         "Arabic: مرحبا بالعالم", "Hebrew: שלום עולם", "Devanagari: नमस्ते दुनिया", "CJK: 你好，世界"]
MATH = r"Math: $\int_0^\infty e^{-x^2}dx = \frac{\sqrt{\pi}}{2}$"


def run_with_script_fonts(tmp: Path, body: str):
    """Runs `body` in a fresh interpreter whose font configuration holds the script faces, and
    returns its `result`."""
    missing = [str(d) for d in SCRIPT_FONTS if not d.is_dir()]
    assert not missing, f"faces for the mixed-script page are missing: {missing} (./run test installs them)"
    conf = tmp / "fonts.conf"
    conf.write_text("<?xml version='1.0'?>\n<fontconfig>" + "".join(f"<dir>{d}</dir>" for d in SCRIPT_FONTS)
                    + f"<cachedir>{tmp / 'cache'}</cachedir></fontconfig>\n")
    code = ("import json, sys\nsys.path.insert(0, %r)\nimport _corvaxel_core as core\n" % str(ROOT / "examples")
            + textwrap.dedent(body) + "\nprint(json.dumps(result))\n")
    done = subprocess.run([sys.executable, "-c", code], env={**os.environ, "FONTCONFIG_FILE": str(conf)},
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


@pytest.fixture(scope="module")
def documents(tmp_path_factory):
    """The mixed-script page, the text figure and both formula sheets: our PNG at 144 dpi and the
    SVG both ways, as files."""
    tmp = tmp_path_factory.mktemp("svg-readers")
    return run_with_script_fonts(tmp, f"""
        from pathlib import Path
        from math_sheet import math_sheet
        from text import text_figure

        def mixed():
            s = core.Scene(460.8, 260)
            default = core.get_sans_serif()
            for i, line in enumerate({MIXED!r}):
                # The fallback chain has no small CJK face: that line is set in one as the body face.
                core.set_sans_serif(["WenQuanYi Micro Hei"] if line.startswith("CJK") else default)
                s.add_text(15, 25 + 27 * i, line, 15)
            core.set_sans_serif(default)
            s.add_math(15, 224, {MATH!r}, 15)
            return s, "mixed"

        result = {{}}
        for name, build in [("mixed", mixed), ("text", text_figure), ("math-sans", lambda: math_sheet("sans")),
                            ("math-stix", lambda: math_sheet("stix"))]:
            scene = build()[0]
            out = {{"png": str(Path({str(tmp)!r}) / (name + ".png"))}}
            Path(out["png"]).write_bytes(scene.to_png(dpi={DPI}))
            for mode in ("text", "paths"):
                out[mode] = str(Path({str(tmp)!r}) / (name + "-" + mode + ".svg"))
                Path(out[mode]).write_text(scene.to_svg(text_as_paths=mode == "paths"), encoding="utf-8")
            result[name] = out
    """)


def rgb(source) -> np.ndarray:
    image = Image.open(source).convert("RGBA")
    flat = Image.new("RGBA", image.size, (255, 255, 255, 255))
    flat.alpha_composite(image)
    return np.asarray(flat.convert("RGB")).astype(float)


def render_rsvg(svg: Path) -> np.ndarray:
    out = svg.with_suffix(".rsvg.png")
    subprocess.run(["rsvg-convert", "-d", str(DPI), "-p", str(DPI), "-b", "white", "-o", str(out), str(svg)],
                   check=True, capture_output=True)
    return rgb(out)


def render_resvg(svg: Path) -> np.ndarray:
    import resvg_py
    return rgb(io.BytesIO(bytes(resvg_py.svg_to_bytes(svg_path=str(svg), dpi=DPI, background="white"))))


def render_chromium(svg: Path) -> np.ndarray:
    size = Image.open(svg.parent / (svg.name.rsplit("-", 1)[0] + ".png")).size
    shot = svg.with_suffix(".chromium.png")
    # The browser gets the host's font configuration and none of the sanitizer runtimes.
    env = {k: v for k, v in os.environ.items() if k not in ("FONTCONFIG_FILE", "LD_PRELOAD")}
    subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                    "--force-device-scale-factor=1.5", f"--window-size={-(-size[0] * 2 // 3)},{-(-size[1] * 2 // 3)}",
                    f"--screenshot={shot}", svg.as_uri()], check=True, capture_output=True, timeout=120, env=env)
    return rgb(shot)


READERS = {"rsvg": (render_rsvg, shutil.which("rsvg-convert")), "chromium": (render_chromium, shutil.which("chromium"))}
try:
    import resvg_py  # noqa: F401
    READERS["resvg"] = (render_resvg, True)
except ImportError:
    READERS["resvg"] = (render_resvg, None)


def share_over_32(ours: np.ndarray, theirs: np.ndarray) -> float:
    assert abs(ours.shape[0] - theirs.shape[0]) <= 1 and abs(ours.shape[1] - theirs.shape[1]) <= 1
    h, w = min(ours.shape[0], theirs.shape[0]), min(ours.shape[1], theirs.shape[1])
    return float((np.abs(ours[:h, :w] - theirs[:h, :w]).max(axis=2) > 32).mean())


@pytest.mark.parametrize("reader", sorted(READERS))
@pytest.mark.parametrize("name", ["mixed", "text", "math-sans", "math-stix"])
def test_glyphs_as_paths_look_alike_in_every_reader(documents, name, reader):
    render, available = READERS[reader]
    if not available:
        pytest.skip(f"{reader} is not installed (./run test installs it)")
    doc = documents[name]
    ours = rgb(doc["png"])
    assert share_over_32(ours, render(Path(doc["paths"]))) <= 0.015


@pytest.mark.skipif(shutil.which("chromium") is None, reason="chromium is not installed (./run test installs it)")
def test_a_browser_shapes_every_script_of_the_embedded_subsets_as_we_did(documents):
    # Arabic joined, Devanagari reordered, marks attached: line by line, the browser's picture of
    # the real text in the embedded subsets matches ours.
    ours = rgb(documents["mixed"]["png"])
    theirs = render_chromium(Path(documents["mixed"]["text"]))
    for i, line in enumerate(MIXED + [MATH]):
        top = int((25 + 27 * i - 17) * DPI / 72)
        band = slice(top, top + int(27 * DPI / 72))
        # Dense Latin differs in the browser's own anti-aliasing, as much with glyphs as paths.
        limit = 0.024 if line.split(":")[0] in ("Arabic", "Hebrew", "Devanagari") else 0.04
        assert share_over_32(ours[band], theirs[band]) <= limit, line


def test_the_mixed_page_embeds_each_face_as_a_subset_of_what_it_draws(documents):
    doc = Path(documents["mixed"]["text"]).read_text(encoding="utf-8")
    root = ET.fromstring(doc.encode("utf-8"))
    assert len(doc.encode()) < 200_000
    style = root.find(f"{SVG}defs/{SVG}style").text
    faces = {m.group(1): TTFont(io.BytesIO(base64.b64decode(m.group(2))))
             for m in re.finditer(r"font-family:'(CorvaxelFont\d+)';src:url\(data:font/ttf;base64,([^)]*)\)", style)}
    drawn: dict[str, set[str]] = {}
    for text in root.iter(f"{SVG}text"):
        family = re.match(r"'(CorvaxelFont\d+)'", text.get("font-family")).group(1)
        drawn.setdefault(family, set()).update(text.text)
    assert set(drawn) <= set(faces)
    for family, chars in drawn.items():
        cmap = faces[family].getBestCmap()
        # Every character the text draws, and not much beyond what the layout tables reach.
        assert {ord(c) for c in chars} <= set(cmap), family
        assert len(faces[family].getGlyphOrder()) < 4 * len(chars) + 40, family


@pytest.mark.parametrize("text, limit", [("Hi", 20_000), ("$x^2$", 40_000)])
def test_small_documents_stay_small(text, limit):
    scene = core.Scene(100, 40)
    (scene.add_math if "$" in text else scene.add_text)(10, 25, text, 12)
    assert len(scene.to_svg().encode()) <= limit


def test_glyphs_as_paths_are_defined_once_and_the_text_stays_readable():
    scene = core.Scene(200, 60)
    scene.add_text(10, 20, "lull & <lull>", 12, color=(200, 0, 0, 128))
    scene.add_text(10, 45, "ll", 20)
    doc = scene.to_svg(text_as_paths=True)
    root = ET.fromstring(doc.encode("utf-8"))
    assert "@font-face" not in doc and root.find(f".//{SVG}text") is None
    defs = {p.get("id"): p.get("d") for p in root.find(f"{SVG}defs")}
    assert len(defs) == 5  # l, u, &, <, >: the space has no outline
    groups = root.findall(f"{SVG}g")
    assert [g.get("aria-label") for g in groups] == ["lull & <lull>", "ll"]
    assert (groups[0].get("fill"), groups[0].get("opacity")) == ("#c80000", "0.502")
    uses = [[u.get(XLINK) for u in g] for g in groups]
    assert len(uses[0]) == 11 and len(uses[1]) == 2
    assert uses[0][0] == uses[0][3] == uses[1][0] and uses[0][0][1:] in defs
    # Scaled from font units to the size, y up, at the node's origin.
    m = re.fullmatch(r"matrix\(([^,]+),0,0,(-[^,]+),10,45\)", groups[1].get("transform"))
    assert m and float(m.group(1)) == -float(m.group(2)) == pytest.approx(20 / 2048)
    # Ids and order are fixed: two exports are the same document.
    assert doc == scene.to_svg(text_as_paths=True)


@pytest.mark.parametrize("kwargs, title, desc", [
    ({}, None, None),
    ({"title": "", "alt": ""}, None, None),
    ({"title": "Sales"}, "Sales", None),
    ({"alt": "Bars rising <fast> & steady"}, "Bars rising <fast> & steady", None),
    ({"title": "Sales", "alt": "Bars rising"}, "Sales", "Bars rising"),
    ({"title": "Same", "alt": "Same"}, "Same", None),
])
def test_title_and_alt_name_the_image_for_screen_readers(kwargs, title, desc):
    scene = core.Scene(50, 50)
    scene.add_path([(0, 0), (10, 10)], stroke_color=(0, 0, 0, 255))
    doc = scene.to_svg(**kwargs)
    root = ET.fromstring(doc.encode("utf-8"))
    if title is None:
        assert doc == scene.to_svg()
        assert root.get("role") is None and root.find(f"{SVG}title") is None
        return
    assert root.get("role") == "img"
    assert root.get("{http://www.w3.org/XML/1998/namespace}lang") == root.get("lang") == "en"
    assert root[0].tag == f"{SVG}title" and root[0].text == title and root[0].get("id") == "title"
    labelled = root.get("aria-labelledby").split()
    if desc is None:
        assert labelled == ["title"] and root.find(f"{SVG}desc") is None
    else:
        assert labelled == ["title", "desc"] and root[1].tag == f"{SVG}desc" and root[1].text == desc
