"""Clipped and translucent groups cost what their content costs and draw what it draws, however
deep they nest and however many sit side by side."""
import io
import math
import time

import numpy as np
import pytest
from PIL import Image

import _corvaxel_core as core

BLACK = (0, 0, 0, 255)
RED = (200, 30, 30, 255)
AXES = (57.6, 41.472, 357.12, 266.112)  # an axes rectangle of a 460.8 x 345.6 figure


def pixels(scene, dpi=72):
    return np.asarray(Image.open(io.BytesIO(scene.to_png(dpi))).convert("RGBA")).astype(int)


def seconds(render, repeat=3):
    """Median processor time of a few runs: steadier than the clock on a shared machine."""
    times = []
    for _ in range(repeat):
        start = time.process_time()
        render()
        times.append(time.process_time() - start)
    return sorted(times)[len(times) // 2]


def nested(depth, content, size=(200, 100), **group):
    s = core.Scene(*size)
    for _ in range(depth):
        s.begin_group(1, 0, 0, 1, 0, 0, **group)
    content(s)
    for _ in range(depth):
        s.end_group()
    return s


def line_off_the_page(s):
    # Out through the right edge, where a page-sized clip covers the last column only in part.
    s.add_path([(10, 20), (250, 90)], stroke_color=BLACK, stroke_width=1.5)


def test_nested_rectangle_clips_cost_and_draw_what_one_clip_does():
    one = nested(1, line_off_the_page, clip=(0, 0, 200, 100))
    deep = nested(20_000, line_off_the_page, clip=(0, 0, 200, 100))
    assert np.array_equal(pixels(deep, 600), pixels(one, 600))
    assert seconds(lambda: deep.to_png(600)) < 3 * seconds(lambda: one.to_png(600)) + 0.1


def clipped_page(*clips):
    s = core.Scene(100, 80)
    for clip in clips:
        s.begin_group(1, 0, 0, 1, 0, 0, clip=clip)
    s.add_path([(0, 0), (100, 0), (100, 80), (0, 80)], fill_color=BLACK, close=True)
    for _ in clips:
        s.end_group()
    return s


@pytest.mark.parametrize("outer, inner", [
    ((0.25, 0.25, 50.5, 50), (0.5, 0.75, 50, 39.25)),  # edges sharing pixels
    ((0.5, 0.75, 50, 39.25), (0.25, 0.25, 50.5, 50)),
    ((10.5, 10.5, 20, 20), (10.5, 10.5, 20, 20)),       # the same clip twice
    ((0, 0, 100, 80), (10.25, 10.75, 20.5, 20)),        # inside the page
    ((10.25, 10.75, 20.5, 20), (40, 40, 10, 10)),       # apart: nothing shows
])
@pytest.mark.parametrize("dpi", [72, 144])
def test_nested_rectangle_clips_draw_their_intersection(outer, inner, dpi):
    x0, y0 = max(outer[0], inner[0]), max(outer[1], inner[1])
    x1, y1 = min(outer[0] + outer[2], inner[0] + inner[2]), min(outer[1] + outer[3], inner[1] + inner[3])
    got = pixels(clipped_page(outer, inner), dpi)
    if x1 <= x0 or y1 <= y0:
        assert (got == 255).all()
    else:
        assert np.array_equal(got, pixels(clipped_page((x0, y0, x1 - x0, y1 - y0)), dpi))


def line_across(s):
    s.add_path([(10, 20), (390, 280)], stroke_color=BLACK, stroke_width=1.5)


def test_nested_translucent_groups_cost_one_layer():
    # At opacity 0.999 every level composites with alpha 255: ten thousand levels draw what one does.
    deep = nested(10_000, line_across, size=(400, 300), opacity=0.999)
    assert np.array_equal(pixels(deep), pixels(nested(1, line_across, size=(400, 300), opacity=0.999)))
    assert seconds(lambda: deep.to_png(72)) < 1.0


def alpha(opacity):
    return int(np.float32(opacity) * np.float32(255) + np.float32(0.5))


def mul255(x, y):
    p = x * y + 128
    return (p + (p >> 8)) >> 8


@pytest.mark.parametrize("order", ["child only", "child, then beside", "beside, then child", "child, then over it"])
def test_layers_inside_layers_composite_level_by_level(order):
    # Black squares on whole pixels: the inner layer at 0.8 inside the outer at 0.5, each rounded
    # as it is composited, whether the outer layer takes the inner one over or is drawn into first.
    s = core.Scene(40, 20)
    inner, beside = [(0, 0), (10, 0), (10, 10), (0, 10)], [(20, 0), (30, 0), (30, 10), (20, 10)]
    s.begin_group(1, 0, 0, 1, 0, 0, opacity=0.5)
    if order == "beside, then child":
        s.add_path(beside, fill_color=BLACK, close=True)
    s.begin_group(1, 0, 0, 1, 0, 0, opacity=0.8)
    s.add_path(inner, fill_color=BLACK, close=True)
    s.end_group()
    if order == "child, then beside":
        s.add_path(beside, fill_color=BLACK, close=True)
    if order == "child, then over it":
        s.add_path(inner, fill_color=BLACK, close=True)
    s.end_group()
    got = pixels(s)
    twice, once = 255 - mul255(mul255(255, alpha(0.8)), alpha(0.5)), 255 - alpha(0.5)
    expected_inner = once if order == "child, then over it" else twice
    assert (got[:10, :10, :3] == expected_inner).all()
    assert (got[:10, 20:30, :3] == (255 if order in ("child only", "child, then over it") else once)).all()
    assert (got[10:, :, :3] == 255).all() and (got[..., 3] == 255).all()


def triangles(kind, n=1000, grid=False, fill=RED):
    rng = np.random.default_rng(1)
    corners = ([(30 + 10 * (i % 40), 30 + 10 * (i // 40)) for i in range(n)] if grid
               else rng.uniform(0, 330, size=(n, 2)))
    s = core.Scene(460.8, 345.6)
    if kind in ("one translucent", "one clipped"):
        s.begin_group(1, 0, 0, 1, 0, 0, **({"opacity": 0.5} if kind == "one translucent" else {"clip": AXES}))
    for x, y in corners:
        if kind == "translucent":
            s.begin_group(1, 0, 0, 1, 0, 0, opacity=0.5)
        elif kind == "clipped":
            s.begin_group(1, 0, 0, 1, 0, 0, clip=AXES)
        s.add_path([(x, y), (x + 8, y), (x + 4, y + 7)], fill_color=fill, close=True)
        if kind in ("translucent", "clipped"):
            s.end_group()
    if kind in ("one translucent", "one clipped"):
        s.end_group()
    return s


def test_sibling_groups_cost_about_what_their_triangles_cost():
    # Against bare triangles that look alike (half transparent for the translucent groups), so
    # that encoding the picture costs the same.
    for kind, fill in (("translucent", RED[:3] + (128,)), ("clipped", RED)):
        bare, grouped = triangles("bare", 3000, fill=fill), triangles(kind, 3000)
        assert seconds(lambda: grouped.to_png(200)) < 1.3 * seconds(lambda: bare.to_png(200)) + 0.01, kind


@pytest.mark.parametrize("each, one, grid", [
    ("clipped", "one clipped", False),          # some cross the axes edges
    ("translucent", "one translucent", True),   # apart from each other, so one layer composites alike
])
def test_sibling_groups_draw_what_one_group_around_them_draws(each, one, grid):
    assert np.array_equal(pixels(triangles(each, grid=grid), 200), pixels(triangles(one, grid=grid), 200))


IMAGE = bytes((i * 37) % 256 | 3 if i % 4 != 3 else 255 for i in range(7 * 5 * 4))

CONTENT = {
    "path": lambda s: s.add_path([(30.3, 20.2), (60.7, 25.1), (45.5, 50.9)], fill_color=RED, stroke_color=BLACK,
                                 stroke_width=1.3, close=True),
    "text": lambda s: s.add_text(30.5, 40.2, "Group", 14),
    "stamped markers": lambda s: s.add_markers_xform([30 + (i % 8) * 4.1 for i in range(64)],
                                                     [22 + (i // 8) * 3.3 for i in range(64)], 1, 0, 1, 0, "o", 3.3,
                                                     (30, 100, 200, 255), edge_color=BLACK, edge_width=0.5),
    "markers": lambda s: s.add_markers_xform([30 + (i % 8) * 4.1 for i in range(20)],
                                             [22 + (i // 8) * 3.3 for i in range(20)], 1, 0, 1, 0, "s", 3.3,
                                             (30, 100, 200, 255), edge_color=BLACK, edge_width=0.5),
    "image": lambda s: s.add_image(IMAGE, 7, 5, 30.3, 20.6, 27.1, 29.3),
}


def rotated_image(s):
    c, k = math.cos(0.3), math.sin(0.3)
    s.begin_group(c, k, -k, c, 45, 20)
    s.add_image(IMAGE, 7, 5, 0, 0, 20.2, 18.7)
    s.end_group()


CONTENT["rotated image"] = rotated_image

GROUPS = {
    "translucent": {"opacity": 0.6},
    "circle clip": {"clip_circle": (45.3, 35.2, 15.4)},
    "rectangle clip": {"clip": (33.3, 22.7, 20.1, 19.9)},
    "translucent circle clip": {"opacity": 0.6, "clip_circle": (45.3, 35.2, 15.4)},
}


@pytest.mark.parametrize("group", GROUPS.values(), ids=GROUPS.keys())
@pytest.mark.parametrize("content", CONTENT.values(), ids=CONTENT.keys())
def test_layers_and_masks_of_a_few_columns_draw_what_full_width_ones_draw(content, group):
    # Dots at both sides, on the content's rows, stretch the group's layer and mask across the
    # page; without them they span only the content's columns. What the content draws is the same.
    def drawn(wide):
        s = core.Scene(100, 70)
        s.begin_group(1, 0, 0, 1, 0, 0, **group)
        if wide:
            for x in (1, 97):
                s.add_path([(x, 35), (x + 1, 35), (x + 1, 36), (x, 36)], fill_color=BLACK, close=True)
        content(s)
        s.end_group()
        return pixels(s, 144)[:, 20:180]
    narrow = drawn(False)
    assert (narrow[..., 0] < 250).sum() > 20
    assert np.array_equal(narrow, drawn(True))
