"""An animation: a travelling wave with a moving marker and a frame counter, 60 frames, written as
an animated GIF and an animated PNG. Every frame is its own scene; the module renders them all in
parallel and encodes the file in one call.
"""
from __future__ import annotations

import math
from pathlib import Path

import numpy as np

import _corvaxel_core as core
from labels import add_text
from ticks import tick_label

W, H = 460.8, 345.6  # 6.4 x 4.8 inches in points
FRAMES = 60
BLACK, GREY = (0, 0, 0, 255), (110, 110, 110, 255)
BLUE, ORANGE, RED = (31, 119, 180, 255), (255, 127, 14, 70), (214, 39, 40, 255)


def wave_frame(k: int, frames: int = FRAMES) -> core.Scene:
    scene = core.Scene(W, H)
    left, top, width, height = 58.0, 34.0, W - 80.0, H - 84.0
    # The marker travels 0 to 4π; the margins on either side keep it whole at both ends.
    span = (0.0, 4 * math.pi)
    xlim, ylim = (span[0] - 0.35, span[1] + 0.35), (-1.6, 1.6)
    ax, ay = width / (xlim[1] - xlim[0]), -height / (ylim[1] - ylim[0])
    bx, by = left - ax * xlim[0], top - ay * ylim[1]
    phase = 2 * math.pi * k / frames

    xs = np.linspace(*xlim, 800)
    envelope = 0.25 + 0.15 * np.cos(xs / 2 - phase)
    ys = np.sin(xs - phase) * (1 - 0.3 * np.exp(-((xs - 6) ** 2) / 8))
    scene.begin_group(1, 0, 0, 1, 0, 0, clip=(left, top, width, height))
    scene.add_band_xform(xs, ys - envelope, ys + envelope, ax, bx, ay, by, ORANGE)
    scene.add_line_xform(xs, ys, ax, bx, ay, by, BLUE, 2.0)
    # The marker rides the crest that enters on the left and leaves on the right.
    mx = span[0] + (span[1] - span[0]) * k / (frames - 1)
    my = float(np.interp(mx, xs, ys))
    scene.add_markers_xform([mx], [my], ax, bx, ay, by, "o", 11.0, RED, edge_color=BLACK, edge_width=1.0)
    scene.end_group()

    scene.add_path([(left, top), (left + width, top), (left + width, top + height), (left, top + height)],
                   close=True, stroke_color=BLACK, stroke_width=0.8, join="miter")
    for value in (-1.0, 0.0, 1.0):
        y = ay * value + by
        scene.add_path([(left - 4, y), (left, y)], stroke_color=BLACK, stroke_width=0.8)
        label = tick_label(f"{value:.0f}")
        add_text(scene, left - 7 - scene.measure_text(label, 10.0), y + 3.5, label, 10.0)
    for i in range(5):
        x = ax * (i * math.pi) + bx
        scene.add_path([(x, top + height), (x, top + height + 4)], stroke_color=BLACK, stroke_width=0.8)
        label = "0" if i == 0 else ("π" if i == 1 else f"{i}π")
        add_text(scene, x - scene.measure_text(label, 10.0) / 2, top + height + 16, label, 10.0)
    title = "a travelling wave"
    add_text(scene, left + (width - scene.measure_text(title, 13.0, "body-bold")) / 2, top - 12, title, 13.0, BLACK, "body-bold")
    counter = f"frame {k + 1:2d} / {frames}"
    add_text(scene, left + width - scene.measure_text(counter, 10.0) - 6, top + 16, counter, 10.0, GREY)
    return scene


def write_animations(out: Path) -> list[tuple[Path, str]]:
    scenes = [wave_frame(k) for k in range(FRAMES)]
    gif = out / "animation.gif"
    gif.write_bytes(core.scenes_to_gif(scenes, 100 / 72, 5))  # 640 x 480 px, 20 frames a second
    apng = out / "animation-apng.png"
    apng.write_bytes(core.scenes_to_apng(scenes, 100.0, 1, 20))
    return [(gif, "GIF, a palette per frame"), (apng, "APNG, full colour")]
