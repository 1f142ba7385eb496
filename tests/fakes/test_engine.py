"""GitlabMilestoneEngine: the six class methods the framework calls, against recording fakes.

Unless a test says otherwise, `get_connection` hands out a recording client whose methods
only record their arguments, so the calls below are the engine's own.
"""

import collections.abc
import json
import weakref

import pytest

from norv_quib_engine_gitlab import ostrel
from recording_fakes import FakeDocument as Doc
from recording_fakes import RecordingDict, RecordingMapping, recording_client

E = ostrel.GitlabMilestoneEngine

ClientFake = recording_client(
    "ClientFake",
    ["create_milestone", "update_milestone", "get_milestone", "delete_milestone", "on_milestone_validated"],
)

IDENTITY = {"target": "proj", "name": "v1"}


@pytest.fixture
def client(recorder):
    connected = ClientFake()
    recorder.handlers["get_connection"] = lambda cls, document_class: connected
    return connected


def store(recorder, fields):
    """What the next get_milestone calls answer: the stored text of `fields`."""
    recorder.answers["get_milestone"] = json.dumps(fields)
    return recorder.answers["get_milestone"]


def recording_ids(recorder):
    """id_to_dict answers a RecordingDict, so that every subscript and update shows."""
    recorder.handlers["id_to_dict"] = lambda doc_id: RecordingDict(
        target=str(doc_id).partition(":")[0], name=str(doc_id).partition(":")[2]
    )


# --- create ----------------------------------------------------------------------------------


class TestCreate:
    def test_calls_and_result(self, client, recorder):
        db_content = {"target": "proj", "name": "v1", "body": "b"}
        doc_id = object()
        assert E.create(Doc, db_content, doc_id) is doc_id
        assert recorder.calls == [
            ("get_connection", E, Doc),
            ("db_to_content", Doc, db_content),
            ("create_milestone", "proj", "v1", json.dumps(db_content)),
        ]
        assert recorder.raw_of("db_to_content")[0][2] is db_content

    def test_without_doc_id_returns_none(self, client, recorder):
        recorder.answers["create_milestone"] = "ignored"
        assert E.create(Doc, {"target": "proj", "name": "v1"}) is None

    def test_document_dictionary_subclass_is_read_with_its_own_subscript(self, client, recorder):
        db_content = RecordingDict(name="v1", target="proj")
        E.create(Doc, db_content, "proj:v1")
        assert recorder.names() == ["get_connection", "doc[]", "doc[]", "db_to_content", "create_milestone"]
        assert recorder.calls[1:3] == [("doc[]", "target"), ("doc[]", "name")]

    @pytest.mark.parametrize("missing", ["target", "name"])
    def test_missing_key_raises_after_connecting_and_sends_nothing(self, client, recorder, missing):
        db_content = dict(IDENTITY)
        del db_content[missing]
        with pytest.raises(KeyError) as caught:
            E.create(Doc, db_content, "x")
        assert caught.value.args == (missing,)
        assert recorder.names() == ["get_connection"]


# --- get -------------------------------------------------------------------------------------


class TestGet:
    def test_found_document(self, client, recorder):
        text = store(recorder, {"status": "opened", "body": "b"})
        doc_id = "proj:v1"
        result = E.get(Doc, doc_id)
        assert recorder.calls == [
            ("get_connection", E, Doc),
            ("id_to_dict", doc_id),
            ("get_milestone", "proj", "v1"),
            ("content_to_dict", Doc, text, IDENTITY),
        ]
        assert list(result.items()) == [
            ("target", "proj"), ("name", "v1"), ("status", "opened"), ("body", "b"), ("_id", doc_id)
        ]
        assert result is recorder.raw_of("content_to_dict")[0][3]

    def test_document_dictionary_subclass_uses_its_own_methods(self, client, recorder):
        recording_ids(recorder)
        store(recorder, {"status": "opened"})
        doc_id = object()
        result = E.get(Doc, doc_id)
        assert type(result) is RecordingDict
        assert recorder.names() == [
            "get_connection", "id_to_dict", "doc[]", "doc[]", "get_milestone", "content_to_dict",
            "doc.update", "doc[]=",
        ]
        assert recorder.calls[6] == ("doc.update", {"status": "opened"}, {})
        assert recorder.raw[7] == ("doc[]=", "_id", doc_id)

    def test_stored_fields_win_over_identifying_keys_and_id_is_set_last(self, client, recorder):
        store(recorder, {"_id": "old", "target": "elsewhere"})
        assert list(E.get(Doc, "proj:v1").items()) == [("target", "elsewhere"), ("name", "v1"), ("_id", "proj:v1")]

    @pytest.mark.parametrize("stored", [{}, "", None, 0], ids=repr)
    def test_missing_document_gives_a_new_empty_dict(self, client, recorder, stored):
        recorder.answers["get_milestone"] = stored
        first = E.get(Doc, "proj:v1")
        second = E.get(Doc, "proj:v1")
        assert type(first) is dict and first == {}
        assert first is not second and first is not stored
        assert recorder.names() == ["get_connection", "id_to_dict", "get_milestone"] * 2

    @pytest.mark.parametrize("missing", ["target", "name"])
    def test_identifier_without_a_key_raises(self, client, recorder, missing):
        identity = dict(IDENTITY)
        del identity[missing]
        recorder.handlers["id_to_dict"] = lambda doc_id: identity
        with pytest.raises(KeyError):
            E.get(Doc, "proj:v1")
        assert recorder.names() == ["get_connection", "id_to_dict"]


# --- set -------------------------------------------------------------------------------------


class TestSet:
    def test_addresses_the_milestone_by_identifier_and_sends_no_state_event(self, client, recorder):
        db_content = {"target": "other", "name": "other", "status": "closed", "validated": True}
        doc_id = object()
        recorder.handlers["id_to_dict"] = lambda _: dict(IDENTITY)
        assert E.set(Doc, doc_id, db_content) is doc_id
        assert recorder.calls == [
            ("get_connection", E, Doc),
            ("id_to_dict", doc_id),
            ("db_to_content", Doc, db_content),
            ("update_milestone", "proj", "v1", json.dumps(db_content)),
        ]

    def test_document_dictionary_subclass(self, client, recorder):
        recording_ids(recorder)
        E.set(Doc, "proj:v1", {})
        assert recorder.names() == ["get_connection", "id_to_dict", "db_to_content", "doc[]", "doc[]", "update_milestone"]


# --- update ----------------------------------------------------------------------------------


class TestUpdate:
    def test_whole_sequence_with_clean_up(self, client, recorder):
        recording_ids(recorder)
        text = store(recorder, {"status": "opened", "validated": False, "body": "old"})
        doc_id = "proj:v1"
        result = E.update(Doc, doc_id, status="closed", validated=True, body="new")
        merged = {"target": "proj", "name": "v1", "status": "closed", "validated": True, "body": "new"}
        assert recorder.calls == [
            ("get_connection", E, Doc),
            ("id_to_dict", doc_id),
            ("doc[]", "target"),
            ("doc[]", "name"),
            ("doc[]", "target"),
            ("doc[]", "name"),
            ("get_milestone", "proj", "v1"),
            ("content_to_dict", Doc, text, IDENTITY),
            ("doc.update", {"status": "opened", "validated": False, "body": "old"}, {}),
            ("doc[]=", "target", "proj"),
            ("doc[]=", "name", "v1"),
            ("doc.update", {"status": "closed", "validated": True, "body": "new"}),
            ("doc[]", "target"),
            ("doc[]", "name"),
            ("on_milestone_validated", "proj", "v1"),
            ("db_to_content", Doc, merged),
            ("doc[]", "target"),
            ("doc[]", "name"),
            ("update_milestone", "proj", "v1", json.dumps(merged), "close"),
            # the fresh read, with a connection of its own
            ("get_connection", E, Doc),
            ("id_to_dict", doc_id),
            ("doc[]", "target"),
            ("doc[]", "name"),
            ("get_milestone", "proj", "v1"),
            ("content_to_dict", Doc, text, IDENTITY),
            ("doc.update", {"status": "opened", "validated": False, "body": "old"}, {}),
            ("doc[]=", "_id", doc_id),
        ]
        assert result is recorder.raw_of("content_to_dict")[1][3]

    @pytest.mark.parametrize(
        "stored, requested, event",
        [
            ("opened", "closed", "close"),
            ("closed", "opened", "activate"),
            ("opened", "opened", ""),
            ("closed", "closed", ""),
            ("opened", "reopened", ""),
            ("Opened", "closed", ""),
            ("closed", "Opened", ""),
            (None, "closed", ""),
            ("opened", None, ""),
        ],
    )
    def test_state_event_from_stored_and_requested_status(self, client, recorder, stored, requested, event):
        store(recorder, {"status": stored})
        E.update(Doc, "proj:v1", status=requested)
        assert recorder.of("update_milestone")[0][4] == event

    @pytest.mark.parametrize(
        "stored, keywords, event",
        [
            ({}, {"status": "closed"}, ""),
            ({"status": "opened"}, {}, ""),
            ({}, {}, ""),
        ],
        ids=["nothing-stored", "no-keyword", "neither"],
    )
    def test_state_event_when_a_status_is_absent(self, client, recorder, stored, keywords, event):
        store(recorder, stored)
        E.update(Doc, "proj:v1", **keywords)
        assert recorder.of("update_milestone")[0][4] == event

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
            ({"validated": False}, {}, False),
            ({}, {}, False),
        ],
    )
    def test_validation_clean_up_runs_only_on_the_change_to_validated(self, client, recorder, stored, keywords, runs):
        store(recorder, stored)
        E.update(Doc, "proj:v1", **keywords)
        names = recorder.names()
        if runs:
            # before the write, and before the new text is made
            assert names.index("on_milestone_validated") < names.index("db_to_content") < names.index("update_milestone")
            assert recorder.of("on_milestone_validated") == [("on_milestone_validated", "proj", "v1")]
        else:
            assert "on_milestone_validated" not in names

    def test_failing_clean_up_leaves_the_milestone_unwritten(self, client, recorder):
        error = RuntimeError("merge refused")
        recorder.fail("on_milestone_validated", error)
        store(recorder, {"validated": False})
        with pytest.raises(RuntimeError) as caught:
            E.update(Doc, "proj:v1", validated=True)
        assert caught.value is error
        assert recorder.names()[-1] == "on_milestone_validated"

    def test_merge_order_and_identifier_kept(self, client, recorder):
        store(recorder, {"target": "elsewhere", "name": "renamed", "a": 1, "b": 2})
        E.update(Doc, "proj:v1", b=3, c=4)
        assert list(recorder.of("db_to_content")[0][2].items()) == [
            ("target", "proj"), ("name", "v1"), ("a", 1), ("b", 3), ("c", 4)
        ]
        assert recorder.of("update_milestone")[0][1:3] == ("proj", "v1")

    def test_keywords_are_not_passed_to_the_client(self, client, recorder):
        store(recorder, {"status": "closed"})
        E.update(Doc, "proj:v1", status="opened", state_event="close", extra=1)
        (call,) = recorder.raw_of("update_milestone")
        assert len(call) == 5 and not isinstance(call[-1], dict)
        assert call[4] == "activate"

    def test_after_a_failed_read_it_still_merges_writes_and_reads_back(self, client, recorder):
        not_found = {}
        recorder.answers["get_milestone"] = not_found
        result = E.update(Doc, "proj:v1", status="closed")
        assert recorder.raw_of("content_to_dict")[0][2] is not_found
        assert recorder.of("update_milestone") == [
            ("update_milestone", "proj", "v1", json.dumps({"target": "proj", "name": "v1", "status": "closed"}), "")
        ]
        assert result == {} and type(result) is dict

    def test_stored_mapping_answers_get(self, client, recorder):
        recorder.handlers["content_to_dict"] = lambda *args: RecordingMapping({"status": "opened", "validated": 0})
        E.update(Doc, "proj:v1", status="closed", validated=True)
        reads = [call for call in recorder.calls if call[0].startswith("data.")]
        assert reads[-2:] == [("data.get", "validated", False), ("data.get", "status", "")]
        assert "data.keys" in recorder.names()
        assert recorder.of("update_milestone")[0][4] == "close"
        assert len(recorder.of("on_milestone_validated")) == 1

    def test_returns_what_cls_get_returns(self, client, recorder):
        answer = object()

        class Engine(E):
            @classmethod
            def get(cls, document_class, doc_id):
                recorder.record("own get", cls, document_class, doc_id)
                return answer

        doc_id = object()
        assert Engine.update(Doc, doc_id, status="closed") is answer
        assert recorder.calls[-1] == ("own get", Engine, Doc, doc_id)
        assert recorder.names().count("get_connection") == 1

    @pytest.mark.parametrize(
        "keywords, key",
        [
            ({"target": "elsewhere"}, "target"),
            ({"name": "v2"}, "name"),
            ({"name": "v2", "target": "elsewhere"}, "target"),
            ({"target": "proj", "name": "v2"}, "name"),
            ({"target": 0}, "target"),
        ],
    )
    def test_keywords_that_name_another_milestone_are_refused(self, client, recorder, keywords, key):
        recording_ids(recorder)
        store(recorder, {})
        with pytest.raises(ValueError) as caught:
            E.update(Doc, "proj:v1", status="closed", **keywords)
        assert str(caught.value) == f"keyword {key!r} does not match the document identifier"
        assert caught.value.args == (f"keyword {key!r} does not match the document identifier",)
        assert recorder.calls == [
            ("get_connection", E, Doc),
            ("id_to_dict", "proj:v1"),
            ("doc[]", "target"),
            ("doc[]", "name"),
        ]

    def test_keywords_equal_to_the_identifier_are_accepted(self, client, recorder):
        class Same(str):
            pass

        target, name = Same("proj"), Same("v1")
        store(recorder, {})
        E.update(Doc, "proj:v1", target=target, name=name)
        (merged,) = recorder.raw_of("db_to_content")
        assert merged[2]["target"] is target and merged[2]["name"] is name
        assert recorder.of("update_milestone")[0][1:3] == ("proj", "v1")

    def test_comparison_is_keyword_value_against_kept_value(self, client, recorder):
        log = []

        class Probe:
            def __ne__(self, other):
                log.append(other)
                return False

        store(recorder, {})
        E.update(Doc, "proj:v1", target=Probe())
        assert log == ["proj"]


# --- fetch -----------------------------------------------------------------------------------


class TestFetch:
    def test_calling_it_calls_nothing(self, client, recorder):
        generator = E.fetch(Doc, "proj:v1", "proj:v2")
        assert isinstance(generator, collections.abc.Generator)
        assert recorder.calls == []

    def test_without_identifiers_it_connects_at_the_first_step_and_finishes(self, client, recorder):
        generator = E.fetch(Doc)
        with pytest.raises(StopIteration):
            next(generator)
        assert recorder.calls == [("get_connection", E, Doc)]

    def test_yields_stored_documents_in_order_and_skips_empty_ones(self, client, recorder):
        texts = {"v1": json.dumps({"n": 1}), "v2": "", "v3": json.dumps({"n": 3})}
        recorder.handlers["get_milestone"] = lambda target, name: texts[name]
        generator = E.fetch(Doc, "proj:v1", "proj:v2", "proj:v3")
        first = next(generator)
        assert first == ("proj:v1", {"target": "proj", "name": "v1", "n": 1, "_id": "proj:v1"})
        assert recorder.names() == ["get_connection", "id_to_dict", "get_milestone", "content_to_dict"]
        second = next(generator)
        assert second == ("proj:v3", {"target": "proj", "name": "v3", "n": 3, "_id": "proj:v3"})
        with pytest.raises(StopIteration):
            next(generator)
        assert recorder.calls == [
            ("get_connection", E, Doc),
            ("id_to_dict", "proj:v1"),
            ("get_milestone", "proj", "v1"),
            ("content_to_dict", Doc, texts["v1"], {"target": "proj", "name": "v1"}),
            ("id_to_dict", "proj:v2"),
            ("get_milestone", "proj", "v2"),
            ("id_to_dict", "proj:v3"),
            ("get_milestone", "proj", "v3"),
            ("content_to_dict", Doc, texts["v3"], {"target": "proj", "name": "v3"}),
        ]
        # a yielded dictionary is never touched again
        assert first[1] == {"target": "proj", "name": "v1", "n": 1, "_id": "proj:v1"}
        assert first[1] is not second[1]

    @pytest.mark.parametrize("stored", [{}, "", None, 0, []], ids=repr)
    def test_every_false_stored_text_is_skipped(self, client, recorder, stored):
        recorder.answers["get_milestone"] = stored
        assert list(E.fetch(Doc, "proj:v1", "proj:v2")) == []
        assert recorder.names().count("content_to_dict") == 0

    def test_identifier_objects_are_yielded_as_given(self, client, recorder):
        store(recorder, {"a": 1})
        ids = [object(), object()]
        recorder.handlers["id_to_dict"] = lambda doc_id: dict(IDENTITY)
        pairs = list(E.fetch(Doc, *ids))
        assert [pair[0] for pair in pairs] == ids
        assert all(type(pair) is tuple and pair[1]["_id"] is pair[0] for pair in pairs)

    def test_document_dictionary_subclass(self, client, recorder):
        recording_ids(recorder)
        store(recorder, {"a": 1})
        ((doc_id, doc_dict),) = list(E.fetch(Doc, "proj:v1"))
        assert type(doc_dict) is RecordingDict
        assert recorder.names() == [
            "get_connection", "id_to_dict", "doc[]", "doc[]", "get_milestone", "content_to_dict", "doc.update", "doc[]=",
        ]

    def test_an_exception_ends_the_iteration(self, client, recorder):
        error = RuntimeError("502")
        calls = iter([None, error])

        def get_milestone(target, name):
            failure = next(calls)
            if failure:
                raise failure
            return json.dumps({"a": 1})

        recorder.handlers["get_milestone"] = get_milestone
        generator = E.fetch(Doc, "proj:v1", "proj:v2", "proj:v3")
        next(generator)
        with pytest.raises(RuntimeError) as caught:
            next(generator)
        assert caught.value is error
        with pytest.raises(StopIteration):
            next(generator)
        assert recorder.names().count("id_to_dict") == 2

    def test_the_connection_is_kept_until_the_iteration_ends(self, recorder):
        connections = []

        def connect(cls, document_class):
            connections.append(ClientFake())
            return connections[-1]

        recorder.handlers["get_connection"] = connect
        store(recorder, {"a": 1})
        generator = E.fetch(Doc, "proj:v1", "proj:v2")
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
    def test_found_document_is_deleted_by_its_identifier(self, client, recorder):
        text = store(recorder, {"target": "elsewhere", "name": "renamed"})
        recorder.answers["delete_milestone"] = False  # the client's answer is dropped
        doc_id = "proj:v1"
        assert E.delete(Doc, doc_id) is None
        assert recorder.calls == [
            ("get_connection", E, Doc),
            ("get_connection", E, Doc),
            ("id_to_dict", doc_id),
            ("get_milestone", "proj", "v1"),
            ("content_to_dict", Doc, text, IDENTITY),
            ("id_to_dict", doc_id),
            ("delete_milestone", "proj", "v1"),
        ]

    @pytest.mark.parametrize("stored", [{}, "", None], ids=repr)
    def test_missing_document_sends_nothing(self, client, recorder, stored):
        recorder.answers["get_milestone"] = stored
        assert E.delete(Doc, "proj:v1") is None
        assert recorder.names() == ["get_connection", "get_connection", "id_to_dict", "get_milestone"]

    def test_found_or_not_is_what_cls_get_says(self, client, recorder):
        class Engine(E):
            answer = {}

            @classmethod
            def get(cls, document_class, doc_id):
                recorder.record("own get", doc_id)
                return cls.answer

        Engine.delete(Doc, "proj:v1")
        assert recorder.names() == ["get_connection", "own get"]
        recorder.calls.clear()
        Engine.answer = {"anything": 1}
        Engine.delete(Doc, "proj:v1")
        assert recorder.names() == ["get_connection", "own get", "id_to_dict", "delete_milestone"]

    def test_document_dictionary_subclass(self, client, recorder):
        recording_ids(recorder)
        store(recorder, {"a": 1})
        E.delete(Doc, "proj:v1")
        assert recorder.names()[-4:] == ["id_to_dict", "doc[]", "doc[]", "delete_milestone"]


# --- class attributes read at each call ------------------------------------------------------


class TestSubclassValues:
    def test_own_connection_and_text_conversion_take_effect_in_every_method(self, recorder):
        own_client = ClientFake()

        class Engine(E):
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

        recorder.answers["get_milestone"] = "stored"
        Engine.create(Doc, dict(IDENTITY))
        Engine.get(Doc, "proj:v1")
        Engine.set(Doc, "proj:v1", {})
        Engine.update(Doc, "proj:v1", status="closed")
        list(Engine.fetch(Doc, "proj:v1"))
        Engine.delete(Doc, "proj:v1")
        names = recorder.names()
        assert "get_connection" not in names and "db_to_content" not in names and "content_to_dict" not in names
        assert recorder.of("own connection") == [("own connection", Engine)] * 8
        assert recorder.of("create_milestone") == [("create_milestone", "proj", "v1", "own text")]
        assert recorder.of("update_milestone") == [
            ("update_milestone", "proj", "v1", "own text"),
            ("update_milestone", "proj", "v1", "own text", "close"),
        ]

    def test_default_connection_follows_the_subclass_connector(self, recorder):
        class Engine(E):
            engine_connector = ClientFake

        Engine.create(Doc, dict(IDENTITY))
        assert recorder.names() == ["get_connection", "db_to_content", "create_milestone"]


# --- through the real client -----------------------------------------------------------------


class TestThroughTheClient:
    """The default connection: a GitlabMilestoneEngineClient over the recording base."""

    def test_update_closes_the_milestone(self, recorder):
        recorder.respond("get", 200, {"description": json.dumps({"status": "opened"})})
        recorder.respond("get", 200, {"description": json.dumps({"status": "closed"})})
        result = E.update(Doc, "proj:v1", status="closed")
        (put,) = recorder.of("requests.put")
        assert put[3] == [
            ("title", "v1"),
            ("description", json.dumps({"target": "proj", "name": "v1", "status": "closed"})),
            ("state_event", "close"),
        ]
        assert result == {"target": "proj", "name": "v1", "status": "closed", "_id": "proj:v1"}

    def test_get_of_an_unknown_milestone(self, recorder):
        recorder.respond("get", 404, {"message": "404 Not found"})
        assert E.get(Doc, "proj:v1") == {}
        assert "content_to_dict" not in recorder.names()

    def test_create_posts_the_text_of_the_document(self, recorder):
        E.create(Doc, {"target": "proj", "name": "v1", "body": "b"})
        (post,) = recorder.of("requests.post")
        assert post[3] == [("title", "v1"), ("description", json.dumps({"target": "proj", "name": "v1", "body": "b"}))]
        assert recorder.names()[-1] == "create_merge_request"

    def test_delete_of_a_found_milestone(self, recorder):
        recorder.respond("get", 200, {"description": json.dumps({"a": 1})})
        E.delete(Doc, "proj:v1")
        assert recorder.names()[-4:] == [
            "requests.delete", "get_milestone_id_from_name.cache_clear", "get_milestone_branch_name", "delete_branch"
        ]


# --- evaluation order ------------------------------------------------------------------------


class Traced(type):
    """Records every look-up of a method name on the engine class as "cls.<name>"."""

    def __getattribute__(cls, name):
        if not name.startswith("_"):
            type.__getattribute__(cls, "_recorder").record("cls." + name)
        return type.__getattribute__(cls, name)


class TracedClient(ClientFake):
    def __getattribute__(self, name):
        if not name.startswith("_"):
            object.__getattribute__(self, "_recorder").record("db_con." + name)
        return object.__getattribute__(self, name)


def T(*names):
    return list(names)


GET_TRACE = T("cls.get_connection", "get_connection", "id_to_dict", "db_con.get_milestone", "doc[]", "doc[]",
              "get_milestone", "cls.content_to_dict", "content_to_dict", "doc.update", "doc[]=")


class TestEvaluationOrder:
    """Each callable is looked up before its arguments are evaluated, left to right, and
    every method name is looked up on `cls` or the connection at each use."""

    @pytest.fixture
    def engine(self, recorder):
        recording_ids(recorder)
        store(recorder, {"status": "opened"})
        connection = TracedClient()
        connection._recorder = recorder
        recorder.handlers["get_connection"] = lambda cls, document_class: connection
        engine = Traced("TracedEngine", (E,), {"_recorder": recorder})
        return engine

    @pytest.mark.parametrize(
        "call, trace",
        [
            (lambda e: e.create(Doc, RecordingDict(IDENTITY), "x"),
             T("cls.get_connection", "get_connection", "doc[]", "doc[]", "cls.db_to_content", "db_to_content",
               "db_con.create_milestone", "create_milestone")),
            (lambda e: e.get(Doc, "proj:v1"), GET_TRACE),
            (lambda e: e.set(Doc, "proj:v1", {}),
             T("cls.get_connection", "get_connection", "id_to_dict", "cls.db_to_content", "db_to_content",
               "db_con.update_milestone", "doc[]", "doc[]", "update_milestone")),
            (lambda e: e.update(Doc, "proj:v1", status="closed", validated=True),
             T("cls.get_connection", "get_connection", "id_to_dict", "doc[]", "doc[]",
               "db_con.get_milestone", "doc[]", "doc[]", "get_milestone", "cls.content_to_dict", "content_to_dict",
               "doc.update", "doc[]=", "doc[]=", "doc.update",
               "db_con.on_milestone_validated", "doc[]", "doc[]", "on_milestone_validated",
               "cls.db_to_content", "db_to_content", "db_con.update_milestone", "doc[]", "doc[]", "update_milestone",
               "cls.get") + GET_TRACE),
            (lambda e: list(e.fetch(Doc, "proj:v1")), GET_TRACE),
            (lambda e: e.delete(Doc, "proj:v1"),
             T("cls.get_connection", "get_connection", "cls.get") + GET_TRACE
             + T("id_to_dict", "db_con.delete_milestone", "doc[]", "doc[]", "delete_milestone")),
        ],
        ids=["create", "get", "set", "update", "fetch", "delete"],
    )
    def test_trace(self, engine, recorder, call, trace):
        call(engine)
        names = recorder.names()
        assert names[0].startswith("cls.")  # the method itself, looked up by the test
        assert names[1:] == trace
