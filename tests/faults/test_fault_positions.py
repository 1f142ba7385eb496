"""Every operation of every engine meets a fault at each of its requests in turn: a 500, a 429
that keeps coming however often the request is sent again, a single 429, a dropped connection,
and an answer that comes after the engine's timeout (GitLab carries the request out all the
same), the last at the look-ups apart from the other requests. The failure reaches the caller,
and GitLab holds exactly what the requests before the fault made; a single 429 may instead be
outlasted, when the operation then answers and leaves GitLab as a run without faults does."""

import pytest

from rows import ROWS, operations_of
from sweep import FAULTS, cases, clean_run, first_finding

# Faults of the engines that make a case fail until they are mended, each (rows, operations,
# faults, the fault named), None for all rows or operations: none at present.
KNOWN_FAULTS = []


CASES = cases(FAULTS, KNOWN_FAULTS)


@pytest.mark.parametrize("row, op, fault", CASES)
def test_a_fault_at_any_request_reaches_the_caller_and_leaves_what_was_done(gitlab, row, op, fault):
    assert first_finding(gitlab, row, op, fault) is None


# --- the writes of each operation, as the README's section on failure lists them ------------

WORDS = {
    "milestones",
    "issues",
    "discussions",
    "notes",
    "merge_requests",
    "merge",
    "repository",
    "branches",
    "commits",
    "wikis",
}


def write_of(method, path):
    """A write as the README names it: its method and route, ids and names as `*`."""
    route = path.split("?")[0].split("/")[5:]  # after /api/v4/projects/<id>
    return " ".join([method, "/".join(part if part in WORDS else "*" for part in route)])


MADE = ["POST milestones", "POST repository/branches", "POST merge_requests"]
# a branch goes with the merge requests still open from it, closed first
BRANCH_GONE = ["PUT merge_requests/*", "DELETE repository/branches/*"]
MERGED = ["PUT merge_requests/*/merge"]
ONE_COMMIT = ["POST repository/commits"]
WRITES = {
    "milestone": {
        "create": MADE,
        "set": ["PUT milestones/*"],
        "update": ["PUT milestones/*"],
        "validate": MERGED + ["PUT milestones/*"],
        "delete": ["DELETE milestones/*"] + BRANCH_GONE,
    },
    "issue": {
        "create": ["POST issues"],
        "set": ["PUT issues/*"],
        "update": ["PUT issues/*"],
        # a plain issue has no merge request: its branch is dropped, were there one
        "validate": ["DELETE repository/branches/*", "PUT issues/*"],
        "delete": ["DELETE issues/*"],
    },
    "milestone-issue": {
        "create": ["POST issues"] + MADE[1:],
        "set": ["PUT issues/*"],
        "update": ["PUT issues/*"],
        "validate": MERGED + ["PUT issues/*"],
        "delete": ["DELETE issues/*"] + BRANCH_GONE,
    },
    "discussion": {
        "create": ["POST issues/*/discussions"],
        "set": ["PUT issues/*/discussions/*/notes/*"],
        "update": ["PUT issues/*/discussions/*/notes/*"],
        # the document's own note, then the reply
        "delete": ["DELETE issues/*/discussions/*/notes/*"] * 2,
    },
    "note": {
        "create": ["POST issues/*/discussions/*/notes"],
        "set": ["PUT issues/*/discussions/*/notes/*"],
        "update": ["PUT issues/*/discussions/*/notes/*"],
        "delete": ["DELETE issues/*/discussions/*/notes/*"],
    },
    "wiki-page": {
        "create": ["POST wikis"],
        "set": ["PUT wikis/*"],
        "update": ["PUT wikis/*"],
        "delete": ["DELETE wikis/*"],
    },
    "wiki-file": {"create": ONE_COMMIT, "set": ONE_COMMIT, "update": ONE_COMMIT, "delete": ONE_COMMIT},
}

WRITE_CASES = [pytest.param(row, op, id=f"{row.name}-{op}") for row in ROWS for op in operations_of(row)]


@pytest.mark.parametrize("row, op", WRITE_CASES)
def test_each_operation_writes_what_the_readme_lists_in_its_order(gitlab, row, op):
    clean = clean_run(gitlab, row, op)
    writes = [write_of(method, path) for method, path in clean.requests if method not in ("GET", "HEAD")]
    assert writes == WRITES[row.name].get(op, [])
