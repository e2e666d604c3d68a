"""Host font resolution under controlled font configurations.

Each case runs the module in a fresh process whose FONTCONFIG_FILE names a configuration and a font
folder made here, so the result never depends on what the machine has installed, and the
process-wide font state starts anew.
"""
from __future__ import annotations

import io
import json
import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest
from fontTools.ttLib import TTCollection, TTFont

FONTS = Path(__file__).resolve().parent.parent / "data" / "fonts"


def face(source: str, family: str, style: str, weight: int, italic: bool, ascent: int | None = None) -> TTFont:
    """An embedded Liberation Sans face renamed into another family."""
    font = TTFont(FONTS / source)
    names = font["name"]
    for rec in list(names.names):
        if rec.nameID in (1, 2, 3, 4, 6, 16, 17):
            names.removeNames(nameID=rec.nameID)
    ps = f"{family.replace(' ', '')}-{style.replace(' ', '')}"
    for name_id, value in ((1, family), (2, style), (3, ps), (4, f"{family} {style}"), (6, ps)):
        names.setName(value, name_id, 3, 1, 0x409)
    bold = weight >= 700
    font["OS/2"].usWeightClass = weight
    font["OS/2"].fsSelection = (1 if italic else 0) | (32 if bold else 0) | (64 if not (bold or italic) else 0)
    font["head"].macStyle = (1 if bold else 0) | (2 if italic else 0)
    if ascent is not None:
        font["hhea"].ascent = ascent
    return font


def save(font: TTFont | TTCollection) -> bytes:
    out = io.BytesIO()
    font.save(out)
    return out.getvalue()


@pytest.fixture(scope="module")
def host(tmp_path_factory) -> Path:
    """A font folder with a family lacking italics, a collection, and a truncated file."""
    root = tmp_path_factory.mktemp("host")
    fonts = root / "fonts"
    fonts.mkdir()
    (fonts / "TestSans-Regular.ttf").write_bytes(save(face("LiberationSans-Regular.ttf", "Test Sans", "Regular", 400, False)))
    (fonts / "TestSans-Bold.ttf").write_bytes(save(face("LiberationSans-Bold.ttf", "Test Sans", "Bold", 700, False)))
    collection = TTCollection()
    collection.fonts = [face("LiberationSans-Regular.ttf", "Coll Sans", "Regular", 400, False, ascent=1700),
                        face("LiberationSans-Bold.ttf", "Coll Sans", "Bold", 700, False, ascent=2000)]
    (fonts / "CollSans.ttc").write_bytes(save(collection))
    # Cut inside the tables after the name table: the names still list the family.
    broken = save(face("LiberationSans-Regular.ttf", "Broken Sans", "Regular", 400, False))
    (fonts / "BrokenSans-Regular.ttf").write_bytes(broken[: len(broken) * 3 // 4])
    write_config(root)
    return root


def write_config(root: Path) -> Path:
    conf = root / "fonts.conf"
    conf.write_text(f"<?xml version='1.0'?>\n<fontconfig><dir>{root / 'fonts'}</dir>"
                    f"<cachedir>{root / 'cache'}</cachedir></fontconfig>\n")
    return conf


def probe(config: Path | str, body: str):
    """Runs `body` in a fresh interpreter (with `core` imported) and returns its `result`."""
    code = "import json, _corvaxel_core as core\n" + textwrap.dedent(body) + "\nprint(json.dumps(result))\n"
    env = {**os.environ, "FONTCONFIG_FILE": str(config)}
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


def test_resolution_under_a_controlled_configuration(host):
    result = probe(host / "fonts.conf", """
        import hashlib

        def drawn(kind):  # a fingerprint of the face: the picture of a word set in it
            page = core.Scene(120, 30)
            page.add_text(5, 20, "Hamburgefonts", 14, font=kind)
            return hashlib.sha1(page.to_png(dpi=72)).hexdigest()

        s = core.Scene(10, 10)
        result = {"default": [core.get_sans_serif(), core.resolved_font_name()]}
        for families in (["Test Sans"], ["Missing Family", "Test Sans"], ["test sans"], ["Missing Family"],
                         ["Broken Sans", "Test Sans"], ["Broken Sans"], ["Coll Sans"]):
            core.set_sans_serif(families)
            result[" | ".join(families)] = {
                "variants": core.resolved_font_variants(),
                "bytes": len(core.body_font_bytes()),
                "width": {k: s.measure_text("Hamburgefonts", 10, k)
                          for k in ("body", "body-bold", "body-italic", "body-bolditalic")},
                "ascent": {k: s.font_vmetrics(2048, k)[0] for k in ("body", "body-bold")},
                "drawn": {k: drawn(k) for k in ("body", "body-bold", "body-italic", "body-bolditalic")},
            }
    """)
    liberation = (FONTS / "LiberationSans-Regular.ttf").stat().st_size
    fonts = host / "fonts"
    assert result["default"] == [["Arial", "Helvetica", "Liberation Sans"], "Liberation Sans"]

    # A family without italic faces: the italic styles fall back to its upright faces.
    test = result["Test Sans"]
    assert [family for _, family in test["variants"]] == ["Test Sans"] * 4
    assert [sel for sel, _ in test["variants"]] == ["body", "body-bold", "body-italic", "body-bolditalic"]
    assert test["bytes"] == (fonts / "TestSans-Regular.ttf").stat().st_size
    drawn = test["drawn"]
    assert drawn["body-italic"] == drawn["body"]
    assert drawn["body-bolditalic"] == drawn["body-bold"] != drawn["body"]
    assert test["width"]["body-bold"] != test["width"]["body"]
    assert result["Missing Family | Test Sans"] == test

    # Missing and case-mismatched families end in the embedded faces, italics included.
    for key in ("test sans", "Missing Family", "Broken Sans"):
        assert [family for _, family in result[key]["variants"]] == ["Liberation Sans"] * 4, key
        assert result[key]["bytes"] == liberation
        assert len(set(result[key]["drawn"].values())) == 4
    # A truncated file is listed by the host but never picked.
    assert result["Broken Sans | Test Sans"] == test

    # A face inside a collection: the whole collection's bytes, each face with its own metrics.
    coll = result["Coll Sans"]
    assert [family for _, family in coll["variants"]] == ["Coll Sans"] * 4
    assert coll["bytes"] == (fonts / "CollSans.ttc").stat().st_size
    assert coll["ascent"] == {"body": 1700.0, "body-bold": 2000.0}


def test_a_font_file_gone_after_the_host_listed_it(tmp_path):
    fonts = tmp_path / "fonts"
    fonts.mkdir()
    gone = fonts / "GoneSans-Regular.ttf"
    gone.write_bytes(save(face("LiberationSans-Regular.ttf", "Gone Sans", "Regular", 400, False)))
    config = write_config(tmp_path)
    first = probe(config, 'core.set_sans_serif(["Gone Sans"]); result = core.resolved_font_name()')
    assert first == "Gone Sans"
    # Remove the file but keep the folder's time stamp, so the host's cached listing still names it.
    stamp = fonts.stat()
    gone.unlink()
    os.utime(fonts, ns=(stamp.st_atime_ns, stamp.st_mtime_ns))
    second = probe(config, """
        core.set_sans_serif(["Gone Sans"])
        result = [core.resolved_font_name(), len(core.body_font_bytes())]
    """)
    assert second == ["Liberation Sans", (FONTS / "LiberationSans-Regular.ttf").stat().st_size]


def test_the_fallback_chain_starts_with_the_math_face_of_its_first_use(tmp_path):
    config = write_config(tmp_path)
    (tmp_path / "fonts").mkdir()
    # U+2233 is in STIX Two Math only; U+2200 in both math faces.
    body = """
        s = core.Scene(10, 10)
        first = s.missing_glyphs("\\u2233\\u2200")
        core.set_mathtext_fontset("{after}")
        result = [first, s.missing_glyphs("\\u2233\\u2200"), core.get_mathtext_fontset()]
    """
    stix_first = probe(config, 'core.set_mathtext_fontset("stix")\n' + textwrap.dedent(body).format(after="sans"))
    assert stix_first == [[], [], "sans"]
    sans_first = probe(config, body.format(after="stix"))
    assert sans_first == [["\u2233"], ["\u2233"], "stix"]


def test_an_unreadable_configuration_file_still_finds_the_usual_folders(tmp_path):
    # fontconfig answers a missing file with its built-in configuration (the system's conf.d and
    # /usr/share/fonts); with no configuration at all the module scans those folders itself.
    dejavu = Path("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")
    result = probe(tmp_path / "no-such-fonts.conf", """
        before = core.resolved_font_name()
        core.set_sans_serif(["DejaVu Sans"])
        result = [before, core.resolved_font_name()]
    """)
    assert result[0] == "Liberation Sans"
    if not dejavu.exists():
        pytest.skip("no DejaVu Sans in /usr/share/fonts to find")
    assert result[1] == "DejaVu Sans"
