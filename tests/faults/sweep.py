"""Running one operation cleanly, then again with a fault at each of its request positions.

A clean run records what GitLab holds after each of the operation's requests. A run with a
fault at position k must raise to the caller and leave GitLab holding what the clean run held
after the requests before k (or after k itself, when GitLab carried the request out and only its
answer went astray): a failed operation takes nothing back and does nothing after the failure.
Then the caller recovers as the README says, and the document must read as after a clean run.
"""

import dataclasses
import re
from typing import Callable

import pytest
import requests

from norv_quib_engine_gitlab.engine import GitlabError
from rows import OPERATIONS, ROWS, clear_memos, operations_of, subject

NAME = "Plan the release"
# seconds: the engines' own timeout, and a stall well past it
TIMEOUT = 0.2
STALL = 0.5
SETTINGS = {"timeout": TIMEOUT, "merge_wait": 2}

# the base module's look-ups: the project (id and default branch), a milestone by title, an
# issue by title (its search, then the full listing)
LOOKUP = re.compile(r"GET /api/v4/projects/[^/?]+(\?.*)?$|GET /api/v4/projects/[^/?]+/(milestones|issues)\?")


def is_lookup(method, path):
    return bool(LOOKUP.match(f"{method} {path}"))


@dataclasses.dataclass(frozen=True)
class Fault:
    name: str
    arm: Callable  # arm(gitlab, skip): the fault hits the request after `skip` others
    raises: tuple
    # the request hit is carried out by GitLab although its caller never hears so
    carried_out: bool = False
    # which positions it is tried at: look-ups or the others (None: all)
    lookups: object = None
    # the operation may also end as a clean run does, with its answer and what GitLab holds
    may_recover: bool = False

    def __repr__(self):
        return self.name


def fail_once(status, **extra):
    return lambda gitlab, skip: gitlab.fail_next(1, status, skip=skip, **extra)


def fail_from(status, **extra):
    # this request and every one after it: a retry meets the same answer
    return lambda gitlab, skip: gitlab.fail_next(1000, status, skip=skip, **extra)


TOO_MANY = {"body": {"message": "429 Too Many Requests"}, "headers": {"Retry-After": "0"}}

FAULTS = [
    Fault("500", fail_once(500), (GitlabError,)),
    # a 429 that comes back however often the request is sent again
    Fault("429", fail_from(429, **TOO_MANY), (GitlabError,)),
    # one 429: a request that is sent again after the pause gets its answer
    Fault("429-once", fail_once(429, **TOO_MANY), (GitlabError,), may_recover=True),
    Fault("drop", lambda gitlab, skip: gitlab.drop_next(1, skip=skip), (requests.ConnectionError,)),
    # GitLab carries the request out and the answer is lost on the way
    Fault(
        "lost",
        lambda gitlab, skip: gitlab.drop_next(1, skip=skip, done_first=True),
        (requests.ConnectionError,),
        carried_out=True,
    ),
    Fault(
        "stall",
        lambda gitlab, skip: gitlab.stall_next(1, STALL, skip=skip, done_first=True),
        (requests.Timeout,),
        carried_out=True,
        lookups=False,
    ),
    Fault(
        "stall-lookup",
        lambda gitlab, skip: gitlab.stall_next(1, STALL, skip=skip, done_first=True),
        (requests.Timeout,),
        carried_out=True,
        lookups=True,
    ),
]


@dataclasses.dataclass
class CleanRun:
    requests: list  # (method, path) of each request
    states: list  # what GitLab held before the first request and after each one
    result: str  # the operation's answer, told
    view: str  # what `get` answers afterwards, told


def prepared(gitlab, row, op):
    """GitLab reset, the operation's document in place (made unless the operation makes it),
    every memo empty."""
    gitlab.reset()
    clear_memos()
    s = subject(gitlab, row, NAME, made=op != "create", **SETTINGS)
    clear_memos()
    return s


def told(result, s):
    """The repr of an operation's answer, with the discussion id (random in GitLab) named."""
    told = repr(result)
    dialogs = {s.fields.get("dialog_id")}
    if s.doc_id is not None:
        dialogs.add(s.cls.id_to_dict(s.doc_id).get("dialog_id"))
    for dialog in dialogs - {None}:
        told = told.replace(dialog, "<discussion>")
    return told


def clean_run(gitlab, row, op):
    s = prepared(gitlab, row, op)
    since = len(gitlab.requests_log)
    states = [gitlab.snapshot()]
    gitlab.observe(lambda method, path, status: states.append(gitlab.snapshot()))
    try:
        result = OPERATIONS[op](s)
    finally:
        gitlab.observe(None)
    sent = [(method, path) for method, path, *_ in gitlab.requests_log[since:]]
    assert len(states) == len(sent) + 1
    return CleanRun(sent, states, told(result, s), told(OPERATIONS["get"](s), s))


def faulted_run(gitlab, row, op, fault, position, clean):
    """What went wrong when the operation meets `fault` at request `position` (1-based);
    None when it went as it must."""
    s = prepared(gitlab, row, op)
    fault.arm(gitlab, position - 1)
    try:
        result = OPERATIONS[op](s)
    except fault.raises:
        expected = clean.states[position if fault.carried_out else position - 1]
    except Exception as exc:  # noqa: BLE001 - anything else is a finding to report
        return f"raised {type(exc).__name__}: {exc}"
    else:
        if not fault.may_recover:
            return f"answered {result!r} instead of raising"
        if told(result, s) != clean.result:
            return f"answered {told(result, s)}, not {clean.result}"
        expected = clean.states[-1]
    finally:
        gitlab.clear_faults()
    held = gitlab.snapshot()
    if held != expected:
        return f"GitLab holds {held!r}, not {expected!r}"
    return None


def first_finding(gitlab, row, op, fault):
    """The first request position of the operation at which `fault` goes wrong, told; None when
    it goes as it must at every position."""
    clean = clean_run(gitlab, row, op)
    for index, (method, path) in enumerate(clean.requests):
        if fault.lookups is not None and is_lookup(method, path) != fault.lookups:
            continue
        problem = faulted_run(gitlab, row, op, fault, index + 1, clean)
        if problem is not None:
            return f"{fault.name} at request {index + 1} of {len(clean.requests)}, {method} {path}: {problem}"
    return None


# What a caller does after an operation failed, as the README says: a read, set, update,
# validation or delete is run again; a create is undone by a delete and run again, unless the
# engine learns the identifier from GitLab (a lost one cannot be addressed): then it is only
# run again.
def recovery(row, op):
    if op == "create" and not row.learns_id:
        return ["delete", "create"]
    return [op]


# After recovery GitLab holds exactly what a run without faults leaves, except after a create
# (GitLab hands out new ids; a lost discussion or note stays) and a validation (run again after
# the merge, it drops the merged branch): there the document reads as it would.
EXACT_AFTER_RECOVERY = {"get", "fetch", "set", "update", "delete"}


def recovery_finding(gitlab, row, op, fault, position, clean):
    """What is wrong once the caller has recovered from `fault` at `position`; None when the
    document is as a run without faults leaves it."""
    s = prepared(gitlab, row, op)
    fault.arm(gitlab, position - 1)
    try:
        OPERATIONS[op](s)
    except Exception:  # noqa: BLE001 - whatever the fault made of it, the caller recovers
        pass
    finally:
        gitlab.clear_faults()
    steps = recovery(row, op)
    try:
        for step in steps:
            OPERATIONS[step](s)
        view = told(OPERATIONS["get"](s), s)
    except Exception as exc:  # noqa: BLE001 - a recovery that fails is the finding
        return f"recovery {steps} raised {type(exc).__name__}: {exc}"
    expected = clean.view
    if op == "create" and row.learns_id:
        # the identifier GitLab hands out this time
        view, expected = (re.sub(r"\b5\d{3}\b", "<note>", told) for told in (view, expected))
    if view != expected:
        return f"after recovery {steps} the document reads {view}, not {expected}"
    if op in EXACT_AFTER_RECOVERY and contents(gitlab.snapshot()) != contents(clean.states[-1]):
        return f"after recovery {steps} GitLab holds {gitlab.snapshot()!r}, not {clean.states[-1]!r}"
    return None


def contents(snapshot):
    """A snapshot without the commit titles: a file write run again may commit the same text
    a second time."""
    branches = {name: branch["tree"] for name, branch in snapshot["branches"].items()}
    return {**snapshot, "branches": branches}


def first_unrecovered(gitlab, row, op, fault):
    clean = clean_run(gitlab, row, op)
    for index, (method, path) in enumerate(clean.requests):
        problem = recovery_finding(gitlab, row, op, fault, index + 1, clean)
        if problem is not None:
            return f"{fault.name} at request {index + 1} of {len(clean.requests)}, {method} {path}: {problem}"
    return None


def cases(faults, known_faults):
    """(row, operation, fault) over every row, operation and fault; a case that a known fault
    makes fail is expected to fail (strictly), with that fault as the reason. A known fault:
    (rows, operations, faults, reason), None for all rows or all operations."""
    params = []
    for row in ROWS:
        for op in operations_of(row):
            for fault in faults:
                reasons = [
                    reason
                    for rows, ops, names, reason in known_faults
                    if (rows is None or row.name in rows) and (ops is None or op in ops) and fault.name in names
                ]
                marks = [pytest.mark.xfail(strict=True, reason="; ".join(reasons))] if reasons else []
                params.append(pytest.param(row, op, fault, id=f"{row.name}-{op}-{fault.name}", marks=marks))
    return params
