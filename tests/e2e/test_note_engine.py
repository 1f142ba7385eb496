"""The note engine end to end: documents kept as notes inside an issue's discussion, with the
real base module, real requests and the local GitLab."""

import pytest
import requests

import norv_engine
from norv_quib_engine_gitlab.engine import GitlabError
from norv_quib_engine_gitlab.fennick import GitlabIssueDiscussionNoteEngine as Engine

ISSUE = "Plan the release"


# --- GitLab, straight through the API ----------------------------------------------------------


class Thread:
    """An issue with one discussion, made by someone else straight through the API."""

    def __init__(self, gitlab):
        self.gitlab = gitlab
        self.issue_iid = self.post("/issues", title=ISSUE)["iid"]
        discussion = self.post(f"/issues/{self.issue_iid}/discussions", body="Opening note")
        self.discussion_id = discussion["id"]
        self.first_note_id = discussion["notes"][0]["id"]

    def call(self, method, path, **data):
        url = f"{self.gitlab.url}/projects/{self.gitlab.project_id}{path}"
        return requests.request(method, url, headers={"PRIVATE-TOKEN": self.gitlab.token}, data=data, timeout=10)

    def post(self, path, **data):
        response = self.call("POST", path, **data)
        assert response.status_code == 201, response.text
        return response.json()

    def notes(self, discussion_id=None):
        """The bodies of the discussion's notes by id, or None when GitLab holds no such discussion."""
        response = self.call("GET", f"/issues/{self.issue_iid}/discussions/{discussion_id or self.discussion_id}")
        if response.status_code == 404:
            return None
        assert response.status_code == 200, response.text
        return {note["id"]: note["body"] for note in response.json()["notes"]}

    def issue_state(self):
        return self.call("GET", f"/issues/{self.issue_iid}").json()["state"]

    def delete_note(self, note_id):
        response = self.call("DELETE", f"/issues/{self.issue_iid}/discussions/{self.discussion_id}/notes/{note_id}")
        assert response.status_code == 204, response.text


def note_class(url, token):
    class Note(norv_engine.BaseDocument):
        id_keys = ("target", "mission", "dialog_id", "turn_id")

    Note.engine_settings = {"gitlab_issue_discussion_note": {"api_endpoint": url, "api_token": token}}
    return Note


@pytest.fixture
def Note(gitlab):
    return note_class(gitlab.url, gitlab.token)


@pytest.fixture
def thread(gitlab):
    return Thread(gitlab)


@pytest.fixture
def coordinates(gitlab, thread):
    return {"target": gitlab.project_path, "mission": ISSUE, "dialog_id": thread.discussion_id}


def sent(gitlab, since):
    """(method, path) of the requests sent since the log held `since` entries."""
    return [(method, path) for method, path, *_ in gitlab.requests_log[since:]]


def note_id_of(Note, doc_id):
    return Note.id_to_dict(doc_id)["turn_id"]


# --- a note document's life ----------------------------------------------------------------------


def test_a_note_document_through_its_whole_life(gitlab, Note, thread, coordinates):
    doc_id = Engine.create(Note, {**coordinates, "body": "First draft", "author": "ana"}, "ignored")
    note_id = note_id_of(Note, doc_id)
    assert Note.id_to_dict(doc_id) == {**coordinates, "turn_id": note_id}
    assert thread.notes() == {thread.first_note_id: "Opening note", note_id: "First draft"}

    assert Engine.get(Note, doc_id) == {**coordinates, "turn_id": note_id, "body": "First draft", "_id": doc_id}

    assert Engine.set(Note, doc_id, {"body": "Second draft", "dialog_id": "elsewhere"}) == doc_id
    assert thread.notes()[note_id] == "Second draft"

    updated = Engine.update(Note, doc_id, body="Final text", turn_id=thread.first_note_id)
    assert updated == {**coordinates, "turn_id": note_id, "body": "Final text", "_id": doc_id}
    assert thread.notes() == {thread.first_note_id: "Opening note", note_id: "Final text"}

    assert Engine.delete(Note, doc_id) is None
    assert thread.notes() == {thread.first_note_id: "Opening note"}
    assert Engine.get(Note, doc_id) == {}
    # deleting it again reads it once and sends no DELETE
    since = len(gitlab.requests_log)
    assert Engine.delete(Note, doc_id) is None
    assert [method for method, _ in sent(gitlab, since)] == ["GET"]


def test_an_integer_note_id_and_its_digits_name_the_same_note(Note, thread, coordinates):
    doc_id = Engine.create(Note, {**coordinates, "body": "text"})
    as_text = Note.dict_to_id({**coordinates, "turn_id": str(note_id_of(Note, doc_id))})
    assert as_text != doc_id
    assert Engine.get(Note, as_text)["body"] == "text"


def test_fetch_lists_stored_notes_in_order_and_skips_missing_and_emptied_ones(gitlab, Note, thread, coordinates):
    ids = [Engine.create(Note, {**coordinates, "body": f"note {n}"}) for n in range(4)]
    thread.delete_note(note_id_of(Note, ids[1]))
    # a note whose text reads back empty counts as missing
    project = gitlab.state.find_project(gitlab.project_path)
    for note in project.issues[thread.issue_iid].discussions[thread.discussion_id].notes:
        if note.id == note_id_of(Note, ids[2]):
            note.body = ""
    assert Engine.get(Note, ids[2]) == {}
    pairs = list(Engine.fetch(Note, ids[3], ids[1], ids[0], ids[2]))
    assert [(doc_id, doc["body"], doc["_id"]) for doc_id, doc in pairs] == [
        (ids[3], "note 3", ids[3]),
        (ids[0], "note 0", ids[0]),
    ]


def test_the_discussion_is_gone_with_its_last_note(Note, thread, coordinates):
    doc_id = Engine.create(Note, {**coordinates, "body": "reply"})
    opening = Note.dict_to_id({**coordinates, "turn_id": thread.first_note_id})
    Engine.delete(Note, opening)
    assert list(thread.notes()) == [note_id_of(Note, doc_id)]
    Engine.delete(Note, doc_id)
    assert thread.notes() is None
    assert list(Engine.fetch(Note, doc_id, opening)) == []
    with pytest.raises(GitlabError) as refused:
        Engine.create(Note, {**coordinates, "body": "too late"})
    assert refused.value.status_code == 404


# --- identifiers that hold URL characters ----------------------------------------------------------


@pytest.mark.parametrize("junk", ["/x", "?page=2", "#top", "/../../../issues"])
def test_a_discussion_id_holding_url_characters_stays_one_segment(gitlab, Note, thread, coordinates, junk):
    doc_id = Engine.create(Note, {**coordinates, "body": "text"})
    note_id = note_id_of(Note, doc_id)
    # GitLab finds a note by its own id and does not check the discussion segment, so a
    # discussion id with more in it still reaches the same note, and only it
    odd = Note.dict_to_id({**coordinates, "dialog_id": thread.discussion_id + junk, "turn_id": note_id})
    since = len(gitlab.requests_log)
    assert Engine.get(Note, odd)["body"] == "text"
    Engine.set(Note, odd, {"body": "changed"})
    paths = [path for _, path in sent(gitlab, since)]
    assert len(paths) == 2 and all(path.endswith(f"/notes/{note_id}") for path in paths)
    assert thread.notes() == {thread.first_note_id: "Opening note", note_id: "changed"}
    # a new note needs the discussion itself
    with pytest.raises(GitlabError) as refused:
        Engine.create(Note, {**coordinates, "dialog_id": thread.discussion_id + junk, "body": "text"})
    assert refused.value.status_code == 404
    assert len(thread.notes()) == 2


@pytest.mark.parametrize("junk", ["?x=1", "#x", "/../{victim}"])
def test_a_note_id_holding_url_characters_never_reaches_another_note(Note, thread, coordinates, junk):
    victim = thread.first_note_id
    odd = Note.dict_to_id({**coordinates, "turn_id": "999" + junk.format(victim=victim)})
    for attempt in (
        lambda: Engine.get(Note, odd),
        lambda: Engine.set(Note, odd, {"body": "overwritten"}),
        lambda: Engine.update(Note, odd, body="overwritten"),
        lambda: Engine.delete(Note, odd),
    ):
        with pytest.raises(GitlabError) as refused:
            attempt()
        assert refused.value.status_code == 400
    assert thread.notes() == {victim: "Opening note"}


@pytest.mark.parametrize("key", ["dialog_id", "turn_id"])
def test_a_dot_segment_is_refused_before_any_request(gitlab, Note, coordinates, key):
    odd = Note.dict_to_id({**coordinates, "turn_id": 1, key: ".."})
    since = len(gitlab.requests_log)
    with pytest.raises(ValueError, match="no GitLab identifier"):
        Engine.get(Note, odd)
    # the project and the issue are looked up first; no note is asked for
    assert [path for _, path in sent(gitlab, since) if "/discussions" in path] == []


# --- quick actions and failures ----------------------------------------------------------------------


@pytest.mark.parametrize("write", ["create", "set", "update"])
def test_a_body_with_a_quick_action_changes_nothing(gitlab, Note, thread, coordinates, write):
    doc_id = Engine.create(Note, {**coordinates, "body": "kept"})
    body = "Looks done.\n/close"
    since = len(gitlab.requests_log)
    with pytest.raises(ValueError, match=r"line 2 of the note body, '/close', is the GitLab quick action /close"):
        if write == "create":
            Engine.create(Note, {**coordinates, "body": body})
        elif write == "set":
            Engine.set(Note, doc_id, {"body": body})
        else:
            Engine.update(Note, doc_id, body=body)
    assert sent(gitlab, since) == []
    assert thread.issue_state() == "opened"
    assert sorted(thread.notes().values()) == ["Opening note", "kept"]


@pytest.mark.parametrize(
    "body, line",
    [
        ("```\nx\n``` \n/close\n```", 4),
        (">>>\nRun `make`\n/close\n>>>", 3),
        ("<div>\n\n/close\n</div>", 3),
        ("<div>\nRun `make`\n\n/close\n</div>", 4),
        ("Done.\n/close\f\nmore", 2),
    ],
)
def test_a_quick_action_after_a_block_has_ended_is_refused(gitlab, Note, thread, coordinates, body, line):
    since = len(gitlab.requests_log)
    with pytest.raises(ValueError, match=f"^line {line} of the note body, '/close.*quick action /close:"):
        Engine.create(Note, {**coordinates, "body": body})
    assert sent(gitlab, since) == []
    assert thread.issue_state() == "opened"
    assert sorted(thread.notes().values()) == ["Opening note"]


def test_quick_actions_inside_code_blocks_are_stored_as_text(Note, thread, coordinates):
    body = "Run this:\n```\n/close\n```\nthen this:\n```text\n/label ~bug\n```"
    doc_id = Engine.create(Note, {**coordinates, "body": body})
    assert Engine.get(Note, doc_id)["body"] == body
    assert thread.issue_state() == "opened"


def test_a_refused_token_raises_instead_of_reading_as_missing(gitlab, Note, coordinates):
    doc_id = Engine.create(Note, {**coordinates, "body": "text"})
    # the project id and issue number are remembered from the calls above; the note itself is refused
    Outsider = note_class(gitlab.url, "not-a-token")
    for attempt in (
        lambda: Engine.get(Outsider, doc_id),
        lambda: list(Engine.fetch(Outsider, doc_id)),
        lambda: Engine.delete(Outsider, doc_id),
        lambda: Engine.update(Outsider, doc_id, body="x"),
    ):
        with pytest.raises(GitlabError) as refused:
            attempt()
        assert refused.value.status_code == 401
    assert Engine.get(Note, doc_id)["body"] == "text"


def test_an_empty_body_is_refused_by_gitlab_and_the_note_kept(Note, coordinates):
    doc_id = Engine.create(Note, {**coordinates, "body": "text"})
    with pytest.raises(GitlabError) as refused:
        Engine.set(Note, doc_id, {"body": ""})
    assert refused.value.status_code == 400
    assert Engine.get(Note, doc_id)["body"] == "text"
