"""What norv_quib_engine_gitlab.palomet's classes and function objects look like from Python,
compared with what CPython makes of the same class statements, written out below on the
same (fake) bases. Each Python twin answers the arguments it was bound to instead of doing
its work, so a call that binds shows nothing but the binding.
"""

import functools
import inspect
import typing
from functools import lru_cache
from typing import Type

import pytest

from norv_engine import BaseDocument
from norv_quib_engine_gitlab import palomet
from norv_quib_engine_gitlab.engine import GitlabEngine, GitlabEngineClient, GitlabEngineParam
from surface_checks import check_refusals, engine_twin, function_of

PALOMET = "norv_quib_engine_gitlab.palomet"


# --- the same classes, as CPython makes them ---------------------------------------------------


class GitlabDiscussionEngineClient(GitlabEngineClient):
    def create_discussion(self, project_name: str, parent_name: str, discussion_content: str):
        """Create discussion page

        Args:
            project_name: Project name
            parent_name: Parent name which could hold the discussion
            discussion_content: database content
        """

    def get_discussion(self, project_name: str, parent_name: str, discussion_id: str):
        """Get discussion content

        Args:
            project_name: Project name
            parent_name: Parent name which could hold the discussion
            discussion_id: Discussion ID
        """

    def update_discussion(self, project_name: str, parent_name: str, discussion_id: str, discussion_content: str):
        """Update discussion

        Args:
            project_name: Project name
            parent_name: Parent name which could hold the discussion
            discussion_id: Discussion ID
            discussion_content: Discussion Content
        """


class GitlabIssueDiscussionEngineClient(GitlabDiscussionEngineClient):
    @classmethod
    @lru_cache(maxsize=2048)
    def get_discussion_note_id(cls, api_endpoint: str, api_token: str, project_id: int, issue_iid: int,
                               discussion_id: str) -> int:
        return dict(locals())

    def create_discussion(self, project_name: str, parent_name: str, discussion_content: str):
        return dict(locals())

    def update_discussion(self, project_name: str, parent_name: str, discussion_id: str, discussion_content: str):
        return dict(locals())

    def get_discussion(self, project_name: str, parent_name: str, discussion_id: str):
        return dict(locals())

    def delete_discussion(self, project_name: str, parent_name: str, discussion_id: int):
        return dict(locals())


class GitlabDiscussionEngine(GitlabEngine):
    """"""


GitlabIssueDiscussionEngine = engine_twin(
    '''
class GitlabIssueDiscussionEngine(GitlabDiscussionEngine):
    """NORV Document Engine based on Gitlab Discussion Pages
    """

    engine_param = "gitlab_issue_discussion"
    engine_connector_class = GitlabEngineParam
    engine_connector = GitlabIssueDiscussionEngineClient
''',
    globals(),
)


TWINS = {
    "GitlabDiscussionEngineClient": GitlabDiscussionEngineClient,
    "GitlabIssueDiscussionEngineClient": GitlabIssueDiscussionEngineClient,
    "GitlabDiscussionEngine": GitlabDiscussionEngine,
    "GitlabIssueDiscussionEngine": GitlabIssueDiscussionEngine,
}

OWN_METHODS = {
    "GitlabDiscussionEngineClient": ["create_discussion", "get_discussion", "update_discussion"],
    "GitlabIssueDiscussionEngineClient": [
        "get_discussion_note_id", "create_discussion", "update_discussion", "get_discussion", "delete_discussion"],
    "GitlabDiscussionEngine": [],
    "GitlabIssueDiscussionEngine": ["create", "get", "set", "update", "fetch", "delete"],
}
METHODS = [(cls_name, name) for cls_name, names in OWN_METHODS.items() for name in names]
CLASS_METHODS = {("GitlabIssueDiscussionEngineClient", "get_discussion_note_id")} | {
    ("GitlabIssueDiscussionEngine", name) for name in OWN_METHODS["GitlabIssueDiscussionEngine"]}


def pair(cls_name, name):
    return function_of(getattr(palomet, cls_name), name), function_of(TWINS[cls_name], name)


# --- classes ---------------------------------------------------------------------------------


class TestClasses:
    @pytest.mark.parametrize("cls_name", TWINS)
    def test_names_bases_documentation_and_entries_match_cpython(self, cls_name):
        native, python = getattr(palomet, cls_name), TWINS[cls_name]
        assert native.__name__ == native.__qualname__ == cls_name
        assert native.__module__ == PALOMET
        assert [base.__name__ for base in native.__bases__] == [base.__name__ for base in python.__bases__]
        assert type(native) is type(python)
        assert vars(native).get("__doc__", "absent") == vars(python).get("__doc__", "absent")
        assert list(vars(native)) == list(vars(python))
        assert "__init__" not in vars(native)

    def test_documentation_texts(self):
        assert palomet.GitlabDiscussionEngineClient.__doc__ is None
        assert palomet.GitlabIssueDiscussionEngineClient.__doc__ is None
        assert type(palomet.GitlabDiscussionEngine.__doc__) is str and palomet.GitlabDiscussionEngine.__doc__ == ""

    def test_bases_are_the_module_classes(self):
        assert palomet.GitlabDiscussionEngineClient.__bases__ == (palomet.GitlabEngineClient,)
        assert palomet.GitlabIssueDiscussionEngineClient.__bases__ == (palomet.GitlabDiscussionEngineClient,)
        assert palomet.GitlabDiscussionEngine.__bases__ == (palomet.GitlabEngine,)
        assert palomet.GitlabIssueDiscussionEngine.__bases__ == (palomet.GitlabDiscussionEngine,)
        assert not issubclass(palomet.GitlabIssueDiscussionEngineClient, palomet.GitlabIssueEngineClient)

    def test_engine_class_attributes(self):
        own = vars(palomet.GitlabIssueDiscussionEngine)
        names = list(own)
        assert names[names.index("engine_param"):][:3] == ["engine_param", "engine_connector_class", "engine_connector"]
        assert own["engine_param"] == "gitlab_issue_discussion"
        assert own["engine_connector_class"] is palomet.GitlabEngineParam
        assert own["engine_connector"] is palomet.GitlabIssueDiscussionEngineClient
        assert not {"engine_param", "engine_connector_class", "engine_connector"} & set(vars(palomet.GitlabDiscussionEngine))

    def test_the_engine_keeps_the_base_engines_connection_and_stored_text(self):
        engine = palomet.GitlabIssueDiscussionEngine
        for name in ("get_connection", "db_to_content", "content_to_dict"):
            assert getattr(engine, name).__func__ is vars(GitlabEngine)[name].__func__


# --- the memoised look-up ----------------------------------------------------------------------


class TestNoteIdMember:
    def test_a_classmethod_over_an_lru_cache_of_2048_over_the_function(self):
        native = vars(palomet.GitlabIssueDiscussionEngineClient)["get_discussion_note_id"]
        python = vars(GitlabIssueDiscussionEngineClient)["get_discussion_note_id"]
        assert type(native) is type(python) is classmethod
        assert type(native.__func__) is type(python.__func__) is functools._lru_cache_wrapper
        assert native.__func__.cache_parameters() == python.__func__.cache_parameters() == {
            "maxsize": 2048, "typed": False}
        for attribute in ("__name__", "__qualname__", "__doc__"):
            assert getattr(native.__func__, attribute) == getattr(python.__func__, attribute), attribute
        assert native.__func__.__module__ == PALOMET
        assert list(native.__func__.__annotations__.items()) == list(python.__func__.__annotations__.items())

    def test_bound_to_the_class_through_the_class_and_an_instance(self):
        client = palomet.GitlabIssueDiscussionEngineClient
        for reached in (client.get_discussion_note_id, client().get_discussion_note_id):
            assert reached.__self__ is client
            assert reached.__func__ is vars(client)["get_discussion_note_id"].__func__

    def test_only_the_note_id_look_up_has_a_return_annotation(self):
        client = palomet.GitlabIssueDiscussionEngineClient
        with_return = [name for name in OWN_METHODS["GitlabIssueDiscussionEngineClient"]
                       if "return" in function_of(client, name).__annotations__]
        assert with_return == ["get_discussion_note_id"]
        assert function_of(client, "delete_discussion").__annotations__["discussion_id"] is int
        assert function_of(client, "get_discussion").__annotations__["discussion_id"] is str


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
        assert native.__module__ == PALOMET
        assert native.__globals__ is vars(palomet)
        assert native.__doc__ == python.__doc__
        assert native.__defaults__ == python.__defaults__
        assert native.__kwdefaults__ is None and native.__closure__ is None
        assert list(native.__annotations__.items()) == list(python.__annotations__.items())

    def test_kind_matches_cpython(self, cls_name, name):
        native_attr = vars(getattr(palomet, cls_name))[name]
        python_attr = vars(TWINS[cls_name])[name]
        assert isinstance(native_attr, classmethod) == isinstance(python_attr, classmethod) == (
            (cls_name, name) in CLASS_METHODS)
        native, python = pair(cls_name, name)
        assert inspect.isgeneratorfunction(native) == inspect.isgeneratorfunction(python) == (name == "fetch")


def test_annotations_hold_the_builtin_types_and_type_of_base_document():
    create = function_of(palomet.GitlabIssueDiscussionEngine, "create")
    assert create.__annotations__["document_class"] == typing.Type[palomet.BaseDocument]
    assert create.__annotations__["db_content"] is dict
    dicts = [pair(cls_name, name)[0].__annotations__ for cls_name, name in METHODS]
    assert len({id(d) for d in dicts}) == len(dicts)


# --- calls that do not fit ---------------------------------------------------------------------


@pytest.mark.parametrize("cls_name, name", METHODS)
def test_calls_that_do_not_fit_give_cpythons_type_errors(recorder, cls_name, name):
    check_refusals(getattr(palomet, cls_name), TWINS[cls_name], name)
    assert recorder.calls == []


def test_arguments_bind_by_keyword_as_in_cpython(recorder):
    python = GitlabIssueDiscussionEngineClient().update_discussion(
        discussion_content="text", discussion_id="d1", parent_name="Bug", project_name="proj")
    assert python == {"self": python["self"], "project_name": "proj", "parent_name": "Bug", "discussion_id": "d1",
                      "discussion_content": "text"}
    recorder.respond("get", 200, {"notes": [{"id": 7}]})
    palomet.GitlabIssueDiscussionEngineClient.get_discussion_note_id.cache_clear()
    palomet.GitlabIssueDiscussionEngineClient().update_discussion(
        discussion_content="text", discussion_id="d1", parent_name="Bug", project_name="proj")
    palomet.GitlabIssueDiscussionEngineClient.get_discussion_note_id.cache_clear()
    (put,) = recorder.of("requests.put")
    assert put[1].endswith("/issues/5/discussions/d1/notes/7") and put[3] == [("body", "text")]
