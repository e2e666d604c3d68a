"""Every built-in colormap as a horizontal strip, in registry order, into colormaps.png.

    python examples/colormaps.py OUT_DIR
"""
from __future__ import annotations

import sys
from pathlib import Path

import _corvaxel_core as core

COLUMNS = 2
STRIP_W, STRIP_H, GAP = 200.0, 9.0, 3.0


def main(out_dir: Path) -> Path:
    names = core.list_colormaps()
    rows = (len(names) + COLUMNS - 1) // COLUMNS
    width = COLUMNS * (STRIP_W + GAP) + GAP
    height = rows * (STRIP_H + GAP) + GAP
    scene = core.Scene(width, height)
    scene.add_path([(0, 0), (width, 0), (width, height), (0, height)], close=True, fill_color=(255, 255, 255, 255))
    for k, name in enumerate(names):
        # A 256 x 1 image through the same lookup table map_colors uses, stretched over the strip.
        lut = core.colormap_rgba_lut(core.colormap_table(name), 1.0)
        column, row = divmod(k, rows)
        x = GAP + column * (STRIP_W + GAP)
        y = GAP + row * (STRIP_H + GAP)
        scene.add_image(lut, 256, 1, x, y, STRIP_W, STRIP_H)
    path = out_dir / "colormaps.png"
    path.write_bytes(scene.to_png(dpi=144.0))
    return path


if __name__ == "__main__":
    out = Path(sys.argv[1] if len(sys.argv) > 1 else "out")
    out.mkdir(parents=True, exist_ok=True)
    print(main(out))
