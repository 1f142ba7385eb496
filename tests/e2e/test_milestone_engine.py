"""The milestone engine's own ways end to end (its branch and merge request, its validation
clean-up): real base module, real requests, the local GitLab. What it does as every engine
does is in test_engine_contract.py."""

from urllib.parse import quote

import pytest

from norv_quib_engine_gitlab.engine import GitlabError
from norv_quib_engine_gitlab.ostrel import GitlabMilestoneEngine as Engine


@pytest.fixture
def milestone(gitlab, docs):
    """A stored milestone document: (document class, identifier, fields)."""
    fields = {
        "target": gitlab.project_path,
        "name": "Release 1.0",
        "status": "opened",
        "validated": False,
        "owner": "ana",
        "steps": [1, 2.5, None, {"ok": True}],
        "note": 'Grüße "quoted"\n/close',
    }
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
