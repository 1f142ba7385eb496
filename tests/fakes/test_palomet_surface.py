"""What norv_quib_engine_gitlab.palomet's classes and function objects show from Python on their own,
compared where it helps with what CPython makes of the same class statements (discussion_reference.py).
What every engine module shows alike (names, bases, entries, signatures, annotations, kinds,
keywords bound as CPython binds them, and the TypeError texts of calls that do not fit) is in
test_module_surface.py.
"""

import functools
import typing

from discussion_reference import OWN_METHODS, GitlabIssueDiscussionEngineClient
from norv_quib_engine_gitlab import palomet
from norv_quib_engine_gitlab.engine import GitlabEngine
from surface_checks import function_of

PALOMET = "norv_quib_engine_gitlab.palomet"


# --- classes ---------------------------------------------------------------------------------


class TestClasses:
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
        assert (
            native.__func__.cache_parameters()
            == python.__func__.cache_parameters()
            == {"maxsize": 2048, "typed": False}
        )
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
        with_return = [
            name
            for name in OWN_METHODS["GitlabIssueDiscussionEngineClient"]
            if "return" in function_of(client, name).__annotations__
        ]
        assert with_return == ["get_discussion_note_id"]
        assert function_of(client, "delete_discussion").__annotations__["discussion_id"] is int
        assert function_of(client, "get_discussion").__annotations__["discussion_id"] is str


def test_annotations_hold_the_builtin_types_and_type_of_base_document():
    create = function_of(palomet.GitlabIssueDiscussionEngine, "create")
    assert create.__annotations__["document_class"] == typing.Type[palomet.BaseDocument]
    assert create.__annotations__["db_content"] is dict
