"""Connections, end to end against the local GitLab: the base module's requests share one
pooled connection per thread, so an engine operation opens no more connections than the
engine module's own requests (each of which opens one) need."""

import re
import threading

import pytest

from norv_quib_engine_gitlab.ostrel import GitlabMilestoneEngine
from norv_quib_engine_gitlab.tolvar import GitlabMilestoneIssueEngine

from conftest import clear_memos

PARENT = "Release 1.0"

# the engine modules' own requests: their milestone or issue made, or one of them read,
# written or deleted; look-ups, branches, merge requests and files are the base module's
OWN = re.compile(
    r"(POST /api/v4/projects/[^/]+/(milestones|issues)|"
    r"[A-Z]+ /api/v4/projects/[^/]+/(milestones|issues)/\d+)"
)


def split_requests(log):
    """(the engine module's own requests, the base module's requests) of a request log."""
    own, base = [], []
    for method, path, *_ in log:
        request = f"{method} {path.split('?')[0]}"
        (own if OWN.fullmatch(request) else base).append(request)
    return own, base


def in_new_threads(*actions):
    """Runs each action in a thread of its own, all at once; threads that have sent no request
    yet, so they have no session. The first exception of any is raised here."""
    failures = []

    def run(action):
        try:
            action()
        except BaseException as error:  # raised again below
            failures.append(error)

    threads = [threading.Thread(target=run, args=(action,)) for action in actions]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise failures[0]


def milestone(gitlab, docs, name):
    fields = {"target": gitlab.project_path, "name": name, "status": "opened", "validated": False}
    return GitlabMilestoneEngine, docs.Milestone, fields


def milestone_issue(gitlab, docs, name):
    parent = {"target": gitlab.project_path, "name": PARENT, "status": "opened", "validated": False}
    GitlabMilestoneEngine.create(docs.Milestone, parent, docs.Milestone.dict_to_id(parent))
    fields = {"target": gitlab.project_path, "name": name, "campaign": PARENT, "status": "opened", "validated": False}
    return GitlabMilestoneIssueEngine, docs.Issue, fields


def cold_create(engine, document_class, fields, doc_id, gitlab):
    """A create with empty memos, in a thread that has not sent a request yet."""
    clear_memos()
    return lambda: in_new_threads(lambda: engine.create(document_class, fields, doc_id))


def warm_validation(engine, document_class, fields, doc_id, gitlab):
    """A validation that merges, once the thread has read the document before."""
    engine.create(document_class, fields, doc_id)
    client = engine.get_connection(document_class)
    if engine is GitlabMilestoneEngine:
        branch = client.get_milestone_branch_name(fields["name"])
    else:
        issue_iid = client.get_issue_iid_from_name(
            client.api_endpoint, client.api_token, gitlab.project_id, fields["name"]
        )
        branch = client.get_issue_branch_name(fields["name"], issue_iid)
    client.commit_file(gitlab.project_id, branch, "work.md", "Add work", "done\n")
    engine.get(document_class, doc_id)
    return lambda: engine.update(document_class, doc_id, validated=True)


@pytest.mark.parametrize("kind", [milestone, milestone_issue], ids=["milestone", "milestone issue"])
@pytest.mark.parametrize("operation", [cold_create, warm_validation], ids=["cold create", "warm validation"])
def test_base_module_requests_share_the_threads_connection(gitlab, docs, kind, operation):
    engine, document_class, fields = kind(gitlab, docs, "Sprint 7")
    doc_id = document_class.dict_to_id(fields)
    action = operation(engine, document_class, fields, doc_id, gitlab)
    logged, accepted = len(gitlab.requests_log), gitlab.connections_accepted
    action()
    opened = gitlab.connections_accepted - accepted
    own, base = split_requests(gitlab.requests_log[logged:])
    # the base module sent several requests, which alone would have opened as many connections
    assert len(base) >= 3, base
    # each of the engine module's own requests opens a connection; the base module's requests
    # one in all for a thread that has none yet, and none for a thread that has one
    assert opened <= len(own) + (1 if operation is cold_create else 0), (own, base)


def test_threads_at_once_each_keep_one_connection(gitlab, docs):
    client = GitlabMilestoneEngine.get_connection(docs.Milestone)
    pid, count = gitlab.project_id, 4
    together = threading.Barrier(count)
    read = {}

    def work(n):
        branch = f"work-{n}"
        together.wait()
        client.create_branch(pid, branch, "main")
        for round_ in range(3):
            client.commit_file(pid, branch, f"{n}.md", "Write", f"{n}:{round_}\n")
            read[n, round_] = client.get_file_content(pid, branch, f"{n}.md")
        assert client.delete_branch(pid, branch) is True

    accepted = gitlab.connections_accepted
    in_new_threads(*[lambda n=n: work(n) for n in range(count)])
    # each thread read what it wrote, over the one connection it opened (without the pool:
    # one a request, 12 a thread)
    assert read == {(n, r): f"{n}:{r}\n" for n in range(count) for r in range(3)}
    assert gitlab.connections_accepted - accepted <= count
