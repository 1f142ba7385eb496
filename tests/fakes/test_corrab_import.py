"""Loading norv_quib_engine_gitlab.corrab: its entry called without a package context, and the
annotation names its class statements read where neither the namespace nor the module holds them.

What every engine module does alike when it loads is in test_module_import.py. Each
situation runs in a fresh interpreter with stand-ins of its own (import_child.py).
"""

from import_child import run_child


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


def test_module_globals_of_the_annotation_names_are_not_read(tmp_path):
    seen = run_child(
        tmp_path,
        """
        import norv_quib_engine_gitlab.corrab as corrab
        emit([v.__name__ for v in corrab.GitlabWikiEngineClient.get_branch_name.__annotations__.values()])
        """,
    )
    assert seen == ["int", "str"]
