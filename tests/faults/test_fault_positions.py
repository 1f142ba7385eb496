"""Every operation of every engine meets a fault at each of its requests in turn: a 500, a 429
that keeps coming however often the request is sent again, a single 429, a dropped connection,
and an answer that comes after the engine's timeout (GitLab carries the request out all the
same), the last at the look-ups apart from the other requests. The failure reaches the caller,
and GitLab holds exactly what the requests before the fault made; a single 429 may instead be
outlasted, when the operation then answers and leaves GitLab as a run without faults does."""

import pytest

from engines import ENGINES, operations_of
from sweep import FAULTS, first_finding

# Faults of the engines that other work mends; a case they make fail is expected to fail
# until then. Each entry: rows, operations (None: all), faults, and the fault named.
UNMENDED_ROWS = {"milestone", "issue", "milestone-issue"}
KNOWN_FAULTS = [
    (None, None, {"stall-lookup"},
     "the base module's look-ups (project, default branch, milestone, issue) wait a fixed 30 s "
     "whatever the timeout setting (issue 12, item 1)"),
    (UNMENDED_ROWS, None, {"stall"},
     "the milestone and issue engines send their own requests without the timeout setting "
     "(settled mend: timeouts on every engine request)"),
    (UNMENDED_ROWS, {"get", "update", "validate", "fetch", "delete"}, {"500", "429", "429-once"},
     "the milestone and issue engines read a failed read as a missing document and a failed "
     "delete as not deleted, and update writes from such a read (settled mend: failed reads and "
     "deletes raise)"),
]


def known_fault(row, op, fault):
    reasons = [reason for rows, ops, faults, reason in KNOWN_FAULTS
               if (rows is None or row.name in rows) and (ops is None or op in ops) and fault.name in faults]
    return "; ".join(reasons) or None


def case(row, op, fault):
    reason = known_fault(row, op, fault)
    marks = [pytest.mark.xfail(strict=True, reason=reason)] if reason else []
    return pytest.param(row, op, fault, id=f"{row.name}-{op}-{fault.name}", marks=marks)


CASES = [case(row, op, fault) for row in ENGINES for op in operations_of(row) for fault in FAULTS]


@pytest.mark.parametrize("row, op, fault", CASES)
def test_a_fault_at_any_request_reaches_the_caller_and_leaves_what_was_done(gitlab, row, op, fault):
    assert first_finding(gitlab, row, op, fault) is None
