"""What norv_quib_engine_gitlab.tolvar's classes and function objects show from Python on their own,
compared where it helps with what CPython makes of the same class statements (issue_reference.py).
What every engine module shows alike (names, bases, entries, signatures, annotations, kinds,
keywords bound as CPython binds them, and the TypeError texts of calls that do not fit) is in
test_module_surface.py.
"""

import inspect
import typing

import pytest

from issue_reference import ENGINES, METHODS, OWN_METHODS, TWINS, GitlabSubIssueEngineClient
from norv_quib_engine_gitlab import tolvar
from surface_checks import function_of, refusal


def pair(cls_name, name):
    return function_of(getattr(tolvar, cls_name), name), function_of(TWINS[cls_name], name)


# --- classes ---------------------------------------------------------------------------------


class TestClasses:
    def test_bases_are_the_module_classes(self):
        assert tolvar.GitlabIssueEngineClient.__bases__ == (tolvar.GitlabEngineClient,)
        assert tolvar.GitlabIssueEngine.__bases__ == (tolvar.GitlabEngine,)
        assert tolvar.GitlabSubIssueEngineClient.__bases__ == (tolvar.GitlabIssueEngineClient,)
        assert tolvar.GitlabMilestoneIssueEngineClient.__bases__ == (tolvar.GitlabSubIssueEngineClient,)
        assert tolvar.GitlabMilestoneIssueEngine.__bases__ == (tolvar.GitlabIssueEngine,)

    def test_state_map(self):
        state_map = vars(tolvar.GitlabIssueEngine)["state_map"]
        assert type(state_map) is dict
        assert list(state_map.items()) == [(("closed", "opened"), "reopen"), (("opened", "closed"), "close")]
        assert "state_map" not in vars(tolvar.GitlabMilestoneIssueEngine)
        assert tolvar.GitlabMilestoneIssueEngine.state_map is state_map

    def test_what_the_milestone_issue_classes_inherit(self):
        client, issue_client = tolvar.GitlabMilestoneIssueEngineClient, tolvar.GitlabIssueEngineClient
        for name in ("create_issue", "update_issue", "get_issue", "on_issue_validated"):
            assert getattr(client, name) is vars(issue_client)[name]
        assert client.delete_issue is not issue_client.delete_issue
        engine = tolvar.GitlabMilestoneIssueEngine
        for name in ("get", "set", "update", "fetch", "delete"):
            assert vars(engine).get(name) is None
            assert getattr(engine, name).__func__ is vars(tolvar.GitlabIssueEngine)[name].__func__


def test_annotations_hold_the_builtin_types_and_type_of_base_document():
    create = function_of(tolvar.GitlabMilestoneIssueEngine, "create")
    assert create.__annotations__["document_class"] == typing.Type[tolvar.BaseDocument]
    assert create.__annotations__["db_content"] is dict
    assert create.__annotations__["doc_id"] is str and create.__annotations__["return"] is str
    for cls_name, name in METHODS:
        if cls_name not in ENGINES:
            assert all(value is str for value in pair(cls_name, name)[0].__annotations__.values())


# --- calls that do not fit ---------------------------------------------------------------------


def test_only_on_issue_validated_refuses_extra_keywords():
    refusing = [
        name
        for name in OWN_METHODS["GitlabIssueEngineClient"]
        if not function_of(tolvar.GitlabIssueEngineClient, name).__code__.co_flags & inspect.CO_VARKEYWORDS
    ]
    assert refusing == ["on_issue_validated"]
    assert refusal(lambda: tolvar.GitlabIssueEngineClient().on_issue_validated("p", "i", extra=1)) == (
        "GitlabIssueEngineClient.on_issue_validated() got an unexpected keyword argument 'extra'"
    )


@pytest.mark.parametrize("args", [("p", "m", "i"), ("p", "m", "i", "c", "x")])
def test_body_less_create_sub_issue_checks_its_arguments(recorder, args):
    native = refusal(lambda: tolvar.GitlabSubIssueEngineClient().create_sub_issue(*args))
    python = refusal(lambda: GitlabSubIssueEngineClient().create_sub_issue(*args))
    assert native == python
    assert native.startswith("GitlabSubIssueEngineClient.create_sub_issue() ")
    assert recorder.calls == []
