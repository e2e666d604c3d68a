"""The line and band fast paths at the binding: signatures, accepted inputs and argument errors.

What the methods build is checked on the scene nodes by the C++ tests (tests/cpp/test_scales.cpp).
"""
import array
import inspect

import numpy as np
import pytest

import _corvaxel_core as core

INK = (31, 119, 180, 255)

LINE_SIGNATURE = (
    '($self, xs, ys, ax, bx, ay, by, stroke_color, stroke_width=1.0, dash=None, cap="round", '
    'join="round", simplify=True, simplify_threshold=0.1, x_scale="linear", y_scale="linear")'
)
BAND_SIGNATURE = (
    '($self, seq, lo, hi, ax, bx, ay, by, fill_color, swap_axes=False, x_scale="linear", y_scale="linear")'
)

SCENE_METHOD_ORDER = [
    "add_path", "add_band_xform", "add_line_xform", "add_markers_xform", "add_markers_xform_colored",
    "add_colormapped_image", "add_text", "add_math", "measure_math", "missing_glyphs",
    "math_unknown_commands", "add_image", "begin_group", "end_group", "measure_text", "font_vmetrics",
    "text_decorations", "to_pdf", "to_svg", "to_png",
]


def line_args(**overrides):
    args = dict(xs=[0.0, 1.0, 2.0], ys=[0.0, 1.0, 0.0], ax=10.0, bx=5.0, ay=-10.0, by=90.0, stroke_color=INK)
    args.update(overrides)
    return args


def band_args(**overrides):
    args = dict(seq=[0.0, 1.0, 2.0], lo=[0.0, 0.0, 0.0], hi=[1.0, 2.0, 1.0], ax=10.0, bx=5.0, ay=-10.0,
                by=90.0, fill_color=INK)
    args.update(overrides)
    return args


CALLS = {
    "add_line_xform": line_args,
    "add_band_xform": band_args,
}


def call(method, **overrides):
    scene = core.Scene(100.0, 100.0)
    return getattr(scene, method)(**CALLS[method](**overrides))


@pytest.mark.parametrize("method, text", [("add_line_xform", LINE_SIGNATURE), ("add_band_xform", BAND_SIGNATURE)])
def test_signature_and_docstring(method, text):
    fn = getattr(core.Scene, method)
    assert fn.__text_signature__ == text
    assert fn.__doc__.strip()  # the prose below the signature
    params = inspect.signature(getattr(core.Scene(1.0, 1.0), method)).parameters
    expected = [p.strip().split("=")[0] for p in text[1:-1].split(",")][1:]
    assert list(params) == expected
    assert all(p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD for p in params.values())


def test_method_table_order():
    present = [name for name in vars(core.Scene) if name in SCENE_METHOD_ORDER]
    assert present == [name for name in SCENE_METHOD_ORDER if name in present]
    assert {"add_path", "add_band_xform", "add_line_xform"} <= set(present)


def test_positional_call_returns_none():
    scene = core.Scene(100.0, 100.0)
    assert scene.add_line_xform([0, 1], [0, 1], 1, 0, 1, 0, INK, 2.0, [4, 2], "butt", "miter", False, 0.5,
                                "log", "symlog:2") is None
    assert scene.add_band_xform([0, 1], [0, 0], [1, 1], 1, 0, 1, 0, INK, True, "logit", "log") is None


ARRAYS = {
    "float64": np.linspace(0.0, 3.0, 4),
    "list": [0.0, 1.0, 2.0, 3.0],
    "tuple of ints": (0, 1, 2, 3),
    "float32": np.arange(4, dtype=np.float32),
    "int64": np.arange(4),
    "strided view": np.arange(8.0)[::2],
    "reversed view": np.arange(4.0)[::-1],
    "big-endian": np.arange(4.0).astype(">f8"),
    "array module": array.array("d", [0.0, 1.0, 2.0, 3.0]),
    "numpy scalars": [np.float64(1.0), np.int32(2), 3.5],
    "empty": np.empty(0),
}


@pytest.mark.parametrize("kind", ARRAYS)
@pytest.mark.parametrize("method, names", [("add_line_xform", ("xs", "ys")), ("add_band_xform", ("seq", "lo", "hi"))])
def test_accepted_array_kinds(method, names, kind):
    # Every kind draws exactly what a plain list of the same values draws.
    def png(value):
        scene = core.Scene(100.0, 100.0)
        assert getattr(scene, method)(**CALLS[method](**{name: value for name in names})) is None
        return scene.to_png(72)
    plain = [float(v) for v in ARRAYS[kind]]
    assert png(ARRAYS[kind]) == png(plain)


@pytest.mark.parametrize("method, overrides", [
    # Unknown names fall back silently; nothing is range-checked; lengths need not match.
    ("add_line_xform", dict(x_scale="Log", y_scale="symlog:abc", cap="Round", join="weird")),
    ("add_line_xform", dict(x_scale="symlog:-2", y_scale="symlog:0.5", dash=[4.0], cap="square")),
    ("add_line_xform", dict(dash=[], stroke_width=-1.0, simplify_threshold=float("nan"))),
    ("add_line_xform", dict(simplify_threshold=float("inf"), ax=float("inf"), by=float("nan"))),
    ("add_line_xform", dict(xs=[1.0, float("nan"), 0.0, -1.0], ys=[1.0], x_scale="log", y_scale="logit")),
    ("add_line_xform", dict(simplify=np.bool_(False), dash=np.array([4.0, 2.0]), stroke_color=(0, 0, 0, 0))),
    ("add_band_xform", dict(seq=[0.0], swap_axes=np.bool_(True), x_scale="log")),
    ("add_band_xform", dict(hi=[float("nan")] * 3, ax=float("nan"), y_scale="LOG")),
])
def test_unusual_values_are_not_errors(method, overrides):
    assert call(method, **overrides) is None


@pytest.mark.parametrize("method, name, value, error", [
    ("add_line_xform", "xs", "0123", TypeError),
    ("add_line_xform", "ys", [1.0, "a", 2.0], TypeError),
    ("add_line_xform", "ys", object(), TypeError),
    ("add_line_xform", "xs", np.zeros((2, 2)), TypeError),
    ("add_line_xform", "xs", (v for v in [1.0, 2.0]), TypeError),
    ("add_line_xform", "ax", "1", TypeError),
    ("add_line_xform", "by", None, TypeError),
    ("add_line_xform", "stroke_color", [0, 0, 0, 255], TypeError),
    ("add_line_xform", "stroke_color", (0, 0, 0), TypeError),
    ("add_line_xform", "stroke_color", (0, 0, 0, 256), OverflowError),
    ("add_line_xform", "stroke_width", None, TypeError),
    ("add_line_xform", "dash", "4 2", TypeError),
    ("add_line_xform", "dash", [4.0, "x"], TypeError),
    ("add_line_xform", "cap", 1, TypeError),
    ("add_line_xform", "join", None, TypeError),
    ("add_line_xform", "simplify", 1, TypeError),
    ("add_line_xform", "simplify_threshold", "0.1", TypeError),
    ("add_line_xform", "x_scale", None, TypeError),
    ("add_line_xform", "y_scale", b"log", TypeError),
    ("add_band_xform", "seq", "abc", TypeError),
    ("add_band_xform", "lo", [0.0, None], TypeError),
    ("add_band_xform", "hi", 3.0, TypeError),
    ("add_band_xform", "bx", [1.0], TypeError),
    ("add_band_xform", "fill_color", None, TypeError),
    ("add_band_xform", "fill_color", (0, 0, -1, 0), OverflowError),
    ("add_band_xform", "swap_axes", 0, TypeError),
    ("add_band_xform", "x_scale", 1.0, TypeError),
])
def test_conversion_errors_name_the_argument(method, name, value, error):
    with pytest.raises(error) as info:
        call(method, **{name: value})
    assert str(info.value).startswith(f"argument '{name}': ")


@pytest.mark.parametrize("method", CALLS)
def test_binding_errors(method):
    scene = core.Scene(100.0, 100.0)
    fn = getattr(scene, method)
    args = CALLS[method]()
    first = next(iter(args))
    with pytest.raises(TypeError, match="missing"):
        fn(*list(args.values())[:-1])
    with pytest.raises(TypeError, match="got an unexpected keyword argument 'color'"):
        fn(**args, color=INK)
    with pytest.raises(TypeError, match=f"got multiple values for argument '{first}'"):
        fn(*args.values(), **{first: args[first]})
    with pytest.raises(TypeError, match="positional arguments but"):
        fn(*args.values(), *([None] * 20))


def test_million_point_random_walk():
    rng = np.random.default_rng(3)
    n = 1_000_000
    xs = np.arange(n, dtype=np.float64)
    ys = np.cumsum(rng.standard_normal(n))
    ys[::1000] = np.nan
    scene = core.Scene(500.0, 400.0)
    for simplify in (True, False):
        scene.add_line_xform(xs, ys, 400.0 / n, 50.0, -0.5, 200.0, INK, simplify=simplify)
    scene.add_band_xform(xs, ys - 1.0, ys + 1.0, 400.0 / n, 50.0, -0.5, 200.0, INK)
