"""What norv_quib_engine_gitlab.fennick's classes and function objects look like from Python,
compared with what CPython makes of the same class statements, written out below on the
same (fake) bases. Each Python twin answers the arguments it was bound to instead of doing
its work, so a call that binds shows nothing but the binding.
"""

import inspect
import typing
from typing import Type

import pytest

from norv_engine import BaseDocument
from norv_quib_engine_gitlab import fennick
from norv_quib_engine_gitlab.engine import GitlabEngine, GitlabEngineClient, GitlabEngineParam
from surface_checks import check_refusals, engine_twin, function_of

FENNICK = "norv_quib_engine_gitlab.fennick"


# --- the same classes, as CPython makes them ---------------------------------------------------


class GitlabDiscussionNoteEngineClient(GitlabEngineClient):
    def create_note(self, project_name: str, parent_name: str, discussion_id: str, note_content: str):
        """Create note page

        Args:
            project_name: Project name
            parent_name: Parent name which could hold the note
            discussion_id: Discussion ID
            note_content: database content
        """

    def get_note(self, project_name: str, parent_name: str, discussion_id: str, note_id: int):
        """Get the text of a note

        Args:
            project_name: Project name
            parent_name: Parent name which could hold the note
            discussion_id: Discussion ID
            note_id: Note ID
        """

    def update_note(self, project_name: str, parent_name: str, discussion_id: str, note_id: int, note_content: str):
        """Update Note

        Args:
            project_name: Project name
            parent_name: Parent name which could hold the note
            discussion_id: Discussion ID
            note_id: Note ID
            note_content: Note content
        """


class GitlabIssueDiscussionNoteEngineClient(GitlabDiscussionNoteEngineClient):
    def create_note(self, project_name: str, parent_name: str, discussion_id: str, note_content: str):
        return dict(locals())

    def update_note(self, project_name: str, parent_name: str, discussion_id: str, note_id: int, note_content: str):
        return dict(locals())

    def get_note(self, project_name: str, parent_name: str, discussion_id: str, note_id: int):
        return dict(locals())

    def delete_note(self, project_name: str, parent_name: str, discussion_id: str, note_id: int):
        return dict(locals())


class GitlabDiscussionNoteEngine(GitlabEngine):
    """"""


GitlabIssueDiscussionNoteEngine = engine_twin(
    '''
class GitlabIssueDiscussionNoteEngine(GitlabDiscussionNoteEngine):
    """NORV Document Engine based on Gitlab Note Pages with Issue and Discussion as parent
    """

    engine_param = "gitlab_issue_discussion_note"
    engine_connector_class = GitlabEngineParam
    engine_connector = GitlabIssueDiscussionNoteEngineClient
''',
    globals(),
)


TWINS = {
    "GitlabDiscussionNoteEngineClient": GitlabDiscussionNoteEngineClient,
    "GitlabIssueDiscussionNoteEngineClient": GitlabIssueDiscussionNoteEngineClient,
    "GitlabDiscussionNoteEngine": GitlabDiscussionNoteEngine,
    "GitlabIssueDiscussionNoteEngine": GitlabIssueDiscussionNoteEngine,
}

OWN_METHODS = {
    "GitlabDiscussionNoteEngineClient": ["create_note", "get_note", "update_note"],
    "GitlabIssueDiscussionNoteEngineClient": ["create_note", "update_note", "get_note", "delete_note"],
    "GitlabDiscussionNoteEngine": [],
    "GitlabIssueDiscussionNoteEngine": ["create", "get", "set", "update", "fetch", "delete"],
}
METHODS = [(cls_name, name) for cls_name, names in OWN_METHODS.items() for name in names]
ENGINES = {"GitlabIssueDiscussionNoteEngine"}


def pair(cls_name, name):
    return function_of(getattr(fennick, cls_name), name), function_of(TWINS[cls_name], name)


# --- classes ---------------------------------------------------------------------------------


class TestClasses:
    @pytest.mark.parametrize("cls_name", TWINS)
    def test_names_bases_documentation_and_entries_match_cpython(self, cls_name):
        native, python = getattr(fennick, cls_name), TWINS[cls_name]
        assert native.__name__ == native.__qualname__ == cls_name
        assert native.__module__ == FENNICK
        assert [base.__name__ for base in native.__bases__] == [base.__name__ for base in python.__bases__]
        assert type(native) is type(python)
        assert vars(native).get("__doc__", "absent") == vars(python).get("__doc__", "absent")
        assert list(vars(native)) == list(vars(python))

    def test_documentation_texts(self):
        assert vars(fennick.GitlabDiscussionNoteEngineClient)["__doc__"] is None
        assert vars(fennick.GitlabIssueDiscussionNoteEngineClient)["__doc__"] is None
        assert vars(fennick.GitlabDiscussionNoteEngine)["__doc__"] == ""

    def test_bases_are_the_module_classes(self):
        assert fennick.GitlabDiscussionNoteEngineClient.__bases__ == (fennick.GitlabEngineClient,)
        assert fennick.GitlabIssueDiscussionNoteEngineClient.__bases__ == (fennick.GitlabDiscussionNoteEngineClient,)
        assert fennick.GitlabDiscussionNoteEngine.__bases__ == (fennick.GitlabEngine,)
        assert fennick.GitlabIssueDiscussionNoteEngine.__bases__ == (fennick.GitlabDiscussionNoteEngine,)
        assert fennick.GitlabIssueEngineClient not in fennick.GitlabIssueDiscussionNoteEngineClient.__mro__

    def test_engine_class_attributes(self):
        own = vars(fennick.GitlabIssueDiscussionNoteEngine)
        assert own["engine_param"] == "gitlab_issue_discussion_note"
        assert own["engine_connector_class"] is fennick.GitlabEngineParam
        assert own["engine_connector"] is fennick.GitlabIssueDiscussionNoteEngineClient
        layer = vars(fennick.GitlabDiscussionNoteEngine)
        assert not {"engine_param", "engine_connector_class", "engine_connector"} & set(layer)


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
        assert native.__module__ == FENNICK
        assert native.__globals__ is vars(fennick)
        assert native.__doc__ == python.__doc__
        assert native.__defaults__ == python.__defaults__
        assert native.__kwdefaults__ is None and native.__closure__ is None
        assert list(native.__annotations__.items()) == list(python.__annotations__.items())

    def test_kind_matches_cpython(self, cls_name, name):
        native_attr = vars(getattr(fennick, cls_name))[name]
        python_attr = vars(TWINS[cls_name])[name]
        assert isinstance(native_attr, classmethod) == isinstance(python_attr, classmethod) == (cls_name in ENGINES)
        native, python = pair(cls_name, name)
        assert inspect.isgeneratorfunction(native) == inspect.isgeneratorfunction(python) == (name == "fetch")


def test_annotations_hold_the_builtin_types_and_type_of_base_document():
    for cls_name, name in METHODS:
        annotations = pair(cls_name, name)[0].__annotations__
        if cls_name in ENGINES:
            assert annotations["document_class" if name != "update" else "_document_class"] == typing.Type[
                fennick.BaseDocument]
        else:
            assert "return" not in annotations
            assert all(value is (int if key == "note_id" else str) for key, value in annotations.items())
    dicts = [pair(cls_name, name)[0].__annotations__ for cls_name, name in METHODS]
    assert len({id(d) for d in dicts}) == len(dicts)


# --- calls that do not fit ---------------------------------------------------------------------


@pytest.mark.parametrize("cls_name, name", METHODS)
def test_calls_that_do_not_fit_give_cpythons_type_errors(recorder, cls_name, name):
    check_refusals(getattr(fennick, cls_name), TWINS[cls_name], name)
    assert recorder.calls == []


def test_arguments_bind_by_keyword_as_in_cpython(recorder):
    # the twin answers its binding; the native client shows it in the request it makes
    keywords = dict(note_content="text", note_id=7, discussion_id="d1", parent_name="Bug", project_name="proj")
    python = GitlabIssueDiscussionNoteEngineClient().update_note(**keywords)
    assert {key: python[key] for key in keywords} == keywords
    fennick.GitlabIssueDiscussionNoteEngineClient().update_note(**keywords)
    (put,) = recorder.of("requests.put")
    assert put[1].endswith("/issues/5/discussions/d1/notes/7") and put[3] == [("body", "text")]
