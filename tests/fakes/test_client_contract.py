"""What the engine clients do alike. The clients of the engine table (tests/engines.py) that
keep one GitLab object by title drive what they do with it: its write, its read, its DELETE,
their URLs, the `requests` they send through and the timeout they send. Tables of every
client's reads and deletes drive what all of them do when GitLab fails one, or when the look-up
of the milestone or issue in the URL finds nothing. What a client does on its own is in its
module's test file."""

import builtins
import types

import pytest

import engines
from norv_quib_engine_gitlab.engine import GitlabEngineClient
from recording_fakes import DEFAULT_ANSWERS, EP, HEADERS, RECORDER, TIMEOUT, TOKEN, Response

PROJECT = ("get_project_id_from_name", EP, TOKEN, "proj")


class Client:
    """One client of the table that keeps its object by title: its class and module, the object
    it keeps (collection, look-up and the id that the recording look-up answers), its method
    names, the state event that opens the object again, how it creates one, and what it does
    after a DELETE went through."""

    def __init__(self, row, collection, create_args, after_delete):
        self.name, self.cls, self.module = row.name, row.client, row.module
        self.collection, self.lookup, self.object_id = collection, row.lookup, DEFAULT_ANSWERS[row.lookup]
        self.collection_url = f"{EP}/projects/42/{collection}"
        self.url = f"{self.collection_url}/{self.object_id}"
        self.update, self.read, self.remove = row.write, row.read, row.remove
        self.opening, self.create, self.after_delete = row.opening, (row.create, create_args), after_delete

    def __repr__(self):
        return self.name

    def found(self, title="v1"):
        return [PROJECT, (self.lookup, EP, TOKEN, 42, title)]


# this suite's own of each client: the collection of its objects, the arguments of its create,
# and what follows a DELETE that went through
TITLED = {
    "milestone": (
        "milestones",
        ("proj", "v1", "text"),
        [
            ("get_milestone_id_from_name.cache_clear",),
            ("get_milestone_branch_name", "v1"),
            ("delete_branch", 42, "milestone/v1"),
        ],
    ),
    "issue": ("issues", ("proj", "v1", "text"), [("get_issue_iid_from_name.cache_clear",)]),
    "milestone issue": (
        "issues",
        ("proj", "Sprint", "v1", "text"),
        [("get_issue_iid_from_name.cache_clear",), ("get_issue_branch_name", "v1", 5), ("delete_branch", 42, "5-v1")],
    ),
}
CLIENTS = [Client(row, *TITLED[row.name]) for row in engines.ENGINES if row.titled]
assert [kind.name for kind in CLIENTS] == list(TITLED)

# the clients that delete a branch of the object after the object
BRANCHED = [kind for kind in CLIENTS if len(kind.after_delete) > 1]


@pytest.fixture(params=CLIENTS, ids=repr)
def kind(request):
    return request.param


@pytest.fixture
def client(kind):
    return kind.cls()


def calls(kind, method):
    """(method name, arguments, HTTP verb) of each of the client's requests."""
    return {
        "create": (kind.create[0], kind.create[1], "post"),
        "update": (kind.update, ("proj", "v1", "text", "close"), "put"),
        "read": (kind.read, ("proj", "v1"), "get"),
        "delete": (kind.remove, ("proj", "v1"), "delete"),
    }[method]


# --- the write -------------------------------------------------------------------------------


class Equals:
    """Equal to one text, and nothing else about it is a text."""

    def __init__(self, text):
        self.text = text

    def __eq__(self, other):
        return other == self.text

    __hash__ = object.__hash__

    def __repr__(self):
        return f"Equals({self.text!r})"


class Text(str):
    def __repr__(self):
        return f"Text({str(self)!r})"


OTHER_OPENING = {"activate": "reopen", "reopen": "activate"}


class TestUpdate:
    @pytest.mark.parametrize(
        "state_event, sent",
        [
            ("close", True),
            ("opening", True),
            (Text("close"), True),
            (Equals("close"), True),
            (Equals("opening"), True),
            ("", False),
            ("other opening", False),
            ("closed", False),
            ("Close", False),
            ("CLOSE", False),
            (" close", False),
            (None, False),
            (0, False),
        ],
        ids=repr,
    )
    def test_state_event_is_sent_only_for_close_and_the_opening_event(self, kind, client, recorder, state_event, sent):
        # "opening" and "other opening" stand for this client's event and the other client's
        events = {"opening": kind.opening, "other opening": OTHER_OPENING[kind.opening]}
        if type(state_event) is str:
            state_event = events.get(state_event, state_event)
        elif isinstance(state_event, Equals):
            state_event = Equals(events.get(state_event.text, state_event.text))
        response = recorder.respond("put", 200, {})
        assert getattr(client, kind.update)("proj", "v1", "text", state_event) is None
        items = [("title", "v1"), ("description", "text")] + ([("state_event", state_event)] if sent else [])
        assert recorder.calls == kind.found() + [
            ("requests.put", kind.url, HEADERS, items, TIMEOUT),
            ("check_response", response),
        ]
        (payload,) = recorder.payloads
        assert type(payload) is dict
        if sent:
            assert payload["state_event"] is state_event
        assert recorder.raw_of("requests.put")[0][2] is client.api_headers

    def test_the_opening_event_differs_only_in_letter_case_is_not_sent(self, kind, client, recorder):
        getattr(client, kind.update)("proj", "v1", "text", kind.opening.upper())
        assert recorder.of("requests.put")[0][3] == [("title", "v1"), ("description", "text")]

    def test_state_event_defaults_to_none_sent(self, kind, client, recorder):
        getattr(client, kind.update)("proj", "v1", "text")
        assert recorder.of("requests.put")[0][3] == [("title", "v1"), ("description", "text")]

    def test_values_are_passed_unchanged(self, kind, client, recorder):
        title, content = object(), object()
        getattr(client, kind.update)("proj", title, content)
        assert recorder.payloads[0] == {"title": title, "description": content}
        assert recorder.raw_of(kind.lookup)[0][4] is title

    @pytest.mark.parametrize("state_event", ["close", ""])
    def test_extra_keywords_change_nothing(self, kind, client, recorder, state_event):
        response = Response(200, {})
        recorder.handlers["requests.put"] = lambda url, headers, items, timeout: response
        getattr(client, kind.update)("proj", "v1", "text", state_event)
        plain = recorder.calls[:]
        recorder.calls.clear()
        getattr(client, kind.update)("proj", "v1", "text", state_event, validated=True, status="closed", title="x")
        assert recorder.calls == plain

    def test_failed_write_raises_from_check_response(self, kind, client, recorder):
        error = RuntimeError("403 Forbidden")
        recorder.fail("check_response", error)
        with pytest.raises(RuntimeError) as caught:
            getattr(client, kind.update)("proj", "v1", "text", "close")
        assert caught.value is error
        assert recorder.names()[-1] == "check_response"

    def test_status_of_the_put_is_not_read(self, kind, client, recorder):
        recorder.handlers["requests.put"] = lambda url, headers, items, timeout: object()
        assert getattr(client, kind.update)("proj", "v1", "text") is None


# --- the read --------------------------------------------------------------------------------


class TestRead:
    @pytest.mark.parametrize("description", ["stored text", "", None, {"k": 1}], ids=repr)
    def test_status_200_returns_the_description_as_given(self, kind, client, recorder, description):
        body = {"id": 7, "title": "v1", "description": description}
        recorder.respond("get", 200, body)
        assert getattr(client, kind.read)("proj", "v1") is description
        assert recorder.calls == kind.found() + [("requests.get", kind.url, HEADERS, TIMEOUT), ("response.json",)]
        assert recorder.raw_of("requests.get")[0][2] is client.api_headers

    def test_status_equal_to_200_counts_as_found(self, kind, client, recorder):
        recorder.respond("get", 200.0, {"description": "text"})
        assert getattr(client, kind.read)("proj", "v1") == "text"

    @pytest.mark.parametrize("status", [404, 201, 204, 199, 302])
    def test_other_statuses_return_a_new_empty_dict_without_decoding(self, kind, client, recorder, status):
        recorder.respond("get", status, {"description": "must not be read"})
        recorder.respond("get", status, {"description": "must not be read"})
        first = getattr(client, kind.read)("proj", "v1")
        second = getattr(client, kind.read)("proj", "v1")
        assert type(first) is dict and first == {}
        assert first is not second
        assert recorder.calls == (kind.found() + [("requests.get", kind.url, HEADERS, TIMEOUT)]) * 2

    def test_a_status_that_is_not_a_number_cannot_be_told_apart(self, kind, client, recorder):
        recorder.respond("get", "200", {"description": "must not be read"})
        with pytest.raises(TypeError, match="'>=' not supported"):
            getattr(client, kind.read)("proj", "v1")
        assert recorder.calls == kind.found() + [("requests.get", kind.url, HEADERS, TIMEOUT)]

    def test_found_object_without_description_raises(self, kind, client, recorder):
        recorder.respond("get", 200, {"id": 7})
        with pytest.raises(KeyError, match="'description'"):
            getattr(client, kind.read)("proj", "v1")


# --- the DELETE ------------------------------------------------------------------------------


class TestDelete:
    @pytest.mark.parametrize("status", [200, 204, 250, 299])
    def test_success_range_clears_the_memo_and_does_what_follows(self, kind, client, recorder, status):
        recorder.respond("delete", status)
        assert getattr(client, kind.remove)("proj", "v1") is True
        assert recorder.calls == kind.found() + [("requests.delete", kind.url, HEADERS, TIMEOUT)] + kind.after_delete

    @pytest.mark.parametrize("status", [199, 300, 302, 404, 0])
    def test_outside_the_range_returns_false_and_calls_nothing_else(self, kind, client, recorder, status):
        recorder.respond("delete", status)
        assert getattr(client, kind.remove)("proj", "v1") is False
        assert recorder.calls == kind.found() + [("requests.delete", kind.url, HEADERS, TIMEOUT)]

    @pytest.mark.parametrize(
        "lower, upper, comparisons, result",
        [
            (True, True, [(">=", 200), ("<", 300)], True),
            # outside the range, the same status is then tested for a failure (>= 400, != 404)
            (True, False, [(">=", 200), ("<", 300), (">=", 400)], False),
            (False, True, [(">=", 200), (">=", 400)], False),
        ],
    )
    def test_status_is_read_once_and_the_upper_bound_only_after_the_lower(
        self, kind, client, recorder, lower, upper, comparisons, result
    ):
        log = []

        class Status:
            def __ge__(self, other):  # 200 <= status, and status >= 400
                log.append((">=", other))
                return lower

            def __lt__(self, other):
                log.append(("<", other))
                return upper

        class Reply:
            reads = 0

            @property
            def status_code(self):
                Reply.reads += 1
                return Status()

        recorder.handlers["requests.delete"] = lambda url, headers, timeout: Reply()
        assert getattr(client, kind.remove)("proj", "v1") is result
        assert log == comparisons
        assert Reply.reads == 1

    @pytest.mark.parametrize("kind", BRANCHED, ids=repr)
    def test_a_failing_branch_removal_leaves_the_object_deleted_and_the_memo_cleared(self, kind, client, recorder):
        error = RuntimeError("branch")
        recorder.fail("delete_branch", error)
        with pytest.raises(RuntimeError) as caught:
            getattr(client, kind.remove)("proj", "v1")
        assert caught.value is error
        assert recorder.calls[-3:] == kind.after_delete


# --- names GitLab does not know --------------------------------------------------------------


class TestUnknownNames:
    def test_look_ups_that_find_nothing_put_none_into_the_url_of_a_write(self, kind, client, recorder):
        recorder.answers["get_project_id_from_name"] = None
        recorder.answers[kind.lookup] = None
        getattr(client, kind.update)("unknown", "v1", "text")
        assert recorder.of("requests.put")[0][1] == f"{EP}/projects/None/{kind.collection}/None"
        assert recorder.of(kind.lookup)[0][3] is None


class Lookup:
    """A read or delete whose URL holds the id that a look-up by name gave: the client (of the
    engine `row` of the table), the method and its arguments, the look-up, the verb and URL sent
    when the look-up finds nothing, and the not-found value."""

    def __init__(self, name, row, method, args, verb, url, not_found):
        self.name, self.cls, self.method, self.args = name, row.client, method, args
        self.lookup, self.verb, self.url, self.not_found = row.lookup, verb, url, not_found

    def __repr__(self):
        return self.name


MILESTONE, ISSUE, MILESTONE_ISSUE = (engines.BY_NAME[name] for name in ("milestone", "issue", "milestone issue"))
DISCUSSION, NOTE, WIKI = (engines.BY_NAME[name] for name in ("discussion", "note", "wiki"))
DISCUSSION_NONE = f"{EP}/projects/42/issues/None/discussions/d1"
LOOKUPS = [
    Lookup("get_milestone", MILESTONE, "get_milestone", ("proj", "v1"), "get", f"{EP}/projects/42/milestones/None", {}),
    Lookup(
        "delete_milestone",
        MILESTONE,
        "delete_milestone",
        ("proj", "v1"),
        "delete",
        f"{EP}/projects/42/milestones/None",
        False,
    ),
    Lookup("get_issue", ISSUE, "get_issue", ("proj", "v1"), "get", f"{EP}/projects/42/issues/None", {}),
    Lookup("delete_issue", ISSUE, "delete_issue", ("proj", "v1"), "delete", f"{EP}/projects/42/issues/None", False),
    Lookup(
        "milestone delete_issue",
        MILESTONE_ISSUE,
        "delete_issue",
        ("proj", "v1"),
        "delete",
        f"{EP}/projects/42/issues/None",
        False,
    ),
    Lookup("get_discussion", DISCUSSION, "get_discussion", ("proj", "Bug", "d1"), "get", DISCUSSION_NONE, ""),
    Lookup("delete_discussion", DISCUSSION, "delete_discussion", ("proj", "Bug", "d1"), "get", DISCUSSION_NONE, False),
    Lookup("get_note", NOTE, "get_note", ("proj", "Bug", "d1", 7), "get", DISCUSSION_NONE + "/notes/7", ""),
    Lookup("delete_note", NOTE, "delete_note", ("proj", "Bug", "d1", 7), "delete", DISCUSSION_NONE + "/notes/7", False),
]
assert {read.name for read in LOOKUPS} >= {row.read for row in engines.ENGINES if row.lookup}


# every read and delete of every client, with the page read and delete of the wiki client,
# which name no object found by a look-up
EVERY_READ = LOOKUPS + [
    Lookup("get_wiki", WIKI, "get_wiki", ("proj", "Home", "main"), "get", f"{EP}/projects/42/wikis/Home", ""),
    Lookup(
        "delete_wiki", WIKI, "delete_wiki", ("proj", "Home", "main"), "delete", f"{EP}/projects/42/wikis/Home", False
    ),
]


@pytest.mark.parametrize("status", [400, 401, 403, 409, 429, 500, 503])
@pytest.mark.parametrize("read", EVERY_READ, ids=repr)
def test_a_failed_read_or_delete_goes_to_check_response_before_the_not_found_value(recorder, read, status):
    response = recorder.respond(read.verb, status, {"message": "failed"})
    result = getattr(read.cls(), read.method)(*read.args)
    assert type(result) is type(read.not_found) and result == read.not_found
    # the request to the object found, then check_response, then nothing (no memo cleared,
    # no branch deleted)
    assert recorder.names()[-2:] == ["requests." + read.verb, "check_response"]
    assert "None" not in recorder.calls[-2][1]
    assert recorder.calls[-1] == ("check_response", response)
    assert recorder.raw[-1][1] is response
    error = RuntimeError(f"{status} failed")
    recorder.fail("check_response", error)
    recorder.respond(read.verb, status, {"message": "failed"})
    recorder.calls.clear()
    with pytest.raises(RuntimeError) as caught:
        getattr(read.cls(), read.method)(*read.args)
    assert caught.value is error
    assert recorder.names()[-1] == "check_response"


@pytest.mark.parametrize("read", LOOKUPS, ids=repr)
class TestLookUpFindingNothing:
    @pytest.mark.parametrize("status", [400, 404, 500])
    def test_the_request_goes_to_none_and_any_failure_is_the_not_found_value(self, recorder, read, status):
        # GitLab answers 400 "... is invalid" to an id of "None"
        recorder.answers[read.lookup] = None
        recorder.respond(read.verb, status, {"message": '400 (Bad request) "id" is invalid'})
        result = getattr(read.cls(), read.method)(*read.args)
        assert type(result) is type(read.not_found) and result == read.not_found
        (sent,) = recorder.of("requests." + read.verb)
        assert sent[1:] == (read.url, HEADERS, TIMEOUT)
        assert recorder.of(read.lookup)[0][-1] == read.args[1]
        assert "check_response" not in recorder.names()


# --- URLs, attributes and the requests global ------------------------------------------------


class Formatted:
    """A value whose format(value, "") differs from its str()."""

    def __init__(self, text):
        self.text = text
        self.formats = []

    def __format__(self, how):
        self.formats.append(how)
        return self.text

    def __str__(self):
        return "wrong: str() used"


def test_every_piece_of_a_url_is_formatted_with_an_empty_format(kind, recorder):
    endpoint, project_id, object_id = Formatted("E"), Formatted("P"), Formatted("M")
    client = kind.cls(api_endpoint=endpoint)
    recorder.answers["get_project_id_from_name"] = project_id
    recorder.answers[kind.lookup] = object_id
    recorder.respond("post", 201, {"id": 101, "iid": 12})
    recorder.respond("delete", 404)  # nothing follows that could format the id again
    for method in ("create", "update", "read", "delete"):
        name, args, _ = calls(kind, method)
        getattr(client, name)(*args)
    urls = [call[1] for call in recorder.calls if call[0].startswith("requests.")]
    assert urls == [f"E/projects/P/{kind.collection}"] + [f"E/projects/P/{kind.collection}/M"] * 3
    assert endpoint.formats == project_id.formats == [""] * 4
    assert object_id.formats == [""] * 3


class TracedClient:
    """Mixed into a client: reads of the connection attributes are recorded, and each read
    gives a new value."""

    def _read(self, name):
        self.reads += 1
        RECORDER.record("attr", name)
        return f"{name}#{self.reads}"

    api_endpoint = property(lambda self: self._read("api_endpoint"))
    api_token = property(lambda self: self._read("api_token"))
    api_headers = property(lambda self: self._read("api_headers"))
    api_timeout = property(lambda self: self._read("api_timeout"))


def traced(kind):
    client = object.__new__(type("Traced", (TracedClient, kind.cls), {}))
    client.reads = 0
    return client


@pytest.mark.parametrize("method", ["update", "read", "delete"])
def test_connection_attributes_are_read_at_each_use(kind, recorder, method):
    name, args, verb = calls(kind, method)
    getattr(traced(kind), name)(*args)
    assert recorder.calls[:10] == [
        ("attr", "api_endpoint"),
        ("attr", "api_token"),
        ("get_project_id_from_name", "api_endpoint#1", "api_token#2", "proj"),
        ("attr", "api_endpoint"),
        ("attr", "api_token"),
        (kind.lookup, "api_endpoint#3", "api_token#4", 42, "v1"),
        ("attr", "api_endpoint"),
        ("attr", "api_headers"),
        ("attr", "api_timeout"),
        recorder.calls[9],
    ]
    sent = recorder.calls[9]
    assert sent[:3] == (
        "requests." + verb,
        f"api_endpoint#5/projects/42/{kind.collection}/{kind.object_id}",
        "api_headers#6",
    )
    assert sent[-1] == "api_timeout#7"


def test_a_changed_instance_attribute_takes_effect_on_the_next_call(kind, client, recorder):
    getattr(client, kind.read)("proj", "v1")
    client.api_endpoint = "https://other.test/api/v4"
    client.api_headers = {"PRIVATE-TOKEN": "other"}
    getattr(client, kind.read)("proj", "v1")
    assert [(call[1], call[2]) for call in recorder.of("requests.get")] == [
        (kind.url, HEADERS),
        (kind.url.replace(EP, "https://other.test/api/v4"), {"PRIVATE-TOKEN": "other"}),
    ]


@pytest.fixture
def module_globals(kind):
    """The module's dictionary, given back afterwards with its names in their first order."""
    namespace = vars(kind.module)
    saved = list(namespace.items())
    yield namespace
    namespace.clear()
    namespace.update(saved)


class TestRequestsGlobal:
    def test_read_from_the_module_at_each_call(self, kind, client, recorder, monkeypatch, module_globals):
        other = types.SimpleNamespace(
            get=lambda url, headers, timeout: recorder.call("other.get", url) or Response(404)
        )
        monkeypatch.setattr(kind.module, "requests", other)
        assert getattr(client, kind.read)("proj", "v1") == {}
        assert recorder.names()[-1] == "other.get"

    def test_builtins_are_the_fallback(self, kind, client, recorder, monkeypatch, module_globals):
        fallback = types.SimpleNamespace(
            delete=lambda url, headers, timeout: recorder.call("builtin.delete", url) or Response(302)
        )
        monkeypatch.delattr(kind.module, "requests")
        monkeypatch.setattr(builtins, "requests", fallback, raising=False)
        assert getattr(client, kind.remove)("proj", "v1") is False
        assert recorder.names()[-1] == "builtin.delete"

    @pytest.mark.parametrize("method", ["create", "update", "read", "delete"])
    def test_missing_everywhere_is_a_name_error(self, kind, client, recorder, monkeypatch, module_globals, method):
        monkeypatch.delattr(kind.module, "requests")
        name, args, _ = calls(kind, method)
        with pytest.raises(NameError) as caught:
            getattr(client, name)(*args)
        assert str(caught.value) == "name 'requests' is not defined"
        assert not any(name.startswith("requests.") for name in recorder.names())


# --- evaluation order ------------------------------------------------------------------------


def lookup_traced(kind):
    class LookupTraced(kind.cls):
        """Records each attribute looked up on the client as "self.<name>"."""

        def __getattribute__(self, name):
            if not name.startswith("_"):
                RECORDER.record("self." + name)
            return object.__getattribute__(self, name)

    return LookupTraced()


def trace_head(kind):
    return [
        "self.get_project_id_from_name",
        "self.api_endpoint",
        "self.api_token",
        "get_project_id_from_name",
        "self." + kind.lookup,
        "self.api_endpoint",
        "self.api_token",
        kind.lookup,
        "self.api_endpoint",
        "self.api_headers",
        "self.api_timeout",
    ]


def after_delete_trace(kind):
    trace = ["self." + kind.lookup, kind.lookup + ".cache_clear"]
    if len(kind.after_delete) > 1:
        builder = kind.after_delete[1][0]
        trace += ["self.delete_branch", "self." + builder, builder, "delete_branch"]
    return trace


@pytest.mark.parametrize(
    "method, tail",
    [
        ("update", lambda kind: ["requests.put", "self.check_response", "check_response"]),
        ("read", lambda kind: ["requests.get", "response.json"]),
        ("delete", lambda kind: ["requests.delete"] + after_delete_trace(kind)),
    ],
)
def test_each_callable_is_looked_up_before_its_arguments_left_to_right(kind, recorder, method, tail):
    name, args, _ = calls(kind, method)
    client = lookup_traced(kind)
    recorder.calls.clear()
    getattr(client, name)(*args)
    assert recorder.names() == ["self." + name] + trace_head(kind) + tail(kind)


# --- the timeout of every request of every client ------------------------------------------------


class TracedTimeout:
    """Mixed into a client: reads of api_headers and api_timeout are recorded, and each
    api_timeout read gives a new object, kept in ``given``."""

    @property
    def api_headers(self):
        RECORDER.record("self.api_headers")
        return {"Authorization": "Bearer token-1"}

    @property
    def api_timeout(self):
        RECORDER.record("self.api_timeout")
        self.given.append(object())
        return self.given[-1]


def answering(*answers):
    """Queues (verb, status, body) answers."""
    return lambda recorder: [recorder.respond(*answer) for answer in answers]


NOTES = {"id": "d1", "notes": [{"id": 7, "body": "first"}, {"id": 8, "body": "reply"}]}

# (client, method, arguments, what GitLab answers first, untimed requests: the memoised look-up
# of a discussion's first note, a class method without an instance), by method name, or by the
# client and method name where the method is inherited
EVERY_REQUEST = {
    "create_milestone": (MILESTONE.client, "create_milestone", ("proj", "v1", "text"), answering(), 0),
    "update_milestone": (MILESTONE.client, "update_milestone", ("proj", "v1", "text", "close"), answering(), 0),
    "get_milestone": (MILESTONE.client, "get_milestone", ("proj", "v1"), answering(), 0),
    "delete_milestone": (MILESTONE.client, "delete_milestone", ("proj", "v1"), answering(), 0),
    "create_issue": (ISSUE.client, "create_issue", ("proj", "v1", "text"), answering(), 0),
    "update_issue": (ISSUE.client, "update_issue", ("proj", "v1", "text", "reopen"), answering(), 0),
    "get_issue": (ISSUE.client, "get_issue", ("proj", "v1"), answering(), 0),
    "delete_issue": (ISSUE.client, "delete_issue", ("proj", "v1"), answering(), 0),
    "create_sub_issue": (
        MILESTONE_ISSUE.client,
        "create_sub_issue",
        ("proj", "Sprint", "v1", "text"),
        answering(("post", 201, {"id": 9, "iid": 12})),
        0,
    ),
    "milestone issue update_issue": (
        MILESTONE_ISSUE.client,
        "update_issue",
        ("proj", "v1", "text", "reopen"),
        answering(),
        0,
    ),
    "milestone issue get_issue": (MILESTONE_ISSUE.client, "get_issue", ("proj", "v1"), answering(), 0),
    "milestone issue delete_issue": (MILESTONE_ISSUE.client, "delete_issue", ("proj", "v1"), answering(), 0),
    "create_discussion": (DISCUSSION.client, "create_discussion", ("proj", "Bug", "text"), answering(), 0),
    "update_discussion": (
        DISCUSSION.client,
        "update_discussion",
        ("proj", "Bug", "d1", "text"),
        answering(("get", 200, NOTES)),
        1,
    ),
    "get_discussion": (DISCUSSION.client, "get_discussion", ("proj", "Bug", "d1"), answering(("get", 200, NOTES)), 0),
    "delete_discussion": (
        DISCUSSION.client,
        "delete_discussion",
        ("proj", "Bug", "d1"),
        answering(("get", 200, NOTES)),
        0,
    ),
    "create_note": (NOTE.client, "create_note", ("proj", "Bug", "d1", "text"), answering(), 0),
    "update_note": (NOTE.client, "update_note", ("proj", "Bug", "d1", 7, "text"), answering(), 0),
    "get_note": (NOTE.client, "get_note", ("proj", "Bug", "d1", 7), answering(("get", 200, {"body": "text"})), 0),
    "delete_note": (NOTE.client, "delete_note", ("proj", "Bug", "d1", 7), answering(), 0),
    "create_wiki": (WIKI.client, "create_wiki", ("proj", "Home", "main", "text"), answering(), 0),
    "update_wiki": (WIKI.client, "update_wiki", ("proj", "Home", "main", "text"), answering(), 0),
    "get_wiki": (WIKI.client, "get_wiki", ("proj", "Home", "main"), answering(("get", 200, {"content": "x"})), 0),
    "delete_wiki": (WIKI.client, "delete_wiki", ("proj", "Home", "main"), answering(), 0),
}
# every method that every client of the table calls for its engine
assert {
    (row.client, method) for row in engines.ENGINES for method in row.client_methods if method != row.validated
} <= {case[:2] for case in EVERY_REQUEST.values()}


@pytest.mark.parametrize("case", EVERY_REQUEST)
def test_every_request_sends_the_instances_timeout_last_read_right_after_its_headers(recorder, case):
    cls, method, args, answers, untimed = EVERY_REQUEST[case]
    DISCUSSION.client.get_discussion_note_id.cache_clear()
    client = object.__new__(type("Traced", (TracedTimeout, cls), {}))
    client.given = []
    answers(recorder)
    getattr(client, method)(*args)
    DISCUSSION.client.get_discussion_note_id.cache_clear()
    names = recorder.names()
    requests_sent = [(at, raw) for at, raw in enumerate(recorder.raw) if raw[0].startswith("requests.")]
    timed = [(at, raw) for at, raw in requests_sent if names[at - 1] == "self.api_timeout"]
    assert len(requests_sent) - len(timed) == untimed
    assert timed, "no request sent"
    for at, raw in timed:
        # the keywords went out as headers[, data], timeout: the timeout last
        assert names[at - 2 : at] == ["self.api_headers", "self.api_timeout"]
    assert [raw[-1] for _, raw in timed] == client.given
    assert len(set(map(id, client.given))) == len(client.given)


@pytest.mark.parametrize("case", EVERY_REQUEST)
def test_a_client_without_a_timeout_sends_nothing_timed(recorder, monkeypatch, case):
    cls, method, args, answers, untimed = EVERY_REQUEST[case]
    DISCUSSION.client.get_discussion_note_id.cache_clear()
    monkeypatch.delattr(GitlabEngineClient, "api_timeout")
    answers(recorder)
    with pytest.raises(AttributeError, match="api_timeout"):
        getattr(cls(), method)(*args)
    DISCUSSION.client.get_discussion_note_id.cache_clear()
    assert len([name for name in recorder.names() if name.startswith("requests.")]) == untimed
