"""What norv_quib_engine_gitlab.fennick's classes and function objects show from Python on their own,
compared where it helps with what CPython makes of the same class statements (note_reference.py).
What every engine module shows alike (names, bases, entries, signatures, annotations, kinds,
keywords bound as CPython binds them, and the TypeError texts of calls that do not fit) is in
test_module_surface.py.
"""

import typing

from norv_quib_engine_gitlab import fennick
from note_reference import ENGINES, METHODS, TWINS
from surface_checks import function_of


def pair(cls_name, name):
    return function_of(getattr(fennick, cls_name), name), function_of(TWINS[cls_name], name)


# --- classes ---------------------------------------------------------------------------------


class TestClasses:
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


def test_annotations_hold_the_builtin_types_and_type_of_base_document():
    for cls_name, name in METHODS:
        annotations = pair(cls_name, name)[0].__annotations__
        if cls_name in ENGINES:
            assert (
                annotations["document_class" if name != "update" else "_document_class"]
                == typing.Type[fennick.BaseDocument]
            )
        else:
            assert "return" not in annotations
            assert all(value is (int if key == "note_id" else str) for key, value in annotations.items())
