"""The issue discussion engine of norv_quib_engine_gitlab.palomet against recording fakes:
GitlabIssueDiscussionEngine's six class methods.

Unless a test says otherwise, `get_connection` hands out a client whose methods only
record, and the identifier "proj:Bug:d1" stands for {"target": "proj", "mission": "Bug",
"dialog_id": "d1"}.
"""

import json

import pytest

import engines
from norv_quib_engine_gitlab import palomet
from recording_fakes import FakeDocument as Doc
from recording_fakes import RecordingDict, Response, client_fake

E = palomet.GitlabIssueDiscussionEngine

ClientFake = client_fake(engines.BY_NAME["discussion"])

KEYS = engines.BY_NAME["discussion"].id_keys
IDENTITY = {"target": "proj", "mission": "Bug", "dialog_id": "d1"}
DOC_ID = "proj:Bug:d1"
READ = ("get_discussion", "proj", "Bug", "d1")


@pytest.fixture(autouse=True)
def discussion_ids(recorder):
    recorder.handlers["id_to_dict"] = lambda doc_id: dict(zip(KEYS, doc_id.split(":")))


@pytest.fixture
def client(recorder):
    connected = ClientFake()
    recorder.handlers["get_connection"] = lambda cls, document_class: connected
    return connected


def store(recorder, fields):
    """The stored text that the next get_discussion calls answer."""
    recorder.answers["get_discussion"] = json.dumps(fields)
    return recorder.answers["get_discussion"]


def recording_ids(recorder):
    """id_to_dict answers a RecordingDict, so that every subscript and update shows."""
    recorder.handlers["id_to_dict"] = lambda doc_id: RecordingDict(zip(KEYS, doc_id.split(":")))


def get_calls(text, doc_dict=IDENTITY):
    return [("get_connection", E, Doc), ("id_to_dict", DOC_ID), READ, ("content_to_dict", Doc, text, doc_dict)]


# --- create ------------------------------------------------------------------------------------


class TestCreate:
    @pytest.mark.parametrize("given", [[], [None], ["ignored:id:x"]], ids=["no id", "None", "an id"])
    def test_opens_a_discussion_and_makes_the_identifier_from_its_id(self, client, recorder, given):
        recorder.answers["create_discussion"] = {"id": "d9", "notes": []}
        recorder.handlers["dict_to_id"] = lambda doc_dict: "the new id"
        db_content = RecordingDict(body="b", mission="Bug", target="proj")
        assert E.create(Doc, db_content, *given) == "the new id"
        assert recorder.calls == [
            ("get_connection", E, Doc),
            ("doc[]", "target"),
            ("doc[]", "mission"),
            ("db_to_content", Doc, db_content),
            ("create_discussion", "proj", "Bug", json.dumps(dict(db_content))),
            ("doc[]", "target"),
            ("doc[]", "mission"),
            ("dict_to_id", {"target": "proj", "mission": "Bug", "dialog_id": "d9"}),
        ]
        (identity,) = [call[1] for call in recorder.raw_of("dict_to_id")]
        assert type(identity) is dict and list(identity) == list(KEYS)

    @pytest.mark.parametrize("missing", ["target", "mission"])
    def test_missing_key_raises_after_connecting(self, client, recorder, missing):
        db_content = {key: "x" for key in ("target", "mission") if key != missing}
        with pytest.raises(KeyError) as caught:
            E.create(Doc, db_content)
        assert caught.value.args == (missing,)
        assert recorder.names() == ["get_connection"]

    def test_an_answer_without_id_raises_after_the_discussion_is_made(self, client, recorder):
        recorder.answers["create_discussion"] = {"message": "202 only quick actions"}
        with pytest.raises(KeyError):
            E.create(Doc, {"target": "proj", "mission": "Bug"})
        assert recorder.names()[-1] == "create_discussion"

    def test_with_its_own_client_the_post_answers_the_new_id(self, recorder):
        # the default get_connection makes a GitlabIssueDiscussionEngineClient
        recorder.respond("post", 201, {"id": "abc", "notes": [{"id": 7, "body": "{}"}]})
        recorder.handlers["dict_to_id"] = lambda doc_dict: ":".join(doc_dict.values())
        assert E.create(Doc, {"target": "proj", "mission": "Bug", "n": 1}) == "proj:Bug:abc"
        (post,) = recorder.of("requests.post")
        assert post[1:] == (
            "https://gitlab.test/api/v4/projects/42/issues/5/discussions",
            {"Authorization": "Bearer token-1"},
            [("body", '{"target": "proj", "mission": "Bug", "n": 1}')],
            12.5,
        )


# --- get ---------------------------------------------------------------------------------------


class TestGet:
    def test_found_document(self, client, recorder):
        text = store(recorder, {"body": "b"})
        result = E.get(Doc, DOC_ID)
        assert recorder.calls == get_calls(text)
        assert list(result.items()) == [*IDENTITY.items(), ("body", "b"), ("_id", DOC_ID)]
        assert result is recorder.raw_of("content_to_dict")[0][3]

    def test_keys_are_read_in_order_after_the_method(self, client, recorder):
        recording_ids(recorder)
        store(recorder, {"body": "b"})
        E.get(Doc, DOC_ID)
        assert recorder.calls[2:6] == [("doc[]", "target"), ("doc[]", "mission"), ("doc[]", "dialog_id"), READ]
        assert recorder.names()[6:] == ["content_to_dict", "doc.update", "doc[]="]

    @pytest.mark.parametrize("stored", ["", None, 0], ids=repr)
    def test_missing_or_empty_discussion_gives_a_new_empty_dict(self, client, recorder, stored):
        recorder.answers["get_discussion"] = stored
        first, second = E.get(Doc, DOC_ID), E.get(Doc, DOC_ID)
        assert type(first) is dict and first == {} and first is not second
        assert recorder.names() == ["get_connection", "id_to_dict", "get_discussion"] * 2


# --- set ---------------------------------------------------------------------------------------


class TestSet:
    def test_writes_the_discussion_the_identifier_names(self, client, recorder):
        db_content = {"target": "other", "mission": "Other", "dialog_id": "d2", "body": "b"}
        assert E.set(Doc, DOC_ID, db_content) == DOC_ID
        assert recorder.calls == [
            ("get_connection", E, Doc),
            ("id_to_dict", DOC_ID),
            ("db_to_content", Doc, db_content),
            ("update_discussion", "proj", "Bug", "d1", json.dumps(db_content)),
        ]


# --- update ------------------------------------------------------------------------------------


def written(recorder):
    (call,) = recorder.of("update_discussion")
    return call


class TestUpdate:
    def test_calls_in_order_and_returns_a_fresh_get(self, client, recorder):
        text = store(recorder, {"body": "old", "owner": "ana"})
        result = E.update(Doc, DOC_ID, body="new")
        merged = {**IDENTITY, "body": "new", "owner": "ana"}
        assert recorder.calls == [
            ("get_connection", E, Doc),
            ("id_to_dict", DOC_ID),
            READ,
            ("content_to_dict", Doc, text, IDENTITY),
            ("db_to_content", Doc, merged),
            ("update_discussion", "proj", "Bug", "d1", json.dumps(merged)),
        ] + get_calls(text)
        assert result == {**IDENTITY, "body": "old", "owner": "ana", "_id": DOC_ID}

    def test_identity_is_kept_then_stored_fields_then_keywords_are_merged(self, client, recorder):
        recording_ids(recorder)
        store(recorder, {"body": "old"})
        E.update(Doc, DOC_ID, body="new")
        names = recorder.names()
        assert names[: names.index("update_discussion") + 1] == [
            "get_connection",
            "id_to_dict",
            "doc[]",
            "doc[]",
            "doc[]",  # the identifier's "target", "mission" and "dialog_id", kept
            "doc[]",
            "doc[]",
            "doc[]",
            "get_discussion",
            "content_to_dict",
            "doc.update",
            "doc[]=",
            "doc[]=",
            "doc[]=",
            "doc.update",
            "db_to_content",
            "doc[]",
            "doc[]",
            "doc[]",
            "update_discussion",
        ]
        assert recorder.of("doc.update")[:2] == [("doc.update", {"body": "old"}, {}), ("doc.update", {"body": "new"})]

    def test_a_missing_discussion_is_merged_and_written_as_it_came(self, client, recorder):
        recorder.answers["get_discussion"] = ""
        assert E.update(Doc, DOC_ID, body="new") == {}
        assert recorder.of("content_to_dict")[0][2] == ""
        assert written(recorder) == ("update_discussion", "proj", "Bug", "d1", json.dumps({**IDENTITY, "body": "new"}))

    def test_a_failing_read_or_write_ends_it(self, client, recorder):
        recorder.fail("get_discussion", RuntimeError("500"))
        with pytest.raises(RuntimeError, match="500"):
            E.update(Doc, DOC_ID, body="new")
        assert "update_discussion" not in recorder.names()
        recorder.handlers.pop("get_discussion")
        recorder.fail("update_discussion", RuntimeError("400"))
        with pytest.raises(RuntimeError, match="400"):
            E.update(Doc, DOC_ID, body="new")
        assert recorder.names()[-1] == "update_discussion"

    def test_returns_what_the_classs_own_get_returns(self, client, recorder):
        answer, seen = {"fresh": True}, []

        class Sub(E):
            @classmethod
            def get(cls, document_class, doc_id):
                seen.append((cls, document_class, doc_id))
                return answer

        store(recorder, {})
        assert Sub.update(Doc, DOC_ID) is answer
        assert seen == [(Sub, Doc, DOC_ID)]


class TestUpdateIdentity:
    @pytest.mark.parametrize(
        "keywords, key",
        [
            ({"target": "other"}, "target"),
            ({"mission": "Other"}, "mission"),
            ({"dialog_id": "d2"}, "dialog_id"),
            ({"dialog_id": "d2", "target": "other"}, "target"),
            ({"target": "proj", "mission": "Bug", "dialog_id": None}, "dialog_id"),
        ],
    )
    def test_keyword_naming_another_discussion_is_refused_before_anything_is_called(
        self, client, recorder, keywords, key
    ):
        recording_ids(recorder)
        with pytest.raises(ValueError) as caught:
            E.update(Doc, DOC_ID, **keywords)
        named = dict(zip(KEYS, DOC_ID.split(":")))[key]
        refusal = (
            f"keyword {key!r} does not match the document identifier: {keywords[key]!r} given, the identifier "
            f"names {named!r} (FakeDocument, GitlabIssueDiscussionEngine)"
        )
        assert caught.value.args == (refusal,)
        assert recorder.names() == ["get_connection", "id_to_dict", "doc[]", "doc[]", "doc[]"]

    def test_keywords_equal_to_the_identifier_are_accepted(self, client, recorder):
        store(recorder, {})
        E.update(Doc, DOC_ID, target="proj", mission="Bug", dialog_id="d1", body="b")
        assert written(recorder)[1:4] == ("proj", "Bug", "d1")

    def test_stored_identifying_fields_do_not_move_the_write(self, client, recorder):
        store(recorder, {"target": "elsewhere", "mission": "Renamed", "dialog_id": "d2", "body": "b"})
        E.update(Doc, DOC_ID, body="new")
        assert written(recorder)[1:4] == ("proj", "Bug", "d1")
        assert recorder.of("db_to_content")[0][2] == {**IDENTITY, "body": "new"}


# --- delete ------------------------------------------------------------------------------------


class TestDelete:
    @pytest.mark.parametrize("outcome", [True, False])
    def test_found_document_is_deleted_and_none_returned(self, client, recorder, outcome):
        text = store(recorder, {"body": "b"})
        recorder.answers["delete_discussion"] = outcome
        assert E.delete(Doc, DOC_ID) is None
        assert recorder.calls == [("get_connection", E, Doc)] + get_calls(text) + [
            ("id_to_dict", DOC_ID),
            ("delete_discussion", "proj", "Bug", "d1"),
        ]


# --- fetch -------------------------------------------------------------------------------------


class TestFetch:
    def test_yields_the_readable_documents_in_order_over_one_connection(self, client, recorder):
        texts = {"a": json.dumps({"n": 1}), "b": "", "c": json.dumps({"n": 3})}
        recorder.handlers["get_discussion"] = lambda target, mission, dialog_id: texts[dialog_id]
        generator = E.fetch(Doc, "p:i:a", "p:i:b", "p:i:c")
        assert next(generator) == ("p:i:a", {"target": "p", "mission": "i", "dialog_id": "a", "n": 1, "_id": "p:i:a"})
        # a consumer that stops here leaves the other identifiers unread
        assert recorder.names().count("get_discussion") == 1
        assert list(generator) == [("p:i:c", {"target": "p", "mission": "i", "dialog_id": "c", "n": 3, "_id": "p:i:c"})]
        assert recorder.of("get_connection") == [("get_connection", E, Doc)]
        assert recorder.names().count("get_discussion") == 3


# --- the engine with its own client -------------------------------------------------------------


def test_update_with_its_own_client_reads_looks_up_the_first_note_writes_it_and_reads_again(recorder):
    palomet.GitlabIssueDiscussionEngineClient.get_discussion_note_id.cache_clear()
    stored = {"id": "d1", "notes": [{"id": 7, "body": json.dumps({"body": "old"})}, {"id": 8, "body": "reply"}]}
    recorder.handlers["requests.get"] = lambda *args: Response(200, stored)
    result = E.update(Doc, DOC_ID, body="new")
    url = "https://gitlab.test/api/v4/projects/42/issues/5/discussions/d1"
    requests_sent = [call[:2] + call[3:] for call in recorder.calls if call[0].startswith("requests.")]
    assert requests_sent == [
        ("requests.get", url, 12.5),
        ("requests.get", url, 30),  # the note-id look-up: the timeout of the base module's look-ups
        ("requests.put", url + "/notes/7", [("body", json.dumps({**IDENTITY, "body": "new"}))], 12.5),
        ("requests.get", url, 12.5),
    ]
    assert result == {**IDENTITY, "body": "old", "_id": DOC_ID}
    palomet.GitlabIssueDiscussionEngineClient.get_discussion_note_id.cache_clear()
