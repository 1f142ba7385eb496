"""Loading norv_quib_engine_gitlab.fennick: the imports, the issue and milestone modules
behind them, and what each class statement writes into and reads from its namespace.

A native module runs its body once per process, so every situation here gets a fresh
interpreter with stand-ins of its own (import_child.py).
"""

import pytest

from import_child import (ENGINE, HEAD, HEAD_WITH_DOC, ISSUE_CLASSES, MILESTONE_CLASSES, TOLVAR, built_classes,
                          class_statements, client_body, engine_attributes, engine_methods, failed_import,
                          imports_made, run_child)

FENNICK = "norv_quib_engine_gitlab.fennick"
NOTE_CLASSES = [
    "GitlabDiscussionNoteEngineClient",
    "GitlabIssueDiscussionNoteEngineClient",
    "GitlabDiscussionNoteEngine",
    "GitlabIssueDiscussionNoteEngine",
]


# --- import order ---------------------------------------------------------------------------


def test_a_fresh_process_loads_the_issue_and_milestone_modules_before_any_note_class(tmp_path):
    seen = run_child(
        tmp_path,
        """
        import norv_quib_engine_gitlab.fennick as fennick
        tolvar = sys.modules["norv_quib_engine_gitlab.tolvar"]
        emit({"log": LOG, "same": fennick.GitlabIssueEngineClient is tolvar.GitlabIssueEngineClient})
        """,
    )
    assert built_classes(seen["log"]) == MILESTONE_CLASSES + ISSUE_CLASSES + NOTE_CLASSES
    assert seen["same"]


def test_an_already_loaded_issue_module_is_reused_not_run_again(tmp_path):
    seen = run_child(
        tmp_path,
        """
        import norv_quib_engine_gitlab.tolvar as tolvar
        before = len(LOG)
        import norv_quib_engine_gitlab.fennick as fennick
        emit({"after": LOG[before:], "same": fennick.GitlabIssueEngineClient is tolvar.GitlabIssueEngineClient})
        """,
    )
    assert built_classes(seen["after"]) == NOTE_CLASSES
    assert seen["same"]


def test_the_body_imports_exactly_its_modules_in_source_order(tmp_path):
    # Everything is loaded beforehand, so each import shows up once, as the body makes it.
    seen = imports_made(tmp_path, FENNICK, loaded=[TOLVAR])["calls"]
    assert [call[0] for call in seen] == [
        "typing", "functools", "urllib.parse", "requests", "norv_engine", "norv_engine", ENGINE, TOLVAR]
    # the statements of the body pass the module's globals, no locals and level 0
    statements = [call[1:] for call in seen[2:]]
    assert statements == [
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
        import norv_quib_engine_gitlab.fennick as fennick
        own = [k for k in vars(fennick) if not (k.startswith("__") and k.endswith("__"))]
        emit({"own": own, "name": fennick.__name__, "package": fennick.__package__, "doc": fennick.__doc__,
              "urllib_parse": hasattr(fennick.urllib, "parse"), "lru_cache": fennick.lru_cache is functools.lru_cache,
              "Type": fennick.Type is typing.Type, "Engine": fennick.Engine is Engine})
        """,
    )
    assert seen["own"] == [
        "Type", "lru_cache", "urllib", "requests", "BaseDocument", "Engine",
        "GitlabEngineParam", "GitlabEngineClient", "GitlabEngine", "GitlabIssueEngineClient",
    ] + NOTE_CLASSES
    assert (seen["name"], seen["package"], seen["doc"]) == (FENNICK, "norv_quib_engine_gitlab", None)
    assert seen["urllib_parse"] and seen["lru_cache"] and seen["Type"] and seen["Engine"]


# --- failing imports --------------------------------------------------------------------------

FAILING_IMPORTS = {
    "issue module blocked": (
        'sys.modules["norv_quib_engine_gitlab.tolvar"] = None', "ModuleNotFoundError",
        "import of norv_quib_engine_gitlab.tolvar halted; None in sys.modules"),
    "issue module without the client": (
        'sys.modules["norv_quib_engine_gitlab.tolvar"] = types.ModuleType("norv_quib_engine_gitlab.tolvar")',
        "ImportError",
        "cannot import name 'GitlabIssueEngineClient' from 'norv_quib_engine_gitlab.tolvar' (unknown location)"),
    # the milestone module fails inside the issue module's body
    "milestone module blocked": (
        'sys.modules["norv_quib_engine_gitlab.ostrel"] = None', "ModuleNotFoundError",
        "import of norv_quib_engine_gitlab.ostrel halted; None in sys.modules"),
    "framework without Engine": (
        "del norv_engine.Engine", "ImportError",
        "cannot import name 'Engine' from 'norv_engine' (unknown location)"),
}


@pytest.mark.parametrize("setup, error, message", FAILING_IMPORTS.values(), ids=FAILING_IMPORTS)
def test_a_failing_import_fails_the_module_before_any_note_class(tmp_path, setup, error, message):
    seen = failed_import(tmp_path, FENNICK, setup)
    assert (seen["error"], seen["message"]) == (error, message)
    assert not set(built_classes(seen["log"])) & set(NOTE_CLASSES)
    assert not seen["left"]


# --- class statements -------------------------------------------------------------------------


FOUR_TEXTS = ["str"] * 4
NOTE = ["str", "str", "str", "int"]
NOTE_WITH_TEXT = NOTE + ["str"]

EXPECTED_BODIES = {
    "GitlabDiscussionNoteEngineClient": HEAD + client_body(
        ("create_note", FOUR_TEXTS), ("get_note", NOTE), ("update_note", NOTE_WITH_TEXT)),
    "GitlabIssueDiscussionNoteEngineClient": HEAD + client_body(
        ("create_note", FOUR_TEXTS), ("update_note", NOTE_WITH_TEXT), ("get_note", NOTE), ("delete_note", NOTE)),
    "GitlabDiscussionNoteEngine": HEAD_WITH_DOC,
    "GitlabIssueDiscussionNoteEngine": HEAD_WITH_DOC + engine_attributes("GitlabIssueDiscussionNoteEngineClient")
    + engine_methods(),
}


def test_each_class_statement_writes_and_reads_its_namespace_in_source_order(tmp_path):
    bodies, classes = class_statements(tmp_path, FENNICK)
    for name in NOTE_CLASSES:
        assert bodies[name] == EXPECTED_BODIES[name], name
    assert all(["set", "__orig_bases__"] not in body for body in bodies.values())
    assert [entry for entry in classes if entry[0] in NOTE_CLASSES] == [
        ["GitlabDiscussionNoteEngineClient", ["GitlabEngineClient"]],
        ["GitlabIssueDiscussionNoteEngineClient", ["GitlabDiscussionNoteEngineClient"]],
        ["GitlabDiscussionNoteEngine", ["GitlabEngine"]],
        ["GitlabIssueDiscussionNoteEngine", ["GitlabDiscussionNoteEngine"]],
    ]


def test_namespace_entries_stand_in_for_classmethod_and_the_annotation_names(tmp_path):
    # A metaclass may hand out a namespace that already holds these names: the class body
    # then uses them, as a Python class body would; module globals of those names are not used.
    seen = run_child(
        tmp_path,
        """
        wrapped = []
        class StrMark: pass
        class IntMark: pass
        class DocMark: pass
        def recording_classmethod(function):
            wrapped.append(function.__qualname__)
            return classmethod(function)
        PRESET.update({"classmethod": recording_classmethod, "str": StrMark, "int": IntMark, "BaseDocument": DocMark,
                       "GitlabIssueDiscussionNoteEngineClient": "connector from the namespace"})
        import norv_quib_engine_gitlab.fennick as fennick
        E = fennick.GitlabIssueDiscussionNoteEngine
        emit({"wrapped": [q for q in wrapped if q.startswith("GitlabIssueDiscussionNoteEngine.")],
              "get": {k: repr(v) for k, v in E.__dict__["get"].__func__.__annotations__.items()},
              "client": [v.__name__
                         for v in fennick.GitlabDiscussionNoteEngineClient.update_note.__annotations__.values()],
              "connector": E.engine_connector})
        """,
    )
    assert seen["wrapped"] == ["GitlabIssueDiscussionNoteEngine." + m
                               for m in ("create", "get", "set", "update", "fetch", "delete")]
    assert seen["get"] == {"document_class": "typing.Type[__main__.DocMark]", "doc_id": "<class '__main__.StrMark'>",
                           "return": "<class 'dict'>"}
    assert seen["client"] == ["StrMark", "StrMark", "StrMark", "IntMark", "StrMark"]
    assert seen["connector"] == "connector from the namespace"
