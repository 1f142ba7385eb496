"""Loading norv_quib_engine_gitlab.ostrel: module entry, set-up, imports, class statements and
the failure exit.

The body of a native module runs once per process, so each case runs in a fresh, isolated
interpreter (no site packages) with fakes of its own: a package directory holding the
installed extension module and a fake base engine module, and fake `requests` and
`norv_engine` beside it. The child prints what it saw with `report(...)`.
"""

import ast
import importlib.util
import os
import subprocess
import sys
import textwrap

import pytest

EXTENSION = importlib.util.find_spec("norv_quib_engine_gitlab.ostrel").origin  # the installed module

PRELUDE = """
import sys
sys.path.insert(0, {site!r})
def report(value):
    print("REPORT", repr(value), flush=True)
def names(module):
    return [k for k in vars(module) if not (k.startswith("__") and k.endswith("__"))]
"""

DEFAULT_FILES = {
    "requests.py": "def post(*a, **k): pass\n",
    "norv_engine.py": "class BaseDocument: pass\nclass Engine: pass\n",
    "norv_quib_engine_gitlab/engine.py": (
        "class GitlabEngineParam: pass\nclass GitlabEngineClient: pass\nclass GitlabEngine: pass\n"
    ),
}

# A base engine module whose classes carry a metaclass that logs what the class statement does
# to its namespace. PRESET entries are in the namespace before the statement writes to it.
RECORDING_ENGINE = """
import sys
LOG = []
PRESET = {}
FAIL = {}

class Namespace(dict):
    def __init__(self, owner):
        super().__init__(PRESET)
        self.owner = owner
    def __getitem__(self, key):
        LOG.append(("get", self.owner, key))
        if ("get", key) in FAIL:
            raise FAIL[("get", key)]
        return super().__getitem__(key)
    def __setitem__(self, key, value):
        LOG.append(("set", self.owner, key))
        if ("set", key) in FAIL:
            raise FAIL[("set", key)]
        super().__setitem__(key, value)

class Meta(type):
    @classmethod
    def __prepare__(mcs, name, bases, **kwds):
        LOG.append(("prepare", name, tuple(b.__name__ for b in bases), kwds))
        return PREPARE(name)
    def __new__(mcs, name, bases, ns, **kwds):
        LOG.append(("class", name, type(ns).__name__, kwds))
        if ("class", name) in FAIL:
            raise FAIL[("class", name)]
        return super().__new__(mcs, name, bases, ns)

PREPARE = Namespace

class GitlabEngineParam: pass
class GitlabEngineClient(metaclass=Meta): pass
class GitlabEngine(metaclass=Meta): pass
LOG.clear()
"""


def run_child(tmp_path, code, files=None):
    """Runs `code` (a text, or a list of texts each indented on its own) in an isolated
    interpreter; returns the values it reported, in order."""
    site = tmp_path / "site"
    package = site / "norv_quib_engine_gitlab"
    package.mkdir(parents=True)
    (package / "__init__.py").write_text("")
    os.symlink(EXTENSION, package / os.path.basename(EXTENSION))
    for name, source in {**DEFAULT_FILES, **(files or {})}.items():
        if source is not None:
            (site / name).write_text(textwrap.dedent(source))
    pieces = [code] if isinstance(code, str) else code
    program = PRELUDE.format(site=str(site)) + "".join(textwrap.dedent(piece) for piece in pieces)
    done = subprocess.run(
        [sys.executable, "-I", "-S", "-c", program], capture_output=True, text=True, cwd=tmp_path, timeout=60
    )
    assert done.returncode == 0, done.stdout + done.stderr
    return [ast.literal_eval(line[len("REPORT ") :]) for line in done.stdout.splitlines() if line.startswith("REPORT ")]


def capture_failure(statement):
    """Child code: runs `statement`, reports the exception's type, text and arguments."""
    return f"""
try:
    {statement}
except BaseException as error:
    report((type(error).__name__, str(error), error.args))
else:
    report("no error")
"""


# --- entry and module set-up -----------------------------------------------------------------


class TestEntry:
    def test_imported_by_its_full_name(self, tmp_path):
        (result,) = run_child(
            tmp_path,
            """
            import norv_quib_engine_gitlab.ostrel as m
            report((m.__name__, m.__package__, m.__doc__, m.GitlabMilestoneEngine.__module__,
                    m.GitlabMilestoneEngineClient.get_milestone.__module__,
                    sys.modules["norv_quib_engine_gitlab.ostrel"] is m, vars(m)["__builtins__"] is vars(__builtins__)
                    if isinstance(__builtins__, type(sys)) else vars(m)["__builtins__"] is __builtins__))
        """,
        )
        assert result == (
            "norv_quib_engine_gitlab.ostrel",
            "norv_quib_engine_gitlab",
            None,
            "norv_quib_engine_gitlab.ostrel",
            "norv_quib_engine_gitlab.ostrel",
            True,
            True,
        )

    def test_loaded_without_a_package(self, tmp_path):
        # the base module looks at the module while its body runs: the import system fills in
        # __package__ only after the entry has returned
        engine = """
            import sys
            SEEN = (sys.modules["ostrel"].__name__, sys.modules["ostrel"].__package__)
            class GitlabEngineParam: pass
            class GitlabEngineClient: pass
            class GitlabEngine: pass
        """
        (result,) = run_child(
            tmp_path,
            f"""
            import importlib.util
            found = importlib.util.spec_from_file_location("ostrel", {EXTENSION!r})
            m = importlib.util.module_from_spec(found)
            report((sys.modules["norv_quib_engine_gitlab.engine"].SEEN, m.__name__, m.GitlabMilestoneEngine.__module__,
                    m.GitlabMilestoneEngineClient.create_milestone.__module__,
                    sys.modules.get("ostrel") is m, "norv_quib_engine_gitlab.ostrel" in sys.modules))
        """,
            {"norv_quib_engine_gitlab/engine.py": engine},
        )
        assert result == (("ostrel", None), "ostrel", "ostrel", "ostrel", True, False)

    def test_entry_called_without_package_context_uses_the_name_last_given(self, tmp_path):
        results = run_child(
            tmp_path,
            f"""
            import ctypes
            entry = ctypes.PyDLL({EXTENSION!r}).PyInit_ostrel
            entry.restype = ctypes.py_object
            first = entry()
            report((first.__name__, first.__package__, sys.modules.get("ostrel") is first))
            import norv_quib_engine_gitlab.ostrel as imported
            report((imported.__name__, imported is not first))
            again = entry()
            report((again.__name__, again.__package__, again is not imported,
                    sys.modules["norv_quib_engine_gitlab.ostrel"] is again))
        """,
        )
        assert results == [
            ("ostrel", None, True),
            ("norv_quib_engine_gitlab.ostrel", True),
            ("norv_quib_engine_gitlab.ostrel", "norv_quib_engine_gitlab", True, True),
        ]

    def test_module_is_entered_before_the_body_runs_and_names_appear_in_order(self, tmp_path):
        watch = """
            import sys, types
            def seen(label):
                m = sys.modules.get("norv_quib_engine_gitlab.ostrel")
                SEEN.append((label, type(m).__name__, [k for k in vars(m) if not k.startswith("__")] if m else None))
        """
        engine = (
            watch
            + """
            SEEN = []
            seen("engine body")
            class GitlabEngineParam: pass
            class GitlabEngineClient: pass
            class GitlabEngine: pass
            class Taken(types.ModuleType):
                def __getattribute__(self, name):
                    if name.startswith("Gitlab"):
                        seen(name)
                    return super().__getattribute__(name)
            sys.modules[__name__].__class__ = Taken
        """
        )
        framework = (
            watch
            + """
            SEEN = []
            seen("framework body")
            class BaseDocument: pass
        """
        )
        (result,) = run_child(
            tmp_path,
            """
            import norv_quib_engine_gitlab.ostrel as m
            report(sys.modules["norv_engine"].SEEN + sys.modules["norv_quib_engine_gitlab.engine"].SEEN)
        """,
            {"norv_engine.py": framework, "norv_quib_engine_gitlab/engine.py": engine},
        )
        before = ["json", "Type", "lru_cache", "urllib", "requests"]
        assert result == [
            ("framework body", "module", before),
            ("engine body", "module", before + ["BaseDocument"]),
            ("GitlabEngineParam", "module", before + ["BaseDocument"]),
            ("GitlabEngineClient", "module", before + ["BaseDocument", "GitlabEngineParam"]),
            ("GitlabEngine", "module", before + ["BaseDocument", "GitlabEngineParam", "GitlabEngineClient"]),
        ]


# --- imports ---------------------------------------------------------------------------------

# The imports the body makes and the names it binds are in test_module_import.py, with every
# engine module's; the failure exits below record the imports made before a failure.

RECORD_IMPORTS = """
import builtins
CALLS = []
original = builtins.__import__
def recording_import(name, globals=None, locals=None, fromlist=(), level=0):
    module = sys.modules.get("norv_quib_engine_gitlab.ostrel")
    ours = module is not None and globals is vars(module)
    CALLS.append((name, ours, "module globals" if ours and locals is globals else locals, fromlist, level))
    return original(name, globals, locals, fromlist, level)
builtins.__import__ = recording_import
"""


# --- failure exit ----------------------------------------------------------------------------

CAPTURE_MODULE = """
import builtins, sys
builtins.captured = sys.modules.get("norv_quib_engine_gitlab.ostrel")
"""

AFTER_FAILURE = """
m = __import__("builtins").captured
report((names(m) if m is not None else None,
        "norv_quib_engine_gitlab.ostrel" in sys.modules,
        [name for name in ("json", "typing", "functools", "urllib", "urllib.parse", "requests", "norv_engine",
                           "norv_quib_engine_gitlab", "norv_quib_engine_gitlab.engine") if name in sys.modules]))
"""


class TestFailureExit:
    def test_failing_framework_import(self, tmp_path):
        framework = CAPTURE_MODULE + "raise RuntimeError('framework broken')\n"
        results = run_child(
            tmp_path,
            [
                capture_failure("import norv_quib_engine_gitlab.ostrel"),
                AFTER_FAILURE,
                """
            import types
            good = types.ModuleType("norv_engine")
            good.BaseDocument = type("BaseDocument", (), {})
            sys.modules["norv_engine"] = good
            import norv_quib_engine_gitlab.ostrel as again
            report((again is not __import__("builtins").captured, again.BaseDocument is good.BaseDocument))
        """,
            ],
            {"norv_engine.py": framework},
        )
        assert results == [
            ("RuntimeError", "framework broken", ("framework broken",)),
            (
                ["json", "Type", "lru_cache", "urllib", "requests"],
                False,
                ["json", "typing", "functools", "urllib", "urllib.parse", "requests", "norv_quib_engine_gitlab"],
            ),
            (True, True),
        ]

    def test_without_requests(self, tmp_path):
        results = run_child(
            tmp_path,
            [
                """
            class Watch:
                def find_spec(self, name, path=None, target=None):
                    if name == "requests":
                        __import__("builtins").captured = sys.modules.get("norv_quib_engine_gitlab.ostrel")
                    return None
            sys.meta_path.insert(0, Watch())
            try:
                import norv_quib_engine_gitlab.ostrel
            except ModuleNotFoundError as error:
                report((str(error), error.name))
        """,
                AFTER_FAILURE,
            ],
            {"requests.py": None},
        )
        assert results == [
            ("No module named 'requests'", "requests"),
            (
                ["json", "Type", "lru_cache", "urllib"],
                False,
                ["json", "typing", "functools", "urllib", "urllib.parse", "norv_quib_engine_gitlab"],
            ),
        ]

    def test_base_module_without_gitlab_engine(self, tmp_path):
        engine = CAPTURE_MODULE + "class GitlabEngineParam: pass\nclass GitlabEngineClient: pass\n"
        results = run_child(
            tmp_path,
            [
                RECORD_IMPORTS,
                """
            try:
                import norv_quib_engine_gitlab.ostrel
            except ImportError as error:
                report((type(error).__name__, error.args, error.name, error.path))
        """,
                AFTER_FAILURE,
                """
            report([call for call in CALLS if call[1]][-1])
            try:
                from norv_quib_engine_gitlab.engine import GitlabEngine
            except ImportError as error:
                report(str(error))
        """,
            ],
            {"norv_quib_engine_gitlab/engine.py": engine},
        )
        path = str(tmp_path / "site" / "norv_quib_engine_gitlab" / "engine.py")
        message = f"cannot import name 'GitlabEngine' from 'norv_quib_engine_gitlab.engine' ({path})"
        assert results == [
            ("ImportError", (message,), "norv_quib_engine_gitlab.engine", path),
            (
                [
                    "json",
                    "Type",
                    "lru_cache",
                    "urllib",
                    "requests",
                    "BaseDocument",
                    "GitlabEngineParam",
                    "GitlabEngineClient",
                ],
                False,
                [
                    "json",
                    "typing",
                    "functools",
                    "urllib",
                    "urllib.parse",
                    "requests",
                    "norv_engine",
                    "norv_quib_engine_gitlab",
                    "norv_quib_engine_gitlab.engine",
                ],
            ),
            # the import-from rule tries the submodule of the base module's package first
            ("norv_quib_engine_gitlab.GitlabEngine", True, "module globals", (), 0),
            message,  # what CPython says for the same from-import
        ]

    @pytest.mark.parametrize(
        "stand_in",
        [
            "types.ModuleType('norv_engine')",  # a module without a file
            "types.SimpleNamespace()",  # not a module, no name
            "type('Framework', (), {})",  # not a module, with a name
        ],
    )
    def test_a_missing_name_from_a_module_without_file_or_from_another_object(self, tmp_path, stand_in):
        results = run_child(
            tmp_path,
            [
                f"""
            import types
            sys.modules["norv_engine"] = {stand_in}
        """,
                capture_failure("import norv_quib_engine_gitlab.ostrel"),
                capture_failure("from norv_engine import BaseDocument"),
            ],
        )
        native, python = results
        assert native[:2] == python[:2]
        assert native[0] == "ImportError" and native[1].startswith("cannot import name 'BaseDocument' from ")
        assert native[1].endswith(" (unknown location)") and native[2] == (native[1],)

    @pytest.mark.parametrize(
        "settings, tried",
        [
            ("engine.__package__ = 'elsewhere'", "elsewhere.GitlabEngine"),
            ("engine.__spec__ = types.SimpleNamespace(parent='from_parent')", "from_parent.GitlabEngine"),
            ("", "norv_quib_engine_gitlab.GitlabEngine"),  # from __name__
            ("engine.__path__ = []", "norv_quib_engine_gitlab.engine.GitlabEngine"),  # a package is its own
            ("engine.__package__ = ''", None),  # no package: no import is tried
        ],
    )
    def test_the_package_whose_submodule_is_tried(self, tmp_path, settings, tried):
        results = run_child(
            tmp_path,
            [
                RECORD_IMPORTS,
                f"""
            import types, warnings
            warnings.simplefilter("ignore")
            engine = types.ModuleType("norv_quib_engine_gitlab.engine")
            engine.GitlabEngineParam = engine.GitlabEngineClient = type("Base", (), {{}})
            {settings}
            sys.modules[engine.__name__] = engine
        """,
                capture_failure("import norv_quib_engine_gitlab.ostrel"),
                """
            report([call[0] for call in CALLS if call[1]][5:])
        """,
            ],
        )
        assert results[0][:2] == (
            "ImportError",
            "cannot import name 'GitlabEngine' from 'norv_quib_engine_gitlab.engine' (unknown location)",
        )
        assert results[1] == ([tried] if tried else [])

    def test_the_module_name_stays_while_the_package_is_worked_out(self, tmp_path):
        # once the package is worked out from __name__ (after the ImportWarning that says so),
        # the look-up of "__path__" compares a key of the base module that drops the module's
        # __name__, held by that dictionary alone: the name, read before, is read after it
        results = run_child(
            tmp_path,
            [
                RECORD_IMPORTS,
                """
            import types, warnings, weakref
            warnings.simplefilter("always")
            warnings.showwarning = lambda *args, **kwargs: WARNED.append(True)
            WARNED = []
            engine = types.ModuleType("norv_quib_engine_gitlab.engine")
            engine.GitlabEngineParam = engine.GitlabEngineClient = type("Base", (), {})
            sys.modules[engine.__name__] = engine
            class ModuleName(str):
                pass
            engine.__name__ = ModuleName("norv_quib_engine_gitlab.engine")
            name = weakref.ref(engine.__name__)
            KEPT = []
            class Dropping:
                def __hash__(self):
                    return hash("__path__")
                def __eq__(self, other):
                    if WARNED and vars(engine).pop("__name__", None) is not None:
                        KEPT.append(name() is not None)
                    return False
            vars(engine)[Dropping()] = None
        """,
                capture_failure("import norv_quib_engine_gitlab.ostrel"),
                """
            report((KEPT, [call[0] for call in CALLS if call[1]][5:]))
        """,
            ],
        )
        assert results[1] == ([True], ["norv_quib_engine_gitlab.GitlabEngine"])

    def test_a_name_found_as_a_submodule_of_the_package(self, tmp_path):
        engine = "class GitlabEngineParam: pass\nclass GitlabEngineClient: pass\n"
        submodule = """
            import sys
            class GitlabEngine:
                pass
            sys.modules[__name__] = GitlabEngine
        """
        (result,) = run_child(
            tmp_path,
            """
            import norv_quib_engine_gitlab.ostrel as m
            report((m.GitlabEngine.__name__, m.GitlabMilestoneEngine.__bases__ == (m.GitlabEngine,)))
        """,
            {"norv_quib_engine_gitlab/engine.py": engine, "norv_quib_engine_gitlab/GitlabEngine.py": submodule},
        )
        assert result == ("GitlabEngine", True)

    def test_a_failing_submodule_import_is_dropped_and_the_name_read_again(self, tmp_path):
        engine = "class GitlabEngineParam: pass\nclass GitlabEngineClient: pass\n"
        submodule = """
            import sys
            class Late: pass
            sys.modules["norv_quib_engine_gitlab.engine"].GitlabEngine = Late
            raise RuntimeError("half-made")
        """
        (result,) = run_child(
            tmp_path,
            """
            import norv_quib_engine_gitlab.ostrel as m
            report(m.GitlabMilestoneEngine.__bases__[0].__name__)
        """,
            {"norv_quib_engine_gitlab/engine.py": engine, "norv_quib_engine_gitlab/GitlabEngine.py": submodule},
        )
        assert result == "Late"

    def test_an_error_other_than_attribute_error_ends_the_import(self, tmp_path):
        engine = """
            class GitlabEngineParam: pass
            class GitlabEngineClient: pass
            def __getattr__(name):
                if name == "GitlabEngine":
                    raise LookupError("no " + name)
                raise AttributeError(name)
        """
        results = run_child(
            tmp_path,
            [capture_failure("import norv_quib_engine_gitlab.ostrel"), AFTER_FAILURE],
            {"norv_quib_engine_gitlab/engine.py": CAPTURE_MODULE + textwrap.dedent(engine)},
        )
        assert results[0] == ("LookupError", "no GitlabEngine", ("no GitlabEngine",))
        assert results[1][1] is False


# --- class statements ------------------------------------------------------------------------


def method_log(owner, name, *reads):
    return [("get", owner, read) for read in reads] + [("set", owner, name)]


def client_log():
    c = "GitlabMilestoneEngineClient"
    return (
        [("prepare", c, ("GitlabEngineClient",), {}), ("set", c, "__module__"), ("set", c, "__qualname__")]
        + method_log(c, "create_milestone", "str", "str", "str")
        + method_log(c, "update_milestone", "str", "str", "str", "str")
        + method_log(c, "get_milestone", "str", "str")
        + method_log(c, "delete_milestone", "str", "str")
        + method_log(c, "on_milestone_validated", "str", "str")
        + [("class", c, "Namespace", {})]
    )


def engine_log(probe=("classmethod",), decorate=None):
    e = "GitlabMilestoneEngine"

    def engine_method(name, *reads):
        log = [("get", e, read) for read in probe + ("Type", "BaseDocument") + reads]
        return log + ([("decorate", name)] if decorate else []) + [("set", e, name)]

    return (
        [
            ("prepare", e, ("GitlabEngine",), {}),
            ("set", e, "__module__"),
            ("set", e, "__doc__"),
            ("set", e, "__qualname__"),
            ("set", e, "engine_param"),
            ("get", e, "GitlabEngineParam"),
            ("set", e, "engine_connector_class"),
            ("get", e, "GitlabMilestoneEngineClient"),
            ("set", e, "engine_connector"),
        ]
        + engine_method("create", "dict", "str", "str")
        + engine_method("get", "str", "dict")
        + engine_method("set", "str", "dict", "str")
        + engine_method("update", "str", "dict")
        + engine_method("fetch")
        + engine_method("delete", "str")
        + [("class", e, "Namespace", {})]
    )


class TestClassStatements:
    def test_namespace_is_written_and_read_in_source_order(self, tmp_path):
        (log, entries) = run_child(
            tmp_path,
            """
            import norv_quib_engine_gitlab.ostrel as m
            engine = sys.modules["norv_quib_engine_gitlab.engine"]
            report(engine.LOG)
            report((list(vars(m.GitlabMilestoneEngineClient)), list(vars(m.GitlabMilestoneEngine))))
        """,
            {"norv_quib_engine_gitlab/engine.py": RECORDING_ENGINE},
        )
        assert log == client_log() + engine_log()
        assert "__orig_bases__" not in entries[0] + entries[1]

    def test_namespace_entries_stand_in_for_classmethod_str_and_dict(self, tmp_path):
        (result,) = run_child(
            tmp_path,
            """
            import builtins
            engine = __import__("norv_quib_engine_gitlab.engine").engine
            class Marker:
                def __init__(self, name): self.name = name
                def __repr__(self): return self.name
            S, D = Marker("S"), Marker("D")
            def decorate(function):
                engine.LOG.append(("decorate", function.__name__))
                return ("wrapped", function)
            engine.PRESET.update(classmethod=decorate, str=S, dict=D)
            import norv_quib_engine_gitlab.ostrel as m
            E, C = m.GitlabMilestoneEngine, m.GitlabMilestoneEngineClient
            report((engine.LOG,
                    [type(vars(E)[k]).__name__ for k in ("create", "get", "set", "update", "fetch", "delete")],
                    [repr(v) for v in vars(E)["create"][1].__annotations__.values()],
                    [repr(v) for v in C.update_milestone.__annotations__.values()],
                    vars(E)["create"][1].__qualname__))
        """,
            {"norv_quib_engine_gitlab/engine.py": RECORDING_ENGINE},
        )
        log, kinds, engine_annotations, client_annotations, qualname = result
        assert log[: len(client_log())] == client_log()
        # the engine's six methods: "classmethod" is read twice, then the annotations, then the decorator
        assert log[len(client_log()) :] == engine_log(probe=("classmethod", "classmethod"), decorate=True)
        assert kinds == ["tuple"] * 6
        assert engine_annotations == ["typing.Type[norv_engine.BaseDocument]", "D", "S", "S"]
        assert client_annotations == ["S", "S", "S", "S"]
        assert qualname == "GitlabMilestoneEngine.create"

    def test_the_second_read_of_classmethod_is_the_decorator(self, tmp_path):
        (result,) = run_child(
            tmp_path,
            """
            engine = __import__("norv_quib_engine_gitlab.engine").engine
            reads = []
            class Twice(engine.Namespace):
                def __getitem__(self, key):
                    if key == "classmethod":
                        reads.append(key)
                        return (lambda f: "first") if len(reads) % 2 else (lambda f: "second")
                    return super().__getitem__(key)
            engine.PREPARE = Twice
            import norv_quib_engine_gitlab.ostrel as m
            report(([vars(m.GitlabMilestoneEngine)[k] for k in ("create", "fetch")], len(reads)))
        """,
            {"norv_quib_engine_gitlab/engine.py": RECORDING_ENGINE},
        )
        assert result == (["second", "second"], 12)

    def test_module_globals_named_like_builtins_are_not_used(self, tmp_path):
        engine = """
            import sys
            ostrel = sys.modules["norv_quib_engine_gitlab.ostrel"]
            ostrel.str, ostrel.dict, ostrel.classmethod = "global str", "global dict", staticmethod
            class GitlabEngineParam: pass
            class GitlabEngineClient: pass
            class GitlabEngine: pass
        """
        (result,) = run_child(
            tmp_path,
            """
            import norv_quib_engine_gitlab.ostrel as m
            create = vars(m.GitlabMilestoneEngine)["create"]
            report((type(create).__name__, create.__func__.__annotations__["db_content"] is dict,
                    create.__func__.__annotations__["doc_id"] is str,
                    m.GitlabMilestoneEngineClient.get_milestone.__annotations__["project_name"] is str))
        """,
            {"norv_quib_engine_gitlab/engine.py": engine},
        )
        assert result == ("classmethod", True, True, True)

    def test_names_read_in_the_class_body_prefer_the_namespace(self, tmp_path):
        (result,) = run_child(
            tmp_path,
            """
            engine = __import__("norv_quib_engine_gitlab.engine").engine
            calls = []
            class Type:
                def __getitem__(self, item):
                    calls.append(item)
                    return ("Type", len(calls))
            engine.PRESET.update(Type=Type(), BaseDocument="doc", GitlabEngineParam="param",
                                 GitlabMilestoneEngineClient="client")
            import norv_quib_engine_gitlab.ostrel as m
            E = m.GitlabMilestoneEngine
            report((calls, [E.__dict__[k].__func__.__annotations__[next(iter(E.__dict__[k].__func__.__annotations__))]
                            for k in ("create", "get", "set", "update", "fetch", "delete")],
                    E.engine_connector_class, E.engine_connector))
        """,
            {"norv_quib_engine_gitlab/engine.py": RECORDING_ENGINE},
        )
        assert result == (["doc"] * 6, [("Type", n) for n in range(1, 7)], "param", "client")

    def test_a_key_error_subclass_means_absent_and_another_error_ends_the_import(self, tmp_path):
        results = run_child(
            tmp_path,
            [
                """
            engine = __import__("norv_quib_engine_gitlab.engine").engine
            class Absent(KeyError): pass
            engine.FAIL[("get", "str")] = Absent("str")
            engine.FAIL[("get", "dict")] = LookupError("dict")
        """,
                capture_failure("import norv_quib_engine_gitlab.ostrel"),
                """
            report((sys.modules["norv_quib_engine_gitlab.engine"].LOG[-2:],
                    "norv_quib_engine_gitlab.ostrel" in sys.modules))
        """,
            ],
            {"norv_quib_engine_gitlab/engine.py": RECORDING_ENGINE},
        )
        assert results == [
            ("LookupError", "dict", ("dict",)),
            ([("get", "GitlabMilestoneEngine", "BaseDocument"), ("get", "GitlabMilestoneEngine", "dict")], False),
        ]

    @pytest.mark.parametrize(
        "failure, last_log",
        [
            ('("set", "engine_param")', ("set", "GitlabMilestoneEngine", "engine_param")),
            ('("class", "GitlabMilestoneEngine")', ("class", "GitlabMilestoneEngine", "Namespace", {})),
            ('("get", "GitlabMilestoneEngineClient")', ("get", "GitlabMilestoneEngine", "GitlabMilestoneEngineClient")),
        ],
    )
    def test_a_failing_second_class_statement_keeps_the_first_class(self, tmp_path, failure, last_log):
        results = run_child(
            tmp_path,
            [
                f"""
            engine = __import__("norv_quib_engine_gitlab.engine").engine
            engine.FAIL[{failure}] = RuntimeError("refused")
        """,
                capture_failure("import norv_quib_engine_gitlab.ostrel"),
                """
            m = sys.modules["norv_quib_engine_gitlab.engine"].Namespace.captured
            report((sys.modules["norv_quib_engine_gitlab.engine"].LOG[-1], names(m)[-2:],
                    "norv_quib_engine_gitlab.ostrel" in sys.modules))
        """,
            ],
            {
                "norv_quib_engine_gitlab/engine.py": RECORDING_ENGINE.replace(
                    "class Namespace(dict):\n    def __init__(self, owner):\n",
                    "class Namespace(dict):\n    def __init__(self, owner):\n"
                    "        Namespace.captured = sys.modules.get('norv_quib_engine_gitlab.ostrel')\n",
                )
            },
        )
        assert results == [
            ("RuntimeError", "refused", ("refused",)),
            (last_log, ["GitlabEngine", "GitlabMilestoneEngineClient"], False),
        ]

    def test_a_failing_decorator_ends_the_import(self, tmp_path):
        (result,) = run_child(
            tmp_path,
            [
                """
            engine = __import__("norv_quib_engine_gitlab.engine").engine
            def refuse(function):
                raise ValueError("not a method: " + function.__qualname__)
            engine.PRESET["classmethod"] = refuse
        """,
                capture_failure("import norv_quib_engine_gitlab.ostrel"),
            ],
            {"norv_quib_engine_gitlab/engine.py": RECORDING_ENGINE},
        )
        assert result == (
            "ValueError",
            "not a method: GitlabMilestoneEngine.create",
            ("not a method: GitlabMilestoneEngine.create",),
        )

    def test_a_prepare_that_returns_no_mapping(self, tmp_path):
        (native, python) = run_child(
            tmp_path,
            [
                """
            engine = __import__("norv_quib_engine_gitlab.engine").engine
            engine.PREPARE = lambda name: 42
        """,
                capture_failure("import norv_quib_engine_gitlab.ostrel"),
                capture_failure(
                    "class GitlabMilestoneEngineClient(__import__('norv_quib_engine_gitlab.engine').engine.GitlabEngineClient): pass"
                ),
            ],
            {"norv_quib_engine_gitlab/engine.py": RECORDING_ENGINE},
        )
        assert (
            native
            == python
            == (
                "TypeError",
                "Meta.__prepare__() must return a mapping, not int",
                ("Meta.__prepare__() must return a mapping, not int",),
            )
        )

    def test_bases_with_mro_entries(self, tmp_path):
        engine = (
            RECORDING_ENGINE
            + """
RealClient = GitlabEngineClient
class Entries:
    def __mro_entries__(self, bases):
        LOG.append(("mro_entries", [type(b).__name__ for b in bases]))
        return (RealClient,)
ENTRIES = GitlabEngineClient = Entries()
"""
        )
        (result,) = run_child(
            tmp_path,
            """
            import norv_quib_engine_gitlab.ostrel as m
            engine = sys.modules["norv_quib_engine_gitlab.engine"]
            C = m.GitlabMilestoneEngineClient
            report((engine.LOG[:2], engine.LOG[-2:], C.__bases__ == (engine.RealClient,),
                    C.__orig_bases__ == (engine.ENTRIES,), [k for k in vars(C) if k.startswith("__o")],
                    "__orig_bases__" in vars(m.GitlabMilestoneEngine)))
        """,
            {"norv_quib_engine_gitlab/engine.py": engine},
        )
        assert result == (
            [("mro_entries", ["Entries"]), ("prepare", "GitlabMilestoneEngineClient", ("GitlabEngineClient",), {})],
            [("set", "GitlabMilestoneEngine", "delete"), ("class", "GitlabMilestoneEngine", "Namespace", {})],
            True,
            True,
            ["__orig_bases__"],
            False,
        )

    def test_mro_entries_log_of_the_client_ends_with_orig_bases(self, tmp_path):
        engine = (
            RECORDING_ENGINE
            + """
RealClient = GitlabEngineClient
class Entries:
    def __mro_entries__(self, bases):
        return (RealClient,)
GitlabEngineClient = Entries()
"""
        )
        (log,) = run_child(
            tmp_path,
            """
            import norv_quib_engine_gitlab.ostrel
            report(sys.modules["norv_quib_engine_gitlab.engine"].LOG)
        """,
            {"norv_quib_engine_gitlab/engine.py": engine},
        )
        client = client_log()
        assert log[: len(client)] == client[:-1] + [("set", "GitlabMilestoneEngineClient", "__orig_bases__")]


class TestNamesOfTheSecondClassStatement:
    """The client's metaclass runs between the two class statements, so it can take a name
    away from the module before the engine class statement reads it."""

    @pytest.mark.parametrize("name", ["GitlabEngineParam", "GitlabEngine"])
    @pytest.mark.parametrize("in_builtins", [False, True], ids=["nowhere", "in-builtins"])
    def test_a_name_missing_from_the_module(self, tmp_path, name, in_builtins):
        engine = (
            RECORDING_ENGINE
            + f"""
class Taking(Meta):
    def __new__(mcs, cls_name, bases, ns, **kwds):
        cls = super().__new__(mcs, cls_name, bases, ns, **kwds)
        if cls_name == "GitlabMilestoneEngineClient":
            ostrel = sys.modules["norv_quib_engine_gitlab.ostrel"]
            import builtins
            if {in_builtins!r}:
                builtins.{name} = ostrel.{name}
            del ostrel.{name}
        return cls
class GitlabEngineClient(metaclass=Taking): pass
"""
        )
        (result, after) = run_child(
            tmp_path,
            [
                capture_failure("import norv_quib_engine_gitlab.ostrel"),
                """
            import builtins
            m = sys.modules.get("norv_quib_engine_gitlab.ostrel")
            if m is None:
                report("failed")
            else:
                E = m.GitlabMilestoneEngine
                report((E.engine_connector_class is builtins.GitlabEngineParam
                        if hasattr(builtins, "GitlabEngineParam") else None,
                        E.__bases__[0] is builtins.GitlabEngine if hasattr(builtins, "GitlabEngine") else None))
        """,
            ],
            {"norv_quib_engine_gitlab/engine.py": engine},
        )
        if in_builtins:
            assert result == "no error"
            assert after == ((True, None) if name == "GitlabEngineParam" else (None, True))
        else:
            assert result == ("NameError", f"name '{name}' is not defined", (f"name '{name}' is not defined",))
            assert after == "failed"
