"""Choosing and running benchmark cases: names are read from the files, only the owners of the
selected cases are imported, and only a full run touches the full table, the README and docs/."""
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest
from PIL import Image

BENCH = Path(__file__).resolve().parent.parent / "bench"
sys.path.insert(0, str(BENCH))
import report  # noqa: E402
import run  # noqa: E402

README = "# project\n\nintro\n\n<!-- bench table -->\nold table\n<!-- /bench table -->\n\n## Layout\n"

QUICK = """
from run import Case


def quick(name):
    return Case(name, lambda: sum(range(100)), lambda: sum(range(10_000)), "a loop", 1.0, rounds=1)


"""


@pytest.fixture
def project(tmp_path):
    """A project folder with a README and a bench folder; writes bench files into it."""
    (tmp_path / "bench").mkdir()
    (tmp_path / "README.md").write_text(README, encoding="utf-8")

    def add(name: str, source: str) -> Path:
        path = tmp_path / "bench" / f"bench_fake_{name}.py"
        path.write_text(textwrap.dedent(source), encoding="utf-8")
        return path

    yield tmp_path, add
    for name in [m for m in sys.modules if m.startswith("bench_fake_")]:
        del sys.modules[name]


def run_in(root: Path, words: list[str], only: Path | None = None) -> int:
    return run.run_cases(words, only=only, bench_dir=root / "bench", root=root)


def test_a_selection_imports_only_the_owners_of_its_cases_and_writes_only_the_partial_report(project, capsys):
    root, add = project
    add("quick", QUICK + 'CASES = {"quick: one": lambda: quick("quick: one"), "quick: none": lambda: None,\n'
                         '         "other: two": lambda: quick("other: two")}\n')
    add("broken", 'raise ImportError("importing this file is the fault")\nCASES = {"broken: never": None}\n')
    assert run_in(root, ["quick:"]) == 0
    out = capsys.readouterr().out
    assert "skipped: quick: none" in out and "partial run (2 of 4 cases)" in out
    assert "bench_fake_broken" not in sys.modules
    table = (root / "out" / "bench" / "partial" / "results.md").read_text(encoding="utf-8")
    assert "| quick: one |" in table and "other: two" not in table
    Image.open(root / "out" / "bench" / "partial" / "ratios.png").verify()
    assert not (root / "out" / "bench" / "results.md").exists()
    assert not (root / "docs").exists()
    assert (root / "README.md").read_text(encoding="utf-8") == README


def test_a_run_of_one_file_is_partial_even_with_every_case_of_that_file(project, capsys):
    root, add = project
    only = add("a", QUICK + 'CASES = {"a: one": lambda: quick("a: one")}\n')
    assert run_in(root, [], only=only) == 0
    assert "partial run (1 of 1 cases)" in capsys.readouterr().out
    add("b", QUICK + 'CASES = {"b: one": lambda: quick("b: one")}\n')
    assert run_in(root, [], only=only) == 0
    assert "partial run (1 of 2 cases)" in capsys.readouterr().out
    assert "bench_fake_b" not in sys.modules
    assert (root / "README.md").read_text(encoding="utf-8") == README


def test_a_full_run_refreshes_the_table_the_readme_block_and_the_docs_chart(project):
    root, add = project
    add("a", QUICK + 'CASES = {"a: one": lambda: quick("a: one"), "a: two": lambda: quick("a: two")}\n')
    assert run_in(root, []) == 0
    table = (root / "out" / "bench" / "results.md").read_text(encoding="utf-8")
    assert "| a: one |" in table and "| a: two |" in table
    readme = (root / "README.md").read_text(encoding="utf-8")
    head, block = readme.split("<!-- bench table -->\n")
    block, tail = block.split("<!-- /bench table -->")
    assert (head, tail) == ("# project\n\nintro\n\n", "\n\n## Layout\n")
    assert block.startswith("Measured on this project's ") and table in block
    assert block.endswith("\n![Speed ratios against the peers](docs/bench-ratios.png)\n")
    assert (root / "docs" / "bench-ratios.png").read_bytes() == (root / "out" / "bench" / "ratios.png").read_bytes()
    assert not (root / "out" / "bench" / "partial").exists()


@pytest.mark.parametrize("source, message", [
    (QUICK + 'CASES = {"a: one": lambda: quick("a: two")}\n', "built a case named 'a: two'"),
    ('NAME = "a: one"\nCASES = {NAME: None}\n', "string literals"),
    ('CASES = dict(one=None)\n', "string literals"),
    ('def cases():\n    return []\n', "no module-level CASES"),
])
def test_a_case_whose_name_cannot_be_trusted_stops_the_run(project, source, message):
    root, add = project
    add("a", source)
    with pytest.raises(SystemExit, match=message):
        run_in(root, [])
    assert not (root / "out").exists()


def test_a_name_declared_twice_and_a_selection_of_nothing_are_refused(project, capsys):
    root, add = project
    add("a", 'CASES = {"same": None}\n')
    add("b", 'CASES = {"same": None, "other": None}\n')
    with pytest.raises(SystemExit, match="declared by both bench_fake_a.py and bench_fake_b.py"):
        run_in(root, [])
    (root / "bench" / "bench_fake_a.py").unlink()
    assert run_in(root, ["nothing"]) == 1
    assert "no case matches" in capsys.readouterr().out


def test_readme_refresh_replaces_exactly_the_marked_block():
    assert report.refresh_readme(README, "new\n") == README.replace("old table\n", "new\n")
    for text in ["no markers", README.replace("<!-- /bench table -->", ""), README + "<!-- bench table -->\n",
                 "<!-- /bench table -->\n<!-- bench table -->\n"]:
        with pytest.raises(ValueError, match="once each"):
            report.refresh_readme(text, "new\n")


def test_every_bench_file_declares_its_cases_and_imports_no_peer():
    # In a fresh interpreter: importing every bench module must load none of the heavy peers, and
    # each module's CASES must be exactly the names read from its file.
    script = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(BENCH)!r})
        import run
        for path in sorted(run.HERE.glob("bench_*.py")):
            module = run.load_module(path)
            assert list(module.CASES) == run.declared_names(path), path
        print(sorted(m for m in ("matplotlib", "scipy", "contourpy", "PIL") if m in sys.modules))
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert done.stdout.split("\n")[-2] == "[]"


def test_a_bench_file_run_directly_offers_its_own_cases():
    done = subprocess.run([sys.executable, str(BENCH / "bench_line.py"), "no such case"], capture_output=True,
                          text=True)
    assert done.returncode == 1
    listed = [line.strip() for line in done.stdout.splitlines()[1:]]
    assert listed == run.declared_names(BENCH / "bench_line.py")
