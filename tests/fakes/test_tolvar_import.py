"""Loading norv_quib_engine_gitlab.tolvar: the imports, the milestone module behind them, and
what each class statement writes into and reads from its namespace.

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
    norv_engine.BaseDocument = BaseDocument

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

TOLVAR = "norv_quib_engine_gitlab.tolvar"
OSTREL = "norv_quib_engine_gitlab.ostrel"
ENGINE = "norv_quib_engine_gitlab.engine"

MILESTONE_CLASSES = ["GitlabMilestoneEngineClient", "GitlabMilestoneEngine"]
ISSUE_CLASSES = [
    "GitlabIssueEngineClient",
    "GitlabIssueEngine",
    "GitlabSubIssueEngineClient",
    "GitlabMilestoneIssueEngineClient",
    "GitlabMilestoneIssueEngine",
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


def test_a_fresh_process_loads_the_milestone_module_before_any_issue_class(tmp_path):
    seen = run_child(
        tmp_path,
        """
        assert "norv_quib_engine_gitlab.ostrel" not in sys.modules
        import norv_quib_engine_gitlab.tolvar as tolvar
        ostrel = sys.modules["norv_quib_engine_gitlab.ostrel"]
        emit({"log": LOG, "same": tolvar.GitlabMilestoneEngineClient is ostrel.GitlabMilestoneEngineClient})
        """,
    )
    assert built_classes(seen["log"]) == MILESTONE_CLASSES + ISSUE_CLASSES
    assert seen["same"]


def test_an_already_loaded_milestone_module_is_reused_not_run_again(tmp_path):
    seen = run_child(
        tmp_path,
        """
        import norv_quib_engine_gitlab.ostrel as ostrel
        before = list(LOG)
        import norv_quib_engine_gitlab.tolvar as tolvar
        emit({"before": before, "after": LOG[len(before):],
              "same": tolvar.GitlabMilestoneEngineClient is ostrel.GitlabMilestoneEngineClient})
        """,
    )
    assert built_classes(seen["before"]) == MILESTONE_CLASSES
    assert built_classes(seen["after"]) == ISSUE_CLASSES
    assert seen["same"]


def test_the_body_imports_exactly_its_eight_modules_in_source_order(tmp_path):
    # Everything is loaded beforehand, so each import shows up once, as the body makes it.
    seen = run_child(
        tmp_path,
        """
        import norv_quib_engine_gitlab.ostrel
        calls = []
        real_import = builtins.__import__
        def recording_import(name, globals=None, locals=None, fromlist=(), level=0):
            own = isinstance(globals, dict) and globals.get("__name__") == "norv_quib_engine_gitlab.tolvar"
            calls.append([name, own, locals is None, fromlist if fromlist is None else list(fromlist), level])
            return real_import(name, globals, locals, fromlist, level)
        builtins.__import__ = recording_import
        import norv_quib_engine_gitlab.tolvar
        builtins.__import__ = real_import
        emit(calls[1:])  # the first one is this script's own import statement
        """,
    )
    names = [call[0] for call in seen]
    assert names == ["json", "typing", "functools", "urllib.parse", "requests", "norv_engine", ENGINE, OSTREL]
    # the statements of the body pass the module's globals, no locals and level 0
    by_name = {call[0]: call[1:] for call in seen}
    assert by_name["json"] == [True, True, None, 0]
    assert by_name["urllib.parse"] == [True, True, None, 0]
    assert by_name["requests"] == [True, True, None, 0]
    assert by_name["norv_engine"] == [True, True, ["BaseDocument"], 0]
    assert by_name[ENGINE] == [True, True, ["GitlabEngineParam", "GitlabEngineClient", "GitlabEngine"], 0]
    assert by_name[OSTREL] == [True, True, ["GitlabMilestoneEngineClient"], 0]


def test_module_names_after_import(tmp_path):
    seen = run_child(
        tmp_path,
        """
        import norv_quib_engine_gitlab.tolvar as tolvar
        own = [k for k in vars(tolvar) if not (k.startswith("__") and k.endswith("__"))]
        emit({"own": own, "name": tolvar.__name__, "package": tolvar.__package__, "doc": tolvar.__doc__,
              "urllib_parse": hasattr(tolvar.urllib, "parse"), "lru_cache": tolvar.lru_cache is functools.lru_cache,
              "Type": tolvar.Type is typing.Type, "json": tolvar.json is json})
        """,
    )
    assert seen["own"] == [
        "json", "Type", "lru_cache", "urllib", "requests", "BaseDocument",
        "GitlabEngineParam", "GitlabEngineClient", "GitlabEngine", "GitlabMilestoneEngineClient",
    ] + ISSUE_CLASSES
    assert (seen["name"], seen["package"], seen["doc"]) == (TOLVAR, "norv_quib_engine_gitlab", None)
    assert seen["urllib_parse"] and seen["lru_cache"] and seen["Type"] and seen["json"]


# --- a failing import 8 -----------------------------------------------------------------------

FAILING_MILESTONE_MODULE = {
    # a milestone module that cannot be imported at all
    "blocked": ('sys.modules["norv_quib_engine_gitlab.ostrel"] = None', "ModuleNotFoundError",
                "import of norv_quib_engine_gitlab.ostrel halted; None in sys.modules"),
    # a milestone module without the client class
    "without the client": (
        'sys.modules["norv_quib_engine_gitlab.ostrel"] = types.ModuleType("norv_quib_engine_gitlab.ostrel")',
        "ImportError",
        "cannot import name 'GitlabMilestoneEngineClient' from 'norv_quib_engine_gitlab.ostrel' (unknown location)"),
}


@pytest.mark.parametrize("setup, error, message", FAILING_MILESTONE_MODULE.values(), ids=FAILING_MILESTONE_MODULE)
def test_a_milestone_module_that_fails_fails_the_import_before_any_class(tmp_path, setup, error, message):
    seen = run_child(
        tmp_path,
        setup
        + textwrap.dedent(
            """
            try:
                import norv_quib_engine_gitlab.tolvar
            except BaseException as e:
                emit({"error": type(e).__name__, "message": str(e), "log": LOG,
                      "left": "norv_quib_engine_gitlab.tolvar" in sys.modules})
            """
        ),
    )
    assert (seen["error"], seen["message"]) == (error, message)
    assert built_classes(seen["log"]) == []
    assert not seen["left"]


# --- class statements -------------------------------------------------------------------------


def client_body(*methods):
    """Namespace traffic of a client class body: each method's `str` annotations, then the method."""
    events = []
    for name, annotated in methods:
        events += [["get", "str"]] * annotated + [["set", name]]
    return events


# annotation reads of each engine method, after the `classmethod` probe
DOC_CLASS = [["get", "Type"], ["get", "BaseDocument"]]
ENGINE_METHODS = {
    "create": DOC_CLASS + [["get", "dict"], ["get", "str"], ["get", "str"]],
    "get": DOC_CLASS + [["get", "str"], ["get", "dict"]],
    "set": DOC_CLASS + [["get", "str"], ["get", "dict"], ["get", "str"]],
    "update": DOC_CLASS + [["get", "str"], ["get", "dict"]],
    "fetch": DOC_CLASS,
    "delete": DOC_CLASS + [["get", "str"]],
}


def engine_body(connector, state_map, methods):
    events = [["set", "engine_param"], ["get", "GitlabEngineParam"], ["set", "engine_connector_class"],
              ["get", connector], ["set", "engine_connector"]]
    if state_map:
        events.append(["set", "state_map"])
    for name in methods:
        events += [["get", "classmethod"]] + ENGINE_METHODS[name] + [["set", name]]
    return events


HEAD = [["set", "__module__"], ["set", "__qualname__"]]
HEAD_WITH_DOC = [["set", "__module__"], ["set", "__doc__"], ["set", "__qualname__"]]

EXPECTED_BODIES = {
    "GitlabIssueEngineClient": HEAD + client_body(
        ("create_issue", 3), ("update_issue", 4), ("get_issue", 2), ("delete_issue", 2), ("on_issue_validated", 2)),
    "GitlabIssueEngine": HEAD_WITH_DOC + engine_body(
        "GitlabIssueEngineClient", True, ["create", "get", "set", "update", "fetch", "delete"]),
    "GitlabSubIssueEngineClient": HEAD_WITH_DOC + client_body(("create_sub_issue", 4)),
    "GitlabMilestoneIssueEngineClient": HEAD_WITH_DOC + client_body(("create_sub_issue", 4), ("delete_issue", 2)),
    "GitlabMilestoneIssueEngine": HEAD_WITH_DOC + engine_body("GitlabMilestoneIssueEngineClient", False, ["create"]),
}


def test_each_class_statement_writes_and_reads_its_namespace_in_source_order(tmp_path):
    seen = run_child(
        tmp_path,
        """
        import norv_quib_engine_gitlab.tolvar as tolvar
        emit(LOG)
        """,
    )
    bodies = {}
    for entry in seen:
        if entry[0] in ("get", "set"):
            bodies.setdefault(entry[1], []).append([entry[0], entry[2]])
    for name in ISSUE_CLASSES:
        assert bodies[name] == EXPECTED_BODIES[name], name
    # plain class bases resolve to themselves: no __orig_bases__ anywhere
    assert all(entry[2] != "__orig_bases__" for entry in seen if entry[0] == "set")
    assert [entry[1:] for entry in seen if entry[0] == "class" and entry[1] in ISSUE_CLASSES] == [
        ["GitlabIssueEngineClient", ["GitlabEngineClient"]],
        ["GitlabIssueEngine", ["GitlabEngine"]],
        ["GitlabSubIssueEngineClient", ["GitlabIssueEngineClient"]],
        ["GitlabMilestoneIssueEngineClient", ["GitlabSubIssueEngineClient"]],
        ["GitlabMilestoneIssueEngine", ["GitlabIssueEngine"]],
    ]


def test_namespace_entries_stand_in_for_classmethod_and_the_annotation_names(tmp_path):
    # A metaclass may hand out a namespace that already holds these names: the class body
    # then uses them, as a Python class body would.
    seen = run_child(
        tmp_path,
        """
        wrapped = []
        class StrMark: pass
        class DictMark: pass
        class DocMark: pass
        def recording_classmethod(function):
            wrapped.append(function.__qualname__)
            return classmethod(function)
        PRESET.update({"classmethod": recording_classmethod, "str": StrMark, "dict": DictMark,
                       "BaseDocument": DocMark, "GitlabEngineParam": "param from the namespace"})
        import norv_quib_engine_gitlab.tolvar as tolvar
        E = tolvar.GitlabIssueEngine
        emit({"wrapped": wrapped,
              "create": {k: repr(v) for k, v in E.__dict__["create"].__func__.__annotations__.items()},
              "client": [v is StrMark for v in tolvar.GitlabIssueEngineClient.update_issue.__annotations__.values()],
              "sub": [v is StrMark for v in tolvar.GitlabSubIssueEngineClient.create_sub_issue.__annotations__.values()],
              "param": [E.engine_connector_class, tolvar.GitlabMilestoneIssueEngine.engine_connector_class],
              "connector": E.engine_connector is tolvar.GitlabIssueEngineClient})
        """,
    )
    ours = [q for q in seen["wrapped"] if not q.startswith("GitlabMilestoneEngine.")]
    assert ours == ["GitlabIssueEngine." + m for m in ("create", "get", "set", "update", "fetch", "delete")] + [
        "GitlabMilestoneIssueEngine.create"]
    assert seen["create"] == {
        "document_class": "typing.Type[__main__.DocMark]",
        "db_content": "<class '__main__.DictMark'>",
        "doc_id": "<class '__main__.StrMark'>",
        "return": "<class '__main__.StrMark'>",
    }
    assert seen["client"] == [True] * 4 and seen["sub"] == [True] * 4
    assert seen["param"] == ["param from the namespace"] * 2
    assert seen["connector"]
