"""The generator that GitlabMilestoneEngine.fetch returns, step by step, against a CPython
generator function doing the same work with the same fakes."""

import collections.abc
import gc
import inspect
import weakref

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

from norv_quib_engine_gitlab import ostrel
from recording_fakes import FakeDocument as Doc
from recording_fakes import recording_client

E = ostrel.GitlabMilestoneEngine
ClientFake = recording_client("ClientFake", ["get_milestone"])


def python_fetch(cls, document_class, *args):
    db_con = cls.get_connection(document_class)
    for doc_id in args:
        doc_dict = document_class.id_to_dict(doc_id)
        milestone_content = db_con.get_milestone(doc_dict["target"], doc_dict["name"])
        if not milestone_content:
            continue
        doc_data = cls.content_to_dict(document_class, milestone_content, doc_dict)
        doc_dict.update(doc_data)
        doc_dict["_id"] = doc_id
        yield doc_id, doc_dict


python_fetch.__qualname__ = "GitlabMilestoneEngine.fetch"
python_fetch.__name__ = "fetch"

MAKERS = {
    "native": lambda *ids: E.fetch(Doc, *ids),
    "python": lambda *ids: python_fetch(E, Doc, *ids),
}


@pytest.fixture
def connections(recorder):
    """Each connection made, in a list; stored texts come from `recorder.answers["texts"]`."""
    made = []

    def connect(cls, document_class):
        made.append(ClientFake())
        return made[-1]

    recorder.handlers["get_connection"] = connect
    recorder.answers["texts"] = {}
    recorder.handlers["get_milestone"] = lambda target, name: recorder.answers["texts"].get(name, '{"a": 1}')
    return made


def state(generator):
    return (generator.gi_running, generator.gi_suspended, inspect.getgeneratorstate(generator))


def outcome(action):
    try:
        return ("value", action())
    except BaseException as error:  # noqa: BLE001 - GeneratorExit and StopIteration are compared too
        cause = error.__cause__
        return (
            type(error),
            str(error),
            error.args if not isinstance(error, RuntimeError) else (),
            type(cause) if cause is not None else None,
        )


# --- the protocol, operation by operation ----------------------------------------------------

OPERATIONS = {
    "next": lambda g: next(g),
    "send None": lambda g: g.send(None),
    "send 1": lambda g: g.send(1),
    "throw class": lambda g: g.throw(KeyError),
    "throw class and value": lambda g: g.throw(KeyError, "k"),
    "throw class and instance": lambda g: g.throw(LookupError, KeyError("i")),
    "throw instance": lambda g: g.throw(ValueError("v")),
    "throw StopIteration": lambda g: g.throw(StopIteration),
    "throw GeneratorExit": lambda g: g.throw(GeneratorExit),
    "close": lambda g: g.close(),
    "throw bad": lambda g: g.throw(1),
}


def trace(recorder, make, ids, operations):
    recorder.calls.clear()
    generator = make(*ids)
    steps = [state(generator)]
    for name in operations:
        before = len(recorder.calls)
        steps.append(
            (
                name,
                outcome(lambda: OPERATIONS[name](generator)),
                state(generator),
                [call[0] for call in recorder.calls[before:]],
            )
        )
    return steps


@settings(max_examples=300, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(
    stored=st.lists(st.sampled_from(['{"a": 1}', "", '{"b": 2}']), max_size=4),
    operations=st.lists(st.sampled_from(sorted(OPERATIONS)), max_size=7),
)
def test_any_sequence_of_steps_behaves_as_a_cpython_generator(recorder, connections, stored, operations):
    ids = [f"proj:v{i}" for i in range(len(stored))]
    recorder.answers["texts"] = {f"v{i}": text for i, text in enumerate(stored)}
    native = trace(recorder, MAKERS["native"], ids, operations)
    python = trace(recorder, MAKERS["python"], ids, operations)
    assert native == python


@pytest.mark.parametrize("kind", sorted(MAKERS))
class TestLifeCycle:
    def test_states_through_a_whole_iteration(self, recorder, connections, kind):
        recorder.answers["texts"] = {"v2": ""}
        generator = MAKERS[kind]("proj:v1", "proj:v2", "proj:v3")
        assert state(generator) == (False, False, inspect.GEN_CREATED)
        assert recorder.calls == []
        assert next(generator)[0] == "proj:v1"
        assert state(generator) == (False, True, inspect.GEN_SUSPENDED)
        assert generator.send("ignored")[0] == "proj:v3"
        with pytest.raises(StopIteration):
            next(generator)
        assert state(generator) == (False, False, inspect.GEN_CLOSED)
        with pytest.raises(StopIteration):
            generator.send(None)
        assert recorder.names().count("get_connection") == 1

    def test_non_none_to_a_just_started_generator(self, recorder, connections, kind):
        generator = MAKERS[kind]("proj:v1")
        with pytest.raises(TypeError) as caught:
            generator.send("x")
        assert str(caught.value) == "can't send non-None value to a just-started generator"
        assert state(generator)[2] == inspect.GEN_CREATED and recorder.calls == []
        assert generator.send(None)[0] == "proj:v1"

    def test_throw_into_a_created_generator_runs_nothing(self, recorder, connections, kind):
        generator = MAKERS[kind]("proj:v1")
        error = ValueError("early")
        with pytest.raises(ValueError) as caught:
            generator.throw(error)
        assert caught.value is error
        assert recorder.calls == [] and connections == []
        assert state(generator)[2] == inspect.GEN_CLOSED

    def test_throw_into_a_suspended_generator_ends_it_and_drops_the_connection(self, recorder, connections, kind):
        generator = MAKERS[kind]("proj:v1", "proj:v2")
        next(generator)
        kept = weakref.ref(connections.pop())
        error = ValueError("late")
        with pytest.raises(ValueError) as caught:
            generator.throw(error)
        assert caught.value is error
        error.__traceback__ = None  # a CPython frame on the traceback would hold the connection
        del caught
        assert kept() is None
        assert recorder.names().count("id_to_dict") == 1
        with pytest.raises(StopIteration):
            next(generator)

    @pytest.mark.parametrize("exception", [ValueError("after"), StopIteration("as is"), GeneratorExit()])
    def test_throw_into_a_finished_generator_raises_it_as_it_stands(self, recorder, connections, kind, exception):
        generator = MAKERS[kind]()
        list(generator)
        with pytest.raises(type(exception)) as caught:
            generator.throw(exception)
        assert caught.value is exception

    def test_close_in_each_state(self, recorder, connections, kind):
        created = MAKERS[kind]("proj:v1")
        assert created.close() is None and state(created)[2] == inspect.GEN_CLOSED
        assert recorder.calls == []
        suspended = MAKERS[kind]("proj:v1", "proj:v2")
        next(suspended)
        kept = weakref.ref(connections.pop())
        assert suspended.close() is None and kept() is None
        assert suspended.close() is None
        with pytest.raises(StopIteration):
            next(suspended)

    def test_stop_iteration_from_a_call_becomes_runtime_error(self, recorder, connections, kind):
        stop = StopIteration("from the client")

        def get_milestone(target, name):
            raise stop

        recorder.handlers["get_milestone"] = get_milestone
        generator = MAKERS[kind]("proj:v1")
        with pytest.raises(RuntimeError) as caught:
            next(generator)
        assert str(caught.value) == "generator raised StopIteration"
        assert caught.value.__cause__ is stop and caught.value.__context__ is stop
        assert caught.value.__suppress_context__
        assert state(generator)[2] == inspect.GEN_CLOSED

    @pytest.mark.parametrize("reentry", ["next", "send", "throw", "close"])
    def test_reentry_from_inside_a_step(self, recorder, connections, kind, reentry):
        generator = MAKERS[kind]("proj:v1")
        seen = []

        def get_milestone(target, name):
            seen.append(state(generator))
            action = {
                "next": lambda: next(generator),
                "send": lambda: generator.send(None),
                "throw": lambda: generator.throw(KeyError),
                "close": generator.close,
            }[reentry]
            try:
                action()
            except ValueError as error:
                seen.append(str(error))
                raise

        recorder.handlers["get_milestone"] = get_milestone
        with pytest.raises(ValueError, match="^generator already executing$"):
            next(generator)
        assert seen == [(True, False, inspect.GEN_RUNNING), "generator already executing"]
        assert state(generator)[2] == inspect.GEN_CLOSED


class TestThrowArguments:
    @pytest.mark.parametrize(
        "args, kwargs",
        [
            ((), {}),
            ((1,), {}),
            ((ValueError, 1, None, 4), {}),
            ((ValueError("x"), "value"), {}),
            ((ValueError, None, "not a traceback"), {}),
            ((ValueError,), {"value": 1}),
            ((object,), {}),
            (("ValueError",), {}),
        ],
    )
    @pytest.mark.parametrize("started", [False, True])
    def test_bad_arguments_give_the_same_error_and_change_nothing(self, recorder, connections, args, kwargs, started):
        results = []
        for kind in ("native", "python"):
            generator = MAKERS[kind]("proj:v1", "proj:v2")
            if started:
                next(generator)
            before = state(generator)
            results.append((outcome(lambda: generator.throw(*args, **kwargs)), state(generator) == before))
        assert results[0] == results[1]
        assert results[0][0][0] is TypeError and results[0][1]

    def test_a_given_traceback_and_value_reach_the_caller(self, recorder, connections):
        try:
            raise KeyError("tb")
        except KeyError as error:
            tb = error.__traceback__
        for kind in ("native", "python"):
            generator = MAKERS[kind]("proj:v1")
            next(generator)
            with pytest.raises(KeyError) as caught:
                generator.throw(KeyError, "value", tb)
            assert caught.value.args == ("value",)
            chain = []
            frame = caught.value.__traceback__
            while frame is not None:
                chain.append(frame)
                frame = frame.tb_next
            assert tb in chain


class TestObject:
    def test_it_is_a_generator_to_the_abstract_classes(self, connections):
        generator = E.fetch(Doc)
        assert isinstance(generator, collections.abc.Generator)
        assert isinstance(generator, collections.abc.Iterator)
        assert iter(generator) is generator

    def test_names_and_code(self, connections):
        generator = E.fetch(Doc)
        assert generator.__name__ == "fetch"
        assert generator.__qualname__ == "GitlabMilestoneEngine.fetch"
        assert generator.gi_code is vars(E)["fetch"].__func__.__code__
        assert generator.gi_yieldfrom is None
        assert repr(generator).startswith("<generator object GitlabMilestoneEngine.fetch at 0x")

    def test_each_call_makes_its_own_generator(self, recorder, connections):
        first, second = E.fetch(Doc, "proj:v1"), E.fetch(Doc, "proj:v2")
        assert first is not second
        assert next(second)[0] == "proj:v2"
        assert next(first)[0] == "proj:v1"
        assert len(connections) == 2


class TestCollection:
    def test_a_suspended_generator_in_a_cycle_is_collected_with_its_connection(self, recorder, connections):
        generator = E.fetch(Doc, "proj:v1", "proj:v2")
        next(generator)
        connection = connections.pop()
        connection.generator = generator  # connection -> generator -> connection
        kept_connection, kept_generator = weakref.ref(connection), weakref.ref(generator)
        del connection, generator
        gc.collect()
        assert kept_generator() is None
        assert kept_connection() is None

    def test_a_dropped_generator_lets_go_at_once(self, recorder, connections):
        generator = E.fetch(Doc, "proj:v1", "proj:v2")
        next(generator)
        kept = weakref.ref(connections.pop())
        was_enabled = gc.isenabled()
        gc.disable()
        try:
            del generator
            assert kept() is None
        finally:
            if was_enabled:
                gc.enable()

    def test_arguments_are_held_until_the_generator_goes(self, recorder, connections):
        class Ident(str):
            pass

        doc_id = Ident("proj:v1")
        kept = weakref.ref(doc_id)
        generator = E.fetch(Doc, doc_id)
        del doc_id
        assert kept() is not None
        del generator
        assert kept() is None

    def test_the_garbage_collector_sees_what_a_suspended_generator_holds(self, recorder, connections):
        generator = E.fetch(Doc, "proj:v1", "proj:v2")
        next(generator)
        referents = gc.get_referents(generator)
        assert connections[0] in referents
        assert Doc in referents and E in referents
