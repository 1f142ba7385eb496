"""The function objects of the runtime layer (src/runtime/function.cpp), reached through the
milestone module's methods, against CPython's functions made by the same class statements
(milestone_reference.py): how they bind through a class and an instance and under classmethod,
what functools' wrappers make of them, which attributes take an assignment or a deletion, and
keywords that are not text."""

import functools
import types

import pytest

import milestone_reference as ref
from norv_quib_engine_gitlab import ostrel
from recording_fakes import FakeDocument as Doc
from recording_fakes import recording_client

METHODS = [("GitlabMilestoneEngineClient", name) for name in ref.CLIENT_METHODS] + [
    ("GitlabMilestoneEngine", name) for name in ref.ENGINE_METHODS
]


def function_of(owner, cls_name, name):
    """The plain function behind a class attribute (unwrapping the classmethod)."""
    attribute = vars(getattr(owner, cls_name))[name]
    return attribute.__func__ if isinstance(attribute, classmethod) else attribute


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
            shapes.append(
                [
                    shape(classmethod(function).__get__(None, Owner), function),
                    shape(classmethod(classmethod(function)).__get__(None, Owner), function),
                    shape(classmethod(function).__get__(Owner()), function),
                    shape(staticmethod(function).__get__(None, Owner), function),
                ]
            )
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
ASSIGNABLE = [
    "__name__",
    "__qualname__",
    "__defaults__",
    "__kwdefaults__",
    "__annotations__",
    "__doc__",
    "__module__",
    "__dict__",
]


@pytest.fixture
def update_milestone_functions():
    """The native update_milestone and its Python twin, restored afterwards."""
    pair = (
        function_of(ostrel, "GitlabMilestoneEngineClient", "update_milestone"),
        function_of(ref, "GitlabMilestoneEngineClient", "update_milestone"),
    )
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
            ("__name__", "renamed"),
            ("__name__", 1),
            ("__name__", None),
            ("__name__", DELETE),
            ("__qualname__", "Other.renamed"),
            ("__qualname__", b"x"),
            ("__qualname__", DELETE),
            ("__defaults__", ("x",)),
            ("__defaults__", ()),
            ("__defaults__", None),
            ("__defaults__", ["x"]),
            ("__defaults__", DELETE),
            ("__kwdefaults__", {"a": 1}),
            ("__kwdefaults__", None),
            ("__kwdefaults__", ()),
            ("__kwdefaults__", DELETE),
            ("__annotations__", {}),
            ("__annotations__", None),
            ("__annotations__", []),
            ("__annotations__", DELETE),
            ("__doc__", "text"),
            ("__doc__", 3),
            ("__doc__", DELETE),
            ("__module__", "elsewhere"),
            ("__module__", None),
            ("__module__", DELETE),
            ("__dict__", {"a": 1}),
            ("__dict__", 1),
            ("__dict__", DELETE),
            ("__globals__", {}),
            ("__builtins__", {}),
            ("extra", 1),
            ("extra", DELETE),
        ],
    )
    def test_assignment_and_deletion_match_cpython(self, update_milestone_functions, attribute, value):
        results = []
        for function in update_milestone_functions:
            if value is DELETE:
                results.append(outcome(lambda: delattr(function, attribute)))
            else:
                results.append(outcome(lambda: setattr(function, attribute, value)))
            results.append(
                outcome(lambda: getattr(function, attribute) if attribute != "__dict__" else dict(function.__dict__))
            )
        native_set, native_get, python_set, python_get = results
        assert native_set == python_set
        if native_get[0] == "ok" and attribute in (
            "__defaults__",
            "__kwdefaults__",
            "__annotations__",
            "__doc__",
            "__module__",
            "extra",
        ):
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
        assert (
            str(caught.value)
            == "GitlabMilestoneEngineClient.update_milestone() missing 1 required positional argument: 'state_event'"
        )

    def test_new_qualified_name_shows_in_errors_and_repr(self, update_milestone_functions):
        native, python = update_milestone_functions
        for function in (native, python):
            function.__qualname__ = "Renamed.method"
        messages = []
        for function in (native, python):
            with pytest.raises(TypeError) as caught:
                function()
            messages.append(str(caught.value))
        assert (
            messages[0]
            == messages[1]
            == "Renamed.method() missing 4 required positional arguments: 'self', 'project_name', 'milestone_name', and 'milestone_content'"
        )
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
