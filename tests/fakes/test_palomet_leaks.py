"""Nothing is kept or lost across calls of the discussion engine and its client: each method,
on its main paths and its failing ones, leaves the reference counts of what it was given where
they were, and many rounds of calls leave the interpreter's allocated memory blocks where they
were."""

import pytest

from norv_quib_engine_gitlab import palomet
from recording_fakes import FakeDocument as Doc
from recording_fakes import Response
from leak_checks import Ident, assert_given_back, assert_memory_kept, fetch_closed, fetch_thrown, raises

E = palomet.GitlabIssueDiscussionEngine
Client = palomet.GitlabIssueDiscussionEngineClient

NOTES = {
    "found": [{"id": 7, "body": '{"speaker": "ana"}'}, {"id": "r/é", "body": "reply"}],
    "empty": [{"id": 8, "body": ""}],
    "no-notes": [],
}


@pytest.fixture
def world(recorder):
    """One connection for every call, and discussions by id."""
    recorder.enabled = False
    Client.get_discussion_note_id.cache_clear()
    connection = Client()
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
    Client.get_discussion_note_id.cache_clear()


def fetch_all(*ids):
    return list(E.fetch(Doc, *ids))


def failing_note_delete(connection, doc_id):
    connection.api_headers = {"fail": "yes"}
    try:
        return connection.delete_discussion("proj", "Bug", Ident("found"))
    finally:
        connection.api_headers = {"Authorization": "Bearer token-1"}


ROUNDS = {
    "client create": lambda c, i, d: c.create_discussion("proj", i, "text"),
    "client update": lambda c, i, d: (c.update_discussion("proj", "Bug", Ident("found"), "text"),
                                      c.update_discussion("proj", "Bug", i, "text")),
    "client get": lambda c, i, d: (c.get_discussion("proj", "Bug", Ident("found")), c.get_discussion("proj", "Bug", i)),
    "client delete": lambda c, i, d: (c.delete_discussion("proj", "Bug", Ident("found")),
                                      c.delete_discussion("proj", "Bug", i)),
    "client delete failing": lambda c, i, d: failing_note_delete(c, i),
    "note look-up unhashable": lambda c, i, d: raises(TypeError, lambda: Client.get_discussion_note_id(
        "e", "t", 1, 2, [i])),
    "thread without notes": lambda c, i, d: (
        raises(IndexError, lambda: c.get_discussion("proj", "Bug", "no-notes")),
        raises(IndexError, lambda: c.update_discussion("proj", "Bug", "no-notes", i))),
    "odd id": lambda c, i, d: c.get_discussion("proj", "Bug", i + "/é?#"),
    "create": lambda c, i, d: E.create(Doc, d, i),
    "get": lambda c, i, d: (E.get(Doc, Ident("found")), E.get(Doc, i), E.get(Doc, Ident("empty"))),
    "set": lambda c, i, d: E.set(Doc, i, d),
    "update": lambda c, i, d: E.update(Doc, Ident("found"), turns=3, extra=d),
    "update refused": lambda c, i, d: raises(ValueError, lambda: E.update(Doc, i, dialog_id="other", extra=d)),
    "fetch": lambda c, i, d: fetch_all(Ident("found"), i, Ident("empty"), Ident("found")),
    "fetch closed": lambda c, i, d: fetch_closed(E, Ident("found"), i),
    "fetch thrown": lambda c, i, d: fetch_thrown(E, Ident("found"), i),
    "delete": lambda c, i, d: (E.delete(Doc, Ident("found")), E.delete(Doc, i)),
    "missing key": lambda c, i, d: raises(KeyError, lambda: E.create(Doc, {"target": i}, d)),
}


@pytest.mark.parametrize("name", sorted(ROUNDS))
def test_arguments_are_given_back(recorder, world, name):
    doc_id, db_content = Ident("missing"), {"target": "proj", "mission": "Bug"}
    assert_given_back(ROUNDS[name], world, doc_id, db_content, watched=(Doc, E))


def test_many_rounds_leave_memory_as_it_was(recorder, world):
    def every_round():
        for round_ in ROUNDS.values():
            round_(world, Ident("missing"), {"target": "proj", "mission": "Bug"})

    assert_memory_kept(every_round)
