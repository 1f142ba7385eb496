"""A fresh interpreter for import tests of an engine module: its body runs once per process.

The child installs small stand-ins for `requests`, `norv_engine` and the base engine module whose
classes (and the framework's `Engine`) carry a recording metaclass, then runs the test's script,
which prints what it saw with `emit(...)` as JSON. `LOG` holds the namespace traffic of every
class statement: ["set"/"get", class name, key] and ["class", name, base names]; entries of
`PRESET` are in each namespace before the statement writes to it.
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
