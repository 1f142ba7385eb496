"""The local GitLab service, driven over real HTTP with requests."""

import base64
import contextlib
import hashlib
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path
from urllib.parse import quote

import pytest
import requests

ROOT = Path(__file__).resolve().parents[2]
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))

from local_gitlab import LocalGitlab, start  # noqa: E402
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
        body = {"branch": branch, "commit_message": extra.pop("message", "change"),
                "actions": [a if isinstance(a, dict) else dict(zip(("action", "file_path",
                                                                     "content"), a))
                            for a in actions]}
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
def gl(local_gitlab):
    return Client(local_gitlab)


def assert_error(response, status, body):
    assert response.status_code == status, response.text
    assert response.json() == body


# --- authentication, routing, parameters --------------------------------------------

class TestAuthAndRouting:
    UNAUTHORIZED = {"message": "401 Unauthorized"}
    PROJECT_NOT_FOUND = {"message": "404 Project Not Found"}
    # what a request without a token gets: every project here is private
    ANONYMOUS = [
        ("GET", "~", PROJECT_NOT_FOUND),
        ("GET", "/projects/999", PROJECT_NOT_FOUND),
        ("GET", "~/issues", PROJECT_NOT_FOUND),
        ("GET", "~/issues/1", PROJECT_NOT_FOUND),
        ("GET", "~/merge_requests", PROJECT_NOT_FOUND),
        ("GET", "~/wikis", PROJECT_NOT_FOUND),
        ("GET", "~/repository/branches/main", PROJECT_NOT_FOUND),
        ("GET", "~/repository/files/README%2Emd/raw", PROJECT_NOT_FOUND),
        ("POST", "~/repository/commits", PROJECT_NOT_FOUND),
        ("POST", "~/wikis", PROJECT_NOT_FOUND),
        ("GET", "~/milestones", UNAUTHORIZED),
        ("POST", "~/milestones", UNAUTHORIZED),
        ("GET", "~/issues/1/discussions", UNAUTHORIZED),
        ("GET", "~/merge_requests/1/notes", UNAUTHORIZED),
        ("POST", "~/issues", UNAUTHORIZED),
        ("PUT", "~/issues/1", UNAUTHORIZED),
        ("DELETE", "~/issues/1", UNAUTHORIZED),
        ("POST", "~/merge_requests", UNAUTHORIZED),
        ("PUT", "~/merge_requests/1/merge", UNAUTHORIZED),
    ]

    @pytest.mark.parametrize("method,path,body", ANONYMOUS)
    @pytest.mark.parametrize("carrier", ["none", "empty header", "empty bearer",
                                         "empty query"])
    def test_anonymous_requests(self, local_gitlab, method, path, body, carrier):
        gl = Client(local_gitlab)
        gl.ok("POST", "~/issues", data={"title": "t"})
        client = Client(local_gitlab, token=False)
        headers = {"none": {}, "empty header": {"PRIVATE-TOKEN": ""},
                   "empty bearer": {"Authorization": "Bearer "}}.get(carrier, {})
        params = {"private_token": ""} if carrier == "empty query" else {}
        # a payload every write here would take from a caller with the token
        payload = {"title": "x", "content": "x", "branch": "main", "commit_message": "m",
                   "actions[][action]": "create", "actions[][file_path]": "a.md",
                   "actions[][content]": "a"}
        response = client.request(method, path, headers=headers, params=params, data=payload)
        assert_error(response, int(body["message"][:3]), body)
        assert [i["title"] for i in gl.ok("GET", "~/issues")] == ["t"]
        assert (gl.ok("GET", "~/wikis"), gl.ok("GET", "~/milestones")) == ([], [])
        assert local_gitlab.branch_tree() == {"README.md": "# documents\n"}

    @pytest.mark.parametrize("method,path,body", ANONYMOUS + [("GET", "/nothing", None)])
    def test_wrong_token_is_401_everywhere(self, local_gitlab, method, path, body):
        client = Client(local_gitlab, token="wrong-token")
        assert_error(client.request(method, path), 401, self.UNAUTHORIZED)

    def test_anonymous_request_is_validated_before_the_project_is_looked_up(self, local_gitlab):
        client = Client(local_gitlab, token=False)
        assert_error(client.get("~/nothing"), 404, {"error": "404 Not Found"})
        assert_error(client.get("~/issues/abc"), 400, {"error": "issue_iid is invalid"})
        assert_error(client.get("~/issues", params={"state": "x"}), 400,
                     {"error": "state does not have a valid value"})

    @pytest.mark.parametrize("how", ["bearer", "query"])
    def test_other_token_carriers(self, local_gitlab, how):
        client = Client(local_gitlab, token=False)
        if how == "bearer":
            response = client.get("~", headers={"Authorization": "Bearer " + local_gitlab.token})
        else:
            response = client.get("~", params={"private_token": local_gitlab.token})
        assert response.status_code == 200

    def test_project_by_id_and_by_encoded_path(self, gl, local_gitlab):
        by_path = gl.ok("GET", "~")
        by_id = gl.ok("GET", "/projects/%d" % local_gitlab.project_id)
        upper = gl.ok("GET", "/projects/" + enc(local_gitlab.project_path.upper()))
        assert by_path == by_id == upper
        assert by_path["path_with_namespace"] == "demo/documents"
        assert by_path["default_branch"] == "main"
        assert by_path["namespace"]["full_path"] == "demo"
        assert by_path["web_url"].endswith("/demo/documents")

    @pytest.mark.parametrize("path,body", [
        ("/projects/demo/documents", {"error": "404 Not Found"}),
        ("/projects/documents", {"message": "404 Project Not Found"}),
        ("/projects/demo%2Fnothing", {"message": "404 Project Not Found"}),
        ("/projects/999", {"message": "404 Project Not Found"}),
        ("/projects/demo%2Fdocuments/nothing", {"error": "404 Not Found"}),
        ("/version/nothing", {"error": "404 Not Found"}),
    ])
    def test_not_found_kinds(self, gl, path, body):
        assert_error(gl.get(path), 404, body)

    @pytest.mark.parametrize("where", ["query", "form", "json", "path"])
    def test_nul_byte_is_plain_bad_request(self, gl, where):
        if where == "query":
            response = gl.get("~/issues", params={"search": "a\x00b"})
        elif where == "form":
            response = gl.post("~/issues", data={"title": "a\x00b"})
        elif where == "json":
            response = gl.post("~/issues", json={"title": "a\x00b"})
        else:
            response = gl.get("~/wikis/a%00b")
        assert response.status_code == 400
        assert response.headers["Content-Type"].startswith("text/plain")
        assert response.text == "Bad Request"
        assert gl.ok("GET", "~/issues") == []

    def test_invalid_utf8_is_plain_bad_request(self, gl):
        response = gl.get("~/issues?search=%FF")
        assert (response.status_code, response.text) == (400, "Bad Request")

    def test_query_form_and_json_parameters_merge(self, gl):
        milestone = gl.ok("POST", "~/milestones", data={"title": "M"})
        issue = gl.ok("POST", "~/issues?title=From+query",
                      data={"milestone_id": str(milestone["id"])})
        assert issue["title"] == "From query"
        assert issue["milestone"]["id"] == milestone["id"]
        issue = gl.ok("POST", "~/issues?title=query", json={"title": "body wins"})
        assert issue["title"] == "body wins"

    @pytest.mark.parametrize("value,error", [
        ("abc", "milestone_id is invalid"),
        ("1.5", "milestone_id is invalid"),
    ])
    def test_integer_coercion_errors(self, gl, value, error):
        assert_error(gl.post("~/issues", data={"title": "t", "milestone_id": value}),
                     400, {"error": error})

    @pytest.mark.parametrize("path,error", [
        ("~/issues/abc", "issue_iid is invalid"),
        ("/projects/999/issues/abc", "issue_iid is invalid"),
        ("~/milestones/abc", "milestone_id is invalid"),
        ("~/merge_requests/1x/commits", "merge_request_iid is invalid"),
        ("~/issues/1/discussions/%s/notes/x" % ("0" * 40), "note_id is invalid"),
    ])
    def test_non_integer_path_id(self, gl, path, error):
        assert_error(gl.get(path), 400, {"error": error})


# --- pagination ---------------------------------------------------------------------

class TestPagination:
    @pytest.fixture
    def five(self, gl):
        return [gl.ok("POST", "~/milestones", data={"title": "M%d" % i}) for i in range(5)]

    @pytest.mark.parametrize("page,titles,next_page,prev_page", [
        (1, ["M4", "M3"], "2", ""),
        (2, ["M2", "M1"], "3", "1"),
        (3, ["M0"], "", "2"),
        (4, [], "", ""),
    ])
    def test_pages_and_headers(self, gl, five, page, titles, next_page, prev_page):
        response = gl.get("~/milestones", params={"state": "active", "per_page": 2, "page": page})
        assert [m["title"] for m in response.json()] == titles
        h = response.headers
        assert (h["X-Page"], h["X-Per-Page"], h["X-Total"], h["X-Total-Pages"]) == (
            str(page), "2", "5", "3")
        assert (h["X-Next-Page"], h["X-Prev-Page"]) == (next_page, prev_page)
        links = dict((rel, url) for url, rel in re.findall(r'<([^>]+)>; rel="(\w+)"', h["Link"]))
        assert ("next" in links, "prev" in links) == (bool(next_page), bool(prev_page))
        assert "page=3" in links["last"] and "page=1" in links["first"]
        assert "state=active" in links["first"] and "per_page=2" in links["first"]

    def test_per_page_capped_and_zero_refused(self, gl, five):
        response = gl.get("~/milestones", params={"per_page": 1000})
        assert response.headers["X-Per-Page"] == "100"
        assert len(response.json()) == 5
        assert gl.get("~/milestones", params={"per_page": 0}).status_code == 400

    def test_empty_list_has_one_page(self, gl):
        response = gl.get("~/issues")
        assert response.json() == []
        assert (response.headers["X-Total"], response.headers["X-Total-Pages"]) == ("0", "1")
        assert response.headers["X-Next-Page"] == ""


# --- milestones ---------------------------------------------------------------------

class TestMilestones:
    def test_create_and_get(self, gl):
        created = gl.ok("POST", "~/milestones", data={"title": "  <b>v1</b> release "})
        assert created["title"] == "v1 release"
        assert created["description"] is None
        assert created["state"] == "active"
        assert created["iid"] == 1 and created["id"] != created["iid"]
        assert gl.ok("GET", "~/milestones/%d" % created["id"]) == created

    def test_title_is_required(self, gl):
        assert_error(gl.post("~/milestones", data={}), 400, {"error": "title is missing"})

    @pytest.mark.parametrize("title", ["v1", " v1 "])
    def test_duplicate_title(self, gl, title):
        gl.ok("POST", "~/milestones", data={"title": "v1"})
        response = gl.post("~/milestones", data={"title": title})
        assert response.status_code == 400
        assert response.json()["message"].startswith("Failed to create milestone")

    def test_duplicate_title_on_update(self, gl):
        gl.ok("POST", "~/milestones", data={"title": "v1"})
        other = gl.ok("POST", "~/milestones", data={"title": "v2"})
        response = gl.put("~/milestones/%d" % other["id"], data={"title": "v1"})
        assert response.status_code == 400
        assert response.json()["message"].startswith("Failed to update milestone")

    @pytest.mark.parametrize("sent,kept", [
        ("<b>v1</b> release", "v1 release"),
        ("x<script>alert(1)</script>y<style>p{}</style>", "xy"),
        ("Tom &amp; Jerry &lt;3", "Tom & Jerry <3"),
        ("a < b", "a < b"),
        ("<p>one</p><p>two</p>", "one  two"),
        ("release <i", "release"),
        ("\u00a0v2\u2003", "\u00a0v2\u2003"),
        ("\t\v\f v3 \r\n", "v3"),
    ])
    def test_title_is_sanitized_then_stripped_as_ruby_does(self, gl, sent, kept):
        assert gl.ok("POST", "~/milestones", data={"title": sent})["title"] == kept
        assert [m["title"] for m in gl.ok("GET", "~/milestones", params={"title": kept})] == [
            kept]

    @pytest.mark.parametrize("title,update_status", [
        ("", 200),
        ("  ", 200),
        ("\u00a0", 200),
        # not blank as sent: assigned, and blank once sanitized
        ("<b></b>", 400),
    ])
    def test_blank_title(self, gl, title, update_status):
        response = gl.post("~/milestones", data={"title": title})
        assert response.status_code == 400
        assert response.json()["message"].startswith("Failed to create milestone")
        m = gl.ok("POST", "~/milestones", data={"title": "kept"})
        response = gl.put("~/milestones/%d" % m["id"], data={"title": title})
        assert response.status_code == update_status
        assert gl.ok("GET", "~/milestones/%d" % m["id"])["title"] == "kept"

    @pytest.mark.parametrize("start,due,ok", [
        ("2024-01-01", "2024-01-02", True),
        ("2024-01-02", "2024-01-02", False),
        ("2024-01-03", "2024-01-02", False),
        ("", "2024-01-02", True),
    ])
    def test_due_date_must_be_later_than_start_date(self, gl, start, due, ok):
        response = gl.post("~/milestones", data={"title": "v1", "start_date": start,
                                                 "due_date": due})
        assert response.status_code == (201 if ok else 400), response.text
        if not ok:
            assert response.json()["message"].startswith("Failed to create milestone")
            made = gl.ok("POST", "~/milestones", data={"title": "v1", "start_date": start})
            response = gl.put("~/milestones/%d" % made["id"], data={"due_date": due})
            assert response.json()["message"].startswith("Failed to update milestone")

    def test_lookup_uses_global_id_of_this_project(self, gl, local_gitlab):
        mine = gl.ok("POST", "~/milestones", data={"title": "v1"})
        other_project = local_gitlab.create_project("other/project")
        theirs = gl.ok("POST", "/projects/%d/milestones" % other_project, data={"title": "x"})
        assert_error(gl.get("~/milestones/%d" % mine["iid"]), 404, {"message": "404 Not found"})
        assert_error(gl.get("~/milestones/%d" % theirs["id"]), 404, {"message": "404 Not found"})

    def test_list_filters(self, gl):
        gl.ok("POST", "~/milestones", data={"title": "Release 1", "description": "first"})
        gl.ok("POST", "~/milestones", data={"title": "Release 10"})
        closed = gl.ok("POST", "~/milestones", data={"title": "Old release"})
        gl.ok("PUT", "~/milestones/%d" % closed["id"], data={"state_event": "close"})

        def titles(**params):
            return [m["title"] for m in gl.ok("GET", "~/milestones", params=params)]

        assert titles() == ["Old release", "Release 10", "Release 1"]
        assert titles(title="Release 1") == ["Release 1"]
        assert titles(title="release 1") == []
        assert titles(title="") == titles(title=" ") == titles()
        assert titles(search="release") == ["Old release", "Release 10", "Release 1"]
        assert titles(search="first") == ["Release 1"]
        # milestone search terms count from two characters
        assert titles(search="10") == ["Release 10"]
        assert titles(search="se 10") == ["Release 10"]
        assert titles(search="ol 1") == ["Old release"]
        assert titles(search="R") == []
        assert titles(search="") == titles()
        assert titles(state="closed") == ["Old release"]
        assert titles(state="active") == ["Release 10", "Release 1"]

    def test_update(self, gl):
        m = gl.ok("POST", "~/milestones", data={"title": "v1"})
        path = "~/milestones/%d" % m["id"]
        updated = gl.ok("PUT", path, data={"description": "notes", "state_event": "close"})
        assert (updated["description"], updated["state"]) == ("notes", "closed")
        assert gl.ok("PUT", path, data={"state_event": "activate"})["state"] == "active"

    @pytest.mark.parametrize("data,error", [
        ({}, "title, description, start_date, due_date, state_event are missing, "
             "at least one parameter must be provided"),
        ({"state_event": "reopen"}, "state_event does not have a valid value"),
    ])
    def test_update_errors(self, gl, data, error):
        m = gl.ok("POST", "~/milestones", data={"title": "v1"})
        assert_error(gl.put("~/milestones/%d" % m["id"], data=data), 400, {"error": error})

    def test_delete_unassigns_issues_and_merge_requests(self, gl):
        m = gl.ok("POST", "~/milestones", data={"title": "v1"})
        issue = gl.ok("POST", "~/issues", data={"title": "t", "milestone_id": m["id"]})
        gl.branch("topic")
        gl.commit("topic", ("create", "a.txt", "a"))
        mr = gl.mr("topic", milestone_id=m["id"])
        assert mr["milestone"]["id"] == m["id"]
        gl.ok("DELETE", "~/milestones/%d" % m["id"])
        assert gl.ok("GET", "~/issues/%d" % issue["iid"])["milestone"] is None
        assert gl.ok("GET", "~/merge_requests/%d" % mr["iid"])["milestone"] is None
        assert_error(gl.get("~/milestones/%d" % m["id"]), 404, {"message": "404 Not found"})


# --- issues -------------------------------------------------------------------------

class TestIssues:
    def test_create_get_fields(self, gl):
        m = gl.ok("POST", "~/milestones", data={"title": "v1"})
        issue = gl.ok("POST", "~/issues",
                      data={"title": "  Doc one ", "description": "body", "milestone_id": m["id"]})
        assert issue["title"] == "Doc one"
        assert (issue["iid"], issue["state"], issue["closed_at"]) == (1, "opened", None)
        assert issue["milestone"] == gl.ok("GET", "~/milestones/%d" % m["id"])
        assert issue["type"] == "ISSUE" and issue["labels"] == []
        assert gl.ok("GET", "~/issues/1") == issue
        assert_error(gl.get("~/issues/%d" % issue["id"]), 404, {"message": "404 Not found"})

    @pytest.mark.parametrize("sent,kept", [
        ("  Doc  ", "Doc"),
        ("\u00a0Doc\u00a0", "\u00a0Doc\u00a0"),
        ("\u2003Doc\t\n", "\u2003Doc"),
        ("<b>Doc</b>", "<b>Doc</b>"),
    ])
    def test_title_loses_only_what_ruby_strips(self, gl, sent, kept):
        assert gl.ok("POST", "~/issues", data={"title": sent})["title"] == kept
        assert gl.ok("PUT", "~/issues/1", data={"title": sent + " "})["title"] == kept
        gl.branch("topic")
        assert gl.mr("topic", title=sent)["title"] == kept

    def test_description_null_when_unset(self, gl):
        assert gl.ok("POST", "~/issues", data={"title": "t"})["description"] is None

    @pytest.mark.parametrize("data,status,body", [
        ({}, 400, {"error": "title is missing"}),
        ({"title": "  "}, 400, {"message": {"title": ["can't be blank"]}}),
        ({"title": "x" * 256}, 400,
         {"message": {"title": ["is too long (maximum is 255 characters)"]}}),
    ])
    def test_create_errors(self, gl, data, status, body):
        assert_error(gl.post("~/issues", data=data), status, body)

    def test_milestone_of_another_project_is_dropped(self, gl, local_gitlab):
        other = local_gitlab.create_project("other/project")
        foreign = gl.ok("POST", "/projects/%d/milestones" % other, data={"title": "x"})
        own = gl.ok("POST", "~/milestones", data={"title": "v1"})
        issue = gl.ok("POST", "~/issues", data={"title": "t", "milestone_id": foreign["id"]})
        assert issue["milestone"] is None
        gl.ok("PUT", "~/issues/1", data={"milestone_id": own["id"]})
        cleared = gl.ok("PUT", "~/issues/1", data={"milestone_id": foreign["id"]})
        assert cleared["milestone"] is None

    def test_empty_form_value_unassigns_milestone(self, gl):
        m = gl.ok("POST", "~/milestones", data={"title": "v1"})
        gl.ok("POST", "~/issues", data={"title": "t", "milestone_id": m["id"]})
        assert gl.ok("PUT", "~/issues/1", data={"milestone_id": ""})["milestone"] is None

    def test_update_state_and_fields(self, gl):
        gl.ok("POST", "~/issues", data={"title": "t"})
        closed = gl.ok("PUT", "~/issues/1", data={"state_event": "close", "title": "t2"})
        assert (closed["state"], closed["title"]) == ("closed", "t2")
        assert closed["closed_at"] and closed["closed_by"]["username"]
        reopened = gl.ok("PUT", "~/issues/1", json={"state_event": "reopen", "description": "d"})
        assert (reopened["state"], reopened["closed_at"], reopened["description"]) == (
            "opened", None, "d")

    @pytest.mark.parametrize("data,status,body", [
        ({}, 400, None),
        ({"state_event": "open"}, 400, {"error": "state_event does not have a valid value"}),
        ({"title": ""}, 400, {"message": {"title": ["can't be blank"]}}),
    ])
    def test_update_errors(self, gl, data, status, body):
        gl.ok("POST", "~/issues", data={"title": "t"})
        response = gl.put("~/issues/1", data=data)
        assert response.status_code == status
        if body is None:
            assert response.json()["error"].endswith(
                "are missing, at least one parameter must be provided")
        else:
            assert response.json() == body

    def test_update_unknown_is_not_found(self, gl):
        assert_error(gl.put("~/issues/9", data={"title": "x"}), 404, {"message": "404 Not found"})

    def test_delete_and_iids_never_reused(self, gl):
        gl.ok("POST", "~/issues", data={"title": "a"})
        gl.ok("POST", "~/issues", data={"title": "b"})
        gl.ok("DELETE", "~/issues/2")
        assert_error(gl.get("~/issues/2"), 404, {"message": "404 Not found"})
        assert_error(gl.delete("~/issues/2"), 404, {"message": "404 Issue Not Found"})
        assert gl.ok("POST", "~/issues", data={"title": "c"})["iid"] == 3

    TITLES = ["Login bug", "Login bug in checkout", "Checkout login page", "Logout",
              "notes/2024-05.md", "The and of"]

    @pytest.mark.parametrize("query,expected", [
        ("Login bug", ["Login bug", "Login bug in checkout"]),
        ("login", ["Login bug", "Login bug in checkout", "Checkout login page"]),
        ("log", ["Login bug", "Login bug in checkout", "Checkout login page", "Logout"]),
        ("bugs", ["Login bug", "Login bug in checkout"]),
        ("pages", ["Checkout login page"]),
        ("notes/2024-05.md", ["notes/2024-05.md"]),
        ("the and", []),
    ])
    def test_search_is_fuzzy_not_exact(self, gl, query, expected):
        for title in self.TITLES:
            gl.ok("POST", "~/issues", data={"title": title})
        found = gl.ok("GET", "~/issues", params={"search": query, "per_page": 100})
        assert sorted(i["title"] for i in found) == sorted(expected)

    def test_search_in_description(self, gl):
        gl.ok("POST", "~/issues", data={"title": "a", "description": "secret word"})
        gl.ok("POST", "~/issues", data={"title": "secret"})
        both = gl.ok("GET", "~/issues", params={"search": "secret"})
        title_only = gl.ok("GET", "~/issues", params={"search": "secret", "in": "title"})
        assert [i["title"] for i in both] == ["secret", "a"]
        assert [i["title"] for i in title_only] == ["secret"]

    def test_list_filters_and_order(self, gl):
        m = gl.ok("POST", "~/milestones", data={"title": "v1"})
        gl.ok("POST", "~/issues", data={"title": "a", "milestone_id": m["id"]})
        gl.ok("POST", "~/issues", data={"title": "b"})
        gl.ok("POST", "~/issues", data={"title": "c"})
        gl.ok("PUT", "~/issues/2", data={"state_event": "close"})

        def titles(params):
            return [i["title"] for i in gl.ok("GET", "~/issues", params=params)]

        assert titles({}) == ["c", "b", "a"]
        assert titles({"state": "opened"}) == ["c", "a"]
        assert titles({"state": "closed"}) == ["b"]
        assert titles({"milestone": "v1"}) == ["a"]
        assert titles({"milestone": "None"}) == ["c", "b"]
        assert titles([("iids[]", 1), ("iids[]", 3)]) == ["c", "a"]

    def test_title_and_description_changes_leave_system_notes(self, gl):
        m = gl.ok("POST", "~/milestones", data={"title": "v1"})
        gl.ok("POST", "~/issues", data={"title": "t"})
        gl.ok("PUT", "~/issues/1", data={"title": "t2", "description": "d",
                                          "milestone_id": m["id"], "state_event": "close"})
        discussions = gl.ok("GET", "~/issues/1/discussions")
        assert sorted(d["notes"][0]["body"] for d in discussions) == [
            "changed the description", "changed title from **t** to **t2**"]
        for d in discussions:
            assert d["individual_note"] is True
            assert [n["system"] for n in d["notes"]] == [True]
        assert gl.ok("GET", "~/issues/1")["user_notes_count"] == 0

    @pytest.mark.parametrize("change", [
        {"state_event": "close"},
        {"milestone_id": "MILESTONE"},
        {"description": "/close"},
        {"description": "/milestone %v1"},
    ])
    def test_state_and_milestone_changes_are_events_not_notes(self, gl, change):
        m = gl.ok("POST", "~/milestones", data={"title": "v1"})
        gl.ok("POST", "~/issues", data={"title": "t", "description": ""})
        change = {k: m["id"] if v == "MILESTONE" else v for k, v in change.items()}
        issue = gl.ok("PUT", "~/issues/1", data=change)
        assert issue["state"] == "closed" or issue["milestone"]["id"] == m["id"]
        assert gl.ok("GET", "~/issues/1/discussions") == []
        gl.ok("DELETE", "~/milestones/%d" % m["id"])
        assert gl.ok("GET", "~/issues/1/discussions") == []


# --- discussions and notes ----------------------------------------------------------

class TestDiscussions:
    @pytest.fixture
    def issue(self, gl):
        return gl.ok("POST", "~/issues", data={"title": "doc"})

    def test_thread_lifecycle(self, gl, issue):
        d = gl.ok("POST", "~/issues/1/discussions", data={"body": "first"})
        assert re.fullmatch(r"[0-9a-f]{40}", d["id"])
        assert d["individual_note"] is False
        first = d["notes"][0]
        assert type(first["id"]) is int
        assert (first["type"], first["body"], first["system"]) == ("DiscussionNote", "first", False)
        assert (first["noteable_id"], first["noteable_iid"], first["noteable_type"]) == (
            issue["id"], 1, "Issue")
        base = "~/issues/1/discussions/%s" % d["id"]
        second = gl.ok("POST", base + "/notes", data={"body": "second"})
        assert second["type"] == "DiscussionNote"
        assert [n["body"] for n in gl.ok("GET", base + "/notes")] == ["first", "second"]
        assert gl.ok("GET", base)["notes"][1] == second
        edited = gl.ok("PUT", base + "/notes/%d" % second["id"], data={"body": "edited"})
        assert edited["body"] == "edited"
        assert gl.ok("GET", base + "/notes/%d" % second["id"])["body"] == "edited"

    def test_deleting_notes_makes_the_discussion_disappear(self, gl, issue):
        d = gl.ok("POST", "~/issues/1/discussions", data={"body": "first"})
        base = "~/issues/1/discussions/%s" % d["id"]
        second = gl.ok("POST", base + "/notes", data={"body": "second"})
        gl.ok("DELETE", base + "/notes/%d" % d["notes"][0]["id"])
        assert [n["body"] for n in gl.ok("GET", base)["notes"]] == ["second"]
        gl.ok("DELETE", base + "/notes/%d" % second["id"])
        assert gl.ok("GET", "~/issues/1/discussions") == []
        assert_error(gl.get(base), 404, {"message": "404 Discussion Not Found"})
        assert_error(gl.post(base + "/notes", data={"body": "x"}), 404,
                     {"message": "404 Discussion Not Found"})
        assert_error(gl.get(base + "/notes"), 404, {"message": "404 Notes Not Found"})

    def test_no_route_deletes_a_whole_discussion(self, gl, issue):
        d = gl.ok("POST", "~/issues/1/discussions", data={"body": "x"})
        assert_error(gl.delete("~/issues/1/discussions/%s" % d["id"]), 404,
                     {"error": "404 Not Found"})

    def test_note_routes_ignore_the_discussion_segment(self, gl, issue):
        d = gl.ok("POST", "~/issues/1/discussions", data={"body": "x"})
        note_id = d["notes"][0]["id"]
        wrong = "~/issues/1/discussions/%s/notes/%d" % ("0" * 40, note_id)
        assert gl.ok("GET", wrong)["body"] == "x"
        gl.ok("DELETE", wrong)
        assert gl.ok("GET", "~/issues/1/discussions") == []

    @pytest.mark.parametrize("method,suffix,data,status,body", [
        ("GET", "/discussions", None, 404, {"message": "404 Issue Not Found"}),
        ("POST", "/discussions", {"body": "x"}, 404, {"message": "404 Issue Not Found"}),
    ])
    def test_unknown_issue(self, gl, method, suffix, data, status, body):
        assert_error(gl.request(method, "~/issues/7" + suffix, data=data), status, body)

    def test_note_errors(self, gl, issue):
        d = gl.ok("POST", "~/issues/1/discussions", data={"body": "x"})
        note = "~/issues/1/discussions/%s/notes/%d" % (d["id"], d["notes"][0]["id"])
        assert_error(gl.post("~/issues/1/discussions", data={}), 400, {"error": "body is missing"})
        empty = gl.post("~/issues/1/discussions", data={"body": ""})
        assert empty.status_code == 400
        assert empty.json()["message"].startswith("400 Bad request - Note ")
        assert_error(gl.put(note, data={}), 400, {
            "error": "body, resolved are missing, exactly one parameter must be provided"})
        assert_error(gl.put(note, data={"body": "a", "resolved": "true"}), 400,
                     {"error": "body, resolved are mutually exclusive"})
        missing = "~/issues/1/discussions/%s/notes/99999" % d["id"]
        for method in ("GET", "PUT", "DELETE"):
            assert_error(gl.request(method, missing, data={"body": "a"}), 404,
                         {"message": "404 Not found"})

    def test_system_notes_are_listed_and_protected(self, gl, issue):
        gl.ok("PUT", "~/issues/1", data={"title": "renamed"})
        gl.ok("POST", "~/issues/1/discussions", data={"body": "mine"})
        system, mine = gl.ok("GET", "~/issues/1/discussions")
        note = system["notes"][0]
        assert (note["system"], note["type"], system["individual_note"]) == (True, None, True)
        assert note["body"] == "changed title from **doc** to **renamed**"
        assert mine["notes"][0]["system"] is False
        path = "~/issues/1/discussions/%s/notes/%d" % (system["id"], note["id"])
        assert gl.put(path, data={"body": "x"}).status_code == 403
        assert gl.delete(path).status_code == 403

    def test_discussions_are_paginated(self, gl, issue):
        for i in range(3):
            gl.ok("POST", "~/issues/1/discussions", data={"body": "n%d" % i})
        response = gl.get("~/issues/1/discussions", params={"per_page": 2, "page": 2})
        assert [d["notes"][0]["body"] for d in response.json()] == ["n2"]
        assert response.headers["X-Total"] == "3"


# --- wikis --------------------------------------------------------------------------

class TestWikis:
    @pytest.mark.parametrize("title,slug,shown", [
        ("My Page", "My-Page", "My Page"),
        ("docs/Setup guide", "docs/Setup-guide", "Setup guide"),
        ("/Top", "Top", "Top"),
        ("a-b", "a-b", "a b"),
        ("  spaced   out  ", "spaced-out", "spaced out"),
        ("x/./y/../z", "x/z", "z"),
        ("Ünïcode & more?", "Ünïcode-&-more?", "Ünïcode & more?"),
        ("docs / Setup  guide", "docs/Setup-guide", "Setup guide"),
        (" a / b / c ", "a/b/c", "c"),
        ("a--b", "a--b", "a  b"),
        ("Tom &amp; Jerry", "Tom-&amp;-Jerry", "Tom &amp; Jerry"),
        ("x\u00a0\u00a0y", "x-y", "x y"),
    ])
    def test_slug_and_title(self, gl, title, slug, shown):
        page = gl.ok("POST", "~/wikis", data={"title": title, "content": "body"})
        assert (page["slug"], page["title"]) == (slug, shown)
        got = gl.ok("GET", "~/wikis/" + enc(slug))
        assert (got["slug"], got["content"], got["format"], got["encoding"]) == (
            slug, "body", "markdown", "UTF-8")

    @pytest.mark.parametrize("title,problems", [
        ("n" * 245, []),
        ("é" * 122 + "n", []),
        ("n" * 246, ["exceeds the limit of 245 bytes"]),
        ("é" * 123, ["exceeds the limit of 245 bytes"]),
        ("d" * 255 + "/page", []),
        ("d" * 256 + "/e" + "/page", ['exceeds the limit of 255 bytes for directory name "%s"'
                                      % ("d" * 256)]),
        ("d" * 256 + "/" + "n" * 246, [
            "exceeds the limit of 245 bytes",
            'exceeds the limit of 255 bytes for directory name "%s"' % ("d" * 256)]),
    ])
    def test_name_length_limits(self, gl, title, problems):
        created = gl.post("~/wikis", data={"title": title, "content": "x"})
        gl.ok("POST", "~/wikis", data={"title": "short", "content": "x"})
        renamed = gl.put("~/wikis/short", data={"title": title})
        if problems:
            for response in (created, renamed):
                assert_error(response, 400, {"message": {"title": problems}})
            assert [p["slug"] for p in gl.ok("GET", "~/wikis")] == ["short"]
        else:
            assert (created.status_code, renamed.status_code) == (201, 400)
            assert renamed.json()["message"]["base"][0].startswith("Duplicate page")

    @pytest.mark.parametrize("title", ["", "  ", "/", " / "])
    def test_blank_title(self, gl, title):
        assert_error(gl.post("~/wikis", data={"title": title, "content": "x"}), 400,
                     {"message": {"title": ["can't be blank"]}})
        gl.ok("POST", "~/wikis", data={"title": "dir/page", "content": "x"})
        assert_error(gl.put("~/wikis/dir%2Fpage", data={"title": title}), 400,
                     {"message": {"title": ["can't be blank"]}})
        assert [p["slug"] for p in gl.ok("GET", "~/wikis")] == ["dir/page"]

    @pytest.mark.parametrize("title", ["new", "NEW", "Pages", "templates", "-", "  new ", "new/"])
    def test_reserved_titles(self, gl, title):
        refused = {"message": {"title": [
            "is a reserved name. Reserved names are: pages, templates, new, -"]}}
        assert_error(gl.post("~/wikis", data={"title": title, "content": "x"}), 400, refused)
        for page in ("top", "dir/page"):
            gl.ok("POST", "~/wikis", data={"title": page, "content": "x"})
        # a leading "/" moves a page to the top level, where the name is taken as the whole title
        assert_error(gl.put("~/wikis/top", data={"title": title}), 400, refused)
        assert_error(gl.put("~/wikis/dir%2Fpage", data={"title": "/" + title}), 400, refused)
        assert [p["slug"] for p in gl.ok("GET", "~/wikis")] == ["dir/page", "top"]

    @pytest.mark.parametrize("page,title,slug", [
        (None, "docs/new", "docs/new"),
        (None, "new page", "new-page"),
        (None, "/new", "new"),          # a new page's title is checked as typed
        ("dir/page", "new", "dir/new"),
        ("dir/page", "pages/x", "pages/x"),
        ("/new", "new", "new"),         # the title did not change
    ])
    def test_reserved_name_only_as_the_whole_title(self, gl, page, title, slug):
        if page is None:
            made = gl.ok("POST", "~/wikis", data={"title": title, "content": "x"})
        else:
            old = gl.ok("POST", "~/wikis", data={"title": page, "content": "x"})["slug"]
            made = gl.ok("PUT", "~/wikis/" + enc(old), data={"title": title})
        assert made["slug"] == slug

    def test_missing_page_and_pages_in_directories(self, gl):
        assert_error(gl.get("~/wikis/nothing"), 404, {"message": "404 Wiki Page Not Found"})
        gl.ok("POST", "~/wikis", data={"title": "a/b/Deep page", "content": "deep"})
        assert_error(gl.get("~/wikis/a%2Fb"), 404, {"message": "404 Wiki Page Not Found"})
        page = gl.ok("GET", "~/wikis/a%2Fb%2FDeep-page")
        assert (page["slug"], page["title"], page["content"]) == ("a/b/Deep-page", "Deep page",
                                                                 "deep")

    def test_raw_slash_in_slug_does_not_route(self, gl):
        gl.ok("POST", "~/wikis", data={"title": "docs/page", "content": "x"})
        assert_error(gl.get("~/wikis/docs/page"), 404, {"error": "404 Not Found"})

    @pytest.mark.parametrize("lookup", ["my-page", "MY-PAGE", "My Page", "my%20page"])
    def test_lookup_is_case_insensitive_and_slugifies(self, gl, lookup):
        gl.ok("POST", "~/wikis", data={"title": "My Page", "content": "x"})
        path = "~/wikis/" + (lookup if "%" in lookup else enc(lookup))
        assert gl.ok("GET", path)["slug"] == "My-Page"

    # the message names the file the new page would take, not the existing page's
    @pytest.mark.parametrize("second,file", [
        ("My Page", "My-Page.org"), ("my page", "my-page.org"), ("MY-PAGE", "MY-PAGE.org"),
        (" docs / ../My  Page", "My-Page.org"),
    ])
    def test_duplicate_page(self, gl, second, file):
        gl.ok("POST", "~/wikis", data={"title": "My Page", "content": "x"})
        assert_error(gl.post("~/wikis", data={"title": second, "content": "y", "format": "org"}),
                     400, {"message": {"base": [
                         "Duplicate page: A page with that title already exists in the file "
                         + file]}})
        assert [(p["slug"], p["format"]) for p in gl.ok("GET", "~/wikis")] == [
            ("My-Page", "markdown")]

    def test_update_rename_and_delete(self, gl):
        gl.ok("POST", "~/wikis", data={"title": "dir/Old", "content": "v1"})
        updated = gl.ok("PUT", "~/wikis/dir%2FOld", data={"content": "v2"})
        assert (updated["slug"], updated["content"]) == ("dir/Old", "v2")
        renamed = gl.ok("PUT", "~/wikis/dir%2FOld", data={"title": "New name"})
        assert (renamed["slug"], renamed["title"], renamed["content"]) == (
            "dir/New-name", "New name", "v2")
        assert_error(gl.get("~/wikis/dir%2FOld"), 404, {"message": "404 Wiki Page Not Found"})
        moved = gl.ok("PUT", "~/wikis/dir%2FNew-name", data={"title": "/Root"})
        assert moved["slug"] == "Root"
        gl.ok("DELETE", "~/wikis/Root")
        assert_error(gl.delete("~/wikis/Root"), 404, {"message": "404 Wiki Page Not Found"})

    @pytest.mark.parametrize("title,moved", [
        ("RQ", ["RQ", "RQ/Kid", "RQ/deep/Grandkid"]),
        ("docs/RQ", ["docs/RQ", "docs/RQ/Kid", "docs/RQ/deep/Grandkid"]),
        ("RP", ["RP", "RP/Kid", "rp/deep/Grandkid"]),
    ])
    def test_rename_moves_the_pages_under_it(self, gl, title, moved):
        for page in ("RP", "RP/Kid", "rp/deep/Grandkid", "RPX", "Other/RP/Kid"):
            gl.ok("POST", "~/wikis", data={"title": page, "content": "c-" + page})
        gl.ok("PUT", "~/wikis/RP", data={"title": title})
        pages = gl.ok("GET", "~/wikis", params={"with_content": "true"})
        assert sorted((p["slug"], p["content"]) for p in pages) == sorted(
            zip(moved + ["RPX", "Other/RP/Kid"],
                ["c-RP", "c-RP/Kid", "c-rp/deep/Grandkid", "c-RPX", "c-Other/RP/Kid"]))

    def test_rename_whose_sub_page_would_land_on_a_page_moves_nothing(self, gl):
        for page in ("RP", "RP/Kid", "RQ/Kid"):
            gl.ok("POST", "~/wikis", data={"title": page, "content": "c-" + page})
        assert_error(gl.put("~/wikis/RP", data={"title": "RQ", "format": "org"}), 400,
                     {"message": {"base": [
                         "Duplicate page: A page with that title already exists in the file "
                         "RQ.org"]}})
        pages = gl.ok("GET", "~/wikis", params={"with_content": "true"})
        assert [(p["slug"], p["format"], p["content"]) for p in pages] == [
            ("RP", "markdown", "c-RP"), ("RP/Kid", "markdown", "c-RP/Kid"),
            ("RQ/Kid", "markdown", "c-RQ/Kid")]

    def test_list_sorted_with_and_without_content(self, gl):
        for title in ("b", "a/z", "A"):
            gl.ok("POST", "~/wikis", data={"title": title, "content": "c-" + title})
        plain = gl.ok("GET", "~/wikis")
        assert [p["slug"] for p in plain] == ["A", "a/z", "b"]
        assert "content" not in plain[0]
        full = gl.ok("GET", "~/wikis", params={"with_content": "true"})
        assert [p["content"] for p in full] == ["c-A", "c-a/z", "c-b"]
        assert "X-Total" not in gl.get("~/wikis").headers

    @pytest.mark.parametrize("content,front_matter,rest", [
        ("---\ntitle: Hello\ntags: [a, b]\n---\nBody\n", {"title": "Hello", "tags": ["a", "b"]},
         "Body\n"),
        ("---\nnot yaml at all\n---\nBody", {}, "---\nnot yaml at all\n---\nBody"),
        ("Body\n---\nkey: v\n---\n", {}, "Body\n---\nkey: v\n---\n"),
    ])
    def test_front_matter(self, gl, content, front_matter, rest):
        gl.ok("POST", "~/wikis", data={"title": "fm", "content": content})
        page = gl.ok("GET", "~/wikis/fm")
        assert (page["front_matter"], page["content"]) == (front_matter, rest)

    @pytest.mark.parametrize("sent,kept", [
        ("a\r\nb\r\n", "a\nb\n"),
        ("lone\rcarriage return", "lone\rcarriage return"),
        ("x\r\r\ny", "x\r\ny"),
    ])
    def test_content_is_stored_with_lf_line_ends(self, gl, sent, kept):
        assert gl.ok("POST", "~/wikis", data={"title": "crlf", "content": sent})["content"] == kept
        assert gl.ok("GET", "~/wikis/crlf")["content"] == kept
        gl.ok("PUT", "~/wikis/crlf", data={"content": "v2 " + sent})
        assert gl.ok("GET", "~/wikis/crlf")["content"] == "v2 " + kept

    @pytest.mark.parametrize("data,error", [
        ({"content": "x"}, "title is missing"),
        ({"title": "x"}, "content is missing"),
        ({"title": "x", "content": "x", "format": "html"}, "format does not have a valid value"),
    ])
    def test_create_errors(self, gl, data, error):
        assert_error(gl.post("~/wikis", data=data), 400, {"error": error})

    def test_formats(self, gl):
        page = gl.ok("POST", "~/wikis", data={"title": "o", "content": "* x", "format": "org"})
        assert page["format"] == "org"
        assert gl.ok("PUT", "~/wikis/o", data={"content": "y"})["format"] == "markdown"


# --- branches -----------------------------------------------------------------------

class TestBranches:
    def test_create_get_delete(self, gl):
        head = gl.ok("GET", "~/repository/branches/main")
        assert (head["default"], head["protected"], head["merged"]) == (True, True, False)
        created = gl.branch("feature/x")
        assert created["name"] == "feature/x"
        assert created["commit"]["id"] == head["commit"]["id"]
        assert created["merged"] is True
        assert gl.ok("GET", "~/repository/branches/feature%2Fx")["name"] == "feature/x"
        assert gl.head("~/repository/branches/feature%2Fx").status_code == 204
        gl.ok("DELETE", "~/repository/branches/feature%2Fx")
        assert_error(gl.get("~/repository/branches/feature%2Fx"), 404,
                     {"message": "404 Branch Not Found"})
        assert gl.head("~/repository/branches/feature%2Fx").status_code == 404

    def test_raw_slash_in_branch_does_not_route(self, gl):
        gl.branch("feature/x")
        assert_error(gl.get("~/repository/branches/feature/x"), 404, {"error": "404 Not Found"})

    def test_create_from_sha(self, gl):
        sha = gl.ok("GET", "~/repository/branches/main")["commit"]["id"]
        assert gl.branch("from-sha", ref=sha[:8])["commit"]["id"] == sha

    @pytest.mark.parametrize("data,body", [
        ({}, {"error": "branch is missing, ref is missing"}),
        ({"branch": "", "ref": "main"}, {"error": "branch is empty"}),
        ({"branch": "main", "ref": "main"}, {"message": "Branch already exists"}),
        ({"branch": "b", "ref": "nope"},
         {"message": "Failed to create branch 'b': invalid reference name 'nope'"}),
        ({"branch": "bad..name", "ref": "main"}, {"message": "Branch name is invalid"}),
        ({"branch": "main/sub", "ref": "main"},
         {"message": "Failed to create branch 'main/sub': Branch name conflicts with "
                     "existing branch hierarchy."}),
    ])
    def test_create_errors(self, gl, data, body):
        assert_error(gl.post("~/repository/branches", data=data), 400, body)

    def test_delete_errors(self, gl):
        assert_error(gl.delete("~/repository/branches/main"), 400,
                     {"message": "The default branch of a project cannot be deleted."})
        assert_error(gl.delete("~/repository/branches/nope"), 404,
                     {"message": "404 Branch Not Found"})

    def test_list_is_paginated(self, gl):
        for name in ("b", "a"):
            gl.branch(name)
        response = gl.get("~/repository/branches", params={"per_page": 2})
        assert [b["name"] for b in response.json()] == ["a", "b"]
        assert response.headers["X-Total"] == "3"


# --- files and commits --------------------------------------------------------------

class TestFilesAndCommits:
    def test_files_on_any_branch(self, gl):
        gl.branch("feature/x")
        gl.commit("feature/x", ("create", "docs/only here.md", "x\n"))
        gl.commit("main", ("update", "README.md", "main\n"))
        assert gl.raw("docs/only here.md", ref="feature/x") == "x\n"
        assert gl.raw("docs/only here.md") is None
        assert (gl.raw("README.md", ref="feature/x"), gl.raw("README.md")) == (
            "# documents\n", "main\n")
        meta = gl.ok("GET", "~/repository/files/docs%2Fonly%20here%2Emd",
                     params={"ref": "feature/x"})
        assert (meta["ref"], base64.b64decode(meta["content"])) == ("feature/x", b"x\n")
        assert gl.head("~/repository/files/docs%2Fonly%20here%2Emd",
                       params={"ref": "main"}).status_code == 404

    def test_seeded_readme(self, gl):
        assert gl.raw("README.md") == "# documents\n"
        assert gl.raw("README.md", ref="HEAD") == "# documents\n"

    def test_commit_actions_and_reads(self, gl):
        created = gl.commit("main", ("create", "docs/a b.md", "one\n"),
                            ("create", "docs/c.md", "x"), message="Add docs\n\nbody")
        assert re.fullmatch(r"[0-9a-f]{40}", created["id"])
        assert (created["title"], created["message"]) == ("Add docs", "Add docs\n\nbody")
        assert created["stats"] == {"additions": 2, "deletions": 0, "total": 2}
        assert gl.raw("docs/a b.md") == "one\n"
        gl.commit("main", ("update", "docs/a b.md", "two\n"), ("delete", "docs/c.md"))
        gl.commit("main", {"action": "move", "file_path": "moved.md",
                           "previous_path": "docs/a b.md"})
        assert (gl.raw("docs/a b.md"), gl.raw("docs/c.md"), gl.raw("moved.md")) == (
            None, None, "two\n")
        # an older commit still shows the older tree
        assert gl.raw("docs/a b.md", ref=created["id"]) == "one\n"
        assert sorted(gl.server.branch_tree()) == ["README.md", "moved.md"]

    def test_file_metadata_and_headers(self, gl):
        first = gl.commit("main", ("create", "d/f.txt", "héllo"))
        second = gl.commit("main", ("create", "other.txt", "x"))
        response = gl.get("~/repository/files/d%2Ff%2Etxt", params={"ref": "main"})
        meta = response.json()
        data = "héllo".encode()
        assert base64.b64decode(meta["content"]) == data
        assert (meta["file_name"], meta["file_path"], meta["size"], meta["encoding"]) == (
            "f.txt", "d/f.txt", len(data), "base64")
        assert meta["content_sha256"] == hashlib.sha256(data).hexdigest()
        assert (meta["commit_id"], meta["last_commit_id"]) == (second["id"], first["id"])
        raw = gl.get("~/repository/files/d%2Ff.txt/raw", params={"ref": "main"})
        assert raw.content == data
        assert raw.headers["Content-Type"].startswith("text/plain")
        assert raw.headers["X-Gitlab-Last-Commit-Id"] == first["id"]
        assert raw.headers["X-Gitlab-Blob-Id"] == meta["blob_id"]
        head = gl.head("~/repository/files/d%2Ff.txt", params={"ref": "main"})
        assert head.status_code == 200 and head.content == b""
        assert head.headers["X-Gitlab-Size"] == str(len(data))

    @pytest.mark.parametrize("path,params,status,body", [
        ("~/repository/files/README.md", {}, 400, {"error": "ref is missing"}),
        ("~/repository/files/README.md/raw", {"ref": "nope"}, 404,
         {"message": "404 Commit Not Found"}),
        ("~/repository/files/nothing.md/raw", {"ref": "main"}, 404,
         {"message": "404 File Not Found"}),
        ("~/repository/files/nothing.md", {"ref": "main"}, 404,
         {"message": "404 File Not Found"}),
        ("~/repository/files/docs/a.md/raw", {"ref": "main"}, 404, {"error": "404 Not Found"}),
    ])
    def test_file_errors(self, gl, path, params, status, body):
        gl.commit("main", ("create", "docs/a.md", "x"))
        assert_error(gl.get(path, params=params), status, body)

    @pytest.mark.parametrize("action,message", [
        (["create", "README.md", "x"], "A file with this name already exists"),
        (["update", "nope.md", "x"], "A file with this name doesn't exist"),
        (["delete", "nope.md"], "A file with this name doesn't exist"),
        ({"action": "move", "file_path": "n.md", "previous_path": "nope.md"},
         "A file with this name doesn't exist"),
        ({"action": "move", "file_path": "docs/a.md", "previous_path": "README.md"},
         "A file with this name already exists"),
        (["create", "docs", "x"], "A directory with this name already exists"),
        (["create", "../x.md", "x"], "Path cannot include directory traversal"),
        (["create", "", "x"], "You must provide a file path"),
    ])
    def test_action_errors_commit_nothing(self, gl, action, message):
        gl.commit("main", ("create", "docs/a.md", "x"))
        before = gl.ok("GET", "~/repository/branches/main")["commit"]["id"]
        if isinstance(action, list):
            action = dict(zip(("action", "file_path", "content"), action))
        body = {"branch": "main", "commit_message": "m",
                "actions": [{"action": "create", "file_path": "new.md", "content": "n"}, action]}
        assert_error(gl.post("~/repository/commits", json=body), 400, {"message": message})
        assert gl.ok("GET", "~/repository/branches/main")["commit"]["id"] == before
        assert gl.raw("new.md") is None

    @pytest.mark.parametrize("body,error", [
        ({}, "branch is missing, commit_message is missing, actions is missing"),
        ({"branch": "main", "commit_message": "m", "actions": [{"file_path": "a"}]},
         "actions[0][action] is missing"),
        ({"branch": "main", "commit_message": "m",
          "actions": [{"action": "rename", "file_path": "a"}]},
         "actions[0][action] does not have a valid value"),
        ({"branch": "main", "commit_message": "m",
          "actions": [{"action": "update", "file_path": "README.md"}]},
         "actions[0][content] is missing"),
        ({"branch": "main", "commit_message": "m", "start_branch": "main",
          "start_sha": "0" * 40, "actions": []}, "start_branch, start_sha are mutually exclusive"),
    ])
    def test_parameter_errors(self, gl, body, error):
        assert_error(gl.post("~/repository/commits", json=body), 400, {"error": error})

    @pytest.mark.parametrize("commit_message,status", [("", 400), (None, 400), (" ", 201)])
    def test_commit_message_must_not_be_empty(self, gl, commit_message, status):
        body = {"branch": "main", "commit_message": commit_message,
                "actions": [{"action": "create", "file_path": "a.md", "content": "a"}]}
        response = gl.post("~/repository/commits", json=body)
        if status == 400:
            assert_error(response, 400, {"message": "You must provide a commit message"})
        assert (response.status_code, gl.raw("a.md")) == (status, "a" if status == 201 else None)

    def test_last_commit_id_accepted_when_current(self, gl):
        made = gl.commit("main", ("create", "a.md", "1"))
        gl.commit("main", ("create", "b.md", "1"))
        gl.commit("main", {"action": "update", "file_path": "a.md", "content": "2",
                           "last_commit_id": made["id"]})
        assert gl.raw("a.md") == "2"

    @pytest.fixture
    def history(self, gl):
        """Commits named by where they stand in the history of a.md (changed last on main)."""
        named = {"before the file": gl.ok("GET", "~/repository/branches/main")["commit"]["id"],
                 "creation": gl.commit("main", ("create", "a.md", "1"))["id"],
                 "last change": gl.commit("main", ("update", "a.md", "2"))["id"],
                 "unknown": "0" * 40}
        gl.branch("side")
        named["side change"] = gl.commit("side", ("update", "a.md", "side"))["id"]
        named["head"] = gl.commit("main", ("create", "b.md", "b"))["id"]
        return named

    @pytest.mark.parametrize("action,since,conflict", [
        ({"action": "update", "content": "new"}, "creation", True),
        ({"action": "update", "content": "new"}, "side change", True),
        ({"action": "update", "content": "new"}, "head", False),
        ({"action": "update", "content": "new"}, "before the file", False),
        ({"action": "update", "content": "new"}, "unknown", False),
        ({"action": "delete"}, "creation", True),
        ({"action": "delete"}, "head", False),
        # a move is checked on the file it moves
        ({"action": "move", "file_path": "moved.md", "previous_path": "a.md"}, "creation", True),
        ({"action": "move", "file_path": "moved.md", "previous_path": "a.md"}, "head", False),
    ])
    def test_last_commit_id_conflicts_only_when_the_file_changed_after_it(
            self, gl, history, action, since, conflict):
        action = {"file_path": "a.md", **action, "last_commit_id": history[since]}
        body = {"branch": "main", "commit_message": "m", "actions": [action]}
        response = gl.post("~/repository/commits", json=body)
        if conflict:
            assert_error(response, 400, {"message": "The file has changed since you started "
                                                    "editing it: a.md"})
            assert gl.ok("GET", "~/repository/branches/main")["commit"]["id"] == history["head"]
        else:
            assert response.status_code == 201, response.text

    def test_stale_last_commit_id_is_found_before_any_action_runs(self, gl, history):
        body = {"branch": "main", "commit_message": "m", "actions": [
            {"action": "update", "file_path": "missing.md", "content": "x"},
            {"action": "delete", "file_path": "a.md", "last_commit_id": history["creation"]}]}
        assert_error(gl.post("~/repository/commits", json=body), 400,
                     {"message": "The file has changed since you started editing it: a.md"})

    def test_branch_rules(self, gl):
        new = {"branch": "topic", "commit_message": "m",
               "actions": [{"action": "create", "file_path": "t.md", "content": "t"}]}
        assert_error(gl.post("~/repository/commits", json=new), 400,
                     {"message": "You can only create or edit files when you are on a branch"})
        made = gl.ok("POST", "~/repository/commits", json=dict(new, start_branch="main"))
        assert gl.ok("GET", "~/repository/branches/topic")["commit"]["id"] == made["id"]
        assert_error(gl.post("~/repository/commits", json=dict(new, start_branch="main")), 400,
                     {"message": "A branch called 'topic' already exists. Switch to that "
                                 "branch in order to make changes"})

    def test_form_encoded_nested_actions_and_base64(self, gl):
        data = [("branch", "main"), ("commit_message", "m"),
                ("actions[][action]", "create"), ("actions[][file_path]", "a.bin"),
                ("actions[][content]", base64.b64encode(b"\x00\xff").decode()),
                ("actions[][encoding]", "base64"),
                ("actions[][action]", "create"), ("actions[][file_path]", "b.md"),
                ("actions[][content]", "b")]
        gl.ok("POST", "~/repository/commits", data=data)
        raw = gl.get("~/repository/files/a.bin/raw", params={"ref": "main"})
        assert raw.content == b"\x00\xff"
        assert gl.raw("b.md") == "b"

    def test_commit_ids_are_git_object_ids(self, gl):
        # the same tree twice in a row makes a different commit (new parent)
        a = gl.commit("main", ("create", "x.md", "x"))
        b = gl.commit("main", ("update", "x.md", "x"))
        assert a["id"] != b["id"] and b["parent_ids"] == [a["id"]]
        blob = gl.get("~/repository/files/x.md", params={"ref": "main"}).json()["blob_id"]
        assert blob == hashlib.sha1(b"blob 1\x00x").hexdigest()


# --- merge requests -----------------------------------------------------------------

class TestMergeRequests:
    @pytest.fixture
    def topic(self, gl):
        gl.branch("topic")
        gl.commit("topic", ("create", "topic.md", "t\n"), message="Add topic\n\nWhy it matters")
        return "topic"

    def test_preparation_then_mergeable(self, gl, topic):
        mr = gl.mr(topic)
        assert (mr["merge_status"], mr["detailed_merge_status"]) == ("preparing", "preparing")
        assert_error(gl.put("~/merge_requests/1/merge"), 405,
                     {"message": "405 Method Not Allowed"})
        # the one read that still sees the merge request unprepared
        assert gl.ok("GET", "~/merge_requests/1/commits") == []
        ready = gl.ok("GET", "~/merge_requests/1")
        assert (ready["merge_status"], ready["detailed_merge_status"]) == (
            "can_be_merged", "mergeable")
        commits = gl.ok("GET", "~/merge_requests/1/commits")
        assert [c["title"] for c in commits] == ["Add topic"]

    def test_push_to_source_goes_back_to_checking(self, gl, topic):
        gl.mr(topic)
        gl.ready_mr(1)
        gl.commit(topic, ("create", "more.md", "m"), message="More")
        again = gl.ok("GET", "~/merge_requests/1")
        assert again["detailed_merge_status"] == "checking"
        ready = gl.ready_mr(1)
        assert ready["detailed_merge_status"] == "mergeable"
        titles = [c["title"] for c in gl.ok("GET", "~/merge_requests/1/commits")]
        assert titles == ["More", "Add topic"]

    def test_fields_and_no_description_copied_from_the_commit(self, gl, topic):
        mr = gl.mr(topic, title="Topic")
        assert (mr["iid"], mr["state"], mr["draft"], mr["work_in_progress"]) == (
            1, "opened", False, False)
        assert mr["description"] is None
        assert (mr["source_branch"], mr["target_branch"]) == ("topic", "main")
        assert mr["id"] != mr["iid"]
        assert_error(gl.get("~/merge_requests/%d" % mr["id"]), 404, {"message": "404 Not found"})

    def test_fast_forward_merge(self, gl, topic):
        gl.mr(topic)
        source_head = gl.ready_mr(1)["sha"]
        merged = gl.ok("PUT", "~/merge_requests/1/merge")
        assert merged["state"] == "merged" and merged["merged_at"]
        assert merged["merge_commit_sha"] == source_head
        assert gl.ok("GET", "~/repository/branches/main")["commit"]["id"] == source_head
        assert gl.raw("topic.md") == "t\n"
        assert_error(gl.put("~/merge_requests/1/merge"), 405,
                     {"message": "405 Method Not Allowed"})
        assert [c["title"] for c in gl.ok("GET", "~/merge_requests/1/commits")] == ["Add topic"]

    def test_merge_commit_when_target_moved(self, gl, topic):
        gl.commit("main", ("create", "main.md", "m\n"))
        gl.mr(topic)
        gl.ready_mr(1)
        main_before = gl.ok("GET", "~/repository/branches/main")["commit"]["id"]
        merged = gl.ok("PUT", "~/merge_requests/1/merge", data={"should_remove_source_branch": 1})
        commit = gl.ok("GET", "~/repository/commits/%s" % merged["merge_commit_sha"])
        assert commit["parent_ids"][0] == main_before and len(commit["parent_ids"]) == 2
        assert commit["title"] == "Merge branch 'topic' into 'main'"
        assert (gl.raw("main.md"), gl.raw("topic.md")) == ("m\n", "t\n")
        assert gl.get("~/repository/branches/topic").status_code == 404

    @pytest.mark.parametrize("setting,status,body", [
        (None, 405, {"message": "405 Method Not Allowed"}),
        (405, 405, {"message": "405 Method Not Allowed"}),
        (422, 422, {"message": "Branch cannot be merged"}),
    ])
    def test_conflict(self, setting, status, body):
        settings = {} if setting is None else {"merge_conflict_status": setting}
        with LocalGitlab(**settings) as server:
            gl = Client(server)
            gl.branch("topic")
            gl.commit("topic", ("create", "topic.md", "t\n"))
            gl.commit("main", ("create", "topic.md", "different\n"))
            gl.mr("topic")
            mr = gl.ready_mr(1)
            assert (mr["merge_status"], mr["has_conflicts"], mr["detailed_merge_status"]) == (
                "cannot_be_merged", True, "conflict")
            # the conflict is answered before a stale sha is
            assert_error(gl.put("~/merge_requests/1/merge", data={"sha": "0" * 40}), status,
                         body)
            assert gl.raw("topic.md") == "different\n"

    def test_conflict_setting_is_checked(self):
        with pytest.raises(ValueError):
            LocalGitlab(merge_conflict_status=406)

    def test_no_commits_keeps_the_title_and_cannot_be_merged(self, gl):
        gl.branch("empty")
        mr = gl.mr("empty", title="Nothing yet")
        assert (mr["title"], mr["draft"], mr["work_in_progress"]) == (
            "Nothing yet", False, False)
        mr = gl.ready_mr(1)
        assert (mr["detailed_merge_status"], mr["merge_status"], mr["has_conflicts"]) == (
            "commits_status", "cannot_be_merged", True)
        assert_error(gl.put("~/merge_requests/1/merge"), 405,
                     {"message": "405 Method Not Allowed"})
        gl.commit("empty", ("create", "e.md", "e"))
        mr = gl.ready_mr(1)
        assert (mr["detailed_merge_status"], mr["has_conflicts"]) == ("mergeable", False)
        assert gl.ok("PUT", "~/merge_requests/1/merge")["state"] == "merged"

    def test_draft_is_not_mergeable_before_anything_else(self, gl):
        gl.branch("empty")
        gl.mr("empty", title="Draft: Nothing yet")
        mr = gl.ready_mr(1)
        assert (mr["draft"], mr["detailed_merge_status"], mr["merge_status"]) == (
            True, "draft_status", "cannot_be_merged")
        assert gl.put("~/merge_requests/1/merge").status_code == 405

    @pytest.mark.parametrize("data,status,body", [
        ({"source_branch": "topic", "target_branch": "topic", "title": "t"}, 422,
         {"message": ["You can't use same project/branch for source and target"]}),
        ({"source_branch": "nope", "target_branch": "main", "title": "t"}, 422,
         {"message": ['Source branch "nope" does not exist']}),
        ({"source_branch": "topic", "target_branch": "main"}, 400,
         {"error": "title is missing"}),
        ({"title": "t"}, 400,
         {"error": "source_branch is missing, target_branch is missing"}),
    ])
    def test_create_errors(self, gl, topic, data, status, body):
        assert_error(gl.post("~/merge_requests", data=data), status, body)

    def test_duplicate_open_merge_request(self, gl, topic):
        gl.mr(topic)
        assert_error(gl.post("~/merge_requests", data={
            "source_branch": topic, "target_branch": "main", "title": "again"}), 409,
            {"message": ["Another open merge request already exists for this source branch: !1"]})
        gl.ok("PUT", "~/merge_requests/1", data={"state_event": "close"})
        assert gl.mr(topic)["iid"] == 2

    def test_closed_cannot_be_merged(self, gl, topic):
        gl.mr(topic)
        gl.ready_mr(1)
        closed = gl.ok("PUT", "~/merge_requests/1", data={"state_event": "close"})
        assert closed["state"] == "closed" and closed["closed_at"]
        assert gl.put("~/merge_requests/1/merge").status_code == 405
        assert gl.ok("PUT", "~/merge_requests/1", data={"state_event": "reopen"})["state"] == (
            "opened")

    def test_stale_sha(self, gl, topic):
        gl.mr(topic)
        head = gl.ready_mr(1)["sha"]
        assert_error(gl.put("~/merge_requests/1/merge", data={"sha": "0" * 40}), 409,
                     {"message": "SHA does not match HEAD of source branch: %s" % head})

    def test_issue_branch_links_nothing(self, gl):
        milestone = gl.ok("POST", "~/milestones", data={"title": "v1"})
        gl.ok("POST", "~/issues", data={"title": "doc", "milestone_id": milestone["id"]})
        gl.branch("1-doc")
        gl.commit("1-doc", ("create", "d.md", "d"))
        mr = gl.mr("1-doc", description="Text")
        assert (mr["description"], mr["milestone"]) == ("Text", None)
        gl.ready_mr(1)
        gl.ok("PUT", "~/merge_requests/1/merge")
        assert gl.ok("GET", "~/issues/1")["state"] == "opened"

    @pytest.mark.parametrize("where,text,closed", [
        ("title", "Closes #1", [1]),
        ("title", "fixes #2", [2]),
        ("description", "Resolves #1, #2 and #3", [1, 2, 3]),
        ("description", "Implements: issue #3", [3]),
        ("description", "Fixing #1\n\nCloses #9", [1]),
        ("commit", "Add it\n\nResolving #2", [2]),
        ("description", "See #1, refs #2", []),
        ("description", "CLOSES #1", []),
        ("description", "Closes#1", []),
    ])
    def test_merge_into_default_branch_closes_named_issues(self, gl, where, text, closed):
        for title in ("one", "two", "three"):
            gl.ok("POST", "~/issues", data={"title": title})
        gl.branch("work")
        gl.commit("work", ("create", "w.md", "w"),
                  message=text if where == "commit" else "Add it")
        gl.mr("work", title=text if where == "title" else "Work",
              description=text if where == "description" else None)
        gl.ready_mr(1)
        gl.ok("PUT", "~/merge_requests/1/merge")
        states = {i["iid"]: i["state"] for i in gl.ok("GET", "~/issues")}
        assert [iid for iid, state in sorted(states.items()) if state == "closed"] == closed
        # closing is an event, not a note
        assert all(gl.ok("GET", "~/issues/%d/discussions" % iid) == [] for iid in states)

    def test_merge_commit_names_the_issues_it_closes(self, gl):
        for title in ("one", "two", "three"):
            gl.ok("POST", "~/issues", data={"title": title})
        gl.branch("work")
        gl.commit("work", ("create", "w.md", "w"), message="Fixes #3")
        gl.commit("main", ("create", "m.md", "m"))
        gl.mr("work", title="Work", description="Closes #1 and #2")
        gl.ready_mr(1)
        merged = gl.ok("PUT", "~/merge_requests/1/merge")
        commit = gl.ok("GET", "~/repository/commits/%s" % merged["merge_commit_sha"])
        assert commit["message"] == ("Merge branch 'work' into 'main'\n\nWork\n\n"
                                     "Closes #1, #2, and #3\n\nSee merge request "
                                     "demo/documents!1")

    @pytest.mark.parametrize("how", ["branch route", "merge of another request"])
    def test_deleting_the_source_branch_closes_its_open_merge_requests(self, gl, topic, how):
        gl.branch("stable")
        gl.mr(topic)
        gl.mr(topic, target="stable", title="Second")
        if how == "branch route":
            gl.ok("DELETE", "~/repository/branches/topic")
        else:
            gl.ready_mr(1)
            gl.ok("PUT", "~/merge_requests/1/merge", data={"should_remove_source_branch": True})
        closed = gl.ok("GET", "~/merge_requests/2")
        assert (closed["state"], closed["detailed_merge_status"]) == ("closed", "not_open")
        assert closed["closed_at"]
        notes = gl.ok("GET", "~/merge_requests/2/notes")
        assert [(n["body"], n["system"], n["noteable_type"]) for n in notes] == [
            ("deleted source branch `topic`", True, "MergeRequest")]
        first = gl.ok("GET", "~/merge_requests/1")["state"]
        first_notes = [n["body"] for n in gl.ok("GET", "~/merge_requests/1/notes")]
        if how == "branch route":
            assert (first, first_notes) == ("closed", ["deleted source branch `topic`"])
        else:
            assert (first, first_notes) == ("merged", [])
        # a new request from a recreated branch is not refused as a duplicate
        gl.branch(topic)
        gl.commit(topic, ("create", "again.md", "a"))
        assert gl.mr(topic, target="stable")["iid"] == 3

    def test_merge_into_other_branch_keeps_issue_open(self, gl):
        gl.ok("POST", "~/issues", data={"title": "doc"})
        gl.branch("stable")
        gl.commit("stable", ("create", "s.md", "s"))
        gl.branch("1-doc")
        gl.commit("1-doc", ("create", "d.md", "d"))
        gl.mr("1-doc", target="stable", title="Fixes #1")
        gl.ready_mr(1)
        merged = gl.ok("PUT", "~/merge_requests/1/merge")
        assert gl.ok("GET", "~/issues/1")["state"] == "opened"
        commit = gl.ok("GET", "~/repository/commits/%s" % merged["merge_commit_sha"])
        assert commit["message"] == ("Merge branch '1-doc' into 'stable'\n\nFixes #1\n\n"
                                     "See merge request demo/documents!1")

    def test_list_filters(self, gl, topic):
        gl.branch("other")
        gl.commit("other", ("create", "o.md", "o"))
        gl.branch("topic-2")
        gl.commit("topic-2", ("create", "t2.md", "o"))
        gl.mr(topic, title="Alpha report", description="quarterly numbers")
        gl.mr("other", title="Beta")
        gl.mr("topic-2", target="other", title="Gamma")
        gl.ok("PUT", "~/merge_requests/2", data={"state_event": "close"})

        def titles(**params):
            return [m["title"] for m in gl.ok("GET", "~/merge_requests", params=params)]

        assert titles() == ["Gamma", "Beta", "Alpha report"]
        assert titles(source_branch="topic") == ["Alpha report"]
        assert titles(target_branch="other") == ["Gamma"]
        assert titles(state="opened") == ["Gamma", "Alpha report"]
        assert titles(state="closed") == ["Beta"]
        assert titles(search="report") == ["Alpha report"]
        assert titles(search="numbers") == ["Alpha report"]

    def test_milestone_of_another_project_is_dropped(self, gl, topic, local_gitlab):
        other = local_gitlab.create_project("other/project")
        foreign = gl.ok("POST", "/projects/%d/milestones" % other, data={"title": "x"})
        assert gl.mr(topic, milestone_id=foreign["id"])["milestone"] is None


# --- quick actions ------------------------------------------------------------------

class TestQuickActions:
    def test_description_commands_run_and_leave_the_text(self, gl):
        description = "Text\n/close\n/unknown x\n```\n/close\n```\n/label ~doc"
        issue = gl.ok("POST", "~/issues", data={"title": "t", "description": description})
        assert issue["state"] == "closed"
        assert issue["description"] == "Text\n/unknown x\n```\n/close\n```"

    def test_update_commands_win_over_parameters(self, gl):
        milestone = gl.ok("POST", "~/milestones", data={"title": "v 1"})
        gl.ok("POST", "~/issues", data={"title": "t"})
        issue = gl.ok("PUT", "~/issues/1", data={
            "title": "plain", "description": 'Body\n/title From command\n/milestone %"v 1"'})
        assert (issue["title"], issue["description"]) == ("From command", "Body")
        assert issue["milestone"]["id"] == milestone["id"]

    def test_note_of_only_commands_is_not_stored(self, gl):
        gl.ok("POST", "~/issues", data={"title": "t"})
        response = gl.post("~/issues/1/discussions", data={"body": "/close"})
        assert response.status_code == 202
        assert response.json()["commands_changes"] == {"state_event": "close"}
        assert gl.ok("GET", "~/issues/1")["state"] == "closed"
        # nothing stored, and the state change is an event, not a note
        assert gl.ok("GET", "~/issues/1/discussions") == []

    def test_note_with_text_keeps_the_text(self, gl):
        gl.ok("POST", "~/issues", data={"title": "t"})
        d = gl.ok("POST", "~/issues/1/discussions", data={"body": "hello\n/reopen\n/title x"})
        assert d["notes"][0]["body"] == "hello"
        assert gl.ok("GET", "~/issues/1")["title"] == "x"

    @pytest.mark.parametrize("text,kept,state", [
        ("Text\r\n/CLOSE\r\n", "Text", "closed"),
        ("Text\n/Close", "Text", "closed"),
        ("a\r\nb  \n\n", "a\nb", "opened"),
        ("trailing\t \u00a0", "trailing\t \u00a0", "opened"),
        ("\u00a0lead\n", "\u00a0lead", "opened"),
        ("/closed", "/closed", "opened"),
    ])
    def test_text_loses_carriage_returns_and_trailing_whitespace(self, gl, text, kept, state):
        issue = gl.ok("POST", "~/issues", data={"title": "t", "description": text})
        assert (issue["description"], issue["state"]) == (kept, state)
        d = gl.ok("POST", "~/issues/1/discussions", data={"body": "note " + text})
        assert d["notes"][0]["body"] == "note " + kept

    @pytest.mark.parametrize("sent,kept", [
        ("a\r\nb \n", "a\nb"),
        ("x\r\n/DRAFT\r\n", "x"),
        ("\u00a0", "\u00a0"),
    ])
    def test_merge_request_description_loses_them_too(self, gl, sent, kept):
        gl.branch("topic")
        assert gl.mr("topic", description=sent)["description"] == kept
        updated = gl.ok("PUT", "~/merge_requests/1", data={"description": sent + "\r\n "})
        assert updated["description"] == kept

    def test_editing_a_note_runs_its_commands(self, gl):
        gl.ok("POST", "~/issues", data={"title": "t"})
        d = gl.ok("POST", "~/issues/1/discussions", data={"body": "first"})
        second = gl.ok("POST", "~/issues/1/discussions/%s/notes" % d["id"],
                       data={"body": "second"})
        base = "~/issues/1/discussions/%s/notes/" % d["id"]
        edited = gl.ok("PUT", base + str(d["notes"][0]["id"]),
                       data={"body": "first, edited\r\n/title Renamed\n"})
        assert edited["body"] == "first, edited"
        assert gl.ok("GET", "~/issues/1")["title"] == "Renamed"
        # edited down to commands only: the note goes, the commands run
        response = gl.put(base + str(second["id"]), data={"body": "/close"})
        assert response.status_code == 202
        assert response.json()["commands_changes"] == {"state_event": "close"}
        assert gl.ok("GET", "~/issues/1")["state"] == "closed"
        assert_error(gl.get(base + str(second["id"])), 404, {"message": "404 Not found"})
        response = gl.put(base + str(d["notes"][0]["id"]), data={"body": "/reopen"})
        assert response.status_code == 202
        # its last note gone, the thread is gone too
        assert [x["notes"][0]["system"] for x in gl.ok("GET", "~/issues/1/discussions")] == [
            True]
        assert_error(gl.get("~/issues/1/discussions/%s" % d["id"]), 404,
                     {"message": "404 Discussion Not Found"})

    @pytest.mark.parametrize("body", ["   ", "\r\n", ""])
    def test_note_edited_to_nothing_is_refused(self, gl, body):
        gl.ok("POST", "~/issues", data={"title": "t"})
        d = gl.ok("POST", "~/issues/1/discussions", data={"body": "keep"})
        path = "~/issues/1/discussions/%s/notes/%d" % (d["id"], d["notes"][0]["id"])
        response = gl.put(path, data={"body": body})
        assert response.status_code == 400
        assert response.json()["message"].startswith("400 Bad request - Note ")
        assert gl.ok("GET", path)["body"] == "keep"

    def test_merge_request_draft_command(self, gl):
        gl.branch("topic")
        gl.commit("topic", ("create", "a.md", "a"))
        mr = gl.mr("topic", title="Work", description="Desc\n/draft")
        assert (mr["title"], mr["draft"], mr["description"]) == ("Draft: Work", True, "Desc")
        ready = gl.ok("PUT", "~/merge_requests/1", data={"description": "/ready"})
        assert (ready["title"], ready["draft"], ready["description"]) == ("Work", False, "")


# --- the HTTP layer -----------------------------------------------------------------

def raw_exchange(server, head):
    """Send raw request bytes; answer (status line, headers and body text, closed after)."""
    with socket.create_connection(("127.0.0.1", server.port), timeout=10) as conn:
        conn.sendall(head)
        received = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            received += chunk
    text = received.decode("utf-8", "replace")
    return text.split("\r\n", 1)[0], text


class TestHttpLayer:
    @pytest.mark.parametrize("framing", [
        "Content-Length: abc",
        "Content-Length: -5",
        "Content-Length: 1e3",
        "Content-Length: 3\r\nContent-Length: 4",
        "Transfer-Encoding: chunked",
    ])
    def test_unreadable_body_length_is_400_not_a_dropped_connection(self, local_gitlab, capfd,
                                                                    framing):
        body = "zz\r\nabc\r\n0\r\n\r\n" if "chunked" in framing else "abc"
        head = ("POST /api/v4/projects/1/issues HTTP/1.1\r\nHost: x\r\nPRIVATE-TOKEN: %s\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n%s\r\n\r\n%s"
                % (local_gitlab.token, framing, body)).encode()
        status, text = raw_exchange(local_gitlab, head)
        assert status == "HTTP/1.1 400 Bad Request"
        assert text.endswith("\r\n\r\nBad Request")
        assert "Traceback" not in capfd.readouterr().err
        assert Client(local_gitlab).ok("GET", "~/issues") == []

    def test_request_waiting_for_the_lock_sees_the_state_after_a_reset(self, local_gitlab):
        gl = Client(local_gitlab)
        gl.ok("POST", "~/issues", data={"title": "before the reset"})
        inner = local_gitlab._lock
        waiting, go = threading.Event(), threading.Event()

        class HeldLock:
            """The service's lock; the request's dispatch waits at it until the reset is done."""

            def __enter__(self):
                if sys._getframe(1).f_code.co_name == "_dispatch":
                    waiting.set()
                    go.wait(10)
                return inner.__enter__()

            def __exit__(self, *exc):
                return inner.__exit__(*exc)

        local_gitlab._lock = HeldLock()
        try:
            with ThreadPoolExecutor(1) as worker:
                future = worker.submit(gl.post, "~/issues", data={"title": "after the reset"})
                assert waiting.wait(10)
                local_gitlab.reset()
                go.set()
                created = future.result(10)
        finally:
            local_gitlab._lock = inner
        assert (created.status_code, created.json()["iid"]) == (201, 1)
        assert [i["title"] for i in gl.ok("GET", "~/issues")] == ["after the reset"]


# --- fault injection, logging, controls ---------------------------------------------

class TestFaultsAndControls:
    def test_fail_next_default_body_and_count(self, gl, local_gitlab):
        local_gitlab.fail_next(2, 502)
        for _ in range(2):
            assert_error(gl.get("~"), 502, {"message": "502 Bad Gateway"})
        assert gl.get("~").status_code == 200

    def test_fail_next_changes_nothing(self, gl, local_gitlab):
        local_gitlab.fail_next(1, 500, body={"message": "boom"}, methods=["POST"])
        assert_error(gl.post("~/issues", data={"title": "t"}), 500, {"message": "boom"})
        assert gl.ok("GET", "~/issues") == []
        assert gl.ok("POST", "~/issues", data={"title": "t"})["iid"] == 1

    def test_fail_next_filters(self, gl, local_gitlab):
        local_gitlab.fail_next(1, 429, methods="GET", path_contains="/wikis",
                               headers={"Retry-After": "3"})
        assert gl.get("~/issues").status_code == 200
        assert gl.post("~/wikis", data={"title": "a", "content": "b"}).status_code == 201
        limited = gl.get("~/wikis")
        assert (limited.status_code, limited.headers["Retry-After"]) == (429, "3")
        assert gl.get("~/wikis").status_code == 200

    def test_stall_next(self, gl, local_gitlab):
        local_gitlab.stall_next(1, 0.3)
        started = time.monotonic()
        assert gl.get("~").status_code == 200
        assert time.monotonic() - started >= 0.3
        started = time.monotonic()
        gl.get("~")
        assert time.monotonic() - started < 0.3

    def test_stall_makes_client_timeouts_fire(self, gl, local_gitlab):
        local_gitlab.stall_next(1, 0.5)
        with pytest.raises(requests.exceptions.ReadTimeout):
            gl.get("~", timeout=0.1)

    def test_a_request_stalled_across_a_reset_touches_nothing_after_it(self, gl, local_gitlab):
        # the client gave up on it and the next test has begun: it must neither write into the
        # fresh state nor use up a fault armed for that test
        local_gitlab.stall_next(1, 0.4, methods="POST")
        with pytest.raises(requests.exceptions.ReadTimeout):
            gl.post("~/issues", data={"title": "late"}, timeout=0.1)
        local_gitlab.reset()
        local_gitlab.fail_next(1, 500)
        time.sleep(0.6)  # the stalled request wakes up meanwhile
        assert gl.get("~/issues").status_code == 500
        assert gl.get("~/issues").json() == []

    def test_requests_log(self, gl, local_gitlab):
        gl.post("~/issues", data={"title": "logged"})
        gl.get("~/issues?state=opened")
        log = local_gitlab.requests_log
        assert [(m, p) for m, p, _, _ in log] == [
            ("POST", "/api/v4/projects/demo%2Fdocuments/issues"),
            ("GET", "/api/v4/projects/demo%2Fdocuments/issues?state=opened")]
        assert log[0][2]["PRIVATE-TOKEN"] == local_gitlab.token
        assert log[0][3] == b"title=logged"

    def test_reset_restores_seed_same_token_and_port(self, gl, local_gitlab):
        url, token = local_gitlab.url, local_gitlab.token
        seed = gl.ok("GET", "~/repository/branches/main")["commit"]["id"]
        gl.ok("POST", "~/issues", data={"title": "t"})
        gl.commit("main", ("create", "x.md", "x"))
        local_gitlab.fail_next(5, 500)
        local_gitlab.reset()
        assert (local_gitlab.url, local_gitlab.token) == (url, token)
        assert gl.ok("GET", "~/issues") == []
        assert gl.ok("GET", "~/repository/branches/main")["commit"]["id"] == seed
        assert gl.ok("POST", "~/issues", data={"title": "t"})["iid"] == 1

    def test_http_controls_need_the_token(self, gl, local_gitlab):
        base = local_gitlab.base_url + "/-/local/"
        assert requests.post(base + "reset").status_code == 401
        gl.ok("POST", "~/issues", data={"title": "t"})
        control = gl.session.post(base + "fail", json={"count": 1, "status": 503})
        assert control.status_code == 200
        assert gl.get("~/issues").status_code == 503
        assert gl.session.post(base + "reset").status_code == 200
        assert gl.ok("GET", "~/issues") == []

    def test_search_rate_limit(self, gl, local_gitlab):
        local_gitlab.limit_searches(2)
        for path in ("~/issues", "~/merge_requests"):
            assert gl.get(path, params={"search": "a"}).status_code == 200
        for path in ("~/issues", "~/merge_requests"):
            limited = gl.get(path, params={"search": "a"})
            assert limited.status_code == 429
            assert limited.json() == {"message": {
                "error": "This endpoint has been requested too many times. Try again later."}}
            assert limited.headers["Retry-After"] == "60"
        assert gl.get("~/issues").status_code == 200
        assert gl.get("~/milestones", params={"search": "a"}).status_code == 200
        # a reset keeps the setting and clears the count
        local_gitlab.reset()
        assert gl.get("~/issues", params={"search": "a"}).status_code == 200
        local_gitlab.limit_searches(None)
        for _ in range(5):
            assert gl.get("~/issues", params={"search": "a"}).status_code == 200

    def test_search_rate_limit_off_by_default_in_process(self, gl):
        for _ in range(35):
            assert gl.get("~/issues", params={"search": "a"}).status_code == 200

    def test_redirect_to_another_origin(self, gl, local_gitlab):
        with LocalGitlab(token="other-token") as other:
            target = other.url + "/projects/demo%2Fdocuments/issues"
            local_gitlab.redirect_next(1, target, status=301, methods="GET",
                                       path_contains="/issues")
            assert gl.post("~/issues", data={"title": "t"}).status_code == 201
            moved = gl.get("~/issues", allow_redirects=False)
            assert (moved.status_code, moved.headers["Location"], moved.content) == (
                301, target, b"")
            assert gl.ok("GET", "~/issues")[0]["title"] == "t"
            # what a client that follows redirects carries to the other origin
            local_gitlab.redirect_next(1, target)
            followed = gl.get("~/issues")
            assert followed.status_code == 401
            (method, path, headers, _), = other.requests_log
            assert (method, path) == ("GET", "/api/v4/projects/demo%2Fdocuments/issues")
            assert headers["PRIVATE-TOKEN"] == local_gitlab.token

    def test_redirect_by_control_route_and_its_checks(self, gl, local_gitlab):
        control = local_gitlab.base_url + "/-/local/redirect"
        armed = gl.session.post(control, json={"count": 2, "location": "/elsewhere",
                                               "status": 307, "methods": ["PUT"]})
        assert armed.status_code == 200
        assert gl.get("~").status_code == 200
        for _ in range(2):
            response = gl.put("~/issues/1", data={"title": "x"}, allow_redirects=False)
            assert (response.status_code, response.headers["Location"]) == (307, "/elsewhere")
        assert gl.put("~/issues/1", data={"title": "x"}).status_code == 404
        for bad in ({"location": "/x", "status": 200}, {"location": ""},
                    {"location": "/x\r\nSet-Cookie: a=b"}, {}):
            assert gl.session.post(control, json=bad).status_code == 400
        with pytest.raises(ValueError):
            local_gitlab.redirect_next(1, "/x", status=404)

    def test_connections_accepted(self, local_gitlab):
        assert local_gitlab.connections_accepted == 0
        first = Client(local_gitlab)
        for _ in range(3):
            first.get("~")
        assert local_gitlab.connections_accepted == 1
        second = Client(local_gitlab)
        second.get("~")
        second.session.close()
        Client(local_gitlab).get("~")
        assert local_gitlab.connections_accepted == 3
        counted = first.session.get(local_gitlab.base_url + "/-/local/connections").json()
        assert counted == {"accepted": 3}
        local_gitlab.reset()
        assert local_gitlab.connections_accepted == 0
        first.get("~")
        assert local_gitlab.connections_accepted == 0

    def test_preparation_can_be_disabled(self):
        server = start(mr_prepare_polls=0, project_path="team/sub/docs", token="t0k")
        try:
            client = Client(server)
            assert client.ok("GET", "~")["namespace"]["full_path"] == "team/sub"
            client.branch("topic")
            client.commit("topic", ("create", "a.md", "a"))
            mr = client.mr("topic")
            assert mr["detailed_merge_status"] == "mergeable"
            assert client.ok("PUT", "~/merge_requests/1/merge")["state"] == "merged"
        finally:
            server.stop()

    def test_concurrent_requests_get_distinct_iids(self, gl):
        import concurrent.futures

        def create(i):
            session = requests.Session()
            session.headers["PRIVATE-TOKEN"] = gl.server.token
            return session.post(gl.url("~/issues"), data={"title": "t%d" % i}).json()["iid"]

        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            iids = list(pool.map(create, range(24)))
        assert sorted(iids) == list(range(1, 25))


@contextlib.contextmanager
def command_line(*args):
    """Run the service's command line; yields (API URL, process)."""
    env = dict(os.environ, PYTHONUNBUFFERED="1")
    process = subprocess.Popen(
        [sys.executable, "-m", "local_gitlab", *args],
        cwd=str(ROOT), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)
    try:
        lines = []
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not any("Ctrl-C" in line for line in lines):
            lines.append(process.stdout.readline())
        text = "".join(lines)
        process.banner = text
        yield re.search(r"(http://127\.0\.0\.1:\d+/api/v4)", text).group(1), process
    finally:
        if process.returncode is None:
            process.send_signal(signal.SIGTERM)
            process.communicate(timeout=10)


@pytest.mark.parametrize("stop_signal", [signal.SIGINT, signal.SIGTERM])
def test_command_line_prints_url_and_token_and_serves(stop_signal):
    with command_line("--token", "cli-token", "--project", "g/p") as (url, process):
        assert "cli-token" in process.banner and "g/p" in process.banner
        response = requests.get(url + "/projects/g%2Fp", headers={"PRIVATE-TOKEN": "cli-token"})
        assert response.json()["path_with_namespace"] == "g/p"
        process.send_signal(stop_signal)
        out, err = process.communicate(timeout=10)
    assert process.returncode == 0, err
    assert "stopped" in out


@pytest.mark.parametrize("args,allowed", [
    ((), 30),
    (("--search-rate-limit", "3"), 3),
    (("--search-rate-limit", "0"), None),
])
def test_command_line_limits_searches_as_gitlab_does(args, allowed):
    with command_line("--token", "t", *args) as (url, process):
        session = requests.Session()
        session.headers["PRIVATE-TOKEN"] = "t"
        issues = url + "/projects/demo%2Fdocuments/issues"
        statuses = [session.get(issues, params={"search": "x"}).status_code
                    for _ in range((allowed or 40) + 1)]
        if allowed is None:
            assert set(statuses) == {200}
        else:
            assert statuses == [200] * allowed + [429]
            assert session.get(issues, params={"search": "x"}).headers["Retry-After"] == "60"
