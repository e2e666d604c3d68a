"""How the gallery looks in the readers people open it with, against our own PNG.

For every gallery figure and a page of mixed scripts, renders the PDF with poppler, MuPDF and
Ghostscript and the SVG (text as text, and text as paths) with Chromium, rsvg-convert, Inkscape and
resvg, at the PNG's resolution, and prints a Markdown table: the mean absolute difference per channel
(0-255) and the share of pixels where some channel differs by more than 32. Readers that are not
installed are left out. Usage: python tools/reader_table.py [DPI] [NAME ...]
"""
from __future__ import annotations

import io
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
from PIL import Image

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "examples"))

import _corvaxel_core as core  # noqa: E402
import gallery  # noqa: E402
from math_sheet import math_sheet  # noqa: E402
from text import text_figure  # noqa: E402

MIXED = ["Latin: Ça déjà vu, naïve façade, Ångström", "Greek: Καλημέρα κόσμε, αβγ", "Cyrillic: Привет, мир! Съешь же",
         "Arabic: مرحبا بالعالم", "Hebrew: שלום עולם", "Devanagari: नमस्ते दुनिया", "CJK: 你好，世界"]


def mixed_page():
    scene = core.Scene(460.8, 260)
    default = core.get_sans_serif()
    for i, line in enumerate(MIXED):
        core.set_sans_serif(["WenQuanYi Micro Hei"] if line.startswith("CJK") else default)
        scene.add_text(15, 25 + 27 * i, line, 15)
    core.set_sans_serif(default)
    scene.add_math(15, 224, r"Math: $\int_0^\infty e^{-x^2}dx = \frac{\sqrt{\pi}}{2}$", 15)
    return scene, "mixed"


FIGURES = {"line": gallery.line_figure, "analysis": gallery.analysis_figure, "scatter": gallery.scatter_figure,
           "images": gallery.image_figure, "heatmap": gallery.heatmap_figure, "colormaps": gallery.colormap_sheet,
           "text": text_figure, "math-sans": lambda: math_sheet("sans"), "math-stix": lambda: math_sheet("stix"),
           "mixed": mixed_page}


def rgb(source) -> np.ndarray:
    image = Image.open(source).convert("RGBA")
    flat = Image.new("RGBA", image.size, (255, 255, 255, 255))
    flat.alpha_composite(image)
    return np.asarray(flat.convert("RGB")).astype(np.int16)


def run(*args: str) -> None:
    env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD",)}
    subprocess.run(list(args), check=True, capture_output=True, timeout=300, env=env)


def pdf_readers(pdf: Path, dpi: float, size: tuple[int, int]):
    w, h = size
    if shutil.which("pdftoppm"):
        run("pdftoppm", "-r", f"{dpi}", "-scale-to-x", str(w), "-scale-to-y", str(h), "-png", "-singlefile",
            str(pdf), str(pdf.with_suffix(".poppler")))
        yield "poppler", pdf.with_suffix(".poppler.png")
    if shutil.which("mutool"):
        out = pdf.with_suffix(".mupdf.png")
        run("mutool", "draw", "-q", "-w", str(w), "-h", str(h), "-o", str(out), str(pdf))
        yield "mupdf", out
    if shutil.which("gs"):
        out = pdf.with_suffix(".gs.png")
        run("gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=png16m", f"-r{dpi}", "-dTextAlphaBits=4",
            "-dGraphicsAlphaBits=4", f"-sOutputFile={out}", str(pdf))
        yield "ghostscript", out


def svg_readers(svg: Path, dpi: float, size: tuple[int, int]):
    if shutil.which("chromium"):
        out = svg.with_suffix(".chromium.png")
        scale = dpi / 96
        run("chromium", "--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
            f"--force-device-scale-factor={scale}",
            f"--window-size={int(-(-size[0] // scale))},{int(-(-size[1] // scale))}", f"--screenshot={out}",
            svg.as_uri())
        yield "chromium", out
    if shutil.which("rsvg-convert"):
        out = svg.with_suffix(".rsvg.png")
        run("rsvg-convert", "-d", f"{dpi}", "-p", f"{dpi}", "-b", "white", "-o", str(out), str(svg))
        yield "rsvg", out
    if shutil.which("inkscape"):
        out = svg.with_suffix(".inkscape.png")
        run("inkscape", "--export-type=png", f"--export-dpi={dpi}", "--export-background=white",
            "--export-background-opacity=1", f"--export-filename={out}", str(svg))
        yield "inkscape", out
    try:
        import resvg_py
    except ImportError:
        return
    data = bytes(resvg_py.svg_to_bytes(svg_path=str(svg), dpi=int(round(dpi)), background="white"))
    yield "resvg", io.BytesIO(data)


def compare(ours: np.ndarray, source) -> str:
    theirs = rgb(source)
    h, w = min(ours.shape[0], theirs.shape[0]), min(ours.shape[1], theirs.shape[1])
    if abs(ours.shape[0] - theirs.shape[0]) > 2 or abs(ours.shape[1] - theirs.shape[1]) > 2:
        return f"size {theirs.shape[1]}x{theirs.shape[0]}"
    diff = np.abs(ours[:h, :w] - theirs[:h, :w])
    return f"{diff.mean():.2f} / {100 * (diff.max(axis=2) > 32).mean():.1f} %"


def main() -> int:
    args = sys.argv[1:]
    dpi = float(args.pop(0)) if args and args[0].replace(".", "").isdigit() else 144.0
    names = args or list(FIGURES)
    columns: list[str] = []
    rows: dict[str, dict[str, str]] = {}
    with tempfile.TemporaryDirectory() as tmp_name:
        tmp = Path(tmp_name)
        for name in names:
            scene = FIGURES[name]()[0]
            png = tmp / f"{name}.png"
            png.write_bytes(scene.to_png(dpi=dpi))
            ours = rgb(png)
            size = (ours.shape[1], ours.shape[0])
            row = rows.setdefault(name, {})
            pdf = tmp / f"{name}.pdf"
            pdf.write_bytes(scene.to_pdf())
            for reader, out in pdf_readers(pdf, dpi, size):
                row[f"PDF {reader}"] = compare(ours, out)
            for mode in ("text", "paths"):
                svg = tmp / f"{name}-{mode}.svg"
                svg.write_text(scene.to_svg(dpi=dpi, text_as_paths=mode == "paths"), encoding="utf-8")
                for reader, out in svg_readers(svg, dpi, size):
                    row[f"SVG {mode} {reader}"] = compare(ours, out)
            for column in row:
                if column not in columns:
                    columns.append(column)
            print(f"{name} done", file=sys.stderr)
    print(f"Mean difference (0-255) / share of pixels over 32, at {dpi:g} dpi, against our PNG.\n")
    print("| figure | " + " | ".join(columns) + " |")
    print("|---" * (len(columns) + 1) + "|")
    for name, row in rows.items():
        print(f"| {name} | " + " | ".join(row.get(c, "-") for c in columns) + " |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
