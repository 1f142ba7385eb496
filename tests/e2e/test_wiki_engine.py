"""The wiki engine end to end: documents as wiki pages, and under "code/" as repository files on
the branch their version names, with the real base module, real requests and the local GitLab."""

import re
from urllib.parse import quote

import pytest
import requests

import norv_engine
from norv_quib_engine_gitlab.corrab import GitlabWikiEngine as E
from norv_quib_engine_gitlab.engine import GitlabError


@pytest.fixture
def Page(gitlab):
    """A document class kept by the wiki engine: project, page path, version."""

    class Page(norv_engine.BaseDocument):
        id_keys = ("target", "key", "version")
        engine_settings = {"gitlab_wiki": {"api_endpoint": gitlab.url, "api_token": gitlab.token}}

    return Page


def document(gitlab, key, version="", value="text"):
    return {"target": gitlab.project_path, "key": key, "version": version, "value": value}


def engine_requests(gitlab, since=0):
    """(method, path) of the page and file requests sent since the log held `since` entries: the
    engine's own, without the look-ups and without the listings that the tests read GitLab by."""
    project = f"/api/v4/projects/{gitlab.project_id}"
    sent = [
        (method, path[len(project) :])
        for method, path, *_ in gitlab.requests_log[since:]
        if path.startswith(project + "/")
    ]
    return [
        (method, path)
        for method, path in sent
        if (path.startswith("/wikis") and not path.startswith("/wikis?"))
        or path.startswith("/repository/files/")
        or (method, path) == ("POST", "/repository/commits")
    ]


def pages(api):
    return {page["slug"]: page for page in api.json("/wikis", with_content=1)}


def walk(Page, fields):
    """create, get, set, update, fetch and delete of one document; what each step answered."""
    doc_id = Page.dict_to_id(fields)
    seen = {"create": E.create(Page, fields, doc_id), "get": E.get(Page, doc_id)}
    seen["set"] = E.set(Page, doc_id, {**fields, "value": "rewritten"})
    seen["after set"] = E.get(Page, doc_id)
    seen["update"] = E.update(Page, doc_id, value="updated", other="ignored")
    seen["fetch"] = list(E.fetch(Page, doc_id))
    seen["delete"] = E.delete(Page, doc_id)
    seen["after delete"] = E.get(Page, doc_id)
    return doc_id, seen


def expected_walk(fields, doc_id, value):
    return {
        "create": doc_id,
        "get": {**fields, "value": value, "_id": doc_id},
        "set": doc_id,
        "after set": {**fields, "value": "rewritten", "_id": doc_id},
        "update": {**fields, "value": "updated", "_id": doc_id},
        "fetch": [(doc_id, {**fields, "value": "updated", "_id": doc_id})],
        "delete": None,
        "after delete": {},
    }


# --- wiki pages -------------------------------------------------------------------------------

PAGE_KEYS = [
    # page path, the slug GitLab makes of it, the title GitLab shows
    ("Home", "Home", "Home"),
    ("Guides/Getting Started", "Guides/Getting-Started", "Getting Started"),
    ("Über uns/Grüße aus Köln", "Über-uns/Grüße-aus-Köln", "Grüße aus Köln"),
    ("a/b/c  d ", "a/b/c-d", "c d"),
]


@pytest.mark.parametrize("version", ["", "main", "No such issue"])
@pytest.mark.parametrize("key, slug, title", PAGE_KEYS)
def test_a_page_through_its_whole_life(gitlab, Page, api, key, slug, title, version):
    fields = document(gitlab, key, version, value="# Grüße\n\n```py\nprint(1)\n```\n")
    doc_id = Page.dict_to_id(fields)
    E.create(Page, fields, doc_id)
    page = pages(api)[slug]
    assert (page["title"], page["content"]) == (title, fields["value"])
    # a page keeps its code fence
    assert E.get(Page, doc_id) == {**fields, "_id": doc_id}
    E.delete(Page, doc_id)

    doc_id, seen = walk(Page, fields)
    assert seen == expected_walk(fields, doc_id, fields["value"])
    assert slug not in pages(api)
    # every page request addressed the page by its whole path as one segment
    segment = "/wikis/" + quote(key, safe="")
    assert {path for method, path in engine_requests(gitlab) if method != "POST"} == {segment}
    assert {path for method, path in engine_requests(gitlab) if method == "POST"} == {"/wikis"}


# page texts that GitLab keeps and answers as they were written
PAGE_VALUES = [
    "---\na: 1\n---\n",  # only a front matter block
    "---\ntitle: Hello\ntags: [a, b]\n---\nBody\n",  # a block and text after it
    "---\nnot yaml at all\n---\nBody",
    "Body\n---\nkey: v\n---\n",
]


@pytest.mark.parametrize("value", PAGE_VALUES, ids=repr)
def test_a_page_value_reads_back_as_written(gitlab, Page, value):
    fields = document(gitlab, "Home", value=value)
    doc_id = Page.dict_to_id(fields)
    E.create(Page, fields, doc_id)
    assert E.get(Page, doc_id) == {**fields, "_id": doc_id}
    E.set(Page, doc_id, {"value": value + "set"})
    assert E.get(Page, doc_id)["value"] == value + "set"
    assert E.update(Page, doc_id, value=value) == {**fields, "_id": doc_id}
    assert list(E.fetch(Page, doc_id)) == [(doc_id, {**fields, "_id": doc_id})]
    E.delete(Page, doc_id)
    assert E.get(Page, doc_id) == {}


def test_identifiers_that_differ_only_in_version_name_one_page(gitlab, Page):
    # GitLab's API keeps a page's latest text only: the version picks nothing for a page
    ids = [Page.dict_to_id(document(gitlab, "Home", version)) for version in ("", "main", "v2")]
    E.create(Page, document(gitlab, "Home", "", value="first"), ids[0])
    assert [E.get(Page, doc_id)["value"] for doc_id in ids] == ["first"] * 3
    E.set(Page, ids[2], {"value": "second"})
    assert [E.get(Page, doc_id)["value"] for doc_id in ids] == ["second"] * 3
    E.delete(Page, ids[1])
    assert [E.get(Page, doc_id) for doc_id in ids] == [{}] * 3


def test_a_missing_or_empty_page_is_no_document_and_is_not_deleted(gitlab, Page):
    missing = Page.dict_to_id(document(gitlab, "Nowhere"))
    assert E.get(Page, missing) == {}
    # an empty page made in GitLab by other means: the engine makes none
    made = requests.post(
        f"{gitlab.url}/projects/{gitlab.project_id}/wikis",
        headers={"PRIVATE-TOKEN": gitlab.token},
        data={"title": "Blank", "content": ""},
        timeout=10,
    )
    assert made.status_code == 201, made.text
    blank = Page.dict_to_id(document(gitlab, "Blank"))
    assert E.get(Page, blank) == {}
    assert list(E.fetch(Page, missing, blank)) == []
    before = len(gitlab.requests_log)
    assert E.delete(Page, missing) is None and E.delete(Page, blank) is None
    assert [method for method, _ in engine_requests(gitlab, before)] == ["GET", "GET"]


@pytest.mark.parametrize("key", ["Home", "code/notes.txt"], ids=["page", "file"])
def test_an_empty_value_is_refused_before_anything_is_sent_and_strands_nothing(gitlab, Page, key):
    fields = document(gitlab, key, value="kept")
    doc_id = Page.dict_to_id(fields)
    empty = {**fields, "value": ""}
    since = len(gitlab.requests_log)
    with pytest.raises(ValueError, match="^'value' of a Page document must not be empty for GitlabWikiEngine: "):
        E.create(Page, empty, doc_id)
    assert gitlab.requests_log[since:] == []
    # a document there stays as it was, and stays within the engine's reach
    E.create(Page, fields, doc_id)
    since = len(gitlab.requests_log)
    for write in (lambda: E.set(Page, doc_id, empty), lambda: E.update(Page, doc_id, value="")):
        with pytest.raises(ValueError, match="must not be empty"):
            write()
    assert gitlab.requests_log[since:] == []
    assert E.get(Page, doc_id) == {**fields, "_id": doc_id}
    E.delete(Page, doc_id)
    assert E.get(Page, doc_id) == {}
    E.create(Page, fields, doc_id)


@pytest.mark.parametrize("value", ["```", "```\n```", "```py\n```"], ids=repr)
def test_a_file_that_the_fence_cut_would_leave_empty_is_refused_before_anything_is_sent(gitlab, Page, value):
    fields = document(gitlab, "code/notes.txt", "main", value=value)
    doc_id = Page.dict_to_id(fields)
    before = gitlab.branch_tree("main")
    since = len(gitlab.requests_log)
    with pytest.raises(ValueError, match="^'value' of a Page document must not be empty for GitlabWikiEngine: "):
        E.create(Page, fields, doc_id)
    assert gitlab.requests_log[since:] == []
    assert gitlab.branch_tree("main") == before
    # set commits the text as given: a file that reads back as written, within delete's reach
    E.set(Page, doc_id, fields)
    assert E.get(Page, doc_id) == {**fields, "_id": doc_id}
    E.delete(Page, doc_id)
    assert gitlab.branch_tree("main") == before


def test_fetch_skips_what_is_missing(gitlab, Page):
    ids = []
    for key in ("One", "Two"):
        fields = document(gitlab, key, value=key.lower())
        ids.append(Page.dict_to_id(fields))
        E.create(Page, fields, ids[-1])
    missing = Page.dict_to_id(document(gitlab, "Three"))
    assert [(doc_id, doc["value"]) for doc_id, doc in E.fetch(Page, ids[0], missing, ids[1])] == [
        (ids[0], "one"),
        (ids[1], "two"),
    ]


@pytest.mark.parametrize("step", ["get", "delete"])
def test_a_failing_gitlab_is_an_error_not_a_missing_page(gitlab, Page, api, step):
    fields = document(gitlab, "Home")
    doc_id = Page.dict_to_id(fields)
    E.create(Page, fields, doc_id)
    gitlab.fail_next(1, 500, methods=["GET", "DELETE"] if step == "get" else ["DELETE"], path_contains="/wikis/")
    with pytest.raises(GitlabError) as caught:
        getattr(E, step)(Page, doc_id)
    assert caught.value.status_code == 500
    assert "Home" in pages(api)


def test_a_refused_token_is_an_error(gitlab, Page):
    class Stranger(Page):
        engine_settings = {"gitlab_wiki": {"api_endpoint": gitlab.url, "api_token": "not-the-token"}}

    with pytest.raises(GitlabError) as caught:
        E.get(Stranger, Stranger.dict_to_id(document(gitlab, "Home")))
    assert caught.value.status_code == 401


def test_writes_that_gitlab_refuses_raise(gitlab, Page):
    fields = document(gitlab, "Home")
    doc_id = Page.dict_to_id(fields)
    E.create(Page, fields, doc_id)
    with pytest.raises(GitlabError):
        E.create(Page, fields, doc_id)  # the page is there already
    missing = Page.dict_to_id(document(gitlab, "Nowhere"))
    with pytest.raises(GitlabError):
        E.set(Page, missing, {"value": "text"})


# --- repository files -------------------------------------------------------------------------


def issue_branch(gitlab, Page, title):
    """An issue made through the API and the branch the base client names for it."""
    response = requests.post(
        f"{gitlab.url}/projects/{gitlab.project_id}/issues",
        headers={"PRIVATE-TOKEN": gitlab.token},
        data={"title": title},
        timeout=10,
    )
    assert response.status_code == 201, response.text
    con = E.get_connection(Page)
    branch = con.get_issue_branch_name(title, response.json()["iid"])
    con.create_branch(gitlab.project_id, branch, "main")
    return branch


def last_commit_title(api, branch):
    return api.json("/repository/branches/" + quote(branch, safe=""))["commit"]["title"]


@pytest.mark.parametrize(
    "value, committed",
    [
        ("```python\nprint(1)\n```", "print(1)"),
        # the line break after the closing fence is the last line dropped: the fence line stays
        ("```python\nprint(1)\n```\n", "print(1)\n```"),
        # a closing fence on a line of code is no fence line: nothing is cut
        ("```python\nprint(1)```", "```python\nprint(1)```"),
    ],
)
@pytest.mark.parametrize("version", ["", "main"])
def test_a_file_on_the_default_branch_through_its_whole_life(gitlab, Page, api, version, value, committed):
    fields = document(gitlab, "code/src/app.py", version, value=value)
    doc_id, seen = walk(Page, fields)
    # the code fence is cut on create only
    assert seen == expected_walk(fields, doc_id, committed)
    assert "src/app.py" not in gitlab.branch_tree("main")
    assert last_commit_title(api, "main") == "Update src/app.py on main"


def test_a_file_on_an_issues_branch_through_its_whole_life(gitlab, Page, api):
    branch = issue_branch(gitlab, Page, "Fix the login")
    fields = document(gitlab, "code/src/login.py", "Fix the login", value="def login():\n    pass\n")
    doc_id = Page.dict_to_id(fields)
    E.create(Page, fields, doc_id)
    assert gitlab.branch_tree(branch)["src/login.py"] == fields["value"]
    assert "src/login.py" not in gitlab.branch_tree("main")
    E.delete(Page, doc_id)

    doc_id, seen = walk(Page, fields)
    assert seen == expected_walk(fields, doc_id, fields["value"])
    assert "src/login.py" not in gitlab.branch_tree(branch)
    assert re.fullmatch(r"Update src/login\.py for issue #\d+: Fix the login", last_commit_title(api, branch))


def test_the_same_path_is_a_file_of_its_own_on_each_branch(gitlab, Page):
    issue_branch(gitlab, Page, "Fix the login")
    on_main = Page.dict_to_id(document(gitlab, "code/notes.md", "main"))
    on_issue = Page.dict_to_id(document(gitlab, "code/notes.md", "Fix the login"))
    E.create(Page, document(gitlab, "code/notes.md", "main", "main text"), on_main)
    E.create(Page, document(gitlab, "code/notes.md", "Fix the login", "issue text"), on_issue)
    assert [E.get(Page, doc_id)["value"] for doc_id in (on_main, on_issue)] == ["main text", "issue text"]
    E.delete(Page, on_issue)
    assert E.get(Page, on_issue) == {} and E.get(Page, on_main)["value"] == "main text"


def test_a_version_without_a_branch_writes_nothing(gitlab, Page):
    fields = document(gitlab, "code/a.md", "No such issue")
    before = gitlab.branch_tree("main")
    with pytest.raises(GitlabError):
        E.create(Page, fields, None)
    assert gitlab.branch_tree("main") == before
    assert E.get(Page, Page.dict_to_id(fields)) == {}


def test_a_file_and_a_page_of_one_name_are_apart(gitlab, Page, api):
    E.create(Page, document(gitlab, "code/readme", "main", "file"), None)
    E.create(Page, document(gitlab, "Code/readme", "main", "page"), None)
    assert gitlab.branch_tree("main")["readme"] == "file"
    assert pages(api)["Code/readme"]["content"] == "page"


# --- paths that must stay inside their own page or file ---------------------------------------

ODD_PAGES = ["FAQ?page=2#top", "100% done", "notes/../Home", "a#b/c?d=%41"]


@pytest.mark.parametrize("key", ODD_PAGES)
def test_an_odd_page_path_is_one_segment_and_never_a_query(gitlab, Page, key):
    fields = document(gitlab, key, "main")
    doc_id, seen = walk(Page, fields)
    assert seen == expected_walk(fields, doc_id, "text")
    sent = engine_requests(gitlab)
    segment = "/wikis/" + quote(key, safe="")
    assert sorted(set(sent)) == sorted({("POST", "/wikis"), ("GET", segment), ("PUT", segment), ("DELETE", segment)})
    assert all("?" not in path and "#" not in path for _, path in sent)


ODD_FILES = ["what?#50%.md", "dir/a b/%2e%2e.txt", "q?ref=other"]


@pytest.mark.parametrize("name", ODD_FILES)
def test_an_odd_file_path_is_that_file_and_no_other(gitlab, Page, name):
    before = gitlab.branch_tree("main")
    fields = document(gitlab, "code/" + name, "main", value="text")
    doc_id = Page.dict_to_id(fields)
    E.create(Page, fields, doc_id)
    assert gitlab.branch_tree("main") == {**before, name: "text"}
    assert E.get(Page, doc_id)["value"] == "text"
    E.delete(Page, doc_id)
    assert gitlab.branch_tree("main") == before
    segment = quote(name, safe="")
    assert {path.split("?")[0] for _, path in engine_requests(gitlab)} == {
        f"/repository/files/{segment}",
        f"/repository/files/{segment}/raw",
        "/repository/commits",
    }
    # the only query is the branch the engine asked for
    assert {path.split("?", 1)[1] for _, path in engine_requests(gitlab) if "?" in path} == {"ref=main"}


@pytest.mark.parametrize(
    "name, read_refused", [("../README.md", True), ("docs/../../README.md", True), ("./README.md", False)]
)
def test_a_file_path_that_climbs_out_is_refused_and_changes_nothing(gitlab, Page, name, read_refused):
    before = gitlab.branch_tree("main")
    fields = document(gitlab, "code/" + name, "main", value="overwritten")
    with pytest.raises(GitlabError):
        E.create(Page, fields, None)
    if read_refused:
        with pytest.raises(GitlabError):
            E.get(Page, Page.dict_to_id(fields))
    else:
        # no file has that path
        assert E.get(Page, Page.dict_to_id(fields)) == {}
    assert gitlab.branch_tree("main") == before
    assert all(
        path.startswith("/repository/files/" + quote(name, safe="")) or path == "/repository/commits"
        for _, path in engine_requests(gitlab)
    )


@pytest.mark.parametrize("key", [".", ".."])
def test_a_dot_page_path_is_refused_before_any_request_for_the_page(gitlab, Page, key):
    doc_id = Page.dict_to_id(document(gitlab, key, "main"))
    project = f"/api/v4/projects/{gitlab.project_id}"
    since = len(gitlab.requests_log)
    for attempt in (
        lambda: E.get(Page, doc_id),
        lambda: E.set(Page, doc_id, document(gitlab, key, "main")),
        lambda: E.update(Page, doc_id, value="x"),
        lambda: E.delete(Page, doc_id),
    ):
        with pytest.raises(ValueError, match=f"^{re.escape(repr(key))} is no GitLab identifier"):
            attempt()
    # only look-ups went out: nothing for a page, and nothing for the project's own path that
    # requests would have made of "/wikis/.."
    sent = [path.split("?")[0] for _, path, *_ in gitlab.requests_log[since:]]
    assert [path for path in sent if "/wikis" in path or path.rstrip("/") in (project, project + "/wikis")] == []
