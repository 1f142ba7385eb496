"""The six class methods that the engines take alike, against recording fakes. The engines of
the engine table (tests/engines.py) that keep a document in the text of a GitLab object found by
its title drive what those engines share; every engine of the table drives what all of them
share. What an engine does on its own is in its module's test file.

Unless a test says otherwise, `get_connection` hands out a recording client whose methods
only record their arguments, so the calls below are the engine's own.
"""

import collections.abc
import json
import weakref

import pytest

import engines
from recording_fakes import FakeDocument as Doc
from recording_fakes import RecordingDict, RecordingMapping, client_fake


class Engine:
    """One engine of the table that keeps its document in a GitLab object found by its title:
    its class, the client methods it calls, the state event it sends when a closed document
    opens again, and (this suite's own) whether `update` reads its state map on the class and
    whether `create` reads "target" and "name" only and passes them on."""

    def __init__(self, row, class_state_map, plain_create=True):
        self.name, self.E = row.name, row.engine
        self.create, self.read, self.write, self.remove = row.create, row.read, row.write, row.remove
        self.validated, self.opening = row.validated, row.opening
        self.class_state_map, self.plain_create = class_state_map, plain_create
        self.ClientFake = client_fake(row)

    def __repr__(self):
        return self.name


# (class_state_map, plain_create) of each engine whose documents are found by their title
TITLED = {"milestone": (False, True), "issue": (True, True), "milestone issue": (True, False)}
ENGINES = [Engine(row, *TITLED[row.name]) for row in engines.ENGINES if row.titled]
assert [kind.name for kind in ENGINES] == list(TITLED)
PLAIN_CREATE = [engine for engine in ENGINES if engine.plain_create]

IDENTITY = {"target": "proj", "name": "v1"}
DOC_ID = "proj:v1"


@pytest.fixture(params=ENGINES, ids=repr)
def kind(request):
    return request.param


@pytest.fixture
def client(recorder, kind):
    connected = kind.ClientFake()
    recorder.handlers["get_connection"] = lambda cls, document_class: connected
    return connected


def store(recorder, kind, fields):
    """What the next reads of the client answer: the stored text of `fields`."""
    recorder.answers[kind.read] = json.dumps(fields)
    return recorder.answers[kind.read]


def recording_ids(recorder):
    """id_to_dict answers a RecordingDict, so that every subscript and update shows."""
    recorder.handlers["id_to_dict"] = lambda doc_id: RecordingDict(
        target=str(doc_id).partition(":")[0], name=str(doc_id).partition(":")[2]
    )


# --- create ----------------------------------------------------------------------------------


@pytest.mark.parametrize("kind", PLAIN_CREATE, ids=repr)
class TestCreate:
    def test_calls_and_result(self, kind, client, recorder):
        db_content = {"target": "proj", "name": "v1", "body": "b"}
        doc_id = object()
        assert kind.E.create(Doc, db_content, doc_id) is doc_id
        assert recorder.calls == [
            ("get_connection", kind.E, Doc),
            ("db_to_content", Doc, db_content),
            (kind.create, "proj", "v1", json.dumps(db_content)),
        ]
        assert recorder.raw_of("db_to_content")[0][2] is db_content

    def test_without_doc_id_returns_none(self, kind, client, recorder):
        recorder.answers[kind.create] = "ignored"
        assert kind.E.create(Doc, dict(IDENTITY)) is None

    def test_document_dictionary_subclass_is_read_with_its_own_subscript(self, kind, client, recorder):
        db_content = RecordingDict(name="v1", target="proj")
        kind.E.create(Doc, db_content, DOC_ID)
        assert recorder.names() == ["get_connection", "doc[]", "doc[]", "db_to_content", kind.create]
        assert recorder.calls[1:3] == [("doc[]", "target"), ("doc[]", "name")]

    @pytest.mark.parametrize("missing", ["target", "name"])
    def test_missing_key_raises_after_connecting_and_sends_nothing(self, kind, client, recorder, missing):
        db_content = dict(IDENTITY)
        del db_content[missing]
        with pytest.raises(KeyError) as caught:
            kind.E.create(Doc, db_content, "x")
        assert caught.value.args == (missing,)
        assert recorder.names() == ["get_connection"]


# --- get -------------------------------------------------------------------------------------


class TestGet:
    def test_found_document(self, kind, client, recorder):
        text = store(recorder, kind, {"status": "opened", "body": "b"})
        result = kind.E.get(Doc, DOC_ID)
        assert recorder.calls == [
            ("get_connection", kind.E, Doc),
            ("id_to_dict", DOC_ID),
            (kind.read, "proj", "v1"),
            ("content_to_dict", Doc, text, IDENTITY),
        ]
        assert list(result.items()) == [
            ("target", "proj"),
            ("name", "v1"),
            ("status", "opened"),
            ("body", "b"),
            ("_id", DOC_ID),
        ]
        assert result is recorder.raw_of("content_to_dict")[0][3]

    def test_document_dictionary_subclass_uses_its_own_methods(self, kind, client, recorder):
        recording_ids(recorder)
        store(recorder, kind, {"status": "opened"})
        doc_id = object()
        result = kind.E.get(Doc, doc_id)
        assert type(result) is RecordingDict
        assert recorder.names() == [
            "get_connection",
            "id_to_dict",
            "doc[]",
            "doc[]",
            kind.read,
            "content_to_dict",
            "doc.update",
            "doc[]=",
        ]
        assert recorder.calls[6] == ("doc.update", {"status": "opened"}, {})
        assert recorder.raw[7] == ("doc[]=", "_id", doc_id)

    def test_stored_fields_win_over_identifying_keys_and_id_is_set_last(self, kind, client, recorder):
        store(recorder, kind, {"_id": "old", "target": "elsewhere"})
        assert list(kind.E.get(Doc, DOC_ID).items()) == [("target", "elsewhere"), ("name", "v1"), ("_id", DOC_ID)]

    @pytest.mark.parametrize("stored", [{}, "", None, 0], ids=repr)
    def test_missing_document_gives_a_new_empty_dict(self, kind, client, recorder, stored):
        recorder.answers[kind.read] = stored
        first = kind.E.get(Doc, DOC_ID)
        second = kind.E.get(Doc, DOC_ID)
        assert type(first) is dict and first == {}
        assert first is not second and first is not stored
        assert recorder.names() == ["get_connection", "id_to_dict", kind.read] * 2

    @pytest.mark.parametrize("missing", ["target", "name"])
    def test_identifier_without_a_key_raises(self, kind, client, recorder, missing):
        identity = dict(IDENTITY)
        del identity[missing]
        recorder.handlers["id_to_dict"] = lambda doc_id: identity
        with pytest.raises(KeyError):
            kind.E.get(Doc, DOC_ID)
        assert recorder.names() == ["get_connection", "id_to_dict"]


# --- set -------------------------------------------------------------------------------------


class TestSet:
    def test_addresses_the_object_by_identifier_and_sends_no_state_event(self, kind, client, recorder):
        db_content = {"target": "other", "name": "other", "status": "closed", "validated": True}
        doc_id = object()
        recorder.handlers["id_to_dict"] = lambda _: dict(IDENTITY)
        assert kind.E.set(Doc, doc_id, db_content) is doc_id
        assert recorder.calls == [
            ("get_connection", kind.E, Doc),
            ("id_to_dict", doc_id),
            ("db_to_content", Doc, db_content),
            (kind.write, "proj", "v1", json.dumps(db_content)),
        ]

    def test_document_dictionary_subclass(self, kind, client, recorder):
        recording_ids(recorder)
        kind.E.set(Doc, DOC_ID, {})
        assert recorder.names() == ["get_connection", "id_to_dict", "db_to_content", "doc[]", "doc[]", kind.write]


# --- update ----------------------------------------------------------------------------------


class TestUpdate:
    def test_whole_sequence_with_clean_up(self, kind, client, recorder):
        recording_ids(recorder)
        text = store(recorder, kind, {"status": "opened", "validated": False, "body": "old"})
        result = kind.E.update(Doc, DOC_ID, status="closed", validated=True, body="new")
        merged = {"target": "proj", "name": "v1", "status": "closed", "validated": True, "body": "new"}
        assert recorder.calls == [
            ("get_connection", kind.E, Doc),
            ("id_to_dict", DOC_ID),
            ("doc[]", "target"),
            ("doc[]", "name"),
            ("doc[]", "target"),
            ("doc[]", "name"),
            (kind.read, "proj", "v1"),
            ("content_to_dict", Doc, text, IDENTITY),
            ("doc.update", {"status": "opened", "validated": False, "body": "old"}, {}),
            ("doc[]=", "target", "proj"),
            ("doc[]=", "name", "v1"),
            ("doc.update", {"status": "closed", "validated": True, "body": "new"}),
            ("doc[]", "target"),
            ("doc[]", "name"),
            (kind.validated, "proj", "v1"),
            ("db_to_content", Doc, merged),
            ("doc[]", "target"),
            ("doc[]", "name"),
            (kind.write, "proj", "v1", json.dumps(merged), "close"),
            # the fresh read, with a connection of its own
            ("get_connection", kind.E, Doc),
            ("id_to_dict", DOC_ID),
            ("doc[]", "target"),
            ("doc[]", "name"),
            (kind.read, "proj", "v1"),
            ("content_to_dict", Doc, text, IDENTITY),
            ("doc.update", {"status": "opened", "validated": False, "body": "old"}, {}),
            ("doc[]=", "_id", DOC_ID),
        ]
        assert result is recorder.raw_of("content_to_dict")[1][3]

    @pytest.mark.parametrize(
        "stored, requested, event",
        [
            ("opened", "closed", "close"),
            ("closed", "opened", "opening"),
            ("opened", "opened", ""),
            ("closed", "closed", ""),
            ("opened", "reopened", ""),
            ("opened", "reopen", ""),
            ("active", "closed", ""),
            ("Opened", "closed", ""),
            ("closed", "Opened", ""),
            (None, "closed", ""),
            ("opened", None, ""),
        ],
    )
    def test_state_event_from_stored_and_requested_status(self, kind, client, recorder, stored, requested, event):
        store(recorder, kind, {"status": stored})
        kind.E.update(Doc, DOC_ID, status=requested)
        assert recorder.of(kind.write)[0][4] == (kind.opening if event == "opening" else event)

    @pytest.mark.parametrize(
        "stored, keywords",
        [({}, {"status": "closed"}), ({"status": "opened"}, {}), ({}, {})],
        ids=["nothing-stored", "no-keyword", "neither"],
    )
    def test_no_state_event_when_a_status_is_absent(self, kind, client, recorder, stored, keywords):
        store(recorder, kind, stored)
        kind.E.update(Doc, DOC_ID, **keywords)
        assert recorder.of(kind.write)[0][4] == ""

    @pytest.mark.parametrize(
        "stored, keywords, runs",
        [
            ({}, {"validated": True}, True),
            ({"validated": False}, {"validated": True}, True),
            ({"validated": 0}, {"validated": 1}, True),
            ({"validated": ""}, {"validated": "yes"}, True),
            ({"validated": None}, {"validated": [0]}, True),
            ({"validated": True}, {"validated": True}, False),
            ({"validated": 1}, {"validated": True}, False),
            ({}, {"validated": False}, False),
            ({"validated": False}, {"validated": 0}, False),
            ({"validated": False}, {"validated": None}, False),
            ({"validated": False}, {}, False),
            ({}, {}, False),
        ],
    )
    def test_validation_clean_up_runs_only_on_the_change_to_validated(
        self, kind, client, recorder, stored, keywords, runs
    ):
        store(recorder, kind, stored)
        kind.E.update(Doc, DOC_ID, **keywords)
        names = recorder.names()
        if runs:
            # before the write, and before the new text is made
            assert names.index(kind.validated) < names.index("db_to_content") < names.index(kind.write)
            assert recorder.of(kind.validated) == [(kind.validated, "proj", "v1")]
        else:
            assert kind.validated not in names

    def test_failing_clean_up_leaves_the_object_unwritten(self, kind, client, recorder):
        error = RuntimeError("merge refused")
        recorder.fail(kind.validated, error)
        store(recorder, kind, {"validated": False})
        with pytest.raises(RuntimeError) as caught:
            kind.E.update(Doc, DOC_ID, validated=True)
        assert caught.value is error
        assert recorder.names()[-1] == kind.validated

    def test_merge_order_and_identifier_kept(self, kind, client, recorder):
        store(recorder, kind, {"target": "elsewhere", "name": "renamed", "a": 1, "b": 2, "validated": False})
        kind.E.update(Doc, DOC_ID, b=3, c=4, validated=True)
        assert list(recorder.of("db_to_content")[0][2].items()) == [
            ("target", "proj"),
            ("name", "v1"),
            ("a", 1),
            ("b", 3),
            ("validated", True),
            ("c", 4),
        ]
        # stored identifying fields move neither the clean-up nor the write
        assert recorder.of(kind.validated) == [(kind.validated, "proj", "v1")]
        assert recorder.of(kind.write)[0][1:3] == ("proj", "v1")

    def test_keywords_are_not_passed_to_the_client(self, kind, client, recorder):
        store(recorder, kind, {"status": "closed"})
        kind.E.update(Doc, DOC_ID, status="opened", state_event="close", extra=1)
        (call,) = recorder.raw_of(kind.write)
        assert len(call) == 5 and not isinstance(call[-1], dict)
        assert call[4] == kind.opening

    def test_what_the_client_reads_as_missing_is_merged_written_and_read_back(self, kind, client, recorder):
        # the engine does not test the read: a client that answers {} for a missing object
        # gets its {} merged, the write follows, and the fresh read finds nothing
        not_found = {}
        recorder.answers[kind.read] = not_found
        result = kind.E.update(Doc, DOC_ID, status="closed")
        assert recorder.raw_of("content_to_dict")[0][2] is not_found
        assert recorder.of(kind.write) == [
            (kind.write, "proj", "v1", json.dumps({"target": "proj", "name": "v1", "status": "closed"}), "")
        ]
        assert result == {} and type(result) is dict

    def test_a_failing_read_ends_it_before_anything_is_written(self, kind, client, recorder):
        error = RuntimeError("500 Internal Server Error")
        recorder.fail(kind.read, error)
        with pytest.raises(RuntimeError) as caught:
            kind.E.update(Doc, DOC_ID, status="closed", validated=True)
        assert caught.value is error
        assert recorder.names()[-1] == kind.read

    def test_stored_mapping_answers_get(self, kind, client, recorder):
        recorder.handlers["content_to_dict"] = lambda *args: RecordingMapping({"status": "opened", "validated": 0})
        kind.E.update(Doc, DOC_ID, status="closed", validated=True)
        reads = [call for call in recorder.calls if call[0].startswith("data.")]
        assert reads[-2:] == [("data.get", "validated", False), ("data.get", "status", "")]
        assert "data.keys" in recorder.names()
        assert recorder.of(kind.write)[0][4] == "close"
        assert len(recorder.of(kind.validated)) == 1

    def test_returns_what_cls_get_returns(self, kind, client, recorder):
        answer = object()

        class Own(kind.E):
            @classmethod
            def get(cls, document_class, doc_id):
                recorder.record("own get", cls, document_class, doc_id)
                return answer

        doc_id = object()
        assert Own.update(Doc, doc_id, status="closed") is answer
        assert recorder.calls[-1] == ("own get", Own, Doc, doc_id)
        assert recorder.names().count("get_connection") == 1


class TestUpdateIdentity:
    @pytest.mark.parametrize(
        "keywords, key",
        [
            ({"target": "elsewhere"}, "target"),
            ({"name": "v2"}, "name"),
            ({"name": "v2", "target": "elsewhere"}, "target"),
            ({"target": "proj", "name": "v2"}, "name"),
            ({"target": "proj", "name": None}, "name"),
            ({"target": 0}, "target"),
        ],
    )
    def test_keywords_that_name_another_object_are_refused_before_anything_is_read(
        self, kind, client, recorder, keywords, key
    ):
        recording_ids(recorder)
        store(recorder, kind, {})
        with pytest.raises(ValueError) as caught:
            kind.E.update(Doc, DOC_ID, status="closed", **keywords)
        named = {"target": "proj", "name": "v1"}[key]
        refusal = (
            f"keyword {key!r} does not match the document identifier: {keywords[key]!r} given, the identifier "
            f"names {named!r} (FakeDocument, {kind.E.__name__})"
        )
        assert caught.value.args == (refusal,)
        assert recorder.calls == [
            ("get_connection", kind.E, Doc),
            ("id_to_dict", DOC_ID),
            ("doc[]", "target"),
            ("doc[]", "name"),
        ]

    def test_keywords_equal_to_the_identifier_are_accepted(self, kind, client, recorder):
        class Same(str):
            pass

        target, name = Same("proj"), Same("v1")
        store(recorder, kind, {})
        kind.E.update(Doc, DOC_ID, target=target, name=name)
        (merged,) = recorder.raw_of("db_to_content")
        assert merged[2]["target"] is target and merged[2]["name"] is name
        assert recorder.of(kind.write)[0][1:3] == ("proj", "v1")

    def test_comparison_is_keyword_value_against_kept_value(self, kind, client, recorder):
        log = []

        class Probe:
            def __ne__(self, other):
                log.append(other)
                return False

        store(recorder, kind, {})
        kind.E.update(Doc, DOC_ID, target=Probe())
        assert log == ["proj"]


# --- fetch -----------------------------------------------------------------------------------


class TestFetch:
    def test_yields_stored_documents_in_order_and_skips_empty_ones(self, kind, client, recorder):
        texts = {"v1": json.dumps({"n": 1}), "v2": "", "v3": json.dumps({"n": 3})}
        recorder.handlers[kind.read] = lambda target, name: texts[name]
        generator = kind.E.fetch(Doc, "proj:v1", "proj:v2", "proj:v3")
        first = next(generator)
        assert first == ("proj:v1", {"target": "proj", "name": "v1", "n": 1, "_id": "proj:v1"})
        assert recorder.names() == ["get_connection", "id_to_dict", kind.read, "content_to_dict"]
        second = next(generator)
        assert second == ("proj:v3", {"target": "proj", "name": "v3", "n": 3, "_id": "proj:v3"})
        with pytest.raises(StopIteration):
            next(generator)
        assert recorder.calls == [
            ("get_connection", kind.E, Doc),
            ("id_to_dict", "proj:v1"),
            (kind.read, "proj", "v1"),
            ("content_to_dict", Doc, texts["v1"], {"target": "proj", "name": "v1"}),
            ("id_to_dict", "proj:v2"),
            (kind.read, "proj", "v2"),
            ("id_to_dict", "proj:v3"),
            (kind.read, "proj", "v3"),
            ("content_to_dict", Doc, texts["v3"], {"target": "proj", "name": "v3"}),
        ]
        # a yielded dictionary is never touched again
        assert first[1] == {"target": "proj", "name": "v1", "n": 1, "_id": "proj:v1"}
        assert first[1] is not second[1]

    @pytest.mark.parametrize("stored", [{}, "", None, 0, []], ids=repr)
    def test_every_false_stored_text_is_skipped(self, kind, client, recorder, stored):
        recorder.answers[kind.read] = stored
        assert list(kind.E.fetch(Doc, "proj:v1", "proj:v2")) == []
        assert recorder.names().count("content_to_dict") == 0

    def test_identifier_objects_are_yielded_as_given(self, kind, client, recorder):
        store(recorder, kind, {"a": 1})
        ids = [object(), object()]
        recorder.handlers["id_to_dict"] = lambda doc_id: dict(IDENTITY)
        pairs = list(kind.E.fetch(Doc, *ids))
        assert [pair[0] for pair in pairs] == ids
        assert all(type(pair) is tuple and pair[1]["_id"] is pair[0] for pair in pairs)

    def test_document_dictionary_subclass(self, kind, client, recorder):
        recording_ids(recorder)
        store(recorder, kind, {"a": 1})
        ((doc_id, doc_dict),) = list(kind.E.fetch(Doc, "proj:v1"))
        assert type(doc_dict) is RecordingDict
        assert recorder.names() == [
            "get_connection",
            "id_to_dict",
            "doc[]",
            "doc[]",
            kind.read,
            "content_to_dict",
            "doc.update",
            "doc[]=",
        ]

    def test_the_connection_is_kept_until_the_iteration_ends(self, kind, recorder):
        connections = []

        def connect(cls, document_class):
            connections.append(kind.ClientFake())
            return connections[-1]

        recorder.handlers["get_connection"] = connect
        store(recorder, kind, {"a": 1})
        generator = kind.E.fetch(Doc, "proj:v1", "proj:v2")
        next(generator)
        kept = weakref.ref(connections.pop())
        assert kept() is not None
        next(generator)
        assert kept() is not None
        with pytest.raises(StopIteration):
            next(generator)
        assert kept() is None
        assert recorder.names().count("get_connection") == 1


# --- delete ----------------------------------------------------------------------------------


class TestDelete:
    @pytest.mark.parametrize("outcome", [True, False])
    def test_found_document_is_deleted_by_its_identifier(self, kind, client, recorder, outcome):
        text = store(recorder, kind, {"target": "elsewhere", "name": "renamed"})
        recorder.answers[kind.remove] = outcome  # the client's answer is dropped
        assert kind.E.delete(Doc, DOC_ID) is None
        assert recorder.calls == [
            ("get_connection", kind.E, Doc),
            ("get_connection", kind.E, Doc),
            ("id_to_dict", DOC_ID),
            (kind.read, "proj", "v1"),
            ("content_to_dict", Doc, text, IDENTITY),
            ("id_to_dict", DOC_ID),
            (kind.remove, "proj", "v1"),
        ]

    def test_document_dictionary_subclass(self, kind, client, recorder):
        recording_ids(recorder)
        store(recorder, kind, {"a": 1})
        kind.E.delete(Doc, DOC_ID)
        assert recorder.names()[-4:] == ["id_to_dict", "doc[]", "doc[]", kind.remove]


# --- class attributes read at each call ------------------------------------------------------


class TestSubclassValues:
    def test_own_connection_and_text_conversion_take_effect_in_every_method(self, kind, recorder):
        own_client = kind.ClientFake()

        class Own(kind.E):
            @classmethod
            def get_connection(cls, document_class):
                recorder.record("own connection", cls)
                return own_client

            @classmethod
            def db_to_content(cls, document_class, db_content):
                recorder.record("own db_to_content")
                return "own text"

            @classmethod
            def content_to_dict(cls, document_class, content, doc_dict):
                recorder.record("own content_to_dict", content)
                return {"status": "opened"}

        recorder.answers[kind.read] = "stored"
        Own.create(Doc, {**IDENTITY, "campaign": "Sprint"})
        Own.get(Doc, DOC_ID)
        Own.set(Doc, DOC_ID, {})
        Own.update(Doc, DOC_ID, status="closed")
        list(Own.fetch(Doc, DOC_ID))
        Own.delete(Doc, DOC_ID)
        names = recorder.names()
        assert "get_connection" not in names and "db_to_content" not in names and "content_to_dict" not in names
        assert recorder.of("own connection") == [("own connection", Own)] * 8
        assert recorder.of(kind.create)[0][-1] == "own text"
        assert recorder.of(kind.write) == [
            (kind.write, "proj", "v1", "own text"),
            (kind.write, "proj", "v1", "own text", "close"),
        ]

    def test_default_connection_follows_the_subclass_connector(self, kind, recorder):
        class Own(kind.E):
            engine_connector = kind.ClientFake

        Own.create(Doc, {**IDENTITY, "campaign": "Sprint"})
        assert recorder.names() == ["get_connection", "db_to_content", kind.create]


# --- evaluation order ------------------------------------------------------------------------


class Traced(type):
    """Records every look-up of a method name on the engine class as "cls.<name>"."""

    def __getattribute__(cls, name):
        if not name.startswith("_"):
            type.__getattribute__(cls, "_recorder").record("cls." + name)
        return type.__getattribute__(cls, name)


def traced_client(kind, recorder):
    class TracedClient(kind.ClientFake):
        def __getattribute__(self, name):
            if not name.startswith("_"):
                recorder.record("db_con." + name)
            return object.__getattribute__(self, name)

    return TracedClient()


def get_trace(kind):
    return [
        "cls.get_connection",
        "get_connection",
        "id_to_dict",
        "db_con." + kind.read,
        "doc[]",
        "doc[]",
        kind.read,
        "cls.content_to_dict",
        "content_to_dict",
        "doc.update",
        "doc[]=",
    ]


def update_trace(kind):
    state_map = ["cls.state_map"] if kind.class_state_map else []
    return (
        [
            "cls.get_connection",
            "get_connection",
            "id_to_dict",
            "doc[]",
            "doc[]",
            "db_con." + kind.read,
            "doc[]",
            "doc[]",
            kind.read,
            "cls.content_to_dict",
            "content_to_dict",
            "doc.update",
            "doc[]=",
            "doc[]=",
            "doc.update",
            "db_con." + kind.validated,
            "doc[]",
            "doc[]",
            kind.validated,
        ]
        + state_map
        + ["cls.db_to_content", "db_to_content", "db_con." + kind.write, "doc[]", "doc[]", kind.write, "cls.get"]
        + get_trace(kind)
    )


TRACES = {
    "get": (lambda e: e.get(Doc, DOC_ID), get_trace),
    "set": (
        lambda e: e.set(Doc, DOC_ID, {}),
        lambda kind: [
            "cls.get_connection",
            "get_connection",
            "id_to_dict",
            "cls.db_to_content",
            "db_to_content",
            "db_con." + kind.write,
            "doc[]",
            "doc[]",
            kind.write,
        ],
    ),
    "update": (lambda e: e.update(Doc, DOC_ID, status="closed", validated=True), update_trace),
    "fetch": (lambda e: list(e.fetch(Doc, DOC_ID)), get_trace),
    "delete": (
        lambda e: e.delete(Doc, DOC_ID),
        lambda kind: (
            ["cls.get_connection", "get_connection", "cls.get"]
            + get_trace(kind)
            + ["id_to_dict", "db_con." + kind.remove, "doc[]", "doc[]", kind.remove]
        ),
    ),
}


@pytest.mark.parametrize("method", TRACES)
def test_each_callable_is_looked_up_before_its_arguments_left_to_right(kind, recorder, method):
    """Every method name is looked up on `cls` or the connection at each use."""
    recording_ids(recorder)
    store(recorder, kind, {"status": "opened"})
    connection = traced_client(kind, recorder)
    recorder.handlers["get_connection"] = lambda cls, document_class: connection
    engine = Traced("TracedEngine", (kind.E,), {"_recorder": recorder})
    call, trace = TRACES[method]
    call(engine)
    names = recorder.names()
    assert names[0] == "cls." + method  # the method itself, looked up by the test
    assert names[1:] == trace(kind)


# --- what every engine shares -----------------------------------------------------------------


class Every:
    """One engine of the table: its class, the class whose method `fetch` is, the client
    methods that read and delete a document, the keys of its identifiers ("a:b:c" names
    {keys[0]: "a", ...}), and a stored text that reads as a document."""

    def __init__(self, row):
        self.name, self.E = row.name, row.engine
        self.owner = FETCH_OWNER.get(row.name, row.engine_name)
        self.read, self.remove, self.keys = row.read, row.remove, row.id_keys
        self.found = FIELDS if row.text_field is None else "stored text"
        self.ClientFake = client_fake(row, *WRITES)

    def __repr__(self):
        return self.name

    def doc_id(self, *values):
        return ":".join(values or [f"v{index}" for index in range(len(self.keys))])


# every client method that writes, whichever engine calls it
WRITES = list(dict.fromkeys([row.create for row in engines.ENGINES] + [row.write for row in engines.ENGINES]))
FIELDS = json.dumps({"a": 1})
# the engines whose `fetch` is inherited: the class it is a method of
FETCH_OWNER = {"milestone issue": "GitlabIssueEngine"}
EVERY = [Every(row) for row in engines.ENGINES]


@pytest.fixture(params=EVERY, ids=repr)
def every(request, recorder):
    engine = request.param
    connected = engine.ClientFake()
    recorder.handlers["get_connection"] = lambda cls, document_class: connected
    recorder.handlers["id_to_dict"] = lambda doc_id: dict(zip(engine.keys, str(doc_id).split(":")))
    recorder.answers[engine.read] = engine.found
    return engine


class TestEveryFetch:
    def test_calling_it_calls_nothing(self, every, recorder):
        generator = every.E.fetch(Doc, every.doc_id(), every.doc_id())
        assert isinstance(generator, collections.abc.Generator)
        assert (generator.__name__, generator.__qualname__) == ("fetch", f"{every.owner}.fetch")
        assert recorder.calls == []
        generator.close()
        assert recorder.calls == []

    def test_without_identifiers_it_connects_at_the_first_step_and_finishes(self, every, recorder):
        generator = every.E.fetch(Doc)
        assert recorder.calls == []
        with pytest.raises(StopIteration):
            next(generator)
        assert recorder.calls == [("get_connection", every.E, Doc)]
        assert list(generator) == []

    @pytest.mark.parametrize("failing", [0, 1])
    def test_an_exception_reaches_the_consumer_and_ends_the_iteration(self, every, recorder, failing):
        error = RuntimeError("502")
        answers = iter([every.found] * failing + [error])

        def read(*keys):
            answer = next(answers)
            if isinstance(answer, Exception):
                raise answer
            return answer

        recorder.handlers[every.read] = read
        generator = every.E.fetch(Doc, every.doc_id(), every.doc_id(), every.doc_id())
        for _ in range(failing):
            next(generator)
        with pytest.raises(RuntimeError) as caught:
            next(generator)
        assert caught.value is error
        with pytest.raises(StopIteration):
            next(generator)
        assert list(generator) == []
        assert recorder.names().count("id_to_dict") == recorder.names().count(every.read) == failing + 1


class TestEveryDelete:
    @pytest.mark.parametrize("stored", [{}, "", None], ids=repr)
    def test_a_missing_document_sends_nothing_after_two_connections(self, every, recorder, stored):
        recorder.answers[every.read] = stored
        assert every.E.delete(Doc, every.doc_id()) is None
        assert recorder.names() == ["get_connection", "get_connection", "id_to_dict", every.read]

    def test_found_or_not_is_what_cls_get_says(self, every, recorder):
        class Own(every.E):
            answer = {}

            @classmethod
            def get(cls, document_class, doc_id):
                recorder.record("own get", doc_id)
                return cls.answer

        assert Own.delete(Doc, every.doc_id()) is None
        assert recorder.names() == ["get_connection", "own get"]
        recorder.calls.clear()
        Own.answer = {"anything": 1}
        assert Own.delete(Doc, every.doc_id()) is None
        assert recorder.calls == [
            ("get_connection", Own, Doc),
            ("own get", every.doc_id()),
            ("id_to_dict", every.doc_id()),
            (every.remove, *[f"v{index}" for index in range(len(every.keys))]),
        ]


# --- what every engine refuses before it sends anything ------------------------------------------


def keyed(*keys):
    """A document class that names its identifying keys, as the framework's documents do."""
    return type("Keyed", (Doc,), {"id_keys": keys})


def creatable(every):
    """A document every engine can create: its identifying values and the fields its create reads."""
    return {**dict(zip(every.keys, every.doc_id().split(":"))), "campaign": "c", "body": "b", "value": "v"}


REFUSING = {
    "create": lambda every, cls: every.E.create(cls, creatable(every), every.doc_id()),
    "get": lambda every, cls: every.E.get(cls, every.doc_id()),
    "set": lambda every, cls: every.E.set(cls, every.doc_id(), creatable(every)),
    "update": lambda every, cls: every.E.update(cls, every.doc_id(), body="b", value="v"),
    "fetch": lambda every, cls: next(every.E.fetch(cls, every.doc_id())),
    "delete": lambda every, cls: every.E.delete(cls, every.doc_id()),
}


class TestEveryRefusal:
    @pytest.mark.parametrize("operation", REFUSING)
    @pytest.mark.parametrize("lacking", [0, -1], ids=["first key", "last key"])
    def test_a_document_class_whose_id_keys_lack_a_key_of_the_engine(self, every, recorder, operation, lacking):
        # its identifiers would name no document the engine could read or delete again
        missing = every.keys[lacking]
        cls = keyed(*[key for key in every.keys if key != missing], "other")
        with pytest.raises(ValueError) as refused:
            REFUSING[operation](every, cls)
        assert str(refused.value).startswith(
            f"Keyed.id_keys {cls.id_keys!r} lacks {missing!r}, which {every.E.__name__}"
        )
        assert recorder.calls == []

    def test_id_keys_in_another_order_and_with_more_keys_are_accepted(self, every, recorder):
        cls = keyed("extra", *reversed(every.keys))
        assert every.E.get(cls, every.doc_id())["_id"] == every.doc_id()

    @pytest.mark.parametrize("id_keys", [None, "absent"])
    def test_a_document_class_that_names_no_keys_is_taken_at_its_word(self, every, recorder, id_keys):
        cls = type("Plain", (Doc,), {} if id_keys == "absent" else {"id_keys": None})
        assert every.E.get(cls, every.doc_id())["_id"] == every.doc_id()


# the engines whose create answers the identifier it is given: a document's own fields
GIVEN_ID = [every for every in EVERY if not engines.BY_NAME[every.name].learns_id]


@pytest.mark.parametrize("every", GIVEN_ID, ids=repr, indirect=True)
class TestCreateWithItsIdentifier:
    @pytest.mark.parametrize("position", [0, -1], ids=["first key", "last key"])
    def test_an_identifier_of_another_document_is_refused(self, every, recorder, position):
        values = every.doc_id().split(":")
        key, own = every.keys[position], values[position]
        values[position] = "other"
        with pytest.raises(ValueError) as refused:
            every.E.create(keyed(*every.keys), creatable(every), ":".join(values))
        assert str(refused.value).startswith(
            f"doc_id names {key!r} 'other', the document to create holds {own!r} (Keyed, {every.E.__name__})"
        )
        # it would create one document and answer the identifier of another
        assert recorder.names() == ["get_connection", "id_to_dict"]

    def test_the_identifier_of_the_document_is_answered(self, every, recorder):
        doc_id = type("Id", (str,), {})(every.doc_id())
        assert every.E.create(keyed(*every.keys), creatable(every), doc_id) is doc_id
        assert recorder.names()[:2] == ["get_connection", "id_to_dict"]
        assert recorder.names()[-1].startswith("create_")


# the engines that keep one text field as it is
TEXT_FIELD = {row.name: row.text_field for row in engines.ENGINES if row.text_field is not None}


def text_write(every, operation, value):
    """The write of `operation` that hands the engine `value` as its text field."""
    field = TEXT_FIELD[every.name]
    document = {**creatable(every), field: value}
    return {
        "create": lambda: every.E.create(Doc, document),
        "set": lambda: every.E.set(Doc, every.doc_id(), document),
        "update": lambda: every.E.update(Doc, every.doc_id(), **{field: value}),
    }[operation]


@pytest.mark.parametrize("every", [every for every in EVERY if every.name in TEXT_FIELD], ids=repr, indirect=True)
@pytest.mark.parametrize("operation", ["create", "set", "update"])
@pytest.mark.parametrize("value", [5, 1.5, {"text": "a"}, ["a", "b"], None, b"bytes"], ids=repr)
def test_a_text_field_that_is_not_text_is_refused(every, recorder, operation, value):
    # requests would form-encode a dictionary as its first key and a list as its last item
    field = TEXT_FIELD[every.name]
    call = text_write(every, operation, value)
    with pytest.raises(TypeError) as refused:
        call()
    assert str(refused.value) == (
        f"{field!r} of a FakeDocument document must be text for {every.E.__name__}, not {type(value).__name__}"
    )
    assert [name for name in recorder.names() if name not in ("get_connection", "id_to_dict")] == []


# whether an empty text would read back as no document, and is therefore refused on every write:
# a page or file that get, fetch and delete take for missing (a blank note is GitLab's to refuse)
EMPTY_TEXT_REFUSED = {"note": False, "wiki": True}
assert sorted(EMPTY_TEXT_REFUSED) == sorted(TEXT_FIELD)


@pytest.mark.parametrize("every", [every for every in EVERY if every.name in TEXT_FIELD], ids=repr, indirect=True)
@pytest.mark.parametrize("operation", ["create", "set", "update"])
@pytest.mark.parametrize(
    "empty",
    ["", type("Text", (str,), {})(""), type("TrueText", (str,), {"__bool__": lambda self: True})("")],
    # emptiness is the text's length: a subclass's own truth does not hide it
    ids=["str", "str subclass", "str subclass that is true"],
)
def test_an_empty_text_field_is_refused_where_it_would_read_back_as_no_document(every, recorder, operation, empty):
    field = TEXT_FIELD[every.name]
    call = text_write(every, operation, empty)
    if not EMPTY_TEXT_REFUSED[every.name]:
        recorder.answers[engines.BY_NAME[every.name].create] = {"id": 7}
        call()
        [write] = [c for c in recorder.calls if c[0] in WRITES]
        assert write[-1] == ""
        return
    with pytest.raises(ValueError) as refused:
        call()
    assert str(refused.value) == (
        f"{field!r} of a FakeDocument document must not be empty for {every.E.__name__}: GitLab would keep the "
        "empty text, which reads back as no document"
    )
    assert [name for name in recorder.names() if name not in ("get_connection", "id_to_dict")] == []
