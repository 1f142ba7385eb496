"""Loading norv_quib_engine_gitlab.corrab: the annotation names its class statements read where
neither the namespace nor the module holds them.

What every engine module does alike when it loads (its entry called without a package context
included) is in test_module_import.py. Each situation runs in a fresh interpreter with
stand-ins of its own (import_child.py).
"""

from import_child import run_child


def test_module_globals_of_the_annotation_names_are_not_read(tmp_path):
    seen = run_child(
        tmp_path,
        """
        import norv_quib_engine_gitlab.corrab as corrab
        emit([v.__name__ for v in corrab.GitlabWikiEngineClient.get_branch_name.__annotations__.values()])
        """,
    )
    assert seen == ["int", "str"]
