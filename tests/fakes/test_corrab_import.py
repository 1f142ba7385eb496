"""Loading norv_quib_engine_gitlab.corrab: its imports, the names it binds, what each class
statement writes into and reads from its namespace, and an import that fails.

A native module runs its body once per process, so every situation here gets a fresh
interpreter with stand-ins of its own (import_child.py).
"""

import textwrap

import pytest

from import_child import run_child

CORRAB = "norv_quib_engine_gitlab.corrab"
ENGINE = "norv_quib_engine_gitlab.engine"
CLASSES = ["GitlabWikiEngineClient", "GitlabWikiEngine"]


# --- imports and names ------------------------------------------------------------------------


def test_the_body_imports_its_modules_in_source_order_and_no_sibling(tmp_path):
    seen = run_child(
        tmp_path,
        """
        calls = []
        real_import = builtins.__import__
        def recording_import(name, globals=None, locals=None, fromlist=(), level=0):
            own = isinstance(globals, dict) and globals.get("__name__") == "norv_quib_engine_gitlab.corrab"
            calls.append([name, own, locals is None, fromlist if fromlist is None else list(fromlist), level])
            return real_import(name, globals, locals, fromlist, level)
        builtins.__import__ = recording_import
        import norv_quib_engine_gitlab.corrab
        builtins.__import__ = real_import
        siblings = sorted(name for name in sys.modules
                          if name.startswith("norv_quib_engine_gitlab.") and name not in (
                              "norv_quib_engine_gitlab.corrab", "norv_quib_engine_gitlab.engine"))
        emit({"calls": calls[1:], "siblings": siblings})  # the first call is this script's own import
        """,
    )
    # typing and functools come through the interpreter's direct import, without the module's globals
    assert seen["calls"] == [
        ["typing", False, False, [], 0],
        ["functools", False, False, [], 0],
        ["urllib.parse", True, True, None, 0],
        ["requests", True, True, None, 0],
        ["norv_engine", True, True, ["BaseDocument"], 0],
        ["norv_engine", True, True, ["Engine"], 0],
        [ENGINE, True, True, ["GitlabEngineParam", "GitlabEngineClient"], 0],
    ]
    assert seen["siblings"] == []


def test_module_names_after_import(tmp_path):
    seen = run_child(
        tmp_path,
        """
        import norv_quib_engine_gitlab.corrab as corrab
        own = [k for k in vars(corrab) if not (k.startswith("__") and k.endswith("__"))]
        emit({"own": own, "name": corrab.__name__, "package": corrab.__package__, "doc": corrab.__doc__,
              "urllib_parse": corrab.urllib.parse is urllib.parse, "lru_cache": corrab.lru_cache is functools.lru_cache,
              "Type": corrab.Type is typing.Type, "Engine": corrab.Engine is Engine,
              "param": corrab.GitlabEngineParam is GitlabEngineParam,
              "base": corrab.GitlabWikiEngine.__bases__ == (Engine,),
              "client_base": corrab.GitlabWikiEngineClient.__bases__ == (GitlabEngineClient,),
              "no_gitlab_engine": not hasattr(corrab, "GitlabEngine") and not hasattr(corrab, "json")})
        """,
    )
    assert seen.pop("own") == [
        "Type", "lru_cache", "urllib", "requests", "BaseDocument", "Engine", "GitlabEngineParam",
        "GitlabEngineClient",
    ] + CLASSES
    assert (seen.pop("name"), seen.pop("package"), seen.pop("doc")) == (CORRAB, "norv_quib_engine_gitlab", None)
    assert all(seen.values()), seen


def test_the_entry_called_without_a_package_context_names_the_module_corrab(tmp_path):
    seen = run_child(
        tmp_path,
        """
        import ctypes, importlib.util
        path = importlib.util.find_spec("norv_quib_engine_gitlab.corrab").origin
        entry = ctypes.PyDLL(path).PyInit_corrab
        entry.restype = ctypes.py_object
        m = entry()
        emit([m.__name__, m.__package__, sys.modules.get("corrab") is m, m.GitlabWikiEngine.__module__,
              "norv_quib_engine_gitlab.corrab" in sys.modules])
        """,
    )
    assert seen == ["corrab", None, True, "corrab", False]


# --- class statements -------------------------------------------------------------------------

DOC_CLASS = [["get", "Type"], ["get", "BaseDocument"]]
ENGINE_METHODS = {
    "create": DOC_CLASS + [["get", "dict"], ["get", "str"], ["get", "str"]],
    "get": DOC_CLASS + [["get", "str"], ["get", "dict"]],
    "set": DOC_CLASS + [["get", "str"], ["get", "dict"], ["get", "str"]],
    "update": DOC_CLASS + [["get", "str"], ["get", "dict"]],
    "fetch": DOC_CLASS,
    "delete": DOC_CLASS + [["get", "str"]],
}

EXPECTED_BODIES = {
    "GitlabWikiEngineClient": [
        ["set", "__module__"], ["set", "__qualname__"],
        ["get", "int"], ["get", "str"], ["set", "get_branch_name"],
        *[["get", "str"]] * 4, ["set", "create_wiki"],
        *[["get", "str"]] * 4, ["set", "update_wiki"],
        *[["get", "str"]] * 3, ["set", "get_wiki"],
        *[["get", "str"]] * 3, ["set", "delete_wiki"],
    ],
    "GitlabWikiEngine": [
        ["set", "__module__"], ["set", "__doc__"], ["set", "__qualname__"],
        ["set", "engine_param"], ["get", "GitlabEngineParam"], ["set", "engine_connector_class"],
        ["get", "GitlabWikiEngineClient"], ["set", "engine_connector"],
        *[event for name, reads in ENGINE_METHODS.items()
          for event in [["get", "classmethod"], *reads, ["set", name]]],
    ],
}


def test_each_class_statement_writes_and_reads_its_namespace_in_source_order(tmp_path):
    seen = run_child(
        tmp_path,
        """
        import norv_quib_engine_gitlab.corrab
        emit(LOG)
        """,
    )
    bodies = {}
    for entry in seen:
        if entry[0] in ("get", "set"):
            bodies.setdefault(entry[1], []).append([entry[0], entry[2]])
    assert bodies == EXPECTED_BODIES
    assert [entry[1:] for entry in seen if entry[0] == "class"] == [
        ["GitlabWikiEngineClient", ["GitlabEngineClient"]],
        ["GitlabWikiEngine", ["Engine"]],
    ]


def test_namespace_entries_stand_in_for_classmethod_and_the_annotation_names(tmp_path):
    # A metaclass may hand out a namespace that already holds these names: the class body then
    # uses them, as a Python class body would.
    seen = run_child(
        tmp_path,
        """
        wrapped = []
        class StrMark: pass
        class IntMark: pass
        class DictMark: pass
        def recording_classmethod(function):
            wrapped.append(function.__qualname__)
            return classmethod(function)
        PRESET.update({"classmethod": recording_classmethod, "str": StrMark, "int": IntMark, "dict": DictMark,
                       "GitlabEngineParam": "param from the namespace"})
        import norv_quib_engine_gitlab.corrab as corrab
        E, C = corrab.GitlabWikiEngine, corrab.GitlabWikiEngineClient
        emit({"wrapped": wrapped,
              "get": {k: repr(v) for k, v in E.__dict__["get"].__func__.__annotations__.items()},
              "branch": [v.__name__ for v in C.get_branch_name.__annotations__.values()],
              "param": E.engine_connector_class, "connector": E.engine_connector is C})
        """,
    )
    assert seen["wrapped"] == ["GitlabWikiEngine." + m for m in ENGINE_METHODS]
    assert seen["get"] == {
        "document_class": "typing.Type[__main__.BaseDocument]",
        "doc_id": "<class '__main__.StrMark'>",
        "return": "<class '__main__.DictMark'>",
    }
    assert seen["branch"] == ["IntMark", "StrMark"]
    assert seen["param"] == "param from the namespace"
    assert seen["connector"]


def test_module_globals_of_the_annotation_names_are_not_read(tmp_path):
    seen = run_child(
        tmp_path,
        """
        import norv_quib_engine_gitlab.corrab as corrab
        emit([v.__name__ for v in corrab.GitlabWikiEngineClient.get_branch_name.__annotations__.values()])
        """,
    )
    assert seen == ["int", "str"]


# --- a failing import -------------------------------------------------------------------------

FAILURES = {
    "no requests": (
        'sys.modules["requests"] = None',
        "ModuleNotFoundError", "import of requests halted; None in sys.modules",
        ["Type", "lru_cache", "urllib"]),
    "a framework without Engine": (
        "del norv_engine.Engine",
        "ImportError", "cannot import name 'Engine' from 'norv_engine' (unknown location)",
        ["Type", "lru_cache", "urllib", "requests", "BaseDocument"]),
    "a base module without the client": (
        "del engine.GitlabEngineClient",
        "ImportError",
        "cannot import name 'GitlabEngineClient' from 'norv_quib_engine_gitlab.engine' (unknown location)",
        ["Type", "lru_cache", "urllib", "requests", "BaseDocument", "Engine", "GitlabEngineParam"]),
    "a namespace that is no mapping": (
        "Meta.__prepare__ = classmethod(lambda mcls, name, bases, **k: 5 if name == 'GitlabWikiEngine' else {})",
        "TypeError", "Meta.__prepare__() must return a mapping, not int",
        ["Type", "lru_cache", "urllib", "requests", "BaseDocument", "Engine", "GitlabEngineParam",
         "GitlabEngineClient", "GitlabWikiEngineClient"]),
}


@pytest.mark.parametrize("setup, error, message, bound", FAILURES.values(), ids=FAILURES)
def test_a_failing_step_fails_the_import_and_leaves_no_module(tmp_path, setup, error, message, bound):
    seen = run_child(
        tmp_path,
        setup
        + textwrap.dedent(
            """
            module = []
            real_import = builtins.__import__
            def catching_import(name, globals=None, *rest):
                if isinstance(globals, dict) and globals.get("__name__") == "norv_quib_engine_gitlab.corrab":
                    module[:] = [globals]
                return real_import(name, globals, *rest)
            builtins.__import__ = catching_import
            try:
                import norv_quib_engine_gitlab.corrab
            except BaseException as e:
                builtins.__import__ = real_import
                emit({"error": type(e).__name__, "message": str(e),
                      "bound": [k for k in module[0] if not k.startswith("__")],
                      "left": "norv_quib_engine_gitlab.corrab" in sys.modules})
            """
        ),
    )
    assert (seen["error"], seen["message"]) == (error, message)
    assert seen["bound"] == bound
    assert not seen["left"]
