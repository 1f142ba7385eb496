"""A fresh interpreter for import tests of an engine module: its body runs once per process.

The child installs small stand-ins for `requests`, `norv_engine` and the base engine module whose
classes (and the framework's `Engine`) carry a recording metaclass, then runs the test's script,
which prints what it saw with `emit(...)` as JSON. `LOG` holds the namespace traffic of every
class statement: ["set"/"get", class name, key] and ["class", name, base names]; entries of
`PRESET` are in each namespace before the statement writes to it.

Beside the child itself: the scripts and expectations that the import tests of every engine
module share (the imports a body makes, the namespace traffic of its class statements, an
import that fails).
"""

import json
import subprocess
import sys
import textwrap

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
    class Engine(metaclass=Meta): pass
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


def run_child(tmp_path, script):
    """Runs the prelude and `script` in a fresh interpreter; the last line it prints, as JSON."""
    code = PRELUDE + textwrap.dedent(script)
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path, timeout=60)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.strip().splitlines()[-1])


PACKAGE = "norv_quib_engine_gitlab"
ENGINE = "norv_quib_engine_gitlab.engine"
OSTREL = "norv_quib_engine_gitlab.ostrel"
TOLVAR = "norv_quib_engine_gitlab.tolvar"

MILESTONE_CLASSES = ["GitlabMilestoneEngineClient", "GitlabMilestoneEngine"]
ISSUE_CLASSES = [
    "GitlabIssueEngineClient",
    "GitlabIssueEngine",
    "GitlabSubIssueEngineClient",
    "GitlabMilestoneIssueEngineClient",
    "GitlabMilestoneIssueEngine",
]


def built_classes(log):
    return [entry[1] for entry in log if entry[0] == "class"]


def imports_made(tmp_path, module, loaded=()):
    """The imports that the body of `module` makes once the modules `loaded` are in: for each,
    [name, made with the module's globals, without locals, fromlist, level]; and the package's
    modules other than `module`, the base module and `loaded` that the import brought in."""
    return run_child(
        tmp_path,
        "".join(f"import {name}\n" for name in loaded)
        + f"""
calls = []
real_import = builtins.__import__
def recording_import(name, globals=None, locals=None, fromlist=(), level=0):
    own = isinstance(globals, dict) and globals.get("__name__") == {module!r}
    calls.append([name, own, locals is None, fromlist if fromlist is None else list(fromlist), level])
    return real_import(name, globals, locals, fromlist, level)
builtins.__import__ = recording_import
import {module}
builtins.__import__ = real_import
siblings = sorted(name for name in sys.modules
                  if name.startswith("{PACKAGE}.") and name not in ({module!r}, {ENGINE!r}, *{list(loaded)!r}))
emit({{"calls": calls[1:], "siblings": siblings}})  # the first call is this script's own import
""",
    )


def failed_import(tmp_path, module, setup):
    """What importing `module` after the statements `setup` raises: the error's type and text,
    the class log, the names the module had bound, and whether it is left in sys.modules."""
    return run_child(
        tmp_path,
        setup
        + f"""
module = []
real_import = builtins.__import__
def catching_import(name, globals=None, *rest):
    if isinstance(globals, dict) and globals.get("__name__") == {module!r}:
        module[:] = [globals]
    return real_import(name, globals, *rest)
builtins.__import__ = catching_import
try:
    import {module}
except BaseException as e:
    builtins.__import__ = real_import
    emit({{"error": type(e).__name__, "message": str(e), "log": LOG,
           "bound": [k for k in module[0] if not k.startswith("__")] if module else [],
           "left": {module!r} in sys.modules}})
""",
    )


def class_statements(tmp_path, module):
    """The namespace traffic of each class statement of `module`, as {class: [[get/set, key], ...]},
    and its class entries [name, base names] in order."""
    log = run_child(tmp_path, f"import {module}\nemit(LOG)\n")
    bodies = {}
    for entry in log:
        if entry[0] in ("get", "set"):
            bodies.setdefault(entry[1], []).append([entry[0], entry[2]])
    classes = [entry[1:] for entry in log if entry[0] == "class"]
    return bodies, classes


# --- what a class statement reads and writes ----------------------------------------------------

HEAD = [["set", "__module__"], ["set", "__qualname__"]]
HEAD_WITH_DOC = [["set", "__module__"], ["set", "__doc__"], ["set", "__qualname__"]]


def client_body(*methods):
    """Namespace traffic of client methods: each one's annotation reads (by name), then the method."""
    events = []
    for name, annotations in methods:
        events += [["get", annotation] for annotation in annotations] + [["set", name]]
    return events


# the annotation reads of each engine method, after the `classmethod` probe
DOC_CLASS = [["get", "Type"], ["get", "BaseDocument"]]
ENGINE_METHODS = {
    "create": DOC_CLASS + [["get", "dict"], ["get", "str"], ["get", "str"]],
    "get": DOC_CLASS + [["get", "str"], ["get", "dict"]],
    "set": DOC_CLASS + [["get", "str"], ["get", "dict"], ["get", "str"]],
    "update": DOC_CLASS + [["get", "str"], ["get", "dict"]],
    "fetch": DOC_CLASS,
    "delete": DOC_CLASS + [["get", "str"]],
}


def engine_attributes(connector):
    """engine_param, engine_connector_class and engine_connector, as an engine class body sets them."""
    return [
        ["set", "engine_param"],
        ["get", "GitlabEngineParam"],
        ["set", "engine_connector_class"],
        ["get", connector],
        ["set", "engine_connector"],
    ]


def engine_methods(methods=tuple(ENGINE_METHODS)):
    """The engine methods `methods`, each a class method with its annotations."""
    return [event for name in methods for event in [["get", "classmethod"], *ENGINE_METHODS[name], ["set", name]]]
