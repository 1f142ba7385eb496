"""The milestone engine end to end: real base module, real requests, the local GitLab."""

from urllib.parse import quote

import pytest

from norv_quib_engine_gitlab.engine import GitlabError
from norv_quib_engine_gitlab.ostrel import GitlabMilestoneEngine as Engine


@pytest.fixture
def milestone(gitlab, docs):
    """A stored milestone document: (document class, identifier, fields)."""
    fields = {"target": gitlab.project_path, "name": "Release 1.0", "status": "opened", "validated": False,
              "owner": "ana", "steps": [1, 2.5, None, {"ok": True}], "note": "Grüße \"quoted\"\n/close"}
    doc_id = docs.Milestone.dict_to_id(fields)
    assert Engine.create(docs.Milestone, fields, doc_id) == doc_id
    return docs.Milestone, doc_id, fields


def milestone_json(api, title):
    found = [m for m in api.json("/milestones", state="all") if m["title"] == title]
    assert len(found) <= 1
    return found[0] if found else None


def branch_exists(api, name):
    return api.get("/repository/branches/" + quote(name, safe="")).status_code == 200


def merge_requests(api, title):
    return [mr for mr in api.json("/merge_requests", state="all") if mr["title"].endswith(title)]


def client(docs):
    return Engine.get_connection(docs.Milestone)


def test_create_stores_the_fields_and_opens_a_branch_and_merge_request(milestone, api, docs):
    document_class, doc_id, fields = milestone
    stored = milestone_json(api, "Release 1.0")
    assert stored["state"] == "active"
    con = client(docs)
    branch = con.get_milestone_branch_name("Release 1.0")
    assert branch_exists(api, branch)
    [mr] = merge_requests(api, con.get_milestone_mr_name("Release 1.0"))
    assert mr["source_branch"] == branch and mr["target_branch"] == "main"
    assert mr["milestone"]["id"] == stored["id"]
    assert Engine.get(document_class, doc_id) == {**fields, "_id": doc_id}


def test_create_without_identifier_returns_none_and_stores_a_findable_document(gitlab, docs):
    keys = {"target": gitlab.project_path, "name": "M"}
    assert Engine.create(docs.Milestone, keys) is None
    doc_id = docs.Milestone.dict_to_id(keys)
    # a document with no fields beyond its keys still reads back, so it can be deleted
    assert Engine.get(docs.Milestone, doc_id) == {**keys, "_id": doc_id}
    Engine.delete(docs.Milestone, doc_id)
    assert Engine.get(docs.Milestone, doc_id) == {}


def test_set_rewrites_the_description_but_never_the_state(milestone, api):
    document_class, doc_id, fields = milestone
    assert Engine.set(document_class, doc_id, {**fields, "owner": "bo", "status": "closed"}) == doc_id
    assert milestone_json(api, "Release 1.0")["state"] == "active"
    assert Engine.get(document_class, doc_id)["owner"] == "bo"


@pytest.mark.parametrize("steps", [
    [("closed", "closed"), ("opened", "active")],
    [("opened", "active")],
    [("closed", "closed"), ("closed", "closed")],
])
def test_update_closes_and_reactivates(milestone, api, steps):
    document_class, doc_id, _ = milestone
    for status, state in steps:
        result = Engine.update(document_class, doc_id, status=status)
        assert result["status"] == status
        assert milestone_json(api, "Release 1.0")["state"] == state


def test_validation_without_commits_deletes_the_branch(milestone, api, docs):
    document_class, doc_id, _ = milestone
    con = client(docs)
    result = Engine.update(document_class, doc_id, validated=True)
    assert result["validated"] is True
    assert not branch_exists(api, con.get_milestone_branch_name("Release 1.0"))
    [mr] = merge_requests(api, con.get_milestone_mr_name("Release 1.0"))
    assert mr["state"] != "merged"


def test_validation_with_commits_merges_the_merge_request(milestone, api, docs, gitlab):
    document_class, doc_id, _ = milestone
    con = client(docs)
    branch = con.get_milestone_branch_name("Release 1.0")
    con.commit_file(gitlab.project_id, branch, "notes/release.md", "Add release notes", "# 1.0\n")
    Engine.update(document_class, doc_id, validated=True)
    [mr] = merge_requests(api, con.get_milestone_mr_name("Release 1.0"))
    assert mr["state"] == "merged"
    assert con.get_file_content(gitlab.project_id, "main", "notes/release.md") == "# 1.0\n"
    # a document already validated is not cleaned up twice
    before = len(gitlab.requests_log)
    Engine.update(document_class, doc_id, validated=True, owner="cy")
    paths = [path for method, path, *_ in gitlab.requests_log[before:]]
    assert not any("merge_requests" in path or "branches" in path for path in paths)


def test_update_refuses_keywords_that_name_another_milestone(milestone, gitlab):
    document_class, doc_id, _ = milestone
    before = len(gitlab.requests_log)
    with pytest.raises(ValueError, match="keyword 'name' does not match the document identifier"):
        Engine.update(document_class, doc_id, name="Release 2.0")
    assert len(gitlab.requests_log) == before
    # the same values are fine
    assert Engine.update(document_class, doc_id, name="Release 1.0")["name"] == "Release 1.0"


def test_fetch_yields_only_stored_documents(milestone, gitlab):
    document_class, doc_id, fields = milestone
    missing = document_class.dict_to_id({"target": gitlab.project_path, "name": "Nowhere"})
    pairs = list(Engine.fetch(document_class, missing, doc_id, missing))
    assert pairs == [(doc_id, {**fields, "_id": doc_id})]


def test_delete_removes_milestone_and_branch(milestone, api, docs, gitlab):
    document_class, doc_id, _ = milestone
    branch = client(docs).get_milestone_branch_name("Release 1.0")
    assert Engine.delete(document_class, doc_id) is None
    assert milestone_json(api, "Release 1.0") is None
    assert not branch_exists(api, branch)
    assert Engine.get(document_class, doc_id) == {}
    # a second delete finds nothing and sends no DELETE
    before = len(gitlab.requests_log)
    Engine.delete(document_class, doc_id)
    assert all(method != "DELETE" for method, *_ in gitlab.requests_log[before:])


def test_missing_milestone_reads_as_empty_and_cannot_be_written(gitlab, docs):
    doc_id = docs.Milestone.dict_to_id({"target": gitlab.project_path, "name": "Ghost"})
    assert Engine.get(docs.Milestone, doc_id) == {}
    with pytest.raises(GitlabError):
        Engine.set(docs.Milestone, doc_id, {"owner": "x"})


def test_a_warm_get_makes_one_request(milestone, gitlab):
    document_class, doc_id, _ = milestone
    Engine.get(document_class, doc_id)
    before = len(gitlab.requests_log)
    Engine.get(document_class, doc_id)
    assert len(gitlab.requests_log) - before == 1


def test_gitlab_error_reaches_the_caller_and_changes_nothing(milestone, gitlab, api):
    document_class, doc_id, fields = milestone
    gitlab.fail_next(1, 500, methods=["PUT"])
    with pytest.raises(GitlabError) as caught:
        Engine.update(document_class, doc_id, owner="mallory")
    assert caught.value.status_code == 500
    assert Engine.get(document_class, doc_id) == {**fields, "_id": doc_id}


def test_the_token_never_appears_in_an_error(milestone, gitlab):
    document_class, doc_id, _ = milestone
    gitlab.fail_next(1, 401, body={"message": f"401 Unauthorized: bad token {gitlab.token}"}, methods=["PUT"])
    with pytest.raises(GitlabError) as caught:
        Engine.set(document_class, doc_id, {"owner": "x"})
    for shown in (str(caught.value), repr(caught.value), repr(caught.value.args)):
        assert gitlab.token not in shown


def test_missing_engine_settings_name_the_parameter(gitlab):
    import norv_engine

    class Unwired(norv_engine.BaseDocument):
        id_keys = ("target", "name")

    with pytest.raises(norv_engine.ConfigurationError, match="gitlab_milestone"):
        Engine.get(Unwired, Unwired.dict_to_id({"target": gitlab.project_path, "name": "x"}))
