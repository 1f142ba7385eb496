"""The note client of norv_quib_engine_gitlab.fennick against recording fakes:
GitlabIssueDiscussionNoteEngineClient (one REST call per method, after the project and issue
look-ups) and the body-less layer GitlabDiscussionNoteEngineClient."""

import pytest

from norv_quib_engine_gitlab import fennick
from recording_fakes import EP, HEADERS, RECORDER, TIMEOUT, TOKEN, RecordingStatus, Response

Client = fennick.GitlabIssueDiscussionNoteEngineClient

NOTES_URL = EP + "/projects/42/issues/5/discussions/d1/notes"
NOTE_URL = NOTES_URL + "/7"

R1 = ("get_project_id_from_name", EP, TOKEN, "proj")
R2 = ("get_issue_iid_from_name", EP, TOKEN, 42, "Bug")


@pytest.fixture(autouse=True)
def stored_note(recorder):
    """Unless a test queues another answer, GitLab holds the note: a GET answers it."""
    queue = recorder.responses["get"]
    recorder.handlers["requests.get"] = lambda url, headers, *timeout: (
        queue.pop(0) if queue else Response(200, {"id": 7, "body": "text"})
    )


@pytest.fixture
def client():
    return Client()


# The four methods with one set of arguments each: (name, arguments, HTTP verb, URL).
CALLS = {
    "create_note": (("proj", "Bug", "d1", "text"), "post", NOTES_URL),
    "update_note": (("proj", "Bug", "d1", 7, "text"), "put", NOTE_URL),
    "get_note": (("proj", "Bug", "d1", 7), "get", NOTE_URL),
    "delete_note": (("proj", "Bug", "d1", 7), "delete", NOTE_URL),
}


def request_of(verb):
    (request,) = RECORDER.of("requests." + verb)
    return request


# --- create_note -----------------------------------------------------------------------------


class TestCreateNote:
    def test_posts_the_body_and_returns_the_decoded_answer(self, client, recorder):
        answer = {"id": 9, "body": "text", "type": "DiscussionNote"}
        response = recorder.respond("post", 201, answer)
        assert client.create_note("proj", "Bug", "d1", "text") is answer
        assert recorder.calls == [
            R1,
            R2,
            ("requests.post", NOTES_URL, HEADERS, [("body", "text")], TIMEOUT),
            ("check_response", response),
            ("response.json",),
        ]
        assert recorder.raw_of("requests.post")[0][2] is client.api_headers

    @pytest.mark.parametrize("answer", [[], None, "text", {"body": "no id"}], ids=repr)
    def test_any_answer_comes_back_unchanged(self, client, recorder, answer):
        recorder.respond("post", 201, answer)
        assert client.create_note("proj", "Bug", "d1", "text") is answer

    def test_a_failed_post_that_check_response_lets_pass_still_returns_the_answer(self, client, recorder):
        recorder.respond("post", 500, {"message": "500 Internal Server Error"})
        assert client.create_note("proj", "Bug", "d1", "text") == {"message": "500 Internal Server Error"}

    def test_a_refused_post_raises_before_decoding(self, client, recorder):
        recorder.fail("check_response", RuntimeError("404 Discussion Not Found"))
        with pytest.raises(RuntimeError, match="Discussion Not Found"):
            client.create_note("proj", "Bug", "d1", "text")
        assert recorder.names()[-1] == "check_response"


# --- update_note -----------------------------------------------------------------------------


class TestUpdateNote:
    def test_puts_the_body_and_returns_none(self, client, recorder):
        response = recorder.respond("put", 200, {"id": 7, "body": "new"})
        assert client.update_note("proj", "Bug", "d1", 7, "new") is None
        assert recorder.calls == [
            R1,
            R2,
            ("requests.put", NOTE_URL, HEADERS, [("body", "new")], TIMEOUT),
            ("check_response", response),
        ]

    def test_a_refused_put_raises_from_check_response(self, client, recorder):
        recorder.fail("check_response", RuntimeError("403 Forbidden"))
        with pytest.raises(RuntimeError, match="403"):
            client.update_note("proj", "Bug", "d1", 7, "new")


# --- get_note --------------------------------------------------------------------------------


class TestGetNote:
    @pytest.mark.parametrize("body", ["text", "", None, {"a": 1}], ids=repr)
    def test_status_200_returns_the_body_member(self, client, recorder, body):
        recorder.respond("get", 200, {"id": 7, "body": body})
        assert client.get_note("proj", "Bug", "d1", 7) == body
        assert recorder.calls == [R1, R2, ("requests.get", NOTE_URL, HEADERS, TIMEOUT), ("response.json",)]

    @pytest.mark.parametrize("status", [201, 204, 302, 399, 404])
    def test_other_statuses_below_400_and_404_give_the_empty_text(self, client, recorder, status):
        recorder.respond("get", status, {"body": "text"})
        result = client.get_note("proj", "Bug", "d1", 7)
        assert type(result) is str and result == ""
        assert recorder.calls == [R1, R2, ("requests.get", NOTE_URL, HEADERS, TIMEOUT)]

    def test_a_found_note_without_body_raises(self, client, recorder):
        recorder.respond("get", 200, {"id": 7})
        with pytest.raises(KeyError):
            client.get_note("proj", "Bug", "d1", 7)


# --- delete_note -----------------------------------------------------------------------------


class TestDeleteNote:
    @pytest.mark.parametrize(
        "status, result",
        [(200, True), (204, True), (299, True), (199, False), (300, False), (399, False), (404, False)],
    )
    def test_the_success_range_decides_without_check_response(self, client, recorder, status, result):
        recorder.respond("delete", status)
        assert client.delete_note("proj", "Bug", "d1", 7) is result
        assert recorder.calls == [R1, R2, ("requests.delete", NOTE_URL, HEADERS, TIMEOUT)]

    def test_no_memo_is_cleared(self, client, recorder):
        client.delete_note("proj", "Bug", "d1", 7)
        assert not [name for name in recorder.names() if name.endswith("cache_clear")]


class StatusResponse:
    def __init__(self, status):
        self.reads, self._status = 0, status

    @property
    def status_code(self):
        self.reads += 1
        return self._status

    def json(self):
        return {"body": "text"}


@pytest.mark.parametrize(
    "method, value, comparisons",
    [
        ("get_note", 200, [("==", 200)]),
        ("get_note", 404, [("==", 200), (">=", 400), ("!=", 404)]),
        ("get_note", 302, [("==", 200), (">=", 400)]),
        ("delete_note", 150, [(">=", 200), (">=", 400)]),
        ("delete_note", 250, [(">=", 200), ("<", 300)]),
        ("delete_note", 404, [(">=", 200), ("<", 300), (">=", 400), ("!=", 404)]),
    ],
)
def test_the_status_is_read_once_and_compared_in_order(client, recorder, method, value, comparisons):
    seen = []
    response = StatusResponse(RecordingStatus(value, seen))
    verb = CALLS[method][1]
    recorder.handlers["requests." + verb] = lambda url, headers, timeout: response
    getattr(client, method)("proj", "Bug", "d1", 7)
    assert response.reads == 1
    assert seen == comparisons


# --- URLs and the issue look-up ----------------------------------------------------------------


@pytest.mark.parametrize(
    "discussion_id, note_id, path",
    [
        ("d1", 7, "/discussions/d1/notes/7"),
        ("d1", "7", "/discussions/d1/notes/7"),
        (3, 7.0, "/discussions/3/notes/7.0"),
        ("a/b", "1/../2", "/discussions/a%2Fb/notes/1%2F..%2F2"),
        ("x?y=1", "7#frag", "/discussions/x%3Fy%3D1/notes/7%23frag"),
        ("sp ace%", "é", "/discussions/sp%20ace%25/notes/%C3%A9"),
        ("a-b.c_d~e", "...", "/discussions/a-b.c_d~e/notes/..."),
        (None, None, "/discussions/None/notes/None"),
    ],
)
@pytest.mark.parametrize("method", ["update_note", "get_note", "delete_note"])
def test_each_identifier_is_one_path_segment(client, recorder, method, discussion_id, note_id, path):
    args = ("proj", "Bug", discussion_id, note_id, "text")[: len(CALLS[method][0])]
    getattr(client, method)(*args)
    assert request_of(CALLS[method][1])[1] == EP + "/projects/42/issues/5" + path


def test_the_discussion_of_a_new_note_is_one_path_segment(client, recorder):
    client.create_note("proj", "Bug", "../x/y?z#w", "text")
    assert request_of("post")[1] == EP + "/projects/42/issues/5/discussions/..%2Fx%2Fy%3Fz%23w/notes"


# (method, position of the identifier among the arguments): every discussion id, every note id
IDENTIFIERS = [(method, 2) for method in CALLS] + [(method, 3) for method in CALLS if method != "create_note"]


@pytest.mark.parametrize("bad", [".", ".."])
@pytest.mark.parametrize("method, position", IDENTIFIERS)
def test_dot_segments_are_refused_before_the_request(client, recorder, method, position, bad):
    args = list(CALLS[method][0])
    args[position] = bad
    with pytest.raises(ValueError, match="is no GitLab identifier"):
        getattr(client, method)(*args)
    assert recorder.calls == [R1, R2]


@pytest.mark.parametrize("method", list(CALLS))
def test_look_ups_answering_none_are_formatted_and_the_request_is_sent(client, recorder, method):
    recorder.answers["get_project_id_from_name"] = None
    recorder.answers["get_issue_iid_from_name"] = None
    args, verb, url = CALLS[method]
    getattr(client, method)(*args)
    assert recorder.calls[1] == ("get_issue_iid_from_name", EP, TOKEN, None, "Bug")
    assert request_of(verb)[1] == url.replace("/42/", "/None/").replace("/5/", "/None/")


class OtherIssueClient:
    """What the module global GitlabIssueEngineClient may be bound to instead."""

    @staticmethod
    def get_issue_iid_from_name(api_endpoint, api_token, project_id, issue_name):
        return RECORDER.call("other issue look-up", api_endpoint, api_token, project_id, issue_name)


@pytest.mark.parametrize("method", list(CALLS))
def test_the_issue_is_looked_up_through_the_module_global_at_each_call(client, recorder, monkeypatch, method):
    # an instance attribute of that name is not used either: the look-up is made on the class
    client.get_issue_iid_from_name = lambda *args: pytest.fail("looked up on the instance")
    monkeypatch.setitem(vars(fennick), "GitlabIssueEngineClient", OtherIssueClient)
    recorder.answers["other issue look-up"] = 11
    args, verb, url = CALLS[method]
    getattr(client, method)(*args)
    assert recorder.calls[:2] == [R1, ("other issue look-up", EP, TOKEN, 42, "Bug")]
    assert request_of(verb)[1] == url.replace("/5/", "/11/")


def test_without_the_module_global_the_look_up_raises_name_error(client, recorder, monkeypatch):
    monkeypatch.delitem(vars(fennick), "GitlabIssueEngineClient")
    with pytest.raises(NameError, match="name 'GitlabIssueEngineClient' is not defined"):
        client.get_note("proj", "Bug", "d1", 7)
    assert recorder.calls == [R1]


class WatchedClient(Client):
    """Records each read of the client's own attributes."""

    def __getattribute__(self, name):
        if name.startswith("api_") or name in ("check_response", "get_project_id_from_name"):
            RECORDER.record("read", name)
        return super().__getattribute__(name)


LOOK_UPS = ["get_project_id_from_name", "api_endpoint", "api_token", "api_endpoint", "api_token", "api_endpoint"]


@pytest.mark.parametrize(
    "method, reads",
    [
        ("create_note", LOOK_UPS + ["api_headers", "api_timeout", "check_response"]),
        ("update_note", LOOK_UPS + ["api_headers", "api_timeout", "check_response"]),
        ("get_note", LOOK_UPS + ["api_headers", "api_timeout"]),
        ("delete_note", LOOK_UPS + ["api_headers", "api_timeout"]),
    ],
)
def test_the_client_attributes_are_read_afresh_in_order(recorder, method, reads):
    client = WatchedClient()
    recorder.calls.clear()
    getattr(client, method)(*CALLS[method][0])
    assert [call[1] for call in recorder.of("read")] == reads


def test_requests_is_looked_up_at_each_call(client, recorder, monkeypatch):
    class OtherRequests:
        @staticmethod
        def get(url, headers, timeout):
            return RECORDER.call("other get", url)

    monkeypatch.setitem(vars(fennick), "requests", OtherRequests)
    recorder.answers["other get"] = type("Missing", (), {"status_code": 404})()
    assert client.get_note("proj", "Bug", "d1", 7) == ""
    assert recorder.calls[-1] == ("other get", NOTE_URL)


# --- the body-less layer ---------------------------------------------------------------------


class TestBodyLessLayer:
    @pytest.mark.parametrize(
        "method, args",
        [
            ("create_note", ("p", "i", "d", "/close")),
            ("get_note", ("p", "i", "d", 7)),
            ("update_note", ("p", "i", "d", 7, "/close")),
        ],
    )
    def test_a_fitting_call_does_nothing_and_returns_none(self, recorder, method, args):
        assert getattr(fennick.GitlabDiscussionNoteEngineClient(), method)(*args) is None
        assert recorder.calls == []

    def test_it_has_no_delete_note(self):
        assert not hasattr(fennick.GitlabDiscussionNoteEngineClient, "delete_note")
        assert "delete_note" in vars(Client)
