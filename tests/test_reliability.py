"""Hostile use: threads caught by shutdown, inputs that ask for far more than they show."""
import base64
import io
import math
import os
import re
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest
from PIL import Image
from pypdf import PdfReader

import _corvaxel_core as core

# Sanitizer runtimes keep freed memory in quarantine and shadow every byte: resident sizes
# there say nothing about the module.
sizes_are_meaningful = pytest.mark.skipif(bool(os.environ.get("CORVAXEL_SANITIZED")),
                                          reason="resident sizes under a sanitizer runtime")

DAEMONS = {
    "hist2d": "core.hist2d(x, y, 500, 500, -3, 3, -3, 3)",
    "to_png": "scene.to_png(300)",
}


@pytest.mark.parametrize("call", DAEMONS.values(), ids=DAEMONS.keys())
def test_threads_inside_a_call_end_quietly_at_interpreter_exit(call):
    code = textwrap.dedent(f"""
        import threading, time
        import numpy as np
        import _corvaxel_core as core
        x = np.random.default_rng(0).normal(size=2_000_000)
        y = x[::-1].copy()
        scene = core.Scene(640, 480)
        scene.add_line_xform(np.arange(100_000.0), np.sin(np.arange(100_000.0)), 0.0064, 0, 100, 240,
                             (0, 0, 0, 255), 1.0, simplify=False)
        def loop():
            while True:
                {call}
        for _ in range(2):
            threading.Thread(target=loop, daemon=True).start()
        time.sleep(0.3)
    """)
    for _ in range(4):
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
        assert (out.returncode, out.stderr) == (0, "")


EXPORTING_DAEMONS = textwrap.dedent("""
    import ctypes, sys
    # Exit handlers run in reverse order of registration: this pause, registered before the module
    # loads, runs after every handler the module and its libraries register and holds the process
    # there, so whatever they destroyed is still in use by the daemon threads for a while.
    libc = ctypes.CDLL(None)
    libc.__cxa_atexit(ctypes.cast(libc.usleep, ctypes.c_void_p), ctypes.c_void_p(300_000), None)
    import threading, time
    import _corvaxel_core as core
    s = core.Scene(400, 300)
    for i in range(300):
        s.add_text(i % 400, (i * 7) % 300, "Hello w\u00f6rld %d" % i, 8)
    s.add_math(10, 100, r"$\\frac{a}{b}\\sqrt{x}$", 20)
    calls = [lambda: s.to_pdf(True, "t", "a"), lambda: s.to_svg(), lambda: core.scenes_to_gif([s, s], 1.0, 50),
             lambda: s.to_png(100), lambda: s.measure_math(r"$\\sum_i x_i^2$", 12)]
    def loop(call):
        while True:
            call()
    for call in calls:
        threading.Thread(target=loop, args=(call,), daemon=True).start()
    time.sleep(0.1)
""")


def test_exports_on_daemon_threads_survive_the_exit_handlers():
    # Faces, the font database, the fallback chain and the pool outlive the exit handlers, which
    # run while daemon threads are still inside exports. A destroyed face cache crashed half of
    # these runs (and about one in seventy without the pause).
    failures = []
    for _ in range(4):
        runs = [subprocess.Popen([sys.executable, "-c", EXPORTING_DAEMONS], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE) for _ in range(4)]
        for p in runs:
            err = p.communicate(timeout=120)[1]
            if p.returncode != 0 or err:
                failures.append((p.returncode, err[-300:]))
    assert failures == []


def test_text_too_long_for_the_shaper_is_an_error_not_an_empty_label():
    s = core.Scene(100, 100)
    huge = "a" * (1 << 28)
    with pytest.raises(MemoryError, match="text too long to shape"):
        s.measure_text(huge, 10)
    with pytest.raises(MemoryError, match="text too long to shape"):
        s.add_text(1, 20, huge, 10)
    assert s.measure_text("a" * 1000, 10) > 0


def nested_groups(depth, every_level_draws=False, **group):
    s = core.Scene(640, 480)
    for _ in range(depth):
        s.begin_group(1, 0, 0, 1, 0, 0, **group)
        if every_level_draws:
            s.add_path([(0, 480), (640, 0)], stroke_color=(0, 0, 0, 255), stroke_width=2)
    s.add_path([(0, 0), (640, 480)], stroke_color=(0, 0, 0, 255), stroke_width=2)
    for _ in range(depth):
        s.end_group()
    return s


@sizes_are_meaningful
def test_nested_translucent_groups_draw_in_bands_with_bounded_memory():
    code = textwrap.dedent("""
        import sys
        sys.path.insert(0, %r)
        from test_reliability import nested_groups
        png = nested_groups(200, opacity=0.99).to_png(300)
        # The peak of this process alone (getrusage would report the parent's from before exec).
        print(next(line.split()[1] for line in open("/proc/self/status") if line.startswith("VmHWM")))
    """ % str(__import__("pathlib").Path(__file__).parent))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    # Whole-page layers would take 200 x 21 MB; bands keep it to a few of their rows per level.
    assert int(out.stdout) < 400_000  # KiB


def test_nesting_past_the_memory_budget_is_a_clear_error():
    # Every level draws into its own layer before the next opens, so all of them are alive at once.
    with pytest.raises(MemoryError, match=r"^nested groups would need [\d.]+ GB of layers and masks at once "
                                          r"\(limit 4.0 GB\); nest fewer clipped or translucent groups$"):
        nested_groups(100_000, every_level_draws=True, opacity=0.5).to_png(200)


def test_clips_around_the_whole_page_cost_nothing():
    def timed(scene):
        start = time.perf_counter()
        png = scene.to_png(200)
        return time.perf_counter() - start, np.asarray(Image.open(io.BytesIO(png))).astype(int)
    plain_time, plain = timed(nested_groups(0))
    nested_time, nested = timed(nested_groups(2000, clip=(-1, -1, 642, 482)))
    # Deep nesting draws in bands, which agree with a single band within a level or two.
    assert np.abs(nested - plain).max() <= 2
    assert nested_time < 10 * plain_time + 0.5  # 2000 page-sized masks would take seconds


def test_round_joins_and_caps_far_wider_than_the_page_cost_what_shows():
    rng = np.random.default_rng(5)
    points = list(zip(rng.random(300_000) * 500, rng.random(300_000) * 500))
    s = core.Scene(500, 500)
    s.add_path(points, stroke_color=(0, 0, 0, 255), stroke_width=1e6, join="round", cap="round")
    start = time.perf_counter()
    px = np.asarray(Image.open(io.BytesIO(s.to_png(72))))
    assert time.perf_counter() - start < 15  # thousands of chords per join took half a minute
    assert (px[..., :3] == 0).all()
    # A cap whose arc runs through the page keeps its full precision: its edge stays at x = 100.
    s = core.Scene(200, 100)
    s.add_path([(-499_900, 50), (-499_900 - 10, 50)], stroke_color=(0, 0, 0, 255), stroke_width=1e6, cap="round")
    row = np.asarray(Image.open(io.BytesIO(s.to_png(72))))[50, :, 0]
    assert row[98] == 0 and row[101] == 255


def small_figure(seed):
    rng = np.random.default_rng(seed)
    s = core.Scene(160, 120)
    s.begin_group(1, 0, 0, 1, 0, 0, clip=(10, 10, 140, 100), opacity=0.8)
    s.add_line_xform(np.arange(50.0), rng.normal(size=50).cumsum(), 2.8, 10, -3, 60, (31, 119, 180, 255), 1.2)
    s.end_group()
    s.add_markers_xform(rng.random(80), rng.random(80), 140, 10, -100, 110, "o", 3, (255, 127, 14, 255))
    s.add_text(12, 115, f"figure {seed} −1.5", 9)
    return s


def test_threads_exporting_and_mutating_get_borrow_errors_only_and_identical_outputs():
    import threading

    scenes = [small_figure(seed) for seed in range(4)]
    formats = ["to_png", "to_svg", "to_pdf"]
    args = {"to_png": (50,), "to_svg": (), "to_pdf": ()}
    expected = {(i, f): getattr(s, f)(*args[f]) for i, s in enumerate(scenes) for f in formats}
    failures, counts = [], {"exports": 0, "borrow errors": 0, "mutations tried": 0}
    lock = threading.Lock()
    ops_per_thread = 10_000 // 10

    def exporter(k):
        rng = np.random.default_rng(k)
        for _ in range(ops_per_thread):
            i = 0 if k % 2 else int(rng.integers(len(scenes)))  # half the threads share scene 0
            f = formats[int(rng.integers(len(formats)))]
            try:
                out = getattr(scenes[i], f)(*args[f])
            except RuntimeError as e:
                with lock:
                    counts["borrow errors"] += 1
                if str(e) != "Already mutably borrowed":
                    failures.append(repr(e))
                continue
            with lock:
                counts["exports"] += 1
            if out != expected[(i, f)]:
                failures.append(f"{f} of scene {i} differs")

    def mutator(k):
        rng = np.random.default_rng(100 + k)
        for n in range(ops_per_thread):
            if n % 50 == 0:  # font settings change under running exports
                core.set_sans_serif(["DejaVu Sans"] if n % 100 else core.get_sans_serif())
            s = scenes[int(rng.integers(len(scenes)))]
            try:
                # Takes the scene for writing, then fails on its colour: a mutation that changes nothing.
                s.add_path([(0, 0), (1, 1)], stroke_color=(0, 0, 0, 256))
            except RuntimeError as e:
                if str(e) != "Already borrowed":
                    failures.append(repr(e))
            except OverflowError:
                pass
            else:
                failures.append("a refused colour was taken")
            with lock:
                counts["mutations tried"] += 1

    sans = core.get_sans_serif()
    threads = [threading.Thread(target=exporter, args=(k,)) for k in range(8)]
    threads += [threading.Thread(target=mutator, args=(k,)) for k in range(2)]
    try:
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=600)
    finally:
        core.set_sans_serif(sans)
    assert not any(t.is_alive() for t in threads), "deadlock"
    assert failures == []
    assert counts["exports"] + counts["borrow errors"] == 8 * ops_per_thread
    assert counts["mutations tried"] == 2 * ops_per_thread


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * 4096


# One failing call per function and method: conversions refused, guards fired, borrows refused.
ERROR_CALLS = {
    "argument types": lambda s: core.histogram("values", 10),
    "histogram guard": lambda s: core.histogram([], 400_000_000),
    "hist2d grid": lambda s: core.hist2d([1.0], [1.0], 0, 5, 0, 1, 0, 1),
    "contour grid": lambda s: core.contour_lines([1.0, 2.0], 2, 2, [0.5]),
    "fontset name": lambda s: core.set_mathtext_fontset("no such set"),
    "raster size": lambda s: s.to_png(1e9),
    "colour range": lambda s: s.add_path([(0, 0)], stroke_color=(0, 0, 0, 256)),
    "text surrogate": lambda s: s.add_text(1, 1, "a\ud800", 10),
    "internal error": lambda s: core.colormap_table_from_stops([], "oklab"),
    "layout": lambda s: core.solve_layout(None),
}


@sizes_are_meaningful
def test_repeated_exports_and_error_paths_keep_the_resident_size_flat():
    scene = small_figure(7)
    for _ in range(100):
        scene.to_png(100), scene.to_svg(), scene.to_pdf()
    before = resident_bytes()
    for _ in range(1000):
        scene.to_png(100), scene.to_svg(), scene.to_pdf()
    grown = resident_bytes() - before
    assert grown < 2_000_000, f"{grown / 1000:.0f} bytes per export"
    for name, call in ERROR_CALLS.items():
        s = core.Scene(10, 10)

        def run(n):
            for _ in range(n):
                try:
                    call(s)
                except (TypeError, ValueError, OverflowError, MemoryError, SystemError):
                    pass
                else:
                    raise AssertionError(f"{name}: no error")
        run(1000)
        before = resident_bytes()
        run(100_000)
        grown = resident_bytes() - before
        assert grown < 1_000_000, f"{name}: {grown / 100_000:.1f} bytes per call"


def line_with(far):
    """A 1000-point wave across a 400 x 200 pt page, with one point at `far` in data units (or none)."""
    x = np.arange(1000.0)
    y = np.sin(x / 40)
    if far is not None:
        y[300] = far
    else:
        x, y = np.delete(x, 300), np.delete(y, 300)
    s = core.Scene(400, 200)
    s.add_line_xform(x, y, 0.4, 0, -80, 100, (0, 0, 0, 255), 1.0)
    return s


def inked_columns(rgba):
    return set(np.flatnonzero((rgba[..., :3].min(axis=2) < 128).any(axis=0)))


@pytest.mark.parametrize("far", [1e10, 1e16, 1e31, -1e31])
def test_one_far_point_leaves_the_rest_of_a_simplified_line(far, tmp_path):
    # Its direction vector made every later point look collinear: half the line was dropped.
    reference = inked_columns(np.asarray(Image.open(io.BytesIO(line_with(None).to_png(72))).convert("RGBA")))
    assert len(reference) > 390
    png = inked_columns(np.asarray(Image.open(io.BytesIO(line_with(far).to_png(72))).convert("RGBA")))
    assert reference <= png
    svg = tmp_path / "line.svg"
    svg.write_text(line_with(far).to_svg())
    subprocess.run(["rsvg-convert", "-o", str(tmp_path / "line.png"), str(svg)], check=True)
    assert reference <= inked_columns(np.asarray(Image.open(tmp_path / "line.png").convert("RGBA")))


@pytest.mark.parametrize("dpi", [1e300, 1e30, 200])
def test_images_keep_their_pixels_at_extreme_resolutions(dpi):
    # The pixel cap's product overflowed to infinity and shrank the image to one pixel.
    s = core.Scene(100, 100)
    s.add_image(bytes(range(256)) * 4, 16, 16, 10, 10, 90, 90)
    (encoded,) = re.findall(r'<image [^>]*href="data:image/png;base64,([^"]+)"', s.to_svg(dpi=dpi))
    pdf = PdfReader(io.BytesIO(s.to_pdf(dpi=dpi)))
    (image,) = [x.get_object() for x in pdf.pages[0]["/Resources"]["/XObject"].values()
                if x.get_object()["/Subtype"] == "/Image"]
    w, h = image["/Width"], image["/Height"]
    assert w == h and 16 <= w * h <= 16_000_000
    png = Image.open(io.BytesIO(base64.b64decode(encoded)))
    assert png.size[0] == png.size[1] and 16 <= png.size[0] ** 2 <= 16_000_000


def test_gif_counts_the_frames_it_holds_at_once():
    # A GIF frame is rendered, quantised, compressed and freed: 801 megapixel frames hold a few of
    # them at a time, not 4 GB. An APNG holds every frame, and says by how much it is over.
    page = core.Scene(1000, 1000)
    gif = core.scenes_to_gif([page] * 801, 1.0, 5)
    assert Image.open(io.BytesIO(gif)).n_frames == 801
    with pytest.raises(ValueError, match=r"^animation of 1001 frames would need 4\.004 GB of frames held "
                                         r"together \(limit 4\.000 GB\)"):
        core.scenes_to_apng([page] * 1001, 72, 1, 10)


@pytest.mark.parametrize("vmin, vmax", [(-1e308, 0), (-1e308, 1e308), (0, 1e308), (-1.7976931348623157e308, -1e300),
                                        (0.30000000000000004, 1), (1e-300, 3e-300), (-7.3, 11.9)])
def test_ticks_never_leave_the_interval(vmin, vmax):
    values = [v for v, _ in core.nice_ticks(vmin, vmax)]
    assert values and all(vmin <= v <= vmax for v in values), values


@pytest.mark.parametrize("size", [-10.0, -1e-30, math.nan, math.inf, -math.inf])
def test_math_refuses_sizes_it_cannot_set(size):
    s = core.Scene(100, 100)
    for call in (lambda: s.measure_math("$x^2$", size), lambda: s.math_unknown_commands(r"$\foo$", size),
                 lambda: s.add_math(0, 10, "$x$", size)):
        with pytest.raises(ValueError, match="^size must be a finite number of points, at least 0, got "):
            call()
    assert s.to_svg().count("<text") == 0
    assert s.measure_math("$x$", 0.0) == (0.0, 0.0, 0.0)
