"""Scene.add_colormapped_image: colouring, orientation, errors, and field-aware resampling."""
import io

import numpy as np
import pytest
from PIL import Image

import _corvaxel_core as core

# Entry k of this table is (k, 255 - k, 7, 255): a pixel's red channel tells the entry it took.
LUT = bytes(v for k in range(256) for v in (k, 255 - k, 7, 255))


def render(scene, dpi=72):
    return np.asarray(Image.open(io.BytesIO(scene.to_png(dpi=dpi, transparent=True))).convert("RGBA")).astype(int)


def image(values, w, h, *, vmin=0.0, vmax=1.0, norm="linear", origin_upper=True, flip_x=False, rect=None, lut=LUT):
    scene = core.Scene(w, h)
    x, y, rw, rh = rect or (0, 0, w, h)
    scene.add_colormapped_image(values, w, h, vmin, vmax, lut, origin_upper, x, y, rw, rh, norm=norm, flip_x=flip_x)
    return scene


def test_values_take_the_entry_of_their_position():
    px = render(image([0.0, 0.5, 1.0, 0.25], 4, 1))
    assert px[0, :, 0].tolist() == [0, 128, 255, 64]  # 127.5 rounds up
    assert (px[0, :, 3] == 255).all()


def test_orientation_flags_and_negative_sizes():
    values = [0.0, 0.2, 0.6, 1.0]  # rows: (0, 0.2), (0.6, 1.0)
    assert render(image(values, 2, 2))[:, :, 0].tolist() == [[0, 51], [153, 255]]
    assert render(image(values, 2, 2, origin_upper=False))[:, :, 0].tolist() == [[153, 255], [0, 51]]
    assert render(image(values, 2, 2, flip_x=True))[:, :, 0].tolist() == [[51, 0], [255, 153]]
    # A negative width only moves the rectangle: the picture is not mirrored.
    assert render(image(values, 2, 2, rect=(2, 0, -2, 2)))[:, :, 0].tolist() == [[0, 51], [153, 255]]


def test_values_without_colour_are_transparent():
    px = render(image([0.0, 1.0, 10.0, float("nan")], 4, 1, vmin=1, vmax=10, norm="log"))
    assert px[0, :, 3].tolist() == [0, 255, 255, 0]
    assert px[0, 1:3, 0].tolist() == [0, 255]
    # vmin == vmax gives a span of 1.
    assert render(image([5.0, 5.5], 2, 1, vmin=5, vmax=5))[0, :, 0].tolist() == [0, 128]


def test_short_inputs_raise_and_append_nothing():
    scene = core.Scene(4, 1)
    with pytest.raises(SystemError):
        scene.add_colormapped_image([0.0, 1.0], 4, 1, 0, 1, LUT, True, 0, 0, 4, 1)
    with pytest.raises(SystemError):
        scene.add_colormapped_image([0.0, 1.0], 2, 1, 0, 1, LUT[:512], True, 0, 0, 4, 1)
    scene.add_colormapped_image([0.0, 0.1], 2, 1, 0, 1, LUT[:512], True, 0, 0, 4, 1)  # entries 0 and 26 exist
    assert render(scene)[0, :, 3].tolist() == [255, 255, 255, 255]


def test_shrinking_resamples_the_data_not_the_colours():
    # Columns alternate 0 and 1: averaged data is 0.5 (entry 128), averaged colours would be 127.5.
    # Missing data next to valid data fades the alpha instead of changing the colour.
    w, h = 200, 100
    values = np.tile([0.0, 1.0], w // 2 * h).reshape(h, w)
    values[:, :54] = np.nan  # target column 5 covers source columns 50-59: four missing
    scene = core.Scene(20, 10)
    scene.add_colormapped_image(values.ravel(), w, h, 0, 1, LUT, True, 0, 0, 20, 10)
    px = render(scene)
    assert px[5, 10, 0] == 128 and px[5, 10, 3] == 255
    assert px[5, 0, 3] == 0
    assert abs(px[5, 5, 3] - 153) <= 1 and abs(px[5, 5, 0] - 128) <= 1
