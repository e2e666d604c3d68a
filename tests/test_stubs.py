"""The typed stub: it matches the built module (stubtest), and the gallery and the README example,
real users of the module, type-check against it."""
import os
import subprocess
import sys
from pathlib import Path

import _corvaxel_core as core
from test_docs import readme_example

ROOT = Path(__file__).resolve().parent.parent
STUB_DIR = ROOT / "src" / "python"
# Kept between runs: a cold check of the NumPy types takes several seconds.
CACHE = ROOT / "build" / "mypy-cache"


def run_mypy(args, cwd):
    env = dict(os.environ, MYPYPATH=str(STUB_DIR))
    return subprocess.run([sys.executable, "-m", *args], cwd=cwd, env=env, capture_output=True, text=True)


def test_stub_matches_the_module(tmp_path):
    # Every class, function, method, parameter name, default and kind of the built module against
    # the stub, and nothing in the stub that the module lacks.
    result = run_mypy(["mypy.stubtest", "_corvaxel_core", "--mypy-config-file", os.devnull], tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def test_gallery_and_readme_type_check(tmp_path):
    # A stub that rejected working calls (a NumPy array where the module takes one, a default
    # spelled differently) would show here as an error in code that runs.
    example = tmp_path / "readme_example.py"
    example.write_text(readme_example(), encoding="utf-8")
    files = sorted(str(p) for p in (ROOT / "examples").glob("*.py")) + [str(example)]
    result = run_mypy(["mypy", "--check-untyped-defs", "--cache-dir", str(CACHE), "--no-error-summary",
                       "--config-file", os.devnull, *files], ROOT / "examples")
    assert result.returncode == 0, result.stdout + result.stderr


# Mistakes the stub exists to catch, one per line: each must be reported on its own line.
MISTAKES = [
    'scene.add_path([(0, 0), (1, 1)], cap="bevel")',            # a join name given as a cap
    'scene.add_markers_xform(xs, xs, 1, 0, 1, 0, "*", 4, RED)',  # not a marker code
    'scene.add_text(0, 10, "a", 9, (255, 0, 0))',                # a colour without alpha
    'scene.add_text(0, 10, "a", 9, font="Bold")',                # font kinds are lower case
    'core.set_sans_serif("DejaVu Sans")',                        # a str, not a list of names
    'core.simulate_cvd((1, 2, 3), "protan")',                    # not a deficiency the module knows
    'core.colormap_table_from_stops([(0.0, (0, 0, 0))], "hsv")', # not an interpolation space
    'size: int = scene.measure_text("a", 9)',                    # widths are floats
    'png: str = scene.to_png()',                                 # PNG files are bytes
    'lo, hi = core.data_range(xs)',                              # None when no value is finite
]


def test_stub_catches_mistakes(tmp_path):
    head = ["import numpy as np", "import _corvaxel_core as core",
            "scene = core.Scene(10, 10)", "xs = np.zeros(3)", "RED = (255, 0, 0, 255)"]
    source = tmp_path / "mistakes.py"
    source.write_text("\n".join(head + MISTAKES) + "\n", encoding="utf-8")
    result = run_mypy(["mypy", "--cache-dir", str(CACHE), "--config-file", os.devnull, "--no-error-summary",
                       str(source)], tmp_path)
    flagged = {int(line.split(":")[1]) for line in result.stdout.splitlines() if ": error:" in line}
    missed = [m for i, m in enumerate(MISTAKES, start=len(head) + 1) if i not in flagged]
    assert not missed, result.stdout
    assert flagged <= set(range(len(head) + 1, len(head) + len(MISTAKES) + 1)), result.stdout


def test_install_puts_the_stub_where_type_checkers_look(tmp_path):
    # What `pip install .` and the wheel get: the install rules of the build the tests run on.
    build = Path(core.__file__).resolve().parent.parent
    result = subprocess.run(["cmake", "--install", str(build), "--prefix", str(tmp_path)], capture_output=True,
                            text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    stub = (STUB_DIR / "_corvaxel_core.pyi").read_bytes()
    # Beside the extension (pyright, editors) and as the stub-only package mypy finds.
    assert list(tmp_path.glob("_corvaxel_core*.so"))
    assert (tmp_path / "_corvaxel_core.pyi").read_bytes() == stub
    assert (tmp_path / "_corvaxel_core-stubs" / "__init__.pyi").read_bytes() == stub
    assert (tmp_path / "_corvaxel_core-stubs" / "py.typed").exists()
