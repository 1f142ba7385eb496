"""Argument binding of the native methods, call shape by call shape, against CPython binding
the same parameters (milestone_reference.py).

For each random call shape both are called with the same argument objects: either both
raise the same TypeError (and the native body never ran), or both bind, and then what the
native body hands to the fakes shows which parameter got which object.
"""

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import milestone_reference as ref
from norv_quib_engine_gitlab import ostrel
from recording_fakes import RECORDER, recording_client

Probe = recording_client(
    "Probe", ["create_milestone", "update_milestone", "get_milestone", "delete_milestone", "on_milestone_validated"]
)


class Tok(ostrel.GitlabEngineClient):
    """An argument value that can stand in any role a parameter gives it, and shows where it
    went: a client (``self``; its ``api_endpoint`` is itself, so the look-ups record it), a
    state event (it equals "close", so it is sent as given), a document dictionary
    (subscriptable), a document class (``id_to_dict``) and an engine class (``cls`` of a
    function called unbound)."""

    def __init__(self, label):
        self.label = label
        self.api_endpoint = self
        self.api_token = "token"
        self.api_headers = {}

    def __repr__(self):
        return f"Tok({self.label})"

    def __format__(self, how):
        return self.label

    def __eq__(self, other):
        return other is self or (type(other) is str and other == "close")

    __hash__ = object.__hash__

    def __getitem__(self, key):
        return f"{self.label}[{key}]"

    def id_to_dict(self, doc_id):
        RECORDER.record("id_to_dict", doc_id)
        return {"target": "T", "name": "N"}

    def get_connection(self, document_class):
        RECORDER.record("get_connection", self, document_class)
        return Probe()

    def db_to_content(self, document_class, content):
        RECORDER.record("db_to_content", document_class, content)
        return "text"

    def content_to_dict(self, document_class, text, doc_dict):
        return {}

    def get(self, document_class, doc_id):
        RECORDER.record("get", document_class, doc_id)
        return {}


def prepare(recorder):
    recorder.reset()
    recorder.handlers["get_connection"] = lambda cls, document_class: Probe()
    recorder.handlers["db_to_content"] = lambda document_class, content: "text"


def first(recorder, *names):
    return next(call for call in recorder.raw if call[0] in names)


def observed_client(name, recorder, result):
    """The binding of a client method, read back from what its body did."""
    _, endpoint, _, project_name = first(recorder, "get_project_id_from_name")
    bound = {"self": endpoint, "project_name": project_name}
    if name in ("create_milestone", "update_milestone"):
        payload = recorder.payloads[0]
        bound["milestone_name"], bound["milestone_content"] = payload["title"], payload["description"]
        if name == "update_milestone":
            bound["state_event"] = payload.get("state_event", "")
    elif name == "on_milestone_validated":
        bound["milestone_name"] = first(recorder, "get_milestone_mr_name")[1]
    else:
        bound["milestone_name"] = first(recorder, "get_milestone_id_from_name")[4]
    return bound


def observed_engine(name, recorder, result):
    """The binding of an engine method, read back from what its body did."""
    _, cls, document_class = first(recorder, "get_connection")
    bound = {"cls": cls, ("_document_class" if name == "update" else "document_class"): document_class}
    if name == "create":
        bound["db_content"] = first(recorder, "db_to_content")[2]
        bound["doc_id"] = result
    elif name == "set":
        bound["doc_id"] = first(recorder, "id_to_dict")[1]
        bound["db_content"] = first(recorder, "db_to_content")[2]
    elif name == "update":
        bound["_doc_id"] = first(recorder, "id_to_dict")[1]
        merged = first(recorder, "db_to_content")[2]
        bound["kwargs"] = {key: value for key, value in merged.items() if key not in ("target", "name")}
    elif name == "fetch":
        bound["args"] = tuple(call[1] for call in recorder.raw if call[0] == "id_to_dict")
    else:  # get, delete
        bound["doc_id"] = first(recorder, "id_to_dict", "get")[-1]
    return bound


def attempt(function, args, kwargs, generator=False):
    try:
        result = function(*args, **kwargs)
        if generator:
            items = list(result)
            return ("bound", items[0] if items and isinstance(items[0], dict) else result)
        return ("bound", result)
    except TypeError as error:
        return (TypeError, str(error))


EXTRA_NAMES = ["extra", "self", "cls", "args", "kwargs", "doc_id", "document_class", "project_name"]


@st.composite
def call_shapes(draw, params):
    """Any shape, or one close to a fitting one: some leading parameters by position, some
    of the rest by keyword, perhaps one name too many."""
    pool = sorted(set(params) | set(EXTRA_NAMES))
    if draw(st.booleans()):
        count = draw(st.integers(0, len(params) + 2))
        names = draw(st.lists(st.sampled_from(pool), unique=True, max_size=4))
    else:
        count = draw(st.integers(0, len(params)))
        names = draw(st.permutations(params[count:]))
        names = names[: draw(st.integers(max(0, len(names) - 1), len(names)))]
        if draw(st.integers(0, 3)) == 0:
            names.append(draw(st.sampled_from(pool).filter(lambda name: name not in names)))
    fresh = draw(st.booleans())  # keyword names equal to, not identical with, the parameter names
    args = [Tok(f"p{i}") for i in range(count)]
    kwargs = {("".join(list(name)) if fresh else name): Tok(f"k-{name}") for name in names}
    return args, kwargs


def client_forms(name):
    native = vars(ostrel.GitlabMilestoneEngineClient)[name]
    python = vars(ref.GitlabMilestoneEngineClient)[name]
    receiver = Tok("receiver")
    return {
        "through-the-class": (native, python, None),
        "through-an-instance": (native.__get__(receiver), python.__get__(receiver), None),
    }


def engine_forms(name):
    native_cm = vars(ostrel.GitlabMilestoneEngine)[name]
    python_cm = vars(ref.GitlabMilestoneEngine)[name]
    Sub = type("Sub", (ostrel.GitlabMilestoneEngine,), {})
    return {
        "through-the-class": (
            getattr(ostrel.GitlabMilestoneEngine, name),
            getattr(ref.GitlabMilestoneEngine, name),
            ostrel.GitlabMilestoneEngine,
        ),
        "through-an-instance": (
            getattr(ostrel.GitlabMilestoneEngine(), name),
            getattr(ref.GitlabMilestoneEngine(), name),
            ostrel.GitlabMilestoneEngine,
        ),
        "classmethod-bound-to-a-subclass": (
            classmethod(native_cm.__func__).__get__(None, Sub),
            classmethod(python_cm.__func__).__get__(None, Sub),
            Sub,
        ),
        "unbound-function": (native_cm.__func__, python_cm.__func__, None),
    }


CASES = [("client", name, form) for name in ref.CLIENT_METHODS for form in client_forms(name)] + [
    ("engine", name, form) for name in ref.ENGINE_METHODS for form in engine_forms(name)
]


@pytest.mark.parametrize("kind, name, form", CASES)
@settings(max_examples=120, deadline=None, suppress_health_check=[HealthCheck.function_scoped_fixture])
@given(data=st.data())
def test_binding_matches_cpython(recorder, kind, name, form, data):
    forms = client_forms(name) if kind == "client" else engine_forms(name)
    native, python, bound_class = forms[form]
    raw = (
        vars(ostrel.GitlabMilestoneEngineClient)[name]
        if kind == "client"
        else vars(ostrel.GitlabMilestoneEngine)[name].__func__
    )
    code = raw.__code__
    params = list(code.co_varnames[: code.co_argcount])
    receiver_bound = form != "unbound-function" if kind == "engine" else form == "through-an-instance"
    if receiver_bound:
        params = params[1:]  # self or cls is already bound
    args, kwargs = data.draw(call_shapes(params))
    generator = name == "fetch"

    expected = attempt(python, args, dict(kwargs), generator)
    prepare(recorder)
    got = attempt(native, args, dict(kwargs), generator)

    if expected[0] is TypeError:
        assert got == expected
        assert recorder.calls == []
        return
    assert got[0] == "bound", got
    binding = dict(expected[1])
    observed = (observed_client if kind == "client" else observed_engine)(name, recorder, got[1])
    if name == "update_milestone":
        del binding["kwargs"]  # accepted and not used: nothing shows them
    if bound_class is not None:
        assert observed.pop("cls") is bound_class
        binding.pop("cls")
    assert observed.keys() == binding.keys()
    for key, value in binding.items():
        if isinstance(value, dict):
            assert observed[key] == value and all(observed[key][k] is v for k, v in value.items())
        elif isinstance(value, tuple):
            assert len(observed[key]) == len(value) and all(a is b for a, b in zip(observed[key], value))
        else:
            assert observed[key] is value, key


class TestNamedCases:
    """The shapes that the framework and the issue engine rely on, spelled out."""

    @pytest.mark.parametrize(
        "name", ["create_milestone", "get_milestone", "delete_milestone", "on_milestone_validated"]
    )
    def test_client_methods_other_than_update_reject_extra_keywords(self, name):
        function = getattr(ostrel.GitlabMilestoneEngineClient(), name)
        args = ("p", "m", "c")[: function.__func__.__code__.co_argcount - 1]
        with pytest.raises(TypeError) as caught:
            function(*args, validated=True)
        assert (
            str(caught.value) == f"GitlabMilestoneEngineClient.{name}() got an unexpected keyword argument 'validated'"
        )

    def test_update_milestone_accepts_extra_keywords(self, recorder):
        assert ostrel.GitlabMilestoneEngineClient().update_milestone("p", "m", "c", "", validated=True) is None

    @pytest.mark.parametrize(
        "call, message",
        [
            (
                lambda: ostrel.GitlabMilestoneEngine.get(None),
                "GitlabMilestoneEngine.get() missing 1 required positional argument: 'doc_id'",
            ),
            (
                lambda: ostrel.GitlabMilestoneEngine.create(None, {}, None, None),
                "GitlabMilestoneEngine.create() takes from 3 to 4 positional arguments but 5 were given",
            ),
            (
                lambda: ostrel.GitlabMilestoneEngine.delete(None, "x", doc_id="y"),
                "GitlabMilestoneEngine.delete() got multiple values for argument 'doc_id'",
            ),
            (
                lambda: ostrel.GitlabMilestoneEngine.update(None, "x", cls=1),
                "GitlabMilestoneEngine.update() got multiple values for argument 'cls'",
            ),
            (
                lambda: ostrel.GitlabMilestoneEngine.fetch(None, args=()),
                "GitlabMilestoneEngine.fetch() got an unexpected keyword argument 'args'",
            ),
            (
                lambda: ostrel.GitlabMilestoneEngine.fetch(),
                "GitlabMilestoneEngine.fetch() missing 1 required positional argument: 'document_class'",
            ),
            (
                lambda: ostrel.GitlabMilestoneEngineClient.get_milestone(),
                "GitlabMilestoneEngineClient.get_milestone() missing 3 required positional arguments: "
                "'self', 'project_name', and 'milestone_name'",
            ),
            (
                lambda: ostrel.GitlabMilestoneEngineClient().get_milestone("p", "m", "x"),
                "GitlabMilestoneEngineClient.get_milestone() takes 3 positional arguments but 4 were given",
            ),
        ],
    )
    def test_messages(self, recorder, call, message):
        with pytest.raises(TypeError) as caught:
            call()
        assert str(caught.value) == message
        assert recorder.calls == []
