"""PNG encoding of rendered figures: our encoder against Pillow at compression level 6.

The encoder has no Python entry point of its own, so our side runs the C++ tool
corvaxel_bench_png on the same raw RGBA pixels; each round the tool warms up with one encode and
then reports the time of one more, measured in-process, so process start-up is not counted.
"""
from __future__ import annotations

import io
import os
import subprocess
import sys
from pathlib import Path

import numpy as np

from run import Case, scratch

ROOT = Path(__file__).resolve().parent.parent
TOOL = Path(os.environ.get("CORVAXEL_BENCH_PNG", ROOT / "build" / "release" / "corvaxel_bench_png"))


def line_figure() -> np.ndarray:
    """A typical line plot: curves, a shaded band, grid, legend, title and labels; mostly white."""
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(6.4, 4.8), dpi=200)
    x = np.linspace(0, 10, 500)
    for k in range(4):
        ax.plot(x, np.sin(x + k) * np.exp(-0.1 * k * x), label=f"series {k}")
    ax.fill_between(x, np.sin(x) - 0.3, np.sin(x) + 0.3, alpha=0.2)
    ax.set_title("Damped oscillations")
    ax.set_xlabel("time (s)")
    ax.set_ylabel("amplitude")
    ax.legend(loc="upper right")
    ax.grid(True)
    return render(fig)


def heatmap_figure() -> np.ndarray:
    """A harder case: a smooth colour-mapped field with a colour bar and contour lines."""
    import matplotlib.pyplot as plt

    fig, ax = plt.subplots(figsize=(6.4, 4.8), dpi=200)
    y, x = np.mgrid[-3:3:300j, -4:4:400j]
    z = np.sin(x * 1.3) * np.cos(y * 1.7) + 0.3 * x
    im = ax.imshow(z, extent=(-4, 4, -3, 3), cmap="viridis", origin="lower")
    ax.contour(x, y, z, levels=8, colors="white", linewidths=0.8)
    fig.colorbar(im, ax=ax)
    ax.set_title("Field")
    return render(fig)


def render(fig) -> np.ndarray:
    import matplotlib.pyplot as plt

    fig.canvas.draw()
    pixels = np.asarray(fig.canvas.buffer_rgba()).copy()
    plt.close(fig)
    return pixels


def tool(*args: str) -> dict[str, float]:
    done = subprocess.run([str(TOOL), *args], check=True, capture_output=True, text=True)
    return {k: float(v) for k, v in (line.split() for line in done.stdout.splitlines())}


def pillow_png(image) -> bytes:
    out = io.BytesIO()
    image.save(out, format="PNG", compress_level=6)
    return out.getvalue()


def make_case(name: str, figure, target: float) -> Case | None:
    """The case of encoding the pixels of figure() under the name "png encode WxH name"."""
    from PIL import Image

    if not TOOL.exists():
        print(f"png encode {name}: {TOOL} is not built")
        return None
    pixels = figure()
    h, w = pixels.shape[:2]
    raw = scratch() / f"{name.replace(' ', '_')}.rgba"
    pixels.tofile(raw)
    image = Image.fromarray(pixels, "RGBA")
    ours_size = int(tool("time", str(raw), str(w), str(h), "1")["bytes"])
    peer_size = len(pillow_png(image))
    return Case(
        name=f"png encode {w}x{h} {name}",
        ours=lambda: tool("time", str(raw), str(w), str(h), "1")["median_s"],
        peer=lambda: pillow_png(image),
        peer_name="Pillow PNG compress_level=6",
        target=target,
        rounds=11,
        self_timed=True,
        notes=[f"size: ours {ours_size} B, Pillow {peer_size} B ({ours_size / peer_size - 1:+.1%}; limit: Pillow's size)"],
    )


CASES = {
    "png encode 1280x960 line plot": lambda: make_case("line plot", line_figure, 6.0),
    "png encode 1280x960 heatmap": lambda: make_case("heatmap", heatmap_figure, 4.0),
}

if __name__ == "__main__":
    import run
    sys.exit(run.main(sys.argv[1:], only=__file__))
