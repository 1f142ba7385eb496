"""Loading norv_quib_engine_gitlab.fennick: the imports, the issue and milestone modules
behind them, and what each class statement writes into and reads from its namespace.

A native module runs its body once per process, so every situation here gets a fresh
interpreter. The child installs small stand-ins for `requests`, `norv_engine` and the base
engine module whose classes carry a recording metaclass, imports the module and prints
what it saw as JSON.
"""

import json
import subprocess
import sys
import textwrap

import pytest

# Put before every child script: stand-in modules and a log of namespace traffic.
PRELUDE = textwrap.dedent(
    """
    import builtins, json, sys, types
    import functools, typing, urllib.parse  # loaded up front: their own imports are not ours

    LOG = []

    class RecordingNamespace(dict):
        def __init__(self, owner, preset=()):
            super().__init__(preset)
            self.owner = owner

        def __setitem__(self, key, value):
            LOG.append(["set", self.owner, key])
            super().__setitem__(key, value)

        def __getitem__(self, key):
            LOG.append(["get", self.owner, key])
            return super().__getitem__(key)

    PRESET = {}

    class Meta(type):
        @classmethod
        def __prepare__(mcls, name, bases, **kwds):
            return RecordingNamespace(name, PRESET)

        def __new__(mcls, name, bases, ns, **kwds):
            LOG.append(["class", name, [b.__name__ for b in bases]])
            return super().__new__(mcls, name, bases, dict(ns), **kwds)

    requests = types.ModuleType("requests")
    norv_engine = types.ModuleType("norv_engine")
    class BaseDocument: pass
    class Engine: pass
    norv_engine.BaseDocument = BaseDocument
    norv_engine.Engine = Engine

    import norv_quib_engine_gitlab as package
    engine = types.ModuleType("norv_quib_engine_gitlab.engine")
    class GitlabEngineParam: pass
    class GitlabEngineClient(metaclass=Meta): pass
    class GitlabEngine(metaclass=Meta): pass
    engine.GitlabEngineParam = GitlabEngineParam
    engine.GitlabEngineClient = GitlabEngineClient
    engine.GitlabEngine = GitlabEngine
    del LOG[:]

    sys.modules.update({"requests": requests, "norv_engine": norv_engine,
                        "norv_quib_engine_gitlab.engine": engine})
    package.engine = engine

    def emit(value):
        print(json.dumps(value))
    """
)

FENNICK = "norv_quib_engine_gitlab.fennick"
TOLVAR = "norv_quib_engine_gitlab.tolvar"
ENGINE = "norv_quib_engine_gitlab.engine"

MILESTONE_CLASSES = ["GitlabMilestoneEngineClient", "GitlabMilestoneEngine"]
ISSUE_CLASSES = [
    "GitlabIssueEngineClient",
    "GitlabIssueEngine",
    "GitlabSubIssueEngineClient",
    "GitlabMilestoneIssueEngineClient",
    "GitlabMilestoneIssueEngine",
]
NOTE_CLASSES = [
    "GitlabDiscussionNoteEngineClient",
    "GitlabIssueDiscussionNoteEngineClient",
    "GitlabDiscussionNoteEngine",
    "GitlabIssueDiscussionNoteEngine",
]


def run_child(tmp_path, script):
    """Runs the prelude and `script` in a fresh interpreter; the last line it prints, as JSON."""
    code = PRELUDE + textwrap.dedent(script)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path, timeout=60)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


def built_classes(log):
    return [entry[1] for entry in log if entry[0] == "class"]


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
    seen = run_child(
        tmp_path,
        """
        import norv_quib_engine_gitlab.tolvar
        calls = []
        real_import = builtins.__import__
        def recording_import(name, globals=None, locals=None, fromlist=(), level=0):
            own = isinstance(globals, dict) and globals.get("__name__") == "norv_quib_engine_gitlab.fennick"
            calls.append([name, own, locals is None, fromlist if fromlist is None else list(fromlist), level])
            return real_import(name, globals, locals, fromlist, level)
        builtins.__import__ = recording_import
        import norv_quib_engine_gitlab.fennick
        builtins.__import__ = real_import
        emit(calls[1:])  # the first one is this script's own import statement
        """,
    )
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
    seen = run_child(
        tmp_path,
        setup
        + textwrap.dedent(
            """
            try:
                import norv_quib_engine_gitlab.fennick
            except BaseException as e:
                emit({"error": type(e).__name__, "message": str(e), "log": LOG,
                      "left": "norv_quib_engine_gitlab.fennick" in sys.modules})
            """
        ),
    )
    assert (seen["error"], seen["message"]) == (error, message)
    assert not set(built_classes(seen["log"])) & set(NOTE_CLASSES)
    assert not seen["left"]


# --- class statements -------------------------------------------------------------------------


def client_body(*methods):
    """Namespace traffic of a client class body: each method's annotations, then the method."""
    events = []
    for name, types_ in methods:
        events += [["get", type_] for type_ in types_] + [["set", name]]
    return events


FOUR_TEXTS = ["str"] * 4
NOTE = ["str", "str", "str", "int"]
NOTE_WITH_TEXT = NOTE + ["str"]

DOC_CLASS = [["get", "Type"], ["get", "BaseDocument"]]
ENGINE_METHODS = {
    "create": DOC_CLASS + [["get", "dict"], ["get", "str"], ["get", "str"]],
    "get": DOC_CLASS + [["get", "str"], ["get", "dict"]],
    "set": DOC_CLASS + [["get", "str"], ["get", "dict"], ["get", "str"]],
    "update": DOC_CLASS + [["get", "str"], ["get", "dict"]],
    "fetch": DOC_CLASS,
    "delete": DOC_CLASS + [["get", "str"]],
}

HEAD = [["set", "__module__"], ["set", "__qualname__"]]
HEAD_WITH_DOC = [["set", "__module__"], ["set", "__doc__"], ["set", "__qualname__"]]

EXPECTED_BODIES = {
    "GitlabDiscussionNoteEngineClient": HEAD + client_body(
        ("create_note", FOUR_TEXTS), ("get_note", NOTE), ("update_note", NOTE_WITH_TEXT)),
    "GitlabIssueDiscussionNoteEngineClient": HEAD + client_body(
        ("create_note", FOUR_TEXTS), ("update_note", NOTE_WITH_TEXT), ("get_note", NOTE), ("delete_note", NOTE)),
    "GitlabDiscussionNoteEngine": HEAD_WITH_DOC,
    "GitlabIssueDiscussionNoteEngine": HEAD_WITH_DOC + [
        ["set", "engine_param"], ["get", "GitlabEngineParam"], ["set", "engine_connector_class"],
        ["get", "GitlabIssueDiscussionNoteEngineClient"], ["set", "engine_connector"],
    ] + [event for name, reads in ENGINE_METHODS.items()
         for event in [["get", "classmethod"]] + reads + [["set", name]]],
}


def test_each_class_statement_writes_and_reads_its_namespace_in_source_order(tmp_path):
    seen = run_child(
        tmp_path,
        """
        import norv_quib_engine_gitlab.fennick
        emit(LOG)
        """,
    )
    bodies = {}
    for entry in seen:
        if entry[0] in ("get", "set"):
            bodies.setdefault(entry[1], []).append([entry[0], entry[2]])
    for name in NOTE_CLASSES:
        assert bodies[name] == EXPECTED_BODIES[name], name
    assert all(entry[2] != "__orig_bases__" for entry in seen if entry[0] == "set")
    assert [entry[1:] for entry in seen if entry[0] == "class" and entry[1] in NOTE_CLASSES] == [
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
