"""Animations end to end: 60 frames of a 640 x 480 px line plot (6.4 x 4.8 in at 100 dpi) whose
wave travels, from numpy arrays to file bytes.

- GIF: our scenes and scenes_to_gif against matplotlib's FuncAnimation saved with PillowWriter.
- APNG: our scenes and scenes_to_apng against the same frames drawn by matplotlib and written
  with Pillow's APNG writer.
- GIF size: our file against Pillow's GIF of the very same frames (ours, rendered), which Pillow
  quantises itself.
"""
from __future__ import annotations

import io
import math
import sys

import numpy as np

import _corvaxel_core as core
from run import AXES_H, AXES_LEFT, AXES_TOP, AXES_W, FIG_H, FIG_W, Case, scratch

FRAMES, DPI, FPS = 60, 100, 20
XS = np.linspace(0, 4 * math.pi, 1000)
BLUE = (31, 119, 180, 255)


def wave(k: int) -> np.ndarray:
    return np.sin(XS - 2 * math.pi * k / FRAMES)


def our_scenes() -> list:
    ylim = (-1.1, 1.1)
    ax = AXES_W / (XS[-1] - XS[0])
    ay = -AXES_H / (ylim[1] - ylim[0])
    bx, by = AXES_LEFT - ax * XS[0], AXES_TOP - ay * ylim[1]
    frame = [(AXES_LEFT, AXES_TOP), (AXES_LEFT + AXES_W, AXES_TOP), (AXES_LEFT + AXES_W, AXES_TOP + AXES_H),
             (AXES_LEFT, AXES_TOP + AXES_H)]
    scenes = []
    for k in range(FRAMES):
        scene = core.Scene(FIG_W, FIG_H)
        scene.begin_group(1, 0, 0, 1, 0, 0, clip=(AXES_LEFT, AXES_TOP, AXES_W, AXES_H))
        scene.add_line_xform(XS, wave(k), ax, bx, ay, by, BLUE, 1.5)
        scene.end_group()
        scene.add_path(frame, close=True, stroke_color=(0, 0, 0, 255), stroke_width=0.8, join="miter")
        scenes.append(scene)
    return scenes


def ours_gif() -> bytes:
    return core.scenes_to_gif(our_scenes(), DPI / 72, 100 // FPS)


def ours_apng() -> bytes:
    return core.scenes_to_apng(our_scenes(), DPI, 1, FPS)


def mpl_figure():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig = plt.figure(figsize=(FIG_W / 72, FIG_H / 72), dpi=DPI)
    axes = fig.add_subplot()
    (line,) = axes.plot(XS, wave(0), lw=1.5)
    axes.set_xlim(XS[0], XS[-1])
    axes.set_ylim(-1.1, 1.1)
    axes.set_xticks([])
    axes.set_yticks([])
    return plt, fig, line


def peer_gif(path) -> None:
    from matplotlib.animation import FuncAnimation, PillowWriter

    plt, fig, line = mpl_figure()
    anim = FuncAnimation(fig, lambda k: line.set_ydata(wave(k)), frames=FRAMES)
    anim.save(path, writer=PillowWriter(fps=FPS), dpi=DPI)
    plt.close(fig)


def peer_apng() -> bytes:
    from PIL import Image

    plt, fig, line = mpl_figure()
    frames = []
    for k in range(FRAMES):
        line.set_ydata(wave(k))
        fig.canvas.draw()
        frames.append(Image.frombuffer("RGBA", fig.canvas.get_width_height(), fig.canvas.buffer_rgba()).copy())
    plt.close(fig)
    out = io.BytesIO()
    frames[0].save(out, format="PNG", save_all=True, append_images=frames[1:], duration=1000 // FPS, loop=0)
    return out.getvalue()


def gif_size_note(case: Case) -> None:
    """Our GIF's size against Pillow's GIF of the same frames (ours, rendered, decoded from our APNG)."""
    from PIL import Image

    ours = ours_gif()
    im = Image.open(io.BytesIO(ours_apng()))
    frames = []
    for k in range(im.n_frames):
        im.seek(k)
        frames.append(im.convert("RGB"))
    out = io.BytesIO()
    frames[0].save(out, format="GIF", save_all=True, append_images=frames[1:], duration=1000 // FPS, loop=0)
    peer = len(out.getvalue())
    case.notes.append(f"GIF size: ours {len(ours) / 1024:.0f} KiB, Pillow {peer / 1024:.0f} KiB for the same frames "
                      f"= {100 * len(ours) / peer:.0f} % (target at most 110 %)")


def cpu_note(case: Case) -> None:
    """Processor time of one call on each side (all threads): on a loaded machine the wall-clock
    ratio understates what the parallel side gains."""
    import time

    def cpu(fn) -> float:
        t0 = time.process_time()
        fn()
        return time.process_time() - t0

    ours, peer = cpu(case.ours), cpu(case.peer)
    case.notes.append(f"processor time: ours {ours * 1e3:.0f} ms, peer {peer * 1e3:.0f} ms = {peer / ours:.2f}x")


def _gif() -> Case:
    gif = Case("animation: 60 frames 640x480 line plot to GIF", ours_gif, lambda: peer_gif(scratch() / "peer.gif"),
               "matplotlib FuncAnimation + PillowWriter", 8.0, rounds=3)
    gif.setup = lambda: (gif_size_note(gif), cpu_note(gif))
    return gif


def _apng() -> Case:
    apng = Case("animation: 60 frames 640x480 line plot to APNG", ours_apng, peer_apng,
                "matplotlib frames + Pillow APNG writer", 5.0, rounds=3)
    apng.setup = lambda: cpu_note(apng)
    return apng


CASES = {
    "animation: 60 frames 640x480 line plot to GIF": _gif,
    "animation: 60 frames 640x480 line plot to APNG": _apng,
}

if __name__ == "__main__":
    import run
    sys.exit(run.main(sys.argv[1:], only=__file__))
