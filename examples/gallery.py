"""The example gallery: figures built with the module alone, written into the output folder.

    python examples/gallery.py OUT_DIR
"""
from __future__ import annotations

import math
import sys
from pathlib import Path

import _corvaxel_core as core

W, H = 460.8, 345.6  # 6.4 x 4.8 inches in points


def line_figure() -> tuple[core.Scene, dict[str, int]]:
    scene = core.Scene(W, H)
    counts = {"groups": 0, "paths": 0, "images": 0}

    def path(points, **kw):
        scene.add_path(points, **kw)
        counts["paths"] += 1

    left, top, right, bottom = 50.0, 30.0, W - 20.0, H - 40.0
    path([(left, top), (right, top), (right, bottom), (left, bottom)], close=True,
         stroke_color=(0, 0, 0, 255), stroke_width=0.8)

    # The data, clipped to the plot area.
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=(left, top, right - left, bottom - top))
    counts["groups"] += 1
    n = 400
    xs = [left + (right - left) * i / (n - 1) for i in range(n)]
    mid = (top + bottom) / 2
    wave = [(x, mid - 90 * math.sin(i / 30) * math.exp(-i / 300)) for i, x in enumerate(xs)]
    band = wave + [(x, y + 25) for x, y in reversed(wave)]
    path(band, close=True, fill_color=(31, 119, 180, 60))
    path(wave, stroke_color=(31, 119, 180, 255), stroke_width=1.5)
    path([(x, y + 40) for x, y in wave], stroke_color=(255, 127, 14, 255), stroke_width=1.2, dash=[6, 3])
    scene.end_group()

    # A half-transparent group inside a circular clip, with an image.
    scene.begin_group(1, 0, 0, 1, right - 70, top + 60, opacity=0.5, clip_circle=(0, 0, 40))
    counts["groups"] += 1
    path([(-40, -40), (20, -40), (20, 20), (-40, 20)], close=True, fill_color=(214, 39, 40, 255))
    path([(-20, -20), (40, -20), (40, 40), (-20, 40)], close=True, fill_color=(44, 160, 44, 255))
    checker = bytes(
        v for j in range(8) for i in range(8) for v in ((255, 255, 255, 255) if (i + j) % 2 else (0, 0, 0, 255))
    )
    scene.add_image(checker, 8, 8, -10, -10, 20, 20)
    counts["images"] += 1
    scene.end_group()
    return scene, counts


def main(out_dir: str) -> int:
    out = Path(out_dir)
    out.mkdir(parents=True, exist_ok=True)
    scene, counts = line_figure()
    print(f"line figure: {W} x {H} pt, {counts['groups']} groups (rectangular and circular clips, "
          f"one at half opacity), {counts['paths']} paths, {counts['images']} image")
    if hasattr(scene, "to_png"):
        target = out / "line.png"
        target.write_bytes(scene.to_png(dpi=200))
        print(f"wrote {target}")
    else:
        print("rendering arrives with the raster renderer; nothing written yet")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "out"))
