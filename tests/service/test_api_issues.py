"""Project issues, their discussions and notes (local_gitlab/api_issues.py), driven over real
HTTP."""

import re

import pytest

from conftest import assert_error


# --- issues -------------------------------------------------------------------------


class TestIssues:
    def test_create_get_fields(self, gl):
        m = gl.ok("POST", "~/milestones", data={"title": "v1"})
        issue = gl.ok("POST", "~/issues", data={"title": "  Doc one ", "description": "body", "milestone_id": m["id"]})
        assert issue["title"] == "Doc one"
        assert (issue["iid"], issue["state"], issue["closed_at"]) == (1, "opened", None)
        assert issue["milestone"] == gl.ok("GET", "~/milestones/%d" % m["id"])
        assert issue["type"] == "ISSUE" and issue["labels"] == []
        assert gl.ok("GET", "~/issues/1") == issue
        assert_error(gl.get("~/issues/%d" % issue["id"]), 404, {"message": "404 Not found"})

    @pytest.mark.parametrize(
        "sent,kept",
        [
            ("  Doc  ", "Doc"),
            ("\u00a0Doc\u00a0", "\u00a0Doc\u00a0"),
            ("\u2003Doc\t\n", "\u2003Doc"),
            ("<b>Doc</b>", "<b>Doc</b>"),
        ],
    )
    def test_title_loses_only_what_ruby_strips(self, gl, sent, kept):
        assert gl.ok("POST", "~/issues", data={"title": sent})["title"] == kept
        assert gl.ok("PUT", "~/issues/1", data={"title": sent + " "})["title"] == kept
        gl.branch("topic")
        assert gl.mr("topic", title=sent)["title"] == kept

    def test_description_null_when_unset(self, gl):
        assert gl.ok("POST", "~/issues", data={"title": "t"})["description"] is None

    @pytest.mark.parametrize(
        "data,status,body",
        [
            ({}, 400, {"error": "title is missing"}),
            ({"title": "  "}, 400, {"message": {"title": ["can't be blank"]}}),
            ({"title": "x" * 256}, 400, {"message": {"title": ["is too long (maximum is 255 characters)"]}}),
        ],
    )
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
        assert (reopened["state"], reopened["closed_at"], reopened["description"]) == ("opened", None, "d")

    @pytest.mark.parametrize(
        "data,status,body",
        [
            ({}, 400, None),
            ({"state_event": "open"}, 400, {"error": "state_event does not have a valid value"}),
            ({"title": ""}, 400, {"message": {"title": ["can't be blank"]}}),
        ],
    )
    def test_update_errors(self, gl, data, status, body):
        gl.ok("POST", "~/issues", data={"title": "t"})
        response = gl.put("~/issues/1", data=data)
        assert response.status_code == status
        if body is None:
            assert response.json()["error"].endswith("are missing, at least one parameter must be provided")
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

    TITLES = ["Login bug", "Login bug in checkout", "Checkout login page", "Logout", "notes/2024-05.md", "The and of"]

    @pytest.mark.parametrize(
        "query,expected",
        [
            ("Login bug", ["Login bug", "Login bug in checkout"]),
            ("login", ["Login bug", "Login bug in checkout", "Checkout login page"]),
            ("log", ["Login bug", "Login bug in checkout", "Checkout login page", "Logout"]),
            ("bugs", ["Login bug", "Login bug in checkout"]),
            ("pages", ["Checkout login page"]),
            ("notes/2024-05.md", ["notes/2024-05.md"]),
            ("the and", []),
        ],
    )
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
        gl.ok(
            "PUT",
            "~/issues/1",
            data={"title": "t2", "description": "d", "milestone_id": m["id"], "state_event": "close"},
        )
        discussions = gl.ok("GET", "~/issues/1/discussions")
        assert sorted(d["notes"][0]["body"] for d in discussions) == [
            "changed the description",
            "changed title from **t** to **t2**",
        ]
        for d in discussions:
            assert d["individual_note"] is True
            assert [n["system"] for n in d["notes"]] == [True]
        assert gl.ok("GET", "~/issues/1")["user_notes_count"] == 0

    @pytest.mark.parametrize(
        "change",
        [
            {"state_event": "close"},
            {"milestone_id": "MILESTONE"},
            {"description": "/close"},
            {"description": "/milestone %v1"},
        ],
    )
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
        assert (first["noteable_id"], first["noteable_iid"], first["noteable_type"]) == (issue["id"], 1, "Issue")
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
        assert_error(gl.post(base + "/notes", data={"body": "x"}), 404, {"message": "404 Discussion Not Found"})
        assert_error(gl.get(base + "/notes"), 404, {"message": "404 Notes Not Found"})

    def test_no_route_deletes_a_whole_discussion(self, gl, issue):
        d = gl.ok("POST", "~/issues/1/discussions", data={"body": "x"})
        assert_error(gl.delete("~/issues/1/discussions/%s" % d["id"]), 404, {"error": "404 Not Found"})

    def test_note_routes_ignore_the_discussion_segment(self, gl, issue):
        d = gl.ok("POST", "~/issues/1/discussions", data={"body": "x"})
        note_id = d["notes"][0]["id"]
        wrong = "~/issues/1/discussions/%s/notes/%d" % ("0" * 40, note_id)
        assert gl.ok("GET", wrong)["body"] == "x"
        gl.ok("DELETE", wrong)
        assert gl.ok("GET", "~/issues/1/discussions") == []

    @pytest.mark.parametrize(
        "method,suffix,data,status,body",
        [
            ("GET", "/discussions", None, 404, {"message": "404 Issue Not Found"}),
            ("POST", "/discussions", {"body": "x"}, 404, {"message": "404 Issue Not Found"}),
        ],
    )
    def test_unknown_issue(self, gl, method, suffix, data, status, body):
        assert_error(gl.request(method, "~/issues/7" + suffix, data=data), status, body)

    def test_note_errors(self, gl, issue):
        d = gl.ok("POST", "~/issues/1/discussions", data={"body": "x"})
        note = "~/issues/1/discussions/%s/notes/%d" % (d["id"], d["notes"][0]["id"])
        assert_error(gl.post("~/issues/1/discussions", data={}), 400, {"error": "body is missing"})
        empty = gl.post("~/issues/1/discussions", data={"body": ""})
        assert empty.status_code == 400
        assert empty.json()["message"].startswith("400 Bad request - Note ")
        assert_error(
            gl.put(note, data={}), 400, {"error": "body, resolved are missing, exactly one parameter must be provided"}
        )
        assert_error(
            gl.put(note, data={"body": "a", "resolved": "true"}),
            400,
            {"error": "body, resolved are mutually exclusive"},
        )
        missing = "~/issues/1/discussions/%s/notes/99999" % d["id"]
        for method in ("GET", "PUT", "DELETE"):
            assert_error(gl.request(method, missing, data={"body": "a"}), 404, {"message": "404 Not found"})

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
