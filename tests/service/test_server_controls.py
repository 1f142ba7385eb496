"""What the service offers its tests besides GitLab's API (local_gitlab/server.py): fault
injection, the request log and the other controls, driven over real HTTP."""

import time

import pytest
import requests

from conftest import Client, assert_error
from local_gitlab import LocalGitlab, start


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
        local_gitlab.fail_next(1, 429, methods="GET", path_contains="/wikis", headers={"Retry-After": "3"})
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
            ("GET", "/api/v4/projects/demo%2Fdocuments/issues?state=opened"),
        ]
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
            assert limited.json() == {
                "message": {"error": "This endpoint has been requested too many times. Try again later."}
            }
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
            local_gitlab.redirect_next(1, target, status=301, methods="GET", path_contains="/issues")
            assert gl.post("~/issues", data={"title": "t"}).status_code == 201
            moved = gl.get("~/issues", allow_redirects=False)
            assert (moved.status_code, moved.headers["Location"], moved.content) == (301, target, b"")
            assert gl.ok("GET", "~/issues")[0]["title"] == "t"
            # what a client that follows redirects carries to the other origin
            local_gitlab.redirect_next(1, target)
            followed = gl.get("~/issues")
            assert followed.status_code == 401
            ((method, path, headers, _),) = other.requests_log
            assert (method, path) == ("GET", "/api/v4/projects/demo%2Fdocuments/issues")
            assert headers["PRIVATE-TOKEN"] == local_gitlab.token

    def test_redirect_by_control_route_and_its_checks(self, gl, local_gitlab):
        control = local_gitlab.base_url + "/-/local/redirect"
        armed = gl.session.post(control, json={"count": 2, "location": "/elsewhere", "status": 307, "methods": ["PUT"]})
        assert armed.status_code == 200
        assert gl.get("~").status_code == 200
        for _ in range(2):
            response = gl.put("~/issues/1", data={"title": "x"}, allow_redirects=False)
            assert (response.status_code, response.headers["Location"]) == (307, "/elsewhere")
        assert gl.put("~/issues/1", data={"title": "x"}).status_code == 404
        for bad in ({"location": "/x", "status": 200}, {"location": ""}, {"location": "/x\r\nSet-Cookie: a=b"}, {}):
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
