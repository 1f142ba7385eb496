"""Loading norv_quib_engine_gitlab.palomet: the imports, the issue and milestone modules behind
them, and what each class statement writes into and reads from its namespace.

Each situation runs in a fresh interpreter with stand-ins of its own (import_child.py), and
prints what it saw as JSON.
"""

import pytest

from import_child import (ENGINE, HEAD, HEAD_WITH_DOC, ISSUE_CLASSES, MILESTONE_CLASSES, TOLVAR, built_classes,
                          class_statements, client_body, engine_attributes, engine_methods, failed_import,
                          imports_made, run_child)

PALOMET = "norv_quib_engine_gitlab.palomet"
DISCUSSION_CLASSES = [
    "GitlabDiscussionEngineClient",
    "GitlabIssueDiscussionEngineClient",
    "GitlabDiscussionEngine",
    "GitlabIssueDiscussionEngine",
]

# --- import order ---------------------------------------------------------------------------


def test_a_fresh_process_loads_the_milestone_and_issue_modules_before_any_discussion_class(tmp_path):
    seen = run_child(
        tmp_path,
        """
        assert "norv_quib_engine_gitlab.tolvar" not in sys.modules
        import norv_quib_engine_gitlab.palomet as palomet
        tolvar = sys.modules["norv_quib_engine_gitlab.tolvar"]
        emit({"log": LOG, "same": palomet.GitlabIssueEngineClient is tolvar.GitlabIssueEngineClient})
        """,
    )
    assert built_classes(seen["log"]) == MILESTONE_CLASSES + ISSUE_CLASSES + DISCUSSION_CLASSES
    assert seen["same"]


def test_the_body_imports_exactly_its_eight_modules_in_source_order(tmp_path):
    # Everything is loaded beforehand, so each import shows up once, as the body makes it.
    seen = imports_made(tmp_path, PALOMET, loaded=[TOLVAR])["calls"]
    assert [call[0] for call in seen] == [
        "typing", "functools", "urllib.parse", "requests", "norv_engine", "norv_engine", ENGINE, TOLVAR]
    own = [call[1:] for call in seen[2:]]
    assert own == [
        [True, True, None, 0],
        [True, True, None, 0],
        [True, True, ["BaseDocument"], 0],
        [True, True, ["Engine"], 0],
        [True, True, ["GitlabEngineParam", "GitlabEngineClient", "GitlabEngine"], 0],
        [True, True, ["GitlabIssueEngineClient"], 0],
    ]


def test_module_names_after_import(tmp_path):
    seen = run_child(
        tmp_path,
        """
        import norv_quib_engine_gitlab.palomet as palomet
        own = [k for k in vars(palomet) if not (k.startswith("__") and k.endswith("__"))]
        emit({"own": own, "name": palomet.__name__, "package": palomet.__package__, "doc": palomet.__doc__,
              "urllib_parse": hasattr(palomet.urllib, "parse"), "lru_cache": palomet.lru_cache is functools.lru_cache,
              "Type": palomet.Type is typing.Type, "Engine": palomet.Engine is Engine})
        """,
    )
    assert seen["own"] == [
        "Type", "lru_cache", "urllib", "requests", "BaseDocument", "Engine",
        "GitlabEngineParam", "GitlabEngineClient", "GitlabEngine", "GitlabIssueEngineClient",
    ] + DISCUSSION_CLASSES
    assert (seen["name"], seen["package"], seen["doc"]) == (PALOMET, "norv_quib_engine_gitlab", None)
    assert seen["urllib_parse"] and seen["lru_cache"] and seen["Type"] and seen["Engine"]


# --- failing imports ----------------------------------------------------------------------------

FAILING = {
    "issue module blocked": (
        'sys.modules["norv_quib_engine_gitlab.tolvar"] = None', "ModuleNotFoundError",
        "import of norv_quib_engine_gitlab.tolvar halted; None in sys.modules", []),
    "issue module without the client": (
        'sys.modules["norv_quib_engine_gitlab.tolvar"] = types.ModuleType("norv_quib_engine_gitlab.tolvar")',
        "ImportError",
        "cannot import name 'GitlabIssueEngineClient' from 'norv_quib_engine_gitlab.tolvar' (unknown location)", []),
    "milestone module blocked": (
        'sys.modules["norv_quib_engine_gitlab.ostrel"] = None', "ModuleNotFoundError",
        "import of norv_quib_engine_gitlab.ostrel halted; None in sys.modules", []),
    "framework without Engine": (
        "del norv_engine.Engine", "ImportError",
        "cannot import name 'Engine' from 'norv_engine' (unknown location)", []),
    # the memo cannot be made: the client layer before it stays built
    "lru_cache refused": (
        'PRESET["lru_cache"] = lambda maxsize: 1 / 0', "ZeroDivisionError", "division by zero",
        ["GitlabDiscussionEngineClient"]),
}


@pytest.mark.parametrize("setup, error, message, classes", FAILING.values(), ids=FAILING)
def test_a_failing_step_fails_the_import_and_leaves_no_module(tmp_path, setup, error, message, classes):
    seen = failed_import(tmp_path, PALOMET, setup)
    assert (seen["error"], seen["message"]) == (error, message)
    assert [name for name in built_classes(seen["log"]) if name in DISCUSSION_CLASSES] == classes
    assert not seen["left"]


# --- class statements -------------------------------------------------------------------------


S3, S4 = ["str"] * 3, ["str"] * 4

EXPECTED_BODIES = {
    "GitlabDiscussionEngineClient": HEAD + client_body(
        ("create_discussion", S3), ("get_discussion", S3), ("update_discussion", S4)),
    "GitlabIssueDiscussionEngineClient": HEAD
    + [["get", "classmethod"], ["get", "lru_cache"]]
    + client_body(("get_discussion_note_id", ["str", "str", "int", "int", "str", "int"]))
    + client_body(("create_discussion", S3), ("update_discussion", S4), ("get_discussion", S3),
                  ("delete_discussion", ["str", "str", "int"])),
    "GitlabDiscussionEngine": HEAD_WITH_DOC,
    "GitlabIssueDiscussionEngine": HEAD_WITH_DOC + engine_attributes("GitlabIssueDiscussionEngineClient")
    + engine_methods(),
}


def test_each_class_statement_writes_and_reads_its_namespace_in_source_order(tmp_path):
    bodies, classes = class_statements(tmp_path, PALOMET)
    for name in DISCUSSION_CLASSES:
        assert bodies[name] == EXPECTED_BODIES[name], name
    assert all(["set", "__orig_bases__"] not in body for body in bodies.values())
    assert [entry for entry in classes if entry[0] in DISCUSSION_CLASSES] == [
        ["GitlabDiscussionEngineClient", ["GitlabEngineClient"]],
        ["GitlabIssueDiscussionEngineClient", ["GitlabDiscussionEngineClient"]],
        ["GitlabDiscussionEngine", ["GitlabEngine"]],
        ["GitlabIssueDiscussionEngine", ["GitlabDiscussionEngine"]],
    ]


def test_namespace_entries_stand_in_for_the_decorators_and_the_annotation_names(tmp_path):
    # A metaclass may hand out a namespace that already holds these names: the class body
    # then uses them, as a Python class body would.
    seen = run_child(
        tmp_path,
        """
        events = []
        class IntMark: pass
        def recording_classmethod(function):
            events.append(["classmethod", getattr(function, "__qualname__", repr(function))])
            return classmethod(function)
        def recording_lru_cache(**settings):
            events.append(["lru_cache", settings])
            def decorate(function):
                events.append(["memo", function.__qualname__])
                return functools.lru_cache(**settings)(function)
            return decorate
        PRESET.update({"classmethod": recording_classmethod, "lru_cache": recording_lru_cache, "int": IntMark})
        import norv_quib_engine_gitlab.palomet as palomet
        C = palomet.GitlabIssueDiscussionEngineClient
        emit({"events": events,
              "annotations": [v is IntMark for v in C.get_discussion_note_id.__annotations__.values()],
              "delete": [v is IntMark for v in C.delete_discussion.__annotations__.values()]})
        """,
    )
    ours = [event for event in seen["events"] if "Discussion" in str(event[1]) or event[0] == "lru_cache"]
    assert ours[:3] == [
        ["lru_cache", {"maxsize": 2048}],
        ["memo", "GitlabIssueDiscussionEngineClient.get_discussion_note_id"],
        ["classmethod", "GitlabIssueDiscussionEngineClient.get_discussion_note_id"],
    ]
    assert [event[1] for event in ours[3:]] == [
        "GitlabIssueDiscussionEngine." + name for name in ("create", "get", "set", "update", "fetch", "delete")]
    assert seen["annotations"] == [False, False, True, True, False, True]
    assert seen["delete"] == [False, False, True]
