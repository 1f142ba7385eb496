"""What norv_quib_engine_gitlab.tolvar's classes and function objects look like from Python,
compared with what CPython makes of the same class statements, written out below on the
same (fake) bases. Each Python twin answers the arguments it was bound to instead of doing
its work, so a call that binds shows nothing but the binding.
"""

import inspect
import typing
from typing import Type

import pytest

from norv_engine import BaseDocument
from norv_quib_engine_gitlab import tolvar
from norv_quib_engine_gitlab.engine import GitlabEngine, GitlabEngineClient, GitlabEngineParam
from surface_checks import check_refusals, engine_twin, function_of, refusal

TOLVAR = "norv_quib_engine_gitlab.tolvar"


# --- the same classes, as CPython makes them ---------------------------------------------------


class GitlabIssueEngineClient(GitlabEngineClient):
    def create_issue(self, project_name: str, issue_name: str, issue_content: str, **kwargs):
        """Create issue page

        Args:
            project_name: Project name
            issue_name: Issue Name
            issue_content: database content
        """
        return dict(locals())

    def update_issue(self, project_name: str, issue_name: str, issue_content: str, state_event: str = "", **kwargs):
        """Update issue page

        Args:
            project_name: Project name
            issue_name: document id
            issue_content: database content
            state_event: change event, should be one of "close", "reopen"
        """
        return dict(locals())

    def get_issue(self, project_name: str, issue_name: str, **kwargs):
        return dict(locals())

    def delete_issue(self, project_name: str, issue_name: str, **kwargs):
        return dict(locals())

    def on_issue_validated(self, project_name: str, issue_name: str):
        """Some cleanse should be done when issue is validated

        Args:
            project_name: Project Name
            issue_name: Issue Name
        """
        return dict(locals())


GitlabIssueEngine = engine_twin(
    '''
class GitlabIssueEngine(GitlabEngine):
    """NORV Document Engine based on Gitlab Issues
    """

    engine_param = "gitlab_issue"
    engine_connector_class = GitlabEngineParam
    engine_connector = GitlabIssueEngineClient
    state_map = {("closed", "opened"): "reopen", ("opened", "closed"): "close"}
''',
    globals(),
)


class GitlabSubIssueEngineClient(GitlabIssueEngineClient):
    """Issue management with parent node"""

    def create_sub_issue(self, project_name: str, parent_name: str, issue_name: str, issue_content: str, **kwargs):
        pass


class GitlabMilestoneIssueEngineClient(GitlabSubIssueEngineClient):
    """Issue management with Milestone as parent node"""

    def create_sub_issue(self, project_name: str, parent_name: str, issue_name: str, issue_content: str, **kwargs):
        return dict(locals())

    def delete_issue(self, project_name: str, issue_name: str, **kwargs):
        return dict(locals())


GitlabMilestoneIssueEngine = engine_twin(
    '''
class GitlabMilestoneIssueEngine(GitlabIssueEngine):
    """NORV Document Engine based on Gitlab Issues with parents
    """

    engine_param = "gitlab_milestone_issue"
    engine_connector_class = GitlabEngineParam
    engine_connector = GitlabMilestoneIssueEngineClient
''',
    globals(), methods=["create"],
)


TWINS = {
    "GitlabIssueEngineClient": GitlabIssueEngineClient,
    "GitlabIssueEngine": GitlabIssueEngine,
    "GitlabSubIssueEngineClient": GitlabSubIssueEngineClient,
    "GitlabMilestoneIssueEngineClient": GitlabMilestoneIssueEngineClient,
    "GitlabMilestoneIssueEngine": GitlabMilestoneIssueEngine,
}

OWN_METHODS = {
    "GitlabIssueEngineClient": ["create_issue", "update_issue", "get_issue", "delete_issue", "on_issue_validated"],
    "GitlabIssueEngine": ["create", "get", "set", "update", "fetch", "delete"],
    "GitlabSubIssueEngineClient": ["create_sub_issue"],
    "GitlabMilestoneIssueEngineClient": ["create_sub_issue", "delete_issue"],
    "GitlabMilestoneIssueEngine": ["create"],
}
METHODS = [(cls_name, name) for cls_name, names in OWN_METHODS.items() for name in names]
ENGINES = {"GitlabIssueEngine", "GitlabMilestoneIssueEngine"}


def pair(cls_name, name):
    return function_of(getattr(tolvar, cls_name), name), function_of(TWINS[cls_name], name)


# --- classes ---------------------------------------------------------------------------------


class TestClasses:
    @pytest.mark.parametrize("cls_name", TWINS)
    def test_names_bases_documentation_and_entries_match_cpython(self, cls_name):
        native, python = getattr(tolvar, cls_name), TWINS[cls_name]
        assert native.__name__ == native.__qualname__ == cls_name
        assert native.__module__ == TOLVAR
        assert [base.__name__ for base in native.__bases__] == [base.__name__ for base in python.__bases__]
        assert type(native) is type(python)
        assert vars(native)["__doc__"] == vars(python)["__doc__"]
        assert list(vars(native)) == list(vars(python))
        assert "__init__" not in vars(native)

    def test_bases_are_the_module_classes(self):
        assert tolvar.GitlabIssueEngineClient.__bases__ == (tolvar.GitlabEngineClient,)
        assert tolvar.GitlabIssueEngine.__bases__ == (tolvar.GitlabEngine,)
        assert tolvar.GitlabSubIssueEngineClient.__bases__ == (tolvar.GitlabIssueEngineClient,)
        assert tolvar.GitlabMilestoneIssueEngineClient.__bases__ == (tolvar.GitlabSubIssueEngineClient,)
        assert tolvar.GitlabMilestoneIssueEngine.__bases__ == (tolvar.GitlabIssueEngine,)

    @pytest.mark.parametrize(
        "engine, param, connector",
        [
            ("GitlabIssueEngine", "gitlab_issue", "GitlabIssueEngineClient"),
            ("GitlabMilestoneIssueEngine", "gitlab_milestone_issue", "GitlabMilestoneIssueEngineClient"),
        ],
    )
    def test_engine_class_attributes(self, engine, param, connector):
        own = vars(getattr(tolvar, engine))
        assert own["engine_param"] == param
        assert own["engine_connector_class"] is tolvar.GitlabEngineParam
        assert own["engine_connector"] is getattr(tolvar, connector)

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


# --- function objects ------------------------------------------------------------------------


@pytest.mark.parametrize("cls_name, name", METHODS)
class TestFunctionObjects:
    def test_signature_matches_cpython(self, cls_name, name):
        native, python = pair(cls_name, name)
        assert str(inspect.signature(native)) == str(inspect.signature(python))
        assert inspect.signature(native) == inspect.signature(python)

    def test_attributes_match_cpython(self, cls_name, name):
        native, python = pair(cls_name, name)
        assert native.__name__ == python.__name__ == name
        assert native.__qualname__ == python.__qualname__ == f"{cls_name}.{name}"
        assert native.__module__ == TOLVAR
        assert native.__globals__ is vars(tolvar)
        assert native.__doc__ == python.__doc__
        assert native.__defaults__ == python.__defaults__
        assert native.__kwdefaults__ is None and native.__closure__ is None
        assert list(native.__annotations__.items()) == list(python.__annotations__.items())

    def test_kind_matches_cpython(self, cls_name, name):
        native_attr = vars(getattr(tolvar, cls_name))[name]
        python_attr = vars(TWINS[cls_name])[name]
        # our function type is not CPython's, but wrapped exactly where CPython's is
        assert isinstance(native_attr, classmethod) == isinstance(python_attr, classmethod) == (cls_name in ENGINES)
        assert not isinstance(native_attr, staticmethod)
        native, python = pair(cls_name, name)
        assert inspect.isgeneratorfunction(native) == inspect.isgeneratorfunction(python) == (name == "fetch")


def test_annotations_hold_the_builtin_types_and_type_of_base_document():
    create = function_of(tolvar.GitlabMilestoneIssueEngine, "create")
    assert create.__annotations__["document_class"] == typing.Type[tolvar.BaseDocument]
    assert create.__annotations__["db_content"] is dict
    assert create.__annotations__["doc_id"] is str and create.__annotations__["return"] is str
    for cls_name, name in METHODS:
        if cls_name not in ENGINES:
            assert all(value is str for value in pair(cls_name, name)[0].__annotations__.values())
    dicts = [pair(cls_name, name)[0].__annotations__ for cls_name, name in METHODS]
    assert len({id(d) for d in dicts}) == len(dicts)


# --- calls that do not fit ---------------------------------------------------------------------


@pytest.mark.parametrize("cls_name, name", METHODS)
def test_calls_that_do_not_fit_give_cpythons_type_errors(recorder, cls_name, name):
    check_refusals(getattr(tolvar, cls_name), TWINS[cls_name], name)
    assert recorder.calls == []


def test_only_on_issue_validated_refuses_extra_keywords():
    refusing = [name for name in OWN_METHODS["GitlabIssueEngineClient"]
                if not function_of(tolvar.GitlabIssueEngineClient, name).__code__.co_flags & inspect.CO_VARKEYWORDS]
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


def test_arguments_bind_by_keyword_as_in_cpython(recorder):
    # the twin answers its binding; the native client shows it in the requests it makes
    python = GitlabIssueEngineClient().update_issue(issue_content="text", project_name="proj", issue_name="Bug",
                                                      state_event="close", extra=1)
    assert python["kwargs"] == {"extra": 1} and python["state_event"] == "close"
    tolvar.GitlabIssueEngineClient().update_issue(issue_content="text", project_name="proj", issue_name="Bug",
                                                  state_event="close", extra=1)
    (put,) = recorder.of("requests.put")
    assert put[3] == [("title", "Bug"), ("description", "text"), ("state_event", "close")]
