"""Nothing is kept or lost across calls, in every engine and client of the milestone and
issue modules: each method, on its main paths and its failing ones, leaves the reference
counts of what it was given where they were, and many rounds of calls leave the
interpreter's allocated memory blocks where they were."""

import gc
import sys

import pytest

from norv_quib_engine_gitlab import ostrel, tolvar
from recording_fakes import FakeDocument as Doc
from recording_fakes import Response


class Ident(str):
    """A document identifier that can be counted."""


class Module:
    """One engine with its client: the client's methods, and the look-up of its objects' ids."""

    def __init__(self, name, engine, client, create, update, read, remove, validated, lookup):
        self.name, self.E, self.Client = name, engine, client
        self.create, self.update, self.read, self.remove, self.validated = create, update, read, remove, validated
        self.lookup = lookup

    def __repr__(self):
        return self.name


MODULES = [
    Module("milestone", ostrel.GitlabMilestoneEngine, ostrel.GitlabMilestoneEngineClient, "create_milestone",
           "update_milestone", "get_milestone", "delete_milestone", "on_milestone_validated",
           "get_milestone_id_from_name"),
    Module("issue", tolvar.GitlabIssueEngine, tolvar.GitlabIssueEngineClient, "create_issue", "update_issue",
           "get_issue", "delete_issue", "on_issue_validated", "get_issue_iid_from_name"),
    Module("milestone issue", tolvar.GitlabMilestoneIssueEngine, tolvar.GitlabMilestoneIssueEngineClient,
           "create_sub_issue", "update_issue", "get_issue", "delete_issue", "on_issue_validated",
           "get_issue_iid_from_name"),
]

# GitLab's answers to a read, by the object id that the look-up gives (the title itself)
TEXTS = {"found": '{"status": "opened", "validated": false}', "empty": ""}
FAILED = "failed"  # a read or delete that GitLab answers with 500


@pytest.fixture(params=MODULES, ids=repr)
def module(request):
    return request.param


@pytest.fixture
def world(recorder, module):
    """One connection for every call, stored texts by title, and a look-up that fails for
    the title "boom"."""
    recorder.enabled = False
    connection = module.Client()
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

    def check_response(response):
        if response.status_code >= 400:
            raise RuntimeError(response.status_code)

    recorder.handlers["requests.get"] = get
    recorder.handlers["requests.delete"] = delete
    recorder.handlers["requests.post"] = lambda url, headers, items, timeout: Response(201, {"id": 7, "iid": 12})
    recorder.handlers[module.lookup] = look_up
    recorder.handlers["get_milestone_id_from_name"] = look_up
    recorder.handlers["check_response"] = check_response
    return connection


def raises(exception, action):
    try:
        action()
    except exception:
        return
    raise AssertionError(f"{exception.__name__} not raised")


def fetch_abandoned(E, *ids):
    generator = E.fetch(Doc, *ids)
    next(generator)
    del generator


def fetch_closed(E, *ids):
    generator = E.fetch(Doc, *ids)
    next(generator)
    generator.close()


def fetch_thrown(E, *ids):
    generator = E.fetch(Doc, *ids)
    next(generator)
    raises(KeyError, lambda: generator.throw(KeyError("stop")))


def fetch_cycle(E, *ids):
    generator = E.fetch(Doc, *ids)
    next(generator)
    generator.gi_frame  # noqa: B018 - a frame object is made and kept by the generator
    holder = [generator]
    holder.append(holder)


def create_in(module, c, i):
    if module.create == "create_sub_issue":
        return c.create_sub_issue("proj", "found", i, "text")
    return getattr(c, module.create)("proj", i, "text")


# Each round: (module, connection, identifier, document content)
ROUNDS = {
    "client create": lambda m, c, i, d: create_in(m, c, i),
    "client update": lambda m, c, i, d: getattr(c, m.update)("proj", i, "text", "close", validated=d),
    "client get": lambda m, c, i, d: (getattr(c, m.read)("proj", "found"), getattr(c, m.read)("proj", i)),
    "client failed get": lambda m, c, i, d: raises(RuntimeError, lambda: getattr(c, m.read)("proj", FAILED)),
    "client delete": lambda m, c, i, d: getattr(c, m.remove)("proj", i),
    "client failed delete": lambda m, c, i, d: raises(RuntimeError, lambda: getattr(c, m.remove)("proj", FAILED)),
    "client clean-up": lambda m, c, i, d: getattr(c, m.validated)("proj", i),
    "create": lambda m, c, i, d: m.E.create(Doc, d, i),
    "get": lambda m, c, i, d: (m.E.get(Doc, Ident("found")), m.E.get(Doc, i)),
    "set": lambda m, c, i, d: m.E.set(Doc, i, d),
    "update": lambda m, c, i, d: m.E.update(Doc, Ident("found"), status="closed", validated=True, extra=d),
    "update refused": lambda m, c, i, d: raises(ValueError, lambda: m.E.update(Doc, i, name="other", extra=d)),
    "update after a failed read": lambda m, c, i, d: raises(RuntimeError, lambda: m.E.update(Doc, FAILED, extra=d)),
    "fetch": lambda m, c, i, d: list(m.E.fetch(Doc, Ident("found"), i, Ident("empty"), Ident("found"))),
    "fetch abandoned": lambda m, c, i, d: fetch_abandoned(m.E, Ident("found"), i),
    "fetch closed": lambda m, c, i, d: fetch_closed(m.E, Ident("found"), i),
    "fetch thrown": lambda m, c, i, d: fetch_thrown(m.E, Ident("found"), i),
    "fetch in a cycle": lambda m, c, i, d: fetch_cycle(m.E, Ident("found"), i),
    "delete": lambda m, c, i, d: (m.E.delete(Doc, Ident("found")), m.E.delete(Doc, i)),
    "missing key": lambda m, c, i, d: raises(KeyError, lambda: m.E.create(Doc, {"target": i}, d)),
    "bad call": lambda m, c, i, d: raises(TypeError, lambda: m.E.update(Doc, i, d)),
    "bad keyword": lambda m, c, i, d: raises(TypeError, lambda: getattr(c, m.validated)(i, other=d)),
    "failing fake": lambda m, c, i, d: raises(RuntimeError, lambda: m.E.get(Doc, Ident("boom"))),
}


@pytest.mark.parametrize("name", sorted(ROUNDS))
def test_arguments_are_given_back(recorder, module, world, name):
    round_ = ROUNDS[name]
    doc_id, db_content = Ident("missing"), {"target": "proj", "campaign": "found", "name": "v1"}
    round_(module, world, doc_id, db_content)  # first use: whatever is made once is made now
    recorder.payloads.clear()
    gc.collect()
    counts = [sys.getrefcount(obj) for obj in (world, doc_id, db_content, Doc, module.E)]
    for _ in range(50):
        round_(module, world, doc_id, db_content)
    recorder.payloads.clear()
    gc.collect()
    assert [sys.getrefcount(obj) for obj in (world, doc_id, db_content, Doc, module.E)] == counts


def test_many_rounds_leave_memory_as_it_was(recorder, module, world):
    def rounds(count):
        for _ in range(count):
            for round_ in ROUNDS.values():
                round_(module, world, Ident("missing"), {"target": "proj", "campaign": "found", "name": "v1"})
            recorder.payloads.clear()
        gc.collect()

    rounds(50)
    before = sys.getallocatedblocks()
    rounds(400)
    grown = sys.getallocatedblocks() - before
    # one block lost per round of any method would be 400 * len(ROUNDS) blocks
    assert grown < 400, grown
