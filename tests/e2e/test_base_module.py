"""The base engine module, apart from its look-ups and repository work: settings, the
connected client, GitLab's errors, the names it builds and the stored text of a document.
"""

import collections
import enum
import json
import math
import pickle
import re
import sys
import types

import pytest
import requests

import norv_engine
from norv_quib_engine_gitlab import engine

GitlabError = engine.GitlabError


def make_param(gitlab, **settings):
    return engine.GitlabEngineParam(**{"api_endpoint": gitlab.url, "api_token": gitlab.token, **settings})


@pytest.fixture
def client(gitlab):
    return engine.GitlabEngineClient(make_param(gitlab, merge_wait=5))


# --- settings -----------------------------------------------------------------------------


def test_param_keeps_its_settings_and_defaults(gitlab):
    param = engine.GitlabEngineParam(api_endpoint=gitlab.url + "/", api_token=gitlab.token)
    assert (param.api_endpoint, param.api_token, param.timeout, param.merge_wait) == (
        gitlab.url + "/",
        gitlab.token,
        30,
        60,
    )
    tuned = make_param(gitlab, timeout=2.5, merge_wait=0)
    assert (tuned.timeout, tuned.merge_wait) == (2.5, 0)


@pytest.mark.parametrize(
    "settings, error, named",
    [
        ({"api_endpoint": None}, TypeError, "api_endpoint"),
        ({"api_endpoint": "gitlab.example.com/api/v4"}, ValueError, "api_endpoint"),
        ({"api_endpoint": "ftp://gitlab.example.com/api/v4"}, ValueError, "api_endpoint"),
        ({"api_endpoint": "https:///api/v4"}, ValueError, "api_endpoint"),
        ({"api_endpoint": "https://gitlab.example.com/api v4"}, ValueError, "api_endpoint"),
        ({"api_endpoint": "https://gitlab.example.com/api/v4?private_token=x"}, ValueError, "api_endpoint"),
        ({"api_endpoint": "https://user:secret@gitlab.example.com/api/v4"}, ValueError, "api_endpoint"),
        ({"api_token": None}, TypeError, "api_token"),
        ({"api_token": ""}, ValueError, "api_token"),
        ({"api_token": " glpat-abc"}, ValueError, "api_token"),
        ({"api_token": "glpat-abc\r\nX-Injected: 1"}, ValueError, "api_token"),
        ({"api_token": "glpat-äbc"}, ValueError, "api_token"),
        ({"timeout": "30"}, TypeError, "timeout"),
        ({"timeout": True}, TypeError, "timeout"),
        ({"timeout": 0}, ValueError, "timeout"),
        ({"timeout": math.inf}, ValueError, "timeout"),
        ({"merge_wait": None}, TypeError, "merge_wait"),
        ({"merge_wait": -1}, ValueError, "merge_wait"),
        ({"merge_wait": math.nan}, ValueError, "merge_wait"),
    ],
)
def test_param_refuses_bad_settings_naming_them(gitlab, settings, error, named):
    with pytest.raises(error, match=named) as raised:
        make_param(gitlab, **settings)
    assert gitlab.token not in str(raised.value)


@pytest.mark.parametrize("missing", ["api_endpoint", "api_token"])
def test_param_needs_endpoint_and_token(gitlab, missing):
    settings = {"api_endpoint": gitlab.url, "api_token": gitlab.token}
    del settings[missing]
    with pytest.raises(TypeError, match=missing):
        engine.GitlabEngineParam(**settings)


def test_param_refuses_unknown_settings(gitlab):
    with pytest.raises(TypeError, match="private_token"):
        make_param(gitlab, private_token="x")


def test_client_is_made_from_param(gitlab):
    client = engine.GitlabEngineClient(make_param(gitlab, api_endpoint=gitlab.url + "//", timeout=7, merge_wait=3))
    assert client.api_endpoint == gitlab.url
    assert client.api_token == gitlab.token
    assert client.api_headers == {"Authorization": "Bearer " + gitlab.token}
    assert (client.api_timeout, client.merge_wait) == (7, 3)


def test_token_stays_out_of_reprs(gitlab, client):
    param = make_param(gitlab)
    assert "api_token=***" in repr(param) and gitlab.url in repr(param)
    assert "api_token=***" in repr(client) and gitlab.url in repr(client)
    for text in (repr(param), str(param), repr(client), str(client)):
        assert gitlab.token not in text


class ConnectedEngine(engine.GitlabEngine):
    engine_param = "gitlab_issue"
    engine_connector_class = engine.GitlabEngineParam
    engine_connector = engine.GitlabEngineClient


def test_engine_connects_through_the_framework(gitlab, docs):
    assert issubclass(engine.GitlabEngine, norv_engine.Engine)
    client = ConnectedEngine.get_connection(docs.Issue)
    assert type(client) is engine.GitlabEngineClient
    assert (client.api_endpoint, client.api_headers, client.merge_wait) == (
        gitlab.url,
        {"Authorization": "Bearer " + gitlab.token},
        5,
    )


def test_bad_engine_setting_reaches_the_framework_without_the_token(gitlab):
    class Document(norv_engine.BaseDocument):
        id_keys = ("target", "name")
        engine_settings = {"gitlab_issue": {"api_endpoint": gitlab.token, "api_token": gitlab.token}}

    with pytest.raises(norv_engine.ConfigurationError, match="api_endpoint") as raised:
        ConnectedEngine.get_connection(Document)
    assert gitlab.token not in str(raised.value)


def emptying(values):
    values.clear()


def growing(values):
    values.extend(["more", 1])


def replacing(values):
    values[:] = [None, None]


@pytest.mark.parametrize("change", [emptying, growing, replacing])
def test_identifier_read_whatever_json_dumps_does_to_the_values(monkeypatch, change):
    # json.dumps is a module global of the framework: one that changes the list it is given
    # leaves id_to_dict answering the values it checked
    def dumps(values, **settings):
        written = json.dumps(values, **settings)
        change(values)
        return written

    class Document(norv_engine.BaseDocument):
        id_keys = ("target", "name")

    monkeypatch.setattr(norv_engine, "json", types.SimpleNamespace(loads=json.loads, dumps=dumps))
    assert Document.id_to_dict('["group/project","m1"]') == {"target": "group/project", "name": "m1"}


# --- GitLab's errors ----------------------------------------------------------------------


def answer(gitlab, status, body=None, headers=None, method="GET"):
    """A real response of the service, made to answer `status` with `body`."""
    gitlab.fail_next(1, status, body, headers=headers)
    url = f"{gitlab.url}/projects/{gitlab.project_id}/milestones/9"
    return requests.request(method, url, headers={"PRIVATE-TOKEN": gitlab.token}, timeout=10)


@pytest.mark.parametrize("status", [200, 201, 204, 299])
def test_check_response_accepts_success(gitlab, client, status):
    assert client.check_response(answer(gitlab, status, {})) is None


@pytest.mark.parametrize("status", [302, 400, 401, 403, 404, 405, 409, 422, 429, 500, 503])
def test_check_response_raises_on_failure(gitlab, client, status):
    response = answer(gitlab, status, method="PUT")
    with pytest.raises(GitlabError) as raised:
        client.check_response(response)
    error = raised.value
    assert (error.status_code, error.method, error.url) == (status, "PUT", response.url)
    assert error.message.startswith(str(status))
    assert str(error) == f"GitLab answered {status} to PUT {response.url}: {error.message}"


@pytest.mark.parametrize(
    "body, message",
    [
        ({"message": "404 Project Not Found"}, "404 Project Not Found"),
        (
            {"message": ["Another open merge request already exists", "second"]},
            "Another open merge request already exists, second",
        ),
        (
            {"message": {"title": ["can't be blank", "is too long"], "base": ["Duplicate page"]}},
            "title: can't be blank, is too long; base: Duplicate page",
        ),
        (
            {"message": {"error": "This endpoint has been requested too many times. Try again later."}},
            "error: This endpoint has been requested too many times. Try again later.",
        ),
        ({"error": "title is missing"}, "title is missing"),
        ({"error": "invalid_token", "error_description": "Token is expired."}, "invalid_token: Token is expired."),
        ("Retry later", "Retry later"),
        ("x" * 2000, "x" * 500),
        (["odd", 1], "odd, 1"),
    ],
)
def test_error_message_from_each_body_shape(gitlab, client, body, message):
    with pytest.raises(GitlabError) as raised:
        client.check_response(answer(gitlab, 400, body))
    assert raised.value.message == message


def test_error_of_an_empty_body_gives_the_reason(gitlab, client):
    with pytest.raises(GitlabError) as raised:
        client.check_response(answer(gitlab, 503, b""))
    assert raised.value.message == "Service Unavailable"


def test_error_never_shows_the_token_even_when_gitlab_echoes_it(gitlab, client):
    response = answer(gitlab, 401, {"message": f"401 Unauthorized: token {gitlab.token} was revoked"})
    with pytest.raises(GitlabError) as raised:
        client.check_response(response)
    error = raised.value
    assert error.message == "401 Unauthorized: token *** was revoked"
    for text in (str(error), repr(error), error.message, error.url, *map(str, error.args)):
        assert gitlab.token not in text


def holding_itself(kind, key="message"):
    """A dictionary or list that holds itself: no JSON text reads as one, but a `json` method
    may answer it."""
    value = kind()
    if kind is dict:
        value[key] = value
    else:
        value.append(value)
    return value


def nested_lists(depth):
    value = "deep"
    for _ in range(depth):
        value = [value]
    return value


class AnswerOf:
    """A failed answer whose JSON is the value given."""

    status_code, reason, text, request = 400, "Bad Request", "", None

    def __init__(self, data):
        self.data = data

    def json(self):
        return self.data


ENDLESS_ANSWERS = {
    "a message holding itself": lambda: {"message": holding_itself(dict)},
    "a message list holding itself": lambda: {"message": holding_itself(list)},
    "an error description holding itself": lambda: {"error": "e", "error_description": holding_itself(list)},
    "an answer holding itself": lambda: holding_itself(list),
    "a message nested deeper than the stack holds": lambda: {"message": nested_lists(100_000)},
}


@pytest.mark.parametrize("answer", ENDLESS_ANSWERS)
def test_error_answer_without_end_raises_recursion_error(client, answer):
    # as the Python of the message, which calls itself for each level, raises it
    with pytest.raises(RecursionError, match="^maximum recursion depth exceeded"):
        client.check_response(AnswerOf(ENDLESS_ANSWERS[answer]()))


def test_error_can_be_made_by_hand():
    error = GitlabError(404, "no open merge request titled 'x'")
    assert isinstance(error, Exception)
    assert (error.status_code, error.message, error.method, error.url) == (
        404,
        "no open merge request titled 'x'",
        None,
        None,
    )
    assert str(error) == "GitLab answered 404: no open merge request titled 'x'"


def test_error_survives_pickling():
    error = GitlabError(422, "Branch cannot be merged", "PUT", "http://h/api/v4/projects/1/merge_requests/2/merge")
    back = pickle.loads(pickle.dumps(error))
    assert type(back) is GitlabError
    assert (back.status_code, back.message, back.method, back.url, str(back)) == (
        422,
        "Branch cannot be merged",
        "PUT",
        error.url,
        str(error),
    )


# --- names --------------------------------------------------------------------------------

TITLES = [
    "Release 1.0",
    "release 1.0",
    "Ünïcödé façade",
    "日本語のタイトル",
    "",
    "..",
    "a..b",
    "-",
    "HEAD",
    "@{u}",
    "feature/login.lock",
    "~^:?*[\\ spaced   out ",
    "123 numbers first",
    "x" * 300,
    "Ω" * 300,
]

BRANCH_NAME = re.compile(r"[a-z0-9]+(?:-[a-z0-9]+)*")


def test_milestone_branch_names_are_valid_and_distinct(client):
    names = [client.get_milestone_branch_name(title) for title in TITLES]
    assert len(set(names)) == len(TITLES)
    for title, name in zip(TITLES, names):
        assert BRANCH_NAME.fullmatch(name), name
        slug = re.fullmatch(r"milestone-(.+)-[0-9a-f]{8}", name).group(1)
        assert len(slug) <= 40
    assert client.get_milestone_branch_name("Release 1.0") == client.get_milestone_branch_name("Release 1.0")
    assert client.get_milestone_branch_name("Ünïcödé façade").startswith("milestone-unicode-facade-")
    assert client.get_milestone_branch_name("").startswith("milestone-untitled-")


def test_issue_branch_names_are_valid_and_never_lead_with_the_number(client):
    names = [client.get_issue_branch_name(title, iid) for iid, title in enumerate(TITLES, start=1)]
    assert len(set(names)) == len(TITLES)
    for iid, name in enumerate(names, start=1):
        assert BRANCH_NAME.fullmatch(name), name
        assert name.startswith(f"issue-{iid}-")
        assert len(name) <= len(f"issue-{iid}-") + 40
    assert client.get_issue_branch_name("123 numbers first", 7) == "issue-7-123-numbers-first"
    assert client.get_issue_branch_name("x" * 300, 2) == "issue-2-" + "x" * 40
    assert client.get_issue_branch_name("a" * 39 + " b", 2) == "issue-2-" + "a" * 39


def test_gitlab_takes_every_branch_name(gitlab, client):
    names = [client.get_milestone_branch_name(title) for title in TITLES]
    names += [client.get_issue_branch_name(title, iid) for iid, title in enumerate(TITLES, start=1)]
    for name in names:
        assert client.create_branch(gitlab.project_id, name, "main")["name"] == name


def test_merge_request_and_commit_names(client):
    assert client.get_milestone_mr_name("Sprint 4") == "Milestone: Sprint 4"
    assert client.get_issue_mr_name("Fix login", 12) == "Issue #12: Fix login"
    assert client.get_issue_commit_name("Fix login", 12, ["a.md", "docs/b.md"]) == (
        "Update a.md, docs/b.md for issue #12: Fix login"
    )
    assert client.get_issue_commit_name("main", None, ["a.md"]) == "Update a.md on main"


@pytest.mark.parametrize("build", [lambda c, t: c.get_milestone_mr_name(t), lambda c, t: c.get_issue_mr_name(t, 99999)])
def test_long_merge_request_titles_stay_within_gitlab_limit(client, build):
    long_title = "word " * 100
    name = build(client, long_title)
    # room is left for the "Draft: " that marking it a draft puts in front
    assert len(name) + len("Draft: ") <= 255
    assert name == build(client, long_title)


@pytest.mark.parametrize(
    "build",
    [
        lambda c, title: c.get_milestone_branch_name(title),
        lambda c, title: c.get_issue_branch_name(title, 4),
        lambda c, title: c.get_milestone_mr_name(title),
        lambda c, title: c.get_issue_mr_name(title, 4),
        lambda c, title: c.get_issue_commit_name(title, 4, ["a.md"]),
        lambda c, title: c.get_issue_commit_name(title, None, ["a.md"]),
    ],
)
@pytest.mark.parametrize("number, digits", [(2024, "2024"), (0, "0"), (-7, "-7"), (10**30, "1" + "0" * 30)])
def test_whole_number_titles_build_the_names_of_their_digits(client, build, number, digits):
    assert build(client, number) == build(client, digits)


@pytest.mark.parametrize(
    "call",
    [
        lambda c: c.get_milestone_branch_name(None),
        lambda c: c.get_issue_branch_name(3.0, 1),
        lambda c: c.get_milestone_mr_name(True),
        lambda c: c.get_issue_branch_name("title", "1"),
        lambda c: c.get_issue_branch_name("title", True),
        lambda c: c.get_milestone_mr_name(b"bytes"),
        lambda c: c.get_issue_commit_name("title", 1, "a.md"),
    ],
)
def test_name_builders_refuse_wrong_types(client, call):
    with pytest.raises(TypeError):
        call(client)


# --- stored text --------------------------------------------------------------------------


class Milestone(norv_engine.BaseDocument):
    id_keys = ("target", "name")


VALUES = [
    "plain",
    "ünïcödé ✓ 日本語 \U0001f600",
    'line\nbreaks\r\nand "quotes" and ``` fences',
    "/close\n/label ~bug",
    "",
    0,
    -17,
    2**100,
    1.5,
    -0.0,
    1e308,
    True,
    False,
    None,
    [],
    {},
    [1, "two", [3.0, None], {"four": [True]}],
    {"nested": {"deeper": {"": "empty key", "ключ": [1, 2]}}},
]


@pytest.mark.parametrize("value", VALUES, ids=range(len(VALUES)))
def test_every_json_value_comes_back_exactly(value):
    doc = {"target": "group/project", "name": "m1", "_id": "x", "field": value, "status": "opened"}
    text = engine.GitlabEngine.db_to_content(Milestone, doc)
    assert text.startswith("```json\n") and text.endswith("\n```")
    back = engine.GitlabEngine.content_to_dict(Milestone, text, {})
    assert back == {"field": value, "status": "opened"}
    assert json.dumps(back["field"]) == json.dumps(value)  # same types: 1.0 stays 1.0, -0.0 stays -0.0


def test_identifying_keys_and_id_stay_out_of_the_text():
    text = engine.GitlabEngine.db_to_content(Milestone, {"target": "t", "name": "n", "_id": "i", "a": 1})
    assert json.loads(text[len("```json\n") : -len("\n```")]) == {"a": 1}
    assert engine.GitlabEngine.db_to_content(Milestone, {"target": "t", "name": "n"}) == "```json\n{}\n```"


def test_without_identifying_keys_only_id_is_left_out():
    class Plain:
        pass

    text = engine.GitlabEngine.db_to_content(Plain, {"target": "t", "_id": "i"})
    assert engine.GitlabEngine.content_to_dict(Plain, text, {}) == {"target": "t"}


class Level(enum.IntEnum):
    HIGH = 1


@pytest.mark.parametrize(
    "value, problem",
    [
        (math.nan, "NaN|not JSON compliant|Out of range"),
        (math.inf, "not JSON compliant|Out of range"),
        ((1, 2), "exactly"),
        ({1: "int key"}, "exactly"),
        ({True: "bool key"}, "exactly"),
        ({None: "none key"}, "exactly"),
        ({"a": 1, 1: "clash"}, "exactly"),
        (Level.HIGH, "exactly"),
        (collections.OrderedDict(a=1), "exactly"),
        ({1, 2}, "not JSON serializable"),
        (b"bytes", "not JSON serializable"),
    ],
)
def test_documents_that_cannot_come_back_exactly_are_refused(value, problem):
    with pytest.raises(ValueError, match=problem):
        engine.GitlabEngine.db_to_content(Milestone, {"target": "t", "name": "n", "field": value})


@pytest.mark.parametrize("empty", [{}, "", None])
def test_nothing_stored_gives_an_empty_mapping(empty):
    data = engine.GitlabEngine.content_to_dict(Milestone, empty, {"target": "t"})
    assert data == {} and data.get("validated", False) is False


@pytest.mark.parametrize(
    "text, data",
    [
        ('{"a": 1}', {"a": 1}),
        ('  \n{"a": [1, 2]}\n ', {"a": [1, 2]}),
        ('```\n{"a": 1}\n```', {"a": 1}),
        ('```json\r\n{"a": 1}\r\n```\r\n', {"a": 1}),
    ],
)
def test_stored_text_as_gitlab_may_hand_it_back(text, data):
    assert engine.GitlabEngine.content_to_dict(Milestone, text, {}) == data


class Finding(str):
    """A stored text that is its own strip() and whose find() answers `position`, wherever the line
    break is: the fence arithmetic must hold whatever position comes back."""

    position = 0

    def strip(self):
        return self

    def find(self, *args):
        return self.position


def finding(position, text='```json\n{"a": 1}\n```'):
    return type("Finding", (Finding,), {"position": position})(text)


@pytest.mark.parametrize(
    "stored, problem",
    [
        # a line break beyond the text, or before it, however far: no closed block
        (finding(sys.maxsize), "an unclosed code block"),
        (finding(sys.maxsize - 3), "an unclosed code block"),
        (finding(2**100), "an unclosed code block"),
        (finding(-(2**100)), "an unclosed code block"),
        ("not json", "Expecting value: "),
        ("[1, 2]", "JSON list, not an object"),
        ("42", "JSON int, not an object"),
        ('"text"', "JSON str, not an object"),
        ("```json\n[1]\n```", "JSON list, not an object"),
        ("```python\n{}\n```", "a python code block"),
        ('```json\n{"a": 1}', "an unclosed code block"),
        ("```", "an unclosed code block"),
        ("```json\n```", "Expecting value: "),
        (b'{"a": 1}', "a bytes, not text"),
        (5, "a int, not text"),
        (["a"], "a list, not text"),
    ],
)
def test_stored_text_that_is_no_document_is_refused(stored, problem):
    with pytest.raises(ValueError, match="^stored text is not a document: " + re.escape(problem)):
        engine.GitlabEngine.content_to_dict(Milestone, stored, {})


class Body:
    """What a stored text's strip() answers that is no text: a sequence of its own, read through
    its methods, len() and slices as the Python reading reads it."""

    def __init__(self, text):
        self.text = text

    def startswith(self, prefix):
        return self.text.startswith(prefix)

    def endswith(self, suffix):
        return self.text.endswith(suffix)

    def find(self, sub):
        return self.text.find(sub)

    def __len__(self):
        return len(self.text)

    def __getitem__(self, index):
        return self.text[index]


class StrippedToBody(str):
    def strip(self):
        return Body(str(self))


def test_stored_text_whose_strip_answers_no_text_is_read_through_len_and_slices():
    assert engine.GitlabEngine.content_to_dict(Milestone, StrippedToBody('```json\n{"a": 1}\n```'), {}) == {"a": 1}


@pytest.mark.parametrize(
    "convert",
    [
        lambda: engine.GitlabEngine.db_to_content(Milestone, {"target": "t", "name": "n", "x": math.nan}),
        lambda: engine.GitlabEngine.content_to_dict(Milestone, "not json", {}),
    ],
    ids=["db_to_content", "content_to_dict"],
)
def test_refusals_are_raised_from_none_as_python_raises_them(convert):
    # `raise ValueError(...) from None` inside the handler: no cause, the context kept but suppressed
    with pytest.raises(ValueError) as refused:
        convert()
    error = refused.value
    assert error.__cause__ is None and error.__suppress_context__ is True
    assert isinstance(error.__context__, ValueError) and error.__context__ is not error


def answering(loaded, written=json.dumps):
    """The base module's `json`, replaced: loads answers `loaded()`; dumps is json.dumps or `written`."""
    return types.SimpleNamespace(loads=lambda text: loaded(), dumps=written)


def ignoring(*args, **kwargs):
    return "{}"


ENDLESS_JSON = {
    # a document that does not come back exactly, since loads answers another
    "stored, loads answering a dict holding itself": (
        lambda: engine.GitlabEngine.db_to_content(Milestone, {"field": {"field": {}}}),
        answering(lambda: holding_itself(dict, "field")),
        (ValueError, "exactly"),
    ),
    # both sides without end: compared level by level, as Python compares them
    "stored, a dict holding itself both ways": (
        lambda: engine.GitlabEngine.db_to_content(Milestone, holding_itself(dict, "field")),
        answering(lambda: holding_itself(dict, "field"), ignoring),
        (RecursionError, "^maximum recursion depth"),
    ),
    "stored, a list holding itself both ways": (
        lambda: engine.GitlabEngine.db_to_content(Milestone, {"field": holding_itself(list)}),
        answering(lambda: {"field": holding_itself(list)}, ignoring),
        (RecursionError, "^maximum recursion depth"),
    ),
    "read, loads answering a list holding itself": (
        lambda: engine.GitlabEngine.content_to_dict(Milestone, "[]", {}),
        answering(lambda: holding_itself(list)),
        (ValueError, "JSON list, not an object"),
    ),
    "read, loads answering a dict holding itself": (
        lambda: engine.GitlabEngine.content_to_dict(Milestone, "{}", {}),
        answering(lambda: holding_itself(dict, "field")),
        None,
    ),
}


@pytest.mark.parametrize("case", ENDLESS_JSON)
def test_stored_text_through_a_json_answering_values_without_end(monkeypatch, case):
    convert, stand_in, refusal = ENDLESS_JSON[case]
    monkeypatch.setattr(engine, "json", stand_in)
    if refusal is None:
        data = convert()
        assert data["field"] is data
        return
    error, message = refusal
    with pytest.raises(error, match=message):
        convert()


def test_stored_text_survives_a_trip_through_gitlab(gitlab):
    # an issue description: GitLab runs the quick actions it finds there
    doc = {"target": gitlab.project_path, "name": "i", "body": "/close\n/title other\n- [ ] task", "n": [1.0, 2]}
    text = engine.GitlabEngine.db_to_content(Milestone, doc)
    url = f"{gitlab.url}/projects/{gitlab.project_id}/issues"
    headers = {"PRIVATE-TOKEN": gitlab.token}
    created = requests.post(url, headers=headers, data={"title": "i", "description": text}, timeout=10).json()
    stored = requests.get(f"{url}/{created['iid']}", headers=headers, timeout=10).json()
    assert (stored["state"], stored["title"]) == ("opened", "i")
    assert engine.GitlabEngine.content_to_dict(Milestone, stored["description"], {}) == {
        "body": doc["body"],
        "n": [1.0, 2],
    }
