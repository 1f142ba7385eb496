"""The base module's requests exactly as it sends them: the real module, with the `requests`
it looks up at each use replaced by a recorder that answers from a script.
"""

import copy
import gc
import json
import sys
import threading
import time
import types
import urllib.parse

import pytest

from norv_quib_engine_gitlab import engine

GitlabError = engine.GitlabError

EP = "https://gitlab.test/api/v4"
TOKEN = "token-1"
PROJECT = EP + "/projects/42"


class Answer:
    """A scripted response: what the base module reads of one."""

    def __init__(self, status=200, body=None, headers=None, reason="OK"):
        self.status_code = status
        self._body = body
        self.headers = dict(headers or {})
        self.reason = reason
        self.request = None

    def json(self):
        if isinstance(self._body, (str, bytes)) or self._body is None:
            raise ValueError("not JSON")
        return copy.deepcopy(self._body)

    @property
    def text(self):
        return self._body if isinstance(self._body, str) else json.dumps(self._body)

    @property
    def content(self):
        return self._body if isinstance(self._body, bytes) else self.text.encode()


class Sent:
    def __init__(self, method, url):
        self.method, self.url = method, url


class Recorder:
    """Stands for the `requests` module and each session it makes: records each request and
    answers the next scripted response (a callable is called with the request first); records
    the thread that made each session."""

    def __init__(self):
        self.calls = []
        self.script = []
        self.sessions = []

    def Session(self):  # noqa: N802
        self.sessions.append(threading.get_ident())
        return self

    def request(self, method, url, **kwargs):
        self.calls.append((method, url, copy.deepcopy(kwargs)))
        answer = self.script.pop(0)
        if callable(answer):
            answer = answer(method, url, kwargs)
        answer.request = Sent(method, url)
        return answer

    def answer(self, *answers):
        self.script.extend(answers)

    def urls(self):
        return [(method, url) for method, url, _ in self.calls]


@pytest.fixture
def sent(monkeypatch):
    recorder = Recorder()
    monkeypatch.setattr(engine, "requests", recorder)
    return recorder


def make_client(**settings):
    return engine.GitlabEngineClient(engine.GitlabEngineParam(api_endpoint=EP, api_token=TOKEN, **settings))


@pytest.fixture
def client():
    return make_client(merge_wait=5)


# --- titles as GitLab keeps them ----------------------------------------------------------

NBSP, EM_SPACE = "\u00a0", "\u2003"

# (title given, title GitLab keeps): GitLab strips ASCII whitespace and NUL, as Ruby's strip
STRIPPED = [
    ("Sprint", "Sprint"),
    (" \t\n\v\f\rSprint \r\n", "Sprint"),
    ("Sprint\x00", "Sprint"),
    (NBSP + "Sprint" + NBSP, NBSP + "Sprint" + NBSP),
    (EM_SPACE + "Sprint", EM_SPACE + "Sprint"),
    (" " + NBSP + " Sprint ", NBSP + " Sprint"),
]


@pytest.mark.parametrize("given, kept", STRIPPED)
def test_milestone_look_up_strips_what_gitlab_strips(sent, given, kept):
    sent.answer(Answer(200, [{"id": 7, "title": "Sprint"}, {"id": 8, "title": kept}]))
    found = engine.GitlabEngineClient.get_milestone_id_from_name(EP, TOKEN, 42, given)
    assert found == (7 if kept == "Sprint" else 8)
    ((method, url, kwargs),) = sent.calls
    assert (method, url) == ("GET", PROJECT + "/milestones")
    assert kwargs["params"] == {"title": kept, "state": "all", "page": 1, "per_page": 100}


@pytest.mark.parametrize("given, kept", STRIPPED)
def test_issue_look_up_strips_what_gitlab_strips(sent, given, kept):
    sent.answer(Answer(200, [{"iid": 1, "title": "Sprint"}, {"iid": 2, "title": kept}]))
    assert engine.GitlabEngineClient.get_issue_iid_from_name(EP, TOKEN, 42, given) == (1 if kept == "Sprint" else 2)
    assert sent.calls[0][2]["params"]["search"] == kept


@pytest.mark.parametrize("given, kept", STRIPPED)
def test_merge_request_found_by_the_title_gitlab_keeps(sent, client, given, kept):
    sent.answer(Answer(200, [{"iid": 5, "title": "Sprint"}, {"iid": 4, "title": "Draft: " + kept}]), Answer(200, []))
    client.get_merge_request_commits(42, given)
    iid = 5 if kept == "Sprint" else 4
    assert sent.urls() == [("GET", PROJECT + "/merge_requests"), ("GET", PROJECT + f"/merge_requests/{iid}/commits")]


# --- marking ready and merging ------------------------------------------------------------


def mr(iid, title, detailed="mergeable", **more):
    return {"iid": iid, "title": title, "detailed_merge_status": detailed, "merge_status": "can_be_merged", **more}


@pytest.mark.parametrize(
    "found, ready_step",
    [
        (mr(3, "Milestone: M"), False),
        (mr(3, "Milestone: M", draft=True, work_in_progress=True), False),
        (mr(3, "Draft: Milestone: M", draft=True), True),
        (mr(3, "[Draft] Milestone: M", draft=True), True),
        (mr(3, "Draft:Milestone: M", draft=True), True),
    ],
)
def test_ready_step_only_for_a_title_with_a_draft_prefix(sent, client, found, ready_step):
    merged = mr(3, "Milestone: M", state="merged")
    sent.answer(Answer(200, [found]))
    if ready_step:
        sent.answer(Answer(200, mr(3, "Milestone: M")))
    sent.answer(Answer(200, merged))
    assert client.merge_merge_request(42, "Milestone: M") == merged
    expected = [("GET", PROJECT + "/merge_requests")]
    if ready_step:
        expected.append(("PUT", PROJECT + "/merge_requests/3"))
    expected.append(("PUT", PROJECT + "/merge_requests/3/merge"))
    assert sent.urls() == expected
    if ready_step:
        assert sent.calls[1][2] == {
            "headers": {"Authorization": "Bearer " + TOKEN},
            "timeout": 30,
            "allow_redirects": False,
            "data": {"title": "Milestone: M"},
        }


@pytest.mark.parametrize(
    "status, body, detailed, message",
    [
        (
            405,
            {"message": "405 Method Not Allowed"},
            "conflict",
            "405 Method Not Allowed; detailed_merge_status: conflict",
        ),
        (
            405,
            {"message": "405 Method Not Allowed"},
            "commits_status",
            "405 Method Not Allowed; detailed_merge_status: commits_status",
        ),
        (
            422,
            {"message": "Branch cannot be merged"},
            "conflict",
            "Branch cannot be merged; detailed_merge_status: conflict",
        ),
        (406, {"message": "Branch cannot be merged"}, None, "Branch cannot be merged"),
    ],
)
def test_refused_merge_says_why(sent, client, status, body, detailed, message):
    state = mr(3, "Issue #1: x", detailed)
    if detailed is None:
        del state["detailed_merge_status"]
        state["merge_status"] = "cannot_be_merged"
    sent.answer(Answer(200, [mr(3, "Issue #1: x")]), Answer(status, body), Answer(200, state))
    with pytest.raises(GitlabError) as raised:
        client.merge_merge_request(42, "Issue #1: x")
    error = raised.value
    assert (error.status_code, error.message, error.method, error.url) == (
        status,
        message,
        "PUT",
        PROJECT + "/merge_requests/3/merge",
    )
    # one read of the merge request after the refusal, and no second try
    assert sent.urls() == [
        ("GET", PROJECT + "/merge_requests"),
        ("PUT", PROJECT + "/merge_requests/3/merge"),
        ("GET", PROJECT + "/merge_requests/3"),
    ]


def test_refusal_while_gitlab_still_says_mergeable_is_tried_again(sent, client, monkeypatch):
    monkeypatch.setattr(engine, "time", types.SimpleNamespace(monotonic=time.monotonic, sleep=lambda seconds: None))
    merged = mr(3, "Issue #1: x", state="merged")
    sent.answer(
        Answer(200, [mr(3, "Issue #1: x")]),
        Answer(405, {"message": "405 Method Not Allowed"}),
        Answer(200, mr(3, "Issue #1: x")),
        Answer(200, merged),
    )
    assert client.merge_merge_request(42, "Issue #1: x") == merged
    assert [method for method, _ in sent.urls()] == ["GET", "PUT", "GET", "PUT"]


# --- the look-ups' timeout ----------------------------------------------------------------

LOOKUPS = [
    lambda endpoint: engine.GitlabEngineClient.get_project_id_from_name(endpoint, TOKEN, "group/project"),
    lambda endpoint: engine.GitlabEngineClient.get_issue_iid_from_name(endpoint, TOKEN, 42, "x"),
    lambda endpoint: engine.GitlabEngineClient.get_milestone_id_from_name(endpoint, TOKEN, 42, "x"),
    lambda endpoint: engine.GitlabEngineClient.get_default_branch_from_name(endpoint, TOKEN, 42),
]


def answer_any_look_up(method, url, kwargs):
    return Answer(
        200, [{"id": 1, "iid": 1, "title": "x"}] if "params" in kwargs else {"id": 1, "default_branch": "main"}
    )


def clear_memos():
    for memo in ("get_project_id_from_name", "get_issue_iid_from_name", "get_milestone_id_from_name"):
        getattr(engine.GitlabEngineClient, memo).cache_clear()


@pytest.mark.parametrize("lookup", LOOKUPS)
def test_look_ups_take_the_timeout_of_the_client_made_for_their_gitlab(sent, lookup):
    endpoint = "https://timeouts.test/api/v4"
    engine.GitlabEngineClient(engine.GitlabEngineParam(api_endpoint=endpoint + "/", api_token=TOKEN, timeout=2.5))
    engine.GitlabEngineClient(engine.GitlabEngineParam(api_endpoint=endpoint, api_token="other", timeout=9))
    sent.answer(*[answer_any_look_up] * 2)
    lookup(endpoint)
    lookup(endpoint + "/")
    assert [kwargs["timeout"] for _, _, kwargs in sent.calls] == [2.5, 2.5]
    # the latest client made for that GitLab and token sets it
    clear_memos()
    engine.GitlabEngineClient(engine.GitlabEngineParam(api_endpoint=endpoint, api_token=TOKEN, timeout=4))
    sent.answer(answer_any_look_up)
    lookup(endpoint)
    assert sent.calls[-1][2]["timeout"] == 4


@pytest.mark.parametrize("lookup", LOOKUPS)
def test_look_ups_without_a_client_take_lookup_timeout(sent, lookup):
    sent.answer(answer_any_look_up)
    lookup("https://no-client.test/api/v4")
    assert sent.calls[0][2]["timeout"] == engine.LOOKUP_TIMEOUT == 30


# --- a 429 sent again ----------------------------------------------------------------------

# The Retry-After of each 429 GitLab answers in turn (None: it gives none, and the pause is half
# a second, doubled at each try), the pauses taken, and whether the request is answered (by a
# 200 after the 429s) or its last 429 is the answer: the pauses add up to RATE_LIMIT_WAIT (10
# seconds) at the most, and a request is sent RATE_LIMIT_TRIES (4) times at the most.
RATE_LIMITED = [
    pytest.param(["10"], [10], True, id="one pause of the whole wait"),
    pytest.param(["11"], [], False, id="one pause a second over"),
    pytest.param(["4", "6"], [4, 6], True, id="pauses adding up to the whole wait"),
    pytest.param(["4", "7"], [4], False, id="pauses adding up to a second over"),
    pytest.param(["3", "3", "4"], [3, 3, 4], True, id="the whole wait over all tries"),
    pytest.param(["3", "3", "5"], [3, 3], False, id="a second over at the last try"),
    pytest.param(["0", "0", "0"], [0, 0, 0], True, id="answered at the last try"),
    pytest.param(["0", "0", "0", "0"], [0, 0, 0], False, id="a 429 at the last try"),
    pytest.param([None, None, None], [0.5, 1, 2], True, id="backing off, answered at the last try"),
    pytest.param([None, None, None, None], [0.5, 1, 2], False, id="backing off, a 429 at the last try"),
]


@pytest.mark.parametrize("retry_after, paused, answered", RATE_LIMITED)
def test_a_429_is_sent_again_up_to_the_whole_wait_and_the_last_try(sent, monkeypatch, retry_after, paused, answered):
    assert (engine.RATE_LIMIT_WAIT, engine.RATE_LIMIT_TRIES) == (10, 4)
    slept = []
    monkeypatch.setattr(engine, "time", types.SimpleNamespace(monotonic=time.monotonic, sleep=slept.append))
    sent.answer(
        *[
            Answer(429, {"message": "429 Too Many Requests"}, {} if after is None else {"Retry-After": after})
            for after in retry_after
        ],
        Answer(200, {"id": 42, "default_branch": "main"}),
    )

    def look_up():
        return engine.GitlabEngineClient.get_default_branch_from_name(EP, TOKEN, 42)

    if answered:
        assert look_up() == "main"
    else:
        with pytest.raises(GitlabError) as raised:
            look_up()
        assert raised.value.status_code == 429
    assert slept == paused
    assert sent.urls() == [("GET", PROJECT)] * (len(paused) + 1)


# --- the look-up memos --------------------------------------------------------------------

MEMO_SIZE = 4096

# each memoised look-up, with its arguments for the n-th name
MEMOISED = {
    "get_project_id_from_name": lambda n: (f"group/project-{n}",),
    "get_issue_iid_from_name": lambda n: (42, f"Issue-{n}"),
    "get_milestone_id_from_name": lambda n: (42, f"Milestone-{n}"),
}


def finding(method, url, kwargs):
    """GitLab's answer to the look-up of a name ending in -<n>: found, as number n."""
    params = kwargs.get("params", {})
    name = params.get("search", params.get("title", urllib.parse.unquote(url.rsplit("/", 1)[-1])))
    number = int(name.rsplit("-", 1)[-1])
    if "search" in params:
        return Answer(200, [{"iid": number, "title": name}])
    if "title" in params:
        return Answer(200, [{"id": number, "title": name}])
    return Answer(200, {"id": number})


@pytest.mark.parametrize("lookup", MEMOISED)
def test_each_memo_keeps_its_most_recently_used_results(sent, lookup):
    memo, arguments = getattr(engine.GitlabEngineClient, lookup), MEMOISED[lookup]
    sent.answer(*[finding] * (MEMO_SIZE + 2))

    def asked(n):
        before = len(sent.calls)
        assert memo(EP, TOKEN, *arguments(n)) == n
        return len(sent.calls) - before

    assert [asked(n) for n in range(MEMO_SIZE)] == [1] * MEMO_SIZE
    assert (asked(0), memo.cache_size()) == (0, MEMO_SIZE)
    # one more: the least recently used goes, 1 (0 was just used)
    assert (asked(MEMO_SIZE), memo.cache_size()) == (1, MEMO_SIZE)
    # 1 asked again, in the place of 2, now the least recently used
    assert [asked(0), asked(MEMO_SIZE), asked(1), asked(3)] == [0, 0, 1, 0]
    assert memo.cache_size() == MEMO_SIZE


# --- redirects ----------------------------------------------------------------------------

HOME = "https://gitlab.test"
RAW = PROJECT + "/repository/files/a.md/raw"
WITH_TOKEN = {"Authorization": "Bearer " + TOKEN}


def redirect(status, location):
    return Answer(status, "", {"Location": location}, reason="Found")


def get_file(client):
    return client.get_file_content(42, "main", "a.md")


def post_branch(client):
    return client.create_branch(42, "b", "main")


def commit(client):
    return client.commit_file(42, "main", "a.md", "msg", "text")


BRANCH = {"branch": "b", "ref": "main"}
COMMIT = {
    "branch": "main",
    "commit_message": "msg",
    "actions": [{"action": "create", "file_path": "a.md", "content": "text"}],
}

# (operation, answers before the last, the redirect, what the redirected request is)
REDIRECTS = [
    # where the token goes
    (get_file, [], redirect(302, "/api/v4/elsewhere"), ("GET", HOME + "/api/v4/elsewhere", WITH_TOKEN, {})),
    (
        get_file,
        [],
        redirect(302, "https://GitLab.test:443/blob"),
        ("GET", "https://GitLab.test:443/blob", WITH_TOKEN, {}),
    ),
    (
        get_file,
        [],
        redirect(302, "https://storage.test/blob?sig=1"),
        ("GET", "https://storage.test/blob?sig=1", {}, {}),
    ),
    (get_file, [], redirect(302, "http://gitlab.test/blob"), ("GET", "http://gitlab.test/blob", {}, {})),
    (get_file, [], redirect(302, "https://gitlab.test:8443/blob"), ("GET", "https://gitlab.test:8443/blob", {}, {})),
    (get_file, [], redirect(307, "//cdn.test/blob"), ("GET", "https://cdn.test/blob", {}, {})),
    # the method and the body, as requests takes them along
    (post_branch, [], redirect(301, "/x"), ("GET", HOME + "/x", WITH_TOKEN, {})),
    (post_branch, [], redirect(302, "/x"), ("GET", HOME + "/x", WITH_TOKEN, {})),
    (post_branch, [], redirect(303, "/x"), ("GET", HOME + "/x", WITH_TOKEN, {})),
    (post_branch, [], redirect(307, "/x"), ("POST", HOME + "/x", WITH_TOKEN, {"data": BRANCH})),
    (post_branch, [], redirect(308, "https://other.test/x"), ("POST", "https://other.test/x", {}, {"data": BRANCH})),
    (commit, [], redirect(302, "/x"), ("HEAD", HOME + "/x", WITH_TOKEN, {})),
    (commit, [], redirect(303, "/x"), ("HEAD", HOME + "/x", WITH_TOKEN, {})),
    (
        commit,
        [Answer(404, "")],
        redirect(307, "https://other.test/x"),
        ("POST", "https://other.test/x", {}, {"json": COMMIT}),
    ),
]


@pytest.mark.parametrize("operation, before, moved, expected", REDIRECTS)
def test_redirects_are_followed_and_the_token_stays_with_gitlab(sent, client, operation, before, moved, expected):
    sent.answer(*before, moved, *[Answer(404, "")] * 2)
    try:
        operation(client)
    except GitlabError:
        pass
    method, url, headers, extra = expected
    assert sent.calls[len(before) + 1] == (
        method,
        url,
        {"headers": headers, "timeout": 30, "allow_redirects": False, **extra},
    )
    assert client.api_headers == WITH_TOKEN
    for _, _, kwargs in sent.calls:
        assert kwargs["allow_redirects"] is False


def test_token_never_comes_back_after_leaving_gitlab(sent, client):
    sent.answer(redirect(302, "https://storage.test/a"), redirect(302, HOME + "/api/v4/b"), Answer(200, b"text"))
    assert get_file(client) == "text"
    assert [(url, kwargs["headers"]) for _, url, kwargs in sent.calls] == [
        (RAW, WITH_TOKEN),
        ("https://storage.test/a", {}),
        (HOME + "/api/v4/b", {}),
    ]
    assert sent.calls[0][2]["params"] == {"ref": "main"}


def test_other_headers_go_on_and_every_form_of_the_token_stays(sent):
    class Client(engine.GitlabEngineClient):
        pass

    client = Client(engine.GitlabEngineParam(api_endpoint=EP, api_token=TOKEN))
    client.api_headers = {"Private-Token": TOKEN, "Authorization": "Bearer " + TOKEN, "Accept": "text/plain"}
    sent.answer(redirect(302, "https://storage.test/a"), Answer(200, b"text"))
    assert get_file(client) == "text"
    assert sent.calls[1][2]["headers"] == {"Accept": "text/plain"}


@pytest.mark.parametrize("hops, status", [(30, 200), (31, 302)])
def test_at_most_thirty_redirects_are_followed(sent, client, hops, status):
    sent.answer(*[redirect(302, f"/hop/{n}") for n in range(hops)], Answer(200, b"text"))
    if status == 200:
        assert get_file(client) == "text"
    else:
        with pytest.raises(GitlabError) as raised:
            get_file(client)
        assert raised.value.status_code == 302
    assert len(sent.calls) == 31


def test_redirect_without_location_is_the_answer(sent, client):
    sent.answer(Answer(302, "", reason="Found"))
    with pytest.raises(GitlabError) as raised:
        get_file(client)
    assert (raised.value.status_code, raised.value.message) == (302, "Found")
    assert len(sent.calls) == 1


# --- what stays in its own resource -------------------------------------------------------


@pytest.mark.parametrize("name", [".", "..", "group/..", "../group/project", "group/./project", "./x", "a/b/.."])
@pytest.mark.parametrize(
    "call",
    [
        lambda c, p: c.get_project_id_from_name(EP, TOKEN, p),
        lambda c, p: c.get_issue_iid_from_name(EP, TOKEN, p, "x"),
        lambda c, p: c.get_milestone_id_from_name(EP, TOKEN, p, "x"),
        lambda c, p: c.get_default_branch_from_name(EP, TOKEN, p),
        lambda c, p: c.create_branch(p, "b", "main"),
        lambda c, p: c.get_file_content(p, "main", "a.md"),
        lambda c, p: c.merge_merge_request(p, "x"),
    ],
)
def test_project_paths_with_dot_segments_are_refused_before_any_request(sent, client, call, name):
    with pytest.raises(ValueError, match="project name"):
        call(client, name)
    assert sent.calls == []


@pytest.mark.parametrize(
    "name, segment",
    [
        ("a..b", "a..b"),
        ("group/.hidden", "group%2F.hidden"),
        ("..a/b.", "..a%2Fb."),
        ("group/project", "group%2Fproject"),
    ],
)
def test_project_paths_with_dots_inside_names_are_asked_for(sent, client, name, segment):
    sent.answer(Answer(200, {"id": 5}))
    assert client.get_project_id_from_name(EP, TOKEN, name) == 5
    assert sent.urls() == [("GET", EP + "/projects/" + segment)]


@pytest.mark.parametrize(
    "call, url",
    [
        (lambda c: c.delete_branch(42, ".."), PROJECT + "/repository/branches/%2E%2E"),
        (lambda c: c.delete_branch(42, "."), PROJECT + "/repository/branches/%2E"),
        (lambda c: c.get_file_content(42, "main", ".."), PROJECT + "/repository/files/%2E%2E/raw"),
        (lambda c: c.get_file_content(42, "main", "../x"), PROJECT + "/repository/files/..%2Fx/raw"),
    ],
)
def test_dot_names_stay_one_segment(sent, client, call, url):
    # a branch's open merge requests are asked for first, by a query parameter
    sent.answer(
        lambda method, url, kwargs: (
            Answer(200, [])
            if "params" in kwargs and "state" in kwargs["params"]
            else Answer(404, {"message": "404 Not found"})
        )
    )
    sent.answer(Answer(404, {"message": "404 Not found"}))
    call(client)
    assert sent.urls()[-1][1] == url


# --- whole numbers as titles --------------------------------------------------------------


def test_whole_number_titles_are_looked_up_as_their_digits(sent):
    sent.answer(Answer(200, [{"iid": 3, "title": "2024"}]), Answer(200, [{"id": 9, "title": "7"}]))
    assert engine.GitlabEngineClient.get_issue_iid_from_name(EP, TOKEN, 42, 2024) == 3
    assert engine.GitlabEngineClient.get_milestone_id_from_name(EP, TOKEN, 42, 7) == 9
    assert [kwargs["params"] for _, _, kwargs in sent.calls] == [
        {"search": "2024", "in": "title", "state": "all", "page": 1, "per_page": 100},
        {"title": "7", "state": "all", "page": 1, "per_page": 100},
    ]


@pytest.mark.parametrize("title", [True, False, 1.0, None.__class__, b"7"])
def test_other_titles_are_refused_before_any_request(sent, client, title):
    for call in (
        lambda: engine.GitlabEngineClient.get_milestone_id_from_name(EP, TOKEN, 42, title),
        lambda: client.merge_merge_request(42, title),
    ):
        with pytest.raises(TypeError, match="text or a whole number"):
            call()
    assert sent.calls == []


# --- nothing kept or lost -----------------------------------------------------------------


def gitlab_answers(method, url, kwargs):
    """What a GitLab answers to every request of the rounds below."""
    path = url.split("/api/v4", 1)[-1]
    if url.startswith("https://storage.test/"):
        return Answer(200, b"text")
    if path.endswith("/raw"):
        return redirect(302, "https://storage.test/blob")
    if path.endswith("/merge"):
        return Answer(405, {"message": "405 Method Not Allowed"})
    if path.endswith("/merge_requests/3"):
        return Answer(200, mr(3, "x", "conflict"))
    if path.endswith("/merge_requests"):
        return Answer(200, [mr(3, "Draft: x")])
    if path.endswith("/repository/branches") and method == "POST":
        return Answer(400, {"message": "Branch already exists"})
    if path.endswith("/issues") or path.endswith("/milestones"):
        return Answer(200, [{"id": 1, "iid": 1, "title": "x"}])
    if method == "HEAD":
        return Answer(200, "")
    return Answer(200 if method == "GET" else 201, {"id": 42, "name": "b", "default_branch": "main"})


class Answering:
    """Stands for `requests` and its sessions: answers every request, keeping nothing."""

    def Session(self):  # noqa: N802
        return self

    def request(self, method, url, **kwargs):
        answer = gitlab_answers(method, url, kwargs)
        answer.request = Sent(method, url)
        return answer


def raises(exception, action):
    try:
        action()
    except exception:
        return
    raise AssertionError(f"{exception.__name__} not raised")


def look_ups(client, title):
    clear_memos()
    Client = engine.GitlabEngineClient
    return (
        Client.get_project_id_from_name(EP, TOKEN, "group/project"),
        Client.get_issue_iid_from_name(EP, TOKEN, 42, title),
        Client.get_milestone_id_from_name(EP, TOKEN, 42, title),
        Client.get_default_branch_from_name(EP, TOKEN, 42),
    )


ROUNDS = {
    "look-ups": look_ups,
    "look-ups by number": lambda c, t: look_ups(c, 2024),
    "names": lambda c, t: (
        c.get_milestone_branch_name(t),
        c.get_issue_mr_name(7, 3),
        c.get_issue_commit_name(t, None, ["a.md"]),
    ),
    "redirected read": lambda c, t: c.get_file_content(42, "main", "a.md"),
    "branch made already": lambda c, t: c.create_branch(42, "b", "main"),
    "commit": lambda c, t: c.commit_file(42, "main", "a.md", "msg", t),
    "merge refused": lambda c, t: raises(GitlabError, lambda: c.merge_merge_request(42, t)),
    "dot project": lambda c, t: raises(ValueError, lambda: c.delete_branch("group/..", t)),
    "bad title": lambda c, t: raises(TypeError, lambda: c.get_issue_branch_name(1.5, 3)),
    "new client": lambda c, t: make_client(timeout=3),
}


@pytest.fixture
def answering(monkeypatch):
    monkeypatch.setattr(engine, "requests", Answering())


@pytest.mark.parametrize("name", sorted(ROUNDS))
def test_arguments_are_given_back(answering, name):
    round_, client, title = ROUNDS[name], make_client(), "".join(["x"])
    round_(client, title)  # first use: whatever is made once is made now
    gc.collect()
    counts = [sys.getrefcount(obj) for obj in (client, title)]
    for _ in range(50):
        round_(client, title)
    gc.collect()
    assert [sys.getrefcount(obj) for obj in (client, title)] == counts


def test_many_rounds_leave_memory_as_it_was(answering):
    client = make_client()

    def rounds(count):
        for _ in range(count):
            for round_ in ROUNDS.values():
                round_(client, "x")
        gc.collect()

    rounds(50)
    before = sys.getallocatedblocks()
    rounds(300)
    grown = sys.getallocatedblocks() - before
    # one block lost per round of any operation would be 300 * len(ROUNDS) blocks
    assert grown < 300, grown


# --- a branch deleted, a merge request opened again ---------------------------------------

OPEN_FROM = {"state": "opened", "source_branch": "b", "page": 1, "per_page": 100}
CLOSE = ("PUT", {"headers": WITH_TOKEN, "timeout": 30, "allow_redirects": False, "data": {"state_event": "close"}})


def open_mr(iid, source="b", target="main", source_project=42, state="opened"):
    return {
        "iid": iid,
        "title": f"MR {iid}",
        "state": state,
        "source_branch": source,
        "target_branch": target,
        "source_project_id": source_project,
        "target_project_id": 42,
    }


@pytest.mark.parametrize(
    "listed, closed, deleted, result",
    [
        ([], [], 204, True),
        ([open_mr(3)], [3], 204, True),
        ([open_mr(3), open_mr(5, target="dev")], [3, 5], 204, True),
        # GitLab's filters are not trusted blindly: another branch, a fork's branch of the same
        # name, one closed meanwhile stay as they are
        ([open_mr(3, source="b2"), open_mr(4, source_project=7), open_mr(5, state="closed")], [], 204, True),
        # the branch gone already: what was still open from it is closed all the same
        ([open_mr(3)], [3], 404, False),
    ],
)
def test_deleting_a_branch_first_closes_what_is_open_from_it(sent, client, listed, closed, deleted, result):
    sent.answer(
        Answer(200, listed),
        *[Answer(200, open_mr(iid, state="closed")) for iid in closed],
        Answer(deleted, "" if deleted == 204 else {"message": "404 Branch Not Found"}),
    )
    assert client.delete_branch(42, "b") is result
    (method, url, kwargs), *closes, delete = sent.calls
    assert (method, url, kwargs["params"]) == ("GET", PROJECT + "/merge_requests", OPEN_FROM)
    assert closes == [(CLOSE[0], PROJECT + f"/merge_requests/{iid}", CLOSE[1]) for iid in closed]
    assert delete[:2] == ("DELETE", PROJECT + "/repository/branches/b")


@pytest.mark.parametrize("failing", ["list", "close"])
def test_a_failed_close_keeps_the_branch(sent, client, failing):
    failure = Answer(500, {"message": "500 Internal Server Error"})
    sent.answer(*([failure] if failing == "list" else [Answer(200, [open_mr(3)]), failure]))
    with pytest.raises(GitlabError) as raised:
        client.delete_branch(42, "b")
    assert raised.value.status_code == 500
    assert "DELETE" not in [method for method, _ in sent.urls()]


DUPLICATE = Answer(409, {"message": ["Another open merge request already exists for this source branch: !3"]})


@pytest.mark.parametrize(
    "milestone_id, listed, taken, update",
    [
        (None, None, None, None),
        (12, [open_mr(3)], 3, {"title": "Milestone: M", "milestone_id": 12}),
        (None, [open_mr(3)], 3, {"title": "Milestone: M"}),
        # only one between the same two branches of this project is taken
        (
            12,
            [open_mr(4, target="dev"), open_mr(5, source_project=7), open_mr(3)],
            3,
            {"title": "Milestone: M", "milestone_id": 12},
        ),
        # none left to take (closed meanwhile): the refusal is the answer
        (12, [], None, None),
    ],
)
def test_a_merge_request_open_between_the_branches_is_taken_again(sent, client, milestone_id, listed, taken, update):
    created = {"iid": 9, "title": "Milestone: M"}
    if listed is None:
        sent.answer(Answer(201, created))
    else:
        sent.answer(DUPLICATE, Answer(200, listed))
        if taken is not None:
            sent.answer(Answer(200, {**open_mr(taken), **update}))
    if listed is not None and taken is None:
        with pytest.raises(GitlabError) as raised:
            client.create_merge_request(42, "Milestone: M", "b", "main", milestone_id)
        assert raised.value.status_code == 409
    else:
        answer = client.create_merge_request(42, "Milestone: M", "b", "main", milestone_id)
        assert answer == (created if taken is None else {**open_mr(taken), **update})
    post, *rest = sent.calls
    payload = {"title": "Milestone: M", "source_branch": "b", "target_branch": "main"}
    if milestone_id is not None:
        payload["milestone_id"] = milestone_id
    assert post == (
        "POST",
        PROJECT + "/merge_requests",
        {"headers": WITH_TOKEN, "timeout": 30, "allow_redirects": False, "data": payload},
    )
    if listed is None:
        assert rest == []
        return
    (method, url, kwargs), *put = rest
    assert (method, url, kwargs["params"]) == (
        "GET",
        PROJECT + "/merge_requests",
        {**OPEN_FROM, "target_branch": "main"},
    )
    if taken is None:
        assert put == []
    else:
        assert put == [
            (
                "PUT",
                PROJECT + f"/merge_requests/{taken}",
                {"headers": WITH_TOKEN, "timeout": 30, "allow_redirects": False, "data": update},
            )
        ]


# --- one session per thread ---------------------------------------------------------------


def answer_reads(method, url, kwargs):
    return Answer(200, b"text") if url.endswith("/raw") else Answer(200, {"id": 1, "default_branch": "main"})


def read_twice(client):
    assert client.get_file_content(42, "main", "a.md") == "text"
    assert engine.GitlabEngineClient.get_default_branch_from_name(EP, TOKEN, 42) == "main"


def test_each_thread_sends_through_one_session_of_its_own(sent, client):
    sent.answer(*[answer_reads] * 10)
    # two clients of one thread share its session
    read_twice(client)
    read_twice(make_client())
    assert sent.sessions == [threading.get_ident()]
    # two threads at once: one session each, made in that thread
    both_done = threading.Barrier(2)
    failures = []

    def work():
        try:
            read_twice(client)
        except BaseException as error:  # reported by the main thread
            failures.append(error)
        both_done.wait()

    threads = [threading.Thread(target=work) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []
    assert len(sent.sessions) == 3 and len(set(sent.sessions)) == 3
    # the first thread's session serves it still
    read_twice(client)
    assert len(sent.sessions) == 3 and len(sent.calls) == 10


def test_another_requests_module_gets_a_session_of_its_own(sent, client, monkeypatch):
    sent.answer(answer_reads)
    client.get_file_content(42, "main", "a.md")
    other = Recorder()
    monkeypatch.setattr(engine, "requests", other)
    other.answer(answer_reads)
    client.get_file_content(42, "main", "a.md")
    assert (len(sent.calls), len(other.calls), len(other.sessions)) == (1, 1, 1)
