"""Benchmarks against the peers, side by side in one run.

Every bench/bench_*.py module defines `cases()`, returning a list of `Case`s. Each case times our
call and the peer's call alternately, several rounds, and reports the ratio of the medians, so a
noisy shared machine affects both sides alike.

    ./run bench                 every case
    ./run bench histogram png   cases whose name contains any of the words
"""
from __future__ import annotations

import importlib.util
import os
import statistics
import sys
import time
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

HERE = Path(__file__).resolve().parent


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


def load_cases() -> list[Case]:
    cases: list[Case] = []
    for path in sorted(HERE.glob("bench_*.py")):
        spec = importlib.util.spec_from_file_location(path.stem, path)
        module = importlib.util.module_from_spec(spec)
        sys.modules[path.stem] = module
        spec.loader.exec_module(module)
        cases.extend(module.cases())
    return cases


def main(argv: list[str]) -> int:
    words = [w for w in argv if not w.startswith("-")]
    cases = [c for c in load_cases() if not words or any(w in c.name for w in words)]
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

        out = HERE.parent / "out" / "bench"
        report.write(rows, out)
        print(f"table and chart: {out / 'results.md'}, {out / 'ratios.png'}")
    return 0


if __name__ == "__main__":
    os.environ.setdefault("MPLBACKEND", "Agg")
    # numpy's BLAS threads spin for a while after each call, taking cores from whichever side runs
    # next; neither side's work here needs them.
    os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")
    sys.exit(main(sys.argv[1:]))
