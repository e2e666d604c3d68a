"""Animated export: scenes_to_gif and scenes_to_apng, read back as Pillow and gifsicle read them."""
import gc
import io
import math
import shutil
import struct
import subprocess
import threading

import numpy as np
import pytest
from PIL import Image

import _corvaxel_core as core


def wave_scene(k, n=12, w=200.0, h=120.0):
    """A frame of a travelling wave with a moving marker and a frame counter: far more than 256 colours."""
    s = core.Scene(w, h)
    xs = np.linspace(0, 10, 300)
    phase = 2 * math.pi * k / n
    ax, bx, ay, by = (w - 30) / 10, 20.0, -(h - 30) / 2.4, h / 2
    s.add_path([(20, 10), (w - 10, 10), (w - 10, h - 20), (20, h - 20)], close=True, stroke_color=(0, 0, 0, 255),
               stroke_width=0.8, fill_color=(240, 244, 250, 255))
    s.add_band_xform(xs, np.sin(xs - phase) - 0.3, np.sin(xs - phase) + 0.3, ax, bx, ay, by, (255, 127, 14, 90))
    s.add_line_xform(xs, np.sin(xs - phase), ax, bx, ay, by, (31, 119, 180, 255), 1.5)
    s.add_markers_xform([k * 10 / n], [math.sin(k * 10 / n - phase)], ax, bx, ay, by, "o", 8.0, (214, 39, 40, 255))
    s.add_text(24, 24, f"frame {k}", 9.0)
    return s


def block_scene(color, w=40.0, h=30.0):
    """Pixel-aligned rectangles only: no anti-aliasing, a handful of colours."""
    s = core.Scene(w, h)
    s.add_path([(0, 0), (20, 0), (20, 10), (0, 10)], close=True, fill_color=color)
    s.add_path([(10, 15), (30, 15), (30, 25), (10, 25)], close=True, fill_color=(0, 128, 0, 255))
    return s


def rgb(png_or_image):
    im = png_or_image if isinstance(png_or_image, Image.Image) else Image.open(io.BytesIO(png_or_image))
    return np.asarray(im.convert("RGB")).astype(int)


def gif_blocks(data):
    """The GIF's screen descriptor, application extensions, graphic controls and images, in file order."""
    assert data[:6] == b"GIF89a"
    w, h, flags, bg, aspect = struct.unpack("<HHBBB", data[6:13])
    pos = 13
    screen = {"size": (w, h), "flags": flags, "background": bg, "aspect": aspect}
    if flags & 0x80:
        n = 2 << (flags & 7)
        screen["table"] = data[pos:pos + 3 * n]
        pos += 3 * n

    def sub_blocks():
        nonlocal pos
        parts = []
        while data[pos]:
            parts.append(data[pos + 1:pos + 1 + data[pos]])
            pos += 1 + data[pos]
        pos += 1
        return parts

    blocks = []
    while data[pos] != 0x3B:
        if data[pos] == 0x21:
            label = data[pos + 1]
            pos += 2
            parts = sub_blocks()
            blocks.append(("app" if label == 0xFF else "gce" if label == 0xF9 else hex(label), parts))
        else:
            assert data[pos] == 0x2C
            x, y, iw, ih, iflags = struct.unpack("<HHHHB", data[pos + 1:pos + 10])
            pos += 10
            table = b""
            if iflags & 0x80:
                table = data[pos:pos + 3 * (2 << (iflags & 7))]
                pos += len(table)
            code_size = data[pos]
            pos += 1
            sub_blocks()
            blocks.append(("image", {"origin": (x, y), "size": (iw, ih), "flags": iflags, "table": table,
                                     "code_size": code_size}))
    assert pos == len(data) - 1
    return screen, blocks


def png_chunks(data):
    pos, chunks = 8, []
    while pos < len(data):
        (n,) = struct.unpack(">I", data[pos:pos + 4])
        chunks.append((data[pos + 4:pos + 8].decode(), data[pos + 8:pos + 8 + n]))
        pos += 12 + n
    return chunks


@pytest.mark.parametrize("infinite", [True, False])
def test_pillow_reads_both_formats_frame_by_frame(infinite):
    scenes = [wave_scene(k) for k in range(5)]
    gif = core.scenes_to_gif(scenes, 1.5, 7, infinite=infinite)
    apng = core.scenes_to_apng(scenes, 108.0, 1, 10, infinite=infinite)
    # Pillow reports the GIF's loop extension (absent: play once) and the APNG's number of plays.
    for data, duration, loop in [(gif, 70, 0 if infinite else None), (apng, 100, 0 if infinite else 1)]:
        im = Image.open(io.BytesIO(data))
        assert im.n_frames == 5 and im.size == (300, 180)
        assert im.info.get("loop") == loop
        for i in range(5):
            im.seek(i)
            assert im.info["duration"] == duration
    # Every APNG frame is the PNG of its scene, pixel for pixel.
    im = Image.open(io.BytesIO(apng))
    for i, s in enumerate(scenes):
        im.seek(i)
        assert np.array_equal(rgb(im), rgb(s.to_png(dpi=108.0)))


def test_gif_pixels_are_the_nearest_palette_colours():
    scenes = [wave_scene(k) for k in range(3)]
    gif = core.scenes_to_gif(scenes, 2.0, 5)
    _, blocks = gif_blocks(gif)
    images = [b for kind, b in blocks if kind == "image"]
    im = Image.open(io.BytesIO(gif))
    for i, s in enumerate(scenes):
        truth = rgb(s.to_png(dpi=144.0))
        assert len(np.unique(truth.reshape(-1, 3), axis=0)) > 256
        im.seek(i)
        got = rgb(im)
        palette = np.frombuffer(images[i]["table"], np.uint8).reshape(-1, 3).astype(int)
        assert len(palette) == 256
        colours, inverse = np.unique(truth.reshape(-1, 3), axis=0, return_inverse=True)
        best = np.abs(colours[:, None, :] - palette[None, :, :]).sum(axis=2).min(axis=1)
        # Each pixel took a palette colour at the least distance (sum of absolute differences).
        assert np.array_equal(np.abs(got.reshape(-1, 3) - truth.reshape(-1, 3)).sum(axis=1), best[inverse.ravel()])
        # A trained palette keeps the error small where it matters: the white page stays white.
        assert np.abs(got - truth).mean() < 1.0
        assert np.array_equal(got[truth.sum(axis=2) == 765], truth[truth.sum(axis=2) == 765])


def test_few_colours_give_the_exact_palette_in_colour_order():
    scenes = [block_scene((200, 30, 30, 255)), block_scene((10, 20, 250, 255))]
    gif = core.scenes_to_gif(scenes, 1.0, 3)
    screen, blocks = gif_blocks(gif)
    assert screen == {"size": (40, 30), "flags": 0x80, "background": 0, "aspect": 0, "table": bytes(6)}
    images = [b for kind, b in blocks if kind == "image"]
    palettes = [np.frombuffer(b["table"], np.uint8).reshape(-1, 3) for b in images]
    assert [tuple(map(tuple, p)) for p in palettes] == [
        ((0, 128, 0), (200, 30, 30), (255, 255, 255), (0, 0, 0)),
        ((0, 128, 0), (10, 20, 250), (255, 255, 255), (0, 0, 0)),
    ]
    im = Image.open(io.BytesIO(gif))
    for i, s in enumerate(scenes):
        im.seek(i)
        assert np.array_equal(rgb(im), rgb(s.to_png(dpi=72.0)))


def test_a_solid_frame_has_one_colour_padded_to_two():
    s = core.Scene(10, 10)
    s.add_path([(0, 0), (10, 0), (10, 10), (0, 10)], close=True, fill_color=(12, 34, 56, 255))
    _, blocks = gif_blocks(core.scenes_to_gif([s], 1.0, 0))
    (image,) = [b for kind, b in blocks if kind == "image"]
    assert image["table"] == bytes([12, 34, 56, 0, 0, 0]) and image["flags"] == 0x80


@pytest.mark.parametrize("infinite", [True, False])
def test_gif_container_layout(infinite):
    gif = core.scenes_to_gif([block_scene((1, 2, 3, 255))] * 3, 1.0, 300, infinite)
    _, blocks = gif_blocks(gif)
    kinds = [kind for kind, _ in blocks]
    assert kinds == (["app"] if infinite else []) + ["gce", "image"] * 3
    if infinite:
        assert blocks[0][1] == [b"NETSCAPE2.0", bytes([1, 0, 0])]
    for kind, parts in blocks:
        if kind == "gce":
            # Disposal 1 (leave in place), no user input, no transparency flag, 300 cs; the index
            # byte after them is unused without the flag.
            assert len(parts) == 1 and len(parts[0]) == 4 and parts[0][:3] == bytes([0x04]) + struct.pack("<H", 300)
        if kind == "image":
            assert parts["origin"] == (0, 0) and parts["size"] == (40, 30) and not parts["flags"] & 0x40


@pytest.mark.skipif(shutil.which("gifsicle") is None, reason="gifsicle is not installed")
def test_gifsicle_reads_the_gif_without_warnings(tmp_path):
    path = tmp_path / "wave.gif"
    path.write_bytes(core.scenes_to_gif([wave_scene(k) for k in range(4)] + [block_scene((9, 9, 9, 255), 200, 120)],
                                        1.0, 4))
    run = subprocess.run(["gifsicle", "--info", str(path)], capture_output=True, text=True)
    assert run.returncode == 0 and run.stderr == ""
    assert "5 images" in run.stdout and "loop forever" in run.stdout and run.stdout.count("delay 0.04s") == 5


def test_apng_chunks_delay_and_resolution():
    scenes = [block_scene((5, 5, 5, 255))] * 3
    chunks = png_chunks(core.scenes_to_apng(scenes, 0.0, 3, 0, infinite=False))
    assert [t for t, _ in chunks] == ["IHDR", "pHYs", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "fcTL", "fdAT", "IEND"]
    d = dict(chunks)
    assert struct.unpack(">II", d["IHDR"][:8]) == (40, 30)  # dpi 0 renders at 72
    assert d["pHYs"] == struct.pack(">IIB", 2835, 2835, 1)
    assert d["acTL"] == struct.pack(">II", 3, 1)
    fctl = [data for t, data in chunks if t == "fcTL"]
    assert [struct.unpack(">IIIIIHHBB", f) for f in fctl] == [(seq, 40, 30, 0, 0, 3, 0, 0, 0) for seq in (0, 1, 3)]
    # scale 0 for the GIF is scale 1 likewise.
    assert gif_blocks(core.scenes_to_gif(scenes, 0.0, 1))[0]["size"] == (40, 30)


def test_single_frame_animations():
    s = block_scene((7, 8, 9, 255))
    _, blocks = gif_blocks(core.scenes_to_gif([s], 1.0, 5))
    assert [kind for kind, _ in blocks] == ["app", "gce", "image"]
    chunks = png_chunks(core.scenes_to_apng((s,), 72.0, 1, 10))
    assert [t for t, _ in chunks] == ["IHDR", "pHYs", "acTL", "fcTL", "IDAT", "IEND"]
    assert dict(chunks)["acTL"] == struct.pack(">II", 1, 0)


@pytest.mark.parametrize("fn, args", [(core.scenes_to_gif, (1.0, 5)), (core.scenes_to_apng, (72.0, 1, 10))])
def test_bad_scene_lists(fn, args):
    with pytest.raises(ValueError, match="^animation needs at least one frame$"):
        fn([], *args)
    with pytest.raises(ValueError, match="^animation needs at least one frame$"):
        fn((), *args)
    with pytest.raises(TypeError, match="^argument 'scenes': 'int' object is not an instance of 'Scene'$"):
        fn([core.Scene(10, 10), 3], *args)
    with pytest.raises(TypeError, match="^argument 'scenes': "):
        fn("scenes", *args)
    with pytest.raises(TypeError, match="^argument 'scenes': "):
        fn(core.Scene(10, 10), *args)


def test_frames_of_different_sizes_fail():
    scenes = [core.Scene(400, 300), core.Scene(400, 300), core.Scene(401, 300)]
    with pytest.raises(ValueError, match=r"^every animation frame must be 400 x 300 px, got 401 x 300$"):
        core.scenes_to_gif(scenes, 1.0, 5)
    with pytest.raises(ValueError, match=r"^every animation frame must be 400 x 300 px, got 401 x 300 at frame 2$"):
        core.scenes_to_apng(scenes, 72.0, 1, 10)


def test_gif_side_limit_and_the_same_size_as_apng():
    scenes = [core.Scene(70_000, 100)] * 2
    message = ("a GIF frame can be at most 65535 x 65535 px; this animation is 70000 x 100. Reduce the figure size or "
               "the dpi, or save an APNG (`.png`), which has no such limit.")
    with pytest.raises(ValueError) as info:
        core.scenes_to_gif(scenes, 1.0, 5)
    assert str(info.value) == message
    apng = core.scenes_to_apng(scenes, 72.0, 1, 10)
    assert struct.unpack(">II", dict(png_chunks(apng))["IHDR"][:8]) == (70_000, 100)
    im = Image.open(io.BytesIO(apng))
    assert im.n_frames == 2 and im.size == (70_000, 100)
    # The largest side a GIF holds is accepted.
    assert gif_blocks(core.scenes_to_gif([core.Scene(65_535, 1)], 1.0, 5))[0]["size"] == (65_535, 1)


def test_memory_of_all_frames_together_is_limited_before_rendering():
    # An APNG holds every frame: five of 0.9 GB do not fit. A GIF holds a few frames at a time
    # (a raster and its indices each), so only a frame too large for that is refused. Refused at
    # once, nothing rendered.
    for fn, side, args, gb in [(core.scenes_to_gif, 30_000, (1.0, 5), "4.5"),
                               (core.scenes_to_apng, 15_000, (72.0, 1, 10), "4.5")]:
        with pytest.raises(ValueError) as info:
            fn([core.Scene(side, side)] * 5, *args)
        assert str(info.value) == (f"animation of 5 frames would need {gb} GB of frames held together (limit 4.0 GB); "
                                   "use fewer frames, a smaller figure or a lower dpi")
    # A single frame past the raster limit keeps the renderer's own message.
    with pytest.raises(ValueError, match=r"^raster would be 31623 x 31623 px \(4.0 GB, limit 4.0 GB\)"):
        core.scenes_to_apng([core.Scene(31_623, 31_623)], 72.0, 1, 10)


def test_every_scene_is_borrowed_for_the_whole_call():
    scenes = [block_scene((1, 1, 1, 255)), block_scene((2, 2, 2, 255))]

    class Sneaky:
        """A scale whose conversion, after the scenes are taken, tries to change one of them."""

        def __float__(self):
            scenes[1].add_path([(0, 0), (1, 1)])
            return 1.0

    for fn, args in [(core.scenes_to_gif, (Sneaky(), 5)), (core.scenes_to_apng, (Sneaky(), 1, 10))]:
        with pytest.raises(RuntimeError, match="Already borrowed$"):
            fn(scenes, *args)
    # Released on the failing path too.
    scenes[1].add_path([(0, 0), (1, 1)])
    scenes[0].add_path([(0, 0), (1, 1)])


def test_a_scene_modified_from_another_thread_during_the_export():
    scenes = [wave_scene(k, w=400, h=300) for k in range(12)]
    reference = core.scenes_to_apng(scenes, 300.0, 1, 10)
    result, refused, accepted = [], [], []

    def export():
        result.append(core.scenes_to_apng(scenes, 300.0, 1, 10))

    worker = threading.Thread(target=export)
    worker.start()
    while worker.is_alive():
        try:
            scenes[5].add_path([])  # adds nothing visible
            accepted.append(1)
        except RuntimeError as e:
            assert str(e) == "Already borrowed"
            refused.append(1)
    worker.join()
    assert refused, "the export never held the scene"
    assert result[0] == reference
    scenes[5].add_path([])  # free again


def test_the_call_keeps_its_scenes_alive_when_the_caller_drops_them():
    expected = core.scenes_to_gif([wave_scene(k) for k in range(4)], 2.0, 5)
    frames = [wave_scene(k) for k in range(4)]

    class Dropping:
        """A scale whose conversion, after the scenes are taken, drops the caller's only references."""

        def __float__(self):
            frames.clear()
            gc.collect()
            return 2.0

    assert core.scenes_to_gif(frames, Dropping(), 5) == expected
