"""Merge requests: preparation, mergeability, merging and what it closes
(local_gitlab/api_merge_requests.py), driven over real HTTP."""

import pytest

from conftest import Client, assert_error
from local_gitlab import LocalGitlab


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
        assert_error(gl.put("~/merge_requests/1/merge"), 405, {"message": "405 Method Not Allowed"})
        # the one read that still sees the merge request unprepared
        assert gl.ok("GET", "~/merge_requests/1/commits") == []
        ready = gl.ok("GET", "~/merge_requests/1")
        assert (ready["merge_status"], ready["detailed_merge_status"]) == ("can_be_merged", "mergeable")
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
        assert (mr["iid"], mr["state"], mr["draft"], mr["work_in_progress"]) == (1, "opened", False, False)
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
        assert_error(gl.put("~/merge_requests/1/merge"), 405, {"message": "405 Method Not Allowed"})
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

    @pytest.mark.parametrize(
        "setting,status,body",
        [
            (None, 405, {"message": "405 Method Not Allowed"}),
            (405, 405, {"message": "405 Method Not Allowed"}),
            (422, 422, {"message": "Branch cannot be merged"}),
        ],
    )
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
                "cannot_be_merged",
                True,
                "conflict",
            )
            # the conflict is answered before a stale sha is
            assert_error(gl.put("~/merge_requests/1/merge", data={"sha": "0" * 40}), status, body)
            assert gl.raw("topic.md") == "different\n"

    def test_conflict_setting_is_checked(self):
        with pytest.raises(ValueError):
            LocalGitlab(merge_conflict_status=406)

    def test_no_commits_keeps_the_title_and_cannot_be_merged(self, gl):
        gl.branch("empty")
        mr = gl.mr("empty", title="Nothing yet")
        assert (mr["title"], mr["draft"], mr["work_in_progress"]) == ("Nothing yet", False, False)
        mr = gl.ready_mr(1)
        assert (mr["detailed_merge_status"], mr["merge_status"], mr["has_conflicts"]) == (
            "commits_status",
            "cannot_be_merged",
            True,
        )
        assert_error(gl.put("~/merge_requests/1/merge"), 405, {"message": "405 Method Not Allowed"})
        gl.commit("empty", ("create", "e.md", "e"))
        mr = gl.ready_mr(1)
        assert (mr["detailed_merge_status"], mr["has_conflicts"]) == ("mergeable", False)
        assert gl.ok("PUT", "~/merge_requests/1/merge")["state"] == "merged"

    def test_draft_is_not_mergeable_before_anything_else(self, gl):
        gl.branch("empty")
        gl.mr("empty", title="Draft: Nothing yet")
        mr = gl.ready_mr(1)
        assert (mr["draft"], mr["detailed_merge_status"], mr["merge_status"]) == (
            True,
            "draft_status",
            "cannot_be_merged",
        )
        assert gl.put("~/merge_requests/1/merge").status_code == 405

    @pytest.mark.parametrize(
        "data,status,body",
        [
            (
                {"source_branch": "topic", "target_branch": "topic", "title": "t"},
                422,
                {"message": ["You can't use same project/branch for source and target"]},
            ),
            (
                {"source_branch": "nope", "target_branch": "main", "title": "t"},
                422,
                {"message": ['Source branch "nope" does not exist']},
            ),
            ({"source_branch": "topic", "target_branch": "main"}, 400, {"error": "title is missing"}),
            ({"title": "t"}, 400, {"error": "source_branch is missing, target_branch is missing"}),
        ],
    )
    def test_create_errors(self, gl, topic, data, status, body):
        assert_error(gl.post("~/merge_requests", data=data), status, body)

    def test_duplicate_open_merge_request(self, gl, topic):
        gl.mr(topic)
        assert_error(
            gl.post("~/merge_requests", data={"source_branch": topic, "target_branch": "main", "title": "again"}),
            409,
            {"message": ["Another open merge request already exists for this source branch: !1"]},
        )
        gl.ok("PUT", "~/merge_requests/1", data={"state_event": "close"})
        assert gl.mr(topic)["iid"] == 2

    def test_closed_cannot_be_merged(self, gl, topic):
        gl.mr(topic)
        gl.ready_mr(1)
        closed = gl.ok("PUT", "~/merge_requests/1", data={"state_event": "close"})
        assert closed["state"] == "closed" and closed["closed_at"]
        assert gl.put("~/merge_requests/1/merge").status_code == 405
        assert gl.ok("PUT", "~/merge_requests/1", data={"state_event": "reopen"})["state"] == ("opened")

    def test_stale_sha(self, gl, topic):
        gl.mr(topic)
        head = gl.ready_mr(1)["sha"]
        assert_error(
            gl.put("~/merge_requests/1/merge", data={"sha": "0" * 40}),
            409,
            {"message": "SHA does not match HEAD of source branch: %s" % head},
        )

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

    @pytest.mark.parametrize(
        "where,text,closed",
        [
            ("title", "Closes #1", [1]),
            ("title", "fixes #2", [2]),
            ("description", "Resolves #1, #2 and #3", [1, 2, 3]),
            ("description", "Implements: issue #3", [3]),
            ("description", "Fixing #1\n\nCloses #9", [1]),
            ("commit", "Add it\n\nResolving #2", [2]),
            ("description", "See #1, refs #2", []),
            ("description", "CLOSES #1", []),
            ("description", "Closes#1", []),
        ],
    )
    def test_merge_into_default_branch_closes_named_issues(self, gl, where, text, closed):
        for title in ("one", "two", "three"):
            gl.ok("POST", "~/issues", data={"title": title})
        gl.branch("work")
        gl.commit("work", ("create", "w.md", "w"), message=text if where == "commit" else "Add it")
        gl.mr("work", title=text if where == "title" else "Work", description=text if where == "description" else None)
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
        assert commit["message"] == (
            "Merge branch 'work' into 'main'\n\nWork\n\nCloses #1, #2, and #3\n\nSee merge request demo/documents!1"
        )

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
            ("deleted source branch `topic`", True, "MergeRequest")
        ]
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
        assert commit["message"] == (
            "Merge branch '1-doc' into 'stable'\n\nFixes #1\n\nSee merge request demo/documents!1"
        )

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
