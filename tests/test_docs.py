"""The documentation stays true: the README's example runs as written and writes the four files it
promises, docs/api.md is what the generator makes from the module today, and the tree keeps its
header convention."""
import importlib.util
import io
import re
import subprocess
import sys
from pathlib import Path

from PIL import Image
from pypdf import PdfReader

import _corvaxel_core as core

ROOT = Path(__file__).resolve().parent.parent


def readme_example() -> str:
    """The first Python block of the README's "A first figure" section."""
    text = (ROOT / "README.md").read_text(encoding="utf-8")
    section = text[text.index("## A first figure"):]
    match = re.search(r"```python\n(.*?)```", section, re.S)
    assert match, "the README has no example block"
    return match.group(1)


def test_readme_example_runs_as_written(tmp_path):
    result = subprocess.run([sys.executable, "-c", readme_example()], cwd=tmp_path, capture_output=True, text=True)
    assert result.returncode == 0, result.stderr

    png = Image.open(tmp_path / "figure.png")
    assert png.format == "PNG" and png.size == (800, 500)  # 400 x 250 points at 144 dpi
    pixels = png.convert("RGB")
    assert (31, 119, 180) in {c for _, c in pixels.getcolors(1 << 20)}  # the curve, solid inside the stroke

    svg = (tmp_path / "figure.svg").read_text(encoding="utf-8")
    assert svg.startswith("<?xml") or svg.startswith("<svg")
    assert "<text" in svg and 'width="400' in svg
    drawn = subprocess.run(["rsvg-convert", "-d", "72", "-p", "72", str(tmp_path / "figure.svg")], capture_output=True)
    assert drawn.returncode == 0 and Image.open(io.BytesIO(drawn.stdout)).size == (400, 250)

    pdf = PdfReader(tmp_path / "figure.pdf")
    assert len(pdf.pages) == 1
    assert [float(v) for v in pdf.pages[0].mediabox] == [0, 0, 400, 250]
    assert "A first figure" in pdf.pages[0].extract_text()
    assert pdf.metadata.title == "A first figure"

    gif = Image.open(tmp_path / "figure.gif")
    assert gif.format == "GIF" and gif.size == (800, 500) and gif.n_frames == 1


def test_api_reference_is_current():
    spec = importlib.util.spec_from_file_location("api_reference", ROOT / "tools" / "api_reference.py")
    tool = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(tool)
    expected = tool.render(core, tool.STUB.read_text(encoding="utf-8"))
    assert (ROOT / "docs" / "api.md").read_text(encoding="utf-8") == expected, \
        "docs/api.md is out of date: run ./run docs (or python tools/api_reference.py)"
    # Every name the module registers has its entry, so a new function cannot go undocumented.
    for name in vars(core):
        if not name.startswith("_"):
            assert f"### {name}\n" in expected


def test_zlib_ng_licence_is_the_text_of_the_source_built():
    # The wheel's metadata lists the licence files that pyproject.toml names, so zlib-ng's (linked
    # into the module) is kept in licenses/: it must stay the text of the source distribution the
    # build fetched.
    fetched = Path(core.__file__).resolve().parent.parent / "_deps" / "zlibng-src" / "src" / "zlib_ng" / "zlib-ng"
    assert (ROOT / "licenses" / "zlib-ng-LICENSE.txt").read_bytes() == (fetched / "LICENSE.md").read_bytes()


def test_no_folder_includes_another_folders_internal_headers():
    """`x/name_p.hpp` is internal to src/core/x/: only that folder (and the C++ tests) include it."""
    core = ROOT / "src" / "core"
    stray = []
    for source in sorted((ROOT / "src").rglob("*.[ch]pp")):
        for folder, name in re.findall(r'#include "(\w+)/(\w+_p\.hpp)"', source.read_text(encoding="utf-8")):
            if source.parent != core / folder:
                stray.append(f"{source.relative_to(ROOT)} includes {folder}/{name}")
    assert not stray
