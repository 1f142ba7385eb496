"""The issue clients of norv_quib_engine_gitlab.tolvar against recording fakes:
GitlabIssueEngineClient (one REST call per method), the body-less layer
GitlabSubIssueEngineClient and GitlabMilestoneIssueEngineClient (issues under a milestone,
with a branch and merge request of their own)."""

import builtins

import pytest

from norv_quib_engine_gitlab import tolvar
from recording_fakes import Response

Client = tolvar.GitlabIssueEngineClient
SubClient = tolvar.GitlabSubIssueEngineClient
MilestoneClient = tolvar.GitlabMilestoneIssueEngineClient

EP = "https://gitlab.test/api/v4"
TOKEN = "token-1"
HEADERS = {"PRIVATE-TOKEN": "token-1"}
TIMEOUT = 12.5
ISSUES_URL = EP + "/projects/42/issues"
ISSUE_URL = ISSUES_URL + "/5"

R1 = ("get_project_id_from_name", EP, TOKEN, "proj")
R2 = ("get_issue_iid_from_name", EP, TOKEN, 42, "Bug")
CLEAR = ("get_issue_iid_from_name.cache_clear",)


@pytest.fixture(params=[Client, MilestoneClient], ids=["issue client", "milestone issue client"])
def any_client(request):
    """A client of either kind, for the methods the milestone issue client inherits."""
    return request.param()


# --- create_issue ----------------------------------------------------------------------------


class TestCreateIssue:
    @pytest.mark.parametrize("keywords", [{}, {"validated": True, "state_event": "close", "milestone_id": 3}])
    def test_posts_then_clears_the_memo(self, any_client, recorder, keywords):
        response = recorder.respond("post", 201, {"iid": 9})
        assert any_client.create_issue("proj", "Bug", "text", **keywords) is None
        assert recorder.calls == [
            R1,
            ("requests.post", ISSUES_URL, HEADERS, [("title", "Bug"), ("description", "text")], TIMEOUT),
            ("check_response", response),
            CLEAR,
        ]
        assert recorder.raw_of("requests.post")[0][2] is any_client.api_headers

    def test_refused_post_leaves_the_memo(self, any_client, recorder):
        recorder.fail("check_response", RuntimeError("403"))
        with pytest.raises(RuntimeError, match="403"):
            any_client.create_issue("proj", "Bug", "text")
        assert recorder.names()[-1] == "check_response"
        assert CLEAR not in recorder.calls


# --- update_issue ----------------------------------------------------------------------------


def put_items(*extra):
    return [("title", "Bug"), ("description", "text"), *extra]


class TestUpdateIssue:
    @pytest.mark.parametrize(
        "state_event, sent",
        [
            ("close", True),
            ("reopen", True),
            ("", False),
            ("activate", False),
            ("closed", False),
            ("Close", False),
            (None, False),
        ],
    )
    def test_state_event_is_sent_only_for_close_and_reopen(self, any_client, recorder, state_event, sent):
        response = recorder.respond("put", 200, {})
        assert any_client.update_issue("proj", "Bug", "text", state_event) is None
        items = put_items(("state_event", state_event)) if sent else put_items()
        assert recorder.calls == [
            R1, R2, ("requests.put", ISSUE_URL, HEADERS, items, TIMEOUT), ("check_response", response)
        ]

    def test_without_state_event_sends_none(self, any_client, recorder):
        any_client.update_issue("proj", "Bug", "text")
        assert recorder.of("requests.put")[0][3] == put_items()

    def test_extra_keywords_change_nothing(self, any_client, recorder):
        any_client.update_issue("proj", "Bug", "text", "close", validated=True, status="opened")
        assert recorder.of("requests.put")[0][1:] == (ISSUE_URL, HEADERS, put_items(("state_event", "close")), TIMEOUT)

    def test_refused_put_raises_from_check_response(self, any_client, recorder):
        recorder.fail("check_response", RuntimeError("409"))
        with pytest.raises(RuntimeError, match="409"):
            any_client.update_issue("proj", "Bug", "text", "close")


# --- get_issue -------------------------------------------------------------------------------


class TestGetIssue:
    @pytest.mark.parametrize("description", ["text", "", None, {"a": 1}])
    def test_status_200_returns_the_description(self, any_client, recorder, description):
        recorder.respond("get", 200, {"description": description, "title": "Bug"})
        assert any_client.get_issue("proj", "Bug", extra=1) == description
        assert recorder.calls == [R1, R2, ("requests.get", ISSUE_URL, HEADERS, TIMEOUT), ("response.json",)]

    @pytest.mark.parametrize("status", [201, 204, 302, 404])
    def test_other_statuses_give_a_new_empty_dict_without_decoding(self, any_client, recorder, status):
        recorder.respond("get", status, {"description": "text"})
        recorder.respond("get", status, {"description": "text"})
        first, second = any_client.get_issue("proj", "Bug"), any_client.get_issue("proj", "Bug")
        assert type(first) is dict and first == {} and first is not second
        assert recorder.calls == [R1, R2, ("requests.get", ISSUE_URL, HEADERS, TIMEOUT)] * 2

    @pytest.mark.parametrize("status", [400, 401, 403, 500, 502])
    def test_a_failed_read_goes_to_check_response_before_the_empty_dict(self, any_client, recorder, status):
        response = recorder.respond("get", status, {"message": "text"})
        assert any_client.get_issue("proj", "Bug") == {}
        assert recorder.calls == [R1, R2, ("requests.get", ISSUE_URL, HEADERS, TIMEOUT), ("check_response", response)]
        recorder.respond("get", status, {"message": "text"})
        recorder.fail("check_response", RuntimeError(str(status)))
        with pytest.raises(RuntimeError, match=str(status)):
            any_client.get_issue("proj", "Bug")

    def test_a_status_that_is_not_a_number_raises_type_error(self, any_client, recorder):
        recorder.respond("get", "200", {"description": "text"})
        with pytest.raises(TypeError):
            any_client.get_issue("proj", "Bug")
        assert "response.json" not in recorder.names()

    def test_found_issue_without_description_raises(self, any_client, recorder):
        recorder.respond("get", 200, {"title": "Bug"})
        with pytest.raises(KeyError):
            any_client.get_issue("proj", "Bug")


# --- delete_issue ----------------------------------------------------------------------------

SUCCESS = [200, 204, 299]
FAILURE = [199, 300, 404]
# outside the range and a failure: check_response is called with the response
FAILED = [400, 403, 500]


class TestDeleteIssue:
    @pytest.mark.parametrize("status", SUCCESS)
    def test_success_range_clears_the_memo(self, recorder, status):
        recorder.respond("delete", status)
        assert Client().delete_issue("proj", "Bug", extra=1) is True
        assert recorder.calls == [R1, R2, ("requests.delete", ISSUE_URL, HEADERS, TIMEOUT), CLEAR]

    @pytest.mark.parametrize("status", FAILURE)
    def test_outside_the_range_returns_false_and_leaves_the_memo(self, recorder, status):
        recorder.respond("delete", status)
        assert Client().delete_issue("proj", "Bug") is False
        assert recorder.calls == [R1, R2, ("requests.delete", ISSUE_URL, HEADERS, TIMEOUT)]


@pytest.mark.parametrize("cls", [Client, MilestoneClient])
@pytest.mark.parametrize("status", FAILED)
def test_a_failed_delete_goes_to_check_response_and_keeps_memo_and_branch(recorder, cls, status):
    response = recorder.respond("delete", status)
    assert cls().delete_issue("proj", "Bug") is False
    assert recorder.calls == [R1, R2, ("requests.delete", ISSUE_URL, HEADERS, TIMEOUT), ("check_response", response)]
    recorder.respond("delete", status)
    recorder.fail("check_response", RuntimeError(str(status)))
    with pytest.raises(RuntimeError, match=str(status)):
        cls().delete_issue("proj", "Bug")
    assert recorder.names()[-1] == "check_response"


class Status:
    """A status code that records how it is compared."""

    def __init__(self, value, seen):
        self.value, self.seen = value, seen

    def __ge__(self, other):
        self.seen.append((">=", other))
        return self.value >= other

    def __lt__(self, other):
        self.seen.append(("<", other))
        return self.value < other


class CountingResponse:
    def __init__(self, status):
        self.reads, self._status = 0, status

    @property
    def status_code(self):
        self.reads += 1
        return self._status


@pytest.mark.parametrize("cls", [Client, MilestoneClient])
@pytest.mark.parametrize(
    "value, comparisons",
    [
        (150, [(">=", 200), (">=", 400)]),
        (250, [(">=", 200), ("<", 300)]),
        (350, [(">=", 200), ("<", 300), (">=", 400)]),
        (404, [(">=", 200), ("<", 300), (">=", 400)]),
    ],
)
def test_delete_reads_the_status_once_and_tests_the_upper_bound_only_after_the_lower(recorder, cls, value, comparisons):
    seen = []
    response = CountingResponse(Status(value, seen))
    recorder.handlers["requests.delete"] = lambda url, headers, timeout: response
    cls().delete_issue("proj", "Bug")
    assert response.reads == 1
    assert seen == comparisons


# --- on_issue_validated ----------------------------------------------------------------------

MR_NAME = "Resolve Bug (#5)"


class TestOnIssueValidated:
    @pytest.mark.parametrize("commits", [["c1"], 1, "x"])
    def test_with_commits_merges_and_keeps_the_branch(self, any_client, recorder, commits):
        recorder.answers["get_merge_request_commits"] = commits
        assert any_client.on_issue_validated("proj", "Bug") is None
        assert recorder.calls == [
            R1, R2,
            ("get_issue_mr_name", "Bug", 5),
            ("get_merge_request_commits", 42, MR_NAME),
            ("merge_merge_request", 42, MR_NAME),
        ]

    @pytest.mark.parametrize("commits", [[], None, 0])
    def test_without_commits_deletes_the_issue_branch(self, any_client, recorder, commits):
        recorder.answers["get_merge_request_commits"] = commits
        assert any_client.on_issue_validated("proj", "Bug") is None
        assert recorder.calls == [
            R1, R2,
            ("get_issue_mr_name", "Bug", 5),
            ("get_merge_request_commits", 42, MR_NAME),
            ("get_issue_branch_name", "Bug", 5),
            ("delete_branch", 42, "5-Bug"),
        ]


# --- URLs and attributes ---------------------------------------------------------------------


class ShiftingEndpoint(Client):
    """A client whose API root changes at every read, to show when each read happens."""

    reads = 0

    @property
    def api_endpoint(self):
        type(self).reads += 1
        return f"root{type(self).reads}"


@pytest.mark.parametrize(
    "call, look_up_roots, url",
    [
        (lambda c: c.create_issue("proj", "Bug", "text"), ["root1"], "root2/projects/42/issues"),
        (lambda c: c.update_issue("proj", "Bug", "text"), ["root1", "root2"], "root3/projects/42/issues/5"),
        (lambda c: c.get_issue("proj", "Bug"), ["root1", "root2"], "root3/projects/42/issues/5"),
        (lambda c: c.delete_issue("proj", "Bug"), ["root1", "root2"], "root3/projects/42/issues/5"),
    ],
    ids=["create", "update", "get", "delete"],
)
def test_the_api_root_is_read_afresh_at_each_use(recorder, call, look_up_roots, url):
    ShiftingEndpoint.reads = 0
    call(ShiftingEndpoint())
    roots = [c[1] for c in recorder.calls if c[0] in ("get_project_id_from_name", "get_issue_iid_from_name")]
    assert roots == look_up_roots
    assert [c[1] for c in recorder.calls if c[0].startswith("requests.")] == [url]


def test_look_ups_that_find_nothing_put_none_into_the_url_of_a_write(recorder):
    recorder.answers["get_project_id_from_name"] = None
    recorder.answers["get_issue_iid_from_name"] = None
    Client().update_issue("proj", "Bug", "text")
    assert recorder.of("requests.put")[0][1] == EP + "/projects/None/issues/None"


@pytest.mark.parametrize(
    "cls, method, not_found",
    [(Client, "get_issue", {}), (Client, "delete_issue", False), (MilestoneClient, "delete_issue", False)],
)
def test_a_name_gitlab_does_not_know_is_not_found_without_a_request(recorder, cls, method, not_found):
    # GitLab answers 400 to an issue number of "None", which would read as a failure
    recorder.answers["get_issue_iid_from_name"] = None
    assert getattr(cls(), method)("proj", "Bug") == not_found
    assert recorder.calls == [R1, ("get_issue_iid_from_name", EP, TOKEN, 42, "Bug")]


def test_requests_is_read_from_the_module_at_each_call(recorder, monkeypatch):
    class Other:
        @staticmethod
        def get(url, headers, timeout):
            recorder.record("other.get", url)
            return Response(404)

    monkeypatch.setattr(tolvar, "requests", Other)
    assert Client().get_issue("proj", "Bug") == {}
    assert recorder.names()[-1] == "other.get"
    monkeypatch.delattr(tolvar, "requests")
    monkeypatch.setattr(builtins, "requests", Other, raising=False)
    Client().get_issue("proj", "Bug")
    assert recorder.names()[-1] == "other.get"
    monkeypatch.delattr(builtins, "requests")
    with pytest.raises(NameError, match="^name 'requests' is not defined$"):
        Client().get_issue("proj", "Bug")


# --- GitlabSubIssueEngineClient --------------------------------------------------------------


class TestSubIssueLayer:
    @pytest.mark.parametrize("keywords", [{}, {"milestone_id": 3}])
    def test_create_sub_issue_does_nothing(self, recorder, keywords):
        assert SubClient().create_sub_issue("proj", "Sprint", "Bug", "text", **keywords) is None
        assert recorder.calls == []

    def test_inherits_the_issue_methods(self, recorder):
        recorder.respond("get", 200, {"description": "text"})
        assert SubClient().get_issue("proj", "Bug") == "text"


# --- GitlabMilestoneIssueEngineClient.create_sub_issue ---------------------------------------

M1 = ("get_milestone_id_from_name", EP, TOKEN, 42, "Sprint")


def sub_issue_calls(response, issue_iid=12, milestone_id=7):
    branch = f"{issue_iid}-Bug"
    return [
        R1,
        M1,
        ("requests.post", ISSUES_URL, HEADERS,
         [("title", "Bug"), ("description", "text"), ("milestone_id", milestone_id)], TIMEOUT),
        ("check_response", response),
        ("response.json",),
        CLEAR,
        ("get_issue_branch_name", "Bug", issue_iid),
        ("get_milestone_branch_name", "Sprint"),
        ("create_branch", 42, branch, "milestone/Sprint"),
        ("get_issue_mr_name", "Bug", issue_iid),
        ("get_issue_branch_name", "Bug", issue_iid),
        ("get_milestone_branch_name", "Sprint"),
        ("create_merge_request", 42, f"Resolve Bug (#{issue_iid})", branch, "milestone/Sprint", milestone_id),
    ]


class TestCreateSubIssue:
    @pytest.mark.parametrize("keywords", [{}, {"validated": True}])
    def test_posts_under_the_milestone_then_makes_branch_and_merge_request(self, recorder, keywords):
        # the new issue is known by its "iid", not by its "id"
        response = recorder.respond("post", 201, {"iid": 12, "id": 999})
        assert MilestoneClient().create_sub_issue("proj", "Sprint", "Bug", "text", **keywords) is None
        assert recorder.calls == sub_issue_calls(response)

    def test_milestone_is_looked_up_on_the_milestone_client_class_read_from_the_module(self, recorder, monkeypatch):
        class Milestones:
            @staticmethod
            def get_milestone_id_from_name(*args):
                recorder.record("Milestones.lookup", *args)
                return 3

        monkeypatch.setattr(tolvar, "GitlabMilestoneEngineClient", Milestones)
        response = recorder.respond("post", 201, {"iid": 12})
        MilestoneClient().create_sub_issue("proj", "Sprint", "Bug", "text")
        expected = sub_issue_calls(response, milestone_id=3)
        expected[1] = ("Milestones.lookup", EP, TOKEN, 42, "Sprint")
        assert recorder.calls == expected

    def test_without_the_milestone_client_in_the_module_is_a_name_error(self, recorder, monkeypatch):
        monkeypatch.delattr(tolvar, "GitlabMilestoneEngineClient")
        with pytest.raises(NameError, match="^name 'GitlabMilestoneEngineClient' is not defined$"):
            MilestoneClient().create_sub_issue("proj", "Sprint", "Bug", "text")
        assert recorder.calls == [R1]

    @pytest.mark.parametrize("milestone_id", [None, 0, "", False, []])
    def test_missing_milestone_raises_value_error_before_any_request(self, recorder, milestone_id):
        recorder.answers["get_milestone_id_from_name"] = milestone_id
        with pytest.raises(ValueError) as caught:
            MilestoneClient().create_sub_issue("proj", "Sprint", "Bug", "text")
        assert caught.value.args == ("Milestone Sprint cannot be found on Project proj",)
        assert recorder.calls == [R1, M1]

    def test_missing_milestone_text_formats_the_names_passed_in(self, recorder):
        recorder.answers["get_milestone_id_from_name"] = None
        with pytest.raises(ValueError) as caught:
            MilestoneClient().create_sub_issue(3, None, "Bug", "text")
        assert caught.value.args == ("Milestone None cannot be found on Project 3",)

    def test_answer_without_iid_raises_after_the_post(self, recorder):
        recorder.respond("post", 201, {"id": 999})
        with pytest.raises(KeyError):
            MilestoneClient().create_sub_issue("proj", "Sprint", "Bug", "text")
        assert recorder.names()[-1] == "response.json"

    @pytest.mark.parametrize("failing, done", [("check_response", 4), ("create_branch", 9), ("create_merge_request", 13)])
    def test_a_failing_call_ends_it_and_keeps_what_was_done(self, recorder, failing, done):
        response = recorder.respond("post", 201, {"iid": 12})
        recorder.fail(failing, RuntimeError(failing))
        with pytest.raises(RuntimeError, match=failing):
            MilestoneClient().create_sub_issue("proj", "Sprint", "Bug", "text")
        assert recorder.calls == sub_issue_calls(response)[:done]


# --- GitlabMilestoneIssueEngineClient.delete_issue -------------------------------------------


class TestMilestoneDeleteIssue:
    @pytest.mark.parametrize("status", SUCCESS)
    def test_success_range_clears_the_memo_and_deletes_the_issue_branch(self, recorder, status):
        recorder.respond("delete", status)
        assert MilestoneClient().delete_issue("proj", "Bug", extra=1) is True
        assert recorder.calls == [
            R1, R2,
            ("requests.delete", ISSUE_URL, HEADERS, TIMEOUT),
            CLEAR,
            ("get_issue_branch_name", "Bug", 5),
            ("delete_branch", 42, "5-Bug"),
        ]

    @pytest.mark.parametrize("status", FAILURE)
    def test_outside_the_range_leaves_branch_and_memo(self, recorder, status):
        recorder.respond("delete", status)
        assert MilestoneClient().delete_issue("proj", "Bug") is False
        assert recorder.calls == [R1, R2, ("requests.delete", ISSUE_URL, HEADERS, TIMEOUT)]

    def test_failing_branch_removal_raises_after_the_issue_is_gone(self, recorder):
        recorder.fail("delete_branch", RuntimeError("branch"))
        with pytest.raises(RuntimeError, match="branch"):
            MilestoneClient().delete_issue("proj", "Bug")
        assert recorder.names()[-3:] == ["get_issue_iid_from_name.cache_clear", "get_issue_branch_name", "delete_branch"]
