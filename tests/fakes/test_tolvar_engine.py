"""The issue engines' own ways, against recording fakes: GitlabIssueEngine's state map on
the class, and GitlabMilestoneIssueEngine, which adds its own `create` and inherits the
rest. What they do as every engine does is in test_engine_contract.py.

Unless a test says otherwise, `get_connection` hands out a client whose methods only
record, so the calls below are the engine's own.
"""

import json

import pytest

import engines
from norv_quib_engine_gitlab import tolvar
from recording_fakes import FakeDocument as Doc
from recording_fakes import RecordingDict, client_fake

E = tolvar.GitlabIssueEngine
ME = tolvar.GitlabMilestoneIssueEngine

# one client for both engines
ClientFake = client_fake(engines.BY_NAME["issue"], engines.BY_NAME["milestone issue"].create)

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


# --- GitlabMilestoneIssueEngine.create -----------------------------------------------------


class TestMilestoneIssueCreate:
    def test_without_doc_id_returns_none(self, client):
        assert ME.create(Doc, {"target": "proj", "campaign": "Sprint", "name": "Bug"}) is None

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


# --- update ----------------------------------------------------------------------------------


def update_issue_call(recorder):
    (call,) = recorder.of("update_issue")
    return call


class TestUpdate:
    def test_state_map_is_read_on_the_class_it_is_called_on(self, client, recorder):
        Sub = type("Sub", (E,), {"state_map": {("opened", "closed"): "archive"}})
        store(recorder, {"status": "opened"})
        Sub.update(Doc, DOC_ID, status="closed")
        assert update_issue_call(recorder)[-1] == "archive"


# --- delete ----------------------------------------------------------------------------------


class TestDelete:
    def test_milestone_issue_loses_its_issue_and_branch_and_no_merge_request_is_touched(self, recorder):
        # the default get_connection makes a GitlabMilestoneIssueEngineClient
        recorder.respond("get", 200, {"description": json.dumps({"status": "opened"})})
        recorder.respond("delete", 204)
        assert ME.delete(Doc, DOC_ID) is None
        names = recorder.names()
        assert names[names.index("requests.delete") :] == [
            "requests.delete",
            "get_issue_iid_from_name.cache_clear",
            "get_issue_branch_name",
            "delete_branch",
        ]
        assert not any("merge" in name for name in names)


# --- fetch -----------------------------------------------------------------------------------


class TestFetch:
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
