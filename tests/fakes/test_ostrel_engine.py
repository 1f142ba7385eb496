"""GitlabMilestoneEngine's own ways, against recording fakes: its state events and how it
works through its own client. What it does as every engine does is in
test_engine_contract.py."""

import json

import pytest

import engines
from norv_quib_engine_gitlab import ostrel
from recording_fakes import FakeDocument as Doc
from recording_fakes import client_fake

E = ostrel.GitlabMilestoneEngine

ClientFake = client_fake(engines.BY_NAME["milestone"])


# --- state events ----------------------------------------------------------------------------


class TestStateEvents:
    @pytest.fixture
    def client(self, recorder):
        connected = ClientFake()
        recorder.handlers["get_connection"] = lambda cls, document_class: connected
        return connected

    @pytest.mark.parametrize(
        "stored, requested, event", [("closed", "opened", "activate"), ("opened", "closed", "close")]
    )
    def test_the_map_is_the_engines_own_and_no_class_attribute_changes_it(
        self, client, recorder, stored, requested, event
    ):
        Own = type("Own", (E,), {"state_map": {(stored, requested): "archive"}})
        recorder.answers["get_milestone"] = json.dumps({"status": stored})
        Own.update(Doc, "proj:v1", status=requested)
        assert recorder.of("update_milestone")[0][4] == event
        assert "state_map" not in vars(E)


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
            "requests.delete",
            "get_milestone_id_from_name.cache_clear",
            "get_milestone_branch_name",
            "delete_branch",
        ]
