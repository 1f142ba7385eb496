"""Names, ids and paths that a caller gives, holding "/", "?", "#", "%", "..", blanks, non-ASCII
text or 300 characters, never leave their own resource: every request a document's whole life
sends (as the service logged it) goes to one of the engines' routes, with such a value whole in
one path segment or one query value, and a neighbouring document is left as it was."""

import re
from urllib.parse import parse_qsl, unquote

import pytest

from norv_quib_engine_gitlab.engine import GitlabError
from rows import MILESTONE, OPERATIONS, ROWS, Subject, clear_memos, subject

HOSTILE = [
    "Plan/Other",
    "Plan?state=closed",
    "Plan#top",
    "100% done",
    "%2F..%2Fplan",
    "..",
    ".",
    "../../Plan",
    "Plan/../Plan",
    "  blank  around ",
    "Grüße, naïve 🎉 日本",
    "x" * 300,
    "?#%/.. mixed",
]
# GitLab resolves a page path's "." and ".." segments itself, so "Plan/../Plan" is the page
# "Plan" (as the README says): the neighbour is out of every value's reach
NEIGHBOUR = "Neighbour"

# a request as its method and the symbols of its route's segments: a word of GitLab's API as
# itself, a number N, the project path P, the caller's value V, a branch name B that the engines
# made, a discussion id D
DISCUSSION_ROUTES = ["projects/N/issues/N/discussions/" + d for d in "DV"]
NOTE_ROUTES = [f"{route}/notes/{n}" for route in DISCUSSION_ROUTES for n in "NV"]
ROUTES = {
    "GET": {
        "projects/P",
        "projects/N",
        "projects/N/milestones",
        "projects/N/milestones/N",
        "projects/N/issues",
        "projects/N/issues/N",
        *DISCUSSION_ROUTES,
        *NOTE_ROUTES,
        "projects/N/repository/branches/B",
        "projects/N/merge_requests",
        "projects/N/merge_requests/N",
        "projects/N/merge_requests/N/commits",
        "projects/N/wikis/V",
        "projects/N/repository/files/V/raw",
    },
    "HEAD": {"projects/N/repository/files/V"},
    "POST": {
        "projects/N/milestones",
        "projects/N/issues",
        "projects/N/issues/N/discussions",
        *[route + "/notes" for route in DISCUSSION_ROUTES],
        "projects/N/repository/branches",
        "projects/N/merge_requests",
        "projects/N/wikis",
        "projects/N/repository/commits",
    },
    "PUT": {
        "projects/N/milestones/N",
        "projects/N/issues/N",
        *NOTE_ROUTES,
        "projects/N/merge_requests/N",
        "projects/N/merge_requests/N/merge",
        "projects/N/wikis/V",
    },
    "DELETE": {
        "projects/N/milestones/N",
        "projects/N/issues/N",
        *NOTE_ROUTES,
        "projects/N/repository/branches/B",
        "projects/N/wikis/V",
    },
}
WORDS = {
    "projects",
    "milestones",
    "issues",
    "discussions",
    "notes",
    "repository",
    "branches",
    "merge_requests",
    "commits",
    "merge",
    "wikis",
    "files",
    "raw",
}
QUERY_KEYS = {"title", "search", "in", "state", "page", "per_page", "ref", "source_branch", "target_branch"}
# the query texts other than the caller's value: the titles of the neighbour and of the
# milestone the milestone issues are under, and GitLab's own words
QUERY_TEXTS = {NEIGHBOUR, MILESTONE, "all", "opened", "title", "main"}
BRANCH = re.compile(r"(milestone|issue)-[a-z0-9-]+|main")
DISCUSSION = re.compile(r"[0-9a-f]{40}")


def symbol(segment, values, project_path):
    if segment in values:
        return "V"
    if segment in WORDS:
        return segment
    if segment.isdigit() or segment == "None":
        # a look-up that found nothing sends its None, which GitLab answers with 404
        return "N"
    if segment == project_path:
        return "P"
    if BRANCH.fullmatch(segment):
        return "B"
    if DISCUSSION.fullmatch(segment):
        return "D"
    return "?"


def strays(requests_log, value, project_path, *names):
    """The requests that left the engines' routes, or carried `value` anywhere but whole; the
    document's other `names` may stand where `value` does."""
    found = []
    for method, path, *_ in requests_log:
        raw, _, query = path.partition("?")
        segments = [unquote(part) for part in raw.split("/")[3:]]
        route = "/".join(symbol(segment, {value, *names}, project_path) for segment in segments)
        pairs = parse_qsl(query, keep_blank_values=True)
        wrong_query = [
            (key, text)
            for key, text in pairs
            if key not in QUERY_KEYS
            or not (text in QUERY_TEXTS or text in (value, value.strip()) or text.isdigit() or BRANCH.fullmatch(text))
        ]
        if route not in ROUTES[method] or wrong_query or "#" in path:
            found.append((method, path, route, wrong_query))
    return found


def life(row, s, ops=("create", "get", "set", "update", "fetch", "delete")):
    """The operations, each run whatever came of the one before: GitLab may refuse the value
    (GitlabError), an engine may refuse it before it is sent (ValueError). Answers what each
    gave."""
    seen = {}
    for op in ops:
        try:
            seen[op] = OPERATIONS[op](s)
        except GitlabError as exc:
            seen[op] = exc.status_code
        except ValueError:
            seen[op] = ValueError
    return seen


# the discussion and note engines take the value as the title of an issue made first, and GitLab
# holds an issue title to 255 characters
def hostile_case(row, i, value):
    return pytest.param(row, value, id=f"{row.name}-{i}")


HOSTILE_CASES = [
    hostile_case(row, i, value)
    for row in ROWS
    for i, value in enumerate(HOSTILE)
    if len(value) <= 255 or row.name not in ("discussion", "note")
]


@pytest.mark.parametrize("row, value", HOSTILE_CASES)
def test_a_hostile_name_stays_inside_its_own_resource(gitlab, row, value):
    neighbour = subject(gitlab, row, NEIGHBOUR, value="neighbour")
    s = subject(gitlab, row, value, made=False, setup=False)
    clear_memos()
    since = len(gitlab.requests_log)
    seen = life(row, s)
    assert strays(gitlab.requests_log[since:], value, gitlab.project_path) == []
    assert row.engine.get(neighbour.cls, neighbour.doc_id)[row.value_key] == "neighbour"
    if isinstance(seen["create"], str):
        # made: it read back, and is gone again
        assert seen["get"][row.value_key] == "first"
        assert seen["delete"] is None and row.engine.get(s.cls, s.doc_id) == {}


# --- ids and versions that name no document ---------------------------------------------------

# (a page has no versions: a version names the same page; GitLab finds a note by its id in the
# whole issue, whatever discussion id comes with it, so the note's id is one no note has)
ID_KEYS = [("discussion", "dialog_id"), ("note", "dialog_id"), ("note", "turn_id"), ("wiki-file", "version")]
NO_NOTE = {"turn_id": 999999}
BY_ROW = {row.name: row for row in ROWS}
ID_CASES = [
    pytest.param(BY_ROW[name], key, value, id=f"{name}-{key}-{i}")
    for name, key in ID_KEYS
    for i, value in enumerate(HOSTILE)
]


@pytest.mark.parametrize("row, key, value", ID_CASES)
def test_a_hostile_id_or_version_reads_and_writes_nothing_else(gitlab, row, key, value):
    neighbour = subject(gitlab, row, NEIGHBOUR, value="neighbour")
    fields = {**neighbour.cls.id_to_dict(neighbour.doc_id), row.value_key: "first", key: value}
    if key == "dialog_id" and "turn_id" in fields:
        fields.update(NO_NOTE)
    s = Subject(row, neighbour.cls, fields, neighbour.cls.dict_to_id(fields))
    clear_memos()
    since = len(gitlab.requests_log)
    seen = life(row, s, ("get", "set", "update", "fetch", "delete"))
    assert strays(gitlab.requests_log[since:], value, gitlab.project_path, NEIGHBOUR) == []
    assert row.engine.get(neighbour.cls, neighbour.doc_id)[row.value_key] == "neighbour"
    # no document there (or GitLab refused the id), and no write made one
    assert seen["get"] in ({}, ValueError, 400) and seen["fetch"] in ([], ValueError, 400), seen
    assert seen["delete"] in (None, ValueError, 400), seen
