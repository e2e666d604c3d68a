"""The examples as their readers use them: every label of the gallery drawable on a host without
fonts, and the Dask example's partial counts and ranges equal to one call over all the points."""
import base64
import io
import json
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

import numpy as np
import pytest
from fontTools.ttLib import TTFont

import _corvaxel_core as core

ROOT = Path(__file__).resolve().parent.parent
EXAMPLES = ROOT / "examples"

# A font configuration that lists no font at all: the module is left with its embedded faces.
EMPTY_FONTCONFIG = """<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><cachedir>{cache}</cachedir></fontconfig>
"""

# Builds every figure of the gallery, and for each: the characters its labels lack a face for (the
# gallery's own count), and every text run of its SVG with the embedded font it names.
BARE_HOST_SCRIPT = r"""
import json, sys
sys.path.insert(0, sys.argv[1])
import _corvaxel_core as core
import labels
from gallery import line_figure
from analysis import analysis_figure
from animation import wave_frame
from colormaps import colormap_sheet, heatmap_figure
from math_sheet import math_sheet
from scatter_images import image_figure, scatter_figure
from text import text_figure

builders = {"line": line_figure, "analysis": analysis_figure, "scatter": scatter_figure,
            "images": image_figure, "heatmap": heatmap_figure, "colormaps": colormap_sheet,
            "text": text_figure, "math-sans": lambda: math_sheet("sans"),
            "math-stix": lambda: math_sheet("stix"), "animation": lambda: (wave_frame(0), "")}
result = {"body": core.resolved_font_name(), "figures": {}}
for name, build in builders.items():
    labels.DRAWN.clear()
    scene, _ = build()
    result["figures"][name] = {"missing": labels.undrawable(scene, labels.DRAWN),
                               "labels": len(labels.DRAWN), "svg": scene.to_svg()}
# The check itself must see what the embedded faces lack: a superscript minus, typed as text.
probe = core.Scene(10, 10)
labels.DRAWN.clear()
unit = "s" + chr(0x207B) + chr(0xB9)
labels.add_text(probe, 0, 5, unit, 5)
labels.add_math(probe, 0, 5, r"$\mathrm{s}^{-1}$ and " + unit + r" \$", 5)
result["probe"] = labels.undrawable(probe, labels.DRAWN)
json.dump(result, sys.stdout)
"""


def svg_runs(svg: str):
    """(text, cmap of the embedded font the run is drawn with) for every text run of the SVG."""
    cmaps = {}
    for family, data in re.findall(r"font-family:'([^']+)';src:url\(data:font/\w+;base64,([^)]+)\)", svg):
        cmaps[family] = TTFont(io.BytesIO(base64.b64decode(data)), lazy=True).getBestCmap()
    for element in ET.fromstring(svg).iter():
        if element.tag.endswith("}text") or element.tag == "text":
            family = element.get("font-family", "").split(",")[0].strip(" '\"")
            yield element.text or "", cmaps.get(family)


@pytest.fixture(scope="module")
def bare_host(tmp_path_factory):
    home = tmp_path_factory.mktemp("bare-host")
    config = home / "fonts.conf"
    config.write_text(EMPTY_FONTCONFIG.format(cache=home / "cache"), encoding="utf-8")
    env = {"FONTCONFIG_FILE": str(config), "HOME": str(home), "PATH": "/usr/bin:/bin"}
    for name in ("PYTHONPATH", "LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "CORVAXEL_SANITIZED"):
        if name in os.environ:
            env[name] = os.environ[name]
    done = subprocess.run([sys.executable, "-c", BARE_HOST_SCRIPT, str(EXAMPLES)], env=env,
                          capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def test_every_label_is_drawable_by_the_embedded_faces(bare_host):
    assert bare_host["body"] == "Liberation Sans"  # no host face was found
    assert bare_host["probe"] == ["\u207b"]  # the count sees a character no embedded face has
    for name, figure in bare_host["figures"].items():
        assert figure["labels"] > 0, name
        assert figure["missing"] == [], name


def test_every_svg_text_run_is_in_its_embedded_font(bare_host):
    # As a browser would draw the SVG: each run's characters looked up in the font it names. This
    # also covers text that did not go through the gallery's own count.
    for name, figure in bare_host["figures"].items():
        runs = list(svg_runs(figure["svg"]))
        assert runs, name
        for text, cmap in runs:
            assert cmap is not None, (name, text)
            lacking = sorted({c for c in text if ord(c) not in cmap and not c.isspace()})
            assert not lacking, (name, text, lacking)


@pytest.fixture(scope="module")
def dask_client():
    pytest.importorskip("dask.array")
    pytest.importorskip("distributed")
    sys.path.insert(0, str(EXAMPLES))
    import dask_hist2d

    with dask_hist2d.local_cluster(2) as client:
        assert len(client.scheduler_info()["workers"]) == 2
        yield dask_hist2d, client


def test_dask_partial_counts_and_ranges_equal_one_call(dask_client):
    example, client = dask_client
    n = 10_000_000
    # Ten chunks, and values that every reduction must skip, in some chunks only.
    xs, ys = example.points(n, chunk=1_000_000)
    xs = xs.map_blocks(lambda b: np.where(b > 3.9, np.nan, np.where(b < -4.2, -np.inf, b)), dtype=float)
    counts = example.binned(xs, ys).compute()
    xr, yr = (tuple(r) for r in client.compute([example.value_range(xs), example.value_range(ys)], sync=True))

    x_all, y_all = xs.compute(), ys.compute()
    whole = np.array(core.hist2d(x_all, y_all, example.NX, example.NY, *example.XLIM, *example.YLIM))
    assert counts.shape == (example.NY, example.NX)
    assert np.array_equal(counts.ravel(), whole)
    assert 0.9 * n < counts.sum() < n
    assert xr == core.data_range(x_all) and yr == core.data_range(y_all)
    assert np.isfinite(xr).all()


def test_dask_chunk_range_without_finite_values(dask_client):
    # A chunk with nothing finite adds nothing to the combined range.
    import dask.array as da

    example, _ = dask_client
    values = da.from_array(np.array([np.nan, np.inf, 2.0, -1.0, np.nan, np.nan]), chunks=2)
    assert tuple(example.value_range(values).compute()) == (-1.0, 2.0)
    assert np.isnan(example.chunk_range(np.array([np.nan]))).all()


def test_dask_example_writes_its_figure(dask_client, tmp_path):
    example, client = dask_client
    counts, _, _ = example.run(client, 200_000, chunk=50_000)
    target = tmp_path / "dask_hist2d.png"
    target.write_bytes(example.figure(counts, 200_000).to_png(dpi=72))
    from PIL import Image

    image = Image.open(target)
    assert image.format == "PNG" and image.size[0] in (460, 461)
    assert len(image.convert("RGB").getcolors(1 << 20)) > 50  # the colormapped counts, not a blank page
