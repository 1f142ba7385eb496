"""The issue discussion engine end to end: documents kept as discussions on an issue, with the
real base module, real requests and the local GitLab."""

import json

import pytest
import requests

import norv_engine
from norv_quib_engine_gitlab.engine import GitlabError
from norv_quib_engine_gitlab.palomet import GitlabIssueDiscussionEngine as Engine
from norv_quib_engine_gitlab.palomet import GitlabIssueDiscussionEngineClient

ISSUE = "Plan the release"


@pytest.fixture(autouse=True)
def empty_note_memo():
    GitlabIssueDiscussionEngineClient.get_discussion_note_id.cache_clear()
    yield
    GitlabIssueDiscussionEngineClient.get_discussion_note_id.cache_clear()


@pytest.fixture
def Dialog(gitlab):
    """The document class: project path, issue title and discussion id identify a document."""

    class Dialog(norv_engine.BaseDocument):
        id_keys = ("target", "mission", "dialog_id")
        engine_settings = {"gitlab_issue_discussion": {"api_endpoint": gitlab.url, "api_token": gitlab.token}}

    return Dialog


class Rest:
    """Plain REST calls on the service's issues, to set up and to look at GitLab."""

    def __init__(self, gitlab):
        self.gitlab = gitlab
        self.headers = {"PRIVATE-TOKEN": gitlab.token}
        self.issues = f"{gitlab.url}/projects/{gitlab.project_id}/issues"

    def issue(self, title):
        response = requests.post(self.issues, headers=self.headers, data={"title": title}, timeout=10)
        assert response.status_code == 201, response.text
        return response.json()["iid"]

    def discussions(self, iid):
        response = requests.get(f"{self.issues}/{iid}/discussions", headers=self.headers, timeout=10)
        assert response.status_code == 200, response.text
        return response.json()

    def reply(self, iid, discussion_id, body):
        response = requests.post(
            f"{self.issues}/{iid}/discussions/{discussion_id}/notes",
            headers=self.headers,
            data={"body": body},
            timeout=10,
        )
        assert response.status_code == 201, response.text
        return response.json()

    def paths(self, since, method):
        return [path for m, path, *_ in self.gitlab.requests_log[since:] if m == method]


@pytest.fixture
def rest(gitlab):
    return Rest(gitlab)


@pytest.fixture
def iid(rest):
    return rest.issue(ISSUE)


def fields(gitlab, **extra):
    return {
        "target": gitlab.project_path,
        "mission": ISSUE,
        "speaker": "ana",
        "lines": ["Grüße", "/close"],
        "turns": 3,
        **extra,
    }


@pytest.fixture
def stored(gitlab, Dialog, iid):
    """One stored discussion document: (identifier, fields, discussion id)."""
    document = fields(gitlab)
    doc_id = Engine.create(Dialog, document)
    return doc_id, document, Dialog.id_to_dict(doc_id)["dialog_id"]


def first_notes(rest, iid):
    return {d["id"]: [n["body"] for n in d["notes"]] for d in rest.discussions(iid)}


# --- the whole life of a document ---------------------------------------------------------------


def test_a_discussion_document_through_its_whole_life(gitlab, Dialog, rest, iid):
    document = fields(gitlab)
    doc_id = Engine.create(Dialog, document, "an identifier that is ignored")
    identity = Dialog.id_to_dict(doc_id)
    dialog_id = identity["dialog_id"]
    assert identity == {"target": gitlab.project_path, "mission": ISSUE, "dialog_id": dialog_id}
    assert len(dialog_id) == 40 and int(dialog_id, 16) >= 0
    (discussion,) = rest.discussions(iid)
    assert discussion["id"] == dialog_id and len(discussion["notes"]) == 1
    # the "/close" line is data, not a quick action
    assert requests.get(f"{rest.issues}/{iid}", headers=rest.headers, timeout=10).json()["state"] == "opened"

    assert Engine.get(Dialog, doc_id) == {**document, "dialog_id": dialog_id, "_id": doc_id}

    assert Engine.set(Dialog, doc_id, {**document, "speaker": "bo"}) == doc_id
    assert Engine.get(Dialog, doc_id)["speaker"] == "bo"

    updated = Engine.update(Dialog, doc_id, turns=4, mood="glad")
    assert updated == {**document, "speaker": "bo", "turns": 4, "mood": "glad", "dialog_id": dialog_id, "_id": doc_id}
    (discussion,) = rest.discussions(iid)
    assert [n["id"] for n in discussion["notes"]] == [discussion["notes"][0]["id"]]

    missing = Dialog.dict_to_id({**identity, "dialog_id": "0" * 40})
    assert list(Engine.fetch(Dialog, missing, doc_id)) == [(doc_id, updated)]

    assert Engine.delete(Dialog, doc_id) is None
    assert rest.discussions(iid) == []
    assert Engine.get(Dialog, doc_id) == {}
    assert list(Engine.fetch(Dialog, doc_id)) == []
    # deleting again sends nothing but the read
    since = len(gitlab.requests_log)
    assert Engine.delete(Dialog, doc_id) is None
    assert rest.paths(since, "DELETE") == []


def test_a_thread_with_replies_is_rewritten_through_its_first_note_and_deleted_whole(gitlab, Dialog, rest, iid, stored):
    doc_id, document, dialog_id = stored
    other_id = Engine.create(Dialog, fields(gitlab, speaker="cy"))
    rest.reply(iid, dialog_id, "first reply")
    rest.reply(iid, dialog_id, "second reply")
    Engine.update(Dialog, doc_id, turns=9)
    bodies = first_notes(rest, iid)[dialog_id]
    assert bodies[1:] == ["first reply", "second reply"]
    assert Engine.get(Dialog, doc_id)["turns"] == 9

    since = len(gitlab.requests_log)
    Engine.delete(Dialog, doc_id)
    # the notes in their order, then the thread is gone with its last note
    deleted = rest.paths(since, "DELETE")
    assert len(deleted) == 3 and all(f"/discussions/{dialog_id}/notes/" in path for path in deleted)
    assert list(first_notes(rest, iid)) == [Dialog.id_to_dict(other_id)["dialog_id"]]
    assert Engine.get(Dialog, other_id)["speaker"] == "cy"


def test_documents_on_two_issues_stay_apart(gitlab, Dialog, rest, iid, stored):
    doc_id, document, _ = stored
    rest.issue("Second issue")
    other_id = Engine.create(Dialog, fields(gitlab, mission="Second issue", speaker="dee"))
    Engine.update(Dialog, other_id, turns=1)
    assert Engine.get(Dialog, doc_id)["turns"] == 3
    Engine.delete(Dialog, other_id)
    assert Engine.get(Dialog, doc_id)["speaker"] == "ana"


# --- identifiers that are not GitLab's ---------------------------------------------------------


@pytest.mark.parametrize("suffix", ["/notes", "?per_page=1", "#x", "/../..", "%2F"])
def test_ids_holding_path_or_query_characters_stay_on_their_own_discussion(gitlab, Dialog, rest, iid, stored, suffix):
    doc_id, document, dialog_id = stored
    before = first_notes(rest, iid)
    odd = Dialog.dict_to_id({"target": gitlab.project_path, "mission": ISSUE, "dialog_id": dialog_id + suffix})
    since = len(gitlab.requests_log)
    assert Engine.get(Dialog, odd) == {}
    assert Engine.delete(Dialog, odd) is None
    assert list(Engine.fetch(Dialog, odd)) == []
    # the note-id look-up finds nothing, and GitLab refuses the write to note "None"
    with pytest.raises(GitlabError) as refused:
        Engine.set(Dialog, odd, {**document, "speaker": "mallory"})
    assert refused.value.status_code == 400
    assert first_notes(rest, iid) == before
    sent = [path for _, path, *_ in gitlab.requests_log[since:]]
    assert all("/discussions/" + dialog_id + "%" in path for path in sent if "/discussions/" in path)
    assert Engine.get(Dialog, doc_id) == {**document, "dialog_id": dialog_id, "_id": doc_id}


def test_a_document_on_a_missing_issue_is_refused(gitlab, Dialog, rest):
    other = rest.issue("Another issue")
    # the issue look-up finds no number, and GitLab refuses the issue "None"
    with pytest.raises(GitlabError) as refused:
        Engine.create(Dialog, fields(gitlab, mission="No such issue"))
    assert refused.value.status_code == 400 and "/issues/None/discussions" in refused.value.url
    assert rest.discussions(other) == []
    # a read of a document on an issue that does not exist finds nothing, though GitLab
    # refuses the issue "None" with a 400
    missing = Dialog.dict_to_id({"target": gitlab.project_path, "mission": "No such issue", "dialog_id": "0" * 40})
    assert Engine.get(Dialog, missing) == {}


# --- GitLab failing ------------------------------------------------------------------------------


@pytest.mark.parametrize("status", [500, 401])
def test_a_failed_read_raises_and_changes_nothing(gitlab, Dialog, rest, iid, stored, status):
    doc_id, document, dialog_id = stored
    before = first_notes(rest, iid)
    for call in (
        lambda: Engine.get(Dialog, doc_id),
        lambda: Engine.update(Dialog, doc_id, turns=0),
        lambda: Engine.delete(Dialog, doc_id),
        lambda: list(Engine.fetch(Dialog, doc_id)),
    ):
        gitlab.fail_next(1, status, methods="GET", path_contains="/discussions/")
        with pytest.raises(GitlabError) as failed:
            call()
        assert failed.value.status_code == status
    assert first_notes(rest, iid) == before


def test_a_note_delete_that_fails_raises_and_keeps_the_rest(gitlab, Dialog, rest, iid, stored):
    doc_id, document, dialog_id = stored
    rest.reply(iid, dialog_id, "a reply")
    before = first_notes(rest, iid)
    gitlab.fail_next(1, 503, methods="DELETE")
    with pytest.raises(GitlabError) as failed:
        Engine.delete(Dialog, doc_id)
    assert failed.value.status_code == 503
    assert first_notes(rest, iid) == before


def test_the_client_answers_as_gitlab_does(gitlab, Dialog, rest, iid, stored):
    doc_id, document, dialog_id = stored
    client = Engine.get_connection(Dialog)
    project = gitlab.project_path
    assert client.get_discussion(project, ISSUE, "0" * 40) == ""
    assert client.delete_discussion(project, ISSUE, "0" * 40) is False
    created = client.create_discussion(project, ISSUE, "plain text")
    assert client.get_discussion(project, ISSUE, created["id"]) == "plain text"
    assert client.update_discussion(project, ISSUE, created["id"], "changed") is None
    assert client.get_discussion(project, ISSUE, created["id"]) == "changed"
    assert client.delete_discussion(project, ISSUE, created["id"]) is True
    assert client.delete_discussion(project, ISSUE, created["id"]) is False
    assert list(first_notes(rest, iid)) == [dialog_id]
    # GitLab has no route that deletes a whole discussion: only its notes go
    response = requests.delete(f"{rest.issues}/{iid}/discussions/{dialog_id}", headers=rest.headers, timeout=10)
    assert (response.status_code, response.json()) == (404, {"error": "404 Not Found"})
    assert list(first_notes(rest, iid)) == [dialog_id]


@pytest.mark.parametrize("status", [500, 502, 401])
def test_a_failed_look_up_of_the_first_note_is_not_kept(gitlab, Dialog, rest, iid, stored, status):
    # one failed answer must not send every later write of the discussion to .../notes/None
    doc_id, document, dialog_id = stored
    gitlab.fail_next(1, status, methods="GET", path_contains=f"/discussions/{dialog_id}")
    with pytest.raises(GitlabError) as failed:
        Engine.set(Dialog, doc_id, {**document, "turns": 4})
    assert (failed.value.status_code, failed.value.method) == (status, "GET")
    assert Engine.set(Dialog, doc_id, {**document, "turns": 5}) == doc_id
    assert Engine.get(Dialog, doc_id)["turns"] == 5
    assert "/notes/None" not in str(gitlab.requests_log)


def test_a_stalled_look_up_of_the_first_note_gives_a_timeout(gitlab, Dialog, stored):
    doc_id, document, _ = stored
    Dialog.engine_settings = {
        "gitlab_issue_discussion": {**Dialog.engine_settings["gitlab_issue_discussion"], "timeout": 0.3}
    }
    Engine.get(Dialog, doc_id)  # the connected client's timeout is the look-ups' for this GitLab and token
    gitlab.stall_next(1, 1.5, methods="GET", path_contains="/discussions/")
    with pytest.raises(requests.Timeout):
        GitlabIssueDiscussionEngineClient.get_discussion_note_id(
            gitlab.url, gitlab.token, gitlab.project_id, 1, Dialog.id_to_dict(doc_id)["dialog_id"]
        )


def test_a_first_note_edited_by_hand_is_refused_naming_its_discussion(gitlab, Dialog, rest, iid, stored):
    doc_id, document, dialog_id = stored
    (note_id,) = [d["notes"][0]["id"] for d in rest.discussions(iid) if d["id"] == dialog_id]
    response = requests.put(
        f"{rest.issues}/{iid}/discussions/{dialog_id}/notes/{note_id}",
        headers=rest.headers,
        data={"body": "Looks good to me."},
        timeout=10,
    )
    assert response.status_code == 200, response.text
    with pytest.raises(ValueError) as refused:
        Engine.get(Dialog, doc_id)
    assert str(refused.value) == (
        "stored text is not a document: Expecting value: line 1 column 1 (char 0) (the first note of discussion "
        f"{dialog_id!r} on issue {ISSUE!r} in project {gitlab.project_path!r})"
    )


def test_a_stalled_gitlab_gives_a_timeout(gitlab, Dialog, stored):
    doc_id, document, _ = stored
    Dialog.engine_settings = {
        "gitlab_issue_discussion": {**Dialog.engine_settings["gitlab_issue_discussion"], "timeout": 0.3}
    }
    gitlab.stall_next(1, 1.5, methods="GET", path_contains="/discussions/")
    with pytest.raises(requests.Timeout):
        Engine.get(Dialog, doc_id)


def test_stored_text_is_what_the_base_module_writes(gitlab, Dialog, rest, iid, stored):
    doc_id, document, dialog_id = stored
    text = first_notes(rest, iid)[dialog_id][0]
    assert Engine.content_to_dict(Dialog, text, {}) == json.loads(
        json.dumps({k: v for k, v in document.items() if k not in ("target", "mission")})
    )
