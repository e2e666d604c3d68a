"""The benchmark report: the table as Markdown and a bar chart of the ratios, drawn with the module.

A full run also publishes them: the README's table between its markers and docs/bench-ratios.png.
Each bar is a case's speed ratio against its peer on a logarithmic axis, green where the case meets
its target and orange where it does not; the black tick on each bar is the target.
"""
from __future__ import annotations

import math
from pathlib import Path

import _corvaxel_core as core

MET, BELOW, INK, GRID = (44, 160, 44, 255), (255, 127, 14, 255), (0, 0, 0, 255), (210, 210, 210, 255)


def markdown(rows: list[dict]) -> str:
    lines = ["| case | ours ms | peer ms | ratio | target | peer |", "|---|---:|---:|---:|---:|---|"]
    for r in rows:
        mark = "" if r["ratio"] >= r["target"] else " (below)"
        lines.append(f"| {r['name']} | {r['ours_ms']:.1f} | {r['peer_ms']:.1f} | {r['ratio']:.2f}x{mark} | "
                     f"{r['target']:.2f}x | {r['peer']} |")
    met = sum(r["ratio"] >= r["target"] for r in rows)
    lines.append("")
    lines.append(f"{met} of {len(rows)} cases meet their target.")
    return "\n".join(lines) + "\n"


def chart(rows: list[dict]) -> bytes:
    """PNG bytes of the bar chart (one bar per row)."""
    label_size, bar_h, gap = 9.0, 11.0, 5.0
    probe = core.Scene(10, 10)
    label_w = max((probe.measure_text(r["name"], label_size) for r in rows), default=0.0)
    left, right, top, bottom = label_w + 16, 60.0, 40.0, 36.0
    plot_w = 420.0
    width = left + plot_w + right
    height = top + len(rows) * (bar_h + gap) + bottom
    ratios = [max(r["ratio"], 1e-3) for r in rows] + [max(r["target"], 1e-3) for r in rows] + [1.0]
    lo = math.floor(math.log10(min(ratios)))
    hi = max(lo + 1, math.ceil(math.log10(max(ratios))))

    def x_of(ratio: float) -> float:
        return left + plot_w * (math.log10(max(ratio, 10.0 ** lo)) - lo) / (hi - lo)

    s = core.Scene(width, height)
    s.add_path([(0, 0), (width, 0), (width, height), (0, height)], fill_color=(255, 255, 255, 255), close=True)
    title = "Speed against the peers (ratio of medians, log scale)"
    s.add_text(left, 22, title, 12, INK, "body-bold")
    plot_bottom = height - bottom
    for k in range(lo, hi + 1):
        x = x_of(10.0 ** k)
        s.add_path([(x, top - 4), (x, plot_bottom)], stroke_color=GRID, stroke_width=0.6)
        label = f"{10.0 ** k:g}×"
        s.add_text(x - 0.5 * s.measure_text(label, label_size), plot_bottom + 14, label, label_size, INK)
    x1 = x_of(1.0)
    s.add_path([(x1, top - 4), (x1, plot_bottom)], stroke_color=INK, stroke_width=0.8)
    for i, r in enumerate(rows):
        y = top + i * (bar_h + gap)
        met = r["ratio"] >= r["target"]
        x0, xr = x_of(10.0 ** lo), x_of(r["ratio"])
        s.add_path([(x0, y), (xr, y), (xr, y + bar_h), (x0, y + bar_h)], fill_color=MET if met else BELOW, close=True)
        xt = x_of(r["target"])
        s.add_path([(xt, y - 2), (xt, y + bar_h + 2)], stroke_color=INK, stroke_width=1.5)
        s.add_text(left - 8 - s.measure_text(r["name"], label_size), y + bar_h - 2.5, r["name"], label_size, INK)
        s.add_text(max(xr, xt) + 5, y + bar_h - 2.5, f"{r['ratio']:.2f}×", label_size, INK)
    note = "bar: our speed-up; tick: target; green: met, orange: below"
    s.add_text(left, height - 10, note, label_size - 1, INK)
    return s.to_png(dpi=144)


def write(rows: list[dict], folder: Path) -> None:
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "results.md").write_text(markdown(rows), encoding="utf-8")
    (folder / "ratios.png").write_bytes(chart(rows))


README_START, README_END = "<!-- bench table -->", "<!-- /bench table -->"
README_CHART = "docs/bench-ratios.png"


def readme_block(rows: list[dict], cores: int) -> str:
    """What stands between the README's markers: the intro sentence, the table and the chart's link."""
    intro = (f"Measured on this project's {cores}-core development machine (a shared host: expect ±10 % between "
             "runs), each case side by side with its peer, ratio of the medians of its rounds:")
    return f"{intro}\n\n{markdown(rows)}\n![Speed ratios against the peers]({README_CHART})\n"


def refresh_readme(text: str, block: str) -> str:
    """text with exactly what stands between the two markers replaced by block."""
    start, end = text.find(README_START), text.find(README_END)
    if text.count(README_START) != 1 or text.count(README_END) != 1 or end < start:
        raise ValueError(f"the README must hold {README_START} and then {README_END}, once each")
    return f"{text[:start]}{README_START}\n{block}{text[end:]}"


def publish(rows: list[dict], root: Path, cores: int) -> None:
    """The README's table and its chart refreshed from a full run."""
    readme = root / "README.md"
    text = refresh_readme(readme.read_text(encoding="utf-8"), readme_block(rows, cores))
    chart_path = root / README_CHART
    chart_path.parent.mkdir(parents=True, exist_ok=True)
    chart_path.write_bytes(chart(rows))
    readme.write_text(text, encoding="utf-8")
