"""Scene.to_png as a client sees it: decoded with Pillow, checked with pngcheck."""
import io
import shutil
import subprocess
import threading

import numpy as np
import pytest
from PIL import Image

import _corvaxel_core as core


def decode(data: bytes) -> Image.Image:
    img = Image.open(io.BytesIO(data))
    img.load()
    return img


def pixels(data: bytes) -> np.ndarray:
    return np.asarray(decode(data).convert("RGBA"))


def test_a_figure_decodes_with_its_size_and_resolution(tmp_path):
    scene = core.Scene(460.8, 345.6)
    scene.add_path([(10, 10), (400, 300)], stroke_color=(0, 0, 0, 255), stroke_width=2)
    data = scene.to_png(dpi=200)
    img = decode(data)
    assert img.mode == "RGBA" and img.size == (1280, 960)
    assert round(img.info["dpi"][0]) == 200
    assert data[data.index(b"pHYs") + 4:][:9] == (7874).to_bytes(4, "big") * 2 + b"\x01"
    if shutil.which("pngcheck"):
        path = tmp_path / "figure.png"
        path.write_bytes(data)
        subprocess.run(["pngcheck", "-q", str(path)], check=True)


@pytest.mark.parametrize("dpi", [0, -5, float("inf"), float("nan")])
def test_unusable_dpi_renders_at_72(dpi):
    data = core.Scene(10, 5).to_png(dpi=dpi)
    assert decode(data).size == (10, 5)
    assert data[data.index(b"pHYs") + 4:][:4] == (2835).to_bytes(4, "big")


def test_empty_scene_is_one_white_or_clear_pixel():
    assert pixels(core.Scene(0, 0).to_png()).tolist() == [[[255, 255, 255, 255]]]
    assert pixels(core.Scene(0, 0).to_png(transparent=True)).tolist() == [[[0, 0, 0, 0]]]


def test_transparent_output_is_straight_alpha():
    scene = core.Scene(4, 4)
    scene.add_path([(0, 0), (4, 0), (4, 4), (0, 4)], close=True, fill_color=(200, 100, 50, 128))
    px = pixels(scene.to_png(dpi=72, transparent=True))
    assert np.abs(px[1, 1].astype(int) - [200, 100, 50, 128]).max() <= 1


def test_oversized_raster_is_refused_before_allocating():
    with pytest.raises(ValueError, match=r"^raster would be 31623 x 31623 px \(4\.0 GB, limit 4\.0 GB\); "
                                         r"reduce the figure size or the dpi$"):
        core.Scene(31623, 31623).to_png(dpi=72)


def test_open_groups_are_left_out_until_ended():
    scene = core.Scene(20, 20)
    scene.begin_group(1, 0, 0, 1, 0, 0)
    scene.add_path([(0, 0), (20, 0), (20, 20), (0, 20)], close=True, fill_color=(0, 0, 0, 255))
    assert pixels(scene.to_png(dpi=72))[10, 10, 0] == 255
    scene.end_group()
    assert pixels(scene.to_png(dpi=72))[10, 10, 0] == 0


def test_images_are_flipped_not_mirrored_by_negative_sizes():
    rgba = bytes([255, 0, 0, 255, 0, 0, 255, 255])  # red, blue
    for w, flip_x, left in [(8, False, "red"), (-8, False, "red"), (8, True, "blue")]:
        scene = core.Scene(16, 4)
        scene.add_image(rgba, 2, 1, 8 if w < 0 else 0, 0, w, 4, flip_x=flip_x)
        px = pixels(scene.to_png(dpi=72))
        assert tuple(px[2, 1, :3]) == ((255, 0, 0) if left == "red" else (0, 0, 255))


def test_a_failing_builder_leaves_the_scene_as_it_was():
    scene = core.Scene(20, 20)
    scene.add_path([(0, 0), (20, 20)], stroke_color=(0, 0, 0, 255))
    before = scene.to_png(dpi=72)
    with pytest.raises(TypeError):
        scene.add_path([(0, 0), (20, 0), (20, 20)], fill_color=(0, 0, 0, 255), close="yes")
    with pytest.raises(TypeError):
        scene.begin_group(1, 0, 0, 1, 0, 0, clip=(0, 0, 1))
    scene.end_group()
    assert scene.to_png(dpi=72) == before


def test_exports_share_the_scene_and_builders_wait_for_no_one():
    scene = core.Scene(460.8, 345.6)
    xs = np.linspace(0, 1, 200_000)
    scene.add_line_xform(xs, np.sin(xs * 500), 400, 30, 100, 170, (0, 0, 0, 255), simplify=False)
    started = threading.Event()
    results = []

    def export():
        started.set()
        results.append(scene.to_png(dpi=300))

    worker = threading.Thread(target=export)
    worker.start()
    started.wait()
    errors = []
    while worker.is_alive():
        try:
            scene.add_path([])
        except RuntimeError as e:
            errors.append(str(e))
        if errors:
            results.append(scene.to_png(dpi=10))  # a second reader is fine meanwhile
            break
    worker.join()
    assert errors == ["Already borrowed"]
    assert len(results) == 2 and all(r.startswith(b"\x89PNG") for r in results)


@pytest.mark.parametrize("width, height, data", [(2**31, 2**31, b""), (2**32 - 1, 2**32 - 1, b"\0" * 4), (0, 5, b""),
                                                 (3, 3, b"\0" * 35)])
def test_images_whose_pixels_do_not_fit_draw_nothing(width, height, data):
    scene = core.Scene(10, 10)
    scene.add_image(data, width, height, 0, 0, 10, 10)
    assert pixels(scene.to_png(dpi=72)).min() == 255


@pytest.mark.parametrize("width, height", [(0, 3), (3, 0), (2**32 - 1, 2**32 - 1), (2**31, 4)])
def test_flipping_images_that_cannot_be_whole_is_harmless(width, height):
    scene = core.Scene(10, 10)
    scene.add_image(b"\0" * 64, width, height, 0, 0, 10, 10, flip_x=True, flip_y=True)
    assert pixels(scene.to_png(dpi=72)).min() == 255


@pytest.mark.parametrize("join, tip, inside", [("miter", 255, 255), ("round", 0, 255), ("bevel", 0, 0)])
def test_a_closed_outline_joins_at_its_start_like_at_every_other_corner(join, tip, inside):
    # A square stroked 20 wide: no caps where it starts, and all four corners alike.
    scene = core.Scene(160, 160)
    scene.add_path([(40, 40), (120, 40), (120, 120), (40, 120)], close=True, stroke_color=(0, 0, 0, 255),
                   stroke_width=20, cap="square", join=join)
    ink = 255 - pixels(scene.to_png(dpi=72))[..., 0].astype(int)
    assert np.abs(ink - np.rot90(ink)).max() <= 1
    # The corner at (40, 40): the miter's tip reaches (30, 30), the arc has radius 10, the bevel
    # cuts along x + y = 70.
    assert (ink[31, 31], ink[34, 34]) == (tip, inside)
