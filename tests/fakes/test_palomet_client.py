"""The discussion clients of norv_quib_engine_gitlab.palomet against recording fakes: the
body-less layer GitlabDiscussionEngineClient, and GitlabIssueDiscussionEngineClient (one REST
call per method on the discussions of an issue, and the memoised note-id look-up)."""

import builtins

import pytest

from norv_quib_engine_gitlab import palomet
from recording_fakes import EP, HEADERS, TIMEOUT, TOKEN, RecordingStatus, Response, shifting

Client = palomet.GitlabIssueDiscussionEngineClient
Layer = palomet.GitlabDiscussionEngineClient

DISCUSSIONS = EP + "/projects/42/issues/5/discussions"
DISCUSSION = DISCUSSIONS + "/d1"

R1 = ("get_project_id_from_name", EP, TOKEN, "proj")
R2 = ("get_issue_iid_from_name", EP, TOKEN, 42, "Bug")
# the note-id look-up: its own header, and the timeout the class gives for the GitLab and token
LOOKUP_TIMEOUT = 30
LOOKUP = [("lookup_timeout", EP, TOKEN), ("requests.get", DISCUSSION, HEADERS, LOOKUP_TIMEOUT)]
JSON = ("response.json",)


def discussion(*notes):
    """A discussion as GitLab answers it; each note given as (id, body)."""
    return {"id": "d1", "individual_note": False, "notes": [{"id": i, "body": b, "system": False} for i, b in notes]}


@pytest.fixture(autouse=True)
def empty_note_memo():
    Client.get_discussion_note_id.cache_clear()
    yield
    Client.get_discussion_note_id.cache_clear()


class CountingResponse(Response):
    """A response that counts the reads of its status."""

    def __init__(self, status, body=None):
        super().__init__(None, body)
        self.reads, self._status = 0, status

    @property
    def status_code(self):
        self.reads += 1
        return self._status

    @status_code.setter
    def status_code(self, value):
        pass


# --- the body-less layer -----------------------------------------------------------------------


class TestBodyLessLayer:
    @pytest.mark.parametrize(
        "method, args",
        [
            ("create_discussion", ("p", "i", "c")),
            ("get_discussion", ("p", "i", "d")),
            ("update_discussion", ("p", "i", "d", "c")),
        ],
    )
    def test_members_return_none_and_send_nothing(self, recorder, method, args):
        assert getattr(Layer(), method)(*args) is None
        assert recorder.calls == []

    @pytest.mark.parametrize(
        "method, count", [("create_discussion", 3), ("get_discussion", 3), ("update_discussion", 4)]
    )
    @pytest.mark.parametrize("change", [-1, 1])
    def test_other_argument_counts_are_type_errors(self, recorder, method, count, change):
        with pytest.raises(TypeError, match=rf"^GitlabDiscussionEngineClient\.{method}\(\) "):
            getattr(Layer(), method)(*range(count + change))
        assert recorder.calls == []

    def test_has_neither_delete_nor_the_note_lookup(self):
        assert not hasattr(Layer, "delete_discussion")
        assert not hasattr(Layer, "get_discussion_note_id")


# --- create_discussion ---------------------------------------------------------------------------


class TestCreateDiscussion:
    @pytest.mark.parametrize("answer", [discussion((7, "text")), [], None, "plain"], ids=repr)
    def test_posts_the_body_and_returns_the_decoded_answer_whatever_it_is(self, recorder, answer):
        response = recorder.respond("post", 201, answer)
        assert Client().create_discussion("proj", "Bug", "text") == answer
        assert recorder.calls == [
            R1,
            R2,
            ("requests.post", DISCUSSIONS, HEADERS, [("body", "text")], TIMEOUT),
            ("check_response", response),
            JSON,
        ]

    def test_a_failed_post_that_check_response_lets_pass_is_still_decoded(self, recorder):
        recorder.respond("post", 500, {"message": "500 Internal Server Error"})
        assert Client().create_discussion("proj", "Bug", "text") == {"message": "500 Internal Server Error"}

    def test_refused_post_raises_before_decoding(self, recorder):
        recorder.fail("check_response", RuntimeError("403"))
        with pytest.raises(RuntimeError, match="403"):
            Client().create_discussion("proj", "Bug", "text")
        assert recorder.names()[-1] == "check_response"


# --- get_discussion --------------------------------------------------------------------------------


class TestGetDiscussion:
    def test_status_200_returns_the_first_notes_body(self, recorder):
        recorder.respond("get", 200, discussion((7, "first"), (8, "reply")))
        assert Client().get_discussion("proj", "Bug", "d1") == "first"
        assert recorder.calls == [R1, R2, ("requests.get", DISCUSSION, HEADERS, TIMEOUT), JSON]

    @pytest.mark.parametrize("status", [404, 201, 204, 302, 399])
    def test_missing_discussion_is_the_empty_text(self, recorder, status):
        recorder.respond("get", status, {"message": "404 Discussion Not Found"})
        result = Client().get_discussion("proj", "Bug", "d1")
        assert type(result) is str and result == ""
        assert recorder.names() == ["get_project_id_from_name", "get_issue_iid_from_name", "requests.get"]

    @pytest.mark.parametrize(
        "answer, error",
        [({"id": "d1"}, KeyError), ({"notes": []}, IndexError), ({"notes": [{"id": 7}]}, KeyError)],
        ids=["no notes", "empty notes", "note without body"],
    )
    def test_a_discussion_answer_of_another_shape_raises(self, recorder, answer, error):
        recorder.respond("get", 200, answer)
        with pytest.raises(error):
            Client().get_discussion("proj", "Bug", "d1")


# the two reads of a discussion: the read of its text and the look-up of its first note
READS = {
    "get_discussion": lambda: Client().get_discussion("proj", "Bug", "d1"),
    "note-id look-up": lambda: Client.get_discussion_note_id(EP, TOKEN, 42, 5, "d1"),
}


@pytest.mark.parametrize("read", READS)
@pytest.mark.parametrize(
    "value, seen",
    [(200, [("==", 200)]), (302, [("==", 200), (">=", 400)]), (404, [("==", 200), (">=", 400), ("!=", 404)])],
)
def test_the_status_is_read_once(recorder, read, value, seen):
    compared = []
    response = CountingResponse(RecordingStatus(value, compared), discussion((7, "first")))
    recorder.handlers["requests.get"] = lambda *args: response
    READS[read]()
    assert response.reads == 1
    assert compared == seen


# --- update_discussion and the note-id look-up --------------------------------------------------


def update_calls(put_response, note_id=7, lookup=True):
    return (
        [R1, R2]
        + (LOOKUP + [JSON] if lookup else [])
        + [
            ("requests.put", f"{DISCUSSION}/notes/{note_id}", HEADERS, [("body", "new")], TIMEOUT),
            ("check_response", put_response),
        ]
    )


class TestUpdateDiscussion:
    def test_puts_the_first_note_found_by_the_look_up(self, recorder):
        recorder.respond("get", 200, discussion((7, "old"), (8, "reply")))
        put = recorder.respond("put", 200, {})
        assert Client().update_discussion("proj", "Bug", "d1", "new") is None
        assert recorder.calls == update_calls(put)

    def test_a_second_update_even_from_another_client_sends_no_look_up(self, recorder):
        recorder.respond("get", 200, discussion((7, "old")))
        Client().update_discussion("proj", "Bug", "d1", "first")
        recorder.calls.clear()
        put = recorder.respond("put", 200, {})
        Client().update_discussion("proj", "Bug", "d1", "new")
        assert recorder.calls == update_calls(put, lookup=False)

    def test_the_look_up_sends_only_the_token_as_a_bearer_header(self, recorder):
        recorder.respond("get", 200, discussion((7, "old")))
        client = Client(api_headers={"PRIVATE-TOKEN": TOKEN, "X-Trace": "1"})
        client.update_discussion("proj", "Bug", "d1", "new")
        assert recorder.of("requests.get") == [LOOKUP[1]]
        assert LOOKUP[1][2] == {"Authorization": "Bearer " + TOKEN}
        assert recorder.raw_of("requests.put")[0][2] is client.api_headers

    def test_a_missing_discussion_is_put_to_note_none_and_stays_missing(self, recorder):
        recorder.respond("get", 404, {"message": "404 Discussion Not Found"})
        put = recorder.respond("put", 400, {"error": "note_id is invalid"})
        Client().update_discussion("proj", "Bug", "d1", "new")
        assert recorder.calls == update_calls(put, note_id=None)[:2] + LOOKUP + update_calls(put, note_id=None)[5:]
        # the None is kept: the discussion is not looked up again, even once it exists
        recorder.calls.clear()
        recorder.respond("get", 200, discussion((7, "old")))
        put = recorder.respond("put", 400, {})
        Client().update_discussion("proj", "Bug", "d1", "new")
        assert recorder.calls == update_calls(put, note_id=None, lookup=False)

    def test_refused_put_raises_from_check_response(self, recorder):
        recorder.respond("get", 200, discussion((7, "old")))
        recorder.fail("check_response", RuntimeError("409"))
        with pytest.raises(RuntimeError, match="409"):
            Client().update_discussion("proj", "Bug", "d1", "new")


class TestNoteIdMemo:
    ARGS = (EP, TOKEN, 42, 5, "d1")

    def test_the_member_is_a_class_method_over_lru_cache(self):
        member = vars(Client)["get_discussion_note_id"]
        assert type(member) is classmethod
        assert member.__func__.cache_info().maxsize == 2048
        assert member.__func__.__wrapped__.__qualname__ == "GitlabIssueDiscussionEngineClient.get_discussion_note_id"
        assert Client.get_discussion_note_id.__self__ is Client
        assert Client().get_discussion_note_id.__self__ is Client

    def test_a_hit_sends_nothing_and_arguments_match_by_equality(self, recorder):
        recorder.respond("get", 200, discussion((7, "old")))
        assert Client.get_discussion_note_id(*self.ARGS) == 7
        assert Client().get_discussion_note_id(EP, TOKEN, 42.0, True * 5, "d1") == 7
        assert recorder.calls == [*LOOKUP, JSON]

    @pytest.mark.parametrize("status", [404, 201, 302])
    def test_a_missing_discussion_gives_none_and_keeps_it(self, recorder, status):
        recorder.respond("get", status)
        assert Client.get_discussion_note_id(*self.ARGS) is None
        recorder.respond("get", 200, discussion((7, "old")))
        assert Client.get_discussion_note_id(*self.ARGS) is None
        assert recorder.calls == LOOKUP

    @pytest.mark.parametrize("status", [400, 401, 403, 429, 500, 503])
    def test_a_failed_answer_raises_as_check_response_would_and_keeps_nothing(self, recorder, status):
        failed = recorder.respond("get", status, {"message": "failed"})
        recorder.fail("check_lookup_response", RuntimeError("GitLab failed"))
        with pytest.raises(RuntimeError, match="GitLab failed"):
            Client.get_discussion_note_id(*self.ARGS)
        assert recorder.calls == [*LOOKUP, ("check_lookup_response", failed, TOKEN)]
        assert recorder.raw_of("check_lookup_response")[0][1] is failed
        # the discussion is asked for again, and found
        recorder.handlers.pop("check_lookup_response")
        recorder.respond("get", 200, discussion((7, "old")))
        assert Client.get_discussion_note_id(*self.ARGS) == 7

    def test_the_request_waits_as_long_as_the_class_says_for_its_gitlab_and_token(self, recorder):
        recorder.respond("get", 200, discussion((7, "old")))
        recorder.handlers["lookup_timeout"] = lambda api_endpoint, api_token: 4.5
        Client.get_discussion_note_id(EP, "token-2", 42, 5, "d1")
        assert recorder.calls[:2] == [
            ("lookup_timeout", EP, "token-2"),
            ("requests.get", DISCUSSION, {"Authorization": "Bearer token-2"}, 4.5),
        ]

    def test_a_call_that_raises_stores_nothing(self, recorder):
        recorder.respond("get", 200, {"notes": []})
        with pytest.raises(IndexError):
            Client.get_discussion_note_id(*self.ARGS)
        recorder.respond("get", 200, discussion((7, "old")))
        assert Client.get_discussion_note_id(*self.ARGS) == 7
        assert recorder.names().count("requests.get") == 2

    @pytest.mark.parametrize("position", range(5))
    def test_an_unhashable_argument_raises_before_any_request(self, recorder, position):
        args = list(self.ARGS)
        args[position] = [args[position]]
        with pytest.raises(TypeError, match="unhashable type: 'list'"):
            Client.get_discussion_note_id(*args)
        assert recorder.calls == []

    def test_each_class_and_each_argument_makes_its_own_entry(self, recorder):
        # each GitLab answer names the first note after the number of look-ups sent so far
        recorder.handlers["requests.get"] = lambda *args: Response(
            200, discussion((len(recorder.of("requests.get")), "old"))
        )
        Sub = type("Sub", (Client,), {})
        found = [
            Client.get_discussion_note_id(*args)
            for args in [self.ARGS, self.ARGS, (EP, "token-2", 42, 5, "d1"), (EP, TOKEN, 42, 5, "d2")]
        ]
        assert found == [1, 1, 2, 3]
        assert Sub.get_discussion_note_id(*self.ARGS) == 4
        assert Client.get_discussion_note_id(*self.ARGS) == 1
        assert recorder.names().count("requests.get") == 4

    def test_the_least_recently_used_entry_leaves_after_2048_others(self, recorder):
        recorder.handlers["requests.get"] = lambda *args: Response(200, discussion((7, "old")))
        recorder.enabled = False
        Client.get_discussion_note_id(*self.ARGS)
        for n in range(2047):
            Client.get_discussion_note_id(EP, TOKEN, 42, 5, f"x{n}")
        Client.get_discussion_note_id(*self.ARGS)  # used again: now the youngest
        Client.get_discussion_note_id(EP, TOKEN, 42, 5, "one more")  # pushes x0 out
        recorder.enabled = True
        Client.get_discussion_note_id(*self.ARGS)
        Client.get_discussion_note_id(EP, TOKEN, 42, 5, "x0")
        assert recorder.of("requests.get") == [("requests.get", DISCUSSIONS + "/x0", HEADERS, LOOKUP_TIMEOUT)]


# --- delete_discussion ---------------------------------------------------------------------------


def delete_calls(*note_ids):
    calls = [R1, R2, ("requests.get", DISCUSSION, HEADERS, TIMEOUT), JSON]
    return calls + [("requests.delete", f"{DISCUSSION}/notes/{n}", HEADERS, TIMEOUT) for n in note_ids]


class TestDeleteDiscussion:
    @pytest.mark.parametrize("statuses", [(204, 204), (200, 299)])
    def test_deletes_every_note_in_order_and_answers_true(self, recorder, statuses):
        recorder.respond("get", 200, discussion((7, "first"), (8, "reply")))
        for status in statuses:
            recorder.respond("delete", status)
        assert Client().delete_discussion("proj", "Bug", "d1") is True
        assert recorder.calls == delete_calls(7, 8)

    @pytest.mark.parametrize("status, checked", [(404, False), (204, False), (201, False), (401, True), (500, True)])
    def test_a_discussion_not_read_with_200_is_not_deleted(self, recorder, status, checked):
        response = recorder.respond("get", status, {"message": "404 Discussion Not Found"})
        assert Client().delete_discussion("proj", "Bug", "d1") is False
        tail = [("check_response", response)] if checked else []
        assert recorder.calls == [R1, R2, ("requests.get", DISCUSSION, HEADERS, TIMEOUT)] + tail

    @pytest.mark.parametrize("status, checked", [(404, False), (199, False), (300, False), (403, True), (500, True)])
    def test_the_first_note_not_deleted_ends_it_with_false(self, recorder, status, checked):
        recorder.respond("get", 200, discussion((7, "first"), (8, "reply"), (9, "more")))
        recorder.respond("delete", 204)
        failed = recorder.respond("delete", status)
        assert Client().delete_discussion("proj", "Bug", "d1") is False
        tail = [("check_response", failed)] if checked else []
        assert recorder.calls == delete_calls(7, 8) + tail

    def test_on_an_issue_not_found_a_refused_note_delete_is_false_without_check_response(self, recorder):
        recorder.answers["get_issue_iid_from_name"] = None
        recorder.respond("get", 200, discussion((7, "first")))
        recorder.respond("delete", 400, {"message": "issue_iid is invalid"})
        assert Client().delete_discussion("proj", "Bug", "d1") is False
        assert recorder.of("requests.delete")[0][1] == DISCUSSIONS.replace("/5/", "/None/") + "/d1/notes/7"
        assert "check_response" not in recorder.names()

    def test_note_ids_are_formatted_and_encoded_as_one_segment(self, recorder):
        recorder.respond("get", 200, discussion((7, "a"), ("a/b?c", "b"), (None, "c"), ("é", "d")))
        assert Client().delete_discussion("proj", "Bug", "d1") is True
        assert [call[1][len(DISCUSSION) :] for call in recorder.of("requests.delete")] == [
            "/notes/7",
            "/notes/a%2Fb%3Fc",
            "/notes/None",
            "/notes/%C3%A9",
        ]

    def test_headers_and_timeout_are_read_for_each_request(self, recorder):
        class Shifting(Client):
            reads = 0

            @property
            def api_timeout(self):
                type(self).reads += 1
                return type(self).reads

            @api_timeout.setter
            def api_timeout(self, value):
                pass

        recorder.respond("get", 200, discussion((7, "first"), (8, "reply")))
        Shifting().delete_discussion("proj", "Bug", "d1")
        assert [call[-1] for call in recorder.calls if call[0].startswith("requests.")] == [1, 2, 3]

    def test_each_status_is_read_once_the_upper_bound_only_after_the_lower(self, recorder):
        compared = []
        responses = [
            CountingResponse(RecordingStatus(200, compared), discussion((7, "a"), (8, "b"))),
            CountingResponse(RecordingStatus(204, compared)),
            CountingResponse(RecordingStatus(150, compared)),
        ]
        recorder.handlers["requests.get"] = lambda *args: responses[0]
        recorder.handlers["requests.delete"] = lambda url, *rest: responses[1 if url.endswith("/7") else 2]
        assert Client().delete_discussion("proj", "Bug", "d1") is False
        assert [r.reads for r in responses] == [1, 1, 1]
        # `200 <= status` reaches the status reflected, as in CPython
        assert compared == [("==", 200), (">=", 200), ("<", 300), (">=", 200), (">=", 400)]

    def test_the_note_memo_is_left_as_it_was(self, recorder):
        recorder.respond("get", 200, discussion((7, "first")))
        Client().update_discussion("proj", "Bug", "d1", "new")
        recorder.respond("get", 200, discussion((7, "first")))
        Client().delete_discussion("proj", "Bug", "d1")
        assert Client.get_discussion_note_id.cache_info().currsize == 1
        recorder.calls.clear()
        Client().update_discussion("proj", "Bug", "d1", "new")
        assert "requests.get" not in recorder.names()


# --- URLs and look-ups -----------------------------------------------------------------------------

CALLS = {
    "create": lambda c, d: c.create_discussion("proj", "Bug", "text"),
    "update": lambda c, d: c.update_discussion("proj", "Bug", d, "text"),
    "get": lambda c, d: c.get_discussion("proj", "Bug", d),
    "delete": lambda c, d: c.delete_discussion("proj", "Bug", d),
}


@pytest.mark.parametrize(
    "discussion_id, segment",
    [
        ("0123456789abcdef", "0123456789abcdef"),
        ("a/b", "a%2Fb"),
        ("x?page=2#notes", "x%3Fpage%3D2%23notes"),
        ("50% off", "50%25%20off"),
        ("-._~", "-._~"),
        ("Grüße+", "Gr%C3%BC%C3%9Fe%2B"),
        (12, "12"),
        (None, "None"),
    ],
)
@pytest.mark.parametrize("method", ["update", "get", "delete"])
def test_discussion_ids_become_one_path_segment(recorder, method, discussion_id, segment):
    recorder.handlers["requests.get"] = lambda *args: Response(200, discussion((7, "first")))
    CALLS[method](Client(), discussion_id)
    urls = [call[1] for call in recorder.calls if call[0].startswith("requests.")]
    assert urls[0] == f"{DISCUSSIONS}/{segment}"
    assert all(url.startswith(f"{DISCUSSIONS}/{segment}/notes/7") for url in urls[1:])


@pytest.mark.parametrize("discussion_id", [".", ".."])
@pytest.mark.parametrize("method", ["update", "get", "delete"])
def test_a_dot_segment_is_refused_before_any_request(recorder, method, discussion_id):
    # requests would resolve it and send the request to the issue or its discussion list
    with pytest.raises(ValueError, match="no GitLab identifier"):
        CALLS[method](Client(), discussion_id)
    assert not [name for name in recorder.names() if name.startswith("requests.")]


def test_a_discussion_id_that_is_no_text_raises_before_any_request(recorder):
    with pytest.raises(UnicodeEncodeError):
        Client().get_discussion("proj", "Bug", "\ud800")
    assert recorder.names() == ["get_project_id_from_name", "get_issue_iid_from_name"]


ShiftingEndpoint = shifting(Client)


@pytest.mark.parametrize(
    "method, look_up_roots, url",
    [
        ("create", ["root1", "root2"], "root3/projects/42/issues/5/discussions"),
        ("update", ["root1", "root2", "root3"], "root4/projects/42/issues/5/discussions/d1/notes/7"),
        ("get", ["root1", "root2"], "root3/projects/42/issues/5/discussions/d1"),
        ("delete", ["root1", "root2"], "root3/projects/42/issues/5/discussions/d1"),
    ],
)
def test_the_api_root_is_read_afresh_at_each_use(recorder, method, look_up_roots, url):
    ShiftingEndpoint.reads = 0
    recorder.handlers["requests.get"] = lambda *args: Response(200, discussion((7, "first")))
    CALLS[method](ShiftingEndpoint(), "d1")
    roots = [call[1] for call in recorder.calls if call[0].startswith("get_")]
    requests_sent = [call for call in recorder.calls if call[0].startswith("requests.")]
    if method == "update":  # the note-id look-up gets the root as its argument
        roots.append(requests_sent.pop(0)[1].partition("/")[0])
    assert roots == look_up_roots
    assert requests_sent[0][1] == url


def test_look_ups_that_find_nothing_put_none_into_the_url(recorder):
    recorder.answers["get_project_id_from_name"] = None
    recorder.answers["get_issue_iid_from_name"] = None
    recorder.respond("get", 404)
    Client().get_discussion("proj", "Bug", "d1")
    assert recorder.of("requests.get")[0][1] == EP + "/projects/None/issues/None/discussions/d1"


@pytest.mark.parametrize("method", CALLS)
def test_the_issue_is_looked_up_on_the_issue_client_read_from_the_module_at_each_call(recorder, monkeypatch, method):
    class Issues:
        @staticmethod
        def get_issue_iid_from_name(*args):
            recorder.record("Issues.lookup", *args)
            return 3

    recorder.handlers["requests.get"] = lambda *args: Response(200, discussion((7, "first")))
    monkeypatch.setattr(palomet, "GitlabIssueEngineClient", Issues)
    CALLS[method](Client(), "d1")
    assert recorder.calls[:2] == [R1, ("Issues.lookup", EP, TOKEN, 42, "Bug")]
    assert all("/issues/3/" in call[1] for call in recorder.calls if call[0].startswith("requests."))
    monkeypatch.delattr(palomet, "GitlabIssueEngineClient")
    recorder.calls.clear()
    with pytest.raises(NameError, match="^name 'GitlabIssueEngineClient' is not defined$"):
        CALLS[method](Client(), "d2")
    assert recorder.calls == [R1]


def test_the_issue_lookup_is_not_made_on_the_instance(recorder):
    class Own(Client):
        def get_issue_iid_from_name(self, *args):
            raise AssertionError("looked up on the instance")

    recorder.respond("get", 404)
    Own().get_discussion("proj", "Bug", "d1")
    assert recorder.calls[1] == R2


def test_requests_is_read_from_the_module_at_each_call(recorder, monkeypatch):
    class Other:
        @staticmethod
        def get(url, headers, timeout):
            recorder.record("other.get", url, timeout)
            return Response(404)

    monkeypatch.setattr(palomet, "requests", Other)
    assert Client().get_discussion("proj", "Bug", "d1") == ""
    assert recorder.calls[-1] == ("other.get", DISCUSSION, TIMEOUT)
    monkeypatch.delattr(palomet, "requests")
    monkeypatch.setattr(builtins, "requests", Other, raising=False)
    Client().get_discussion("proj", "Bug", "d1")
    assert recorder.names()[-1] == "other.get"
    monkeypatch.delattr(builtins, "requests")
    with pytest.raises(NameError, match="^name 'requests' is not defined$"):
        Client().get_discussion("proj", "Bug", "d1")
