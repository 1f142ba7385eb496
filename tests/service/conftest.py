"""The local GitLab service itself, driven over real HTTP with requests: one test file for each
of its API files (local_gitlab/api_*.py), its quick actions, its request plumbing and controls
(server.py) and its command line.

`local_gitlab` hands every test the module's one server, reset to its seeded state; `gl` is a
`Client` of it, whose paths starting with "~" are the seeded project's.
"""

import sys
from pathlib import Path
from urllib.parse import quote

import pytest
import requests

ROOT = Path(__file__).resolve().parents[2]
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))

from local_gitlab.pytest_fixtures import local_gitlab, local_gitlab_server  # noqa: E402,F401


def enc(text):
    """Percent-encode a whole path segment, '/' and '.' included."""
    return quote(text, safe="").replace(".", "%2E")


class Client:
    """requests session bound to the server; paths starting with '~' are project-relative."""

    def __init__(self, server, token=None):
        self.server = server
        self.session = requests.Session()
        if token is not False:
            self.session.headers["PRIVATE-TOKEN"] = token or server.token
        self.project = "/projects/" + enc(server.project_path)

    def url(self, path):
        if path.startswith("~"):
            path = self.project + path[1:]
        return self.server.url + path

    def request(self, method, path, **kw):
        return self.session.request(method, self.url(path), **kw)

    def get(self, path, **kw):
        return self.request("GET", path, **kw)

    def post(self, path, **kw):
        return self.request("POST", path, **kw)

    def put(self, path, **kw):
        return self.request("PUT", path, **kw)

    def delete(self, path, **kw):
        return self.request("DELETE", path, **kw)

    def head(self, path, **kw):
        return self.request("HEAD", path, **kw)

    # --- shortcuts used by many tests ---

    def ok(self, method, path, status=None, **kw):
        response = self.request(method, path, **kw)
        expected = status or {"POST": 201, "DELETE": 204}.get(method, 200)
        assert response.status_code == expected, (response.status_code, response.text)
        return response.json() if response.content else None

    def commit(self, branch, *actions, **extra):
        body = {
            "branch": branch,
            "commit_message": extra.pop("message", "change"),
            "actions": [
                a if isinstance(a, dict) else dict(zip(("action", "file_path", "content"), a)) for a in actions
            ],
        }
        body.update(extra)
        return self.ok("POST", "~/repository/commits", json=body)

    def branch(self, name, ref="main"):
        return self.ok("POST", "~/repository/branches", data={"branch": name, "ref": ref})

    def raw(self, path, ref="main"):
        response = self.get("~/repository/files/%s/raw" % enc(path), params={"ref": ref})
        return response.text if response.status_code == 200 else None

    def mr(self, source, target="main", title="Change", **extra):
        data = {"source_branch": source, "target_branch": target, "title": title}
        data.update(extra)
        return self.ok("POST", "~/merge_requests", data=data)

    def ready_mr(self, iid):
        """Read the merge request until its preparation is over."""
        for _ in range(10):
            mr = self.ok("GET", "~/merge_requests/%d" % iid)
            if mr["detailed_merge_status"] not in ("preparing", "checking"):
                return mr
        raise AssertionError("merge request never became ready")


@pytest.fixture
def gl(local_gitlab):  # noqa: F811 - the fixture of that name, imported above
    return Client(local_gitlab)


def assert_error(response, status, body):
    assert response.status_code == status, response.text
    assert response.json() == body
