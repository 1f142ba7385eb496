"""Nothing is kept or lost across calls, in every engine of the engine table and its client:
each method, on its main paths and its failing ones, leaves the reference counts of what it was
given where they were, and many rounds of calls leave the interpreter's allocated memory blocks
where they were.

The loops are leak_checks.py's, and the same for every engine. What is each engine's own is
the world its calls meet (one connection for every call, and what GitLab answers) and its
rounds: each round is called as round_(row, connection, identifier, document content).
"""

import dataclasses
from typing import Callable

import pytest

import engines
from leak_checks import (
    Ident,
    assert_given_back,
    assert_memory_kept,
    fetch_abandoned,
    fetch_closed,
    fetch_cycle,
    fetch_thrown,
    raises,
)
from recording_fakes import FakeDocument as Doc
from recording_fakes import Response


@dataclasses.dataclass
class Leaks:
    """An engine's world (a generator fixture body: set up, yield the connection, tidy up), its
    rounds, the identifier and document content they are given (each round a new one of
    each), and the content of the rounds repeated for memory (when it is not the same)."""

    world: Callable
    rounds: dict
    doc_id: str
    content: dict
    memory_content: dict = None

    def arguments(self, content=None):
        """A new identifier and a new document content."""
        return Ident(self.doc_id), dict(content or self.content)


def check_response(response):
    if response.status_code >= 400:
        raise RuntimeError(response.status_code)


# --- the milestone and issue engines ----------------------------------------------------------

# GitLab's answers to a read, by the object id that the look-up gives (the title itself)
TEXTS = {"found": '{"status": "opened", "validated": false}', "empty": ""}
FAILED = "failed"  # a read or delete that GitLab answers with 500


def titled_world(recorder, row):
    """One connection for every call, stored texts by title, and a look-up that fails for
    the title "boom"."""
    recorder.enabled = False
    connection = row.client()
    recorder.handlers["get_connection"] = lambda cls, document_class: connection
    recorder.handlers["id_to_dict"] = lambda doc_id: {"target": "proj", "name": str(doc_id)}

    def get(url, headers, timeout):
        title = url.rsplit("/", 1)[-1]
        if title == FAILED:
            return Response(500, {"message": "500"})
        text = TEXTS.get(title)
        return Response(200 if text is not None else 404, {"description": text})

    def delete(url, headers, timeout):
        return Response(500 if url.endswith("/" + FAILED) else 204)

    def look_up(endpoint, token, project_id, name):
        if name == "boom":
            raise RuntimeError("look-up failed")
        return name

    recorder.handlers["requests.get"] = get
    recorder.handlers["requests.delete"] = delete
    recorder.handlers["requests.post"] = lambda url, headers, items, timeout: Response(201, {"id": 7, "iid": 12})
    recorder.handlers[row.lookup] = look_up
    recorder.handlers["get_milestone_id_from_name"] = look_up
    recorder.handlers["check_response"] = check_response
    yield connection


def create_in(m, c, i):
    if m.create == "create_sub_issue":
        return c.create_sub_issue("proj", "found", i, "text")
    return getattr(c, m.create)("proj", i, "text")


TITLED = Leaks(
    titled_world,
    {
        "client create": lambda m, c, i, d: create_in(m, c, i),
        "client update": lambda m, c, i, d: getattr(c, m.write)("proj", i, "text", "close", validated=d),
        "client get": lambda m, c, i, d: (getattr(c, m.read)("proj", "found"), getattr(c, m.read)("proj", i)),
        "client failed get": lambda m, c, i, d: raises(RuntimeError, lambda: getattr(c, m.read)("proj", FAILED)),
        "client delete": lambda m, c, i, d: getattr(c, m.remove)("proj", i),
        "client failed delete": lambda m, c, i, d: raises(RuntimeError, lambda: getattr(c, m.remove)("proj", FAILED)),
        "client clean-up": lambda m, c, i, d: getattr(c, m.validated)("proj", i),
        "create": lambda m, c, i, d: m.engine.create(Doc, d, i),
        "get": lambda m, c, i, d: (m.engine.get(Doc, Ident("found")), m.engine.get(Doc, i)),
        "set": lambda m, c, i, d: m.engine.set(Doc, i, d),
        "update": lambda m, c, i, d: m.engine.update(Doc, Ident("found"), status="closed", validated=True, extra=d),
        "update refused": lambda m, c, i, d: raises(ValueError, lambda: m.engine.update(Doc, i, name="other", extra=d)),
        "update after a failed read": lambda m, c, i, d: raises(
            RuntimeError, lambda: m.engine.update(Doc, FAILED, extra=d)
        ),
        "fetch": lambda m, c, i, d: list(m.engine.fetch(Doc, Ident("found"), i, Ident("empty"), Ident("found"))),
        "fetch abandoned": lambda m, c, i, d: fetch_abandoned(m.engine, Ident("found"), i),
        "fetch closed": lambda m, c, i, d: fetch_closed(m.engine, Ident("found"), i),
        "fetch thrown": lambda m, c, i, d: fetch_thrown(m.engine, Ident("found"), i),
        "fetch in a cycle": lambda m, c, i, d: fetch_cycle(m.engine, Ident("found"), i),
        "delete": lambda m, c, i, d: (m.engine.delete(Doc, Ident("found")), m.engine.delete(Doc, i)),
        "missing key": lambda m, c, i, d: raises(KeyError, lambda: m.engine.create(Doc, {"target": i}, d)),
        "bad call": lambda m, c, i, d: raises(TypeError, lambda: m.engine.update(Doc, i, d)),
        "bad keyword": lambda m, c, i, d: raises(TypeError, lambda: getattr(c, m.validated)(i, other=d)),
        "failing fake": lambda m, c, i, d: raises(RuntimeError, lambda: m.engine.get(Doc, Ident("boom"))),
    },
    "missing",
    {"target": "proj", "campaign": "found", "name": "v1"},
)


# --- the discussion engine --------------------------------------------------------------------

NOTES = {
    "found": [{"id": 7, "body": '{"speaker": "ana"}'}, {"id": "r/é", "body": "reply"}],
    "empty": [{"id": 8, "body": ""}],
    "no-notes": [],
}


def discussion_world(recorder, row):
    """One connection for every call, and discussions by id."""
    recorder.enabled = False
    row.client.get_discussion_note_id.cache_clear()
    connection = row.client()
    recorder.handlers["get_connection"] = lambda cls, document_class: connection
    recorder.handlers["id_to_dict"] = lambda doc_id: {"target": "proj", "mission": "Bug", "dialog_id": str(doc_id)}
    recorder.handlers["dict_to_id"] = lambda doc_dict: Ident(doc_dict["dialog_id"])

    def get(url, headers, *timeout):
        notes = NOTES.get(url.rsplit("/", 1)[-1])
        return Response(200 if notes is not None else 404, {"id": "d", "notes": notes})

    def delete(url, headers, timeout):
        return Response(404 if url.endswith("%C3%A9") and headers.get("fail") else 204)

    recorder.handlers["requests.get"] = get
    recorder.handlers["requests.delete"] = delete
    recorder.handlers["requests.post"] = lambda url, headers, items, timeout: Response(201, {"id": "found"})
    yield connection
    row.client.get_discussion_note_id.cache_clear()


def failing_note_delete(connection, doc_id):
    connection.api_headers = {"fail": "yes"}
    try:
        return connection.delete_discussion("proj", "Bug", Ident("found"))
    finally:
        connection.api_headers = {"Authorization": "Bearer token-1"}


DISCUSSION = Leaks(
    discussion_world,
    {
        "client create": lambda m, c, i, d: c.create_discussion("proj", i, "text"),
        "client update": lambda m, c, i, d: (
            c.update_discussion("proj", "Bug", Ident("found"), "text"),
            c.update_discussion("proj", "Bug", i, "text"),
        ),
        "client get": lambda m, c, i, d: (
            c.get_discussion("proj", "Bug", Ident("found")),
            c.get_discussion("proj", "Bug", i),
        ),
        "client delete": lambda m, c, i, d: (
            c.delete_discussion("proj", "Bug", Ident("found")),
            c.delete_discussion("proj", "Bug", i),
        ),
        "client delete failing": lambda m, c, i, d: failing_note_delete(c, i),
        "note look-up unhashable": lambda m, c, i, d: raises(
            TypeError, lambda: m.client.get_discussion_note_id("e", "t", 1, 2, [i])
        ),
        "thread without notes": lambda m, c, i, d: (
            raises(IndexError, lambda: c.get_discussion("proj", "Bug", "no-notes")),
            raises(IndexError, lambda: c.update_discussion("proj", "Bug", "no-notes", i)),
        ),
        "odd id": lambda m, c, i, d: c.get_discussion("proj", "Bug", i + "/é?#"),
        "create": lambda m, c, i, d: m.engine.create(Doc, d, i),
        "get": lambda m, c, i, d: (
            m.engine.get(Doc, Ident("found")),
            m.engine.get(Doc, i),
            m.engine.get(Doc, Ident("empty")),
        ),
        "set": lambda m, c, i, d: m.engine.set(Doc, i, d),
        "update": lambda m, c, i, d: m.engine.update(Doc, Ident("found"), turns=3, extra=d),
        "update refused": lambda m, c, i, d: raises(
            ValueError, lambda: m.engine.update(Doc, i, dialog_id="other", extra=d)
        ),
        "fetch": lambda m, c, i, d: list(m.engine.fetch(Doc, Ident("found"), i, Ident("empty"), Ident("found"))),
        "fetch closed": lambda m, c, i, d: fetch_closed(m.engine, Ident("found"), i),
        "fetch thrown": lambda m, c, i, d: fetch_thrown(m.engine, Ident("found"), i),
        "delete": lambda m, c, i, d: (m.engine.delete(Doc, Ident("found")), m.engine.delete(Doc, i)),
        "missing key": lambda m, c, i, d: raises(KeyError, lambda: m.engine.create(Doc, {"target": i}, d)),
    },
    "missing",
    {"target": "proj", "mission": "Bug"},
)


# --- the note engine ----------------------------------------------------------------------------


def note_world(recorder, row):
    """One connection for every call; notes by id: "found" holds text, "empty" none, "broken" fails."""
    recorder.enabled = False
    connection = row.client()
    recorder.handlers["get_connection"] = lambda cls, document_class: connection
    recorder.handlers["id_to_dict"] = lambda doc_id: {
        "target": "proj",
        "mission": "Bug",
        "dialog_id": "d/1",
        "turn_id": str(doc_id),
    }
    notes = {"found": (200, "text"), "empty": (200, ""), "broken": (500, None)}

    def get(url, headers, timeout):
        status, body = notes.get(url.rsplit("/", 1)[-1], (404, None))
        return Response(status, {"body": body})

    recorder.handlers["requests.get"] = get
    recorder.handlers["check_response"] = check_response
    yield connection


NOTE = Leaks(
    note_world,
    {
        "client create": lambda m, c, i, d: c.create_note("proj", "Bug", i, "text"),
        "client update": lambda m, c, i, d: c.update_note("proj", "Bug", "d?1", i, "text"),
        "client get": lambda m, c, i, d: (c.get_note("proj", "Bug", "d#1", "found"), c.get_note("proj", "Bug", "d", i)),
        "client get failed": lambda m, c, i, d: raises(RuntimeError, lambda: c.get_note("proj", "Bug", i, "broken")),
        "client delete": lambda m, c, i, d: c.delete_note("proj", "Bug", "d", i),
        "quick action": lambda m, c, i, d: raises(ValueError, lambda: c.create_note("proj", i, "d", "x\n/CLOSE")),
        "quick action folded": lambda m, c, i, d: raises(
            ValueError, lambda: c.update_note("proj", "Bug", "d", i, "/cloſe")
        ),
        "text kept": lambda m, c, i, d: c.update_note("proj", "Bug", "d", i, "```\n/close\n```\n/ĉu"),
        "dot segment": lambda m, c, i, d: raises(ValueError, lambda: c.get_note("proj", "Bug", "d", "..")),
        "create": lambda m, c, i, d: m.engine.create(Doc, d, i),
        "get": lambda m, c, i, d: (
            m.engine.get(Doc, Ident("found")),
            m.engine.get(Doc, i),
            m.engine.get(Doc, Ident("empty")),
        ),
        "set": lambda m, c, i, d: m.engine.set(Doc, i, d),
        "update": lambda m, c, i, d: m.engine.update(Doc, Ident("found"), body="new", extra=d),
        "update without body": lambda m, c, i, d: raises(KeyError, lambda: m.engine.update(Doc, i, extra=d)),
        "fetch": lambda m, c, i, d: list(m.engine.fetch(Doc, Ident("found"), i, Ident("empty"), Ident("found"))),
        "fetch abandoned": lambda m, c, i, d: fetch_abandoned(m.engine, Ident("found"), i),
        "delete": lambda m, c, i, d: (m.engine.delete(Doc, Ident("found")), m.engine.delete(Doc, i)),
        "bad call": lambda m, c, i, d: raises(TypeError, lambda: c.get_note(i, d)),
    },
    "missing",
    {"target": "proj", "mission": "Bug", "dialog_id": "d1", "body": "b"},
)


# --- the wiki engine ----------------------------------------------------------------------------


def wiki_world(recorder, row):
    """One connection for every call; "found" pages and files hold a text, "empty" ones none."""
    recorder.enabled = False
    connection = row.client()
    recorder.handlers["get_connection"] = lambda cls, document_class: connection
    recorder.handlers["id_to_dict"] = lambda doc_id: dict(zip(row.id_keys, str(doc_id).split("|")))
    texts = {"found": "text", "empty": ""}

    def get(url, headers, timeout):
        text = texts.get(url.rsplit("/", 1)[-1])
        return Response(200 if text is not None else 404, {"content": text})

    def file_content(project_id, branch, path):
        if path == "boom":
            raise RuntimeError("read failed")
        return texts.get(path, "")

    def commit(project_id, branch, path, message, content):
        if path == "boom":
            raise RuntimeError("commit failed")
        return {"id": "c1"}

    recorder.handlers["requests.get"] = get
    recorder.handlers["get_file_content"] = file_content
    recorder.handlers["commit_file"] = commit
    yield connection


# the identifier is also the text each client round is given: a path or a version
WIKI = Leaks(
    wiki_world,
    {
        "branch name": lambda m, c, t, d: (c.get_branch_name(5, t), c.get_branch_name(5, "main")),
        "page create": lambda m, c, t, d: c.create_wiki("proj", t, "", "text"),
        "page update": lambda m, c, t, d: c.update_wiki("proj", t, t, "text"),
        "page get": lambda m, c, t, d: (c.get_wiki("proj", "found", t), c.get_wiki("proj", t, "")),
        "page delete": lambda m, c, t, d: c.delete_wiki("proj", t, "main"),
        "file create": lambda m, c, t, d: (
            c.create_wiki("proj", "code/x", t, "```\na\n```"),
            c.create_wiki("proj", "code/x", "", t),
        ),
        "file update": lambda m, c, t, d: c.update_wiki("proj", "code/x", t, t),
        "file get": lambda m, c, t, d: c.get_wiki("proj", "code/found", t),
        "file delete": lambda m, c, t, d: c.delete_wiki("proj", "code/x", t),
        "failing commit": lambda m, c, t, d: raises(RuntimeError, lambda: c.update_wiki("proj", "code/boom", t, t)),
        "create": lambda m, c, t, d: m.engine.create(Doc, d, t),
        "get": lambda m, c, t, d: (m.engine.get(Doc, "proj|found|main"), m.engine.get(Doc, t)),
        "set": lambda m, c, t, d: m.engine.set(Doc, t, d),
        "update": lambda m, c, t, d: m.engine.update(Doc, t, value=t, other=d),
        "fetch": lambda m, c, t, d: list(m.engine.fetch(Doc, "proj|found|", t, "proj|code/found|main")),
        "fetch abandoned": lambda m, c, t, d: fetch_abandoned(m.engine, "proj|found|", t),
        "delete": lambda m, c, t, d: (m.engine.delete(Doc, "proj|code/found|main"), m.engine.delete(Doc, t)),
        "missing key": lambda m, c, t, d: raises(KeyError, lambda: m.engine.update(Doc, t, other=d)),
        "bad call": lambda m, c, t, d: raises(TypeError, lambda: c.get_wiki(t, d, t, other=d)),
    },
    "proj|missing|main",
    {"target": "proj", "key": "found", "version": "", "value": "v"},
    memory_content={"target": "proj", "key": "k", "version": "", "value": "v"},
)


# --- every engine -------------------------------------------------------------------------------

LEAKS = engines.covering(
    {
        "milestone": TITLED,
        "issue": TITLED,
        "milestone issue": TITLED,
        "discussion": DISCUSSION,
        "note": NOTE,
        "wiki": WIKI,
    }
)
ROUNDS = [
    pytest.param(row, name, id=f"{row.name}-{name}")
    for row in engines.ENGINES
    for name in sorted(LEAKS[row.name].rounds)
]


@pytest.fixture
def world(recorder, row):
    yield from LEAKS[row.name].world(recorder, row)


@pytest.mark.parametrize("row, name", ROUNDS)
def test_arguments_are_given_back(recorder, row, world, name):
    leaks = LEAKS[row.name]
    assert_given_back(leaks.rounds[name], row, world, *leaks.arguments(), watched=(Doc, row.engine))


@pytest.mark.parametrize("row", engines.ENGINES, ids=repr)
def test_many_rounds_leave_memory_as_it_was(recorder, row, world):
    leaks = LEAKS[row.name]

    def every_round():
        for round_ in leaks.rounds.values():
            round_(row, world, *leaks.arguments(leaks.memory_content))

    assert_memory_kept(every_round)
