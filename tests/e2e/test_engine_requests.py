"""The base module's requests exactly as it sends them: the real module, with the `requests`
it looks up at each use replaced by a recorder that answers from a script.
"""

import copy
import json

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
    """Stands for the `requests` module: records each request and answers the next scripted
    response (a callable is called with the request first)."""

    def __init__(self):
        self.calls = []
        self.script = []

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
    (method, url, kwargs), = sent.calls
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
        assert sent.calls[1][2] == {"headers": {"PRIVATE-TOKEN": TOKEN}, "timeout": 30,
                                    "data": {"title": "Milestone: M"}}


@pytest.mark.parametrize(
    "status, body, detailed, message",
    [
        (405, {"message": "405 Method Not Allowed"}, "conflict",
         "405 Method Not Allowed; detailed_merge_status: conflict"),
        (405, {"message": "405 Method Not Allowed"}, "commits_status",
         "405 Method Not Allowed; detailed_merge_status: commits_status"),
        (422, {"message": "Branch cannot be merged"}, "conflict",
         "Branch cannot be merged; detailed_merge_status: conflict"),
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
        status, message, "PUT", PROJECT + "/merge_requests/3/merge")
    # one read of the merge request after the refusal, and no second try
    assert sent.urls() == [("GET", PROJECT + "/merge_requests"), ("PUT", PROJECT + "/merge_requests/3/merge"),
                           ("GET", PROJECT + "/merge_requests/3")]


def test_refusal_while_gitlab_still_says_mergeable_is_tried_again(sent, client, monkeypatch):
    monkeypatch.setattr(engine.time, "sleep", lambda seconds: None)
    merged = mr(3, "Issue #1: x", state="merged")
    sent.answer(Answer(200, [mr(3, "Issue #1: x")]), Answer(405, {"message": "405 Method Not Allowed"}),
                Answer(200, mr(3, "Issue #1: x")), Answer(200, merged))
    assert client.merge_merge_request(42, "Issue #1: x") == merged
    assert [method for method, _ in sent.urls()] == ["GET", "PUT", "GET", "PUT"]
