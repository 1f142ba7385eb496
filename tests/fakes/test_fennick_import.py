"""Loading norv_quib_engine_gitlab.fennick: what its class statements take from a namespace that a
metaclass hands out already filled.

What every engine module does alike when it loads (the sibling modules it loads first, its
imports and names, a failing import, the namespace traffic of its class statements) is in
test_module_import.py. A native module runs its body once per process, so every situation here
gets a fresh interpreter with stand-ins of its own (import_child.py).
"""

from import_child import run_child


def test_namespace_entries_stand_in_for_classmethod_and_the_annotation_names(tmp_path):
    # A metaclass may hand out a namespace that already holds these names: the class body
    # then uses them, as a Python class body would; module globals of those names are not used.
    seen = run_child(
        tmp_path,
        """
        wrapped = []
        class StrMark: pass
        class IntMark: pass
        class DocMark: pass
        def recording_classmethod(function):
            wrapped.append(function.__qualname__)
            return classmethod(function)
        PRESET.update({"classmethod": recording_classmethod, "str": StrMark, "int": IntMark, "BaseDocument": DocMark,
                       "GitlabIssueDiscussionNoteEngineClient": "connector from the namespace"})
        import norv_quib_engine_gitlab.fennick as fennick
        E = fennick.GitlabIssueDiscussionNoteEngine
        emit({"wrapped": [q for q in wrapped if q.startswith("GitlabIssueDiscussionNoteEngine.")],
              "get": {k: repr(v) for k, v in E.__dict__["get"].__func__.__annotations__.items()},
              "client": [v.__name__
                         for v in fennick.GitlabDiscussionNoteEngineClient.update_note.__annotations__.values()],
              "connector": E.engine_connector})
        """,
    )
    assert seen["wrapped"] == ["GitlabIssueDiscussionNoteEngine." + m
                               for m in ("create", "get", "set", "update", "fetch", "delete")]
    assert seen["get"] == {"document_class": "typing.Type[__main__.DocMark]", "doc_id": "<class '__main__.StrMark'>",
                           "return": "<class 'dict'>"}
    assert seen["client"] == ["StrMark", "StrMark", "StrMark", "IntMark", "StrMark"]
    assert seen["connector"] == "connector from the namespace"
