"""Loading norv_quib_engine_gitlab.corrab: its entry called without a package context, and what
its class statements take from a namespace that a metaclass hands out already filled.

What every engine module does alike when it loads (the sibling modules it loads first, its
imports and names, a failing import, the namespace traffic of its class statements) is in
test_module_import.py. A native module runs its body once per process, so every situation here
gets a fresh interpreter with stand-ins of its own (import_child.py).
"""

from import_child import ENGINE_METHODS, run_child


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
