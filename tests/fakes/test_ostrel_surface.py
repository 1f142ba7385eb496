"""What norv_quib_engine_gitlab.ostrel, its classes and its function objects show from Python on
their own, compared where it helps with what CPython makes of the same class statements
(milestone_reference.py). What every engine module shows alike (names, bases, entries,
signatures, annotations, code, kinds, keywords bound as CPython binds them and the TypeError
texts of calls that do not fit) is in test_module_surface.py; how its function objects bind, wrap and take assignments, as CPython's
do, is in the runtime suite (tests/runtime/test_function_type.py)."""

import builtins
import functools
import json
import sys
import typing
import urllib

import pytest

import milestone_reference as ref
from norv_quib_engine_gitlab import ostrel

METHODS = [("GitlabMilestoneEngineClient", name) for name in ref.CLIENT_METHODS] + [
    ("GitlabMilestoneEngine", name) for name in ref.ENGINE_METHODS
]

TEXT_UPDATE = (
    "Update milestone page\n\n        Args:\n            project_name: Project name\n            milestone_name: "
    "document id\n            milestone_content: database content\n            state_event: change event, should be "
    'one of "close", "activate"\n        '
)
TEXT_VALIDATED = (
    "Some cleanse should be done when milestone is validated\n\n        Args:\n            project_name: Project "
    "Name\n            milestone_name: Milestone Name\n        "
)


def function_of(owner, cls_name, name):
    """The plain function behind a class attribute (unwrapping the classmethod)."""
    attribute = vars(getattr(owner, cls_name))[name]
    return attribute.__func__ if isinstance(attribute, classmethod) else attribute


# --- the module ------------------------------------------------------------------------------


class TestModule:
    def test_names_and_documentation(self):
        assert ostrel.__name__ == "norv_quib_engine_gitlab.ostrel"
        assert ostrel.__package__ == "norv_quib_engine_gitlab"
        assert ostrel.__doc__ is None
        assert vars(ostrel)["__builtins__"] is vars(builtins)
        assert sys.modules["norv_quib_engine_gitlab.ostrel"] is ostrel

    def test_bound_names_in_order(self):
        names = [name for name in vars(ostrel) if not (name.startswith("__") and name.endswith("__"))]
        assert names == [
            "json",
            "Type",
            "lru_cache",
            "urllib",
            "requests",
            "BaseDocument",
            "GitlabEngineParam",
            "GitlabEngineClient",
            "GitlabEngine",
            "GitlabMilestoneEngineClient",
            "GitlabMilestoneEngine",
        ]

    def test_first_dunder_names_come_from_module_creation_and_set_up(self):
        assert list(vars(ostrel))[:6] == [
            "__name__",
            "__doc__",
            "__package__",
            "__loader__",
            "__spec__",
            "__builtins__",
        ]

    def test_bound_values(self):
        engine = sys.modules["norv_quib_engine_gitlab.engine"]
        assert ostrel.json is json
        assert ostrel.Type is typing.Type
        assert ostrel.lru_cache is functools.lru_cache
        assert (
            ostrel.urllib is urllib
            and "urllib.parse" in sys.modules
            and ostrel.urllib.parse is sys.modules["urllib.parse"]
        )
        assert ostrel.requests is sys.modules["requests"]
        assert ostrel.BaseDocument is sys.modules["norv_engine"].BaseDocument
        assert ostrel.GitlabEngineParam is engine.GitlabEngineParam
        assert ostrel.GitlabEngineClient is engine.GitlabEngineClient
        assert ostrel.GitlabEngine is engine.GitlabEngine

    def test_importing_again_gives_the_same_module(self):
        import importlib

        assert importlib.import_module("norv_quib_engine_gitlab.ostrel") is ostrel


# --- the classes -----------------------------------------------------------------------------


class TestClasses:
    def test_documentation_texts(self):
        assert ostrel.GitlabMilestoneEngineClient.__doc__ is None
        assert vars(ostrel.GitlabMilestoneEngineClient)["__doc__"] is None
        doc = vars(ostrel.GitlabMilestoneEngine)["__doc__"]
        assert isinstance(doc, str) and doc

    def test_the_engine_has_no_state_map(self):
        assert not hasattr(ostrel.GitlabMilestoneEngine, "state_map")

    def test_client_has_no_initialiser_or_state_of_its_own(self):
        own = {key for key in vars(ostrel.GitlabMilestoneEngineClient) if not key.startswith("__")}
        assert own == set(ref.CLIENT_METHODS)
        assert "__init__" not in vars(ostrel.GitlabMilestoneEngineClient)

    def test_method_kinds(self):
        engine_functions = {type(vars(ostrel.GitlabMilestoneEngine)[name].__func__) for name in ref.ENGINE_METHODS}
        client_functions = {type(vars(ostrel.GitlabMilestoneEngineClient)[name]) for name in ref.CLIENT_METHODS}
        # the client's methods are plain function objects, of the same kind as the engine's
        assert client_functions == engine_functions and len(client_functions) == 1
        assert not issubclass(client_functions.pop(), (classmethod, staticmethod))
        assert all(type(vars(ostrel.GitlabMilestoneEngine)[name]) is classmethod for name in ref.ENGINE_METHODS)


# --- the function objects --------------------------------------------------------------------


@pytest.mark.parametrize("cls_name, name", METHODS)
class TestFunctionObjects:
    def test_documentation_text(self, cls_name, name):
        doc = function_of(ostrel, cls_name, name).__doc__
        expected = {"update_milestone": TEXT_UPDATE, "on_milestone_validated": TEXT_VALIDATED}
        if name in expected:
            assert doc == expected[name] == function_of(ref, cls_name, name).__doc__
        elif name == "create_milestone":
            assert isinstance(doc, str) and doc
        else:
            assert doc is None


class TestDefaults:
    def test_update_milestone_defaults_to_the_empty_text(self):
        assert ostrel.GitlabMilestoneEngineClient.update_milestone.__defaults__ == ("",)

    def test_create_defaults_to_none_and_is_the_only_positional_default(self):
        assert ostrel.GitlabMilestoneEngine.create.__defaults__ == (None,)
        others = [m for m in ref.ENGINE_METHODS if function_of(ostrel, "GitlabMilestoneEngine", m).__defaults__]
        assert others == ["create"]

    def test_fetch_and_delete_annotations(self):
        fetch = function_of(ostrel, "GitlabMilestoneEngine", "fetch")
        delete = function_of(ostrel, "GitlabMilestoneEngine", "delete")
        assert list(fetch.__annotations__) == ["document_class"]
        assert list(delete.__annotations__) == ["document_class", "doc_id"]
        assert fetch.__annotations__["document_class"] == typing.Type[ostrel.BaseDocument]

    def test_annotations_are_the_builtin_types(self):
        create = function_of(ostrel, "GitlabMilestoneEngine", "create")
        assert create.__annotations__["db_content"] is dict
        assert create.__annotations__["doc_id"] is str and create.__annotations__["return"] is str
        for name in ref.CLIENT_METHODS:
            values = function_of(ostrel, "GitlabMilestoneEngineClient", name).__annotations__.values()
            assert all(value is str for value in values)
