"""The local service's faults that this suite stands on: a fault at the k-th matching request,
a dropped connection, an answer that comes late for a request already carried out, forgetting
armed faults, watching each request, and a snapshot of what the project holds."""

import pytest
import requests


def call(gitlab, method, path, timeout=5, **data):
    url = f"{gitlab.url}/projects/{gitlab.project_id}{path}"
    return requests.request(
        method, url, headers={"PRIVATE-TOKEN": gitlab.token}, data=data, timeout=timeout, allow_redirects=False
    )


def titles(gitlab):
    return sorted(m[0] for m in gitlab.snapshot()["milestones"].values())


def statuses(gitlab, n, method="GET", path="/milestones"):
    return [call(gitlab, method, path).status_code for _ in range(n)]


@pytest.mark.parametrize(
    "arm, expected",
    [
        (lambda g: g.fail_next(1, 500, skip=2), [200, 200, 500, 200]),
        (lambda g: g.fail_next(2, 503, skip=1), [200, 503, 503, 200]),
        (lambda g: g.fail_next(1, 500, skip=0), [500, 200, 200, 200]),
        # only matching requests count towards the skip
        (lambda g: g.fail_next(1, 500, methods="POST", skip=0), [200, 200, 200, 200]),
        (lambda g: g.fail_next(1, 500, path_contains="/milestones", skip=3), [200, 200, 200, 500]),
        (lambda g: g.redirect_next(1, "http://127.0.0.1:9/x", skip=1), [200, 302, 200, 200]),
    ],
    ids=["third", "second-and-third", "first", "other-method", "fourth-of-the-path", "redirect"],
)
def test_a_fault_hits_the_request_after_the_skipped_ones(gitlab, arm, expected):
    arm(gitlab)
    assert statuses(gitlab, 4) == expected


def test_a_skip_counts_matching_requests_only(gitlab):
    gitlab.fail_next(1, 500, methods="POST", skip=1)
    assert statuses(gitlab, 3) == [200, 200, 200]
    assert call(gitlab, "POST", "/milestones", title="one").status_code == 201
    assert call(gitlab, "POST", "/milestones", title="two").status_code == 500
    assert titles(gitlab) == ["one"]


@pytest.mark.parametrize("done_first, made", [(False, []), (True, ["dropped"])])
def test_a_dropped_request_gets_no_answer(gitlab, done_first, made):
    gitlab.drop_next(1, methods="POST", done_first=done_first)
    with pytest.raises(requests.ConnectionError):
        call(gitlab, "POST", "/milestones", title="dropped")
    assert titles(gitlab) == made
    # the next request is answered
    assert call(gitlab, "POST", "/milestones", title="next").status_code == 201


def test_a_late_answer_comes_for_a_request_already_carried_out(gitlab):
    gitlab.stall_next(1, 1.0, methods="POST", done_first=True)
    with pytest.raises(requests.Timeout):
        call(gitlab, "POST", "/milestones", title="late", timeout=0.2)
    assert titles(gitlab) == ["late"]


def test_armed_faults_can_be_forgotten(gitlab):
    gitlab.fail_next(5, 500)
    gitlab.drop_next(5)
    gitlab.stall_next(5, 10)
    gitlab.clear_faults()
    assert statuses(gitlab, 2) == [200, 200]


def test_skip_and_count_are_whole_numbers(gitlab):
    for arm in (lambda: gitlab.fail_next(1, 500, skip=-1), lambda: gitlab.drop_next(-1)):
        with pytest.raises(ValueError):
            arm()


def test_an_observer_hears_every_request_before_its_answer(gitlab):
    heard = []
    gitlab.observe(lambda method, path, status: heard.append((method, path, status, titles(gitlab))))
    gitlab.fail_next(1, 500, methods="POST")
    gitlab.drop_next(1, methods="POST", skip=2)
    call(gitlab, "POST", "/milestones", title="refused")
    call(gitlab, "POST", "/milestones", title="made")
    with pytest.raises(requests.ConnectionError):
        call(gitlab, "POST", "/milestones", title="dropped")
    gitlab.observe(None)
    call(gitlab, "GET", "/milestones")
    path = f"/api/v4/projects/{gitlab.project_id}/milestones"
    assert heard == [("POST", path, 500, []), ("POST", path, 201, ["made"]), ("POST", path, None, ["made"])]


def discussion_with_reply(gitlab):
    iid = call(gitlab, "POST", "/issues", title="Plan").json()["iid"]
    discussion = call(gitlab, "POST", f"/issues/{iid}/discussions", body="first").json()
    call(gitlab, "POST", f"/issues/{iid}/discussions/{discussion['id']}/notes", body="reply")
    call(gitlab, "POST", "/repository/branches", branch="work", ref="main")
    call(gitlab, "POST", "/wikis", title="Home", content="hello")


def test_a_snapshot_holds_content_not_ids_or_times(gitlab):
    discussion_with_reply(gitlab)
    first = gitlab.snapshot()
    assert first["issues"][1]["discussions"] == [[(5001, "first", False), (5002, "reply", False)]]
    assert (
        first["branches"]["work"]
        == first["branches"]["main"]
        == {"tree": {"README.md": "# documents\n"}, "titles": ["Initial commit"]}
    )
    assert first["wiki"] == {"Home": ("markdown", "hello")}
    gitlab.reset()
    discussion_with_reply(gitlab)
    # another random discussion id, other times: the same snapshot
    assert gitlab.snapshot() == first
    call(gitlab, "PUT", "/wikis/Home", content="changed")
    assert gitlab.snapshot() != first


@pytest.mark.parametrize(
    "route, body, effect",
    [
        ("drop", {"methods": "GET", "skip": 1}, [200, None, 200]),
        ("fail", {"status": 502, "skip": 2}, [200, 200, 502]),
        ("clear-faults", {}, [200, 200, 200]),
    ],
)
def test_the_control_routes_arm_and_clear(gitlab, route, body, effect):
    gitlab.fail_next(1, 500, skip=5)
    answer = requests.post(
        f"{gitlab.base_url}/-/local/{route}", json=body, headers={"PRIVATE-TOKEN": gitlab.token}, timeout=5
    )
    assert answer.status_code == 200, answer.text
    got = []
    for _ in range(3):
        try:
            got.append(call(gitlab, "GET", "/milestones").status_code)
        except requests.ConnectionError:
            got.append(None)
    assert got == effect
