import collections
import inspect
import math
import sys
import threading

import numpy as np
import pytest

import _corvaxel_core as core

NAN = float("nan")
INF = float("inf")

COLOR_FUNCTIONS = [
    ("map_colors", "(values, lut, vmin, vmax, norm)"),
    ("colormap_table", "(name)"),
    ("colormap_table_from_stops", "(stops, space)"),
    ("categorical_palette", "(name)"),
    ("list_colormaps", "(category=None)"),
    ("list_palettes", "()"),
    ("colormap_rgba_lut", "(table, alpha)"),
    ("srgb_to_oklab", "(rgb)"),
    ("oklab_to_srgb", "(lab)"),
    ("srgb_to_oklch", "(rgb)"),
    ("oklch_to_srgb", "(lch)"),
    ("srgb_to_lab", "(rgb)"),
    ("lab_to_srgb", "(lab)"),
    ("srgb_to_xyz", "(rgb)"),
    ("xyz_to_srgb", "(xyz)"),
    ("srgb_to_linear", "(rgb)"),
    ("linear_to_srgb", "(rgb)"),
    ("srgb_to_cam16ucs", "(rgb)"),
    ("cam16ucs_to_srgb", "(ucs)"),
    ("cam16ucs_distance", "(a, b)"),
    ("simulate_cvd", "(rgb, kind)"),
    ("cvd_safety_ratio", "(table, kind)"),
    ("perceptual_uniformity", "(table)"),
]


def test_functions_registered_in_order_with_their_signatures():
    names = [name for name, _ in COLOR_FUNCTIONS]
    assert [n for n in vars(core) if n in names] == names
    for name, sig in COLOR_FUNCTIONS:
        assert str(inspect.signature(getattr(core, name))) == sig


# ---------------------------------------------------------------- colour spaces


def test_conversions_of_fixed_colours():
    assert core.srgb_to_xyz((255, 255, 255)) == (0.95047, 1.0, 1.08883)
    L, a, b = core.srgb_to_lab((255, 255, 255))
    assert L == 100.0 and abs(a) < 1e-4 and abs(b) < 1e-4
    assert core.srgb_to_linear((0, 0, 0)) == (0.0, 0.0, 0.0)
    assert core.srgb_to_linear((255, 255, 255)) == (1.0, 1.0, 1.0)
    assert core.linear_to_srgb((-0.5, 0.5, 2.0)) == (0, 188, 255)
    assert core.cam16ucs_to_srgb((0.0, 0.0, 0.0)) == (0, 0, 0)
    assert core.srgb_to_cam16ucs((0, 0, 0)) == (0.0, 0.0, 0.0)
    L, C, h = core.srgb_to_oklch((128, 128, 128))
    assert C < 1e-6 and 0 <= h < 360
    assert core.srgb_to_oklch((0, 0, 0)) == (0.0, 0.0, 0.0)
    # Out-of-gamut and negative-chroma input is clipped, never refused.
    assert all(0 <= c <= 255 for c in core.oklab_to_srgb((1.0, 0.4, 0.4)))
    assert core.oklch_to_srgb((0.5, -1.0, 30.0)) == core.oklch_to_srgb((0.5, 0.0, 30.0))
    assert core.lab_to_srgb((50.0, 0.0, 0.0)) == (119, 119, 119)


def test_conversions_agree_with_each_other():
    for rgb in [(255, 0, 0), (12, 200, 77), (3, 3, 250), (128, 128, 128)]:
        L, a, b = core.srgb_to_oklab(rgb)
        L2, C, h = core.srgb_to_oklch(rgb)
        assert L2 == L and C == pytest.approx(math.hypot(a, b))
        assert core.oklch_to_srgb((L, C, h)) == rgb
        assert core.oklab_to_srgb((L, a, b)) == rgb
        assert core.lab_to_srgb(core.srgb_to_lab(rgb)) == rgb
        assert core.xyz_to_srgb(core.srgb_to_xyz(rgb)) == rgb
        assert core.cam16ucs_to_srgb(core.srgb_to_cam16ucs(rgb)) == rgb
        J, M, hue = core.srgb_to_cam16ucs(rgb)
        assert 0 <= J <= 100 and M >= 0 and 0 <= hue < 360


def test_cam16ucs_distance():
    assert core.cam16ucs_distance((10, 20, 30), (10, 20, 30)) == 0.0
    d = core.cam16ucs_distance((255, 0, 0), (0, 0, 255))
    assert d > 20 and d == core.cam16ucs_distance((0, 0, 255), (255, 0, 0))
    # Lightness alone: black to white spans J' = 0 .. 100.
    assert core.cam16ucs_distance((0, 0, 0), (255, 255, 255)) == pytest.approx(100.0, abs=2.0)


@pytest.mark.parametrize("fn", [core.oklab_to_srgb, core.lab_to_srgb, core.xyz_to_srgb, core.linear_to_srgb,
                                core.oklch_to_srgb, core.cam16ucs_to_srgb])
def test_non_finite_float_input_never_raises(fn):
    for triple in [(NAN, NAN, NAN), (INF, -INF, NAN), (1e308, -1e308, 0.0), (0.5, NAN, 0.5)]:
        out = fn(triple)
        assert isinstance(out, tuple) and len(out) == 3 and all(0 <= c <= 255 for c in out)
    assert fn((NAN, NAN, NAN)) == (0, 0, 0)
    assert core.linear_to_srgb((NAN, 1.0, NAN)) == (0, 255, 0)


@pytest.mark.parametrize("fn,name", [(core.srgb_to_lab, "rgb"), (core.oklab_to_srgb, "lab"),
                                     (core.xyz_to_srgb, "xyz"), (core.oklch_to_srgb, "lch"),
                                     (core.cam16ucs_to_srgb, "ucs")])
def test_conversion_argument_errors_name_the_argument(fn, name):
    for bad, exc in [([1, 2, 3], TypeError), ((1, 2), TypeError), ((1, 2, 3, 4), TypeError), ("abc", TypeError)]:
        with pytest.raises(exc, match=f"^argument '{name}': "):
            fn(bad)
    if name == "rgb":
        with pytest.raises(OverflowError, match="^argument 'rgb': "):
            fn((0, 256, 0))
        with pytest.raises(OverflowError, match="^argument 'rgb': "):
            fn((-1, 0, 0))
        with pytest.raises(TypeError, match="^argument 'rgb': "):
            fn((0.5, 0, 0))
    else:
        with pytest.raises(TypeError, match=f"^argument '{name}': "):
            fn((0.5, "x", 0.5))
    with pytest.raises(TypeError, match="^argument 'b': "):
        core.cam16ucs_distance((0, 0, 0), (0, 0))


# ---------------------------------------------------------------- registry

TELLING = {
    "viridis": [(68, 1, 84), (68, 2, 86), (33, 144, 141), (33, 145, 140), (251, 231, 35), (253, 231, 37)],
    "Blues": [(247, 251, 255), (246, 250, 255), (108, 174, 214), (106, 174, 214), (8, 49, 109), (8, 48, 107)],
    "gray": [(0, 0, 0), (1, 1, 1), (127, 127, 127), (128, 128, 128), (254, 254, 254), (255, 255, 255)],
    "binary": [(255, 255, 255), (254, 254, 254), (128, 128, 128), (127, 127, 127), (1, 1, 1), (0, 0, 0)],
    "jet": [(0, 0, 128), (0, 0, 132), (122, 255, 125), (125, 255, 122), (132, 0, 0), (128, 0, 0)],
    "coolwarm": [(59, 76, 192), (60, 78, 194), (220, 221, 221), (221, 220, 220), (181, 9, 39), (180, 4, 38)],
    "twilight": [(226, 217, 226), (225, 217, 226), (48, 20, 55), (48, 20, 55), (226, 217, 225), (226, 217, 226)],
    "turbo": [(48, 18, 59), (50, 21, 67), (161, 253, 61), (164, 252, 60), (126, 5, 2), (122, 4, 3)],
    "cet_fire": [(0, 0, 0), (6, 0, 0), (235, 19, 0), (237, 20, 0), (255, 254, 238), (255, 255, 255)],
}


@pytest.mark.parametrize("name", TELLING)
def test_telling_entries(name):
    table = core.colormap_table(name)
    assert len(table) == 256 and all(type(e) is tuple and len(e) == 3 for e in table)
    assert [table[i] for i in (0, 1, 127, 128, 254, 255)] == TELLING[name]


def test_list_colormaps():
    names = core.list_colormaps()
    assert len(names) == 127 and names == core.list_colormaps(None)
    assert names[:3] == ["Blues", "BrBG", "BuGn"] and names[-3:] == ["vanimo", "viridis", "winter"]
    assert names == sorted(names, key=str.encode)
    counts = {"perceptually_uniform": 5, "sequential": 69, "diverging": 27, "cyclic": 6, "miscellaneous": 20}
    for category, count in counts.items():
        listed = core.list_colormaps(category)
        assert len(listed) == count and listed == [n for n in names if n in listed]
    assert core.list_colormaps("cyclic") == ["cet_colorwheel", "cet_isolum", "cmo_phase", "hsv", "twilight",
                                             "twilight_shifted"]
    assert core.list_colormaps("Sequential") == [] and core.list_colormaps("nope") == []
    with pytest.raises(TypeError, match="^argument 'category': "):
        core.list_colormaps(1)


def test_colormap_lookup():
    viridis = core.colormap_table("viridis")
    assert core.colormap_table("viridis_r") == viridis[::-1]
    assert core.colormap_table("viridis_r")[0] == (253, 231, 37)
    assert core.colormap_table("grey") == core.colormap_table("gray")
    assert core.colormap_table("Grays") == core.colormap_table("Greys") == core.colormap_table("grays")
    assert core.colormap_table("gist_yerg") == core.colormap_table("gist_yarg") == core.colormap_table("binary")
    for missing in ["Viridis", "_r", "", "viridis_r_r", "r", "viridis "]:
        assert core.colormap_table(missing) is None
    # 122 tables for 127 names; binary and gist_yarg, gray and gist_gray hold the same bytes.
    tables = {name: tuple(core.colormap_table(name)) for name in core.list_colormaps()}
    assert len(set(tables.values())) == 120
    with pytest.raises(TypeError, match="^argument 'name': "):
        core.colormap_table(b"viridis")


def test_palettes():
    names = core.list_palettes()
    assert names == ["Accent", "Dark2", "Paired", "Pastel1", "Pastel2", "Set1", "Set2", "Set3", "cet_glasbey",
                     "cet_glasbey_cool", "cet_glasbey_dark", "cet_glasbey_hv", "cet_glasbey_light",
                     "cet_glasbey_warm", "okabe_ito", "sns_bright", "sns_colorblind", "sns_dark", "sns_deep",
                     "sns_muted", "sns_pastel", "tab10", "tab20", "tab20b", "tab20c"]

    def hexes(name):
        return ["%02x%02x%02x" % c for c in core.categorical_palette(name)]

    assert hexes("okabe_ito") == "000000 e69f00 56b4e9 009e73 f0e442 0072b2 d55e00 cc79a7".split()
    assert hexes("Set3")[-1] == "ffed6f" and len(hexes("Paired")) == 12 and len(hexes("tab20c")) == 20
    assert core.categorical_palette("tab10")[0] == (31, 119, 180) and len(core.categorical_palette("tab10")) == 10
    glasbey = {"cet_glasbey": ("d60000 8c3bff 018700 00acc6", "2f3da8"),
               "cet_glasbey_cool": ("0c69ff 08954d 00cae4 49ff90", "3f8795"),
               "cet_glasbey_dark": ("d60000 8c3bff 018700 00acc6", "dbafc8"),
               "cet_glasbey_hv": ("2fa1da fb4f2f e4ae38 6d904f", "a88936"),
               "cet_glasbey_light": ("d60000 018700 b500ff 05acc6", "ddd3a5"),
               "cet_glasbey_warm": ("d60000 ff62f7 ac9c00 740070", "cd596b")}
    for name, (first, last) in glasbey.items():
        h = hexes(name)
        assert len(h) == 256 and h[:4] == first.split() and h[-1] == last
    for missing in ["tab10_r", "Tab10", ""]:
        assert core.categorical_palette(missing) is None
    with pytest.raises(TypeError):
        core.list_palettes(None)


# ---------------------------------------------------------------- ramps and lookup tables

RED, BLUE, BLACK, WHITE = (255, 0, 0), (0, 0, 255), (0, 0, 0), (255, 255, 255)


def test_table_from_stops():
    t = core.colormap_table_from_stops([(0.0, RED), (1.0, BLUE)], "srgb")
    assert len(t) == 256 and (t[0], t[128], t[255]) == (RED, (127, 0, 128), BLUE)
    assert core.colormap_table_from_stops([(1.0, BLUE), (0.0, RED)], "srgb") == t
    assert core.colormap_table_from_stops([(0.0, BLACK), (1.0, WHITE)], "linear")[128] == (188, 188, 188)
    assert core.colormap_table_from_stops([(0.0, BLACK), (1.0, WHITE)], "srgb")[128] == (128, 128, 128)
    for space in ["oklab", "lab", "linear", "srgb", "hsv"]:
        assert core.colormap_table_from_stops([(0.5, (10, 20, 30))], space) == [(10, 20, 30)] * 256
        t = core.colormap_table_from_stops([(0.0, RED), (1.0, BLUE)], space)
        assert t[0] == RED and t[255] == BLUE
    stops = [(0.0, RED), (0.3, (0, 200, 0)), (1.0, BLUE)]
    assert core.colormap_table_from_stops(stops, "hsv") == core.colormap_table_from_stops(stops, "oklab")
    assert core.colormap_table_from_stops(stops, "Lab") == core.colormap_table_from_stops(stops, "oklab")
    assert core.colormap_table_from_stops(stops, "lab") != core.colormap_table_from_stops(stops, "oklab")


def test_table_from_stops_ordering_and_steps():
    # Equal positions make a hard step: the sample at the position takes the earlier stop.
    step = core.colormap_table_from_stops([(0.0, RED), (0.4, RED), (0.4, BLUE), (1.0, BLUE)], "srgb")
    assert step[102] == RED and step[103] == BLUE  # 102/255 = 0.4
    # Stable sort under the total order: -0.0 before +0.0; NaN after every number.
    signed = core.colormap_table_from_stops([(0.0, RED), (-0.0, BLUE)], "srgb")
    assert signed == [BLUE] + [RED] * 255
    nan_last = core.colormap_table_from_stops([(NAN, RED), (0.0, BLACK), (1.0, WHITE)], "srgb")
    assert nan_last == core.colormap_table_from_stops([(0.0, BLACK), (1.0, WHITE)], "srgb")
    # Positions outside [0, 1] stretch or cut the ramp.
    wide = core.colormap_table_from_stops([(-1.0, BLACK), (2.0, WHITE)], "srgb")
    assert wide[0] == (85, 85, 85) and wide[255] == (170, 170, 170)


def test_table_from_stops_errors():
    with pytest.raises(SystemError, match="table_from_stops needs at least one stop"):
        core.colormap_table_from_stops([], "oklab")
    with pytest.raises(TypeError, match="^argument 'space': "):
        core.colormap_table_from_stops([], 1)
    for bad in [[(0.0, RED, 1)], [[0.0, RED]], [("x", RED)], [(0.0, (1, 2))], [(0.0, (1, 2, 300))], "abc"]:
        with pytest.raises((TypeError, OverflowError), match="^argument 'stops': "):
            core.colormap_table_from_stops(bad, "srgb")


def test_rgba_lut():
    table = core.colormap_table("viridis")
    lut = core.colormap_rgba_lut(table, 0.5)
    assert type(lut) is bytes and len(lut) == 1024
    assert set(lut[3::4]) == {128}
    assert [tuple(lut[4 * i:4 * i + 3]) for i in range(256)] == table
    assert set(core.colormap_rgba_lut(table, 2.0)[3::4]) == {255}
    assert set(core.colormap_rgba_lut(table, -1)[3::4]) == {0}
    assert set(core.colormap_rgba_lut(table, NAN)[3::4]) == {0}
    for n in (255, 257, 0):
        with pytest.raises(ValueError, match="^colormap_rgba_lut needs exactly 256 entries$"):
            core.colormap_rgba_lut([(0, 0, 0)] * n, 1.0)
    with pytest.raises(TypeError, match="^argument 'table': "):
        core.colormap_rgba_lut("abc", 1.0)


# ---------------------------------------------------------------- value mapping


@pytest.fixture(scope="module")
def lut():
    # Entry i is (i, 255 - i, i // 2, 200): every entry tells its index.
    return bytes(b for i in range(256) for b in (i, 255 - i, i // 2, 200))


def entry(i):
    return (i, 255 - i, i // 2, 200)


CLEAR = (0, 0, 0, 0)


def test_map_colors_linear(lut):
    got = core.map_colors([0.5, -3.0, 7.0, NAN, INF, -INF, 0.0, 1.0], lut, 0.0, 1.0, "linear")
    assert got == [entry(128), entry(0), entry(255), CLEAR, CLEAR, CLEAR, entry(0), entry(255)]
    # The same through every accepted form of the arguments.
    values = np.array([0.25, 0.75])
    want = core.map_colors(values, lut, 0.0, 1.0, "linear")
    assert want == [entry(64), entry(191)]
    assert core.map_colors([0.25, 0.75], bytearray(lut), 0, 1, "linear") == want
    assert core.map_colors(values.astype(np.float32), list(lut), np.float64(0), 1, "linear") == want
    assert core.map_colors(values[::-1].copy()[::-1], np.frombuffer(lut, np.uint8), 0, 1, "linear") == want
    assert core.map_colors([], lut, 0, 1, "linear") == []


def test_map_colors_norms(lut):
    # log: non-positive values have no colour; vmin = vmax gives a span of 1 decade.
    assert core.map_colors([0.0, -1.0, 10.0, 100.0, 1000.0], lut, 10.0, 1000.0, "log") == \
        [CLEAR, CLEAR, entry(0), entry(128), entry(255)]
    assert core.map_colors([2.0, 2.5, 3.0, 50.0], lut, 2.0, 2.0, "linear") == \
        [entry(0), entry(128), entry(255), entry(255)]
    assert core.map_colors([1.0, 10 ** 0.5, 10.0], lut, 1.0, 1.0, "log") == [entry(0), entry(128), entry(255)]
    # symlog thresholds: 0.1 given, 1.0 for a missing, unparsable or non-positive one.
    v = [0.0, 0.1, 1.0, -0.1]
    thr01 = core.map_colors(v, lut, -1.0, 1.0, "symlog:0.1")
    assert thr01[0] == entry(128) and thr01[2] == entry(255) and thr01 != core.map_colors(v, lut, -1, 1, "symlog")
    for name in ["symlog", "symlog:abc", "symlog:-1", "symlog:inf", "symlog:0"]:
        assert core.map_colors(v, lut, -1.0, 1.0, name) == core.map_colors(v, lut, -1.0, 1.0, "symlog:1")
    # logit: outside (0, 1) no colour.
    assert core.map_colors([0.0, 0.5, 1.0, 0.9], lut, 0.1, 0.9, "logit") == \
        [CLEAR, entry(128), CLEAR, entry(255)]
    # Unknown names (wrong case included) are linear.
    for name in ["Log", "", "bogus"]:
        assert core.map_colors([0.5, -1.0], lut, 0.0, 1.0, name) == [entry(128), entry(0)]
    # A NaN vmin leaves every position NaN: entry 0 for every value with colour.
    assert core.map_colors([0.3, NAN], lut, NAN, 1.0, "linear") == [entry(0), CLEAR]
    # vmax below vmin: span 1 from vmin.
    assert core.map_colors([5.0, 5.5], lut, 5.0, 1.0, "linear") == [entry(0), entry(128)]


def test_map_colors_short_lut_is_refused_only_when_needed(lut):
    short = lut[:40]  # entries 0 .. 9
    assert core.map_colors([0.0, 9.0, NAN], short, 0.0, 255.0, "linear") == [entry(0), entry(9), CLEAR]
    with pytest.raises(SystemError):
        core.map_colors([0.0, 10.0], short, 0.0, 255.0, "linear")
    with pytest.raises(SystemError):
        core.map_colors([1.0], b"", 0.0, 1.0, "linear")
    assert core.map_colors([NAN], b"", 0.0, 1.0, "linear") == [CLEAR]
    assert core.map_colors([0.0], b"\x01\x02\x03\x04", 0.0, 1.0, "linear") == [(1, 2, 3, 4)]


def test_map_colors_argument_errors(lut):
    for kwargs, name in [({"values": "abc"}, "values"), ({"lut": "abc"}, "lut"), ({"vmin": "x"}, "vmin"),
                         ({"norm": None}, "norm"), ({"lut": [256]}, "lut")]:
        args = {"values": [1.0], "lut": lut, "vmin": 0.0, "vmax": 1.0, "norm": "linear"} | kwargs
        with pytest.raises((TypeError, OverflowError), match=f"^argument '{name}': "):
            core.map_colors(**args)


def test_map_colors_large_array_matches_the_rule(lut):
    rng = np.random.default_rng(3)
    values = rng.normal(size=300_000)
    values[::97] = np.nan
    got = np.array(core.map_colors(values, lut, -2.0, 2.0, "linear"))
    x = np.clip((values - -2.0) / 4.0, 0, 1).astype(np.float32) * np.float32(255)
    idx = np.floor(x.astype(np.float64) + 0.5)
    ok = np.isfinite(values)
    assert (got[ok, 0] == idx[ok]).all() and (got[~ok] == 0).all()


def test_map_colors_runs_beside_other_threads(lut):
    values = np.linspace(0, 1, 200_000)
    want = core.map_colors(values, lut, 0.0, 1.0, "linear")
    results = []
    threads = [threading.Thread(target=lambda: results.append(core.map_colors(values, lut, 0.0, 1.0, "linear")))
               for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [want] * 4


# ---------------------------------------------------------------- colour-vision deficiency and quality

KINDS = ["protanopia", "deuteranopia", "tritanopia"]


def test_simulate_cvd():
    for kind in KINDS:
        assert core.simulate_cvd(WHITE, kind) == WHITE
        assert core.simulate_cvd(BLACK, kind) == BLACK
    assert core.simulate_cvd(RED, "protanopia") == (109, 95, 0)
    assert core.simulate_cvd(RED, "deuteranopia") == (163, 144, 0)
    assert core.simulate_cvd(RED, "tritanopia") == (255, 0, 15)


@pytest.mark.parametrize("kind,text", [("Protanopia", '"Protanopia"'), ("achromatopsia", '"achromatopsia"'),
                                       ("", '""'), ('a"b\\c', '"a\\"b\\\\c"'), ("x\ny\t\x01", '"x\\ny\\t\\u{1}"')])
def test_unknown_cvd_kind(kind, text):
    for call in [lambda: core.simulate_cvd(RED, kind), lambda: core.cvd_safety_ratio([RED], kind)]:
        with pytest.raises(ValueError) as err:
            call()
        assert str(err.value) == "unknown CVD kind " + text


def test_cvd_safety_ratio():
    grey = [(i, i, i) for i in range(256)]
    for kind in KINDS:
        assert core.cvd_safety_ratio(grey, kind) == 1.0
    red_green = [(255 - i, i, 0) for i in range(256)]
    assert core.cvd_safety_ratio(red_green, "deuteranopia") == pytest.approx(0.1, abs=0.03)
    assert core.cvd_safety_ratio(red_green, "protanopia") == pytest.approx(0.0, abs=1e-9)
    assert math.isnan(core.cvd_safety_ratio([], "protanopia"))
    assert math.isnan(core.cvd_safety_ratio([RED], "protanopia"))
    assert core.cvd_safety_ratio([RED, RED], "protanopia") == 1.0
    # Short tables use every entry: a blue-yellow pair survives every dichromacy better than red-green.
    assert core.cvd_safety_ratio([BLUE, (255, 255, 0)], "deuteranopia") > core.cvd_safety_ratio(
        [RED, (0, 255, 0)], "deuteranopia")
    # Long tables are sampled at 16 entries; what lies between them does not count.
    spiky = [(i, i, i) for i in range(256)]
    spiky[8] = RED
    assert core.cvd_safety_ratio(spiky, "protanopia") == 1.0
    with pytest.raises(TypeError, match="^argument 'table': "):
        core.cvd_safety_ratio("abc", "protanopia")
    with pytest.raises(TypeError, match="^argument 'kind': "):
        core.cvd_safety_ratio([], None)


def test_perceptual_uniformity():
    assert core.perceptual_uniformity([(9, 9, 9)] * 50) == 0.0
    assert core.perceptual_uniformity([RED, BLUE]) == 0.0
    assert core.perceptual_uniformity([]) == 0.0
    # Alternating between two colours: every step has the same size.
    assert core.perceptual_uniformity([RED, BLUE] * 20) == pytest.approx(0.0, abs=1e-12)
    # One big jump among small steps is rough; an even ramp is smooth.
    jumpy = [(i, i, i) for i in range(0, 50)] + [(250, 250, 250)]
    assert core.perceptual_uniformity(jumpy) > 1.0
    assert core.perceptual_uniformity(core.colormap_table("viridis")) < core.perceptual_uniformity(
        core.colormap_table("jet"))


def test_map_colors_of_many_values_equals_mapping_them_in_slices_and_counts_references():
    # A large call takes the threshold table and fills its list on the pool, adding each shared
    # tuple's references at the end; small slices take the direct path.
    rng = np.random.default_rng(9)
    values = np.exp(rng.uniform(-3.0, 9.0, 300_000))
    values[rng.integers(0, values.size, 3_000)] = np.nan
    values[rng.integers(0, values.size, 300)] = -1.0
    lut = core.colormap_rgba_lut(core.colormap_table("viridis"), 1.0)
    for norm in ("log", "linear"):
        whole = core.map_colors(values, lut, 1.0, 1000.0, norm)
        sliced = [c for i in range(0, values.size, 5_000)
                  for c in core.map_colors(values[i : i + 5_000], lut, 1.0, 1000.0, norm)]
        assert whole == sliced
        uses = collections.Counter(map(id, whole))
        distinct = {id(t): t for t in whole}
        for key in list(distinct):
            # Beside the list's references: the dict's and getrefcount's own argument.
            held = sys.getrefcount(distinct[key]) - 2
            assert held == uses[key]
