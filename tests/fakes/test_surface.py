"""What the module, its classes and its function objects look like from Python, compared with
what CPython makes of the same class statements (milestone_reference.py). What every engine
module shows alike (names, bases, entries, signatures, annotations, code, kinds and the
TypeError texts of calls that do not fit) is in test_module_surface.py."""

import builtins
import functools
import json
import sys
import types
import typing
import urllib

import pytest

import milestone_reference as ref
from norv_quib_engine_gitlab import ostrel
from recording_fakes import FakeDocument as Doc
from recording_fakes import recording_client

METHODS = [("GitlabMilestoneEngineClient", name) for name in ref.CLIENT_METHODS] + [
    ("GitlabMilestoneEngine", name) for name in ref.ENGINE_METHODS
]

TEXT_UPDATE = (
    "Update milestone page\n\n        Args:\n            project_name: Project name\n            milestone_name: "
    "document id\n            milestone_content: database content\n            state_event: change event, should be "
    "one of \"close\", \"activate\"\n        "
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
            "json", "Type", "lru_cache", "urllib", "requests", "BaseDocument", "GitlabEngineParam",
            "GitlabEngineClient", "GitlabEngine", "GitlabMilestoneEngineClient", "GitlabMilestoneEngine",
        ]

    def test_first_dunder_names_come_from_module_creation_and_set_up(self):
        assert list(vars(ostrel))[:6] == ["__name__", "__doc__", "__package__", "__loader__", "__spec__", "__builtins__"]

    def test_bound_values(self):
        engine = sys.modules["norv_quib_engine_gitlab.engine"]
        assert ostrel.json is json
        assert ostrel.Type is typing.Type
        assert ostrel.lru_cache is functools.lru_cache
        assert ostrel.urllib is urllib and "urllib.parse" in sys.modules and ostrel.urllib.parse is sys.modules["urllib.parse"]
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

    def test_each_method_has_its_own_annotation_dictionary(self):
        dicts = [function_of(ostrel, c, n).__annotations__ for c, n in METHODS]
        assert len({id(d) for d in dicts}) == len(dicts)


# --- binding ---------------------------------------------------------------------------------


class TestBinding:
    def test_through_an_instance_gives_a_method(self):
        client = ostrel.GitlabMilestoneEngineClient()
        bound = client.get_milestone
        assert type(bound) is types.MethodType
        assert bound.__self__ is client
        assert bound.__func__ is vars(ostrel.GitlabMilestoneEngineClient)["get_milestone"]
        assert bound == client.get_milestone and bound is not client.get_milestone

    def test_through_the_class_gives_the_function_itself(self):
        function = vars(ostrel.GitlabMilestoneEngineClient)["get_milestone"]
        assert ostrel.GitlabMilestoneEngineClient.get_milestone is function
        assert function.__get__(None, ostrel.GitlabMilestoneEngineClient) is function

    @pytest.mark.parametrize("receiver", ["class", "instance", "subclass"])
    def test_classmethods_bind_the_class(self, receiver):
        engine = ostrel.GitlabMilestoneEngine
        Sub = type("Sub", (engine,), {})
        owner = {"class": engine, "instance": engine(), "subclass": Sub}[receiver]
        bound = owner.create
        assert type(bound) is types.MethodType
        assert bound.__self__ is (Sub if receiver == "subclass" else engine)
        assert bound.__func__ is vars(engine)["create"].__func__

    def test_classmethod_wrapping_copies_what_cpython_copies(self):
        native, python = vars(ostrel.GitlabMilestoneEngine)["get"], vars(ref.GitlabMilestoneEngine)["get"]
        assert native.__wrapped__ is native.__func__
        assert sorted(vars(native)) == sorted(vars(python))
        assert native.__name__ == "get" and native.__qualname__ == "GitlabMilestoneEngine.get"

    def test_classmethod_chaining_matches_cpython(self):
        class Meta(type):
            pass

        class Owner(metaclass=Meta):
            pass

        def shape(bound, function):
            if bound is function:
                return "function"
            return (type(bound).__name__, bound.__self__, shape(bound.__func__, function))

        shapes = []
        for owner in (ostrel, ref):
            function = function_of(owner, "GitlabMilestoneEngine", "get")
            shapes.append([
                shape(classmethod(function).__get__(None, Owner), function),
                shape(classmethod(classmethod(function)).__get__(None, Owner), function),
                shape(classmethod(function).__get__(Owner()), function),
                shape(staticmethod(function).__get__(None, Owner), function),
            ])
        assert shapes[0] == shapes[1]

    def test_descriptor_with_an_explicit_owner(self):
        function = function_of(ostrel, "GitlabMilestoneEngineClient", "get_milestone")
        client = ostrel.GitlabMilestoneEngineClient()
        bound = function.__get__(client, object)
        assert type(bound) is types.MethodType and bound.__self__ is client


class TestWrapping:
    def test_lru_cache_wraps_binds_and_memoises(self, recorder):
        native = function_of(ostrel, "GitlabMilestoneEngineClient", "get_milestone")

        class Cached(ostrel.GitlabMilestoneEngineClient):
            get_milestone = functools.lru_cache(maxsize=None)(native)

        recorder.respond("get", 200, {"description": "text"})
        client = Cached()
        assert client.get_milestone("proj", "v1") == "text"
        assert client.get_milestone("proj", "v1") == "text"
        assert recorder.names().count("requests.get") == 1
        assert Cached.get_milestone.__wrapped__ is native
        assert type(client.get_milestone) is types.MethodType

    @pytest.mark.parametrize("cls_name, name", METHODS)
    def test_update_wrapper_copies_what_it_copies_from_a_python_function(self, cls_name, name):
        def copied(function):
            wrapper = functools.wraps(function)(lambda *a, **k: None)
            return {key: getattr(wrapper, key) for key in functools.WRAPPER_ASSIGNMENTS if hasattr(wrapper, key)}

        native, python = copied(function_of(ostrel, cls_name, name)), copied(function_of(ref, cls_name, name))
        assert native.keys() == python.keys()
        native.pop("__module__"), python.pop("__module__")
        if name == "create_milestone":
            native.pop("__doc__"), python.pop("__doc__")
        assert native == python

    def test_lru_cache_under_classmethod_binds_the_class(self, recorder):
        recorder.answers["get_milestone"] = ""
        recorder.handlers["get_connection"] = lambda cls, dc: recording_client("C", ["get_milestone"])()
        cached = classmethod(functools.lru_cache(maxsize=None)(function_of(ostrel, "GitlabMilestoneEngine", "get")))
        Engine = type("Engine", (ostrel.GitlabMilestoneEngine,), {"get": cached})
        assert Engine.get(Doc, "p:n") == {}
        assert Engine.get(Doc, "p:n") == {}
        assert recorder.calls == [("get_connection", Engine, Doc), ("id_to_dict", "p:n"), ("get_milestone", "p", "n")]


# --- attributes that can be set --------------------------------------------------------------

DELETE = object()
ASSIGNABLE = ["__name__", "__qualname__", "__defaults__", "__kwdefaults__", "__annotations__", "__doc__", "__module__", "__dict__"]


@pytest.fixture
def update_milestone_functions():
    """The native update_milestone and its Python twin, restored afterwards."""
    pair = (function_of(ostrel, "GitlabMilestoneEngineClient", "update_milestone"),
            function_of(ref, "GitlabMilestoneEngineClient", "update_milestone"))
    saved = [{key: getattr(f, key) for key in ASSIGNABLE} for f in pair]
    saved_dicts = [dict(f.__dict__) for f in pair]
    yield pair
    for function, values, own in zip(pair, saved, saved_dicts):
        for key, value in values.items():
            if key != "__dict__":
                setattr(function, key, value)
        function.__dict__ = own


def outcome(action):
    try:
        return ("ok", action())
    except Exception as error:  # noqa: BLE001 - compared with CPython's own
        return (type(error), str(error))


class TestAssignments:
    @pytest.mark.parametrize(
        "attribute, value",
        [
            ("__name__", "renamed"), ("__name__", 1), ("__name__", None), ("__name__", DELETE),
            ("__qualname__", "Other.renamed"), ("__qualname__", b"x"), ("__qualname__", DELETE),
            ("__defaults__", ("x",)), ("__defaults__", ()), ("__defaults__", None), ("__defaults__", ["x"]),
            ("__defaults__", DELETE),
            ("__kwdefaults__", {"a": 1}), ("__kwdefaults__", None), ("__kwdefaults__", ()), ("__kwdefaults__", DELETE),
            ("__annotations__", {}), ("__annotations__", None), ("__annotations__", []), ("__annotations__", DELETE),
            ("__doc__", "text"), ("__doc__", 3), ("__doc__", DELETE),
            ("__module__", "elsewhere"), ("__module__", None), ("__module__", DELETE),
            ("__dict__", {"a": 1}), ("__dict__", 1), ("__dict__", DELETE),
            ("__globals__", {}), ("__builtins__", {}),
            ("extra", 1), ("extra", DELETE),
        ],
    )
    def test_assignment_and_deletion_match_cpython(self, update_milestone_functions, attribute, value):
        results = []
        for function in update_milestone_functions:
            if value is DELETE:
                results.append(outcome(lambda: delattr(function, attribute)))
            else:
                results.append(outcome(lambda: setattr(function, attribute, value)))
            results.append(outcome(lambda: getattr(function, attribute) if attribute != "__dict__" else dict(function.__dict__)))
        native_set, native_get, python_set, python_get = results
        assert native_set == python_set
        if native_get[0] == "ok" and attribute in ("__defaults__", "__kwdefaults__", "__annotations__", "__doc__", "__module__", "extra"):
            assert native_get == python_get
        else:
            assert native_get[0] == python_get[0]

    def test_new_defaults_take_effect(self, update_milestone_functions, recorder):
        native, _ = update_milestone_functions
        native.__defaults__ = ("close",)
        ostrel.GitlabMilestoneEngineClient().update_milestone("proj", "v1", "text")
        assert recorder.of("requests.put")[0][3][-1] == ("state_event", "close")
        native.__defaults__ = None
        with pytest.raises(TypeError) as caught:
            ostrel.GitlabMilestoneEngineClient().update_milestone("proj", "v1", "text")
        assert str(caught.value) == "GitlabMilestoneEngineClient.update_milestone() missing 1 required positional argument: 'state_event'"

    def test_new_qualified_name_shows_in_errors_and_repr(self, update_milestone_functions):
        native, python = update_milestone_functions
        for function in (native, python):
            function.__qualname__ = "Renamed.method"
        messages = []
        for function in (native, python):
            with pytest.raises(TypeError) as caught:
                function()
            messages.append(str(caught.value))
        assert messages[0] == messages[1] == "Renamed.method() missing 4 required positional arguments: 'self', 'project_name', 'milestone_name', and 'milestone_content'"
        assert repr(native).startswith("<function Renamed.method at ")

    def test_function_attributes_are_seen_through_bound_methods(self, update_milestone_functions):
        native, _ = update_milestone_functions
        native.marker = "m"
        assert vars(native) == {"marker": "m"}
        assert ostrel.GitlabMilestoneEngineClient().update_milestone.marker == "m"
        with pytest.raises(AttributeError):
            ostrel.GitlabMilestoneEngineClient().update_milestone.marker = "other"


class TestCallErrors:
    def test_keywords_that_are_not_text(self):
        results = []
        for owner in (ostrel, ref):
            function = function_of(owner, "GitlabMilestoneEngineClient", "update_milestone")
            results.append(outcome(lambda: function(None, "p", "m", "c", **{1: 2})))
        assert results[0] == results[1]
        assert results[0][0] is TypeError
