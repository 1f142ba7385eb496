"""Nothing is kept or lost across calls: each method, on its main paths and its failing ones,
leaves the reference counts of what it was given where they were, and many rounds of calls
leave the interpreter's allocated memory blocks where they were."""

import gc
import sys

import pytest

from norv_quib_engine_gitlab import ostrel
from recording_fakes import FakeDocument as Doc
from recording_fakes import Response

E = ostrel.GitlabMilestoneEngine
Client = ostrel.GitlabMilestoneEngineClient


class Ident(str):
    """A document identifier that can be counted."""


@pytest.fixture
def world(recorder):
    """One connection for every call, and stored texts by milestone title."""
    recorder.enabled = False
    connection = Client()
    recorder.handlers["get_connection"] = lambda cls, document_class: connection
    recorder.handlers["id_to_dict"] = lambda doc_id: {"target": "proj", "name": str(doc_id)}
    texts = {"found": '{"status": "opened", "validated": false}', "empty": ""}

    def get(url, headers, timeout):
        text = texts.get(url.rsplit("/", 1)[-1])
        return Response(200 if text is not None else 404, {"description": text})

    recorder.handlers["requests.get"] = get
    recorder.handlers["get_milestone_id_from_name"] = lambda endpoint, token, project_id, name: name
    return connection


def raises(exception, action):
    try:
        action()
    except exception:
        return
    raise AssertionError(f"{exception.__name__} not raised")


def fetch_all(*ids):
    return list(E.fetch(Doc, *ids))


def fetch_abandoned(*ids):
    generator = E.fetch(Doc, *ids)
    next(generator)
    del generator


def fetch_closed(*ids):
    generator = E.fetch(Doc, *ids)
    next(generator)
    generator.close()


def fetch_thrown(*ids):
    generator = E.fetch(Doc, *ids)
    next(generator)
    raises(KeyError, lambda: generator.throw(KeyError("stop")))


def fetch_cycle(*ids):
    generator = E.fetch(Doc, *ids)
    next(generator)
    generator.gi_frame  # noqa: B018 - a frame object is made and kept by the generator
    holder = [generator]
    holder.append(holder)


ROUNDS = {
    "client create": lambda c, i, d: c.create_milestone("proj", i, "text"),
    "client update": lambda c, i, d: c.update_milestone("proj", i, "text", "close", validated=d),
    "client get": lambda c, i, d: (c.get_milestone("proj", "found"), c.get_milestone("proj", i)),
    "client delete": lambda c, i, d: c.delete_milestone("proj", i),
    "client clean-up": lambda c, i, d: c.on_milestone_validated("proj", i),
    "create": lambda c, i, d: E.create(Doc, d, i),
    "get": lambda c, i, d: (E.get(Doc, Ident("found")), E.get(Doc, i)),
    "set": lambda c, i, d: E.set(Doc, i, d),
    "update": lambda c, i, d: E.update(Doc, Ident("found"), status="closed", validated=True, extra=d),
    "update refused": lambda c, i, d: raises(ValueError, lambda: E.update(Doc, i, name="other", extra=d)),
    "fetch": lambda c, i, d: fetch_all(Ident("found"), i, Ident("empty"), Ident("found")),
    "fetch abandoned": lambda c, i, d: fetch_abandoned(Ident("found"), i),
    "fetch closed": lambda c, i, d: fetch_closed(Ident("found"), i),
    "fetch thrown": lambda c, i, d: fetch_thrown(Ident("found"), i),
    "fetch in a cycle": lambda c, i, d: fetch_cycle(Ident("found"), i),
    "delete": lambda c, i, d: (E.delete(Doc, Ident("found")), E.delete(Doc, i)),
    "missing key": lambda c, i, d: raises(KeyError, lambda: E.create(Doc, {"target": i}, d)),
    "bad call": lambda c, i, d: raises(TypeError, lambda: E.update(Doc, i, d)),
    "bad keyword": lambda c, i, d: raises(TypeError, lambda: c.get_milestone(i, milestone_name=d, other=d)),
    "failing fake": lambda c, i, d: raises(RuntimeError, lambda: E.get(Doc, Ident("boom"))),
}


@pytest.fixture
def failing_lookup(recorder, world):
    def look_up(endpoint, token, project_id, name):
        if name == "boom":
            raise RuntimeError("look-up failed")
        return name

    recorder.handlers["get_milestone_id_from_name"] = look_up


@pytest.mark.parametrize("name", sorted(ROUNDS))
def test_arguments_are_given_back(recorder, world, failing_lookup, name):
    round_ = ROUNDS[name]
    doc_id, db_content = Ident("missing"), {"target": "proj", "name": "v1"}
    round_(world, doc_id, db_content)  # first use: whatever is made once is made now
    recorder.payloads.clear()
    gc.collect()
    counts = [sys.getrefcount(obj) for obj in (world, doc_id, db_content, Doc, E)]
    for _ in range(50):
        round_(world, doc_id, db_content)
    recorder.payloads.clear()
    gc.collect()
    assert [sys.getrefcount(obj) for obj in (world, doc_id, db_content, Doc, E)] == counts


def test_many_rounds_leave_memory_as_it_was(recorder, world, failing_lookup):
    def rounds(count):
        for _ in range(count):
            for round_ in ROUNDS.values():
                round_(world, Ident("missing"), {"target": "proj", "name": "v1"})
            recorder.payloads.clear()
        gc.collect()

    rounds(50)
    before = sys.getallocatedblocks()
    rounds(400)
    grown = sys.getallocatedblocks() - before
    # one block lost per round of any method would be 400 * len(ROUNDS) blocks
    assert grown < 400, grown
