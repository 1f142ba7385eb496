"""The fault suite: every engine against a local GitLab that fails, stalls, drops or redirects
on request, with the real modules over real `requests`.

`gitlab` is one service for the session; it prepares merge requests at once (no "preparing"
reads), so an operation sends the same requests on every run. Before each test it is reset to
its seeded state, its armed faults and observer are dropped, and the look-up memos are emptied
(a reset service hands out its ids again).
"""

import pathlib
import sys

import pytest

# the repository root (local_gitlab) and tests/ (the engine table)
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))
sys.path.insert(1, str(pathlib.Path(__file__).resolve().parents[1]))

from local_gitlab import start  # noqa: E402

from rows import clear_memos  # noqa: E402


@pytest.fixture(scope="session")
def gitlab():
    service = start(mr_prepare_polls=0)
    yield service
    service.stop()


@pytest.fixture(autouse=True)
def fresh_gitlab(gitlab):
    gitlab.reset()
    gitlab.observe(None)
    clear_memos()
    yield
    gitlab.observe(None)
    gitlab.clear_faults()
    clear_memos()
