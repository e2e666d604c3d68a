"""PNG and APNG files from the encoder, read back by Pillow and checked by pngcheck.

The encoder has no Python entry point yet, so the files come from the C++ tool built beside the
module (corvaxel_bench_png), fed with raw RGBA pixels.
"""
from __future__ import annotations

import shutil
import subprocess
from pathlib import Path

import numpy as np
import pytest
from PIL import Image

import _corvaxel_core

TOOL = Path(_corvaxel_core.__file__).resolve().parent.parent / "corvaxel_bench_png"
pytestmark = pytest.mark.skipif(not TOOL.exists(), reason="the encoder tool is not built")


def tool(*args) -> subprocess.CompletedProcess:
    return subprocess.run([str(TOOL), *map(str, args)], capture_output=True, text=True)


def pngcheck(path: Path) -> None:
    assert shutil.which("pngcheck"), "pngcheck is not installed (./run installs it)"
    done = subprocess.run(["pngcheck", "-q", str(path)], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


def image(w: int, h: int, seed: int) -> np.ndarray:
    """White page with a gradient band, noise and fully transparent pixels of any colour."""
    rng = np.random.default_rng(seed)
    px = np.full((h, w, 4), 255, np.uint8)
    ys, xs = np.mgrid[0:h, 0:w]
    band = (xs // 5 + ys // 3) % 3
    px[band == 1, 0] = (xs * 7 % 256)[band == 1]
    px[band == 1, 1] = (ys * 3 % 256)[band == 1]
    noise = rng.integers(0, 256, (h, w, 4), dtype=np.uint8)
    px[band == 2] = noise[band == 2]
    return px


def write_raw(tmp_path: Path, name: str, px: np.ndarray) -> Path:
    path = tmp_path / f"{name}.rgba"
    px.tofile(path)
    return path


@pytest.mark.parametrize("w,h", [(1, 1), (3, 2), (1280, 960), (70000, 1), (1, 70000)])
def test_png_decodes_to_the_same_pixels(tmp_path, w, h):
    px = image(w, h, w + h)
    out = tmp_path / "out.png"
    done = tool("png", write_raw(tmp_path, "in", px), w, h, 7874, out)
    assert done.returncode == 0, done.stderr
    pngcheck(out)
    with Image.open(out) as im:
        assert im.format == "PNG" and im.mode == "RGBA" and im.size == (w, h)
        assert [round(d) for d in im.info["dpi"]] == [200, 200]
        np.testing.assert_array_equal(np.asarray(im), px)


@pytest.mark.parametrize("frames,infinite", [(3, True), (3, False), (1, True)])
def test_apng_decodes_frame_by_frame(tmp_path, frames, infinite):
    w, h = 120, 2300  # over 256 KiB of filtered data per frame: several pieces each
    pxs = [image(w, h, seed) for seed in range(frames)]
    raws = [write_raw(tmp_path, f"f{i}", px) for i, px in enumerate(pxs)]
    out = tmp_path / "out.png"
    done = tool("apng", out, w, h, 2835, 1, 10, int(infinite), *raws)
    assert done.returncode == 0, done.stderr
    pngcheck(out)
    with Image.open(out) as im:
        assert im.format == "PNG" and im.size == (w, h)
        assert getattr(im, "n_frames", 1) == frames
        if frames > 1:
            assert im.info["loop"] == (0 if infinite else 1)
        for k, px in enumerate(pxs):
            im.seek(k)
            assert im.info["duration"] == 100
            np.testing.assert_array_equal(np.asarray(im.convert("RGBA")), px)


def test_wrong_lengths_are_reported(tmp_path):
    short = write_raw(tmp_path, "short", np.zeros(15, np.uint8))
    good = write_raw(tmp_path, "good", np.zeros(16, np.uint8))
    done = tool("png", short, 2, 2, 2835, tmp_path / "x.png")
    assert done.returncode == 1
    assert done.stderr.strip() == "pixel buffer is 15 bytes, expected 16 for 2 x 2"
    done = tool("apng", tmp_path / "x.png", 2, 2, 2835, 1, 10, 1, good, good, good, short)
    assert done.returncode == 1
    assert done.stderr.strip() == "frame 3 is 15 bytes, expected 16 for 2 x 2"
    assert not (tmp_path / "x.png").exists()
