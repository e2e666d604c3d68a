"""The module frame: registration, signatures, argument binding and conversion errors."""
import gc
import inspect

import numpy as np
import pytest

import _corvaxel_core as core

SCENE_METHODS = {
    "add_path": "(points, stroke_color=None, stroke_width=1.0, fill_color=None, close=False, dash=None, "
    "cap='butt', join='round', fill_rule='nonzero')",
    "add_image": "(rgba, width, height, x, y, w, h, flip_x=False, flip_y=False)",
    "begin_group": "(a, b, c, d, e, f, clip=None, opacity=1.0, clip_circle=None)",
    "end_group": "()",
}


def test_module_registers_classes_first_and_nothing_else():
    public = [n for n in vars(core) if not n.startswith("__")]
    assert public[:4] == ["Scene", "Rect", "AxesLayout", "Layout"]
    for name in public[4:]:
        assert inspect.isbuiltin(getattr(core, name)), name


def test_every_callable_has_its_text_signature():
    assert str(inspect.signature(core.Scene)) == "(width, height)"
    scene = core.Scene(1, 1)
    for name, sig in SCENE_METHODS.items():
        assert str(inspect.signature(getattr(scene, name))) == sig
        doc = getattr(core.Scene, name).__doc__
        assert doc and not doc.startswith(name + "(")  # the signature moved to __text_signature__
    assert core.Scene.add_path.__text_signature__.startswith("($self, points")
    for name in dir(core):
        obj = getattr(core, name)
        if inspect.isbuiltin(obj):
            inspect.signature(obj)  # raises if a function lacks its signature


@pytest.mark.parametrize("cls", [core.Rect, core.AxesLayout, core.Layout])
def test_result_classes_cannot_be_built_from_python(cls):
    with pytest.raises(TypeError):
        cls()


def test_scene_accepts_any_float_and_stores_sizes_unchecked():
    for w, h in [(0, 0), (-5, 3), (float("nan"), float("inf")), (np.float32(2.5), True)]:
        core.Scene(w, h)
    with pytest.raises(TypeError, match=r"^argument 'width': must be real number, not str$"):
        core.Scene("1", 2)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda s: s.add_path(), r"^Scene.add_path\(\) missing 1 required positional argument: 'points'$"),
        (lambda s: s.add_image(b""), r"^Scene.add_image\(\) missing 6 required positional arguments: "
                                     r"'width', 'height', 'x', 'y', 'w', and 'h'$"),
        (lambda s: s.begin_group(1, 2, 3, 4), r"missing 2 required positional arguments: 'e' and 'f'$"),
        (lambda s: s.add_path([], *range(9)), r"^Scene.add_path\(\) takes from 1 to 9 positional arguments but 10 were given$"),
        (lambda s: s.end_group(1), r"^Scene.end_group\(\) takes 0 positional arguments but 1 was given$"),
        (lambda s: s.end_group(x=1), r"^Scene.end_group\(\) got an unexpected keyword argument 'x'$"),
        (lambda s: s.add_path([], points=[]), r"^Scene.add_path\(\) got multiple values for argument 'points'$"),
        (lambda s: s.add_path([], colour=None), r"got an unexpected keyword argument 'colour'$"),
        (lambda s: core.Scene(1), r"^Scene\(\) missing 1 required positional argument: 'height'$"),
        (lambda s: core.Scene(1, 2, 3), r"^Scene\(\) takes 2 positional arguments but 3 were given$"),
    ],
)
def test_binding_errors_use_the_interpreters_wording(scene, call, message):
    with pytest.raises(TypeError, match=message):
        call(scene)


def test_keywords_and_positions_bind_alike(scene):
    scene.add_path(points=[(0, 0), (1, 1)], join="miter", stroke_color=(0, 0, 0, 255))
    scene.begin_group(1, 0, 0, 1, 0, 0, opacity=0.5, clip_circle=(1, 2, 3))
    scene.begin_group(a=1, b=0, c=0, d=1, e=0, f=0, clip=(0, 0, 5, 5))
    scene.end_group()
    scene.end_group()
    scene.end_group()  # surplus: no-op


@pytest.mark.parametrize(
    "kwargs, exc, message",
    [
        # colours
        (dict(stroke_color=[0, 0, 0, 255]), TypeError, "argument 'stroke_color': 'list' object is not an instance of 'tuple'"),
        (dict(stroke_color=(0, 0, 0)), TypeError, "argument 'stroke_color': expected tuple of length 4, but got tuple of length 3"),
        (dict(fill_color=(0, 0, 256, 0)), OverflowError, "argument 'fill_color': out of range integral type conversion attempted"),
        (dict(fill_color=(0, 0, -1, 0)), OverflowError, "argument 'fill_color': out of range integral type conversion attempted"),
        (dict(fill_color=(0, 0, 1.0, 0)), TypeError, "argument 'fill_color': 'float' object cannot be interpreted as an integer"),
        # points: a sequence of pairs, never a str
        (dict(points="ab"), TypeError, "argument 'points': a str cannot be taken as a list"),
        (dict(points=5), TypeError, "argument 'points': 'int' object is not an instance of 'Sequence'"),
        (dict(points=[(0, 0), [1, 1, 1]]), TypeError,
         "argument 'points': points must be (x, y) pairs or an N×2 array; item 1 is a list of length 3"),
        (dict(points=[(0, 0, 0)]), TypeError, "argument 'points': expected tuple of length 2, but got tuple of length 3"),
        (dict(points=[(0, "x")]), TypeError, "argument 'points': must be real number, not str"),
        # floats, bools, text, float lists
        (dict(stroke_width="1"), TypeError, "argument 'stroke_width': must be real number, not str"),
        (dict(close=1), TypeError, "argument 'close': 'int' object is not an instance of 'bool'"),
        (dict(close=None), TypeError, "argument 'close': 'NoneType' object is not an instance of 'bool'"),
        (dict(cap=1), TypeError, "argument 'cap': 'int' object is not an instance of 'str'"),
        (dict(cap="\ud800"), ValueError, "argument 'cap': 'utf-8' codec can't encode"),
        (dict(dash="12"), TypeError, "argument 'dash': a str cannot be taken as a list"),
        (dict(dash=[1, None]), TypeError, "argument 'dash': must be real number, not NoneType"),
    ],
)
def test_conversion_errors_name_the_argument(scene, kwargs, exc, message):
    args = dict(points=[(0, 0), (1, 1)])
    args.update(kwargs)
    with pytest.raises(exc) as info:
        scene.add_path(**args)
    assert str(info.value).startswith(message)


@pytest.mark.parametrize(
    "args, exc, message",
    [
        (("abcd", 1, 1, 0, 0, 1, 1), TypeError, "argument 'rgba': a str cannot be taken as a list"),
        (([0, 256, 0, 0], 1, 1, 0, 0, 1, 1), OverflowError, "argument 'rgba': out of range integral type conversion attempted"),
        ((b"", -1, 1, 0, 0, 1, 1), OverflowError, "argument 'width': out of range integral type conversion attempted"),
        ((b"", 2**32, 1, 0, 0, 1, 1), OverflowError, "argument 'width': out of range integral type conversion attempted"),
        ((b"", 2**70, 1, 0, 0, 1, 1), OverflowError, "argument 'width': out of range integral type conversion attempted"),
        ((b"", 1.0, 1, 0, 0, 1, 1), TypeError, "argument 'width': 'float' object cannot be interpreted as an integer"),
        ((b"", 1, 1, 0, 0, 1, 1, 0), TypeError, "argument 'flip_x': 'int' object is not an instance of 'bool'"),
    ],
)
def test_image_argument_errors(scene, args, exc, message):
    with pytest.raises(exc) as info:
        scene.add_image(*args)
    assert str(info.value).startswith(message)


def test_image_pixels_accept_bytes_like_objects_and_int_sequences():
    pixels = bytes(range(0, 256, 16))
    doubled = bytes(b for p in pixels for b in (p, 7))  # every other byte is the image's

    def png(rgba):
        s = core.Scene(10, 10)
        s.add_image(rgba, 2, 2, 0, 0, 10, 10, flip_x=np.True_, flip_y=True)
        return s.to_png(72)
    reference = png(pixels)
    for rgba in (bytearray(pixels), memoryview(pixels), list(pixels), np.frombuffer(pixels, np.uint8),
                 np.frombuffer(doubled, np.uint8)[::2], memoryview(doubled)[::2]):
        assert png(rgba) == reference


@pytest.mark.parametrize(
    "kwargs, exc, message",
    [
        (dict(clip=[0, 0, 1, 1]), TypeError, "argument 'clip': 'list' object is not an instance of 'tuple'"),
        (dict(clip=(0, 0, 1)), TypeError, "argument 'clip': expected tuple of length 4, but got tuple of length 3"),
        (dict(clip_circle=(0, 0, 1, 1)), TypeError, "argument 'clip_circle': expected tuple of length 3, but got tuple of length 4"),
        (dict(opacity="0.5"), TypeError, "argument 'opacity': must be real number, not str"),
    ],
)
def test_group_argument_errors(scene, kwargs, exc, message):
    with pytest.raises(exc) as info:
        scene.begin_group(1, 0, 0, 1, 0, 0, **kwargs)
    assert str(info.value).startswith(message)


INK = (0, 0, 0, 255)
OVERLAP = [(0, 0), (30, 0), (30, 30), (0, 30), (0, 0), (10, 10), (40, 10), (40, 40), (10, 40), (10, 10)]


@pytest.mark.parametrize("draw, unknown, default, other", [
    (lambda s, v: s.add_path([(8, 20), (32, 20)], stroke_color=INK, stroke_width=8, cap=v),
     ["Round", "SQUARE", "weird", ""], "butt", "round"),
    (lambda s, v: s.add_path([(5, 35), (20, 5), (35, 35)], stroke_color=INK, stroke_width=6, join=v),
     ["Miter", "bevel ", ""], "round", "miter"),
    (lambda s, v: s.add_path(OVERLAP, fill_color=INK, close=True, fill_rule=v), ["EvenOdd", "even-odd", ""],
     "nonzero", "evenodd"),
    (lambda s, v: s.add_markers_xform([20.0], [20.0], 1, 0, 1, 0, v, 20, INK),
     [".", "<", "^^", "", "S", "d", "++", "\u00d7"], "o", "s"),
])
def test_unknown_option_names_draw_the_fallback(draw, unknown, default, other):
    # Names are exact and case-sensitive; anything else draws what the fallback name draws.
    def png(name):
        s = core.Scene(40.0, 40.0)
        draw(s, name)
        return s.to_png(72)
    expected = png(default)
    assert png(other) != expected
    for name in unknown:
        assert png(name) == expected, name


def test_tuple_subclasses_and_numpy_scalars_convert(scene):
    from collections import namedtuple

    RGBA = namedtuple("RGBA", "r g b a")
    scene.add_path([(np.float64(1), np.int64(2))], stroke_color=RGBA(1, 2, 3, np.uint8(4)), close=np.bool_(True),
                   dash=np.array([1.0, 2.0], np.float32), stroke_width=np.float32(0.5))
    scene.begin_group(*np.ones(6), opacity=1e300)  # opacity narrows to single precision without fault


def test_a_builder_holds_the_scene_for_its_whole_call(scene):
    class Sneaky:
        """A sequence whose iteration tries to change the scene mid-conversion."""

        def __len__(self):
            return 1

        def __getitem__(self, i):
            if i == 0:
                scene.add_path([])
            raise IndexError

    with pytest.raises(RuntimeError, match="Already borrowed"):
        scene.add_path(Sneaky())
    scene.add_path([(0, 0)])  # the flag was released after the failure


def test_a_reader_is_refused_while_a_builder_holds_the_scene(scene):
    class Sneaky:
        def __float__(self):
            scene.to_png()
            return 1.0

    with pytest.raises(RuntimeError, match="Already mutably borrowed"):
        scene.add_path([(Sneaky(), 0.0)])
    assert scene.to_png(dpi=10).startswith(b"\x89PNG")


@pytest.mark.parametrize("margin, text", [(1 / 3, "0.33"), (0.125, "0.12"), (2.675, "2.67"), (float("nan"), "NaN"),
                                          (float("inf"), "inf"), (float("-inf"), "-inf")])
def test_rect_repr_has_two_correctly_rounded_decimals(margin, text):
    rect = core.solve_layout(100, 80, 1, 1, [(0,) * 9], outer_margin=margin).suptitle
    assert repr(rect).startswith(f"Rect(x={text}, ")
    assert rect.x == margin or (margin != margin and rect.x != rect.x)
    with pytest.raises(AttributeError):
        rect.x = 1.0


FUNCTION_ORDER = """nice_ticks cube_screen_bbox project3d solve_layout data_range positive_range paired_range offset_range
histogram map_colors scenes_to_gif scenes_to_apng set_sans_serif get_sans_serif set_mathtext_fontset
get_mathtext_fontset resolved_font_name resolved_font_variants body_font_bytes contour_lines contourf_image hist2d
gaussian_kde hexbin colormap_table colormap_table_from_stops categorical_palette list_colormaps list_palettes
colormap_rgba_lut srgb_to_oklab oklab_to_srgb srgb_to_oklch oklch_to_srgb srgb_to_lab lab_to_srgb srgb_to_xyz
xyz_to_srgb srgb_to_linear linear_to_srgb srgb_to_cam16ucs cam16ucs_to_srgb cam16ucs_distance simulate_cvd
cvd_safety_ratio perceptual_uniformity""".split()

METHOD_ORDER = """add_path add_band_xform add_line_xform add_markers_xform add_markers_xform_colored add_colormapped_image
add_text add_math measure_math missing_glyphs math_unknown_commands add_image begin_group end_group measure_text
font_vmetrics text_decorations to_pdf to_svg to_png""".split()


def test_functions_and_methods_are_registered_in_table_order():
    functions = [n for n in vars(core) if not n.startswith("__")][4:]
    assert functions == [n for n in FUNCTION_ORDER if n in functions]
    assert set(functions) <= set(FUNCTION_ORDER)
    methods = [n for n in vars(core.Scene) if not n.startswith("__")]
    assert methods == [n for n in METHOD_ORDER if n in methods]
    assert set(methods) <= set(METHOD_ORDER)


@pytest.mark.parametrize("enabled", [True, False])
def test_large_results_leave_the_garbage_collector_as_they_found_it(enabled):
    # Building a result of thousands of lists pauses the collector; it must come back as it was.
    z = np.random.default_rng(1).random(400 * 400)
    was = gc.isenabled()
    (gc.enable if enabled else gc.disable)()
    try:
        lines = core.contour_lines(z, 400, 400, [0.5])
        assert gc.isenabled() == enabled
    finally:
        (gc.enable if was else gc.disable)()
    assert len(lines) > 4096
    assert all(isinstance(x, float) and isinstance(y, float) for _, _, points in lines[:50] for x, y in points)
