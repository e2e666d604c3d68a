"""Inputs as NumPy users write them: every accepted form draws (or computes) exactly what the
reference form does, and every refusal says what was expected and what was given."""
import numpy as np
import pytest

import _corvaxel_core as core

POINTS = [(2.0, 3.0), (30.0, 5.0), (25.0, 28.0), (4.0, 20.0)]
ARRAY = np.array(POINTS)
COLORS = [(255, 0, 0, 255), (0, 128, 255, 128), (10, 20, 30, 255), (0, 0, 0, 0)]
FIELD = np.arange(12.0).reshape(3, 4) ** 1.5  # height 3, width 4
LUT = core.colormap_rgba_lut(core.colormap_table("viridis"), 1.0)
PIXELS = np.arange(3 * 2 * 4, dtype=np.uint8).reshape(3, 2, 4) * 10  # height 3, width 2


def path_png(points):
    s = core.Scene(32, 32)
    s.add_path(points, stroke_color=(0, 0, 0, 255), fill_color=(0, 90, 200, 128), close=True)
    return s.to_png(72)


def markers_png(colors):
    s = core.Scene(32, 32)
    xs = np.array([4.0, 12.0, 20.0, 28.0])
    s.add_markers_xform_colored(xs, xs, 1, 0, 1, 0, "s", 6, colors)
    return s.to_png(72)


def field_png(values):
    s = core.Scene(32, 32)
    s.add_colormapped_image(values, 4, 3, 0, 50, LUT, False, 0, 0, 32, 32, flip_x=True)
    return s.to_png(72)


def image_png(rgba, **flips):
    s = core.Scene(32, 32)
    s.add_image(rgba, 2, 3, 0, 0, 32, 32, **flips)
    return s.to_png(72)


def line_png(xs, ys):
    s = core.Scene(32, 32)
    s.add_line_xform(xs, ys, 1, 0, 1, 0, (0, 0, 0, 255), simplify=False)
    return s.to_png(72)


def wide(a, step=2):
    """The same values as a strided view into a larger array (not C-contiguous)."""
    big = np.zeros((a.shape[0], a.shape[1] * step) + a.shape[2:], a.dtype)
    big[:, ::step] = a
    return big[:, ::step]


@pytest.mark.parametrize(
    "draw, reference, form",
    [
        (path_png, POINTS, [list(p) for p in POINTS]),
        (path_png, POINTS, tuple(np.array(p) for p in POINTS)),
        (path_png, POINTS, ARRAY),
        (path_png, POINTS, ARRAY.astype(np.float32)),
        (path_png, POINTS, ARRAY.astype(np.int32)),
        (path_png, POINTS, ARRAY.astype(np.uint16)),
        (path_png, POINTS, np.asfortranarray(ARRAY)),
        (path_png, POINTS, ARRAY.astype(">f8")),
        (path_png, [], np.empty((0, 2))),
        (markers_png, COLORS, np.array(COLORS, np.uint8)),
        (markers_png, COLORS, np.array(COLORS)),
        (markers_png, COLORS, np.array(COLORS) / 255.0),
        (markers_png, COLORS, (np.array(COLORS) / 255.0).astype(np.float32)),
        (markers_png, COLORS, wide(np.array(COLORS, np.uint8))),
        (field_png, list(FIELD.ravel()), FIELD),
        (field_png, list(FIELD.ravel()), np.asfortranarray(FIELD)),
        (field_png, list(FIELD.ravel()), wide(FIELD)),
        (field_png, list(np.arange(12.0)), np.arange(12).reshape(3, 4)),
        (image_png, PIXELS.tobytes(), PIXELS),
        (image_png, PIXELS.tobytes(), wide(PIXELS)),
        (lambda rgba: image_png(rgba, flip_x=True, flip_y=True), PIXELS.tobytes(), PIXELS),
        # Lengths that differ: the shorter one decides, as it always has.
        (lambda xs: line_png(xs, [3.0, 20.0, 9.0]), [2.0, 15.0, 30.0], [2.0, 15.0, 30.0, 31.0, 1.0]),
    ],
)
def test_new_forms_draw_what_the_reference_form_draws(draw, reference, form):
    assert draw(form) == draw(reference)


@pytest.mark.parametrize("function", [core.contour_lines, core.contourf_image])
@pytest.mark.parametrize("form", [FIELD, np.asfortranarray(FIELD), wide(FIELD)])
def test_reductions_take_a_field_as_a_2d_array(function, form):
    extra = ([4.0, 9.0],) if function is core.contour_lines else ([0.0, 10.0, 50.0], bytes(range(8)), 3)
    assert function(form, 4, 3, *extra) == function(list(FIELD.ravel()), 4, 3, *extra)


S = core.Scene(10, 10)
XS = np.arange(4.0)


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: S.add_path(np.zeros((4, 3))), TypeError,
         "argument 'points': points must be (x, y) pairs or an N×2 array; got a float64 array of shape (4, 3)"),
        (lambda: S.add_path(np.zeros(4, np.float32)), TypeError,
         "argument 'points': points must be (x, y) pairs or an N×2 array; got a float32 array of shape (4,)"),
        (lambda: S.add_path([[0, 0], [1, 1, 1]]), TypeError,
         "argument 'points': points must be (x, y) pairs or an N×2 array; item 1 is a list of length 3"),
        (lambda: S.add_path([(0, 0), 5]), TypeError,
         "argument 'points': points must be (x, y) pairs or an N×2 array; item 1 is an int"),
        (lambda: S.add_path([(0, 0), "ab"]), TypeError,
         "argument 'points': points must be (x, y) pairs or an N×2 array; item 1 is a str"),
        (lambda: S.add_path([(0, 0, 0)]), TypeError,
         "argument 'points': expected tuple of length 2, but got tuple of length 3; points must be"),
        (lambda: S.add_path(None), TypeError,
         "argument 'points': 'NoneType' object is not an instance of 'Sequence'; points must be"),
        (lambda: S.add_markers_xform_colored(XS, XS, 1, 0, 1, 0, "o", 3, np.full((4, 4), 1.5)), ValueError,
         "argument 'colors': colors given as floats must lie in [0, 1]; got 1.5 in row 0"),
        (lambda: S.add_markers_xform_colored(XS, XS, 1, 0, 1, 0, "o", 3, np.array([[0, 0, 0, 1.0]] * 3 + [[np.nan] * 4])),
         ValueError, "argument 'colors': colors given as floats must lie in [0, 1]; got NaN in row 3"),
        (lambda: S.add_markers_xform_colored(XS, XS, 1, 0, 1, 0, "o", 3, np.array([[0, 0, 0, 1], [0, -1, 0, 0]])),
         ValueError, "argument 'colors': colors given as integers must lie in 0..255; got -1 in row 1"),
        (lambda: S.add_markers_xform_colored(XS, XS, 1, 0, 1, 0, "o", 3, np.zeros((4, 3), np.uint8)), TypeError,
         "argument 'colors': colors must be (r, g, b, a) tuples or an N×4 array of uint8 or of floats in [0, 1]; "
         "got a uint8 array of shape (4, 3)"),
        (lambda: S.add_markers_xform_colored(XS, XS, 1, 0, 1, 0, "o", 3, [[0, 0, 0, 255]]), TypeError,
         "argument 'colors': colors must be (r, g, b, a) tuples or an N×4 array of uint8 or of floats in [0, 1]; "
         "item 0 is a list of length 4"),
        (lambda: S.add_colormapped_image(FIELD.T, 4, 3, 0, 1, LUT, True, 0, 0, 1, 1), ValueError,
         "argument 'values': a 2-D array must have the shape (height, width) = (3, 4); got (4, 3)"),
        (lambda: S.add_colormapped_image(np.zeros((3, 4, 1)), 4, 3, 0, 1, LUT, True, 0, 0, 1, 1), TypeError,
         "argument 'values': a field must be flat float data or a 2-D array of shape (height, width); "
         "got a float64 array of shape (3, 4, 1)"),
        (lambda: core.contour_lines(FIELD[:, :3], 4, 3, [1.0]), ValueError,
         "argument 'values': a 2-D array must have the shape (height, width) = (3, 4); got (3, 3)"),
        (lambda: core.contourf_image(FIELD.T, 4, 3, [0.0, 1.0], bytes(4), 1), ValueError,
         "argument 'values': a 2-D array must have the shape (height, width) = (3, 4); got (4, 3)"),
        (lambda: S.add_image(PIXELS, 3, 2, 0, 0, 1, 1), ValueError,
         "argument 'rgba': an array of pixels must have the shape (height, width, 4) = (2, 3, 4); got (3, 2, 4)"),
        (lambda: S.add_image(PIXELS[:, :, :3], 2, 3, 0, 0, 1, 1), TypeError,
         "argument 'rgba': rgba must be RGBA bytes or an array of shape (height, width, 4) and type uint8; "
         "got a uint8 array of shape (3, 2, 3)"),
        (lambda: S.add_image(PIXELS.astype(np.float32), 2, 3, 0, 0, 1, 1), TypeError,
         "got a float32 array of shape (3, 2, 4)"),
        (lambda: S.add_image(PIXELS.reshape(3, 8), 2, 3, 0, 0, 1, 1), TypeError,
         "got a uint8 array of shape (3, 8)"),
        (lambda: core.data_range(np.zeros((2, 3))), TypeError,
         "argument 'values': expected flat float data (a sequence of numbers or a 1-D array); "
         "got a float64 array of shape (2, 3)"),
        (lambda: core.map_colors(XS, np.zeros((256, 4), np.uint8), 0, 1, "linear"), TypeError,
         "argument 'lut': expected bytes (bytes, a 1-D uint8 array or a sequence of ints 0..255); "
         "got a uint8 array of shape (256, 4)"),
        (lambda: core.colormap_rgba_lut(core.colormap_table("viridus"), 1.0), TypeError,
         "argument 'table': expected a table of (r, g, b) entries, got None (colormap_table and "
         "categorical_palette return None for a name they do not know"),
        (lambda: core.perceptual_uniformity(None), TypeError, "argument 'table': expected a table of (r, g, b) entries, got None"),
        # A table of (r, g, b) bytes given where RGBA is expected: the internal failure says so.
        (lambda: core.map_colors([0.0, 1.0], bytes(768), 0, 1, "linear"), SystemError,
         "lookup table of 768 bytes has no entry 255; a lookup table is 1024 bytes, 256 entries of r, g, b, a "
         "(768 bytes are 256 entries of r, g, b: colormap_rgba_lut adds the alpha)"),
        (lambda: S.add_colormapped_image([1.0], 1, 1, 0, 1, bytes(768), True, 0, 0, 1, 1), SystemError,
         "lookup table of 768 bytes has no entry 255; a lookup table is 1024 bytes"),
    ],
)
def test_refusals_say_what_was_expected_and_what_was_given(call, exc, message):
    before = S.to_png(72)
    with pytest.raises(exc) as info:
        call()
    assert message in str(info.value)
    assert S.to_png(72) == before
