"""Loading norv_quib_engine_gitlab.tolvar: what its class statements take from a namespace that a
metaclass hands out already filled.

What every engine module does alike when it loads (the sibling modules it loads first, its
imports and names, a failing import, the namespace traffic of its class statements) is in
test_module_import.py. A native module runs its body once per process, so every situation here
gets a fresh interpreter with stand-ins of its own (import_child.py).
"""

from import_child import run_child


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
