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
