"""The wiki client of norv_quib_engine_gitlab.corrab against recording fakes: wiki pages through
the project's "/wikis" resource, and paths under "code/" as repository files through the base
client's commit_file and get_file_content, on the branch that the version names."""

import builtins
import types

import pytest

from norv_quib_engine_gitlab import corrab
from recording_fakes import EP, HEADERS, TIMEOUT, TOKEN, RecordingStatus, Response, shifting

Client = corrab.GitlabWikiEngineClient

WIKIS_URL = EP + "/projects/42/wikis"

R1 = ("get_project_id_from_name", EP, TOKEN, "proj")


def resolution(version, default="main", iid=5):
    """The look-ups and the branch name of a version: (calls, version used, branch)."""
    calls = [("get_issue_iid_from_name", EP, TOKEN, 42, version)]
    used = version
    if not version:
        calls.append(("get_default_branch_from_name", EP, TOKEN, 42))
        used = default
    if used in ("main", "master"):
        return calls, used, used
    calls.append(("get_issue_branch_name", used, iid))
    return calls, used, f"{iid}-{used}"


def commit_calls(version, path, content, default="main"):
    looked_up, used, branch = resolution(version, default)
    message = f"{used} #5: {path}"
    return [
        R1,
        *looked_up,
        ("get_issue_commit_name", used, 5, [path]),
        ("commit_file", 42, branch, path, message, content),
    ]


def use_default_branch(recorder, name):
    recorder.answers["get_default_branch_from_name"] = name


VERSIONS = [
    # version, default branch
    ("main", "main"),
    ("master", "main"),
    ("Fix the login", "main"),
    ("", "main"),
    ("", "master"),
    ("", "develop"),  # the default branch's name goes through the issue branch name too
    (None, "main"),
]


# --- get_branch_name --------------------------------------------------------------------------


class MainText(str):
    pass


class TestGetBranchName:
    @pytest.mark.parametrize("version", ["main", "master", MainText("main")])
    def test_main_and_master_are_the_branch_itself(self, recorder, version):
        assert Client().get_branch_name(5, version) is version
        assert recorder.calls == []

    @pytest.mark.parametrize("version", ["Main", "main ", "", "develop", None, 5])
    def test_anything_else_is_the_issue_branch_version_first(self, recorder, version):
        recorder.answers["get_issue_branch_name"] = branch = object()
        del recorder.handlers["get_issue_branch_name"]
        assert Client().get_branch_name(9, version) is branch
        assert recorder.calls == [("get_issue_branch_name", version, 9)]

    def test_is_looked_up_on_self(self, recorder):
        class Own(Client):
            def get_branch_name(self, issue_iid, wiki_version):
                recorder.record("own.get_branch_name", issue_iid, wiki_version)
                return "own-branch"

        Own().get_wiki("proj", "code/a.py", "Bug")
        assert recorder.calls[-2:] == [
            ("own.get_branch_name", 5, "Bug"),
            ("get_file_content", 42, "own-branch", "a.py"),
        ]


# --- the code path ----------------------------------------------------------------------------

WRITES = {
    "create": lambda client, version, text: client.create_wiki("proj", "code/docs/a.py", version, text),
    "update": lambda client, version, text: client.update_wiki("proj", "code/docs/a.py", version, text),
    "delete": lambda client, version, text: client.delete_wiki("proj", "code/docs/a.py", version),
}


class TestCodePath:
    @pytest.mark.parametrize("version, default", VERSIONS)
    @pytest.mark.parametrize("method", WRITES)
    def test_writes_commit_on_the_branch_of_the_version(self, recorder, method, version, default):
        use_default_branch(recorder, default)
        recorder.answers["commit_file"] = answer = object()
        assert WRITES[method](Client(), version, "text") is answer
        content = None if method == "delete" else "text"
        assert recorder.calls == commit_calls(version, "docs/a.py", content, default)

    @pytest.mark.parametrize("version, default", VERSIONS)
    def test_read_takes_the_file_from_the_branch_of_the_version(self, recorder, version, default):
        use_default_branch(recorder, default)
        recorder.answers["get_file_content"] = answer = object()
        assert Client().get_wiki("proj", "code/docs/a.py", version) is answer
        looked_up, _, branch = resolution(version, default)
        assert recorder.calls == [R1, *looked_up, ("get_file_content", 42, branch, "docs/a.py")]

    @pytest.mark.parametrize(
        "path, code, file_path",
        [
            ("code/a.py", True, "a.py"),
            ("code/", True, ""),
            ("code/code/a.py", True, "code/a.py"),
            ("code/../a.py", True, "../a.py"),
            ("Code/a.py", False, None),
            ("CODE/a.py", False, None),
            (" code/a.py", False, None),
            ("docs/code/a.py", False, None),
            ("code", False, None),
            ("code\\a.py", False, None),
        ],
    )
    def test_only_a_path_that_starts_with_code_slash_is_a_file(self, recorder, path, code, file_path):
        recorder.respond("get", 404)
        Client().get_wiki("proj", path, "main")
        if code:
            assert recorder.calls[-1] == ("get_file_content", 42, "main", file_path)
        else:
            assert recorder.names()[-1] == "requests.get"
            assert "get_file_content" not in recorder.names()

    def test_the_files_own_path_is_what_follows_code_slash_in_the_commit_name_too(self, recorder):
        Client().update_wiki("proj", "code/src/x y.md", "main", "text")
        assert recorder.of("get_issue_commit_name") == [("get_issue_commit_name", "main", 5, ["src/x y.md"])]
        assert recorder.of("commit_file")[0][3] == "src/x y.md"

    def test_the_issue_number_of_main_still_goes_into_the_commit_name(self, recorder):
        recorder.answers["get_issue_iid_from_name"] = 77
        Client().create_wiki("proj", "code/a.py", "main", "text")
        assert recorder.of("get_issue_commit_name") == [("get_issue_commit_name", "main", 77, ["a.py"])]

    def test_sends_no_request_of_its_own_and_clears_no_memo(self, recorder):
        client = Client()
        for method in WRITES.values():
            method(client, "Bug", "text")
        client.get_wiki("proj", "code/a.py", "")
        assert not any(name.startswith("requests.") or name.endswith("cache_clear") for name in recorder.names())

    @pytest.mark.parametrize(
        "failing, done",
        [
            ("get_project_id_from_name", 1),
            ("get_issue_iid_from_name", 2),
            ("get_issue_commit_name", 4),
            ("commit_file", 5),
        ],
    )
    def test_a_failing_call_ends_the_write(self, recorder, failing, done):
        recorder.fail(failing, RuntimeError(failing))
        with pytest.raises(RuntimeError, match=failing):
            Client().create_wiki("proj", "code/a.py", "Bug", "text")
        assert recorder.calls == commit_calls("Bug", "a.py", "text")[:done]


# --- the code fence, cut on create only -------------------------------------------------------

FENCED = [
    # text, what create commits
    ("```python\nprint(1)\n```", "print(1)"),
    ("```\na\n\n  b\n```", "a\n\n  b"),
    ("  ```py\n  a\n```  ", "  a"),
    ("````md\n```py\nx\n```\n````", "```py\nx\n```"),
    # the marker alone, and two marker lines: nothing between them
    ("```", ""),
    ("```\n```", ""),
    # the text is split as it is, blanks around the block included: the first and the last
    # piece go, whatever they hold
    ("```py\ncode\n```\n", "code\n```"),
    ("```py\ncode\n```\n  ", "code\n```"),
    ("\n```py\ncode\n```", "```py\ncode"),
    ("\n```py\ncode\n```\n", "```py\ncode\n```"),
    # lines ended by "\r\n" keep their "\r"
    ("```py\r\ncode\r\n```", "code\r"),
    ("```py\r\ncode\r\n```\r\n", "code\r\n```\r"),
    # only opening or only closing: kept whole
    ("```py\ncode", "```py\ncode"),
    ("code\n```", "code\n```"),
    ("```py\ncode\n```x", "```py\ncode\n```x"),
    ("plain text", "plain text"),
    ("", ""),
    # the last piece holds code before its marker: cutting it would lose that code, so the
    # text is kept whole
    ("```x```", "```x```"),
    ("```py\ncode```", "```py\ncode```"),
    ("\n```py\ncode```", "\n```py\ncode```"),
    ("```py\na\nb ```", "```py\na\nb ```"),
    # a last piece of backticks and blanks only holds no code: it is cut as any marker line
    ("```py\nx\n``` ```", "x"),
    ("```py\nx\n```\t```", "x"),
]


class Text(str):
    """A text that records which of its own methods the cut calls."""

    calls = []

    def strip(self, *args):
        Text.calls.append("strip")
        return str.strip(self, *args)

    def split(self, *args):
        Text.calls.append("split")
        return str.split(self, *args)


class TestFenceCut:
    @pytest.mark.parametrize("text, committed", FENCED)
    def test_create_commits_the_code_between_the_fence_lines(self, recorder, text, committed):
        Client().create_wiki("proj", "code/a.py", "main", text)
        assert recorder.of("commit_file")[0][5] == committed

    @pytest.mark.parametrize("text", [text for text, committed in FENCED if text != committed])
    def test_update_commits_the_text_as_passed(self, recorder, text):
        Client().update_wiki("proj", "code/a.py", "main", text)
        assert recorder.of("commit_file")[0][5] == text

    @pytest.mark.parametrize(
        "text, calls, committed",
        [
            # the stripped text is made again for the closing test, then the text itself is split
            ("```py\ncode\n```\n", ["strip", "strip", "split"], "code\n```"),
            ("```py\ncode", ["strip", "strip"], "```py\ncode"),
            # no second strip when the text does not open with the marker
            ("code\n```", ["strip"], "code\n```"),
        ],
    )
    def test_the_text_is_stripped_for_each_test_and_split_unstripped(self, recorder, text, calls, committed):
        Text.calls = []
        Client().create_wiki("proj", "code/a.py", "main", Text(text))
        assert Text.calls == calls
        assert recorder.of("commit_file")[0][5] == committed

    def test_a_page_keeps_its_fence(self, recorder):
        Client().create_wiki("proj", "page", "main", "```py\ncode\n```")
        assert recorder.payloads[0]["content"] == "```py\ncode\n```"

    @pytest.mark.parametrize("method", [Client.create_wiki, Client.update_wiki])
    def test_content_that_is_no_text_fails_in_the_text_operations_only_when_cut(self, recorder, method):
        if method is Client.create_wiki:
            with pytest.raises(AttributeError):
                method(Client(), "proj", "code/a.py", "main", 5)
            assert "commit_file" not in recorder.names()
        else:
            method(Client(), "proj", "code/a.py", "main", 5)
            assert recorder.of("commit_file")[0][5] == 5


# --- wiki pages: URLs -------------------------------------------------------------------------

PAGE_PATHS = [
    # page path, the segment after "/wikis/"
    ("Home", "Home"),
    ("Guides/Getting Started", "Guides%2FGetting%20Started"),
    ("Grüße/Ärger ñ", "Gr%C3%BC%C3%9Fe%2F%C3%84rger%20%C3%B1"),
    ("a/../b", "a%2F..%2Fb"),
    ("...", "..."),
    ("./", ".%2F"),
    ("what?x=1#top", "what%3Fx%3D1%23top"),
    ("100% done", "100%25%20done"),
    ("a+b&c;d", "a%2Bb%26c%3Bd"),
    ("~tilde_-.", "~tilde_-."),
]

PAGE_CALLS = {
    "update": (lambda c, path: c.update_wiki("proj", path, "main", "text"), "requests.put"),
    "get": (lambda c, path: c.get_wiki("proj", path, "main"), "requests.get"),
    "delete": (lambda c, path: c.delete_wiki("proj", path, "main"), "requests.delete"),
}


class TestPageUrls:
    @pytest.mark.parametrize("path, segment", PAGE_PATHS)
    @pytest.mark.parametrize("method", PAGE_CALLS)
    def test_the_page_path_is_one_percent_encoded_segment(self, recorder, method, path, segment):
        call, request = PAGE_CALLS[method]
        recorder.respond("get", 404)
        call(Client(), path)
        (sent,) = recorder.of(request)
        assert sent[1] == f"{WIKIS_URL}/{segment}"

    @pytest.mark.parametrize("path, segment", PAGE_PATHS)
    def test_create_posts_to_the_collection_with_the_path_as_title(self, recorder, path, segment):
        Client().create_wiki("proj", path, "main", "text")
        assert recorder.of("requests.post") == [
            ("requests.post", WIKIS_URL, HEADERS, [("title", path), ("content", "text")], TIMEOUT)
        ]

    @pytest.mark.parametrize("path", [".", ".."])
    @pytest.mark.parametrize("method", [*PAGE_CALLS, "create"])
    def test_a_dot_page_path_is_refused_before_any_request(self, recorder, method, path):
        # a page made under such a title could not be reached again: its path would move the URL
        call = (
            PAGE_CALLS[method][0]
            if method != "create"
            else (lambda c, path: c.create_wiki("proj", path, "main", "text"))
        )
        with pytest.raises(ValueError) as refused:
            call(Client(), path)
        assert str(refused.value) == f"{path!r} is no GitLab identifier: in a URL it would move to another path"
        assert not [name for name in recorder.names() if name.startswith("requests.")]
        assert recorder.names()[0] == "get_project_id_from_name"

    def test_what_quote_makes_of_the_path_is_what_is_refused(self, recorder, monkeypatch):
        quoted = {"x": "..", ".": "%2E"}
        monkeypatch.setattr(
            corrab,
            "urllib",
            types.SimpleNamespace(parse=types.SimpleNamespace(quote=lambda value, safe: quoted[value])),
        )
        with pytest.raises(ValueError, match="^'..' is no GitLab identifier"):
            Client().delete_wiki("proj", "x", "main")
        assert Client().delete_wiki("proj", ".", "main") is True
        assert recorder.of("requests.delete")[0][1] == WIKIS_URL + "/%2E"

    def test_the_url_is_formatted_up_to_the_path_before_quote_is_called(self, recorder, monkeypatch):
        class ProjectId:
            def __format__(self, spec):
                recorder.record("format", spec)
                return "42"

        def quote(value, safe="/"):
            recorder.record("quote", value, safe)
            return "Q"

        recorder.answers["get_project_id_from_name"] = ProjectId()
        monkeypatch.setattr(corrab, "urllib", types.SimpleNamespace(parse=types.SimpleNamespace(quote=quote)))
        recorder.respond("get", 404)
        for call, request in PAGE_CALLS.values():
            recorder.calls.clear()
            call(Client(), "a b")
            assert [name for name in recorder.names() if name in ("format", "quote", request)] == [
                "format",
                "quote",
                request,
            ]
            assert recorder.of("format") == [("format", "")]
            assert recorder.of(request)[0][1] == WIKIS_URL + "/Q"

    def test_look_ups_that_find_nothing_go_into_the_url(self, recorder):
        recorder.answers["get_project_id_from_name"] = None
        Client().delete_wiki("proj", "Home", "main")
        assert recorder.of("requests.delete")[0][1] == EP + "/projects/None/wikis/Home"

    def test_quote_is_looked_up_through_the_module_global_at_each_call(self, recorder, monkeypatch):
        def quote(value, safe="/"):
            recorder.record("quote", value, safe)
            return "Q"

        monkeypatch.setattr(corrab, "urllib", types.SimpleNamespace(parse=types.SimpleNamespace(quote=quote)))
        recorder.respond("get", 404)
        Client().get_wiki("proj", "a/b", "main")
        assert recorder.of("quote") == [("quote", "a/b", "")]
        assert recorder.of("requests.get")[0][1] == WIKIS_URL + "/Q"
        monkeypatch.delattr(corrab, "urllib")
        monkeypatch.setattr(
            builtins, "urllib", types.SimpleNamespace(parse=types.SimpleNamespace(quote=quote)), raising=False
        )
        Client().delete_wiki("proj", "c", "main")
        assert recorder.of("quote")[-1] == ("quote", "c", "")
        monkeypatch.delattr(builtins, "urllib")
        with pytest.raises(NameError, match="^name 'urllib' is not defined$"):
            Client().update_wiki("proj", "d", "main", "text")
        assert "requests.put" not in recorder.names()

    def test_requests_is_looked_up_through_the_module_global_at_each_call(self, recorder, monkeypatch):
        class Other:
            @staticmethod
            def get(url, headers, timeout):
                recorder.record("other.get", url)
                return Response(404)

        monkeypatch.setattr(corrab, "requests", Other)
        assert Client().get_wiki("proj", "Home", "main") == ""
        assert recorder.names()[-1] == "other.get"
        monkeypatch.delattr(corrab, "requests")
        with pytest.raises(NameError, match="^name 'requests' is not defined$"):
            Client().get_wiki("proj", "Home", "main")


# --- wiki pages: writes -----------------------------------------------------------------------


class TestPageWrites:
    def test_create_posts_the_page_and_checks_the_answer(self, recorder):
        client = Client()
        response = recorder.respond("post", 201, {"slug": "Home"})
        assert client.create_wiki("proj", "Home", "", "text") is None
        assert recorder.calls == [
            R1,
            ("requests.post", WIKIS_URL, HEADERS, [("title", "Home"), ("content", "text")], TIMEOUT),
            ("check_response", response),
        ]
        assert recorder.raw_of("requests.post")[0][2] is client.api_headers

    def test_update_puts_title_and_content_to_the_page(self, recorder):
        response = recorder.respond("put", 200, {})
        assert Client().update_wiki("proj", "A b/c", "Bug", "text") is None
        assert recorder.calls == [
            R1,
            ("requests.put", WIKIS_URL + "/A%20b%2Fc", HEADERS, [("title", "A b/c"), ("content", "text")], TIMEOUT),
            ("check_response", response),
        ]

    @pytest.mark.parametrize("method", [Client.create_wiki, Client.update_wiki])
    def test_a_refused_write_raises_from_check_response(self, recorder, method):
        recorder.fail("check_response", RuntimeError("403"))
        with pytest.raises(RuntimeError, match="403"):
            method(Client(), "proj", "Home", "main", "text")
        assert recorder.names()[-1] == "check_response"

    @pytest.mark.parametrize("method", [Client.create_wiki, Client.update_wiki])
    def test_page_writes_look_up_no_issue_and_no_branch(self, recorder, method):
        method(Client(), "proj", "Home", "", "text")
        assert recorder.names()[0] == "get_project_id_from_name"
        assert recorder.names()[1].startswith("requests.")


# --- wiki pages: read -------------------------------------------------------------------------


class CountingResponse:
    """A response that counts the reads of its status and records how that status is compared."""

    def __init__(self, value, body=None):
        self.reads, self.seen, self.value, self.body = 0, [], value, body

    @property
    def status_code(self):
        self.reads += 1
        return RecordingStatus(self.value, self.seen)

    def json(self):
        return self.body


class TestPageRead:
    @pytest.mark.parametrize("version, default", VERSIONS)
    def test_the_branch_is_resolved_before_the_page_is_read(self, recorder, version, default):
        use_default_branch(recorder, default)
        recorder.respond("get", 200, {"content": "text", "title": "Home"})
        assert Client().get_wiki("proj", "Home", version) == "text"
        looked_up, _, _ = resolution(version, default)
        assert recorder.calls == [
            R1,
            *looked_up,
            ("requests.get", WIKIS_URL + "/Home", HEADERS, TIMEOUT),
            ("response.json",),
        ]

    @pytest.mark.parametrize("content", ["", None, {"a": 1}])
    def test_status_200_returns_the_content_as_it_is(self, recorder, content):
        recorder.respond("get", 200, {"content": content})
        assert Client().get_wiki("proj", "Home", "main") == content

    def test_status_200_without_content_raises(self, recorder):
        recorder.respond("get", 200, {"title": "Home"})
        with pytest.raises(KeyError):
            Client().get_wiki("proj", "Home", "main")

    @pytest.mark.parametrize("status", [404, 201, 204, 302, 399])
    def test_a_missing_page_is_the_empty_text(self, recorder, status):
        recorder.respond("get", status, {"content": "text"})
        assert Client().get_wiki("proj", "Home", "main") == ""
        assert recorder.names()[-1] == "requests.get"

    @pytest.mark.parametrize(
        "value, comparisons",
        [
            (200, [("==", 200)]),
            (404, [("==", 200), (">=", 400), ("!=", 404)]),
            (500, [("==", 200), (">=", 400), ("!=", 404)]),
            (302, [("==", 200), (">=", 400)]),
        ],
    )
    def test_the_status_is_read_once(self, recorder, value, comparisons):
        response = CountingResponse(value, {"content": "text"})
        recorder.handlers["requests.get"] = lambda *args: response
        Client().get_wiki("proj", "Home", "main")
        assert response.reads == 1
        assert response.seen == comparisons


# --- wiki pages: delete -----------------------------------------------------------------------


class TestPageDelete:
    @pytest.mark.parametrize("status", [200, 204, 299])
    def test_the_success_range_is_true(self, recorder, status):
        recorder.respond("delete", status)
        assert Client().delete_wiki("proj", "Home", "") is True
        # a page delete looks up no issue and no branch
        assert recorder.calls == [R1, ("requests.delete", WIKIS_URL + "/Home", HEADERS, TIMEOUT)]

    @pytest.mark.parametrize("status", [100, 199, 300, 304, 404])
    def test_outside_it_is_false(self, recorder, status):
        recorder.respond("delete", status)
        assert Client().delete_wiki("proj", "Home", "main") is False
        assert recorder.names()[-1] == "requests.delete"

    @pytest.mark.parametrize(
        "value, comparisons",
        [
            (150, [(">=", 200), (">=", 400)]),
            (250, [(">=", 200), ("<", 300)]),
            (350, [(">=", 200), ("<", 300), (">=", 400)]),
            (404, [(">=", 200), ("<", 300), (">=", 400), ("!=", 404)]),
        ],
    )
    def test_the_status_is_read_once_and_the_upper_bound_tested_only_after_the_lower(
        self, recorder, value, comparisons
    ):
        response = CountingResponse(value)
        recorder.handlers["requests.delete"] = lambda *args: response
        Client().delete_wiki("proj", "Home", "main")
        assert response.reads == 1
        assert response.seen == comparisons


# --- attributes read on the client ------------------------------------------------------------


Shifting = shifting(Client, timeout=True)


@pytest.mark.parametrize(
    "call, request_name, url, timeout",
    [
        (lambda c: c.create_wiki("proj", "Home", "main", "text"), "requests.post", "root2/projects/42/wikis", 3),
        (lambda c: c.update_wiki("proj", "Home", "main", "text"), "requests.put", "root2/projects/42/wikis/Home", 3),
        (lambda c: c.get_wiki("proj", "Home", "main"), "requests.get", "root3/projects/42/wikis/Home", 4),
        (lambda c: c.delete_wiki("proj", "Home", "main"), "requests.delete", "root2/projects/42/wikis/Home", 3),
    ],
    ids=["create", "update", "get", "delete"],
)
def test_root_and_timeout_are_read_afresh_at_each_use(recorder, call, request_name, url, timeout):
    Shifting.reads = 0
    recorder.respond("get", 404)
    call(Shifting())
    (sent,) = recorder.of(request_name)
    assert (sent[1], sent[-1]) == (url, timeout)


def test_a_path_that_is_no_text_fails_in_the_prefix_test_after_the_project_look_up(recorder):
    with pytest.raises(AttributeError, match="startswith"):
        Client().create_wiki("proj", 5, "main", "text")
    assert recorder.calls == [R1]
