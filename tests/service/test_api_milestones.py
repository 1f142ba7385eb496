"""Projects and project milestones (local_gitlab/api_milestones.py), driven over real HTTP."""

import pytest

from conftest import assert_error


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

    @pytest.mark.parametrize(
        "sent,kept",
        [
            ("<b>v1</b> release", "v1 release"),
            ("x<script>alert(1)</script>y<style>p{}</style>", "xy"),
            ("Tom &amp; Jerry &lt;3", "Tom & Jerry <3"),
            ("a < b", "a < b"),
            ("<p>one</p><p>two</p>", "one  two"),
            ("release <i", "release"),
            ("\u00a0v2\u2003", "\u00a0v2\u2003"),
            ("\t\v\f v3 \r\n", "v3"),
        ],
    )
    def test_title_is_sanitized_then_stripped_as_ruby_does(self, gl, sent, kept):
        assert gl.ok("POST", "~/milestones", data={"title": sent})["title"] == kept
        assert [m["title"] for m in gl.ok("GET", "~/milestones", params={"title": kept})] == [kept]

    @pytest.mark.parametrize(
        "title,update_status",
        [
            ("", 200),
            ("  ", 200),
            ("\u00a0", 200),
            # not blank as sent: assigned, and blank once sanitized
            ("<b></b>", 400),
        ],
    )
    def test_blank_title(self, gl, title, update_status):
        response = gl.post("~/milestones", data={"title": title})
        assert response.status_code == 400
        assert response.json()["message"].startswith("Failed to create milestone")
        m = gl.ok("POST", "~/milestones", data={"title": "kept"})
        response = gl.put("~/milestones/%d" % m["id"], data={"title": title})
        assert response.status_code == update_status
        assert gl.ok("GET", "~/milestones/%d" % m["id"])["title"] == "kept"

    @pytest.mark.parametrize(
        "start,due,ok",
        [
            ("2024-01-01", "2024-01-02", True),
            ("2024-01-02", "2024-01-02", False),
            ("2024-01-03", "2024-01-02", False),
            ("", "2024-01-02", True),
        ],
    )
    def test_due_date_must_be_later_than_start_date(self, gl, start, due, ok):
        response = gl.post("~/milestones", data={"title": "v1", "start_date": start, "due_date": due})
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

    @pytest.mark.parametrize(
        "data,error",
        [
            (
                {},
                "title, description, start_date, due_date, state_event are missing, "
                "at least one parameter must be provided",
            ),
            ({"state_event": "reopen"}, "state_event does not have a valid value"),
        ],
    )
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
