"""Benchmarks against the peers, side by side in one run.

Every bench/bench_*.py module declares its cases in a module-level dict `CASES` mapping each case's
literal name to a factory that builds that one `Case` (or returns None where the case cannot run on
this machine). The names are read from the files without importing them, so a run imports only the
modules that own a selected case and builds only the selected cases. Each case times our call and
the peer's call alternately, several rounds, and reports the ratio of the medians, so a noisy shared
machine affects both sides alike.

    ./run bench                 every case; refreshes the README's table and docs/bench-ratios.png
    ./run bench histogram png   cases whose name contains any of the words (a partial run)
    python bench/bench_X.py [WORDS...]   that file's cases (a partial run)

A full run writes out/bench/results.md and out/bench/ratios.png; a partial run writes only
out/bench/partial/ and never touches the full table.
"""
from __future__ import annotations

import ast
import atexit
import importlib.util
import os
import shutil
import statistics
import sys
import tempfile
import time
from dataclasses import dataclass, field
from functools import cache
from pathlib import Path
from typing import Callable

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent

# numpy's BLAS threads spin for a while after each call, taking cores from whichever side runs
# next; neither side's work here needs them. OpenBLAS reads this when numpy loads.
ENVIRONMENT = {"MPLBACKEND": "Agg", "OPENBLAS_NUM_THREADS": "1"}


@dataclass
class Case:
    name: str
    ours: Callable[[], object]
    peer: Callable[[], object]
    peer_name: str
    target: float  # required ratio peer/ours (>= 1 means we must be that many times faster)
    rounds: int = 5
    setup: Callable[[], None] | None = None
    notes: list[str] = field(default_factory=list)
    # ours() returns the seconds per call it measured itself (a C++ tool run as a subprocess
    # reports its own median, so process start-up is not counted).
    self_timed: bool = False
    peer_self_timed: bool = False  # the peer's call likewise returns its own seconds


# The figure every end-to-end case draws on both sides: 6.4 x 4.8 in at 200 dpi, in points, with
# matplotlib's default axes rectangle measured from the top left.
FIG_W, FIG_H, FIG_DPI = 460.8, 345.6, 200
AXES_LEFT, AXES_TOP, AXES_W, AXES_H = 0.125 * FIG_W, (1 - 0.88) * FIG_H, 0.775 * FIG_W, 0.77 * FIG_H


def matplotlib_png(draw: Callable[[object], object], **rc) -> bytes:
    """PNG bytes of a matplotlib figure of the common size, drawn by draw(fig), saved with Agg."""
    import io

    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    with matplotlib.rc_context(rc):
        fig = plt.figure(figsize=(FIG_W / 72, FIG_H / 72), dpi=FIG_DPI)
        draw(fig)
        out = io.BytesIO()
        fig.savefig(out, format="png", dpi=FIG_DPI)
        plt.close(fig)
    return out.getvalue()


@cache
def scratch() -> Path:
    """One temporary folder for the files cases write (a peer's GIF, the raw pixels a tool reads),
    removed at exit."""
    folder = Path(tempfile.mkdtemp(prefix="corvaxel-bench-"))
    atexit.register(shutil.rmtree, folder, True)
    return folder


def median_time(fn: Callable[[], object], self_timed: bool = False) -> float:
    t0 = time.perf_counter()
    result = fn()
    elapsed = time.perf_counter() - t0
    return float(result) if self_timed else elapsed


def run_case(case: Case) -> tuple[float, float, float]:
    if case.setup:
        case.setup()
    case.ours()  # warm caches on both sides before timing
    case.peer()
    ours, peer = [], []
    for _ in range(case.rounds):
        ours.append(median_time(case.ours, case.self_timed))
        peer.append(median_time(case.peer, case.peer_self_timed))
    mo, mp = statistics.median(ours), statistics.median(peer)
    return mo, mp, mp / mo if mo > 0 else float("inf")


def declared_names(path: Path) -> list[str]:
    """The literal keys of the module-level `CASES` dict of a bench file, read without importing it."""
    tree = ast.parse(path.read_text(encoding="utf-8"), filename=str(path))
    for node in tree.body:
        targets = node.targets if isinstance(node, ast.Assign) else [node.target] if isinstance(node, ast.AnnAssign) else []
        if not any(isinstance(t, ast.Name) and t.id == "CASES" for t in targets):
            continue
        if not isinstance(node.value, ast.Dict) or not all(
                isinstance(k, ast.Constant) and isinstance(k.value, str) for k in node.value.keys):
            raise SystemExit(f"{path}:{node.lineno}: CASES must be a dict literal whose keys are the case names as "
                             "string literals")
        return [k.value for k in node.value.keys]
    raise SystemExit(f"{path}: no module-level CASES dict")


def catalogue(bench_dir: Path = HERE) -> dict[str, Path]:
    """Every declared case name and the bench file that owns it, in file order."""
    owners: dict[str, Path] = {}
    for path in sorted(bench_dir.glob("bench_*.py")):
        for name in declared_names(path):
            if name in owners:
                raise SystemExit(f"case {name!r} is declared by both {owners[name].name} and {path.name}")
            owners[name] = path
    return owners


def select(names: list[str], words: list[str]) -> list[str]:
    """The names that contain any of the words; all of them when there are no words."""
    return [n for n in names if not words or any(w in n for w in words)]


def load_module(path: Path):
    """The bench module at path, imported once (bench modules also import each other by name)."""
    loaded = sys.modules.get(path.stem)
    if loaded is not None and Path(getattr(loaded, "__file__", "") or "").resolve() == path.resolve():
        return loaded
    spec = importlib.util.spec_from_file_location(path.stem, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[path.stem] = module
    try:
        spec.loader.exec_module(module)
    except BaseException:
        del sys.modules[path.stem]
        raise
    return module


def build_cases(names: list[str], owners: dict[str, Path]) -> list[Case]:
    """The selected cases from their factories; a factory that gives None is skipped, and says so."""
    cases = []
    for name in names:
        case = load_module(owners[name]).CASES[name]()
        if case is None:
            print(f"skipped: {name} (cannot run on this machine)", flush=True)
            continue
        if case.name != name:
            raise SystemExit(f"{owners[name].name}: the factory of {name!r} built a case named {case.name!r}")
        cases.append(case)
    return cases


def run_cases(words: list[str], only: Path | None = None, bench_dir: Path = HERE, root: Path = ROOT) -> int:
    """Runs the selected cases and writes the report: the full one (and the README's table) only when
    every declared case was selected, else the partial one."""
    owners = catalogue(bench_dir)
    names = [n for n in owners if only is None or owners[n].resolve() == Path(only).resolve()]
    selected = select(names, words)
    if not selected:
        print(f"no case matches {' '.join(words)!r}; the cases are:\n  " + "\n  ".join(names))
        return 1
    full = only is None and selected == list(owners)
    cases = build_cases(selected, owners)
    print(f"{'case':52} {'ours ms':>9} {'peer ms':>9} {'ratio':>7} {'target':>7}  peer")
    failed = 0
    rows = []
    for case in cases:
        mo, mp, ratio = run_case(case)
        ok = ratio >= case.target
        failed += not ok
        rows.append({"name": case.name, "ours_ms": mo * 1e3, "peer_ms": mp * 1e3, "ratio": ratio,
                     "target": case.target, "peer": case.peer_name})
        print(f"{case.name:52} {mo * 1e3:9.1f} {mp * 1e3:9.1f} {ratio:6.2f}x {case.target:6.2f}x  "
              f"{case.peer_name}{'' if ok else '   << below target'}", flush=True)
        for note in case.notes:
            print(f"    {note}")
    print(f"{len(cases) - failed} met, {failed} below target")
    if rows:
        import report

        out = root / "out" / "bench"
        if full:
            report.write(rows, out)
            report.publish(rows, root, len(os.sched_getaffinity(0)))
            print(f"table and chart: {out / 'results.md'}, {out / 'ratios.png'}; "
                  "refreshed README.md's table and docs/bench-ratios.png")
        else:
            report.write(rows, out / "partial")
            print(f"partial run ({len(selected)} of {len(owners)} cases): table and chart in {out / 'partial'}; "
                  "the full table, README.md and docs/ are left as they are")
    return 0


def main(argv: list[str], only: str | Path | None = None) -> int:
    """Command line of bench/run.py, and of each bench file run directly (only=that file)."""
    missing = {k: v for k, v in ENVIRONMENT.items() if k not in os.environ}
    os.environ.update(missing)
    if missing and "numpy" in sys.modules:
        # A bench file run directly loaded numpy before this could set its thread count: start over
        # once with the environment in place, so both ways of running time the same thing.
        os.execv(sys.executable, sys.orig_argv)
    words = [w for w in argv if not w.startswith("-")]
    return run_cases(words, Path(only) if only is not None else None)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
