"""Quick actions in descriptions and note bodies (local_gitlab/quick_actions.py), driven over
real HTTP."""

import pytest

from conftest import assert_error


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
        issue = gl.ok(
            "PUT", "~/issues/1", data={"title": "plain", "description": 'Body\n/title From command\n/milestone %"v 1"'}
        )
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

    @pytest.mark.parametrize(
        "text,kept,state",
        [
            ("Text\r\n/CLOSE\r\n", "Text", "closed"),
            ("Text\n/Close", "Text", "closed"),
            ("a\r\nb  \n\n", "a\nb", "opened"),
            ("trailing\t \u00a0", "trailing\t \u00a0", "opened"),
            ("\u00a0lead\n", "\u00a0lead", "opened"),
            ("/closed", "/closed", "opened"),
        ],
    )
    def test_text_loses_carriage_returns_and_trailing_whitespace(self, gl, text, kept, state):
        issue = gl.ok("POST", "~/issues", data={"title": "t", "description": text})
        assert (issue["description"], issue["state"]) == (kept, state)
        d = gl.ok("POST", "~/issues/1/discussions", data={"body": "note " + text})
        assert d["notes"][0]["body"] == "note " + kept

    @pytest.mark.parametrize(
        "sent,kept",
        [
            ("a\r\nb \n", "a\nb"),
            ("x\r\n/DRAFT\r\n", "x"),
            ("\u00a0", "\u00a0"),
        ],
    )
    def test_merge_request_description_loses_them_too(self, gl, sent, kept):
        gl.branch("topic")
        assert gl.mr("topic", description=sent)["description"] == kept
        updated = gl.ok("PUT", "~/merge_requests/1", data={"description": sent + "\r\n "})
        assert updated["description"] == kept

    def test_editing_a_note_runs_its_commands(self, gl):
        gl.ok("POST", "~/issues", data={"title": "t"})
        d = gl.ok("POST", "~/issues/1/discussions", data={"body": "first"})
        second = gl.ok("POST", "~/issues/1/discussions/%s/notes" % d["id"], data={"body": "second"})
        base = "~/issues/1/discussions/%s/notes/" % d["id"]
        edited = gl.ok("PUT", base + str(d["notes"][0]["id"]), data={"body": "first, edited\r\n/title Renamed\n"})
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
        assert [x["notes"][0]["system"] for x in gl.ok("GET", "~/issues/1/discussions")] == [True]
        assert_error(gl.get("~/issues/1/discussions/%s" % d["id"]), 404, {"message": "404 Discussion Not Found"})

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
