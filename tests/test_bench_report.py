"""The benchmark report that ./run bench writes: a Markdown table and a chart drawn by the module."""
import io
import sys
from pathlib import Path

import numpy as np
from PIL import Image

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "bench"))
import report  # noqa: E402


def test_report_writes_the_table_and_a_chart_with_one_bar_per_case(tmp_path):
    rows = [dict(name="fast case", ours_ms=2.0, peer_ms=200.0, ratio=100.0, target=5.0, peer="peer A"),
            dict(name="slow case", ours_ms=50.0, peer_ms=20.0, ratio=0.4, target=1.5, peer="peer B")]
    report.write(rows, tmp_path)
    table = (tmp_path / "results.md").read_text(encoding="utf-8")
    assert "| fast case | 2.0 | 200.0 | 100.00x | 5.00x | peer A |" in table
    assert "| slow case | 50.0 | 20.0 | 0.40x (below) | 1.50x | peer B |" in table
    assert "1 of 2 cases meet their target." in table
    image = Image.open(io.BytesIO((tmp_path / "ratios.png").read_bytes())).convert("RGB")
    colours = set(map(tuple, np.asarray(image).reshape(-1, 3).tolist()))
    assert report.MET[:3] in colours and report.BELOW[:3] in colours
