"""3D projection and the projected unit cube."""
import math

import numpy as np
import pytest

import _corvaxel_core as core

DEG = 0.017453292519943295


def ref_basis(elev, azim):
    e, a = elev * DEG, azim * DEG
    w = np.array([math.cos(e) * math.cos(a), math.cos(e) * math.sin(a), math.sin(e)])
    n = np.linalg.norm(w)
    w = w / n if n >= 1e-12 else np.zeros(3)
    u = np.array([-w[1], w[0], 0.0])
    if u @ u < 1e-12:
        u = np.array([1.0, 0.0, 0.0])
    n = np.linalg.norm(u)
    u = u / n if n >= 1e-12 else np.zeros(3)
    return u, np.cross(w, u), w


def ref_project(xs, ys, zs, elev, azim, box, ccx, ccy, scx, scy, scale):
    u, v, w = ref_basis(elev, azim)
    (x0, xs_), (y0, ys_), (z0, zs_) = box
    p = np.stack([(xs - x0) / xs_ - 0.5, (ys - y0) / ys_ - 0.5, (zs - z0) / zs_ - 0.5], axis=1)
    return (p @ u - scx) * scale + ccx, ccy - (p @ v - scy) * scale, p @ w


def test_front_view_maps_a_box_corner():
    # elev 0, azim 0: u = (0, 1, 0), v = (0, 0, 1), w = (1, 0, 0); (xmax, ymin, zmax) is p = (0.5, -0.5, 0.5)
    scx, scy, scale, ccx, ccy = 0.1, -0.2, 40.0, 300.0, 200.0
    dx, dy, depth = core.project3d([4.0], [-1.0], [9.0], 0, 0, 2, 2, -1, 5, 1, 8, ccx, ccy, scx, scy, scale)
    assert dx == [(-0.5 - scx) * scale + ccx]
    assert dy == [ccy - (0.5 - scy) * scale]
    assert depth == [0.5]


@pytest.mark.parametrize("elev, azim", [(30, -60), (-15, 200), (89.9, 10), (90, 33), (-90, 0), (1e-7, 45)])
def test_agrees_with_the_vector_formulas(elev, azim):
    rng = np.random.default_rng(abs(int(elev * 7 + azim)))
    xs, ys, zs = rng.normal(size=(3, 257)) * [[3], [0.01], [1e5]]
    box = ((-3, 6), (-0.01, 0.02), (-1e5, 2e5))
    got = core.project3d(xs, ys, zs, elev, azim, *box[0], *box[1], *box[2], 320, 240, 0.05, -0.02, 500)
    want = ref_project(xs, ys, zs, elev, azim, box, 320, 240, 0.05, -0.02, 500)
    for g, w in zip(got, want):
        np.testing.assert_allclose(g, w, rtol=1e-12, atol=1e-9)


@pytest.mark.parametrize("azim", [0, 45, 137.5, -90])
def test_cube_bbox_looking_straight_down_or_from_the_front(azim):
    assert core.cube_screen_bbox(90, azim) == pytest.approx((-0.5, 0.5, -0.5, 0.5), abs=1e-12)
    assert core.cube_screen_bbox(0, 0) == (-0.5, 0.5, -0.5, 0.5)


@pytest.mark.parametrize("elev, azim", [(30, -60), (12, 77), (-45, 400)])
def test_cube_bbox_is_symmetric_and_bounds_the_corners(elev, azim):
    x0, x1, y0, y1 = core.cube_screen_bbox(elev, azim)
    assert x0 == -x1 and y0 == -y1
    u, v, _ = ref_basis(elev, azim)
    corners = np.array([[x, y, z] for x in (-0.5, 0.5) for y in (-0.5, 0.5) for z in (-0.5, 0.5)])
    np.testing.assert_allclose([x0, x1, y0, y1],
                               [(corners @ u).min(), (corners @ u).max(), (corners @ v).min(), (corners @ v).max()],
                               rtol=1e-12)


def test_non_finite_camera_leaves_the_empty_box():
    assert core.cube_screen_bbox(math.nan, 0) == (math.inf, -math.inf, math.inf, -math.inf)


def test_lengths_and_propagation():
    args = (30, 40, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 1)
    assert core.project3d([], [], [], *args) == ([], [], [])
    assert [len(r) for r in core.project3d([1, 2, 3], [1, 2], [1, 2, 3, 4, 5], *args)] == [2, 2, 2]
    out = core.project3d(np.array([0.2, math.nan, 0.4]), [0.1, 0.2, 0.3], (0, 0, 1), *args)
    for r in out:
        assert math.isfinite(r[0]) and math.isnan(r[1]) and math.isfinite(r[2])
    zero_span = core.project3d([1.0], [0.0], [0.0], 30, 40, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1)
    assert not any(math.isfinite(r[0]) for r in zero_span)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: core.project3d("abc", [], [], *[0] * 13), r"^argument 'xs': a str cannot be taken as a list"),
        (lambda: core.project3d([], [], [None], *[0] * 13), r"^argument 'zs': "),
        (lambda: core.project3d([], [], [], *[0] * 12, "1"), r"^argument 'scale': must be real number"),
        (lambda: core.cube_screen_bbox(0, "x"), r"^argument 'azim': must be real number"),
    ],
)
def test_argument_errors(call, message):
    with pytest.raises(TypeError, match=message):
        call()
