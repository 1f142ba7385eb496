"""The wiki module keeps nothing and loses nothing across calls: each method, on its page and
file paths and its failing ones, leaves the reference counts of what it was given where they
were, and many rounds leave the interpreter's allocated memory blocks where they were."""

import pytest

from norv_quib_engine_gitlab import corrab
from recording_fakes import FakeDocument as Doc
from recording_fakes import Response
from leak_checks import Ident, assert_given_back, assert_memory_kept, fetch_abandoned, raises

E = corrab.GitlabWikiEngine
Client = corrab.GitlabWikiEngineClient


@pytest.fixture
def world(recorder):
    """One connection for every call; "found" pages and files hold a text, "empty" ones none."""
    recorder.enabled = False
    connection = Client()
    recorder.handlers["get_connection"] = lambda cls, document_class: connection
    recorder.handlers["id_to_dict"] = lambda doc_id: dict(zip(("target", "key", "version"), str(doc_id).split("|")))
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
    return connection


ROUNDS = {
    "branch name": lambda c, t, d: (c.get_branch_name(5, t), c.get_branch_name(5, "main")),
    "page create": lambda c, t, d: c.create_wiki("proj", t, "", "text"),
    "page update": lambda c, t, d: c.update_wiki("proj", t, t, "text"),
    "page get": lambda c, t, d: (c.get_wiki("proj", "found", t), c.get_wiki("proj", t, "")),
    "page delete": lambda c, t, d: c.delete_wiki("proj", t, "main"),
    "file create": lambda c, t, d: (c.create_wiki("proj", "code/x", t, "```\na\n```"),
                                    c.create_wiki("proj", "code/x", "", t)),
    "file update": lambda c, t, d: c.update_wiki("proj", "code/x", t, t),
    "file get": lambda c, t, d: c.get_wiki("proj", "code/found", t),
    "file delete": lambda c, t, d: c.delete_wiki("proj", "code/x", t),
    "failing commit": lambda c, t, d: raises(RuntimeError, lambda: c.update_wiki("proj", "code/boom", t, t)),
    "create": lambda c, t, d: E.create(Doc, d, t),
    "get": lambda c, t, d: (E.get(Doc, "proj|found|main"), E.get(Doc, t)),
    "set": lambda c, t, d: E.set(Doc, t, d),
    "update": lambda c, t, d: E.update(Doc, t, value=t, other=d),
    "fetch": lambda c, t, d: list(E.fetch(Doc, "proj|found|", t, "proj|code/found|main")),
    "fetch abandoned": lambda c, t, d: fetch_abandoned(E, "proj|found|", t),
    "delete": lambda c, t, d: (E.delete(Doc, "proj|code/found|main"), E.delete(Doc, t)),
    "missing key": lambda c, t, d: raises(KeyError, lambda: E.update(Doc, t, other=d)),
    "bad call": lambda c, t, d: raises(TypeError, lambda: c.get_wiki(t, d, t, other=d)),
}


@pytest.mark.parametrize("name", sorted(ROUNDS))
def test_arguments_are_given_back(recorder, world, name):
    text, db_content = Ident("proj|missing|main"), {"target": "proj", "key": "found", "version": "", "value": "v"}
    assert_given_back(ROUNDS[name], world, text, db_content, watched=(Doc, E))


def test_many_rounds_leave_memory_as_it_was(recorder, world):
    def every_round():
        for round_ in ROUNDS.values():
            round_(world, Ident("proj|missing|main"), {"target": "proj", "key": "k", "version": "", "value": "v"})

    assert_memory_kept(every_round)
