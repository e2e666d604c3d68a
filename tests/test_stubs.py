"""The typed stub: it is what tools/stubgen.py makes from the binding's declared types, it matches
the built module (stubtest), and the gallery and the README example, real users of the module,
type-check against it."""
import importlib.util
import os
import re
import subprocess
import sys
from pathlib import Path

import _corvaxel_core as core
from test_docs import readme_example

ROOT = Path(__file__).resolve().parent.parent
STUB_DIR = ROOT / "src" / "python"
# Kept between runs: a cold check of the NumPy types takes several seconds.
CACHE = ROOT / "build" / "mypy-cache"


def run_mypy(args, cwd, stub_dir=STUB_DIR):
    env = dict(os.environ, MYPYPATH=str(stub_dir))
    return subprocess.run([sys.executable, "-m", *args], cwd=cwd, env=env, capture_output=True, text=True)


def load_stubgen():
    spec = importlib.util.spec_from_file_location("stubgen", ROOT / "tools" / "stubgen.py")
    tool = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(tool)
    return tool


def test_committed_stub_is_the_generated_one():
    tool = load_stubgen()
    assert tool.STUB.read_text(encoding="utf-8") == tool.render(tool.stub_source(core)), \
        "the stub is out of date: run python tools/stubgen.py"


def test_stub_matches_the_module(tmp_path):
    # Every class, function, method, parameter name, default and kind of the built module against
    # the stub, and nothing in the stub that the module lacks. The stub shows the real values of
    # the defaults that the docstring signatures write as "..."; stubtest reads the latter, so it
    # checks the stub as generated with those defaults left as "..." (the only difference).
    tool = load_stubgen()
    source = tool.stub_source(core)
    as_runtime = tool.render(source, runtime=True)
    assert as_runtime != tool.render(source)
    (tmp_path / "_corvaxel_core.pyi").write_text(as_runtime, encoding="utf-8")
    result = run_mypy(["mypy.stubtest", "_corvaxel_core", "--mypy-config-file", os.devnull], tmp_path, tmp_path)
    assert result.returncode == 0, result.stdout + result.stderr


def stub_literal(alias):
    """The names of a Literal alias of the committed stub."""
    text = (STUB_DIR / "_corvaxel_core.pyi").read_text(encoding="utf-8")
    line = next(l for l in text.splitlines() if l.startswith(f"{alias}: TypeAlias = Literal["))
    return re.findall(r'"([^"]*)"', line.split("|")[0])


def test_stub_option_names_convert_to_their_own_values():
    # Every name the stub offers is one the converter takes as itself, not as the fallback an
    # unknown name gets: distinct names give distinct results.
    stops = [(0.0, (255, 0, 0)), (1.0, (0, 0, 255))]
    spaces = stub_literal("_Space")
    tables = [tuple(core.colormap_table_from_stops(stops, space)) for space in spaces + ["hsv"]]
    assert len(set(tables[:-1])) == len(spaces) and tables[-1] == tables[0]  # unknown: the first, oklab
    kinds = stub_literal("_CvdKind")
    assert len({core.simulate_cvd((255, 0, 0), kind) for kind in kinds}) == len(kinds) == 3


def test_build_puts_the_stub_beside_the_module():
    # Type checkers run from the virtual environment, which imports the built module, find its types.
    built = Path(core.__file__).resolve().parent
    stub = (STUB_DIR / "_corvaxel_core.pyi").read_bytes()
    assert (built / "_corvaxel_core.pyi").read_bytes() == stub
    assert (built / "_corvaxel_core-stubs" / "__init__.pyi").read_bytes() == stub
    assert (built / "_corvaxel_core-stubs" / "py.typed").exists()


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
