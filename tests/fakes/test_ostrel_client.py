"""GitlabMilestoneEngineClient's own REST calls, against recording fakes: the milestone's
creation with its branch and merge request, and its validation clean-up. Its write, read
and DELETE, as every client's, are in test_client_contract.py."""

import pytest

from norv_quib_engine_gitlab import ostrel
from recording_fakes import EP, HEADERS, RECORDER, TIMEOUT, TOKEN

Client = ostrel.GitlabMilestoneEngineClient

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


# --- attributes read at each use ------------------------------------------------------------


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
            (
                "requests.post",
                "api_endpoint#5/projects/42/milestones",
                "api_headers#6",
                [("title", "v1"), ("description", "text")],
                "api_timeout#7",
            ),
            ("check_response", response),
            ("response.json",),
            ("get_milestone_id_from_name.cache_clear",),
            ("get_milestone_branch_name", "v1"),
            ("create_branch", 42, "milestone/v1", "main"),
            ("get_milestone_mr_name", "v1"),
            ("get_milestone_branch_name", "v1"),
            ("create_merge_request", 42, "Milestone v1", "milestone/v1", "main", 101),
        ]

    def test_on_milestone_validated_reads_them_for_the_project_only(self, traced, recorder):
        traced.on_milestone_validated("proj", "v1")
        assert recorder.calls[:3] == [
            ("attr", "api_endpoint"),
            ("attr", "api_token"),
            ("get_project_id_from_name", "api_endpoint#1", "api_token#2", "proj"),
        ]
        assert ("attr", "api_endpoint") not in recorder.calls[3:]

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


# --- evaluation order ------------------------------------------------------------------------


class LookupTraced(Client):
    """Records each attribute looked up on the client as "self.<name>"."""

    def __getattribute__(self, name):
        if not name.startswith("_"):
            RECORDER.record("self." + name)
        return object.__getattribute__(self, name)


PROJECT = ["self.get_project_id_from_name", "self.api_endpoint", "self.api_token", "get_project_id_from_name"]
BRANCH_REMOVAL = ["self.delete_branch", "self.get_milestone_branch_name", "get_milestone_branch_name", "delete_branch"]


class TestEvaluationOrder:
    """Each callable is looked up before its arguments are evaluated, left to right."""

    @pytest.mark.parametrize(
        "method, args, commits, trace",
        [
            (
                "create_milestone",
                ("proj", "v1", "text"),
                [],
                PROJECT
                + [
                    "self.get_default_branch_from_name",
                    "self.api_endpoint",
                    "self.api_token",
                    "get_default_branch_from_name",
                    "self.api_endpoint",
                    "self.api_headers",
                    "self.api_timeout",
                    "requests.post",
                    "self.check_response",
                    "check_response",
                    "response.json",
                    "self.get_milestone_id_from_name",
                    "get_milestone_id_from_name.cache_clear",
                    "self.create_branch",
                    "self.get_milestone_branch_name",
                    "get_milestone_branch_name",
                    "create_branch",
                    "self.create_merge_request",
                    "self.get_milestone_mr_name",
                    "get_milestone_mr_name",
                    "self.get_milestone_branch_name",
                    "get_milestone_branch_name",
                    "create_merge_request",
                ],
            ),
            (
                "on_milestone_validated",
                ("proj", "v1"),
                [1],
                PROJECT
                + [
                    "self.get_milestone_mr_name",
                    "get_milestone_mr_name",
                    "self.get_merge_request_commits",
                    "get_merge_request_commits",
                    "self.merge_merge_request",
                    "merge_merge_request",
                ],
            ),
            (
                "on_milestone_validated",
                ("proj", "v1"),
                [],
                PROJECT
                + [
                    "self.get_milestone_mr_name",
                    "get_milestone_mr_name",
                    "self.get_merge_request_commits",
                    "get_merge_request_commits",
                ]
                + BRANCH_REMOVAL,
            ),
        ],
    )
    def test_trace(self, recorder, method, args, commits, trace):
        client = LookupTraced()
        recorder.answers["get_merge_request_commits"] = commits
        recorder.calls.clear()
        getattr(client, method)(*args)
        assert recorder.names() == ["self." + method] + trace
