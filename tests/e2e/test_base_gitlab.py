"""The base client's look-ups and repository operations against the local GitLab service."""

import time
import types
from urllib.parse import parse_qs, urlsplit

import pytest
import requests

from local_gitlab import start
from norv_quib_engine_gitlab import engine

GitlabError = engine.GitlabError
Client = engine.GitlabEngineClient


class IssueClient(Client):
    """A client class of an engine module: reaches the same look-ups."""


def make_client(service, **settings):
    param = engine.GitlabEngineParam(api_endpoint=service.url, api_token=service.token, **settings)
    return Client(param)


class Rest:
    """Plain REST calls on the service's project, to set up and to look at GitLab."""

    def __init__(self, service):
        self.service = service
        self.project = f"{service.url}/projects/{service.project_id}"
        self.headers = {"PRIVATE-TOKEN": service.token}

    def post(self, path, **data):
        response = requests.post(self.project + path, headers=self.headers, data=data, timeout=10)
        assert response.status_code == 201, response.text
        return response.json()

    def get(self, path, **params):
        response = requests.get(self.project + path, headers=self.headers, params=params, timeout=10)
        assert response.status_code == 200, response.text
        return response.json()

    def issue(self, title):
        return self.post("/issues", title=title)["iid"]

    def commit(self, branch, path, content, action="create"):
        payload = {
            "branch": branch,
            "commit_message": f"{action} {path}",
            "actions": [{"action": action, "file_path": path, "content": content}],
        }
        response = requests.post(self.project + "/repository/commits", headers=self.headers, json=payload, timeout=10)
        assert response.status_code == 201, response.text
        return response.json()

    def requests(self, method=None, contains=""):
        """(method, path, query) of the API requests made so far."""
        seen = []
        for verb, raw, _headers, _body in self.service.requests_log:
            if (method is None or verb == method) and contains in raw:
                parts = urlsplit(raw)
                seen.append((verb, parts.path, {k: v[0] for k, v in parse_qs(parts.query).items()}))
        return seen

    def tree(self, branch="main"):
        return self.service.branch_tree(branch)


@pytest.fixture
def client(gitlab):
    return make_client(gitlab, merge_wait=5)


@pytest.fixture
def rest(gitlab):
    return Rest(gitlab)


@pytest.fixture
def pid(gitlab):
    return gitlab.project_id


def lookup_args(gitlab, *more):
    return (gitlab.url, gitlab.token, *more)


# --- project and default branch -----------------------------------------------------------


def test_project_id_by_path_and_by_id_kept_once_found(gitlab, client, rest):
    assert client.get_project_id_from_name(gitlab.url, gitlab.token, gitlab.project_path) == gitlab.project_id
    assert client.get_project_id_from_name(gitlab.url, gitlab.token, gitlab.project_id) == gitlab.project_id
    assert IssueClient.get_project_id_from_name(gitlab.url, gitlab.token, gitlab.project_path) == gitlab.project_id
    assert len(rest.requests()) == 2


def test_project_path_travels_as_one_segment(gitlab, client, rest):
    other = gitlab.create_project("team/with space/and?query#frag")
    assert client.get_project_id_from_name(gitlab.url, gitlab.token, "team/with space/and?query#frag") == other
    ((_, path, query),) = rest.requests("GET", "/projects/team")
    assert path.endswith("/projects/team%2Fwith%20space%2Fand%3Fquery%23frag") and query == {}


@pytest.mark.parametrize(
    "endpoint, name",
    [("{url}", "team/later"), ("{url}", 999), ("{root}", "{project}")],
    ids=["path", "id", "endpoint without the API root"],
)
def test_a_project_gitlab_does_not_find_is_an_error_naming_it(gitlab, client, endpoint, name):
    # a wrong path, a project the token cannot see, an endpoint that is no API root: GitLab
    # answers 404 to all of them, and none is a missing document
    endpoint = endpoint.format(url=gitlab.url, root=gitlab.url.removesuffix("/api/v4"))
    name = name.format(project=gitlab.project_path) if isinstance(name, str) else name
    with pytest.raises(GitlabError) as missing:
        client.get_project_id_from_name(endpoint, gitlab.token, name)
    error = missing.value
    assert (error.status_code, error.method) == (404, "GET")
    assert error.message == (
        f"project {name!r} not found, or the token cannot see it, or api_endpoint is not GitLab's API "
        "root (https://<host>/api/v4)"
    )
    assert gitlab.token not in str(error)


def test_a_missing_project_is_not_kept(gitlab, client, rest):
    with pytest.raises(GitlabError):
        client.get_project_id_from_name(gitlab.url, gitlab.token, "team/later")
    created = gitlab.create_project("team/later")
    assert client.get_project_id_from_name(gitlab.url, gitlab.token, "team/later") == created
    assert len(rest.requests("GET", "team%2Flater")) == 2


@pytest.mark.parametrize("name, error", [("", ValueError), (None, TypeError), (True, TypeError), (1.5, TypeError)])
def test_project_name_must_be_text_or_number(gitlab, client, rest, name, error):
    with pytest.raises(error):
        client.get_project_id_from_name(gitlab.url, gitlab.token, name)
    assert rest.requests() == []


def test_default_branch_is_read_each_time(gitlab, client, rest, pid):
    for _ in range(2):
        assert client.get_default_branch_from_name(gitlab.url, gitlab.token, pid) == "main"
    assert len(rest.requests("GET")) == 2
    assert Client.get_default_branch_from_name(gitlab.url, gitlab.token, None) is None


# --- issue numbers ------------------------------------------------------------------------


def test_issue_found_by_exact_title_among_fuzzy_results(gitlab, client, rest, pid):
    rest.issue("Release plans for Q3")
    wanted = rest.issue("Release plan")
    rest.issue("release plan")
    rest.issue("Planning the release")
    assert client.get_issue_iid_from_name(gitlab.url, gitlab.token, pid, "Release plan") == wanted
    # GitLab strips titles, so the title with blanks around it is the same issue
    client.get_issue_iid_from_name.cache_clear()
    assert client.get_issue_iid_from_name(gitlab.url, gitlab.token, pid, "  Release plan\n") == wanted
    (_, _, query), *_ = rest.requests("GET", "/issues")
    assert query == {"search": "Release plan", "in": "title", "state": "all", "page": "1", "per_page": "100"}


def test_lowest_number_wins_among_equal_titles(gitlab, client, rest, pid):
    first = rest.issue("Twin")
    rest.issue("Twin")
    assert client.get_issue_iid_from_name(gitlab.url, gitlab.token, pid, "Twin") == first


def test_closed_issues_count(gitlab, client, rest, pid):
    iid = rest.issue("Done already")
    requests.put(f"{rest.project}/issues/{iid}", headers=rest.headers, data={"state_event": "close"}, timeout=10)
    assert client.get_issue_iid_from_name(gitlab.url, gitlab.token, pid, "Done already") == iid


def test_search_results_are_followed_page_after_page(gitlab, client, rest, pid):
    wanted = rest.issue("Weekly report")  # the oldest: last in GitLab's newest-first order
    for n in range(100):
        rest.issue(f"Weekly report {n}")
    assert client.get_issue_iid_from_name(gitlab.url, gitlab.token, pid, "Weekly report") == wanted
    pages = [query["page"] for _, _, query in rest.requests("GET", "/issues")]
    assert pages == ["1", "2"]


def test_listing_every_issue_when_the_search_misses(gitlab, client, rest, pid):
    # GitLab's full-text search drops stop words: a title made of them matches nothing
    wanted = rest.issue("To be or not to be")
    for n in range(100):
        rest.issue(f"Filler {n}")
    assert client.get_issue_iid_from_name(gitlab.url, gitlab.token, pid, "To be or not to be") == wanted
    queries = [query for _, _, query in rest.requests("GET", "/issues")]
    assert [("search" in q, q["page"]) for q in queries] == [(True, "1"), (False, "1"), (False, "2")]


@pytest.mark.parametrize("title", ["No such issue", "", "   ", None])
def test_missing_issue_is_none(gitlab, client, rest, pid, title):
    rest.issue("Something else")
    assert client.get_issue_iid_from_name(gitlab.url, gitlab.token, pid, title) is None


def test_issue_look_up_without_project_asks_nothing(gitlab, client, rest):
    assert client.get_issue_iid_from_name(gitlab.url, gitlab.token, None, "Anything") is None
    assert rest.requests() == []


@pytest.mark.parametrize("title", [4.2, True, b"bytes", object()])
def test_issue_title_must_be_text_or_a_whole_number(gitlab, client, rest, pid, title):
    with pytest.raises(TypeError, match="issue title"):
        client.get_issue_iid_from_name(gitlab.url, gitlab.token, pid, title)
    assert rest.requests() == []


def test_whole_number_titles_are_found_as_their_digits(gitlab, client, rest, pid):
    # a form sends the number as its digits, and GitLab keeps them as the title
    issue = rest.issue(2024)
    milestone = rest.post("/milestones", title=7)["id"]
    args = (gitlab.url, gitlab.token, pid)
    assert client.get_issue_iid_from_name(*args, 2024) == issue
    assert client.get_issue_iid_from_name(*args, "2024") == issue
    assert client.get_milestone_id_from_name(*args, 7) == milestone
    open_merge_request(client, rest, pid, 12, "twelve")
    assert len(client.get_merge_request_commits(pid, 12)) == 1


@pytest.fixture
def pauses(monkeypatch):
    """The pauses the base module takes, recorded instead of waited."""
    taken = []
    monkeypatch.setattr(engine, "time", types.SimpleNamespace(monotonic=time.monotonic, sleep=taken.append))
    return taken


def test_rate_limited_search_is_retried_after_the_pause_gitlab_asks(gitlab, client, rest, pid, pauses):
    wanted = rest.issue("Throttled")
    gitlab.fail_next(
        1,
        429,
        {"message": {"error": "This endpoint has been requested too many times."}},
        path_contains="search=",
        headers={"Retry-After": "1"},
    )
    assert client.get_issue_iid_from_name(gitlab.url, gitlab.token, pid, "Throttled") == wanted
    assert pauses == [1]
    assert len(rest.requests("GET", "search=")) == 2


def test_rate_limit_without_retry_after_backs_off(gitlab, client, rest, pid):
    wanted = rest.issue("Throttled")
    gitlab.fail_next(2, 429, "Retry later", path_contains="search=")
    assert client.get_issue_iid_from_name(gitlab.url, gitlab.token, pid, "Throttled") == wanted
    assert len(rest.requests("GET", "search=")) == 3


@pytest.fixture(scope="module")
def throttled():
    """A GitLab that takes one search a minute."""
    service = start(search_rate_limit=1)
    yield service
    service.stop()


def test_long_rate_limit_falls_back_to_the_listing(throttled, pauses):
    throttled.reset()
    rest, client = Rest(throttled), make_client(throttled)
    first, second = rest.issue("First"), rest.issue("Second")
    args = (throttled.url, throttled.token, throttled.project_id)
    assert client.get_issue_iid_from_name(*args, "First") == first
    # the next search is refused for about a minute: the look-up lists the issues instead of waiting
    assert client.get_issue_iid_from_name(*args, "Second") == second
    assert pauses == []


def test_rate_limit_gives_up_after_a_few_tries(gitlab, client, rest, pid):
    gitlab.fail_next(10, 429, "Retry later", headers={"Retry-After": "0"})
    with pytest.raises(GitlabError) as raised:
        client.get_default_branch_from_name(gitlab.url, gitlab.token, pid)
    assert raised.value.status_code == 429 and raised.value.message == "Retry later"
    assert len(rest.requests()) == engine.RATE_LIMIT_TRIES


# --- milestone ids ------------------------------------------------------------------------


def test_milestone_found_by_exact_title(gitlab, client, rest, pid):
    rest.post("/milestones", title="Sprint 10")
    wanted = rest.post("/milestones", title="Sprint 1")["id"]
    assert client.get_milestone_id_from_name(gitlab.url, gitlab.token, pid, "Sprint 1") == wanted
    ((_, _, query),) = rest.requests("GET", "/milestones")
    assert query == {"title": "Sprint 1", "state": "all", "page": "1", "per_page": "100"}
    assert client.get_milestone_id_from_name(gitlab.url, gitlab.token, pid, "Sprint 2") is None


def test_closed_milestone_and_blank_title(gitlab, client, rest, pid):
    wanted = rest.post("/milestones", title="Old")["id"]
    requests.put(f"{rest.project}/milestones/{wanted}", headers=rest.headers, data={"state_event": "close"}, timeout=10)
    assert client.get_milestone_id_from_name(gitlab.url, gitlab.token, pid, " Old ") == wanted
    assert client.get_milestone_id_from_name(gitlab.url, gitlab.token, pid, "") is None


# --- titles with Unicode spaces around them -----------------------------------------------

SPACED = "\u00a0Spaced title\u2003"


def test_titles_with_unicode_spaces_around_them_are_found_again(gitlab, client, rest, pid):
    issue = rest.post("/issues", title=SPACED)
    milestone = rest.post("/milestones", title=SPACED)
    if (issue["title"], milestone["title"]) != (SPACED, SPACED):
        pytest.skip("this local service strips Unicode spaces from titles; GitLab keeps them")
    args = (gitlab.url, gitlab.token, pid)
    assert client.get_issue_iid_from_name(*args, SPACED) == issue["iid"]
    assert client.get_milestone_id_from_name(*args, " " + SPACED + "\n") == milestone["id"]
    # the same words without those spaces are another title
    assert client.get_issue_iid_from_name(*args, "Spaced title") is None
    assert client.get_milestone_id_from_name(*args, "Spaced title") is None
    open_merge_request(client, rest, pid, SPACED, "spaced")
    assert len(client.get_merge_request_commits(pid, SPACED)) == 1
    assert client.get_merge_request_commits(pid, "Spaced title") == []


# --- the memos ----------------------------------------------------------------------------

LOOKUPS = ["get_issue_iid_from_name", "get_milestone_id_from_name"]


def make_target(rest, lookup, title):
    if lookup == "get_issue_iid_from_name":
        return rest.issue(title)
    return rest.post("/milestones", title=title)["id"]


@pytest.mark.parametrize("lookup", LOOKUPS)
def test_one_memo_serves_every_client_class(gitlab, client, lookup):
    memo = getattr(Client, lookup)
    assert getattr(client, lookup) is memo
    assert getattr(IssueClient, lookup) is memo
    param = engine.GitlabEngineParam(api_endpoint=gitlab.url, api_token=gitlab.token)
    assert getattr(IssueClient(param), lookup) is memo


@pytest.mark.parametrize("lookup", LOOKUPS)
def test_warm_memo_asks_nothing(gitlab, client, rest, pid, lookup):
    wanted = make_target(rest, lookup, "Warm")
    assert getattr(client, lookup)(gitlab.url, gitlab.token, pid, "Warm") == wanted
    asked = len(rest.requests("GET"))
    assert getattr(IssueClient, lookup)(gitlab.url, gitlab.token, pid, "Warm") == wanted
    assert len(rest.requests("GET")) == asked


@pytest.mark.parametrize("lookup", LOOKUPS)
@pytest.mark.parametrize("cleared_through", ["instance", "subclass"])
def test_cache_clear_empties_the_shared_memo(gitlab, client, rest, pid, lookup, cleared_through):
    first = make_target(rest, lookup, "Moving")
    assert getattr(client, lookup)(gitlab.url, gitlab.token, pid, "Moving") == first
    # the object is deleted and made again under the same title
    kind = "issues" if lookup == "get_issue_iid_from_name" else "milestones"
    requests.delete(f"{rest.project}/{kind}/{first}", headers=rest.headers, timeout=10)
    second = make_target(rest, lookup, "Moving")
    assert getattr(client, lookup)(gitlab.url, gitlab.token, pid, "Moving") == first  # kept
    owner = client if cleared_through == "instance" else IssueClient
    getattr(owner, lookup).cache_clear()
    assert getattr(client, lookup)(gitlab.url, gitlab.token, pid, "Moving") == second


@pytest.mark.parametrize("lookup", LOOKUPS)
def test_nothing_found_is_not_kept(gitlab, client, rest, pid, lookup):
    assert getattr(client, lookup)(gitlab.url, gitlab.token, pid, "Later") is None
    wanted = make_target(rest, lookup, "Later")
    assert getattr(client, lookup)(gitlab.url, gitlab.token, pid, "Later") == wanted


def test_failed_look_up_raises_and_keeps_nothing(gitlab, client, rest, pid):
    wanted = rest.post("/milestones", title="Flaky")["id"]
    gitlab.fail_next(1, 500, path_contains="/milestones")
    with pytest.raises(GitlabError) as raised:
        client.get_milestone_id_from_name(gitlab.url, gitlab.token, pid, "Flaky")
    assert raised.value.status_code == 500 and raised.value.method == "GET"
    assert client.get_milestone_id_from_name(gitlab.url, gitlab.token, pid, "Flaky") == wanted


def test_token_travels_only_in_the_header(gitlab, client, rest, pid):
    rest.issue("Secret keeping")
    since = len(gitlab.requests_log)
    client.get_issue_iid_from_name(gitlab.url, gitlab.token, pid, "Secret keeping")
    client.create_branch(pid, "b", "main")
    assert len(gitlab.requests_log) > since
    for _method, raw, headers, body in gitlab.requests_log[since:]:
        assert gitlab.token not in raw and gitlab.token.encode() not in body
        assert headers["Authorization"] == "Bearer " + gitlab.token and "PRIVATE-TOKEN" not in headers


# --- GitLab failing ----------------------------------------------------------------------

FAILING = [
    (lambda c, g: c.get_project_id_from_name(g.url, g.token, g.project_path), "GET", "/projects/"),
    (lambda c, g: c.get_issue_iid_from_name(g.url, g.token, g.project_id, "x"), "GET", "/issues"),
    (lambda c, g: c.get_milestone_id_from_name(g.url, g.token, g.project_id, "x"), "GET", "/milestones"),
    (lambda c, g: c.get_default_branch_from_name(g.url, g.token, g.project_id), "GET", "/projects/"),
    (lambda c, g: c.create_branch(g.project_id, "b", "main"), "POST", "/repository/branches"),
    (lambda c, g: c.delete_branch(g.project_id, "main"), "DELETE", "/repository/branches/"),
    (lambda c, g: c.create_merge_request(g.project_id, "t", "main", "main", None), "POST", "/merge_requests"),
    (lambda c, g: c.get_merge_request_commits(g.project_id, "t"), "GET", "/merge_requests"),
    (lambda c, g: c.merge_merge_request(g.project_id, "t"), "GET", "/merge_requests"),
    (lambda c, g: c.commit_file(g.project_id, "main", "README.md", "m", "t"), "HEAD", "/repository/files/"),
    (lambda c, g: c.commit_file(g.project_id, "main", "README.md", "m", "t"), "POST", "/repository/commits"),
    (lambda c, g: c.commit_file(g.project_id, "main", "README.md", "m", None), "POST", "/repository/commits"),
    (lambda c, g: c.get_file_content(g.project_id, "main", "README.md"), "GET", "/raw"),
]


def snapshot(gitlab):
    project = gitlab.state.projects[gitlab.project_id]
    return dict(project.repo.branches), len(project.merge_requests), gitlab.branch_tree()


@pytest.mark.parametrize("call, method, path", FAILING)
def test_gitlab_failure_reaches_the_caller_and_changes_nothing(gitlab, client, call, method, path):
    before = snapshot(gitlab)
    gitlab.fail_next(1, 503, methods=[method], path_contains=path)
    with pytest.raises(GitlabError) as raised:
        call(client, gitlab)
    error = raised.value
    assert (error.status_code, error.method) == (503, method)
    assert path in error.url and error.message.endswith("Service Unavailable")
    assert snapshot(gitlab) == before


UNREADABLE = [
    (lambda c, g: c.get_project_id_from_name(g.url, g.token, g.project_path), "/projects/", b"<html>", "not JSON"),
    (lambda c, g: c.get_default_branch_from_name(g.url, g.token, g.project_id), "/projects/", b"", "not JSON"),
    (lambda c, g: c.get_milestone_id_from_name(g.url, g.token, g.project_id, "x"), "/milestones", b"[", "not JSON"),
    (lambda c, g: c.get_issue_iid_from_name(g.url, g.token, g.project_id, "x"), "/issues", {"a": 1}, "not a list"),
]


@pytest.mark.parametrize("call, path, body, problem", UNREADABLE)
def test_unreadable_answer_is_a_gitlab_error_chained_as_python_chains_it(gitlab, client, call, path, body, problem):
    gitlab.fail_next(1, 200, body, methods=["GET"], path_contains=path)
    with pytest.raises(GitlabError) as raised:
        call(client, gitlab)
    error = raised.value
    assert (error.status_code, error.method, error.message) == (200, "GET", f"the answer is {problem}")
    if problem == "not JSON":
        # `raise GitlabError(...) from None` in the handler of the ValueError
        assert (error.__cause__, error.__suppress_context__) == (None, True)
        assert isinstance(error.__context__, ValueError)
    else:
        # raised outside any handler
        assert (error.__cause__, error.__context__, error.__suppress_context__) == (None, None, False)


# --- branches -----------------------------------------------------------------------------


def test_create_branch_and_accept_an_existing_one(gitlab, client, rest, pid):
    made = client.create_branch(pid, "feature/a#b", "main")
    assert made["name"] == "feature/a#b"
    rest.commit("feature/a#b", "x.txt", "x")
    # made already: accepted, and the branch keeps its own head
    again = client.create_branch(pid, "feature/a#b", "main")
    assert again["name"] == "feature/a#b" and again["commit"]["id"] != made["commit"]["id"]
    assert "x.txt" in rest.tree("feature/a#b")


@pytest.mark.parametrize(
    "branch, ref, message",
    [("new", "no-such-ref", "invalid reference name"), ("bad..name", "main", "Branch name is invalid")],
)
def test_create_branch_failures_raise(gitlab, client, pid, branch, ref, message):
    with pytest.raises(GitlabError, match=message) as raised:
        client.create_branch(pid, branch, ref)
    assert raised.value.status_code == 400


def test_delete_branch(gitlab, client, pid):
    client.create_branch(pid, "feature/gone", "main")
    assert client.delete_branch(pid, "feature/gone") is True
    assert client.delete_branch(pid, "feature/gone") is False
    with pytest.raises(GitlabError) as raised:
        client.delete_branch(pid, "main")
    assert raised.value.status_code == 400
    assert "main" in gitlab.state.projects[pid].repo.branches


# --- files and commits --------------------------------------------------------------------


def test_commit_file_creates_updates_and_deletes(gitlab, client, rest, pid):
    client.create_branch(pid, "work", "main")
    created = client.commit_file(pid, "work", "docs/a b.md", "add", "first ✓\n")
    assert created["message"] == "add" and rest.tree("work")["docs/a b.md"] == "first ✓\n"
    client.commit_file(pid, "work", "docs/a b.md", "change", "")
    assert rest.tree("work")["docs/a b.md"] == ""
    client.commit_file(pid, "work", "docs/a b.md", "remove", None)
    assert "docs/a b.md" not in rest.tree("work")
    assert rest.tree("main") == {"README.md": rest.tree("main")["README.md"]}
    actions = [gitlab_body["actions"][0]["action"] for gitlab_body in commit_bodies(gitlab)]
    assert actions == ["create", "update", "delete"]


def commit_bodies(gitlab):
    import json

    return [
        json.loads(body)
        for method, raw, _h, body in gitlab.requests_log
        if method == "POST" and raw.endswith("/repository/commits")
    ]


def test_removing_an_absent_file_sends_no_commit(gitlab, client, pid):
    assert client.commit_file(pid, "main", "never.md", "remove", None) is None
    assert commit_bodies(gitlab) == []


def test_empty_path_names_no_file(gitlab, client, rest, pid):
    assert client.get_file_content(pid, "main", "") == ""
    assert client.commit_file(pid, "main", "", "remove", None) is None
    with pytest.raises(ValueError, match="file path is empty"):
        client.commit_file(pid, "main", "", "msg", "text")
    assert rest.requests() == []


@pytest.mark.parametrize(
    "call",
    [
        lambda c, pid: c.commit_file(pid, "main", None, "msg", "text"),
        lambda c, pid: c.commit_file(pid, "main", "a.md", "msg", b"bytes"),
        lambda c, pid: c.get_file_content(pid, "main", ["a.md"]),
    ],
)
def test_file_operations_refuse_wrong_types(gitlab, client, rest, pid, call):
    with pytest.raises(TypeError, match="file"):
        call(client, pid)
    assert rest.requests() == []


def test_commit_to_a_missing_branch_raises(gitlab, client, pid):
    with pytest.raises(GitlabError) as raised:
        client.commit_file(pid, "no-branch", "a.md", "msg", "text")
    assert raised.value.status_code == 400


def test_failed_commit_changes_nothing(gitlab, client, rest, pid):
    gitlab.fail_next(1, 500, methods="POST", path_contains="/repository/commits")
    with pytest.raises(GitlabError) as raised:
        client.commit_file(pid, "main", "README.md", "msg", "overwritten")
    assert raised.value.status_code == 500
    assert rest.tree("main")["README.md"] != "overwritten"


def test_file_content(gitlab, client, rest, pid):
    rest.commit("main", "dir/ünï.txt", "line 1\nzwei ✓\n")
    assert client.get_file_content(pid, "main", "dir/ünï.txt") == "line 1\nzwei ✓\n"
    assert client.get_file_content(pid, "main", "dir/absent.txt") == ""
    assert client.get_file_content(pid, "no-branch", "dir/ünï.txt") == ""
    (_, path, query), *_ = rest.requests("GET", "/raw")
    assert path.endswith("/repository/files/dir%2F%C3%BCn%C3%AF.txt/raw") and query == {"ref": "main"}
    gitlab.fail_next(1, 500, path_contains="/raw")
    with pytest.raises(GitlabError):
        client.get_file_content(pid, "main", "dir/ünï.txt")


def test_slow_gitlab_gives_a_timeout_without_the_token(gitlab, pid):
    client = make_client(gitlab, timeout=0.3)
    gitlab.stall_next(1, 1.0)
    with pytest.raises(requests.Timeout) as raised:
        client.get_file_content(pid, "main", "README.md")
    assert gitlab.token not in str(raised.value) and gitlab.token not in repr(raised.value)


@pytest.mark.parametrize(
    "lookup",
    [
        lambda g: Client.get_project_id_from_name(g.url, g.token, g.project_path),
        lambda g: Client.get_issue_iid_from_name(g.url, g.token, g.project_id, "x"),
        lambda g: Client.get_milestone_id_from_name(g.url, g.token, g.project_id, "x"),
        lambda g: Client.get_default_branch_from_name(g.url, g.token, g.project_id),
    ],
)
def test_slow_gitlab_gives_look_ups_the_configured_timeout(gitlab, lookup):
    make_client(gitlab, timeout=0.3)
    try:
        gitlab.stall_next(1, 1.0)
        with pytest.raises(requests.Timeout):
            lookup(gitlab)
    finally:
        make_client(gitlab)  # the look-ups of later tests take the default again


# --- merge requests -----------------------------------------------------------------------


def open_merge_request(client, rest, pid, name, branch, with_commit=True):
    client.create_branch(pid, branch, "main")
    if with_commit:
        rest.commit(branch, f"{branch}.md", "text")
    return client.create_merge_request(pid, name, branch, "main", None)


def test_create_merge_request_with_and_without_milestone(gitlab, client, rest, pid):
    milestone = rest.post("/milestones", title="M")["id"]
    client.create_branch(pid, "m", "main")
    made = client.create_merge_request(pid, "Milestone: M", "m", "main", milestone)
    assert made["title"] == "Milestone: M" and made["milestone"]["id"] == milestone
    assert parse_qs(gitlab.requests_log[-1][3].decode()) == {
        "title": ["Milestone: M"],
        "source_branch": ["m"],
        "target_branch": ["main"],
        "milestone_id": [str(milestone)],
    }
    client.create_branch(pid, "n", "main")
    plain = client.create_merge_request(pid, "Plain", "n", "main", None)
    assert plain["milestone"] is None
    body = gitlab.requests_log[-1][3].decode()
    assert "milestone_id" not in body
    # one is open between these branches already: GitLab refuses a second, and that one is taken
    again = client.create_merge_request(pid, "Again", "n", "main", milestone)
    assert (again["iid"], again["title"], again["milestone"]["id"]) == (plain["iid"], "Again", milestone)
    assert [m for m, *_ in gitlab.requests_log[-3:]] == ["POST", "GET", "PUT"]


def test_commits_of_a_merge_request(gitlab, client, rest, pid):
    assert client.get_merge_request_commits(pid, "Nothing") == []
    open_merge_request(client, rest, pid, "Empty", "empty", with_commit=False)
    assert client.get_merge_request_commits(pid, "Empty") == []
    open_merge_request(client, rest, pid, "Busy", "busy")
    commits = client.get_merge_request_commits(pid, "Busy")
    assert [c["title"] for c in commits] == ["create busy.md"]


def test_draft_merge_request_is_found_by_its_name(gitlab, client, rest, pid):
    open_merge_request(client, rest, pid, "Draft: Milestone: Late", "late", with_commit=False)
    rest.commit("late", "late.md", "text")
    assert [c["title"] for c in client.get_merge_request_commits(pid, "Milestone: Late")] == ["create late.md"]


@pytest.mark.parametrize("prefix", ["Draft: ", "[Draft] ", "(Draft) ", "Draft:", "WIP: "])
def test_every_draft_prefix(gitlab, client, rest, pid, prefix):
    open_merge_request(client, rest, pid, prefix + "Issue #1: x", "drafted")
    assert len(client.get_merge_request_commits(pid, "Issue #1: x")) == 1
    assert client.get_merge_request_commits(pid, "Issue #1: y") == []


@pytest.fixture(scope="module")
def slow_gitlab():
    """A GitLab that takes a few reads to prepare each merge request."""
    service = start(mr_prepare_polls=3)
    yield service
    service.stop()


def test_waits_while_gitlab_prepares_the_merge_request(slow_gitlab):
    slow_gitlab.reset()
    rest, client, pid = Rest(slow_gitlab), make_client(slow_gitlab, merge_wait=10), slow_gitlab.project_id
    open_merge_request(client, rest, pid, "Slow", "slow")
    assert len(client.get_merge_request_commits(pid, "Slow")) == 1
    assert len(rest.requests("GET", "/merge_requests/1")) >= 3


def test_merges_after_gitlab_prepared_it(slow_gitlab):
    slow_gitlab.reset()
    rest, client, pid = Rest(slow_gitlab), make_client(slow_gitlab, merge_wait=10), slow_gitlab.project_id
    open_merge_request(client, rest, pid, "Slow", "slow")
    assert client.merge_merge_request(pid, "Slow")["state"] == "merged"
    assert "slow.md" in rest.tree("main")


def test_gives_up_when_preparation_outlasts_merge_wait(slow_gitlab):
    slow_gitlab.reset()
    rest, client, pid = Rest(slow_gitlab), make_client(slow_gitlab, merge_wait=0), slow_gitlab.project_id
    open_merge_request(client, rest, pid, "Slow", "slow")
    with pytest.raises(TimeoutError, match="preparing"):
        client.get_merge_request_commits(pid, "Slow")
    with pytest.raises(TimeoutError, match="preparing"):
        client.merge_merge_request(pid, "Slow")
    assert "slow" in slow_gitlab.state.projects[pid].repo.branches
    assert "slow.md" not in rest.tree("main")


def test_merge_marks_a_draft_ready_first(gitlab, client, rest, pid):
    open_merge_request(client, rest, pid, "Draft: Milestone: Q", "q", with_commit=False)
    rest.commit("q", "q.md", "text")
    merged = client.merge_merge_request(pid, "Milestone: Q")
    assert (merged["state"], merged["title"]) == ("merged", "Milestone: Q")
    assert "q.md" in rest.tree("main")
    assert [path for _, path, _ in rest.requests("PUT")] == [
        f"/api/v4/projects/{pid}/merge_requests/1",
        f"/api/v4/projects/{pid}/merge_requests/1/merge",
    ]


def test_merge_request_titled_as_asked_is_merged_without_a_title_change(gitlab, client, rest, pid):
    open_merge_request(client, rest, pid, "Milestone: R", "r")
    assert client.merge_merge_request(pid, "Milestone: R")["state"] == "merged"
    assert [path for _, path, _ in rest.requests("PUT")] == [f"/api/v4/projects/{pid}/merge_requests/1/merge"]


def test_merge_of_a_missing_merge_request(gitlab, client, pid):
    with pytest.raises(GitlabError, match="no open merge request titled 'Ghost'") as raised:
        client.merge_merge_request(pid, "Ghost")
    assert raised.value.status_code == 404


def test_merge_conflict_raises_and_leaves_everything(gitlab, client, rest, pid):
    open_merge_request(client, rest, pid, "Clash", "clash", with_commit=False)
    rest.commit("clash", "README.md", "theirs\n", action="update")
    rest.commit("main", "README.md", "ours\n", action="update")
    with pytest.raises(GitlabError) as raised:
        client.merge_merge_request(pid, "Clash")
    # current GitLab answers 405 for a conflict, 16.x-17.x answered 422 "Branch cannot be merged"
    assert raised.value.status_code in (405, 422)
    assert raised.value.message.endswith("; detailed_merge_status: conflict")
    assert rest.tree("main")["README.md"] == "ours\n"
    assert rest.get("/merge_requests", state="opened")[0]["title"] == "Clash"


def test_merge_refused_with_405_for_a_conflict_says_so(gitlab, client, rest, pid):
    open_merge_request(client, rest, pid, "Clash", "clash")
    rest.commit("clash", "README.md", "theirs\n", action="update")
    rest.commit("main", "README.md", "ours\n", action="update")
    gitlab.fail_next(1, 405, {"message": "405 Method Not Allowed"}, methods="PUT", path_contains="/merge")
    with pytest.raises(GitlabError) as raised:
        client.merge_merge_request(pid, "Clash")
    assert (raised.value.status_code, raised.value.message) == (
        405,
        "405 Method Not Allowed; detailed_merge_status: conflict",
    )
    assert len(rest.requests("PUT", "/merge")) == 1


def test_merge_refused_for_a_moment_is_tried_again(gitlab, client, rest, pid):
    open_merge_request(client, rest, pid, "Shy", "shy")
    gitlab.fail_next(1, 405, methods="PUT", path_contains="/merge")
    assert client.merge_merge_request(pid, "Shy")["state"] == "merged"


def test_merge_failure_reaches_the_caller(gitlab, client, rest, pid):
    open_merge_request(client, rest, pid, "Broken", "broken")
    gitlab.fail_next(1, 500, methods="PUT", path_contains="/merge")
    with pytest.raises(GitlabError) as raised:
        client.merge_merge_request(pid, "Broken")
    assert raised.value.status_code == 500
    assert "broken.md" not in rest.tree("main")


def test_newest_of_equal_merge_requests_is_taken(gitlab, client, rest, pid):
    open_merge_request(client, rest, pid, "Twice", "old")
    requests.delete(f"{rest.project}/repository/branches/old", headers=rest.headers, timeout=10)
    open_merge_request(client, rest, pid, "Twice", "new")
    assert client.merge_merge_request(pid, "Twice")["source_branch"] == "new"
