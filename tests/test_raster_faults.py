"""Raster output keeps what the scene holds: deep trees, far points, marker edges, thick strokes."""
import io
import itertools
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from PIL import Image

import _corvaxel_core as core

BLACK = (0, 0, 0, 255)


def pixels(scene, dpi=72):
    return np.asarray(Image.open(io.BytesIO(scene.to_png(dpi))).convert("RGBA")).astype(int)


def ink(scene, dpi=72):
    """Pixels darker than mid-grey."""
    return int((pixels(scene, dpi)[..., 0] < 128).sum())


@pytest.mark.parametrize("depth, size", [(20_000, (10, 10)), (20_000, (500, 500)), (1_000_000, (10, 10))])
def test_deeply_nested_groups_export_and_free(depth, size):
    # Run apart: a recursive walk would take the interpreter down with it.
    code = textwrap.dedent(f"""
        import _corvaxel_core as core
        s = core.Scene(*{size})
        for _ in range({depth}):
            s.begin_group(1, 0, 0, 1, 0, 0)
        s.add_path([(0, 0), (5, 0), (5, 5)], fill_color=(0, 0, 0, 255), close=True)
        for _ in range({depth}):
            s.end_group()
        assert s.to_png(72)[:4] == b"\\x89PNG"
        del s
        t = core.Scene(10, 10)
        for _ in range(150_000):
            t.begin_group(1, 0, 0, 1, 0, 0)
        del t
        print("ok")
    """)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "ok"


def far_path(far):
    s = core.Scene(100, 100)
    s.add_path([(0, 50), (50, 50), (far, 60)], stroke_color=BLACK, stroke_width=2)
    return s


def far_line(far):
    s = core.Scene(100, 100)
    s.add_line_xform([0.0, 50.0, 100.0], [50.0, 50.0, far], 1, 0, 1, 0, BLACK, 2, simplify=False)
    return s


def far_band(far):
    s = core.Scene(100, 100)
    s.add_band_xform([0.0, 50.0, 100.0], [40.0, 40.0, 40.0], [60.0, 60.0, far], 1, 0, 1, 0, BLACK)
    return s


def far_dashed(far):
    s = core.Scene(100, 100)
    s.add_path([(0, 50), (50, 50), (far, 50)], stroke_color=BLACK, stroke_width=2, dash=[4, 2], cap="round")
    return s


@pytest.mark.parametrize("build, near", [(far_path, 1e29), (far_line, 1e29), (far_band, 1e29), (far_dashed, 200)])
def test_one_far_point_leaves_the_rest_of_the_line(build, near):
    # The visible part is the same whether the outlier lies near or far beyond.
    reference = pixels(build(near))
    assert (reference[..., 0] < 128).sum() > 100
    for far in (1e29, 1e31, 1e36):
        assert np.array_equal(pixels(build(far)), reference)


def test_dashes_keep_their_phase_across_what_is_off_the_page():
    # The line leaves the page and comes back: the dashes after the excursion stand where they
    # would stand had the whole line been dashed.
    def scene(top):
        s = core.Scene(100, 100)
        s.add_path([(0, 50), (40, 50), (40, top), (40, 50), (100, 50)], stroke_color=BLACK,
                   stroke_width=2, dash=[5, 3])
        return pixels(s, 144)[90:110, 86:, 0]
    # Excursions whose lengths differ by a multiple of the period: 2,100 units against 2,000,100,
    # which dashed in full would be 250,000 dashes that nobody sees.
    reference, far = scene(-1000.0), scene(-1_000_000.0)
    assert (reference < 128).sum() > 100
    assert np.abs(far - reference).max() <= 1


def test_dashes_below_a_pixel_draw_as_the_lighter_solid_line_they_look_like():
    # A zigzag of 800 long segments with dashes a hundredth of a point long: millions of dashes
    # that no pixel can show. It draws at once, as a solid line at the pattern's duty cycle.
    zigzag = [(x * 500 / 799, 0 if x % 2 else 500) for x in range(800)]
    dashed = core.Scene(500, 500)
    dashed.add_path(zigzag[:40], stroke_color=BLACK, stroke_width=1, dash=[0.01, 0.03])
    solid = core.Scene(500, 500)
    solid.add_path(zigzag[:40], stroke_color=(0, 0, 0, 64), stroke_width=1)
    assert np.abs(pixels(dashed) - pixels(solid)).max() <= 2
    big = core.Scene(500, 500)
    big.add_path(zigzag, stroke_color=BLACK, stroke_width=1, dash=[0.01, 0.01])
    assert big.to_png(200)[:4] == b"\x89PNG"


def test_a_huge_clip_clips_to_what_it_covers():
    s = core.Scene(100, 100)
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(10, 10, 1e31, 1e31))
    s.add_path([(0, 0), (100, 0), (100, 100), (0, 100)], fill_color=BLACK, close=True)
    s.end_group()
    assert ink(s) == 90 * 90


def markers(n, code, edge_width, colored=False):
    s = core.Scene(200, 200)
    xs = [10.3 + (i % 8) * 23.3 for i in range(n)]
    ys = [10.6 + (i // 8) * 23.1 for i in range(n)]
    if colored:
        s.add_markers_xform_colored(xs, ys, 1, 0, 1, 0, code, 9.3, [(30, 100, 200, 255)] * n, edge_color=BLACK,
                                    edge_width=edge_width)
    else:
        s.add_markers_xform(xs, ys, 1, 0, 1, 0, code, 9.3, (30, 100, 200, 255), edge_color=BLACK,
                            edge_width=edge_width)
    return s


@pytest.mark.parametrize("code, edge_width, dpi", list(itertools.product("osD^v+x", [0.5, 1.5, 4], [72, 144, 300])))
def test_stamped_markers_match_markers_drawn_as_paths(code, edge_width, dpi):
    # 64 markers are stamped, 63 are drawn one path at a time; the first 63 must agree up to the
    # stamps' 1/16-pixel placement, edges and anti-aliased borders included.
    stamped = pixels(markers(64, code, edge_width), dpi)
    drawn = pixels(markers(63, code, edge_width), dpi)
    diff = np.abs(stamped - drawn).max(axis=2)
    scale = dpi / 72
    diff[int((10.6 + 7 * 23.1 - 12) * scale):, int((10.3 + 7 * 23.3 - 12) * scale):] = 0  # the 64th marker
    assert diff.max() <= 32


@pytest.mark.parametrize("width, covered", [(60, 0.35), (150, 1.0), (200, 1.0)])
def test_a_stroke_wider_than_its_closed_shape_leaves_no_hole(width, covered):
    s = core.Scene(100, 100)
    s.add_path([(47.5, 47.5), (52.5, 47.5), (52.5, 52.5), (47.5, 52.5)], stroke_color=BLACK, stroke_width=width,
               close=True, join="round")
    assert ink(s) / 100**2 == pytest.approx(covered, abs=0.02)


def test_a_thick_marker_edge_leaves_no_hole():
    s = core.Scene(20, 20)
    s.add_markers_xform([10.0], [10.0], 1, 0, 1, 0, "o", 6, (255, 255, 255, 255), edge_color=BLACK, edge_width=8)
    centre = pixels(s, 144)[28:30, 28:30, 0]
    assert (centre < 64).all()


def test_control_characters_draw_as_spaces_and_are_not_missing():
    def drawn(text):
        s = core.Scene(100, 40)
        s.add_text(5, 20, text, 16)
        return pixels(s)
    assert np.array_equal(drawn("a\tb\nc\x7f"), drawn("a b c "))
    assert core.Scene(10, 10).missing_glyphs("a\tb\nc") == []


def triangles_in_groups(kind, n=1000):
    rng = np.random.default_rng(1)
    s = core.Scene(460.8, 345.6)
    for x, y in rng.uniform(0, 330, size=(n, 2)):
        if kind == "opacity":
            s.begin_group(1, 0, 0, 1, 0, 0, opacity=0.5)
        elif kind == "clip":
            s.begin_group(1, 0, 0, 1, 0, 0, clip=(0, 0, 460.8, 345.6))
        s.add_path([(x, y), (x + 8, y), (x + 4, y + 7)], fill_color=(200, 30, 30, 255), close=True)
        if kind != "bare":
            s.end_group()
    return s


def test_small_groups_cost_what_they_contain():
    import time

    def seconds(scene):
        times = []
        for _ in range(3):
            t0 = time.perf_counter()
            scene.to_png(200)
            times.append(time.perf_counter() - t0)
        return sorted(times)[1]

    bare, clipped, translucent = (triangles_in_groups(k) for k in ("bare", "clip", "opacity"))
    # A clip covering the page changes no pixel; layers and masks span only the group's rows.
    assert clipped.to_png(200) == bare.to_png(200)
    assert seconds(clipped) < 6 * seconds(bare)
    assert seconds(translucent) < 6 * seconds(bare)


def test_group_layers_composite_where_their_content_is():
    s = core.Scene(100, 100)
    s.begin_group(1, 0, 0, 1, 0, 0, opacity=0.5, clip=(0, 40, 100, 20))
    s.add_path([(10, 0), (90, 0), (90, 100), (10, 100)], fill_color=BLACK, close=True)
    s.end_group()
    rows = pixels(s, 72)[:, 50, 0]
    assert (rows[:40] == 255).all() and (rows[60:] == 255).all()
    assert (np.abs(rows[40:60] - 128) <= 1).all()
