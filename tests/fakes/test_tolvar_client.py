"""The issue clients' own REST calls, against recording fakes: GitlabIssueEngineClient's
create and validation clean-up and the keywords its methods take, the body-less layer
GitlabSubIssueEngineClient and GitlabMilestoneIssueEngineClient's issues under a milestone,
with a branch and merge request of their own. Their write, read and DELETE, as every
client's, are in test_client_contract.py."""

import pytest

from norv_quib_engine_gitlab import tolvar
from recording_fakes import EP, HEADERS, TIMEOUT, TOKEN, Response, shifting

Client = tolvar.GitlabIssueEngineClient
SubClient = tolvar.GitlabSubIssueEngineClient
MilestoneClient = tolvar.GitlabMilestoneIssueEngineClient

ISSUES_URL = EP + "/projects/42/issues"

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


# --- on_issue_validated ----------------------------------------------------------------------

MR_NAME = "Resolve Bug (#5)"


class TestOnIssueValidated:
    @pytest.mark.parametrize("commits", [["c1"], 1, "x"])
    def test_with_commits_merges_and_keeps_the_branch(self, any_client, recorder, commits):
        recorder.answers["get_merge_request_commits"] = commits
        assert any_client.on_issue_validated("proj", "Bug") is None
        assert recorder.calls == [
            R1,
            R2,
            ("get_issue_mr_name", "Bug", 5),
            ("get_merge_request_commits", 42, MR_NAME),
            ("merge_merge_request", 42, MR_NAME),
        ]

    @pytest.mark.parametrize("commits", [[], None, 0])
    def test_without_commits_deletes_the_issue_branch(self, any_client, recorder, commits):
        recorder.answers["get_merge_request_commits"] = commits
        assert any_client.on_issue_validated("proj", "Bug") is None
        assert recorder.calls == [
            R1,
            R2,
            ("get_issue_mr_name", "Bug", 5),
            ("get_merge_request_commits", 42, MR_NAME),
            ("get_issue_branch_name", "Bug", 5),
            ("delete_branch", 42, "5-Bug"),
        ]


# --- URLs and attributes ---------------------------------------------------------------------


ShiftingEndpoint = shifting(Client)


@pytest.mark.parametrize(
    "call, look_up_roots, url",
    [
        (lambda c: c.create_issue("proj", "Bug", "text"), ["root1"], "root2/projects/42/issues"),
        (lambda c: c.on_issue_validated("proj", "Bug"), ["root1", "root2"], None),
    ],
    ids=["create", "clean-up"],
)
def test_the_api_root_is_read_afresh_at_each_use(recorder, call, look_up_roots, url):
    ShiftingEndpoint.reads = 0
    call(ShiftingEndpoint())
    roots = [c[1] for c in recorder.calls if c[0] in ("get_project_id_from_name", "get_issue_iid_from_name")]
    assert roots == look_up_roots
    assert [c[1] for c in recorder.calls if c[0].startswith("requests.")] == ([url] if url else [])


@pytest.mark.parametrize(
    "cls, method, args",
    [
        (Client, "update_issue", ("proj", "Bug", "text", "close")),
        (Client, "get_issue", ("proj", "Bug")),
        (Client, "delete_issue", ("proj", "Bug")),
        (MilestoneClient, "delete_issue", ("proj", "Bug")),
    ],
)
def test_extra_keywords_are_taken_and_change_nothing(recorder, cls, method, args):
    response = Response(204, {"description": "text"})
    for verb in ("put", "get", "delete"):
        recorder.handlers["requests." + verb] = lambda url, headers, *rest: response
    getattr(cls(), method)(*args)
    plain = recorder.calls[:]
    recorder.calls.clear()
    getattr(cls(), method)(*args, extra=1, validated=True)
    assert recorder.calls == plain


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
        (
            "requests.post",
            ISSUES_URL,
            HEADERS,
            [("title", "Bug"), ("description", "text"), ("milestone_id", milestone_id)],
            TIMEOUT,
        ),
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

    @pytest.mark.parametrize(
        "failing, done", [("check_response", 4), ("create_branch", 9), ("create_merge_request", 13)]
    )
    def test_a_failing_call_ends_it_and_keeps_what_was_done(self, recorder, failing, done):
        response = recorder.respond("post", 201, {"iid": 12})
        recorder.fail(failing, RuntimeError(failing))
        with pytest.raises(RuntimeError, match=failing):
            MilestoneClient().create_sub_issue("proj", "Sprint", "Bug", "text")
        assert recorder.calls == sub_issue_calls(response)[:done]
