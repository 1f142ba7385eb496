"""A milestone or milestone issue deleted and created again under the same title, end to end
through the engines: the delete closes the merge request of its branch itself (GitLab would
only later, in the background), and a create that finds one still open between the same
branches takes it instead of failing after the milestone and its branch were made."""

import pytest

from norv_quib_engine_gitlab.engine import GitlabError
from norv_quib_engine_gitlab.ostrel import GitlabMilestoneEngine
from norv_quib_engine_gitlab.tolvar import GitlabMilestoneIssueEngine

PARENT = "Release 1.0"


def milestone_document(gitlab, docs):
    fields = {"target": gitlab.project_path, "name": "Sprint 7", "status": "opened", "validated": False, "owner": "ana"}
    return GitlabMilestoneEngine, docs.Milestone, fields


def issue_document(gitlab, docs):
    parent = {"target": gitlab.project_path, "name": PARENT, "status": "opened", "validated": False}
    GitlabMilestoneEngine.create(docs.Milestone, parent, docs.Milestone.dict_to_id(parent))
    fields = {
        "target": gitlab.project_path,
        "name": "Fix the login page",
        "campaign": PARENT,
        "status": "opened",
        "validated": False,
        "owner": "ana",
    }
    return GitlabMilestoneIssueEngine, docs.Issue, fields


KINDS = {"milestone": milestone_document, "milestone issue": issue_document}


@pytest.fixture(params=sorted(KINDS))
def document(request, gitlab, docs):
    """(engine, document class, fields, identifier) of a document not stored yet."""
    engine, document_class, fields = KINDS[request.param](gitlab, docs)
    return engine, document_class, fields, document_class.dict_to_id(fields)


def open_merge_requests(api, name):
    """The open merge requests whose title ends with the document's title."""
    return [mr for mr in api.json("/merge_requests", state="opened", per_page=100) if mr["title"].endswith(name)]


def merge_request_notes(api, mr):
    return [note["body"] for note in api.json(f"/merge_requests/{mr['iid']}/notes")]


def validate_with_a_commit(engine, document_class, doc_id, mr, gitlab):
    """Commits a file on the merge request's branch and validates: the merge lands it."""
    client = engine.get_connection(document_class)
    client.commit_file(gitlab.project_id, mr["source_branch"], "work.md", "Add work", "done\n")
    assert engine.update(document_class, doc_id, validated=True)["validated"] is True
    assert gitlab.branch_tree(mr["target_branch"])["work.md"] == "done\n"


def test_deleted_and_created_again_under_the_same_title(document, gitlab, api):
    engine, document_class, fields, doc_id = document
    engine.create(document_class, fields, doc_id)
    [first] = open_merge_requests(api, fields["name"])
    before = len(gitlab.requests_log)
    engine.delete(document_class, doc_id)
    # the delete closed the merge request itself, before the branch went
    sent = [(method, path.split("?")[0], body) for method, path, _, body in gitlab.requests_log[before:]]
    closed = sent.index(
        ("PUT", f"/api/v4/projects/{gitlab.project_id}/merge_requests/{first['iid']}", b"state_event=close")
    )
    deleted = [n for n, (method, path, _) in enumerate(sent) if method == "DELETE" and "/branches/" in path]
    assert deleted and closed < deleted[0]
    assert open_merge_requests(api, fields["name"]) == []
    assert not any(body.startswith("deleted source branch") for body in merge_request_notes(api, first))

    changed = {**fields, "owner": "bo"}
    engine.create(document_class, changed, doc_id)
    assert engine.get(document_class, doc_id) == {**changed, "_id": doc_id}
    [second] = open_merge_requests(api, fields["name"])
    assert second["iid"] != first["iid"]
    validate_with_a_commit(engine, document_class, doc_id, second, gitlab)


def test_created_again_after_a_delete_that_left_the_branch(document, gitlab, api):
    engine, document_class, fields, doc_id = document
    engine.create(document_class, fields, doc_id)
    [first] = open_merge_requests(api, fields["name"])
    # the document goes, then the close of its merge request fails: branch and merge request stay
    gitlab.fail_next(1, 500, methods="PUT", path_contains="/merge_requests/")
    with pytest.raises(GitlabError):
        engine.delete(document_class, doc_id)
    assert engine.get(document_class, doc_id) == {}
    assert [mr["iid"] for mr in open_merge_requests(api, fields["name"])] == [first["iid"]]

    engine.create(document_class, fields, doc_id)
    assert engine.get(document_class, doc_id) == {**fields, "_id": doc_id}
    found = open_merge_requests(api, fields["name"])
    if engine is GitlabMilestoneEngine:
        # the same branch: its merge request is taken again, now for the new milestone
        [again] = found
        milestone = [m for m in api.json("/milestones") if m["title"] == fields["name"]][0]
        assert (again["iid"], again["milestone"]["id"]) == (first["iid"], milestone["id"])
    else:
        # the new issue has a number, and so a branch, of its own
        [again] = [mr for mr in found if mr["iid"] != first["iid"]]
    validate_with_a_commit(engine, document_class, doc_id, again, gitlab)
