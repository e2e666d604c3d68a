"""Writes the README's gallery pictures, docs/gallery/*.png: the example gallery's figures rendered
by the module about 640 pixels wide, then stored with a 256-colour palette so that the committed
pictures stay small (a few hundred KB together). `./run docs` runs this and the API reference.

    python tools/gallery_pictures.py [OUT_DIR]
"""
from __future__ import annotations

import io
import sys
from pathlib import Path

from PIL import Image

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))

import analysis  # noqa: E402
import colormaps  # noqa: E402
import gallery  # noqa: E402
import math_sheet  # noqa: E402
import scatter_images  # noqa: E402
import text  # noqa: E402

# Palettes: median cut keeps smooth gradients smooth but greys small coloured details, which maximum
# coverage keeps; so the formula sheet and the text figure, mostly text with a few colours, use the
# latter. Neither dithers: flat areas stay flat and text edges clean.
SMOOTH, FEW_COLOURS = Image.Quantize.MEDIANCUT, Image.Quantize.MAXCOVERAGE

# (file name, figure builder, dpi, palette): 460.8-point pages at 100 dpi (the scatter, all noise,
# at 80), the 720-point grid at 64.
FIGURES = [
    ("line", gallery.line_figure, 100, SMOOTH),
    ("analysis", analysis.analysis_figure, 64, SMOOTH),
    ("scatter", scatter_images.scatter_figure, 80, SMOOTH),
    ("images", scatter_images.image_figure, 100, SMOOTH),
    ("heatmap", colormaps.heatmap_figure, 100, SMOOTH),
    ("text", text.text_figure, 100, FEW_COLOURS),
    ("math-stix", lambda: math_sheet.math_sheet("stix"), 100, FEW_COLOURS),
    ("colormaps", colormaps.colormap_sheet, 90, SMOOTH),
]


def picture(png: bytes, method: Image.Quantize) -> bytes:
    image = Image.open(io.BytesIO(png)).convert("RGB")
    small = image.quantize(256, method=method, dither=Image.Dither.NONE)
    out = io.BytesIO()
    small.save(out, "PNG", optimize=True)
    return out.getvalue()


def main(out_dir: str) -> int:
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    total = 0
    for name, build, dpi, method in FIGURES:
        scene, _ = build()
        data = picture(scene.to_png(dpi=dpi), method)
        (out / f"{name}.png").write_bytes(data)
        total += len(data)
        print(f"{out / name}.png ({len(data) // 1024} KiB)")
    print(f"{total // 1024} KiB in all")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "docs" / "gallery")))
