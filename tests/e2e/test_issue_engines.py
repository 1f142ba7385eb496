"""The issue engines' own ways end to end: plain issues and issues under a milestone, with
the real base module, real requests and the local GitLab. What they do as every engine does
is in test_engine_contract.py."""

import json
from urllib.parse import quote

import pytest
import requests

from norv_quib_engine_gitlab.engine import GitlabError
from norv_quib_engine_gitlab.ostrel import GitlabMilestoneEngine
from norv_quib_engine_gitlab.tolvar import GitlabIssueEngine, GitlabMilestoneIssueEngine

MILESTONE = "Release 1.0"


# --- what GitLab holds -------------------------------------------------------------------


def issue_json(api, title):
    found = [issue for issue in api.json("/issues", state="all", per_page=100) if issue["title"] == title]
    assert len(found) <= 1, found
    return found[0] if found else None


def stored_fields(description):
    """The fields an engine wrote into an issue description."""
    assert description.startswith("```json\n") and description.endswith("\n```"), description
    return json.loads(description[len("```json\n") : -len("\n```")])


def described(fields):
    """The fields a description holds: all but the identifying keys."""
    return {key: value for key, value in fields.items() if key not in ("target", "name", "_id")}


def branch_json(api, name):
    response = api.get("/repository/branches/" + quote(name, safe=""))
    return response.json() if response.status_code == 200 else None


def branch_names(api):
    return sorted(branch["name"] for branch in api.json("/repository/branches", per_page=100))


def merge_request(api, title):
    found = [mr for mr in api.json("/merge_requests", state="all", per_page=100) if mr["title"].endswith(title)]
    assert len(found) == 1, found
    return found[0]


def sent(gitlab, since):
    """(method, path) of the requests sent since the log held `since` entries."""
    return [(method, path) for method, path, *_ in gitlab.requests_log[since:]]


def post_issue(gitlab, title, description=None):
    """An issue made by someone else, straight through the API."""
    data = {"title": title} if description is None else {"title": title, "description": description}
    response = requests.post(
        f"{gitlab.url}/projects/{gitlab.project_id}/issues",
        headers={"PRIVATE-TOKEN": gitlab.token},
        data=data,
        timeout=10,
    )
    assert response.status_code == 201, response.text
    return response.json()


def delete_issue(gitlab, iid):
    """An issue deleted by someone else, straight through the API."""
    response = requests.delete(
        f"{gitlab.url}/projects/{gitlab.project_id}/issues/{iid}", headers={"PRIVATE-TOKEN": gitlab.token}, timeout=10
    )
    assert response.status_code == 204, response.text


def connection(docs, engine=GitlabIssueEngine):
    return engine.get_connection(docs.Issue)


# --- fixtures ----------------------------------------------------------------------------


@pytest.fixture
def milestone(gitlab, docs):
    """A stored milestone document, the parent of milestone issues."""
    fields = {"target": gitlab.project_path, "name": MILESTONE, "status": "opened", "validated": False}
    doc_id = docs.Milestone.dict_to_id(fields)
    GitlabMilestoneEngine.create(docs.Milestone, fields, doc_id)
    return doc_id


def issue_fields(gitlab, name, **extra):
    return {
        "target": gitlab.project_path,
        "name": name,
        "status": "opened",
        "validated": False,
        "owner": "ana",
        "steps": [1, 2.5, None, {"ok": True}],
        "note": 'Grüße "quoted"\n/close',
        **extra,
    }


@pytest.fixture
def sub_issue(gitlab, docs, milestone):
    """Stores a milestone issue under MILESTONE; answers (identifier, fields)."""

    def make(name, **extra):
        fields = issue_fields(gitlab, name, campaign=MILESTONE, **extra)
        doc_id = docs.Issue.dict_to_id(fields)
        assert GitlabMilestoneIssueEngine.create(docs.Issue, fields, doc_id) == doc_id
        return doc_id, fields

    return make


# --- the plain issue engine --------------------------------------------------------------


@pytest.mark.parametrize("pass_id", [True, False])
def test_create_opens_an_issue_holding_the_fields(gitlab, docs, api, pass_id):
    fields = issue_fields(gitlab, "Fix the login page")
    doc_id = docs.Issue.dict_to_id(fields)
    given = [doc_id] if pass_id else []
    assert GitlabIssueEngine.create(docs.Issue, fields, *given) == (doc_id if pass_id else None)
    issue = issue_json(api, "Fix the login page")
    # the "/close" line inside a field is data, not a quick action
    assert issue["state"] == "opened"
    assert issue["milestone"] is None
    assert stored_fields(issue["description"]) == described(fields)
    assert GitlabIssueEngine.get(docs.Issue, doc_id) == {**fields, "_id": doc_id}
    # a plain issue gets no branch and no merge request
    assert branch_names(api) == ["main"]
    assert api.json("/merge_requests", state="all") == []


def test_get_of_a_missing_or_empty_issue_is_empty(gitlab, docs):
    missing = docs.Issue.dict_to_id({"target": gitlab.project_path, "name": "Nowhere"})
    assert GitlabIssueEngine.get(docs.Issue, missing) == {}
    post_issue(gitlab, "Blank")
    blank = docs.Issue.dict_to_id({"target": gitlab.project_path, "name": "Blank"})
    assert GitlabIssueEngine.get(docs.Issue, blank) == {}
    assert list(GitlabIssueEngine.fetch(docs.Issue, missing, blank)) == []


@pytest.mark.parametrize(
    "stored_flag, keywords, cleans_up",
    [
        (False, {"validated": True}, True),
        (None, {"validated": True}, True),
        (True, {"validated": True}, False),
        (False, {"validated": False}, False),
        (False, {"validated": 0}, False),
        (False, {"validated": None}, False),
        (False, {"owner": "bo"}, False),
    ],
)
def test_validation_clean_up_runs_only_when_validated_turns_true(gitlab, docs, api, stored_flag, keywords, cleans_up):
    """A plain issue with a branch of its own and no merge request: the clean-up drops the branch."""
    fields = {"target": gitlab.project_path, "name": "Tidy the docs", "owner": "ana"}
    if stored_flag is not None:
        fields["validated"] = stored_flag
    doc_id = docs.Issue.dict_to_id(fields)
    GitlabIssueEngine.create(docs.Issue, fields, doc_id)
    con = connection(docs)
    branch = con.get_issue_branch_name("Tidy the docs", issue_json(api, "Tidy the docs")["iid"])
    con.create_branch(gitlab.project_id, branch, "main")

    result = GitlabIssueEngine.update(docs.Issue, doc_id, **keywords)
    assert result == {**fields, **keywords, "_id": doc_id}
    assert (branch_json(api, branch) is None) == cleans_up
    # once validated, a later validation cleans up nothing
    if cleans_up:
        con.create_branch(gitlab.project_id, branch, "main")
        GitlabIssueEngine.update(docs.Issue, doc_id, validated=True)
        assert branch_json(api, branch) is not None


def test_validation_of_a_plain_issue_merges_its_merge_request(gitlab, docs, api):
    fields = issue_fields(gitlab, "Tidy the docs")
    doc_id = docs.Issue.dict_to_id(fields)
    GitlabIssueEngine.create(docs.Issue, fields, doc_id)
    con = connection(docs)
    iid = issue_json(api, "Tidy the docs")["iid"]
    branch = con.get_issue_branch_name("Tidy the docs", iid)
    con.create_branch(gitlab.project_id, branch, "main")
    con.commit_file(gitlab.project_id, branch, "docs/tidy.md", "Tidy", "tidy\n")
    con.create_merge_request(gitlab.project_id, con.get_issue_mr_name("Tidy the docs", iid), branch, "main", None)

    GitlabIssueEngine.update(docs.Issue, doc_id, validated=True)
    assert merge_request(api, con.get_issue_mr_name("Tidy the docs", iid))["state"] == "merged"
    assert gitlab.branch_tree("main")["docs/tidy.md"] == "tidy\n"


def test_delete_leaves_an_issue_without_stored_fields(gitlab, docs, api):
    post_issue(gitlab, "Written by hand")
    doc_id = docs.Issue.dict_to_id({"target": gitlab.project_path, "name": "Written by hand"})
    before = len(gitlab.requests_log)
    GitlabIssueEngine.delete(docs.Issue, doc_id)
    assert all(method != "DELETE" for method, _ in sent(gitlab, before))
    assert issue_json(api, "Written by hand") is not None


def test_a_failed_post_reaches_the_caller_and_creates_nothing(gitlab, docs, api):
    fields = issue_fields(gitlab, "Fix the login page")
    doc_id = docs.Issue.dict_to_id(fields)
    gitlab.fail_next(1, 500, methods=["POST"], path_contains="/issues")
    with pytest.raises(GitlabError) as caught:
        GitlabIssueEngine.create(docs.Issue, fields, doc_id)
    assert caught.value.status_code == 500
    assert issue_json(api, "Fix the login page") is None
    assert GitlabIssueEngine.get(docs.Issue, doc_id) == {}


# --- issues under a milestone ------------------------------------------------------------


def test_milestone_issue_gets_the_milestone_a_branch_and_a_merge_request(sub_issue, docs, gitlab, api):
    con = connection(docs, GitlabMilestoneIssueEngine)
    milestone_branch = con.get_milestone_branch_name(MILESTONE)
    # move the milestone branch away from main, so a branch made from main would show
    con.commit_file(gitlab.project_id, milestone_branch, "plan.md", "Plan", "plan\n")
    milestone_head = branch_json(api, milestone_branch)["commit"]["id"]

    doc_id, fields = sub_issue("Fix the login page")
    issue = issue_json(api, "Fix the login page")
    milestone = [m for m in api.json("/milestones") if m["title"] == MILESTONE][0]
    assert issue["milestone"]["id"] == milestone["id"]
    assert issue["state"] == "opened"
    assert stored_fields(issue["description"]) == described(fields)

    branch = con.get_issue_branch_name("Fix the login page", issue["iid"])
    assert branch_json(api, branch)["commit"]["id"] == milestone_head
    assert gitlab.branch_tree(branch) == gitlab.branch_tree(milestone_branch)

    mr = merge_request(api, con.get_issue_mr_name("Fix the login page", issue["iid"]))
    assert (mr["source_branch"], mr["target_branch"], mr["state"]) == (branch, milestone_branch, "opened")
    assert mr["milestone"]["id"] == milestone["id"]
    assert GitlabMilestoneIssueEngine.get(docs.Issue, doc_id) == {**fields, "_id": doc_id}


def test_validating_an_issue_with_commits_merges_it_into_the_milestone_branch(sub_issue, docs, gitlab, api):
    doc_id, _ = sub_issue("Fix the login page")
    con = connection(docs, GitlabMilestoneIssueEngine)
    iid = issue_json(api, "Fix the login page")["iid"]
    branch = con.get_issue_branch_name("Fix the login page", iid)
    con.commit_file(gitlab.project_id, branch, "src/login.py", "Fix the login", "ok = True\n")

    assert GitlabMilestoneIssueEngine.update(docs.Issue, doc_id, validated=True)["validated"] is True
    assert merge_request(api, con.get_issue_mr_name("Fix the login page", iid))["state"] == "merged"
    assert gitlab.branch_tree(con.get_milestone_branch_name(MILESTONE))["src/login.py"] == "ok = True\n"
    assert "src/login.py" not in gitlab.branch_tree("main")


def test_validating_an_issue_without_commits_deletes_its_branch(sub_issue, docs, gitlab, api):
    doc_id, _ = sub_issue("Fix the login page")
    con = connection(docs, GitlabMilestoneIssueEngine)
    iid = issue_json(api, "Fix the login page")["iid"]
    milestone_branch = con.get_milestone_branch_name(MILESTONE)
    head = branch_json(api, milestone_branch)["commit"]["id"]

    GitlabMilestoneIssueEngine.update(docs.Issue, doc_id, validated=True)
    assert branch_json(api, con.get_issue_branch_name("Fix the login page", iid)) is None
    assert merge_request(api, con.get_issue_mr_name("Fix the login page", iid))["state"] != "merged"
    assert branch_json(api, milestone_branch)["commit"]["id"] == head


def test_clean_up_stays_done_when_the_write_after_it_fails(sub_issue, docs, gitlab, api):
    doc_id, fields = sub_issue("Fix the login page")
    con = connection(docs, GitlabMilestoneIssueEngine)
    iid = issue_json(api, "Fix the login page")["iid"]
    gitlab.fail_next(1, 500, methods=["PUT"], path_contains="/issues/")
    with pytest.raises(GitlabError):
        GitlabMilestoneIssueEngine.update(docs.Issue, doc_id, validated=True)
    assert branch_json(api, con.get_issue_branch_name("Fix the login page", iid)) is None
    assert GitlabMilestoneIssueEngine.get(docs.Issue, doc_id)["validated"] is False


def test_deleting_a_milestone_issue_removes_its_branch(sub_issue, docs, gitlab, api):
    doc_id, _ = sub_issue("Fix the login page")
    con = connection(docs, GitlabMilestoneIssueEngine)
    iid = issue_json(api, "Fix the login page")["iid"]
    before = len(gitlab.requests_log)
    GitlabMilestoneIssueEngine.delete(docs.Issue, doc_id)
    assert issue_json(api, "Fix the login page") is None
    assert branch_json(api, con.get_issue_branch_name("Fix the login page", iid)) is None
    assert branch_json(api, con.get_milestone_branch_name(MILESTONE)) is not None
    # its merge request is closed before its branch goes, never merged
    assert [method for method, path in sent(gitlab, before) if "merge_requests" in path] == ["GET", "PUT"]
    assert merge_request(api, con.get_issue_mr_name("Fix the login page", iid))["state"] == "closed"


def test_missing_milestone_refuses_the_issue_and_creates_nothing(gitlab, docs, api, milestone):
    fields = issue_fields(gitlab, "Orphan", campaign="Release 9.9")
    before = len(gitlab.requests_log)
    with pytest.raises(ValueError) as caught:
        GitlabMilestoneIssueEngine.create(docs.Issue, fields, docs.Issue.dict_to_id(fields))
    assert str(caught.value) == f"Milestone Release 9.9 cannot be found on Project {gitlab.project_path}"
    assert all(method == "GET" for method, _ in sent(gitlab, before))
    assert api.json("/issues", state="all") == []
    assert len(api.json("/merge_requests", state="all")) == 1  # the milestone's own
    assert not any(name.startswith("issue-") for name in branch_names(api))


def test_failed_issue_post_under_a_milestone_creates_nothing(sub_issue, gitlab, docs, api):
    gitlab.fail_next(1, 500, methods=["POST"], path_contains="/issues")
    with pytest.raises(GitlabError):
        sub_issue("Fix the login page")
    assert issue_json(api, "Fix the login page") is None
    assert not any(name.startswith("issue-") for name in branch_names(api))
    assert len(api.json("/merge_requests", state="all")) == 1  # the milestone's own


def test_two_issues_under_one_milestone_each_land_on_the_milestone_and_then_on_main(
    sub_issue, docs, gitlab, api, milestone
):
    con = connection(docs, GitlabMilestoneIssueEngine)
    milestone_branch = con.get_milestone_branch_name(MILESTONE)
    work = {"Fix the login page": ("src/login.py", "login = 1\n"), "Add a logout button": ("src/logout.py", "out\n")}
    ids, branches, mr_names = {}, {}, {}
    for title in work:
        ids[title], _ = sub_issue(title)
        iid = issue_json(api, title)["iid"]
        branches[title] = con.get_issue_branch_name(title, iid)
        mr_names[title] = con.get_issue_mr_name(title, iid)
    assert len(set(branches.values())) == len(set(mr_names.values())) == 2
    for title in work:
        mr = merge_request(api, mr_names[title])
        assert (mr["source_branch"], mr["target_branch"]) == (branches[title], milestone_branch)

    for title, (path, text) in work.items():
        con.commit_file(gitlab.project_id, branches[title], path, title, text)
    for title in work:
        GitlabMilestoneIssueEngine.update(docs.Issue, ids[title], validated=True)
        assert merge_request(api, mr_names[title])["state"] == "merged"
    tree = gitlab.branch_tree(milestone_branch)
    assert {path: tree[path] for path, _ in work.values()} == dict(work.values())

    # validating the milestone then brings both to main
    GitlabMilestoneEngine.update(docs.Milestone, milestone, validated=True)
    main = gitlab.branch_tree("main")
    assert {path: main[path] for path, _ in work.values()} == dict(work.values())


# --- the issue number memo, across engines -----------------------------------------------


@pytest.mark.parametrize("writer", [GitlabIssueEngine, GitlabMilestoneIssueEngine], ids=["plain", "milestone"])
@pytest.mark.parametrize(
    "deleted_by, recreated_by",
    [
        ("engine", "engine"),
        ("engine", "someone else"),  # only the engine's delete can have emptied the memo
        ("someone else", "engine"),  # only the engine's create can have emptied the memo
    ],
)
def test_a_document_deleted_and_created_again_is_found_again(
    gitlab, docs, api, milestone, writer, deleted_by, recreated_by
):
    fields = issue_fields(gitlab, "Fix the login page", campaign=MILESTONE)
    doc_id = docs.Issue.dict_to_id(fields)
    writer.create(docs.Issue, fields, doc_id)
    # the plain engine reads what either engine wrote, and the memo now holds the issue number
    assert GitlabIssueEngine.get(docs.Issue, doc_id) == {**fields, "_id": doc_id}
    first_iid = issue_json(api, "Fix the login page")["iid"]

    if deleted_by == "engine":
        writer.delete(docs.Issue, doc_id)
    else:
        delete_issue(gitlab, first_iid)
    assert issue_json(api, "Fix the login page") is None
    changed = {**fields, "owner": "bo"}
    if recreated_by == "engine":
        writer.create(docs.Issue, changed, doc_id)
    else:
        post_issue(gitlab, "Fix the login page", GitlabIssueEngine.db_to_content(docs.Issue, changed))
    assert issue_json(api, "Fix the login page")["iid"] > first_iid
    for reader in (GitlabIssueEngine, GitlabMilestoneIssueEngine):
        assert reader.get(docs.Issue, doc_id) == {**changed, "_id": doc_id}
