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

# (file name, figure builder, dpi): 460.8-point pages at 100 dpi (the scatter, all noise, at 80), the
# 720-point grid at 64.
FIGURES = [
    ("line", gallery.line_figure, 100),
    ("analysis", analysis.analysis_figure, 64),
    ("scatter", scatter_images.scatter_figure, 80),
    ("images", scatter_images.image_figure, 100),
    ("heatmap", colormaps.heatmap_figure, 100),
    ("text", text.text_figure, 100),
    ("math-stix", lambda: math_sheet.math_sheet("stix"), 100),
    ("colormaps", colormaps.colormap_sheet, 90),
]


def picture(png: bytes) -> bytes:
    # Median cut without dithering keeps flat areas flat and text edges clean.
    image = Image.open(io.BytesIO(png)).convert("RGB")
    small = image.quantize(256, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    out = io.BytesIO()
    small.save(out, "PNG", optimize=True)
    return out.getvalue()


def main(out_dir: str) -> int:
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    total = 0
    for name, build, dpi in FIGURES:
        scene, _ = build()
        data = picture(scene.to_png(dpi=dpi))
        (out / f"{name}.png").write_bytes(data)
        total += len(data)
        print(f"{out / name}.png ({len(data) // 1024} KiB)")
    print(f"{total // 1024} KiB in all")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else str(ROOT / "docs" / "gallery")))
