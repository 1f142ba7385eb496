"""Nothing is kept or lost across calls of norv_quib_engine_gitlab.fennick: each method, on its
main paths and its refusals, leaves the reference counts of what it was given where they were,
and many rounds leave the interpreter's allocated memory blocks where they were."""

import pytest

from norv_quib_engine_gitlab import fennick
from recording_fakes import FakeDocument as Doc
from recording_fakes import Response
from leak_checks import Ident, assert_given_back, assert_memory_kept, fetch_abandoned, raises

E = fennick.GitlabIssueDiscussionNoteEngine
Client = fennick.GitlabIssueDiscussionNoteEngineClient


@pytest.fixture
def world(recorder):
    """One connection for every call; notes by id: "found" holds text, "empty" none, "broken" fails."""
    recorder.enabled = False
    connection = Client()
    recorder.handlers["get_connection"] = lambda cls, document_class: connection
    recorder.handlers["id_to_dict"] = lambda doc_id: {"target": "proj", "mission": "Bug", "dialog_id": "d/1",
                                                      "turn_id": str(doc_id)}
    notes = {"found": (200, "text"), "empty": (200, ""), "broken": (500, None)}

    def get(url, headers, timeout):
        status, body = notes.get(url.rsplit("/", 1)[-1], (404, None))
        return Response(status, {"body": body})

    def check_response(response):
        if response.status_code >= 400:
            raise RuntimeError(response.status_code)

    recorder.handlers["requests.get"] = get
    recorder.handlers["check_response"] = check_response
    return connection


ROUNDS = {
    "client create": lambda c, i, d: c.create_note("proj", "Bug", i, "text"),
    "client update": lambda c, i, d: c.update_note("proj", "Bug", "d?1", i, "text"),
    "client get": lambda c, i, d: (c.get_note("proj", "Bug", "d#1", "found"), c.get_note("proj", "Bug", "d", i)),
    "client get failed": lambda c, i, d: raises(RuntimeError, lambda: c.get_note("proj", "Bug", i, "broken")),
    "client delete": lambda c, i, d: c.delete_note("proj", "Bug", "d", i),
    "quick action": lambda c, i, d: raises(ValueError, lambda: c.create_note("proj", i, "d", "x\n/CLOSE")),
    "quick action folded": lambda c, i, d: raises(ValueError, lambda: c.update_note("proj", "Bug", "d", i, "/cloſe")),
    "text kept": lambda c, i, d: c.update_note("proj", "Bug", "d", i, "```\n/close\n```\n/ĉu"),
    "dot segment": lambda c, i, d: raises(ValueError, lambda: c.get_note("proj", "Bug", "d", "..")),
    "create": lambda c, i, d: E.create(Doc, d, i),
    "get": lambda c, i, d: (E.get(Doc, Ident("found")), E.get(Doc, i), E.get(Doc, Ident("empty"))),
    "set": lambda c, i, d: E.set(Doc, i, d),
    "update": lambda c, i, d: E.update(Doc, Ident("found"), body="new", extra=d),
    "update without body": lambda c, i, d: raises(KeyError, lambda: E.update(Doc, i, extra=d)),
    "fetch": lambda c, i, d: list(E.fetch(Doc, Ident("found"), i, Ident("empty"), Ident("found"))),
    "fetch abandoned": lambda c, i, d: fetch_abandoned(E, Ident("found"), i),
    "delete": lambda c, i, d: (E.delete(Doc, Ident("found")), E.delete(Doc, i)),
    "bad call": lambda c, i, d: raises(TypeError, lambda: c.get_note(i, d)),
}


@pytest.mark.parametrize("name", sorted(ROUNDS))
def test_arguments_are_given_back(recorder, world, name):
    doc_id, db_content = Ident("missing"), {"target": "proj", "mission": "Bug", "dialog_id": "d1", "body": "b"}
    assert_given_back(ROUNDS[name], world, doc_id, db_content, watched=(Doc, E))


def test_many_rounds_leave_memory_as_it_was(recorder, world):
    def every_round():
        for round_ in ROUNDS.values():
            round_(world, Ident("missing"), {"target": "proj", "mission": "Bug", "dialog_id": "d1", "body": "b"})

    assert_memory_kept(every_round)
