"""What every engine of the milestone and issue modules does when GitLab fails a read or a
delete, end to end against the local GitLab: the failure reaches the caller as GitlabError,
and the stored document stays whole where it was."""

from urllib.parse import quote

import pytest

from norv_quib_engine_gitlab.engine import GitlabError
from norv_quib_engine_gitlab.ostrel import GitlabMilestoneEngine
from norv_quib_engine_gitlab.tolvar import GitlabIssueEngine, GitlabMilestoneIssueEngine

MILESTONE = "Release 1.0"


class Kind:
    """One engine: its class, the document class it is used with, the GitLab collection that
    holds its documents, and how its branch (if it has one) is named."""

    def __init__(self, engine, document, collection, branch=None):
        self.engine, self.document, self.collection, self.branch = engine, document, collection, branch


KINDS = {
    "milestone": Kind(GitlabMilestoneEngine, "Milestone", "/milestones",
                      lambda con, held: con.get_milestone_branch_name(held["title"])),
    "issue": Kind(GitlabIssueEngine, "Issue", "/issues"),
    "milestone issue": Kind(GitlabMilestoneIssueEngine, "Issue", "/issues",
                            lambda con, held: con.get_issue_branch_name(held["title"], held["iid"])),
}


def held(api, kind, title):
    """The GitLab object that holds the document titled `title`, or None."""
    found = [item for item in api.json(kind.collection, state="all", per_page=100) if item["title"] == title]
    assert len(found) <= 1, found
    return found[0] if found else None


def branch_exists(api, name):
    return api.get("/repository/branches/" + quote(name, safe="")).status_code == 200


def methods_sent(gitlab, since):
    return [method for method, *_ in gitlab.requests_log[since:]]


@pytest.fixture(params=KINDS)
def stored(request, gitlab, docs):
    """One stored document of each engine: (kind, document class, identifier, fields)."""
    kind = KINDS[request.param]
    document_class = getattr(docs, kind.document)
    fields = {"target": gitlab.project_path, "name": "Fix the login page", "status": "opened",
              "validated": False, "owner": "ana"}
    if kind.engine is GitlabMilestoneIssueEngine:
        parent = {"target": gitlab.project_path, "name": MILESTONE}
        GitlabMilestoneEngine.create(docs.Milestone, parent, docs.Milestone.dict_to_id(parent))
        fields["campaign"] = MILESTONE
    doc_id = document_class.dict_to_id(fields)
    assert kind.engine.create(document_class, fields, doc_id) == doc_id
    return kind, document_class, doc_id, fields


OPERATIONS = {
    "get": lambda engine, cls, doc_id: engine.get(cls, doc_id),
    "fetch": lambda engine, cls, doc_id: list(engine.fetch(cls, doc_id)),
    "update": lambda engine, cls, doc_id: engine.update(cls, doc_id, owner="mallory", status="closed"),
    "delete": lambda engine, cls, doc_id: engine.delete(cls, doc_id),
}


@pytest.mark.parametrize("operation", OPERATIONS)
@pytest.mark.parametrize("status", [500, 403])
def test_a_failed_read_raises_and_nothing_is_written(stored, gitlab, api, operation, status):
    kind, document_class, doc_id, fields = stored
    before = held(api, kind, fields["name"])
    since = len(gitlab.requests_log)
    gitlab.fail_next(1, status, methods=["GET"], path_contains=f"{kind.collection}/")
    with pytest.raises(GitlabError) as caught:
        OPERATIONS[operation](kind.engine, document_class, doc_id)
    assert caught.value.status_code == status
    # neither taken for a missing document nor rewritten from the failed read
    assert set(methods_sent(gitlab, since)) == {"GET"}
    after = held(api, kind, fields["name"])
    assert (after["description"], after["state"]) == (before["description"], before["state"])
    assert kind.engine.get(document_class, doc_id) == {**fields, "_id": doc_id}


@pytest.mark.parametrize("status", [500, 401])
def test_a_failed_delete_raises_and_leaves_the_document_in_place(stored, gitlab, api, docs, status):
    kind, document_class, doc_id, fields = stored
    before = held(api, kind, fields["name"])
    gitlab.fail_next(1, status, methods=["DELETE"], path_contains=f"{kind.collection}/")
    with pytest.raises(GitlabError) as caught:
        kind.engine.delete(document_class, doc_id)
    assert caught.value.status_code == status
    assert held(api, kind, fields["name"]) == before
    assert kind.engine.get(document_class, doc_id) == {**fields, "_id": doc_id}
    if kind.branch is not None:
        con = kind.engine.get_connection(document_class)
        assert branch_exists(api, kind.branch(con, before))
    # once GitLab answers again, the same delete goes through
    assert kind.engine.delete(document_class, doc_id) is None
    assert held(api, kind, fields["name"]) is None
    assert kind.engine.get(document_class, doc_id) == {}


def test_a_document_gitlab_does_not_know_still_reads_as_missing(stored, gitlab):
    kind, document_class, doc_id, fields = stored
    missing = document_class.dict_to_id({**fields, "name": "Nowhere"})
    since = len(gitlab.requests_log)
    assert kind.engine.get(document_class, missing) == {}
    assert list(kind.engine.fetch(document_class, missing)) == []
    assert kind.engine.delete(document_class, missing) is None
    assert "DELETE" not in methods_sent(gitlab, since)
