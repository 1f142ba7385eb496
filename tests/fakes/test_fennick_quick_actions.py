"""Note bodies that GitLab would run as quick actions are refused by the note client of
norv_quib_engine_gitlab.fennick before it looks anything up or sends anything; every other
body is sent as it is."""

import pathlib
import sys

import pytest

from norv_quib_engine_gitlab import fennick
from recording_fakes import FakeDocument as Doc

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2]))
from local_gitlab import quick_actions as local_quick_actions  # noqa: E402

Client = fennick.GitlabIssueDiscussionNoteEngineClient
Engine = fennick.GitlabIssueDiscussionNoteEngine


def write(method, body):
    """Creates or rewrites a note with `body` through a fresh client."""
    if method == "create_note":
        return Client().create_note("proj", "Bug", "d1", body)
    return Client().update_note("proj", "Bug", "d1", 7, body)


WRITES = ["create_note", "update_note"]

# body -> (line, command, the line as the message shows it)
REFUSED = {
    "/close": (1, "close", "/close"),
    "Done here.\n/CLOSE now": (2, "close", "/CLOSE now"),
    "/Label ~bug ~ui": (1, "label", "/Label ~bug ~ui"),
    "/move other/project": (1, "move", "/move other/project"),
    "/close\tnow": (1, "close", "/close\tnow"),
    "a\r\n/reopen\r\n": (2, "reopen", "/reopen"),
    "/clo\rse": (1, "close", "/close"),
    "/cloſe": (1, "close", "/cloſe"),
    "/shrug": (1, "shrug", "/shrug"),
    # a fence that is never closed, or closed by anything but the fence alone, hides nothing
    "```\n/close": (2, "close", "/close"),
    "```\n/close\n```js": (2, "close", "/close"),
    "```\n```\n/close": (3, "close", "/close"),
    ">>>\n/close": (2, "close", "/close"),
    # an indented fence is no fence to GitLab's quick actions
    "   ```\n/close\n   ```": (2, "close", "/close"),
    # older GitLab versions run the lines of a ~~~ block
    "~~~\n/close\n~~~": (2, "close", "/close"),
    # after a closed block the lines count again
    "```\nx\n```\ntext\n/relabel ~a": (5, "relabel", "/relabel ~a"),
    "<details>\n/close\n</details>\n/reopen": (4, "reopen", "/reopen"),
    # an HTML block ends at the first closing tag line, also when it is not its own
    "<p>\nx\n</b>\n/close\n</p>": (4, "close", "/close"),
    # a name ends at any blank before the line's end
    "/close\f\nmore": (1, "close", "/close\x0c"),
    "/close\v": (1, "close", "/close\x0b"),
    "/close \t\v\f": (1, "close", "/close \t\x0b\x0c"),
    "/close\fnow": (1, "close", "/close\x0cnow"),
    # a quote or HTML block ends at a blank line or at a line ending with a backtick
    ">>>\nRun `make`\n/close\n>>>": (3, "close", "/close"),
    ">>>\n\n/close\n>>>": (3, "close", "/close"),
    "<div>\n\n/close\n</div>": (3, "close", "/close"),
    "<div>\n  \t\n/close\n</div>": (3, "close", "/close"),
    "<div>\nRun `make`\n\n/close\n</div>": (4, "close", "/close"),
    "<div>\nRun `make`\n/close\n</div>": (3, "close", "/close"),
    # a code block ends at any closing fence: three backticks or more, indented by three
    # spaces at most, then blanks
    "```\nx\n``` \n/close\n```": (4, "close", "/close"),
    "```\nx\n   ```\n/close\n```": (4, "close", "/close"),
    "```\nx\n`````\t\n/close\n```": (4, "close", "/close"),
    "````\nx\n```\n/close\n````": (4, "close", "/close"),
    "```\n```\n/close\n```": (3, "close", "/close"),
    "~~~\n```\n ~~~ \n/close\n```": (4, "close", "/close"),
}

ACCEPTED = [
    "plain text",
    "",
    "a /close in the middle of a line",
    " /close",
    "/closed",
    "/close\u00a0now",
    "//close",
    "/",
    "/unknown_command",
    "`/close`",
    "> /close",
    "path/close",
    "```\n/close\n```",
    "```python\n/close\n/reopen\n```\nafter",
    ">>>\n/close\n>>>",
    "<details>\n/close\n</details>",
    # a closer or an early end that only comes after the line keeps it inside its block
    "<div>\n/close\n\n</div>",
    "<div>\n/close\nRun `make`\n</div>",
    ">>>\n/close\n\n>>>",
    "```\n/close\n    ```\n```",
    "```\n/close\n```x\n```",
    # no line ends the block early before its closer
    "```js\nRun `make`\n\n/close\n```",
    "line\r\n\r\ntrailing   \t",
]


@pytest.mark.parametrize("method", WRITES)
@pytest.mark.parametrize("body, expected", REFUSED.items(), ids=[repr(body) for body in REFUSED])
def test_a_quick_action_is_refused_before_any_look_up(recorder, method, body, expected):
    line, command, text = expected
    with pytest.raises(ValueError) as refused:
        write(method, body)
    assert str(refused.value) == (
        f"line {line} of the note body, {text!r}, is the GitLab quick action /{command}: "
        "GitLab would run it on the issue and not store the line"
    )
    assert recorder.calls == []


@pytest.mark.parametrize("method", WRITES)
@pytest.mark.parametrize("body", ACCEPTED, ids=repr)
def test_any_other_body_is_sent_unchanged(recorder, method, body):
    write(method, body)
    (sent,) = recorder.payloads
    assert list(sent.items()) == [("body", body)]
    assert sent["body"] is body


@pytest.mark.parametrize("body", [None, 42, b"/close", ["/close"]], ids=repr)
def test_a_body_that_is_no_text_is_left_to_gitlab(recorder, body):
    write("create_note", body)
    assert recorder.payloads[0]["body"] is body


class Text(str):
    """A text of its own kind: its lines are what counts, not what its methods say."""

    def splitlines(self, *args):
        return ["harmless"]

    def casefold(self):
        return "harmless"


def test_a_text_subclass_is_read_as_text(recorder):
    with pytest.raises(ValueError, match="quick action /close"):
        write("update_note", Text("x\n/close"))


@pytest.mark.parametrize("command", sorted(local_quick_actions.KNOWN))
def test_every_command_the_local_service_runs_is_refused(recorder, command):
    with pytest.raises(ValueError, match=f"quick action /{command}:"):
        write("create_note", f"/{command.upper()}")


def test_lone_surrogates_are_no_reason_to_refuse(recorder):
    body = "text \udc80\n/unknown"
    write("create_note", body)
    assert recorder.payloads[0]["body"] is body


@pytest.mark.parametrize("method, keyword", [("create", None), ("set", None), ("update", "body")])
def test_the_engine_refuses_before_the_client_looks_anything_up(recorder, method, keyword):
    recorder.handlers["id_to_dict"] = lambda doc_id: {
        "target": "proj",
        "mission": "Bug",
        "dialog_id": "d1",
        "turn_id": 7,
    }
    content = {"target": "proj", "mission": "Bug", "dialog_id": "d1", "body": "ok\n/close"}
    with pytest.raises(ValueError, match="line 2 of the note body"):
        if method == "create":
            Engine.create(Doc, content)
        elif method == "set":
            Engine.set(Doc, "id", content)
        else:
            Engine.update(Doc, "id", body="ok\n/close")
    assert "get_project_id_from_name" not in recorder.names()
    assert not [name for name in recorder.names() if name.startswith("requests.")]


@pytest.mark.parametrize(
    "body, refused",
    [
        # blocks opened on every line and never closed
        ("<a>\n" * 200_000 + "/close", 200_001),
        (">>>\n" * 200_000 + "/close", 200_001),
        ("```x\n" * 200_000 + "/close", 200_001),
        # blocks closed far away, each ended early on the next line
        ("<a>\n\n" * 100_000 + "/close\n</a>", 200_001),
        (">>>\nx`\n" * 100_000 + "/close\n>>>", 200_001),
        # opening tags whose ">" never comes
        ("<a\n" * 200_000 + "/close", 200_001),
        ("<a>\n</b\n" * 100_000 + "/close", 200_001),
        # one block round every line
        ("<a>\n" + "/close\n" * 200_000 + "</a>", None),
    ],
    ids=["html", "quote", "fences", "html ended early", "quote ended early", "no >", "no closing >", "one block"],
)
def test_a_long_body_is_read_through(recorder, body, refused):
    if refused is None:
        write("create_note", body)
        assert len(recorder.payloads) == 1
    else:
        with pytest.raises(ValueError, match=f"^line {refused} of the note body, '/close'"):
            write("create_note", body)
