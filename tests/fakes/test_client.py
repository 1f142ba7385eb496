"""GitlabMilestoneEngineClient: the REST calls on one milestone, against recording fakes."""

import builtins
import types

import pytest

from norv_quib_engine_gitlab import ostrel
from recording_fakes import RECORDER, Response

Client = ostrel.GitlabMilestoneEngineClient

EP = "https://gitlab.test/api/v4"
TOKEN = "token-1"
HEADERS = {"PRIVATE-TOKEN": "token-1"}
TIMEOUT = 12.5
PROJECT_URL = EP + "/projects/42"


@pytest.fixture
def client():
    return Client()


def create_calls(response, milestone_id=101, default_branch="main"):
    return [
        ("get_project_id_from_name", EP, TOKEN, "proj"),
        ("get_default_branch_from_name", EP, TOKEN, 42),
        ("requests.post", PROJECT_URL + "/milestones", HEADERS, [("title", "v1"), ("description", "text")], TIMEOUT),
        ("check_response", response),
        ("response.json",),
        ("get_milestone_id_from_name.cache_clear",),
        ("get_milestone_branch_name", "v1"),
        ("create_branch", 42, "milestone/v1", default_branch),
        ("get_milestone_mr_name", "v1"),
        ("get_milestone_branch_name", "v1"),
        ("create_merge_request", 42, "Milestone v1", "milestone/v1", default_branch, milestone_id),
    ]


# --- create_milestone ------------------------------------------------------------------------


class TestCreateMilestone:
    def test_calls_in_order_and_returns_none(self, client, recorder):
        response = recorder.respond("post", 201, {"id": 101})
        assert client.create_milestone("proj", "v1", "text") is None
        assert recorder.calls == create_calls(response)

    def test_sends_form_data_with_the_clients_headers(self, client, recorder):
        client.create_milestone("proj", "v1", "text")
        (payload,) = recorder.payloads
        assert type(payload) is dict
        assert recorder.raw_of("requests.post")[0][2] is client.api_headers

    def test_merge_request_links_the_posted_id_and_the_default_branch(self, client, recorder):
        recorder.answers["get_default_branch_from_name"] = "develop"
        milestone_id = object()
        response = recorder.respond("post", 201, {"iid": 3, "id": milestone_id, "title": "other"})
        client.create_milestone("proj", "v1", "text")
        assert recorder.calls == create_calls(response, milestone_id, "develop")
        assert recorder.raw_of("create_merge_request")[0][5] is milestone_id

    def test_values_are_passed_unchanged(self, client, recorder):
        title, content = object(), object()
        client.create_milestone("proj", title, content)
        assert recorder.payloads[0] == {"title": title, "description": content}
        assert recorder.raw_of("get_milestone_branch_name") == [("get_milestone_branch_name", title)] * 2

    @pytest.mark.parametrize(
        "failing, last",
        [
            ("get_project_id_from_name", 1),
            # the default branch is looked up before the POST: no POST when it fails
            ("get_default_branch_from_name", 2),
            ("requests.post", 3),
            # a refused write: no branch, no merge request, the memo is not cleared
            ("check_response", 4),
            ("get_milestone_id_from_name.cache_clear", 6),
            ("get_milestone_branch_name", 7),
            # the milestone exists and the memo is cleared, but there is no merge request
            ("create_branch", 8),
            ("get_milestone_mr_name", 9),
            ("create_merge_request", 11),
        ],
    )
    def test_a_failing_call_ends_the_method(self, client, recorder, failing, last):
        error = RuntimeError(failing)
        recorder.fail(failing, error)
        response = recorder.respond("post", 201, {"id": 101})
        with pytest.raises(RuntimeError) as caught:
            client.create_milestone("proj", "v1", "text")
        assert caught.value is error
        assert recorder.calls == create_calls(response)[:last]

    @pytest.mark.parametrize("body", [{}, {"ID": 1, "iid": 2}], ids=["empty", "other-keys"])
    def test_answer_without_id_raises_before_the_memo_is_cleared(self, client, recorder, body):
        response = recorder.respond("post", 201, body)
        with pytest.raises(KeyError, match="'id'"):
            client.create_milestone("proj", "v1", "text")
        assert recorder.calls == create_calls(response)[:5]

    def test_failing_json_decoding_raises_before_the_memo_is_cleared(self, client, recorder):
        error = ValueError("not JSON")
        response = recorder.respond("post", 201, error)
        with pytest.raises(ValueError) as caught:
            client.create_milestone("proj", "v1", "text")
        assert caught.value is error
        assert recorder.calls == create_calls(response)[:5]

    def test_status_of_the_post_is_not_read(self, client, recorder):
        class NoStatus:
            def json(self):
                return {"id": 5}

        recorder.handlers["requests.post"] = lambda url, headers, items, timeout: NoStatus()
        client.create_milestone("proj", "v1", "text")
        assert recorder.calls[-1] == ("create_merge_request", 42, "Milestone v1", "milestone/v1", "main", 5)


# --- update_milestone ------------------------------------------------------------------------


def update_calls(response, payload):
    return [
        ("get_project_id_from_name", EP, TOKEN, "proj"),
        ("get_milestone_id_from_name", EP, TOKEN, 42, "v1"),
        ("requests.put", PROJECT_URL + "/milestones/7", HEADERS, payload, TIMEOUT),
        ("check_response", response),
    ]


class TestUpdateMilestone:
    def test_calls_in_order_and_returns_none(self, client, recorder):
        response = recorder.respond("put", 200, {})
        assert client.update_milestone("proj", "v1", "text", "close") is None
        assert recorder.calls == update_calls(
            response, [("title", "v1"), ("description", "text"), ("state_event", "close")]
        )
        assert type(recorder.payloads[0]) is dict
        assert recorder.raw_of("requests.put")[0][2] is client.api_headers

    class EqualsActivate:
        def __eq__(self, other):
            return other == "activate"

        __hash__ = object.__hash__

    class CloseText(str):
        pass

    @pytest.mark.parametrize(
        "state_event, sent",
        [
            ("close", True),
            ("activate", True),
            (CloseText("close"), True),
            (EqualsActivate(), True),
            ("", False),
            ("reopen", False),
            ("closed", False),
            ("Close", False),
            ("ACTIVATE", False),
            (" close", False),
            (None, False),
            (0, False),
        ],
    )
    def test_state_event_is_sent_only_for_close_and_activate(self, client, recorder, state_event, sent):
        response = recorder.respond("put", 200, {})
        client.update_milestone("proj", "v1", "text", state_event)
        payload = [("title", "v1"), ("description", "text")]
        if sent:
            payload.append(("state_event", state_event))
        assert recorder.calls == update_calls(response, payload)
        if sent:
            assert recorder.payloads[0]["state_event"] is state_event

    def test_state_event_defaults_to_none_sent(self, client, recorder):
        response = recorder.respond("put", 200, {})
        client.update_milestone("proj", "v1", "text")
        assert recorder.calls == update_calls(response, [("title", "v1"), ("description", "text")])

    @pytest.mark.parametrize("state_event", ["close", ""])
    def test_extra_keywords_change_nothing(self, client, recorder, state_event):
        response = Response(200, {})
        recorder.handlers["requests.put"] = lambda url, headers, items, timeout: response
        client.update_milestone("proj", "v1", "text", state_event)
        plain = recorder.calls[:]
        recorder.calls.clear()
        client.update_milestone("proj", "v1", "text", state_event, validated=True, status="closed", title="x")
        assert recorder.calls == plain

    def test_failed_write_raises_from_check_response(self, client, recorder):
        error = RuntimeError("403 Forbidden")
        recorder.fail("check_response", error)
        with pytest.raises(RuntimeError) as caught:
            client.update_milestone("proj", "v1", "text", "close")
        assert caught.value is error
        assert [call[0] for call in recorder.calls][-1] == "check_response"

    def test_status_of_the_put_is_not_read(self, client, recorder):
        recorder.handlers["requests.put"] = lambda url, headers, items, timeout: object()
        assert client.update_milestone("proj", "v1", "text") is None


# --- get_milestone ---------------------------------------------------------------------------


def read_calls(verb):
    return [
        ("get_project_id_from_name", EP, TOKEN, "proj"),
        ("get_milestone_id_from_name", EP, TOKEN, 42, "v1"),
        (verb, PROJECT_URL + "/milestones/7", HEADERS, TIMEOUT),
    ]


class TestGetMilestone:
    @pytest.mark.parametrize("description", ["stored text", "", None, {"k": 1}], ids=repr)
    def test_status_200_returns_the_description_as_given(self, client, recorder, description):
        body = {"id": 7, "title": "v1", "description": description}
        recorder.respond("get", 200, body)
        assert client.get_milestone("proj", "v1") is description
        assert recorder.calls == read_calls("requests.get") + [("response.json",)]
        assert recorder.raw_of("requests.get")[0][2] is client.api_headers

    def test_status_equal_to_200_counts_as_found(self, client, recorder):
        recorder.respond("get", 200.0, {"description": "text"})
        assert client.get_milestone("proj", "v1") == "text"

    @pytest.mark.parametrize("status", [404, 201, 204, 199, 302])
    def test_other_statuses_return_a_new_empty_dict(self, client, recorder, status):
        recorder.respond("get", status, {"description": "must not be read"})
        recorder.respond("get", status, {"description": "must not be read"})
        first = client.get_milestone("proj", "v1")
        second = client.get_milestone("proj", "v1")
        assert type(first) is dict and first == {}
        assert first is not second
        assert recorder.calls == read_calls("requests.get") * 2

    @pytest.mark.parametrize("status", [400, 401, 403, 500, 503])
    def test_a_failed_read_goes_to_check_response_before_the_empty_dict(self, client, recorder, status):
        response = recorder.respond("get", status, {"message": "must not be read"})
        assert client.get_milestone("proj", "v1") == {}
        assert recorder.calls == read_calls("requests.get") + [("check_response", response)]
        error = RuntimeError(f"{status} failed")
        recorder.fail("check_response", error)
        recorder.respond("get", status, {"message": "must not be read"})
        with pytest.raises(RuntimeError) as caught:
            client.get_milestone("proj", "v1")
        assert caught.value is error

    def test_a_status_that_is_not_a_number_cannot_be_told_apart(self, client, recorder):
        recorder.respond("get", "200", {"description": "must not be read"})
        with pytest.raises(TypeError, match="'>=' not supported"):
            client.get_milestone("proj", "v1")
        assert recorder.calls == read_calls("requests.get")

    def test_found_milestone_without_description_raises(self, client, recorder):
        recorder.respond("get", 200, {"id": 7})
        with pytest.raises(KeyError, match="'description'"):
            client.get_milestone("proj", "v1")


# --- delete_milestone ------------------------------------------------------------------------


class TestDeleteMilestone:
    @pytest.mark.parametrize("status", [200, 204, 250, 299])
    def test_success_range_clears_the_memo_and_deletes_the_branch(self, client, recorder, status):
        recorder.respond("delete", status)
        assert client.delete_milestone("proj", "v1") is True
        assert recorder.calls == read_calls("requests.delete") + [
            ("get_milestone_id_from_name.cache_clear",),
            ("get_milestone_branch_name", "v1"),
            ("delete_branch", 42, "milestone/v1"),
        ]

    @pytest.mark.parametrize("status", [199, 300, 302, 404, 0])
    def test_outside_the_range_returns_false_and_calls_nothing_else(self, client, recorder, status):
        recorder.respond("delete", status)
        assert client.delete_milestone("proj", "v1") is False
        assert recorder.calls == read_calls("requests.delete")

    @pytest.mark.parametrize("status", [400, 401, 403, 409, 500])
    def test_a_failed_delete_goes_to_check_response_and_keeps_memo_and_branch(self, client, recorder, status):
        response = recorder.respond("delete", status)
        assert client.delete_milestone("proj", "v1") is False
        assert recorder.calls == read_calls("requests.delete") + [("check_response", response)]
        error = RuntimeError(f"{status} failed")
        recorder.fail("check_response", error)
        recorder.respond("delete", status)
        recorder.calls.clear()
        with pytest.raises(RuntimeError) as caught:
            client.delete_milestone("proj", "v1")
        assert caught.value is error
        assert recorder.names()[-1] == "check_response"

    def test_status_is_read_once_and_the_upper_bound_only_after_the_lower(self, client, recorder):
        log = []

        class Status:
            def __init__(self, lower, upper):
                self.lower, self.upper = lower, upper

            def __ge__(self, other):  # 200 <= status
                log.append((">=", other))
                return self.lower

            def __lt__(self, other):
                log.append(("<", other))
                return self.upper

        class Reply:
            reads = 0

            def __init__(self, status):
                self._status = status

            @property
            def status_code(self):
                Reply.reads += 1
                return self._status

        # outside the range, the same status is then tested for a failure (>= 400, != 404)
        for lower, upper, expected_log, result in [
            (True, True, [(">=", 200), ("<", 300)], True),
            (True, False, [(">=", 200), ("<", 300), (">=", 400)], False),
            (False, True, [(">=", 200), (">=", 400)], False),
        ]:
            log.clear()
            Reply.reads = 0
            recorder.handlers["requests.delete"] = lambda url, headers, timeout: Reply(Status(lower, upper))
            assert client.delete_milestone("proj", "v1") is result
            assert log == expected_log
            assert Reply.reads == 1

    def test_failing_branch_removal_after_the_delete(self, client, recorder):
        error = RuntimeError("branch")
        recorder.fail("delete_branch", error)
        with pytest.raises(RuntimeError) as caught:
            client.delete_milestone("proj", "v1")
        assert caught.value is error
        assert ("get_milestone_id_from_name.cache_clear",) in recorder.calls


# --- on_milestone_validated ------------------------------------------------------------------


class TestOnMilestoneValidated:
    @pytest.mark.parametrize("commits", [[{"id": "abc"}], ["abc"], "x", 1])
    def test_with_commits_merges_and_keeps_the_branch(self, client, recorder, commits):
        recorder.answers["get_merge_request_commits"] = commits
        assert client.on_milestone_validated("proj", "v1") is None
        assert recorder.calls == [
            ("get_project_id_from_name", EP, TOKEN, "proj"),
            ("get_milestone_mr_name", "v1"),
            ("get_merge_request_commits", 42, "Milestone v1"),
            ("merge_merge_request", 42, "Milestone v1"),
        ]

    @pytest.mark.parametrize("commits", [[], None, 0, ""])
    def test_without_commits_deletes_the_branch(self, client, recorder, commits):
        recorder.answers["get_merge_request_commits"] = commits
        assert client.on_milestone_validated("proj", "v1") is None
        assert recorder.calls == [
            ("get_project_id_from_name", EP, TOKEN, "proj"),
            ("get_milestone_mr_name", "v1"),
            ("get_merge_request_commits", 42, "Milestone v1"),
            ("get_milestone_branch_name", "v1"),
            ("delete_branch", 42, "milestone/v1"),
        ]

    def test_truth_test_of_commits_may_raise(self, client, recorder):
        class Undecided:
            def __bool__(self):
                raise RuntimeError("no truth")

        recorder.answers["get_merge_request_commits"] = Undecided()
        with pytest.raises(RuntimeError, match="no truth"):
            client.on_milestone_validated("proj", "v1")
        assert recorder.names()[-1] == "get_merge_request_commits"


# --- URLs, attributes and globals read at each use -------------------------------------------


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


class TestUrls:
    def test_every_piece_is_formatted_with_an_empty_format(self, recorder):
        endpoint, project_id, milestone_id = Formatted("E"), Formatted("P"), Formatted("M")
        client = Client(api_endpoint=endpoint)
        recorder.answers["get_project_id_from_name"] = project_id
        recorder.answers["get_milestone_id_from_name"] = milestone_id
        client.create_milestone("proj", "v1", "text")
        client.update_milestone("proj", "v1", "text")
        client.get_milestone("proj", "v1")
        client.delete_milestone("proj", "v1")
        urls = [call[1] for call in recorder.calls if call[0].startswith("requests.")]
        assert urls == ["E/projects/P/milestones"] + ["E/projects/P/milestones/M"] * 3
        assert endpoint.formats == project_id.formats == [""] * 4
        assert milestone_id.formats == [""] * 3

    def test_look_ups_that_find_nothing_put_none_into_the_url_of_a_write(self, client, recorder):
        recorder.answers["get_project_id_from_name"] = None
        recorder.answers["get_milestone_id_from_name"] = None
        client.update_milestone("unknown", "v1", "text")
        assert recorder.of("requests.put")[0][1] == EP + "/projects/None/milestones/None"
        assert recorder.of("get_milestone_id_from_name")[0][3] is None

    @pytest.mark.parametrize("method, not_found", [("get_milestone", {}), ("delete_milestone", False)])
    def test_a_name_gitlab_does_not_know_is_not_found_without_a_request(self, client, recorder, method, not_found):
        # GitLab answers 400 to a milestone id of "None", which would read as a failure
        recorder.answers["get_milestone_id_from_name"] = None
        assert getattr(client, method)("proj", "v1") == not_found
        assert recorder.calls == read_calls("requests.get")[:2]


class TracedClient(Client):
    """Reads of the three connection attributes are recorded, and each read gives a new value."""

    reads = 0

    def _read(self, name):
        TracedClient.reads += 1
        value = f"{name}#{TracedClient.reads}"
        self.__dict__["_recorder"].record("attr", name)
        return value

    api_endpoint = property(lambda self: self._read("api_endpoint"))
    api_token = property(lambda self: self._read("api_token"))
    api_headers = property(lambda self: self._read("api_headers"))
    api_timeout = property(lambda self: self._read("api_timeout"))


class TestAttributesReadAtEachUse:
    @pytest.fixture
    def traced(self, recorder):
        TracedClient.reads = 0
        client = TracedClient.__new__(TracedClient)
        client.__dict__["_recorder"] = recorder
        return client

    def test_create_milestone(self, traced, recorder):
        response = recorder.respond("post", 201, {"id": 101})
        traced.create_milestone("proj", "v1", "text")
        assert recorder.calls == [
            ("attr", "api_endpoint"),
            ("attr", "api_token"),
            ("get_project_id_from_name", "api_endpoint#1", "api_token#2", "proj"),
            ("attr", "api_endpoint"),
            ("attr", "api_token"),
            ("get_default_branch_from_name", "api_endpoint#3", "api_token#4", 42),
            ("attr", "api_endpoint"),
            ("attr", "api_headers"),
            ("attr", "api_timeout"),
            ("requests.post", "api_endpoint#5/projects/42/milestones", "api_headers#6",
             [("title", "v1"), ("description", "text")], "api_timeout#7"),
            ("check_response", response),
            ("response.json",),
            ("get_milestone_id_from_name.cache_clear",),
            ("get_milestone_branch_name", "v1"),
            ("create_branch", 42, "milestone/v1", "main"),
            ("get_milestone_mr_name", "v1"),
            ("get_milestone_branch_name", "v1"),
            ("create_merge_request", 42, "Milestone v1", "milestone/v1", "main", 101),
        ]

    @pytest.mark.parametrize(
        "method, args, verb",
        [
            ("update_milestone", ("proj", "v1", "text"), "requests.put"),
            ("get_milestone", ("proj", "v1"), "requests.get"),
            ("delete_milestone", ("proj", "v1"), "requests.delete"),
        ],
    )
    def test_methods_on_one_milestone(self, traced, recorder, method, args, verb):
        getattr(traced, method)(*args)
        head = recorder.calls[:10]
        assert head[:9] == [
            ("attr", "api_endpoint"),
            ("attr", "api_token"),
            ("get_project_id_from_name", "api_endpoint#1", "api_token#2", "proj"),
            ("attr", "api_endpoint"),
            ("attr", "api_token"),
            ("get_milestone_id_from_name", "api_endpoint#3", "api_token#4", 42, "v1"),
            ("attr", "api_endpoint"),
            ("attr", "api_headers"),
            ("attr", "api_timeout"),
        ]
        assert head[9][:3] == (verb, "api_endpoint#5/projects/42/milestones/7", "api_headers#6")
        assert head[9][-1] == "api_timeout#7"

    def test_on_milestone_validated_reads_them_for_the_project_only(self, traced, recorder):
        traced.on_milestone_validated("proj", "v1")
        assert recorder.calls[:3] == [
            ("attr", "api_endpoint"),
            ("attr", "api_token"),
            ("get_project_id_from_name", "api_endpoint#1", "api_token#2", "proj"),
        ]
        assert ("attr", "api_endpoint") not in recorder.calls[3:]

    def test_a_changed_instance_attribute_takes_effect_on_the_next_call(self, client, recorder):
        client.get_milestone("proj", "v1")
        client.api_endpoint = "https://other.test/api/v4"
        client.api_headers = {"PRIVATE-TOKEN": "other"}
        client.get_milestone("proj", "v1")
        urls = [(call[1], call[2]) for call in recorder.of("requests.get")]
        assert urls == [
            (PROJECT_URL + "/milestones/7", HEADERS),
            ("https://other.test/api/v4/projects/42/milestones/7", {"PRIVATE-TOKEN": "other"}),
        ]

    def test_a_subclass_look_up_and_name_builder_take_effect(self, recorder):
        class Own(Client):
            def get_project_id_from_name(self, api_endpoint, api_token, project_name):
                recorder.record("own project look-up", project_name)
                return 99

            def get_milestone_branch_name(self, milestone_name):
                return "own/" + milestone_name

        Own().delete_milestone("proj", "v1")
        assert recorder.calls[0] == ("own project look-up", "proj")
        assert recorder.calls[-1] == ("delete_branch", 99, "own/v1")


@pytest.fixture
def module_globals():
    """The module's dictionary, given back afterwards with its names in their first order."""
    namespace = vars(ostrel)
    saved = list(namespace.items())
    yield namespace
    namespace.clear()
    namespace.update(saved)


class TestRequestsGlobal:
    def test_read_from_the_module_at_each_call(self, client, recorder, monkeypatch, module_globals):
        other = types.SimpleNamespace(
            get=lambda url, headers, timeout: recorder.call("other.get", url) or Response(404)
        )
        monkeypatch.setattr(ostrel, "requests", other)
        assert client.get_milestone("proj", "v1") == {}
        assert recorder.names()[-1] == "other.get"

    def test_builtins_are_the_fallback(self, client, recorder, monkeypatch, module_globals):
        fallback = types.SimpleNamespace(
            delete=lambda url, headers, timeout: recorder.call("builtin.delete", url) or Response(302)
        )
        monkeypatch.delattr(ostrel, "requests")
        monkeypatch.setattr(builtins, "requests", fallback, raising=False)
        assert client.delete_milestone("proj", "v1") is False
        assert recorder.names()[-1] == "builtin.delete"

    @pytest.mark.parametrize(
        "method, args",
        [
            ("create_milestone", ("proj", "v1", "text")),
            ("update_milestone", ("proj", "v1", "text")),
            ("get_milestone", ("proj", "v1")),
            ("delete_milestone", ("proj", "v1")),
        ],
    )
    def test_missing_everywhere_is_a_name_error(self, client, recorder, monkeypatch, module_globals, method, args):
        monkeypatch.delattr(ostrel, "requests")
        with pytest.raises(NameError) as caught:
            getattr(client, method)(*args)
        assert str(caught.value) == "name 'requests' is not defined"
        assert not any(name.startswith("requests.") for name in recorder.names())


# --- evaluation order ------------------------------------------------------------------------


class LookupTraced(Client):
    """Records each attribute looked up on the client as "self.<name>"."""

    def __getattribute__(self, name):
        if not name.startswith("_"):
            RECORDER.record("self." + name)
        return object.__getattribute__(self, name)


PROJECT = ["self.get_project_id_from_name", "self.api_endpoint", "self.api_token", "get_project_id_from_name"]
MILESTONE = ["self.get_milestone_id_from_name", "self.api_endpoint", "self.api_token", "get_milestone_id_from_name"]
BRANCH_REMOVAL = ["self.delete_branch", "self.get_milestone_branch_name", "get_milestone_branch_name", "delete_branch"]


class TestEvaluationOrder:
    """Each callable is looked up before its arguments are evaluated, left to right."""

    @pytest.mark.parametrize(
        "method, args, commits, trace",
        [
            ("create_milestone", ("proj", "v1", "text"), [],
             PROJECT + ["self.get_default_branch_from_name", "self.api_endpoint", "self.api_token",
                        "get_default_branch_from_name", "self.api_endpoint", "self.api_headers", "self.api_timeout",
                        "requests.post",
                        "self.check_response", "check_response", "response.json",
                        "self.get_milestone_id_from_name", "get_milestone_id_from_name.cache_clear",
                        "self.create_branch", "self.get_milestone_branch_name", "get_milestone_branch_name",
                        "create_branch", "self.create_merge_request", "self.get_milestone_mr_name",
                        "get_milestone_mr_name", "self.get_milestone_branch_name", "get_milestone_branch_name",
                        "create_merge_request"]),
            ("update_milestone", ("proj", "v1", "text", "close"), [],
             PROJECT + MILESTONE + ["self.api_endpoint", "self.api_headers", "self.api_timeout", "requests.put",
                                    "self.check_response",
                                    "check_response"]),
            ("get_milestone", ("proj", "v1"), [],
             PROJECT + MILESTONE + ["self.api_endpoint", "self.api_headers", "self.api_timeout", "requests.get",
                                    "response.json"]),
            ("delete_milestone", ("proj", "v1"), [],
             PROJECT + MILESTONE + ["self.api_endpoint", "self.api_headers", "self.api_timeout", "requests.delete",
                                    "self.get_milestone_id_from_name", "get_milestone_id_from_name.cache_clear"]
             + BRANCH_REMOVAL),
            ("on_milestone_validated", ("proj", "v1"), [1],
             PROJECT + ["self.get_milestone_mr_name", "get_milestone_mr_name", "self.get_merge_request_commits",
                        "get_merge_request_commits", "self.merge_merge_request", "merge_merge_request"]),
            ("on_milestone_validated", ("proj", "v1"), [],
             PROJECT + ["self.get_milestone_mr_name", "get_milestone_mr_name", "self.get_merge_request_commits",
                        "get_merge_request_commits"] + BRANCH_REMOVAL),
        ],
    )
    def test_trace(self, recorder, method, args, commits, trace):
        client = LookupTraced()
        recorder.answers["get_merge_request_commits"] = commits
        recorder.calls.clear()
        getattr(client, method)(*args)
        assert recorder.names() == ["self." + method] + trace
