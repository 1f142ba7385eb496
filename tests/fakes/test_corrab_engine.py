"""The wiki engine of norv_quib_engine_gitlab.corrab against recording fakes: GitlabWikiEngine's
six class methods, which store a document's "value" unchanged under its "target", "key" and
"version".

Unless a test says otherwise, `get_connection` hands out a client whose methods only record,
so the calls below are the engine's own.
"""

import pytest

import engines
from norv_quib_engine_gitlab import corrab
from recording_fakes import FakeDocument as Doc
from recording_fakes import RecordingDict, client_fake

E = corrab.GitlabWikiEngine

ClientFake = client_fake(engines.BY_NAME["wiki"])

KEYS = engines.BY_NAME["wiki"].id_keys
DOC_ID = "proj|Guides/Home|main"
IDENTITY = {"target": "proj", "key": "Guides/Home", "version": "main"}
READ = ("get_wiki", "proj", "Guides/Home", "main")


def identity_of(doc_id):
    """The document dictionary of an identifier: "project|path|version", as a RecordingDict."""
    return RecordingDict(zip(KEYS, doc_id.split("|")))


@pytest.fixture
def client(recorder):
    connected = ClientFake()
    recorder.handlers["get_connection"] = lambda cls, document_class: connected
    recorder.handlers["id_to_dict"] = identity_of
    return connected


def stored(recorder, texts):
    """get_wiki answers texts[path] (or the one text for every path)."""
    if isinstance(texts, dict):
        recorder.handlers["get_wiki"] = lambda target, key, version: texts[key]
    else:
        recorder.answers["get_wiki"] = texts


def doc_dict_traffic():
    """What is read from and written into a document dictionary to read one document."""
    return ["doc[]", "doc[]", "doc[]", "get_wiki", "doc[]=", "doc[]=", "doc[]"]


# --- create -----------------------------------------------------------------------------------


class TestCreate:
    def test_reads_the_four_keys_in_order_then_creates(self, client, recorder):
        db_content = RecordingDict(value="text", version="main", key="Guides/Home", target="proj", body="b")
        doc_id = object()
        assert E.create(Doc, db_content, doc_id) is doc_id
        assert recorder.calls == [
            ("get_connection", E, Doc),
            ("doc[]", "target"),
            ("doc[]", "key"),
            ("doc[]", "version"),
            ("doc[]", "value"),
            ("create_wiki", "proj", "Guides/Home", "main", "text"),
        ]

    def test_without_doc_id_returns_none_and_builds_none(self, client, recorder):
        assert E.create(Doc, {**IDENTITY, "value": "text"}) is None
        assert "dict_to_id" not in recorder.names()

    @pytest.mark.parametrize("missing", ["target", "key", "version", "value"])
    def test_missing_key_raises_after_connecting_and_sends_nothing(self, client, recorder, missing):
        db_content = {key: "x" for key in (*KEYS, "value") if key != missing}
        with pytest.raises(KeyError) as caught:
            E.create(Doc, db_content, DOC_ID)
        assert caught.value.args == (missing,)
        assert recorder.names() == ["get_connection"]

    def test_the_value_goes_out_unconverted(self, client, recorder):
        value = type("Text", (str,), {})("# a page")
        E.create(Doc, {**IDENTITY, "value": value}, DOC_ID)
        assert recorder.raw_of("create_wiki")[0][4] is value
        assert "db_to_content" not in recorder.names()


# texts of a code/ file that the client's fence cut leaves empty: one empty fenced block, which
# would be committed as an empty file that reads back as no document
EMPTY_BLOCKS = ["```", "```\n```", "```py\n```", "```\n\n```", "  ```py\r\n```\t"]
EMPTY_REFUSED = (
    "'value' of a FakeDocument document must not be empty for GitlabWikiEngine: GitLab would keep the empty "
    "text, which reads back as no document"
)


class TestCreateOfAnEmptyBlock:
    @pytest.mark.parametrize("value", EMPTY_BLOCKS, ids=repr)
    def test_is_refused_as_an_empty_value_before_anything_is_sent(self, client, recorder, value):
        with pytest.raises(ValueError) as refused:
            E.create(Doc, {**IDENTITY, "key": "code/a.py", "value": value})
        assert str(refused.value) == EMPTY_REFUSED
        assert recorder.names() == ["get_connection"]

    @pytest.mark.parametrize(
        "key, value",
        [
            # the cut leaves text: the closing fence line after a line break, code in the one line,
            # code between the fences
            ("code/a.py", "```\n```\n"),
            ("code/a.py", "``` x ```"),
            ("code/a.py", "```\nx\n```"),
            # no cut: a page, a path that is no code/ path, a path that is not text
            ("Guides/Home", "```"),
            ("Code/a.py", "```"),
            ("docs/code/a.py", "```py\n```"),
            (b"code/a.py", "```"),
        ],
        ids=repr,
    )
    def test_any_other_text_goes_to_the_client_as_given(self, client, recorder, key, value):
        E.create(Doc, {**IDENTITY, "key": key, "value": value})
        assert recorder.of("create_wiki") == [("create_wiki", "proj", key, "main", value)]

    @pytest.mark.parametrize("value", EMPTY_BLOCKS, ids=repr)
    def test_set_and_update_commit_it_as_given(self, client, recorder, value):
        doc_id = "proj|code/a.py|main"
        E.set(Doc, doc_id, {"value": value})
        E.update(Doc, doc_id, value=value)
        assert recorder.of("update_wiki") == [("update_wiki", "proj", "code/a.py", "main", value)] * 2


# --- get --------------------------------------------------------------------------------------


class TestGet:
    def test_fills_value_and_id_into_the_identifiers_dictionary(self, client, recorder):
        stored(recorder, "text")
        made = []
        recorder.handlers["id_to_dict"] = lambda doc_id: made.append(identity_of(doc_id)) or made[-1]
        result = E.get(Doc, DOC_ID)
        assert result is made[0]
        assert list(result.items()) == [*IDENTITY.items(), ("value", "text"), ("_id", DOC_ID)]
        assert recorder.names() == ["get_connection", "id_to_dict", *doc_dict_traffic()]
        assert recorder.of("doc[]=") == [("doc[]=", "value", "text"), ("doc[]=", "_id", DOC_ID)]
        assert recorder.calls[-1] == ("doc[]", "value")
        assert READ in recorder.calls

    @pytest.mark.parametrize("text", ["", None, 0, [], False])
    def test_nothing_stored_gives_a_new_empty_dict(self, client, recorder, text):
        stored(recorder, text)
        first, second = E.get(Doc, DOC_ID), E.get(Doc, DOC_ID)
        assert type(first) is dict and first == {} and first is not second
        # the dictionary was filled all the same before it was dropped
        assert recorder.of("doc[]=")[:2] == [("doc[]=", "value", text), ("doc[]=", "_id", DOC_ID)]

    def test_a_key_missing_from_the_identifier_raises_before_the_read(self, client, recorder):
        recorder.handlers["id_to_dict"] = lambda doc_id: {"target": "proj", "version": "main"}
        with pytest.raises(KeyError, match="key"):
            E.get(Doc, DOC_ID)
        assert "get_wiki" not in recorder.names()

    def test_the_client_is_the_one_get_connection_gives_for_the_document_class(self, client, recorder):
        stored(recorder, "text")
        Sub = type("Sub", (E,), {})
        Sub.get(Doc, DOC_ID)
        assert recorder.calls[0] == ("get_connection", Sub, Doc)


# --- set --------------------------------------------------------------------------------------


class TestSet:
    def test_writes_the_value_under_the_identifier(self, client, recorder):
        db_content = RecordingDict(target="other", key="Other", version="dev", value="new")
        assert E.set(Doc, DOC_ID, db_content) == DOC_ID
        assert recorder.calls == [
            ("get_connection", E, Doc),
            ("id_to_dict", DOC_ID),
            ("doc[]", "target"),
            ("doc[]", "key"),
            ("doc[]", "version"),
            ("doc[]", "value"),
            ("update_wiki", "proj", "Guides/Home", "main", "new"),
        ]

    def test_without_value_raises_and_writes_nothing(self, client, recorder):
        with pytest.raises(KeyError, match="value"):
            E.set(Doc, DOC_ID, {**IDENTITY})
        assert "update_wiki" not in recorder.names()


# --- update -----------------------------------------------------------------------------------


class TestUpdate:
    def test_writes_only_the_value_then_returns_a_fresh_get(self, client, recorder):
        stored(recorder, "new")
        result = E.update(Doc, DOC_ID, value="new", key="Elsewhere", status="closed")
        assert result == {**IDENTITY, "value": "new", "_id": DOC_ID}
        assert [c for c in recorder.calls if not c[0].startswith("doc")] == [
            ("get_connection", E, Doc),
            ("id_to_dict", DOC_ID),
            ("update_wiki", "proj", "Guides/Home", "main", "new"),
            ("get_connection", E, Doc),
            ("id_to_dict", DOC_ID),
            READ,
        ]

    def test_without_value_raises_and_writes_nothing(self, client, recorder):
        with pytest.raises(KeyError, match="value"):
            E.update(Doc, DOC_ID, body="new")
        assert recorder.names() == ["get_connection", "id_to_dict", "doc[]", "doc[]", "doc[]"]

    def test_reads_nothing_before_the_write(self, client, recorder):
        E.update(Doc, DOC_ID, value="new")
        names = recorder.names()
        assert names.index("update_wiki") < names.index("get_wiki")

    def test_returns_what_the_classs_own_get_returns(self, client, recorder):
        seen, answer = [], {"fresh": True}

        class Sub(E):
            @classmethod
            def get(cls, document_class, doc_id):
                seen.append((cls, document_class, doc_id))
                return answer

        assert Sub.update(Doc, DOC_ID, value="new") is answer
        assert seen == [(Sub, Doc, DOC_ID)]


# --- delete -----------------------------------------------------------------------------------


class TestDelete:
    @pytest.mark.parametrize("outcome", [True, False, {"id": "commit"}, None])
    def test_a_stored_document_is_deleted_and_none_returned(self, client, recorder, outcome):
        stored(recorder, "text")
        recorder.answers["delete_wiki"] = outcome
        assert E.delete(Doc, DOC_ID) is None
        assert [c for c in recorder.calls if not c[0].startswith("doc")] == [
            ("get_connection", E, Doc),
            ("get_connection", E, Doc),
            ("id_to_dict", DOC_ID),
            READ,
            ("id_to_dict", DOC_ID),
            ("delete_wiki", "proj", "Guides/Home", "main"),
        ]


# --- fetch ------------------------------------------------------------------------------------


class TestFetch:
    def test_yields_the_stored_documents_in_order_over_one_connection(self, client, recorder):
        stored(recorder, {"a": "one", "b": "", "c": "three"})
        ids = ["p|a|main", "p|b|main", "p|c|"]
        assert list(E.fetch(Doc, *ids)) == [
            ("p|a|main", {"target": "p", "key": "a", "version": "main", "value": "one", "_id": "p|a|main"}),
            ("p|c|", {"target": "p", "key": "c", "version": "", "value": "three", "_id": "p|c|"}),
        ]
        assert recorder.of("get_connection") == [("get_connection", E, Doc)]
        assert recorder.names().count("get_wiki") == 3

    def test_a_consumer_that_stops_leaves_the_rest_unread(self, client, recorder):
        stored(recorder, "text")
        generator = E.fetch(Doc, "p|a|", "p|b|", "p|c|")
        doc_id, doc_dict = next(generator)
        assert doc_id == "p|a|" and doc_dict["value"] == "text"
        generator.close()
        assert recorder.names().count("get_wiki") == 1
        assert list(generator) == []


# --- through the engine's own client ----------------------------------------------------------


class TestWithItsOwnClient:
    """The default get_connection makes a GitlabWikiEngineClient on the fake base client."""

    def test_a_fenced_file_loses_its_fence_on_create_but_not_on_set(self, recorder):
        recorder.handlers["id_to_dict"] = identity_of
        fenced = "```python\nprint(1)\n```"
        E.create(Doc, {"target": "proj", "key": "code/a.py", "version": "main", "value": fenced}, "proj|code/a.py|main")
        E.set(Doc, "proj|code/a.py|main", {"value": fenced})
        assert [call[5] for call in recorder.of("commit_file")] == ["print(1)", fenced]

    def test_a_page_is_read_and_removed_by_its_path(self, recorder):
        recorder.handlers["id_to_dict"] = identity_of
        recorder.respond("get", 200, {"content": "text"})
        recorder.respond("delete", 204)
        assert E.delete(Doc, "proj|Guides/Home|main") is None
        assert [c[1] for c in recorder.calls if c[0] in ("requests.get", "requests.delete")] == [
            "https://gitlab.test/api/v4/projects/42/wikis/Guides%2FHome"
        ] * 2

    def test_a_file_is_removed_with_a_commit_that_holds_no_text(self, recorder):
        recorder.handlers["id_to_dict"] = identity_of
        recorder.answers["get_file_content"] = "print(1)"
        E.delete(Doc, "proj|code/a.py|Fix it")
        assert recorder.of("commit_file") == [("commit_file", 42, "5-Fix it", "a.py", "Fix it #5: a.py", None)]
