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
OWN = re.compile(r"(POST /api/v4/projects/[^/]+/(milestones|issues)|"
                 r"[A-Z]+ /api/v4/projects/[^/]+/(milestones|issues)/\d+)")


def split_requests(log):
    """(the engine module's own requests, the base module's requests) of a request log."""
    own, base = [], []
    for method, path, *_ in log:
        request = f"{method} {path.split('?')[0]}"
        (own if OWN.fullmatch(request) else base).append(request)
    return own, base


def in_a_new_thread(action):
    """Runs action in a thread of its own, which has no session yet; its exception is raised here."""
    failures = []

    def run():
        try:
            action()
        except BaseException as error:  # raised again below
            failures.append(error)

    thread = threading.Thread(target=run)
    thread.start()
    thread.join()
    if failures:
        raise failures[0]


def milestone(gitlab, docs, name):
    fields = {"target": gitlab.project_path, "name": name, "status": "opened", "validated": False}
    return GitlabMilestoneEngine, docs.Milestone, fields


def milestone_issue(gitlab, docs, name):
    parent = {"target": gitlab.project_path, "name": PARENT, "status": "opened", "validated": False}
    GitlabMilestoneEngine.create(docs.Milestone, parent, docs.Milestone.dict_to_id(parent))
    fields = {"target": gitlab.project_path, "name": name, "campaign": PARENT, "status": "opened",
              "validated": False}
    return GitlabMilestoneIssueEngine, docs.Issue, fields


def cold_create(engine, document_class, fields, doc_id, gitlab):
    """A create with empty memos, in a thread that has not sent a request yet."""
    clear_memos()
    return lambda: in_a_new_thread(lambda: engine.create(document_class, fields, doc_id))


def warm_validation(engine, document_class, fields, doc_id, gitlab):
    """A validation that merges, once the thread has read the document before."""
    engine.create(document_class, fields, doc_id)
    client = engine.get_connection(document_class)
    if engine is GitlabMilestoneEngine:
        branch = client.get_milestone_branch_name(fields["name"])
    else:
        issue_iid = client.get_issue_iid_from_name(client.api_endpoint, client.api_token, gitlab.project_id,
                                                   fields["name"])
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
