"""The issue engines of norv_quib_engine_gitlab.tolvar against recording fakes:
GitlabIssueEngine's six class methods and GitlabMilestoneIssueEngine, which adds its own
`create` and inherits the rest.

Unless a test says otherwise, `get_connection` hands out a client whose methods only
record, so the calls below are the engine's own.
"""

import json

import pytest

from norv_quib_engine_gitlab import tolvar
from recording_fakes import FakeDocument as Doc
from recording_fakes import RecordingDict, RecordingMapping, recording_client

E = tolvar.GitlabIssueEngine
ME = tolvar.GitlabMilestoneIssueEngine

ClientFake = recording_client(
    "ClientFake",
    ["create_issue", "update_issue", "get_issue", "delete_issue", "on_issue_validated", "create_sub_issue"],
)

IDENTITY = {"target": "proj", "name": "Bug"}
DOC_ID = "proj:Bug"


@pytest.fixture
def client(recorder):
    connected = ClientFake()
    recorder.handlers["get_connection"] = lambda cls, document_class: connected
    return connected


def store(recorder, fields):
    """The stored text that the next get_issue calls answer."""
    recorder.answers["get_issue"] = json.dumps(fields)
    return recorder.answers["get_issue"]


def recording_ids(recorder):
    """id_to_dict answers a RecordingDict, so that every subscript and update shows."""
    recorder.handlers["id_to_dict"] = lambda doc_id: RecordingDict(zip(("target", "name"), doc_id.split(":")))


def get_calls(engine, text, doc_dict=IDENTITY):
    return [
        ("get_connection", engine, Doc),
        ("id_to_dict", DOC_ID),
        ("get_issue", "proj", "Bug"),
        ("content_to_dict", Doc, text, doc_dict),
    ]


# --- create ----------------------------------------------------------------------------------


class TestCreate:
    def test_calls_and_result(self, client, recorder):
        db_content = {"target": "proj", "name": "Bug", "body": "b"}
        doc_id = object()
        assert E.create(Doc, db_content, doc_id) is doc_id
        assert recorder.calls == [
            ("get_connection", E, Doc),
            ("db_to_content", Doc, db_content),
            ("create_issue", "proj", "Bug", json.dumps(db_content)),
        ]

    @pytest.mark.parametrize("engine", [E, ME])
    def test_without_doc_id_returns_none(self, client, engine):
        assert engine.create(Doc, {"target": "proj", "campaign": "Sprint", "name": "Bug"}) is None

    @pytest.mark.parametrize("missing", ["target", "name"])
    def test_missing_key_raises_after_connecting(self, client, recorder, missing):
        db_content = {key: value for key, value in IDENTITY.items() if key != missing}
        with pytest.raises(KeyError) as caught:
            E.create(Doc, db_content, DOC_ID)
        assert caught.value.args == (missing,)
        assert recorder.names() == ["get_connection"]


class TestMilestoneIssueCreate:
    def test_reads_target_campaign_name_in_order_and_creates_a_sub_issue(self, client, recorder):
        db_content = RecordingDict(name="Bug", campaign="Sprint", target="proj")
        assert ME.create(Doc, db_content, DOC_ID) == DOC_ID
        text = json.dumps(dict(db_content))
        assert recorder.calls == [
            ("get_connection", ME, Doc),
            ("doc[]", "target"),
            ("doc[]", "campaign"),
            ("doc[]", "name"),
            ("db_to_content", Doc, db_content),
            ("create_sub_issue", "proj", "Sprint", "Bug", text),
        ]

    @pytest.mark.parametrize("missing", ["target", "campaign", "name"])
    def test_missing_key_raises_after_connecting(self, client, recorder, missing):
        db_content = {key: "x" for key in ("target", "campaign", "name") if key != missing}
        with pytest.raises(KeyError) as caught:
            ME.create(Doc, db_content, DOC_ID)
        assert caught.value.args == (missing,)
        assert recorder.names() == ["get_connection"]

    def test_with_its_own_client_the_issue_lands_under_the_milestone(self, recorder):
        # the default get_connection makes a GitlabMilestoneIssueEngineClient
        recorder.respond("post", 201, {"iid": 12})
        ME.create(Doc, {"target": "proj", "campaign": "Sprint", "name": "Bug"}, DOC_ID)
        (post,) = recorder.of("requests.post")
        assert [key for key, _ in post[3]] == ["title", "description", "milestone_id"]
        assert recorder.names()[-1] == "create_merge_request"
        assert recorder.names().count("get_issue_iid_from_name.cache_clear") == 1


# --- get -------------------------------------------------------------------------------------


class TestGet:
    @pytest.mark.parametrize("engine", [E, ME])
    def test_found_document(self, client, recorder, engine):
        text = store(recorder, {"status": "opened", "body": "b"})
        result = engine.get(Doc, DOC_ID)
        assert recorder.calls == get_calls(engine, text)
        assert list(result.items()) == [
            ("target", "proj"), ("name", "Bug"), ("status", "opened"), ("body", "b"), ("_id", DOC_ID)
        ]
        assert result is recorder.raw_of("content_to_dict")[0][3]

    def test_document_dictionary_subclass_uses_its_own_methods(self, client, recorder):
        recording_ids(recorder)
        store(recorder, {"status": "opened"})
        result = E.get(Doc, DOC_ID)
        assert type(result) is RecordingDict
        assert recorder.names() == [
            "get_connection", "id_to_dict", "doc[]", "doc[]", "get_issue", "content_to_dict", "doc.update", "doc[]=",
        ]
        assert recorder.calls[-1] == ("doc[]=", "_id", DOC_ID)

    @pytest.mark.parametrize("stored", [{}, "", None], ids=repr)
    def test_missing_document_gives_a_new_empty_dict(self, client, recorder, stored):
        recorder.answers["get_issue"] = stored
        first, second = E.get(Doc, DOC_ID), E.get(Doc, DOC_ID)
        assert type(first) is dict and first == {} and first is not second and first is not stored
        assert recorder.names() == ["get_connection", "id_to_dict", "get_issue"] * 2


# --- set -------------------------------------------------------------------------------------


class TestSet:
    def test_writes_under_the_identifier_without_a_state_event(self, client, recorder):
        db_content = {"target": "other", "name": "Other", "status": "closed"}
        assert E.set(Doc, DOC_ID, db_content) == DOC_ID
        assert recorder.calls == [
            ("get_connection", E, Doc),
            ("id_to_dict", DOC_ID),
            ("db_to_content", Doc, db_content),
            ("update_issue", "proj", "Bug", json.dumps(db_content)),
        ]


# --- update ----------------------------------------------------------------------------------


def update_issue_call(recorder):
    (call,) = recorder.of("update_issue")
    return call


class TestUpdate:
    def test_calls_in_order_and_returns_a_fresh_get(self, client, recorder):
        text = store(recorder, {"status": "opened", "body": "old"})
        result = E.update(Doc, DOC_ID, body="new")
        merged = {"target": "proj", "name": "Bug", "status": "opened", "body": "new"}
        assert recorder.calls == [
            ("get_connection", E, Doc),
            ("id_to_dict", DOC_ID),
            ("get_issue", "proj", "Bug"),
            ("content_to_dict", Doc, text, IDENTITY),
            ("db_to_content", Doc, merged),
            ("update_issue", "proj", "Bug", json.dumps(merged), ""),
        ] + get_calls(E, text)
        assert result == {"target": "proj", "name": "Bug", "status": "opened", "body": "old", "_id": DOC_ID}

    def test_stored_fields_then_keywords_are_merged_with_the_dictionarys_own_update(self, client, recorder):
        recording_ids(recorder)
        store(recorder, {"status": "opened"})
        E.update(Doc, DOC_ID, status="closed")
        names = recorder.names()
        assert names[: names.index("update_issue") + 1] == [
            "get_connection", "id_to_dict",
            "doc[]", "doc[]",  # the identifier's "target" and "name", kept
            "doc[]", "doc[]", "get_issue", "content_to_dict",
            "doc.update", "doc[]=", "doc[]=", "doc.update",
            "db_to_content", "doc[]", "doc[]", "update_issue",
        ]
        assert recorder.of("doc.update")[:2] == [("doc.update", {"status": "opened"}, {}), ("doc.update", {"status": "closed"})]

    @pytest.mark.parametrize(
        "stored, requested, event",
        [
            ("opened", "closed", "close"),
            ("closed", "opened", "reopen"),
            ("opened", "opened", ""),
            ("closed", "closed", ""),
            (None, "closed", ""),
            ("opened", None, ""),
            ("opened", "reopen", ""),
            ("active", "closed", ""),
        ],
    )
    def test_state_event_comes_from_the_class_state_map(self, client, recorder, stored, requested, event):
        store(recorder, {} if stored is None else {"status": stored})
        keywords = {} if requested is None else {"status": requested}
        E.update(Doc, DOC_ID, **keywords)
        assert update_issue_call(recorder)[-1] == event

    def test_state_map_is_read_on_the_class_it_is_called_on(self, client, recorder):
        Sub = type("Sub", (E,), {"state_map": {("opened", "closed"): "archive"}})
        store(recorder, {"status": "opened"})
        Sub.update(Doc, DOC_ID, status="closed")
        assert update_issue_call(recorder)[-1] == "archive"

    @pytest.mark.parametrize(
        "stored, keyword, runs",
        [
            ({}, True, True),
            ({"validated": False}, True, True),
            ({"validated": None}, 1, True),
            ({"validated": False}, "yes", True),
            ({"validated": True}, True, False),
            ({"validated": False}, None, False),
            ({"validated": False}, False, False),
            ({"validated": False}, 0, False),
            ({}, "absent", False),
        ],
    )
    def test_validation_clean_up_runs_before_the_write_only_when_validated_turns_true(
        self, client, recorder, stored, keyword, runs
    ):
        store(recorder, stored)
        keywords = {} if keyword == "absent" else {"validated": keyword}
        E.update(Doc, DOC_ID, **keywords)
        names = recorder.names()
        if runs:
            assert recorder.of("on_issue_validated") == [("on_issue_validated", "proj", "Bug")]
            assert names.index("on_issue_validated") < names.index("db_to_content") < names.index("update_issue")
        else:
            assert "on_issue_validated" not in names

    def test_failing_clean_up_leaves_the_issue_unwritten(self, client, recorder):
        store(recorder, {})
        recorder.fail("on_issue_validated", RuntimeError("merge"))
        with pytest.raises(RuntimeError, match="merge"):
            E.update(Doc, DOC_ID, validated=True)
        assert "update_issue" not in recorder.names()

    def test_stored_fields_are_read_with_the_mappings_own_get(self, client, recorder):
        stored = RecordingMapping({"status": "opened", "validated": False})
        recorder.handlers["content_to_dict"] = lambda *args: stored
        E.update(Doc, DOC_ID, status="closed", validated=True)
        gets = [call for call in recorder.calls if call[0] == "data.get"]
        assert gets == [("data.get", "validated", False), ("data.get", "status", "")]
        assert update_issue_call(recorder)[-1] == "close"

    def test_keywords_win_over_stored_fields(self, client, recorder):
        store(recorder, {"body": "old", "owner": "ana"})
        E.update(Doc, DOC_ID, body="new")
        assert recorder.of("db_to_content")[0][2] == {"target": "proj", "name": "Bug", "body": "new", "owner": "ana"}

    def test_a_failed_read_is_merged_and_written_as_it_came(self, client, recorder):
        # the read is not tested: {} from a failed GET goes to content_to_dict and the PUT follows
        recorder.answers["get_issue"] = {}
        assert E.update(Doc, DOC_ID, body="new") == {}
        assert recorder.of("content_to_dict")[0][2] == {}
        assert update_issue_call(recorder)[1:3] == ("proj", "Bug")

    def test_returns_what_the_classs_own_get_returns(self, client, recorder):
        seen = []
        answer = {"fresh": True}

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
            ({"name": "Other"}, "name"),
            ({"name": "Other", "target": "other"}, "target"),
            ({"target": "proj", "name": None}, "name"),
        ],
    )
    def test_keyword_naming_another_issue_is_refused_before_anything_is_called(self, client, recorder, keywords, key):
        recording_ids(recorder)
        with pytest.raises(ValueError) as caught:
            E.update(Doc, DOC_ID, **keywords)
        assert caught.value.args == (f"keyword {key!r} does not match the document identifier",)
        assert recorder.names() == ["get_connection", "id_to_dict", "doc[]", "doc[]"]

    def test_keywords_equal_to_the_identifier_are_accepted(self, client, recorder):
        store(recorder, {})
        E.update(Doc, DOC_ID, target="proj", name="Bug", body="b")
        assert update_issue_call(recorder)[1:3] == ("proj", "Bug")

    def test_stored_identifying_fields_do_not_move_the_clean_up_or_the_write(self, client, recorder):
        store(recorder, {"target": "elsewhere", "name": "Renamed", "validated": False})
        E.update(Doc, DOC_ID, validated=True)
        assert recorder.of("on_issue_validated") == [("on_issue_validated", "proj", "Bug")]
        assert update_issue_call(recorder)[1:3] == ("proj", "Bug")
        assert recorder.of("db_to_content")[0][2] == {"target": "proj", "name": "Bug", "validated": True}


# --- delete ----------------------------------------------------------------------------------


class TestDelete:
    @pytest.mark.parametrize("outcome", [True, False])
    def test_found_document_is_deleted_and_none_returned(self, client, recorder, outcome):
        text = store(recorder, {"status": "opened"})
        recorder.answers["delete_issue"] = outcome
        assert E.delete(Doc, DOC_ID) is None
        assert recorder.calls == [("get_connection", E, Doc)] + get_calls(E, text) + [
            ("id_to_dict", DOC_ID),
            ("delete_issue", "proj", "Bug"),
        ]

    @pytest.mark.parametrize("stored", [{}, ""], ids=repr)
    def test_missing_document_sends_nothing(self, client, recorder, stored):
        recorder.answers["get_issue"] = stored
        assert E.delete(Doc, DOC_ID) is None
        assert "delete_issue" not in recorder.names()

    def test_reads_through_the_classs_own_get(self, client, recorder):
        class Sub(E):
            @classmethod
            def get(cls, document_class, doc_id):
                return {"found": True}

        Sub.delete(Doc, DOC_ID)
        assert recorder.names() == ["get_connection", "id_to_dict", "delete_issue"]

    def test_milestone_issue_loses_its_issue_and_branch_and_no_merge_request_is_touched(self, recorder):
        # the default get_connection makes a GitlabMilestoneIssueEngineClient
        recorder.respond("get", 200, {"description": json.dumps({"status": "opened"})})
        recorder.respond("delete", 204)
        assert ME.delete(Doc, DOC_ID) is None
        names = recorder.names()
        assert names[names.index("requests.delete"):] == [
            "requests.delete", "get_issue_iid_from_name.cache_clear", "get_issue_branch_name", "delete_branch",
        ]
        assert not any("merge" in name for name in names)


# --- fetch -----------------------------------------------------------------------------------


class TestFetch:
    def test_calling_runs_nothing(self, client, recorder):
        generator = E.fetch(Doc, DOC_ID)
        assert recorder.calls == []
        generator.close()
        assert recorder.calls == []

    @pytest.mark.parametrize("engine", [E, ME])
    def test_yields_the_readable_documents_in_order_over_one_connection(self, client, recorder, engine):
        texts = {"a": json.dumps({"n": 1}), "b": "", "c": json.dumps({"n": 3})}
        recorder.handlers["get_issue"] = lambda target, name: texts[name]
        generator = engine.fetch(Doc, "p:a", "p:b", "p:c")
        assert (generator.__name__, generator.__qualname__) == ("fetch", "GitlabIssueEngine.fetch")
        assert list(generator) == [
            ("p:a", {"target": "p", "name": "a", "n": 1, "_id": "p:a"}),
            ("p:c", {"target": "p", "name": "c", "n": 3, "_id": "p:c"}),
        ]
        assert recorder.of("get_connection") == [("get_connection", engine, Doc)]
        assert recorder.names().count("get_issue") == 3

    def test_connects_at_the_first_step_even_without_identifiers(self, client, recorder):
        generator = E.fetch(Doc)
        assert recorder.calls == []
        assert list(generator) == []
        assert recorder.names() == ["get_connection"]

    def test_yielded_dictionaries_are_not_changed_by_later_steps(self, client, recorder):
        store(recorder, {"n": 1})
        generator = E.fetch(Doc, "p:a", "p:b")
        first = next(generator)
        second = next(generator)
        assert first[1] == {"target": "p", "name": "a", "n": 1, "_id": "p:a"}
        assert first[1] is not second[1]
