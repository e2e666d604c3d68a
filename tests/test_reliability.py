"""Hostile use: threads caught by shutdown, inputs that ask for far more than they show."""
import subprocess
import sys
import textwrap

import pytest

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
