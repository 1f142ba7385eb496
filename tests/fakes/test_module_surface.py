"""What every engine module's classes and function objects share from Python, compared with
what CPython makes of the same class statements (each module's twins: milestone_reference.py,
issue_reference.py, discussion_reference.py, note_reference.py, wiki_reference.py). The modules
of the engine table (tests/engines.py) drive it, with the engine classes, parameters and
connectors the table names; each row adds only what differs: the module's twins, which client
methods are class methods, and which documentation texts are its own rather than its twin's.
What a module shows on its own is in its own surface file.
"""

import inspect
import re
import weakref

import pytest

import engines
from surface_checks import check_refusals, function_of, reference_of

CO_VARARGS, CO_VARKEYWORDS, CO_GENERATOR = inspect.CO_VARARGS, inspect.CO_VARKEYWORDS, inspect.CO_GENERATOR


class Module:
    """One engine module of the table: the module, its twins (a reference module with TWINS,
    OWN_METHODS, METHODS and ENGINES), each engine class's engine_param and connector class,
    and the client methods that are class methods (every engine method is one)."""

    def __init__(self, name, client_class_methods=(), own_texts=()):
        rows = engines.engines_of(name)
        self.name, self.module, self.reference = name, rows[0].module, reference_of(name)
        self.own_texts = set(own_texts)  # documentation texts that the module's own tests check
        self.engines = {row.engine_name: (row.param, row.client_name) for row in rows}
        assert set(self.engines) == self.reference.ENGINES
        self.class_methods = set(client_class_methods) | {
            (cls_name, method) for cls_name in self.engines for method in self.reference.OWN_METHODS[cls_name]
        }

    def __repr__(self):
        return self.name

    def pair(self, cls_name, name):
        """The native function and its twin."""
        return function_of(getattr(self.module, cls_name), name), function_of(self.reference.TWINS[cls_name], name)


# what differs from module to module
OWN = engines.covering(
    {
        "ostrel": dict(own_texts=["GitlabMilestoneEngine", "GitlabMilestoneEngineClient.create_milestone"]),
        "tolvar": {},
        "palomet": dict(client_class_methods=[("GitlabIssueDiscussionEngineClient", "get_discussion_note_id")]),
        "fennick": {},
        "corrab": {},
    },
    what="module",
)
MODULES = [Module(name, **OWN[name]) for name in engines.MODULES]

CLASSES = [pytest.param(m, cls_name, id=f"{m.name}-{cls_name}") for m in MODULES for cls_name in m.reference.TWINS]
ENGINES = [pytest.param(m, cls_name, id=f"{m.name}-{cls_name}") for m in MODULES for cls_name in m.engines]
METHODS = [
    pytest.param(m, cls_name, name, id=f"{m.name}-{cls_name}.{name}")
    for m in MODULES
    for cls_name, name in m.reference.METHODS
]


# --- classes ---------------------------------------------------------------------------------


@pytest.mark.parametrize("m, cls_name", CLASSES)
def test_names_bases_documentation_and_entries_match_cpython(m, cls_name):
    native, python = getattr(m.module, cls_name), m.reference.TWINS[cls_name]
    assert native.__name__ == native.__qualname__ == cls_name
    assert native.__module__ == m.module.__name__
    # the twins stand on twins: a base compares by name, and is the module's own class of that name
    assert [base.__name__ for base in native.__bases__] == [base.__name__ for base in python.__bases__]
    assert native.__bases__ == tuple(getattr(m.module, base.__name__) for base in python.__bases__)
    assert type(native) is type(python)
    if cls_name not in m.own_texts:
        assert vars(native).get("__doc__", "absent") == vars(python).get("__doc__", "absent")
    assert list(vars(native)) == list(vars(python))
    assert "__orig_bases__" not in vars(native)
    assert "__init__" not in vars(native)


@pytest.mark.parametrize("m, cls_name", ENGINES)
def test_engine_class_attributes(m, cls_name):
    param, connector = m.engines[cls_name]
    own = vars(getattr(m.module, cls_name))
    assert [key for key in own if key.startswith("engine_")] == [
        "engine_param",
        "engine_connector_class",
        "engine_connector",
    ]
    assert own["engine_param"] == param and type(own["engine_param"]) is str
    assert own["engine_connector_class"] is m.module.GitlabEngineParam
    assert own["engine_connector"] is getattr(m.module, connector)
    # a layer between the base engine and an engine sets none of them
    for layer in set(m.reference.TWINS) - set(m.engines):
        assert not {"engine_param", "engine_connector_class", "engine_connector"} & set(vars(getattr(m.module, layer)))


# --- function objects ------------------------------------------------------------------------


@pytest.mark.parametrize("m, cls_name, name", METHODS)
class TestFunctionObjects:
    def test_signature_matches_cpython(self, m, cls_name, name):
        native, python = m.pair(cls_name, name)
        assert str(inspect.signature(native)) == str(inspect.signature(python))
        assert inspect.signature(native) == inspect.signature(python)
        # and as reached through the class (a class method bound to it)
        reached = getattr(getattr(m.module, cls_name), name), getattr(m.reference.TWINS[cls_name], name)
        assert inspect.signature(reached[0]) == inspect.signature(reached[1])

    def test_attributes_match_cpython(self, m, cls_name, name):
        native, python = m.pair(cls_name, name)
        assert native.__name__ == python.__name__ == name
        assert native.__qualname__ == python.__qualname__ == f"{cls_name}.{name}"
        assert native.__module__ == m.module.__name__
        assert native.__globals__ is vars(m.module)
        if f"{cls_name}.{name}" not in m.own_texts:
            assert native.__doc__ == python.__doc__
        assert native.__defaults__ == python.__defaults__
        assert native.__kwdefaults__ is None and native.__closure__ is None
        assert list(native.__annotations__.items()) == list(python.__annotations__.items())
        assert type(native.__annotations__) is dict

    def test_kind_matches_cpython(self, m, cls_name, name):
        native_attr = vars(getattr(m.module, cls_name))[name]
        python_attr = vars(m.reference.TWINS[cls_name])[name]
        # our function type is not CPython's, but wrapped exactly where CPython's is
        assert (
            isinstance(native_attr, classmethod)
            == isinstance(python_attr, classmethod)
            == ((cls_name, name) in m.class_methods)
        )
        assert not isinstance(native_attr, staticmethod)
        native, python = m.pair(cls_name, name)
        assert inspect.isgeneratorfunction(native) == inspect.isgeneratorfunction(python) == (name == "fetch")

    def test_code_shape_matches_cpython(self, m, cls_name, name):
        native, python = m.pair(cls_name, name)
        native_code, python_code = native.__code__, python.__code__
        flags = CO_VARARGS | CO_VARKEYWORDS | CO_GENERATOR
        assert native_code.co_flags & flags == python_code.co_flags & flags
        assert native_code.co_argcount == python_code.co_argcount
        assert native_code.co_posonlyargcount == native_code.co_kwonlyargcount == 0
        assert (
            native_code.co_varnames[: native_code.co_nlocals] == python_code.co_varnames[: len(native_code.co_varnames)]
        )
        assert native_code.co_name == name and native_code.co_qualname == f"{cls_name}.{name}"
        assert inspect.isgeneratorfunction(getattr(getattr(m.module, cls_name), name)) == (name == "fetch")

    def test_repr_reads_like_a_function(self, m, cls_name, name):
        native = m.pair(cls_name, name)[0]
        assert re.fullmatch(rf"<function {cls_name}\.{name} at 0x[0-9a-f]+>", repr(native))

    def test_weak_references_and_hash(self, m, cls_name, name):
        native = m.pair(cls_name, name)[0]
        assert weakref.ref(native)() is native
        assert hash(native) == hash(native) and native == native


# --- calls that do not fit ---------------------------------------------------------------------


def outcome(action):
    """What `action()` raises (its type and text), or what it returned."""
    try:
        return ("ok", action())
    except Exception as error:  # noqa: BLE001 - compared with CPython's own
        return (type(error), str(error))


@pytest.mark.parametrize("m, cls_name, name", METHODS)
class TestCallErrors:
    def test_calls_that_do_not_fit_give_cpythons_type_errors(self, recorder, m, cls_name, name):
        check_refusals(getattr(m.module, cls_name), m.reference.TWINS[cls_name], name)
        assert recorder.calls == []

    def test_no_arguments_at_all(self, m, cls_name, name):
        native, python = m.pair(cls_name, name)
        assert outcome(native) == outcome(python)


# --- annotations and keywords ------------------------------------------------------------------


@pytest.mark.parametrize("m", MODULES, ids=repr)
def test_each_function_has_an_annotation_dictionary_of_its_own(m):
    dicts = [m.pair(cls_name, name)[0].__annotations__ for cls_name, name in m.reference.METHODS]
    assert len({id(d) for d in dicts}) == len(dicts)


# A client method of each module called with keywords alone, in another order than its
# parameters, and what shows where each went: the request it makes (its verb, the end of its URL
# and its form data), or its answer where it makes none.
KEYWORD_CALLS = [
    (
        "ostrel",
        "GitlabMilestoneEngineClient",
        "update_milestone",
        dict(milestone_content="text", project_name="proj", milestone_name="v1", state_event="close", extra=1),
        ("put", "/milestones/7", [("title", "v1"), ("description", "text"), ("state_event", "close")]),
    ),
    (
        "tolvar",
        "GitlabIssueEngineClient",
        "update_issue",
        dict(issue_content="text", project_name="proj", issue_name="Bug", state_event="close", extra=1),
        ("put", "/issues/5", [("title", "Bug"), ("description", "text"), ("state_event", "close")]),
    ),
    (
        "palomet",
        "GitlabIssueDiscussionEngineClient",
        "update_discussion",
        dict(discussion_content="text", discussion_id="d1", parent_name="Bug", project_name="proj"),
        ("put", "/issues/5/discussions/d1/notes/7", [("body", "text")]),
    ),
    (
        "fennick",
        "GitlabIssueDiscussionNoteEngineClient",
        "update_note",
        dict(note_content="text", note_id=7, discussion_id="d1", parent_name="Bug", project_name="proj"),
        ("put", "/issues/5/discussions/d1/notes/7", [("body", "text")]),
    ),
    (
        "corrab",
        "GitlabWikiEngineClient",
        "create_wiki",
        dict(wiki_content="text", wiki_version="main", wiki_path="Home", project_name="proj"),
        ("post", "/wikis", [("title", "Home"), ("content", "text")]),
    ),
    ("corrab", "GitlabWikiEngineClient", "get_branch_name", dict(wiki_version="main", issue_iid=3), "main"),
]
BY_MODULE = {m.name: m for m in MODULES}
assert {call[0] for call in KEYWORD_CALLS} == set(BY_MODULE)


@pytest.mark.parametrize(
    "m, cls_name, name, keywords, shown",
    [
        pytest.param(BY_MODULE[module], cls_name, name, keywords, shown, id=f"{module}-{cls_name}.{name}")
        for module, cls_name, name, keywords, shown in KEYWORD_CALLS
    ],
)
def test_arguments_bind_by_keyword_as_in_cpython(recorder, m, cls_name, name, keywords, shown):
    # the twin answers its binding: each keyword bound to its parameter, or to **kwargs
    bound = getattr(m.reference.TWINS[cls_name](), name)(**keywords)
    assert {key: bound[key] if key in bound else bound["kwargs"][key] for key in keywords} == keywords
    # the native client shows it in the request it makes (a discussion's first note is note 7)
    notes = engines.BY_NAME["discussion"].client.get_discussion_note_id
    notes.cache_clear()
    recorder.respond("get", 200, {"notes": [{"id": 7}]})
    answer = getattr(getattr(m.module, cls_name)(), name)(**keywords)
    notes.cache_clear()
    if isinstance(shown, tuple):
        verb, url_end, items = shown
        (sent,) = recorder.of("requests." + verb)
        assert sent[1].endswith(url_end) and sent[3] == items
    else:
        assert answer == shown
