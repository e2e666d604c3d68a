"""Generates src/core/color/registry_data.inc: the built-in colormap tables and palettes.

Each table is the published colormap of the same name evaluated at i/255 (i = 0..255) as floats,
every channel scaled by 255 and rounded half away from zero. Maps published as segment curves
(the ColorBrewer lists interpolated in encoded sRGB, jet and the like, the cmocean maps) are
evaluated on their curves here, in double precision, so the result does not depend on how a
plotting package samples its own lookup tables; maps published as colour lists are read at i/255
(the colorcet maps are published as 256 hex colours and taken as they are).

The sources are read only by this tool; the module never imports them:

    .venv/bin/pip install matplotlib colorcet cmocean
    .venv/bin/python tools/gen_colormaps.py

The output names the package versions it was generated from.
"""
from __future__ import annotations

import math
import sys
from pathlib import Path

import colorcet
import cmocean
import matplotlib
import numpy as np

OUT = Path(__file__).resolve().parent.parent / "src" / "core" / "color" / "registry_data.inc"

CATEGORIES = ["perceptually_uniform", "sequential", "diverging", "cyclic", "miscellaneous"]

COLORMAPS = {
    "perceptually_uniform": "cividis inferno magma plasma viridis",
    "sequential": "Blues BuGn BuPu GnBu Grays Greens Greys OrRd Oranges PuBu PuBuGn PuRd Purples RdPu Reds "
    "Wistia YlGn YlGnBu YlOrBr YlOrRd afmhot autumn binary bone cet_bgy cet_bgyw cet_blues cet_bmw cet_bmy "
    "cet_dimgray cet_fire cet_gouldian cet_gray cet_kb cet_kbc cet_kbgyw cet_kg cet_kgy cet_kr cmo_algae "
    "cmo_amp cmo_deep cmo_dense cmo_gray cmo_haline cmo_ice cmo_matter cmo_oxy cmo_rain cmo_solar cmo_speed "
    "cmo_tempo cmo_thermal cmo_turbid cool copper gist_gray gist_grey gist_heat gist_yarg gist_yerg gray "
    "grays grey hot pink spring summer winter",
    "diverging": "BrBG PRGn PiYG PuOr RdBu RdGy RdYlBu RdYlGn Spectral berlin bwr cet_bjy cet_bkr cet_bky "
    "cet_bwy cet_coolwarm cet_cwr cet_gwv cmo_balance cmo_curl cmo_delta cmo_diff cmo_tarn coolwarm managua "
    "seismic vanimo",
    "cyclic": "cet_colorwheel cet_isolum cmo_phase hsv twilight twilight_shifted",
    "miscellaneous": "CMRmap brg cet_rainbow cet_rainbow4 cmo_topo cubehelix flag gist_earth gist_ncar "
    "gist_rainbow gist_stern gnuplot gnuplot2 jet nipy_spectral ocean prism rainbow terrain turbo",
}

# Names that share the table of another name.
ALIASES = {"Grays": "Greys", "grays": "Greys", "grey": "gray", "gist_grey": "gist_gray", "gist_yerg": "gist_yarg"}

# The small palettes, as published; the ColorBrewer and Tableau ones are checked against matplotlib.
PALETTES = {
    "Accent": "7fc97f beaed4 fdc086 ffff99 386cb0 f0027f bf5b17 666666",
    "Dark2": "1b9e77 d95f02 7570b3 e7298a 66a61e e6ab02 a6761d 666666",
    "Paired": "a6cee3 1f78b4 b2df8a 33a02c fb9a99 e31a1c fdbf6f ff7f00 cab2d6 6a3d9a ffff99 b15928",
    "Pastel1": "fbb4ae b3cde3 ccebc5 decbe4 fed9a6 ffffcc e5d8bd fddaec f2f2f2",
    "Pastel2": "b3e2cd fdcdac cbd5e8 f4cae4 e6f5c9 fff2ae f1e2cc cccccc",
    "Set1": "e41a1c 377eb8 4daf4a 984ea3 ff7f00 ffff33 a65628 f781bf 999999",
    "Set2": "66c2a5 fc8d62 8da0cb e78ac3 a6d854 ffd92f e5c494 b3b3b3",
    "Set3": "8dd3c7 ffffb3 bebada fb8072 80b1d3 fdb462 b3de69 fccde5 d9d9d9 bc80bd ccebc5 ffed6f",
    "cet_glasbey": None,
    "cet_glasbey_cool": None,
    "cet_glasbey_dark": None,
    "cet_glasbey_hv": None,
    "cet_glasbey_light": None,
    "cet_glasbey_warm": None,
    "okabe_ito": "000000 e69f00 56b4e9 009e73 f0e442 0072b2 d55e00 cc79a7",
    "sns_bright": "023eff ff7c00 1ac938 e8000b 8b2be2 9f4800 f14cc1 a3a3a3 ffc400 00d7ff",
    "sns_colorblind": "0173b2 de8f05 029e73 d55e00 cc78bc ca9161 fbafe4 949494 ece133 56b4e9",
    "sns_dark": "001c7f b1400d 12711c 8c0800 591e71 592f0d a23582 3c3c3c b8850a 006374",
    "sns_deep": "4c72b0 dd8452 55a868 c44e52 8172b3 937860 da8bc3 8c8c8c ccb974 64b5cd",
    "sns_muted": "4878d0 ee854a 6acc64 d65f5f 956cb4 8c613c dc7ec0 797979 d5bb67 82c6e2",
    "sns_pastel": "a1c9f4 ffb482 8de5a1 ff9f9b d0bbff debb9b fab0e4 cfcfcf fffea3 b9f2f0",
    "tab10": "1f77b4 ff7f0e 2ca02c d62728 9467bd 8c564b e377c2 7f7f7f bcbd22 17becf",
    "tab20": "1f77b4 aec7e8 ff7f0e ffbb78 2ca02c 98df8a d62728 ff9896 9467bd c5b0d5 8c564b c49c94 e377c2 "
    "f7b6d2 7f7f7f c7c7c7 bcbd22 dbdb8d 17becf 9edae5",
    "tab20b": "393b79 5254a3 6b6ecf 9c9ede 637939 8ca252 b5cf6b cedb9c 8c6d31 bd9e39 e7ba52 e7cb94 843c39 "
    "ad494a d6616b e7969c 7b4173 a55194 ce6dbd de9ed6",
    "tab20c": "3182bd 6baed6 9ecae1 c6dbef e6550d fd8d3c fdae6b fdd0a2 31a354 74c476 a1d99b c7e9c0 756bb1 "
    "9e9ac8 bcbddc dadaeb 636363 969696 bdbdbd d9d9d9",
}

# Entries that fix orientation and sampling: (index, (r, g, b)).
TELLING = {
    "viridis": "68,1,84 68,2,86 33,144,141 33,145,140 251,231,35 253,231,37",
    "Blues": "247,251,255 246,250,255 108,174,214 106,174,214 8,49,109 8,48,107",
    "gray": "0,0,0 1,1,1 127,127,127 128,128,128 254,254,254 255,255,255",
    "binary": "255,255,255 254,254,254 128,128,128 127,127,127 1,1,1 0,0,0",
    "jet": "0,0,128 0,0,132 122,255,125 125,255,122 132,0,0 128,0,0",
    "coolwarm": "59,76,192 60,78,194 220,221,221 221,220,220 181,9,39 180,4,38",
    "twilight": "226,217,226 225,217,226 48,20,55 48,20,55 226,217,225 226,217,226",
    "turbo": "48,18,59 50,21,67 161,253,61 164,252,60 126,5,2 122,4,3",
    "cet_fire": "0,0,0 6,0,0 235,19,0 237,20,0 255,254,238 255,255,255",
}
TELLING_INDICES = (0, 1, 127, 128, 254, 255)


def source_colormap(name: str):
    if name.startswith("cmo_"):
        return cmocean.cm.cmap_d[name[4:]]
    return matplotlib.colormaps[name]


def round_half_away(v: float) -> int:
    return int(math.floor(v * 255.0 + 0.5))


def eval_curve(curve, s: float) -> float:
    """One channel of a segment-curve map at s: a callable, or rows (x, y_left, y_right)."""
    if callable(curve):
        return float(np.clip(curve(np.array([s]))[0], 0.0, 1.0))
    rows = np.asarray(curve, dtype=np.float64)
    x, y0, y1 = rows[:, 0], rows[:, 1], rows[:, 2]
    if s <= x[0]:
        return float(y1[0])
    if s >= x[-1]:
        return float(y0[-1])
    k = int(np.searchsorted(x, s, side="left"))  # first knot at or right of s
    f = (s - x[k - 1]) / (x[k] - x[k - 1])
    return float(min(max(y1[k - 1] + f * (y0[k] - y1[k - 1]), 0.0), 1.0))


def sample(name: str) -> list[tuple[int, int, int]]:
    if name.startswith("cet_"):
        # colorcet publishes each map as a list of 256 hex colours: entry i is the colour at i/255.
        colors = hex_colors(colorcet.palette[name[4:]])
        assert len(colors) == 256, name
        return colors
    cmap = source_colormap(name)
    positions = [i / 255.0 for i in range(256)]
    if isinstance(cmap, matplotlib.colors.LinearSegmentedColormap):
        assert getattr(cmap, "_gamma", 1.0) == 1.0, name
        seg = cmap._segmentdata
        rgb = [[eval_curve(seg[ch], s) for ch in ("red", "green", "blue")] for s in positions]
    else:
        rgb = cmap(np.array(positions))[:, :3].tolist()
    table = [tuple(round_half_away(c) for c in entry) for entry in rgb]
    # The package's own sampling should agree except for the odd rounding tie.
    theirs = np.floor(cmap(np.array(positions))[:, :3] * 255.0 + 0.5).astype(int)
    diff = int(np.sum(np.abs(theirs - np.array(table)) > 1))
    if diff:
        print(f"warning: {name} differs from the package's own lookup in {diff} channels", file=sys.stderr)
    return table


def hex_colors(text_or_list) -> list[tuple[int, int, int]]:
    items = text_or_list.split() if isinstance(text_or_list, str) else text_or_list
    return [tuple(int(h.lstrip("#")[k:k + 2], 16) for k in (0, 2, 4)) for h in items]


def palette(name: str) -> list[tuple[int, int, int]]:
    if PALETTES[name] is None:
        return hex_colors(colorcet.palette[name[4:]])
    colors = hex_colors(PALETTES[name])
    if name in matplotlib.colormaps:
        mpl = [tuple(round_half_away(c) for c in rgb) for rgb in matplotlib.colormaps[name].colors]
        assert mpl == colors, name
    return colors


def byte_lines(values: list[int], per_line: int = 24) -> str:
    return "\n".join("    " + ",".join(map(str, values[i:i + per_line])) + ","
                     for i in range(0, len(values), per_line))


def main() -> None:
    category_of = {n: c for c, names in COLORMAPS.items() for n in names.split()}
    names = sorted(category_of, key=lambda n: n.encode())
    assert len(names) == 127
    table_index: dict[str, int] = {}
    tables: list[list[tuple[int, int, int]]] = []
    for name in names:
        owner = ALIASES.get(name, name)
        if owner not in table_index:
            table_index[owner] = len(tables)
            tables.append(sample(owner))
    assert len(tables) == 122

    for name, text in TELLING.items():
        table = tables[table_index[name]]
        want = [tuple(map(int, t.split(","))) for t in text.split()]
        got = [table[i] for i in TELLING_INDICES]
        assert got == want, f"{name}: {got} != {want}"

    palettes = {name: palette(name) for name in PALETTES}

    blob = [c for table in tables for entry in table for c in entry]
    palette_bytes: list[int] = []
    palette_records = []
    for name, colors in palettes.items():
        palette_records.append((name, len(palette_bytes) // 3, len(colors)))
        palette_bytes.extend(c for rgb in colors for c in rgb)

    versions = (f"matplotlib {matplotlib.__version__}, colorcet {colorcet.__version__}, "
                f"cmocean {cmocean.__version__.lstrip('v')}")
    out = [
        "// Generated by tools/gen_colormaps.py from " + versions + ". Do not edit.",
        "// The built-in colormap tables (256 RGB entries each) and categorical palettes.",
        "",
        f"constexpr std::size_t kTableCount = {len(tables)};",
        f"constexpr std::uint8_t kTableBlob[{len(blob)}] = {{",
        byte_lines(blob),
        "};",
        "",
        "// Sorted by name in byte order: the registry order.",
        f"constexpr ColormapRecord kColormapRecords[{len(names)}] = {{",
    ]
    for name in names:
        offset = table_index[ALIASES.get(name, name)] * 768
        out.append(f'    {{"{name}", {offset}, Category::{category_enum(category_of[name])}}},')
    out += [
        "};",
        "",
        f"constexpr std::uint8_t kPaletteBlob[{len(palette_bytes)}] = {{",
        byte_lines(palette_bytes),
        "};",
        "",
        f"constexpr PaletteRecord kPaletteRecords[{len(palette_records)}] = {{",
    ]
    for name, first, count in palette_records:
        out.append(f'    {{"{name}", {first}, {count}}},')
    out += ["};", ""]
    OUT.write_text("\n".join(out))
    print(f"wrote {OUT} ({versions})")


def category_enum(category: str) -> str:
    return "".join(part.capitalize() for part in category.split("_"))


if __name__ == "__main__":
    main()
