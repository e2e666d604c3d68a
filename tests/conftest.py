import pytest

import _corvaxel_core as core


@pytest.fixture
def scene():
    return core.Scene(100.0, 80.0)
