import atexit
import os
import shutil
import tempfile
from pathlib import Path

# Every test sees the same fonts whatever the machine has installed: an empty font configuration,
# in place before any call builds the process's font database, leaves only the embedded faces.
_font_home = Path(tempfile.mkdtemp(prefix="corvaxel-test-fonts-"))
atexit.register(shutil.rmtree, _font_home, True)
(_font_home / "fonts").mkdir()
(_font_home / "fonts.conf").write_text(
    f"<?xml version='1.0'?>\n<fontconfig><dir>{_font_home / 'fonts'}</dir>"
    f"<cachedir>{_font_home / 'cache'}</cachedir></fontconfig>\n")
os.environ["FONTCONFIG_FILE"] = str(_font_home / "fonts.conf")

import pytest  # noqa: E402

import _corvaxel_core as core  # noqa: E402


@pytest.fixture
def scene():
    return core.Scene(100.0, 80.0)
