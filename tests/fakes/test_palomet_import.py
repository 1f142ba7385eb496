"""Loading norv_quib_engine_gitlab.palomet: what its class statements, the memoised look-up
included, take from a namespace that a metaclass hands out already filled.

What every engine module does alike when it loads is in test_module_import.py. Each
situation runs in a fresh interpreter with stand-ins of its own (import_child.py).
"""

from import_child import run_child


def test_namespace_entries_stand_in_for_the_decorators_and_the_annotation_names(tmp_path):
    # A metaclass may hand out a namespace that already holds these names: the class body
    # then uses them, as a Python class body would.
    seen = run_child(
        tmp_path,
        """
        events = []
        class IntMark: pass
        def recording_classmethod(function):
            events.append(["classmethod", getattr(function, "__qualname__", repr(function))])
            return classmethod(function)
        def recording_lru_cache(**settings):
            events.append(["lru_cache", settings])
            def decorate(function):
                events.append(["memo", function.__qualname__])
                return functools.lru_cache(**settings)(function)
            return decorate
        PRESET.update({"classmethod": recording_classmethod, "lru_cache": recording_lru_cache, "int": IntMark})
        import norv_quib_engine_gitlab.palomet as palomet
        C = palomet.GitlabIssueDiscussionEngineClient
        emit({"events": events,
              "annotations": [v is IntMark for v in C.get_discussion_note_id.__annotations__.values()],
              "delete": [v is IntMark for v in C.delete_discussion.__annotations__.values()]})
        """,
    )
    ours = [event for event in seen["events"] if "Discussion" in str(event[1]) or event[0] == "lru_cache"]
    assert ours[:3] == [
        ["lru_cache", {"maxsize": 2048}],
        ["memo", "GitlabIssueDiscussionEngineClient.get_discussion_note_id"],
        ["classmethod", "GitlabIssueDiscussionEngineClient.get_discussion_note_id"],
    ]
    assert [event[1] for event in ours[3:]] == [
        "GitlabIssueDiscussionEngine." + name for name in ("create", "get", "set", "update", "fetch", "delete")
    ]
    assert seen["annotations"] == [False, False, True, True, False, True]
    assert seen["delete"] == [False, False, True]
