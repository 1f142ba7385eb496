"""Loading norv_quib_engine_gitlab.tolvar: the imports, the milestone module behind them, and
what each class statement writes into and reads from its namespace.

A native module runs its body once per process, so every situation here gets a fresh
interpreter with stand-ins of its own (import_child.py).
"""

import pytest

from import_child import (ENGINE, HEAD, HEAD_WITH_DOC, ISSUE_CLASSES, MILESTONE_CLASSES, OSTREL, TOLVAR,
                          built_classes, class_statements, client_body, engine_attributes, engine_methods,
                          failed_import, imports_made, run_child)


# --- import order ---------------------------------------------------------------------------


def test_a_fresh_process_loads_the_milestone_module_before_any_issue_class(tmp_path):
    seen = run_child(
        tmp_path,
        """
        assert "norv_quib_engine_gitlab.ostrel" not in sys.modules
        import norv_quib_engine_gitlab.tolvar as tolvar
        ostrel = sys.modules["norv_quib_engine_gitlab.ostrel"]
        emit({"log": LOG, "same": tolvar.GitlabMilestoneEngineClient is ostrel.GitlabMilestoneEngineClient})
        """,
    )
    assert built_classes(seen["log"]) == MILESTONE_CLASSES + ISSUE_CLASSES
    assert seen["same"]


def test_an_already_loaded_milestone_module_is_reused_not_run_again(tmp_path):
    seen = run_child(
        tmp_path,
        """
        import norv_quib_engine_gitlab.ostrel as ostrel
        before = list(LOG)
        import norv_quib_engine_gitlab.tolvar as tolvar
        emit({"before": before, "after": LOG[len(before):],
              "same": tolvar.GitlabMilestoneEngineClient is ostrel.GitlabMilestoneEngineClient})
        """,
    )
    assert built_classes(seen["before"]) == MILESTONE_CLASSES
    assert built_classes(seen["after"]) == ISSUE_CLASSES
    assert seen["same"]


def test_the_body_imports_exactly_its_eight_modules_in_source_order(tmp_path):
    # Everything is loaded beforehand, so each import shows up once, as the body makes it.
    seen = imports_made(tmp_path, TOLVAR, loaded=[OSTREL])["calls"]
    names = [call[0] for call in seen]
    assert names == ["json", "typing", "functools", "urllib.parse", "requests", "norv_engine", ENGINE, OSTREL]
    # the statements of the body pass the module's globals, no locals and level 0
    by_name = {call[0]: call[1:] for call in seen}
    assert by_name["json"] == [True, True, None, 0]
    assert by_name["urllib.parse"] == [True, True, None, 0]
    assert by_name["requests"] == [True, True, None, 0]
    assert by_name["norv_engine"] == [True, True, ["BaseDocument"], 0]
    assert by_name[ENGINE] == [True, True, ["GitlabEngineParam", "GitlabEngineClient", "GitlabEngine"], 0]
    assert by_name[OSTREL] == [True, True, ["GitlabMilestoneEngineClient"], 0]


def test_module_names_after_import(tmp_path):
    seen = run_child(
        tmp_path,
        """
        import norv_quib_engine_gitlab.tolvar as tolvar
        own = [k for k in vars(tolvar) if not (k.startswith("__") and k.endswith("__"))]
        emit({"own": own, "name": tolvar.__name__, "package": tolvar.__package__, "doc": tolvar.__doc__,
              "urllib_parse": hasattr(tolvar.urllib, "parse"), "lru_cache": tolvar.lru_cache is functools.lru_cache,
              "Type": tolvar.Type is typing.Type, "json": tolvar.json is json})
        """,
    )
    assert seen["own"] == [
        "json", "Type", "lru_cache", "urllib", "requests", "BaseDocument",
        "GitlabEngineParam", "GitlabEngineClient", "GitlabEngine", "GitlabMilestoneEngineClient",
    ] + ISSUE_CLASSES
    assert (seen["name"], seen["package"], seen["doc"]) == (TOLVAR, "norv_quib_engine_gitlab", None)
    assert seen["urllib_parse"] and seen["lru_cache"] and seen["Type"] and seen["json"]


# --- a failing import 8 -----------------------------------------------------------------------

FAILING_MILESTONE_MODULE = {
    # a milestone module that cannot be imported at all
    "blocked": ('sys.modules["norv_quib_engine_gitlab.ostrel"] = None', "ModuleNotFoundError",
                "import of norv_quib_engine_gitlab.ostrel halted; None in sys.modules"),
    # a milestone module without the client class
    "without the client": (
        'sys.modules["norv_quib_engine_gitlab.ostrel"] = types.ModuleType("norv_quib_engine_gitlab.ostrel")',
        "ImportError",
        "cannot import name 'GitlabMilestoneEngineClient' from 'norv_quib_engine_gitlab.ostrel' (unknown location)"),
}


@pytest.mark.parametrize("setup, error, message", FAILING_MILESTONE_MODULE.values(), ids=FAILING_MILESTONE_MODULE)
def test_a_milestone_module_that_fails_fails_the_import_before_any_class(tmp_path, setup, error, message):
    seen = failed_import(tmp_path, TOLVAR, setup)
    assert (seen["error"], seen["message"]) == (error, message)
    assert built_classes(seen["log"]) == []
    assert not seen["left"]


# --- class statements -------------------------------------------------------------------------


def texts(count):
    return ["str"] * count


EXPECTED_BODIES = {
    "GitlabIssueEngineClient": HEAD + client_body(
        ("create_issue", texts(3)), ("update_issue", texts(4)), ("get_issue", texts(2)), ("delete_issue", texts(2)),
        ("on_issue_validated", texts(2))),
    "GitlabIssueEngine": HEAD_WITH_DOC + engine_attributes("GitlabIssueEngineClient") + [["set", "state_map"]]
    + engine_methods(),
    "GitlabSubIssueEngineClient": HEAD_WITH_DOC + client_body(("create_sub_issue", texts(4))),
    "GitlabMilestoneIssueEngineClient": HEAD_WITH_DOC + client_body(
        ("create_sub_issue", texts(4)), ("delete_issue", texts(2))),
    "GitlabMilestoneIssueEngine": HEAD_WITH_DOC + engine_attributes("GitlabMilestoneIssueEngineClient")
    + engine_methods(["create"]),
}


def test_each_class_statement_writes_and_reads_its_namespace_in_source_order(tmp_path):
    bodies, classes = class_statements(tmp_path, TOLVAR)
    for name in ISSUE_CLASSES:
        assert bodies[name] == EXPECTED_BODIES[name], name
    # plain class bases resolve to themselves: no __orig_bases__ anywhere
    assert all(["set", "__orig_bases__"] not in body for body in bodies.values())
    assert [entry for entry in classes if entry[0] in ISSUE_CLASSES] == [
        ["GitlabIssueEngineClient", ["GitlabEngineClient"]],
        ["GitlabIssueEngine", ["GitlabEngine"]],
        ["GitlabSubIssueEngineClient", ["GitlabIssueEngineClient"]],
        ["GitlabMilestoneIssueEngineClient", ["GitlabSubIssueEngineClient"]],
        ["GitlabMilestoneIssueEngine", ["GitlabIssueEngine"]],
    ]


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
