"""pytest fixtures for suites that talk to a local GitLab.

Import them into a test module (or a conftest.py):

    from local_gitlab.pytest_fixtures import local_gitlab_server, local_gitlab  # noqa: F401

``local_gitlab_server`` is one server per test module; ``local_gitlab`` hands
the same server to a test after resetting it to the freshly seeded state.
"""

import pytest

from .server import LocalGitlab


@pytest.fixture(scope="module")
def local_gitlab_server():
    server = LocalGitlab().start()
    try:
        yield server
    finally:
        server.stop()


@pytest.fixture
def local_gitlab(local_gitlab_server):
    local_gitlab_server.reset()
    return local_gitlab_server
