"""The marker builders at the binding: signatures, accepted inputs, argument errors, and markers as
they come out of a PNG. Shapes, styles and dropping are checked on the nodes by the C++ tests
(tests/cpp/test_markers.cpp)."""
import inspect
import io
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from PIL import Image

import _corvaxel_core as core

RED, BLUE, GREEN, BLACK = (255, 0, 0, 255), (0, 0, 255, 255), (0, 160, 0, 255), (0, 0, 0, 255)
WHITE = (255, 255, 255, 255)

SIGNATURES = {
    "add_markers_xform": (
        '($self, xs, ys, ax, bx, ay, by, marker, diameter, fill_color, edge_color=None, edge_width=1.0, '
        'x_scale="linear", y_scale="linear")'
    ),
    "add_markers_xform_colored": (
        '($self, xs, ys, ax, bx, ay, by, marker, diameter, colors, edge_color=None, edge_width=1.0, '
        'x_scale="linear", y_scale="linear")'
    ),
}


def marker_args(method, **overrides):
    args = dict(xs=[1.0, 2.0, 3.0], ys=[1.0, 2.0, 1.0], ax=20.0, bx=0.0, ay=20.0, by=0.0, marker="o",
                diameter=6.0)
    if method == "add_markers_xform":
        args["fill_color"] = RED
    else:
        args["colors"] = [RED, BLUE, GREEN]
    args.update(overrides)
    return args


def call(method, scene=None, **overrides):
    scene = scene or core.Scene(100.0, 80.0)
    return getattr(scene, method)(**marker_args(method, **overrides))


def render(scene):
    """Pixels at 72 dpi (one pixel per point) as a client decodes them."""
    return np.asarray(Image.open(io.BytesIO(scene.to_png(dpi=72))).convert("RGBA"))


@pytest.mark.parametrize("method", SIGNATURES)
def test_signature_and_place_in_the_method_table(method):
    fn = getattr(core.Scene, method)
    assert fn.__text_signature__ == SIGNATURES[method]
    assert fn.__doc__.strip()
    params = inspect.signature(getattr(core.Scene(1.0, 1.0), method)).parameters
    assert list(params) == [p.strip().split("=")[0] for p in SIGNATURES[method][1:-1].split(",")][1:]
    names = [name for name in vars(core.Scene) if not name.startswith("_")]
    assert names.index("add_line_xform") + 1 == names.index("add_markers_xform")
    assert names.index("add_markers_xform") + 1 == names.index("add_markers_xform_colored")
    assert names.index("add_markers_xform_colored") < names.index("add_image")


@pytest.mark.parametrize("method", SIGNATURES)
def test_positional_calls_and_accepted_kinds(method):
    scene = core.Scene(100.0, 80.0)
    colour = RED if method == "add_markers_xform" else (RED, BLUE)
    assert getattr(scene, method)(np.array([1.0, 2.0]), (1, 2), 1, 0, 1, 0, "s", 4, colour, BLUE, 0.5,
                                  "log", "symlog:2") is None
    # Float32 and strided arrays, numpy scalars, unknown codes and scales, lengths that differ.
    assert call(method, scene, xs=np.arange(6, dtype=np.float32), ys=np.arange(12.0)[::2], ax=np.float64(2),
                marker="weird", x_scale="Log", diameter=-3, edge_color=(0, 0, 0, 0), edge_width=float("nan")) is None
    # Strided, reversed and byte-swapped arrays draw what the same values in a list draw.
    def png(xs, ys):
        s = core.Scene(100.0, 80.0)
        call(method, s, xs=xs, ys=ys, ax=10, bx=5, ay=-8, by=75)
        return s.to_png(72)
    ys = np.array([1.0, 5.0, 2.0, 8.0, 3.0, 6.0])
    assert png(np.arange(12.0)[::2], ys[::-1].astype(">f8")) == png([float(v) for v in range(0, 12, 2)],
                                                                     [float(v) for v in ys[::-1]])
    assert call(method, scene, xs=np.empty(0), ys=[]) is None


@pytest.mark.parametrize("method, name, value, error", [
    ("add_markers_xform", "xs", "123", TypeError),
    ("add_markers_xform", "ys", [1.0, None], TypeError),
    ("add_markers_xform", "ax", "1", TypeError),
    ("add_markers_xform", "marker", 1, TypeError),
    ("add_markers_xform", "marker", None, TypeError),
    ("add_markers_xform", "diameter", None, TypeError),
    ("add_markers_xform", "fill_color", None, TypeError),
    ("add_markers_xform", "fill_color", [255, 0, 0, 255], TypeError),
    ("add_markers_xform", "fill_color", (255, 0, 0), TypeError),
    ("add_markers_xform", "fill_color", (255, 0, 0, 256), OverflowError),
    ("add_markers_xform", "edge_color", (0, 0, -1, 0), OverflowError),
    ("add_markers_xform", "edge_width", "1", TypeError),
    ("add_markers_xform", "x_scale", None, TypeError),
    ("add_markers_xform_colored", "colors", "red", TypeError),
    ("add_markers_xform_colored", "colors", None, TypeError),
    ("add_markers_xform_colored", "colors", RED, TypeError),  # a tuple of ints, not of colours
    ("add_markers_xform_colored", "colors", [RED, (0, 0, 255)], TypeError),
    ("add_markers_xform_colored", "colors", [RED, [0, 0, 255, 255]], TypeError),
    ("add_markers_xform_colored", "colors", [RED, (0, 0, 255, 300)], OverflowError),
    ("add_markers_xform_colored", "colors", [(0, 0, 2.5, 255)], TypeError),
    ("add_markers_xform_colored", "colors", (c for c in [RED]), TypeError),
    ("add_markers_xform_colored", "y_scale", b"log", TypeError),
])
def test_conversion_errors_name_the_argument_and_append_nothing(method, name, value, error):
    scene = core.Scene(100.0, 80.0)
    with pytest.raises(error) as info:
        call(method, scene, **{name: value})
    assert str(info.value).startswith(f"argument '{name}': ")
    assert (render(scene) == WHITE).all()


@pytest.mark.parametrize("method", SIGNATURES)
def test_binding_errors(method):
    fn = getattr(core.Scene(100.0, 80.0), method)
    args = marker_args(method)
    with pytest.raises(TypeError, match="missing"):
        fn(*list(args.values())[:-1])
    with pytest.raises(TypeError, match="got an unexpected keyword argument 'color'"):
        fn(**args, color=RED)
    with pytest.raises(TypeError, match="got multiple values for argument 'xs'"):
        fn(*args.values(), xs=args["xs"])


def test_markers_appear_where_their_data_maps():
    scene = core.Scene(100.0, 80.0)
    # Squares 10 points wide at (20, 20) and (60, 20); the point on the log axis at x = 0 is dropped.
    scene.add_markers_xform([1.0, 0.0, 3.0], [1.0, 1.0, 1.0], 20.0, 0.0, 20.0, 0.0, "s", 10.0, RED)
    scene.add_markers_xform([100.0, 0.0], [3.0, 3.0], 20.0, 40.0, 20.0, 0.0, "s", 10.0, BLUE, x_scale="log")
    px = render(scene)
    for x, y in [(20, 20), (60, 20), (16, 16), (24, 24)]:
        assert tuple(px[y, x]) == RED, (x, y)
    assert tuple(px[60, 80]) == BLUE
    for x, y in [(40, 20), (20, 27), (13, 20), (40, 60), (30, 40)]:
        assert tuple(px[y, x]) == WHITE, (x, y)
    # An open "+" without an edge colour is stroked in the fill colour; its corners stay clear.
    plus = core.Scene(40.0, 40.0)
    plus.add_markers_xform([1.0], [1.0], 20.0, 0.0, 20.0, 0.0, "+", 20.0, BLACK, edge_width=3.0)
    px = render(plus)
    assert tuple(px[20, 12]) == BLACK and tuple(px[12, 20]) == BLACK
    assert tuple(px[13, 13]) == WHITE


def test_each_marker_keeps_its_own_colour_when_others_are_dropped():
    scene = core.Scene(100.0, 40.0)
    xs = np.array([1.0, 2.0, 3.0, 4.0])
    ys = np.array([1.0, np.nan, 1.0, 1.0])
    scene.add_markers_xform_colored(xs, ys, 20.0, 0.0, 20.0, 0.0, "D", 12.0, [RED, BLACK, BLUE, GREEN],
                                    edge_color=None)
    px = render(scene)
    assert [tuple(px[20, x]) for x in (20, 40, 60, 80)] == [RED, WHITE, BLUE, GREEN]
    # Fewer colours than points: the markers without a colour are not drawn.
    short = core.Scene(100.0, 40.0)
    short.add_markers_xform_colored([1.0, 2.0, 3.0], [1.0, 1.0, 1.0], 20.0, 0.0, 20.0, 0.0, "s", 8.0, [GREEN])
    px = render(short)
    assert [tuple(px[20, x]) for x in (20, 40, 60)] == [GREEN, WHITE, WHITE]


def test_unusual_geometry_draws_what_it_can():
    scene = core.Scene(100.0, 40.0)
    scene.add_markers_xform([1.0], [1.0], 20.0, 0.0, 20.0, 0.0, "s", 10.0, RED)
    # Copies far outside the page, and degenerate or huge diameters, draw nothing on the page or
    # cover it, without failing.
    scene.add_markers_xform([1e6, -1e30, 1e30], [1.0, 1.0, -1e30], 1.0, 0.0, 1.0, 0.0, "o", 5.0, BLACK)
    for diameter in (0.0, float("nan"), float("inf")):
        scene.add_markers_xform([3.0], [1.0], 20.0, 0.0, 20.0, 0.0, "o", diameter, BLACK)
    scene.add_markers_xform([4.0], [1.0], 20.0, 0.0, 20.0, 0.0, "o", -4.0, BLACK)  # mirrored, still a disc
    scene.add_markers_xform([-1e6], [1.0], 1.0, 0.0, 1.0, 0.0, "o", 1e5, BLUE)
    px = render(scene)
    assert tuple(px[20, 20]) == RED
    assert tuple(px[20, 60]) == WHITE
    assert tuple(px[20, 80]) == BLACK


def test_copies_beyond_single_precision_range_are_clipped():
    code = textwrap.dedent("""
        import _corvaxel_core as core
        scene = core.Scene(100.0, 40.0)
        scene.add_markers_xform([1e39, 1e300], [1.0, 1.0], 1.0, 0.0, 1.0, 0.0, "o", 5.0, (0, 0, 0, 255))
        scene.to_png(dpi=72)
    """)
    try:
        done = subprocess.run([sys.executable, "-c", code], timeout=5, capture_output=True)
    except subprocess.TimeoutExpired:
        pytest.fail("to_png did not return")
    assert done.returncode == 0, done.stderr


def test_a_million_coloured_markers():
    rng = np.random.default_rng(5)
    n = 1_000_000
    xs, ys = rng.random(n), rng.random(n)
    xs[::1000] = np.nan
    colors = [(i % 256, 0, 255 - i % 256, 255) for i in range(n)]
    scene = core.Scene(500.0, 400.0)
    assert scene.add_markers_xform_colored(xs, ys, 400.0, 50.0, -300.0, 350.0, "o", 3.0, colors) is None
    assert scene.add_markers_xform(xs, ys, 400.0, 50.0, -300.0, 350.0, "x", 3.0, BLACK) is None


def test_stamped_markers_in_a_clip_match_the_unclipped_drawing_inside_it():
    # Thousands of stamped copies, many hanging off the left and top edges, drawn in bands inside
    # a clip that stops short of the page: inside the clip the pixels are the unclipped drawing's
    # (where the clip is fully open no mask is applied), outside it only the background remains.
    rng = np.random.default_rng(4)
    xs, ys = rng.uniform(-20, 320, 20_000), rng.uniform(-20, 220, 20_000)
    colors = [tuple(int(v) for v in c) + (255,) for c in rng.integers(0, 256, (20_000, 3))]

    def draw(clip):
        s = core.Scene(300, 200)
        if clip:
            s.begin_group(1, 0, 0, 1, 0, 0, clip=(10.3, 10.3, 250.4, 170.4))
        s.add_markers_xform_colored(xs, ys, 1, 0, 1, 0, "o", 6.0, colors)
        if clip:
            s.end_group()
        return np.asarray(Image.open(io.BytesIO(s.to_png(200))).convert("RGBA")).astype(int)

    plain, clipped = draw(False), draw(True)
    k = 200 / 72
    inside = (slice(int(10.3 * k) + 2, int(180.7 * k) - 1), slice(int(10.3 * k) + 2, int(260.7 * k) - 1))
    assert (clipped[inside] == plain[inside]).all()
    assert (clipped[:, : int(10.3 * k) - 1] == 255).all() and (clipped[: int(10.3 * k) - 1] == 255).all()
