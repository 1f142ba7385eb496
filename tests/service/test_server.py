"""The service's request plumbing (local_gitlab/server.py, routing.py, params.py and core.py),
driven over real HTTP: authentication, routing, parameters, pagination and the HTTP layer."""

import re
import socket
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

from conftest import Client, assert_error, enc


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
    @pytest.mark.parametrize("carrier", ["none", "empty header", "empty bearer", "empty query"])
    def test_anonymous_requests(self, local_gitlab, method, path, body, carrier):
        gl = Client(local_gitlab)
        gl.ok("POST", "~/issues", data={"title": "t"})
        client = Client(local_gitlab, token=False)
        headers = {"none": {}, "empty header": {"PRIVATE-TOKEN": ""}, "empty bearer": {"Authorization": "Bearer "}}.get(
            carrier, {}
        )
        params = {"private_token": ""} if carrier == "empty query" else {}
        # a payload every write here would take from a caller with the token
        payload = {
            "title": "x",
            "content": "x",
            "branch": "main",
            "commit_message": "m",
            "actions[][action]": "create",
            "actions[][file_path]": "a.md",
            "actions[][content]": "a",
        }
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
        assert_error(client.get("~/issues", params={"state": "x"}), 400, {"error": "state does not have a valid value"})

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

    @pytest.mark.parametrize(
        "path,body",
        [
            ("/projects/demo/documents", {"error": "404 Not Found"}),
            ("/projects/documents", {"message": "404 Project Not Found"}),
            ("/projects/demo%2Fnothing", {"message": "404 Project Not Found"}),
            ("/projects/999", {"message": "404 Project Not Found"}),
            ("/projects/demo%2Fdocuments/nothing", {"error": "404 Not Found"}),
            ("/version/nothing", {"error": "404 Not Found"}),
        ],
    )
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
        issue = gl.ok("POST", "~/issues?title=From+query", data={"milestone_id": str(milestone["id"])})
        assert issue["title"] == "From query"
        assert issue["milestone"]["id"] == milestone["id"]
        issue = gl.ok("POST", "~/issues?title=query", json={"title": "body wins"})
        assert issue["title"] == "body wins"

    @pytest.mark.parametrize(
        "value,error",
        [
            ("abc", "milestone_id is invalid"),
            ("1.5", "milestone_id is invalid"),
        ],
    )
    def test_integer_coercion_errors(self, gl, value, error):
        assert_error(gl.post("~/issues", data={"title": "t", "milestone_id": value}), 400, {"error": error})

    @pytest.mark.parametrize(
        "path,error",
        [
            ("~/issues/abc", "issue_iid is invalid"),
            ("/projects/999/issues/abc", "issue_iid is invalid"),
            ("~/milestones/abc", "milestone_id is invalid"),
            ("~/merge_requests/1x/commits", "merge_request_iid is invalid"),
            ("~/issues/1/discussions/%s/notes/x" % ("0" * 40), "note_id is invalid"),
        ],
    )
    def test_non_integer_path_id(self, gl, path, error):
        assert_error(gl.get(path), 400, {"error": error})


# --- pagination ---------------------------------------------------------------------


class TestPagination:
    @pytest.fixture
    def five(self, gl):
        return [gl.ok("POST", "~/milestones", data={"title": "M%d" % i}) for i in range(5)]

    @pytest.mark.parametrize(
        "page,titles,next_page,prev_page",
        [
            (1, ["M4", "M3"], "2", ""),
            (2, ["M2", "M1"], "3", "1"),
            (3, ["M0"], "", "2"),
            (4, [], "", ""),
        ],
    )
    def test_pages_and_headers(self, gl, five, page, titles, next_page, prev_page):
        response = gl.get("~/milestones", params={"state": "active", "per_page": 2, "page": page})
        assert [m["title"] for m in response.json()] == titles
        h = response.headers
        assert (h["X-Page"], h["X-Per-Page"], h["X-Total"], h["X-Total-Pages"]) == (str(page), "2", "5", "3")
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
    @pytest.mark.parametrize(
        "framing",
        [
            "Content-Length: abc",
            "Content-Length: -5",
            "Content-Length: 1e3",
            "Content-Length: 3\r\nContent-Length: 4",
            "Transfer-Encoding: chunked",
        ],
    )
    def test_unreadable_body_length_is_400_not_a_dropped_connection(self, local_gitlab, capfd, framing):
        body = "zz\r\nabc\r\n0\r\n\r\n" if "chunked" in framing else "abc"
        head = (
            "POST /api/v4/projects/1/issues HTTP/1.1\r\nHost: x\r\nPRIVATE-TOKEN: %s\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n%s\r\n\r\n%s" % (local_gitlab.token, framing, body)
        ).encode()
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
