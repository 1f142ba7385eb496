"""Loading norv_quib_engine_gitlab.corrab: its imports, the names it binds, what each class
statement writes into and reads from its namespace, and an import that fails.

A native module runs its body once per process, so every situation here gets a fresh
interpreter with stand-ins of its own (import_child.py).
"""

import pytest

from import_child import (ENGINE, ENGINE_METHODS, HEAD, HEAD_WITH_DOC, class_statements, client_body,
                          engine_attributes, engine_methods, failed_import, imports_made, run_child)

CORRAB = "norv_quib_engine_gitlab.corrab"
CLASSES = ["GitlabWikiEngineClient", "GitlabWikiEngine"]


# --- imports and names ------------------------------------------------------------------------


def test_the_body_imports_its_modules_in_source_order_and_no_sibling(tmp_path):
    seen = imports_made(tmp_path, CORRAB)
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

EXPECTED_BODIES = {
    "GitlabWikiEngineClient": HEAD + client_body(
        ("get_branch_name", ["int", "str"]), ("create_wiki", ["str"] * 4), ("update_wiki", ["str"] * 4),
        ("get_wiki", ["str"] * 3), ("delete_wiki", ["str"] * 3)),
    "GitlabWikiEngine": HEAD_WITH_DOC + engine_attributes("GitlabWikiEngineClient") + engine_methods(),
}


def test_each_class_statement_writes_and_reads_its_namespace_in_source_order(tmp_path):
    bodies, classes = class_statements(tmp_path, CORRAB)
    assert bodies == EXPECTED_BODIES
    assert classes == [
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
    seen = failed_import(tmp_path, CORRAB, setup)
    assert (seen["error"], seen["message"]) == (error, message)
    assert seen["bound"] == bound
    assert not seen["left"]
