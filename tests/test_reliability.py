"""Hostile use: threads caught by shutdown, inputs that ask for far more than they show."""
import io
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest
from PIL import Image

import _corvaxel_core as core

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


def test_text_too_long_for_the_shaper_is_an_error_not_an_empty_label():
    s = core.Scene(100, 100)
    huge = "a" * (1 << 28)
    with pytest.raises(MemoryError, match="text too long to shape"):
        s.measure_text(huge, 10)
    with pytest.raises(MemoryError, match="text too long to shape"):
        s.add_text(1, 20, huge, 10)
    assert s.measure_text("a" * 1000, 10) > 0


def nested_groups(depth, **group):
    s = core.Scene(640, 480)
    for _ in range(depth):
        s.begin_group(1, 0, 0, 1, 0, 0, **group)
    s.add_path([(0, 0), (640, 480)], stroke_color=(0, 0, 0, 255), stroke_width=2)
    for _ in range(depth):
        s.end_group()
    return s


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
    with pytest.raises(MemoryError, match=r"^nested groups would need [\d.]+ GB of layers and masks at once "
                                          r"\(limit 4.0 GB\); nest fewer clipped or translucent groups$"):
        nested_groups(100_000, opacity=0.5).to_png(200)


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
