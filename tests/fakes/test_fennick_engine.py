"""The note engine of norv_quib_engine_gitlab.fennick against recording fakes:
GitlabIssueDiscussionNoteEngine's six class methods.

Unless a test says otherwise, `get_connection` hands out a client whose methods only record,
so the calls below are the engine's own.
"""

import pytest

import engines
from norv_quib_engine_gitlab import fennick
from recording_fakes import FakeDocument as Doc
from recording_fakes import RecordingDict, client_fake

E = fennick.GitlabIssueDiscussionNoteEngine

ClientFake = client_fake(engines.BY_NAME["note"])

KEYS = engines.BY_NAME["note"].id_keys
COORDINATES = ("proj", "Bug", "d1", 7)
DOC_ID = "proj:Bug:d1:7"


def identity():
    return dict(zip(KEYS, COORDINATES))


@pytest.fixture
def client(recorder):
    connected = ClientFake()
    recorder.handlers["get_connection"] = lambda cls, document_class: connected
    recorder.handlers["id_to_dict"] = lambda doc_id: RecordingDict(zip(KEYS, COORDINATES))
    recorder.answers["get_note"] = "stored text"
    return connected


GET_CALLS = [
    ("get_connection", E, Doc),
    ("id_to_dict", DOC_ID),
    ("doc[]", "target"),
    ("doc[]", "mission"),
    ("doc[]", "dialog_id"),
    ("doc[]", "turn_id"),
    ("get_note", *COORDINATES),
    ("doc[]=", "body", "stored text"),
    ("doc[]=", "_id", DOC_ID),
    ("doc[]", "body"),
]


# --- create ----------------------------------------------------------------------------------


class TestCreate:
    def test_creates_the_note_and_makes_the_identifier_from_its_id(self, client, recorder):
        recorder.answers["create_note"] = {"id": 12, "body": "text"}
        recorder.handlers["dict_to_id"] = lambda doc_dict: "new id"
        db_content = RecordingDict(body="text", dialog_id="d1", mission="Bug", target="proj", extra="x")
        assert E.create(Doc, db_content, "ignored id") == "new id"
        assert recorder.calls == [
            ("get_connection", E, Doc),
            ("doc[]", "target"),
            ("doc[]", "mission"),
            ("doc[]", "dialog_id"),
            ("doc[]", "body"),
            ("create_note", "proj", "Bug", "d1", "text"),
            ("doc[]", "target"),
            ("doc[]", "mission"),
            ("doc[]", "dialog_id"),
            ("dict_to_id", {"target": "proj", "mission": "Bug", "dialog_id": "d1", "turn_id": 12}),
        ]
        (made,) = recorder.raw_of("dict_to_id")
        assert type(made[1]) is dict and list(made[1]) == list(KEYS)

    def test_without_doc_id_the_identifier_is_made_all_the_same(self, client, recorder):
        recorder.answers["create_note"] = {"id": 12}
        recorder.handlers["dict_to_id"] = lambda doc_dict: tuple(doc_dict.values())
        assert E.create(Doc, {"target": "proj", "mission": "Bug", "dialog_id": "d1", "body": "t"}) == (
            "proj",
            "Bug",
            "d1",
            12,
        )

    @pytest.mark.parametrize("missing", ["target", "mission", "dialog_id", "body"])
    def test_a_missing_key_raises_before_the_note_is_made(self, client, recorder, missing):
        db_content = {key: "x" for key in ("target", "mission", "dialog_id", "body") if key != missing}
        with pytest.raises(KeyError) as caught:
            E.create(Doc, db_content)
        assert caught.value.args == (missing,)
        assert recorder.names() == ["get_connection"]

    def test_an_answer_without_id_raises_after_the_note_is_made(self, client, recorder):
        recorder.answers["create_note"] = {"commands_changes": {}}
        with pytest.raises(KeyError, match="'id'"):
            E.create(Doc, {"target": "proj", "mission": "Bug", "dialog_id": "d1", "body": "t"})
        assert recorder.names()[-1] == "create_note"


# --- get and fetch ---------------------------------------------------------------------------


class TestGet:
    def test_a_stored_note_gives_the_identifier_dictionary_with_body_and_id(self, client, recorder):
        result = E.get(Doc, DOC_ID)
        assert recorder.calls == GET_CALLS
        assert type(result) is RecordingDict
        assert list(result.items()) == [*identity().items(), ("body", "stored text"), ("_id", DOC_ID)]

    @pytest.mark.parametrize("stored", ["", None, 0, []], ids=repr)
    def test_a_missing_or_empty_note_gives_a_new_empty_dict(self, client, recorder, stored):
        recorder.answers["get_note"] = stored
        first, second = E.get(Doc, DOC_ID), E.get(Doc, DOC_ID)
        assert type(first) is dict and first == {} and first is not second
        # the dictionary from id_to_dict was filled all the same
        assert recorder.calls[-3:] == [("doc[]=", "body", stored), ("doc[]=", "_id", DOC_ID), ("doc[]", "body")]

    @pytest.mark.parametrize("missing", KEYS)
    def test_an_identifier_without_a_coordinate_raises_before_reading(self, client, recorder, missing):
        recorder.handlers["id_to_dict"] = lambda doc_id: {k: v for k, v in identity().items() if k != missing}
        with pytest.raises(KeyError) as caught:
            E.get(Doc, DOC_ID)
        assert caught.value.args == (missing,)
        assert "get_note" not in recorder.names()


class TestFetch:
    def test_pairs_in_order_skipping_missing_and_empty_notes(self, client, recorder):
        notes = {"a": "first", "b": "", "c": None, "d": "fourth"}
        recorder.handlers["id_to_dict"] = lambda doc_id: {
            "target": "p",
            "mission": "m",
            "dialog_id": "x",
            "turn_id": doc_id,
        }
        recorder.handlers["get_note"] = lambda *coordinates: notes[coordinates[3]]
        pairs = list(E.fetch(Doc, "a", "b", "c", "d"))
        assert [(doc_id, doc_dict["body"], doc_dict["_id"]) for doc_id, doc_dict in pairs] == [
            ("a", "first", "a"),
            ("d", "fourth", "d"),
        ]
        assert recorder.names().count("get_connection") == 1
        assert [call[4] for call in recorder.of("get_note")] == ["a", "b", "c", "d"]

    def test_each_step_reads_one_note(self, client, recorder):
        generator = E.fetch(Doc, DOC_ID, DOC_ID)
        doc_id, doc_dict = next(generator)
        assert recorder.calls == GET_CALLS
        assert doc_id == DOC_ID and doc_dict["body"] == "stored text"
        assert generator.send("ignored")[0] == DOC_ID
        with pytest.raises(StopIteration):
            next(generator)


# --- set and update --------------------------------------------------------------------------

WRITE_CALLS = [
    ("doc[]", "target"),
    ("doc[]", "mission"),
    ("doc[]", "dialog_id"),
    ("doc[]", "turn_id"),
]


class TestSet:
    def test_writes_the_body_into_the_note_the_identifier_names(self, client, recorder):
        doc_id = object()
        db_content = {"target": "other", "mission": "Other", "dialog_id": "d9", "turn_id": 99, "body": "new"}
        assert E.set(Doc, doc_id, db_content) is doc_id
        assert recorder.calls == [
            ("get_connection", E, Doc),
            ("id_to_dict", doc_id),
            *WRITE_CALLS,
            ("update_note", *COORDINATES, "new"),
        ]

    def test_without_body_it_raises_before_writing(self, client, recorder):
        with pytest.raises(KeyError, match="'body'"):
            E.set(Doc, DOC_ID, {"target": "proj"})
        assert "update_note" not in recorder.names()


class TestUpdate:
    def test_writes_only_the_body_keyword_then_reads_back(self, client, recorder):
        recorder.answers["get_note"] = "new"
        result = E.update(Doc, DOC_ID, body="new", target="other", turn_id=99, status="closed")
        assert recorder.calls[:7] == [
            ("get_connection", E, Doc),
            ("id_to_dict", DOC_ID),
            *WRITE_CALLS,
            ("update_note", *COORDINATES, "new"),
        ]
        assert recorder.calls[7:] == [
            call if call[0] != "doc[]=" or call[1] != "body" else ("doc[]=", "body", "new") for call in GET_CALLS
        ]
        assert list(result.items()) == [*identity().items(), ("body", "new"), ("_id", DOC_ID)]

    def test_a_note_that_reads_back_empty_gives_an_empty_dict(self, client, recorder):
        recorder.answers["get_note"] = ""
        assert E.update(Doc, DOC_ID, body="x") == {}

    def test_without_body_it_raises_before_writing(self, client, recorder):
        with pytest.raises(KeyError, match="'body'"):
            E.update(Doc, DOC_ID, target="proj")
        assert "update_note" not in recorder.names()

    def test_the_closing_get_is_looked_up_on_the_class_reached(self, client, recorder):
        class Sub(E):
            @classmethod
            def get(cls, document_class, doc_id):
                return ("sub get", cls, document_class, doc_id)

        assert Sub.update(Doc, DOC_ID, body="x") == ("sub get", Sub, Doc, DOC_ID)


# --- delete ----------------------------------------------------------------------------------


class TestDelete:
    @pytest.mark.parametrize("deleted", [True, False])
    def test_a_stored_note_is_deleted_and_nothing_is_reported(self, client, recorder, deleted):
        recorder.answers["delete_note"] = deleted
        assert E.delete(Doc, DOC_ID) is None
        assert recorder.calls == [
            ("get_connection", E, Doc),
            *GET_CALLS,
            ("id_to_dict", DOC_ID),
            *WRITE_CALLS,
            ("delete_note", *COORDINATES),
        ]


# --- the engine with its own client ------------------------------------------------------------


def test_a_document_through_the_real_client(recorder):
    """The default get_connection makes a GitlabIssueDiscussionNoteEngineClient."""
    recorder.handlers["id_to_dict"] = lambda doc_id: dict(zip(KEYS, doc_id.split(":")))
    recorder.handlers["dict_to_id"] = lambda doc_dict: ":".join(str(value) for value in doc_dict.values())
    recorder.respond("post", 201, {"id": 12, "body": "text"})
    doc_id = E.create(Doc, {"target": "proj", "mission": "Bug", "dialog_id": "d1", "body": "text"})
    assert doc_id == "proj:Bug:d1:12"
    recorder.respond("get", 200, {"id": 12, "body": "text"})
    assert E.get(Doc, doc_id)["body"] == "text"
    recorder.respond("get", 404, {"message": "404 Not found"})
    assert E.get(Doc, doc_id) == {}
    urls = [call[1] for call in recorder.calls if call[0].startswith("requests.")]
    assert (
        urls
        == ["https://gitlab.test/api/v4/projects/42/issues/5/discussions/d1/notes"]
        + ["https://gitlab.test/api/v4/projects/42/issues/5/discussions/d1/notes/12"] * 2
    )
