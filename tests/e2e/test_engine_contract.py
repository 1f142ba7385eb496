"""What every engine of the milestone and issue modules does alike, end to end against the
local GitLab: one table of engines drives the writes, reads, fetches and deletes of a stored
document, and what happens when GitLab fails one of them (the failure reaches the caller as
GitlabError, and the stored document stays whole where it was). What an engine does on its
own is in its module's end-to-end file."""

from urllib.parse import quote

import pytest

from norv_quib_engine_gitlab.engine import GitlabError
from norv_quib_engine_gitlab.ostrel import GitlabMilestoneEngine
from norv_quib_engine_gitlab.tolvar import GitlabIssueEngine, GitlabMilestoneIssueEngine

MILESTONE = "Release 1.0"


class Kind:
    """One engine: its class, the document class it is used with, the GitLab collection that
    holds its documents, the state GitLab shows for an open one, and how its branch (if it has
    one) is named."""

    def __init__(self, engine, document, collection, open_state, branch=None):
        self.engine, self.document, self.collection, self.branch = engine, document, collection, branch
        self.states = {"opened": open_state, "closed": "closed"}


KINDS = {
    "milestone": Kind(GitlabMilestoneEngine, "Milestone", "/milestones", "active",
                      lambda con, held: con.get_milestone_branch_name(held["title"])),
    "issue": Kind(GitlabIssueEngine, "Issue", "/issues", "opened"),
    "milestone issue": Kind(GitlabMilestoneIssueEngine, "Issue", "/issues", "opened",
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
              "validated": False, "owner": "ana", "steps": [1, 2.5, None, {"ok": True}],
              "note": "Grüße \"quoted\"\n/close"}
    if kind.engine is GitlabMilestoneIssueEngine:
        parent = {"target": gitlab.project_path, "name": MILESTONE}
        GitlabMilestoneEngine.create(docs.Milestone, parent, docs.Milestone.dict_to_id(parent))
        fields["campaign"] = MILESTONE
    doc_id = document_class.dict_to_id(fields)
    assert kind.engine.create(document_class, fields, doc_id) == doc_id
    return kind, document_class, doc_id, fields


# --- writes, reads and deletes ---------------------------------------------------------------


def test_the_stored_document_reads_back_whole(stored, api):
    kind, document_class, doc_id, fields = stored
    assert kind.engine.get(document_class, doc_id) == {**fields, "_id": doc_id}
    # the "/close" line inside a field is data, not a quick action
    assert held(api, kind, fields["name"])["state"] == kind.states["opened"]


def test_set_rewrites_the_description_but_never_the_state(stored, api):
    kind, document_class, doc_id, fields = stored
    assert kind.engine.set(document_class, doc_id, {**fields, "owner": "bo", "status": "closed"}) == doc_id
    assert held(api, kind, fields["name"])["state"] == kind.states["opened"]
    assert kind.engine.get(document_class, doc_id) == {**fields, "owner": "bo", "status": "closed", "_id": doc_id}


@pytest.mark.parametrize("steps", [
    ["closed", "opened"],
    ["opened"],
    ["closed", "closed", "opened"],
])
def test_update_closes_and_opens_again(stored, api, steps):
    kind, document_class, doc_id, fields = stored
    for status in steps:
        result = kind.engine.update(document_class, doc_id, status=status)
        assert result["status"] == status
        assert held(api, kind, fields["name"])["state"] == kind.states[status]


def test_update_without_status_keeps_the_state(stored, api):
    kind, document_class, doc_id, fields = stored
    kind.engine.update(document_class, doc_id, status="closed")
    kind.engine.update(document_class, doc_id, owner="cy")
    assert held(api, kind, fields["name"])["state"] == "closed"


def test_update_merges_keywords_into_the_stored_fields(stored):
    kind, document_class, doc_id, fields = stored
    result = kind.engine.update(document_class, doc_id, owner="bo", priority=3)
    expected = {**fields, "owner": "bo", "priority": 3, "_id": doc_id}
    assert result == expected
    assert kind.engine.get(document_class, doc_id) == expected


@pytest.mark.parametrize("key, value", [("name", "Another one"), ("target", "other/project")])
def test_update_refuses_keywords_that_name_another_document(stored, gitlab, key, value):
    kind, document_class, doc_id, fields = stored
    since = len(gitlab.requests_log)
    with pytest.raises(ValueError, match=f"keyword '{key}' does not match the document identifier"):
        kind.engine.update(document_class, doc_id, owner="mallory", **{key: value})
    assert methods_sent(gitlab, since) == []
    assert kind.engine.get(document_class, doc_id)["owner"] == "ana"
    # the identifier's own values are fine
    assert kind.engine.update(document_class, doc_id, **{key: fields[key]})[key] == fields[key]


def test_fetch_yields_only_stored_documents_in_order(stored, gitlab):
    kind, document_class, doc_id, fields = stored
    missing = document_class.dict_to_id({**fields, "name": "Nowhere"})
    since = len(gitlab.requests_log)
    pairs = kind.engine.fetch(document_class, missing, doc_id, missing, doc_id)
    assert methods_sent(gitlab, since) == []
    assert list(pairs) == [(doc_id, {**fields, "_id": doc_id})] * 2


def test_delete_removes_the_document_and_a_second_delete_sends_nothing(stored, gitlab, api):
    kind, document_class, doc_id, fields = stored
    before = held(api, kind, fields["name"])
    assert kind.engine.delete(document_class, doc_id) is None
    assert held(api, kind, fields["name"]) is None
    if kind.branch is not None:
        con = kind.engine.get_connection(document_class)
        assert not branch_exists(api, kind.branch(con, before))
    assert kind.engine.get(document_class, doc_id) == {}
    since = len(gitlab.requests_log)
    assert kind.engine.delete(document_class, doc_id) is None
    assert "DELETE" not in methods_sent(gitlab, since)


def test_a_warm_get_makes_one_request(stored, gitlab):
    kind, document_class, doc_id, _ = stored
    kind.engine.get(document_class, doc_id)
    since = len(gitlab.requests_log)
    kind.engine.get(document_class, doc_id)
    assert methods_sent(gitlab, since) == ["GET"]


@pytest.mark.parametrize("kind", KINDS)
def test_a_missing_document_reads_as_empty_and_cannot_be_written(gitlab, docs, api, kind):
    kind = KINDS[kind]
    document_class = getattr(docs, kind.document)
    doc_id = document_class.dict_to_id({"target": gitlab.project_path, "name": "Ghost"})
    assert kind.engine.get(document_class, doc_id) == {}
    # the write goes to an id that does not exist, and GitLab refuses it
    with pytest.raises(GitlabError):
        kind.engine.set(document_class, doc_id, {"owner": "x"})
    with pytest.raises(GitlabError):
        kind.engine.update(document_class, doc_id, owner="x")
    assert held(api, kind, "Ghost") is None


# --- GitLab failing ----------------------------------------------------------------------------


OPERATIONS = {
    "get": lambda engine, cls, doc_id, fields: engine.get(cls, doc_id),
    "fetch": lambda engine, cls, doc_id, fields: list(engine.fetch(cls, doc_id)),
    "set": lambda engine, cls, doc_id, fields: engine.set(cls, doc_id, {**fields, "owner": "mallory"}),
    "update": lambda engine, cls, doc_id, fields: engine.update(cls, doc_id, owner="mallory"),
    "close": lambda engine, cls, doc_id, fields: engine.update(cls, doc_id, status="closed"),
    "delete": lambda engine, cls, doc_id, fields: engine.delete(cls, doc_id),
}


@pytest.mark.parametrize("failing, operation", [
    # a failed read is neither taken for a missing document nor written over
    ("GET", "get"),
    ("GET", "fetch"),
    ("GET", "update"),
    ("GET", "close"),
    ("GET", "delete"),
    ("PUT", "set"),
    ("PUT", "update"),
    ("PUT", "close"),
])
@pytest.mark.parametrize("status", [500, 403])
def test_a_failed_request_raises_and_the_document_stays_whole(stored, gitlab, api, failing, operation, status):
    kind, document_class, doc_id, fields = stored
    before = held(api, kind, fields["name"])
    since = len(gitlab.requests_log)
    gitlab.fail_next(1, status, methods=[failing], path_contains=f"{kind.collection}/")
    with pytest.raises(GitlabError) as caught:
        OPERATIONS[operation](kind.engine, document_class, doc_id, fields)
    assert caught.value.status_code == status
    # nothing is sent after the failed request
    assert methods_sent(gitlab, since)[-1] == failing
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
