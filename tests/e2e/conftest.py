"""End-to-end fixtures: the real modules over real `requests`, against the local GitLab
service on loopback.

`gitlab` is one service for the session, reset to its seeded state before every test
(together with the base module's memos, since a reset service hands out its ids again).
`docs` holds document classes wired to it, one per engine parameter.
"""

import pathlib
import sys
import types

import pytest

# the repository root (local_gitlab) and tests/ (the engine table)
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))
sys.path.insert(1, str(pathlib.Path(__file__).resolve().parents[1]))

from local_gitlab import start  # noqa: E402

import engines  # noqa: E402
import norv_engine  # noqa: E402
from norv_quib_engine_gitlab import engine  # noqa: E402


@pytest.fixture(scope="session")
def gitlab():
    service = start()
    yield service
    service.stop()


def clear_memos():
    client = engine.GitlabEngineClient
    for lookup in ("get_project_id_from_name", "get_issue_iid_from_name", "get_milestone_id_from_name"):
        getattr(client, lookup).cache_clear()


@pytest.fixture(autouse=True)
def fresh_gitlab(gitlab):
    gitlab.reset()
    clear_memos()
    yield
    clear_memos()


def document_classes(url, token, **extra_settings):
    """Document classes whose settings point the parameter of every engine whose documents are
    found by their title at one GitLab."""
    settings = {"api_endpoint": url, "api_token": token, **extra_settings}
    engine_settings = {row.param: dict(settings) for row in engines.ENGINES if row.titled}

    class Milestone(norv_engine.BaseDocument):
        id_keys = ("target", "name")

    class Issue(norv_engine.BaseDocument):
        id_keys = ("target", "name")

    Milestone.engine_settings = engine_settings
    Issue.engine_settings = engine_settings
    return types.SimpleNamespace(Milestone=Milestone, Issue=Issue)


@pytest.fixture
def docs(gitlab):
    return document_classes(gitlab.url, gitlab.token, merge_wait=5)


@pytest.fixture
def api(gitlab):
    """A plain HTTP client of the service, for looking at what GitLab holds."""
    import requests

    project = gitlab.project_id

    class Api:
        def get(self, path, **params):
            url = f"{gitlab.url}/projects/{project}{path}"
            response = requests.get(url, headers={"PRIVATE-TOKEN": gitlab.token}, params=params, timeout=10)
            return response

        def json(self, path, **params):
            response = self.get(path, **params)
            assert response.status_code == 200, response.text
            return response.json()

    return Api()
