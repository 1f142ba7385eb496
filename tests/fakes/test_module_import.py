"""Loading each engine module, as every module loads alike: its entry called without a package
context, the sibling modules it loads before any class of its own (and reuses when they are
in), the imports its body makes, the names it binds, an import that fails and leaves nothing
behind, what each class statement writes into and reads from its namespace, and what it takes
from a namespace handed out already filled (compared with the module's Python twins, the
*_reference.py files). The modules of the engine table (tests/engines.py) drive it; each row
says only what differs. What a module does on its own when it loads is in its own import file;
how the runtime enters a module, imports and runs a class statement is in the runtime suite
(tests/runtime/test_module_entry.py).

A native module runs its body once per process, so every situation here gets a fresh
interpreter with stand-ins of its own (import_child.py).
"""

import typing

import pytest

import engines
from import_child import (
    ENGINE,
    HEAD,
    HEAD_WITH_DOC,
    ISSUE_CLASSES,
    MILESTONE_CLASSES,
    OSTREL,
    PACKAGE,
    TOLVAR,
    built_classes,
    class_statements,
    client_body,
    engine_attributes,
    engine_methods,
    failed_import,
    imports_made,
    run_child,
)
from surface_checks import function_of, reference_of

PALOMET = "norv_quib_engine_gitlab.palomet"
FENNICK = "norv_quib_engine_gitlab.fennick"
CORRAB = "norv_quib_engine_gitlab.corrab"

DISCUSSION_CLASSES = [
    "GitlabDiscussionEngineClient",
    "GitlabIssueDiscussionEngineClient",
    "GitlabDiscussionEngine",
    "GitlabIssueDiscussionEngine",
]
NOTE_CLASSES = [
    "GitlabDiscussionNoteEngineClient",
    "GitlabIssueDiscussionNoteEngineClient",
    "GitlabDiscussionNoteEngine",
    "GitlabIssueDiscussionNoteEngine",
]
WIKI_CLASSES = ["GitlabWikiEngineClient", "GitlabWikiEngine"]


def own(name, fromlist=None):
    """An import statement of the body: [name, with the module's globals, without locals, fromlist, level]."""
    return [name, True, True, fromlist, 0]


# what the interpreter itself imports for `from typing import Type` and `from functools import ...`
DIRECT = [["typing", False, False, [], 0], ["functools", False, False, [], 0]]
BASE = own(ENGINE, ["GitlabEngineParam", "GitlabEngineClient", "GitlabEngine"])


class Module:
    """One engine module: its classes with their bases, the namespace traffic of each class
    statement, the imports its body makes and the names it binds before its classes, the sibling
    module it loads first (with the classes that brings and one it takes from it), and the ways
    its import can fail."""

    def __init__(self, path, classes, bodies, imports, names, failures, sibling=None):
        self.path, self.name = path, path.rpartition(".")[2]
        self.engines = [row.engine_name for row in engines.engines_of(self.name)]
        self.class_entries = classes
        self.classes = [entry[0] for entry in classes]
        self.bodies, self.imports, self.names, self.failures = bodies, imports, names, failures
        # (module, the classes a fresh import of it builds, the class this module takes from it)
        self.sibling = sibling
        # what is loaded before the body's imports are recorded: the sibling and what it loads
        self.loaded = {None: [], OSTREL: [OSTREL], TOLVAR: [OSTREL, TOLVAR]}[sibling[0] if sibling else None]

    def __repr__(self):
        return self.name


def texts(count):
    return ["str"] * count


OSTREL_MODULE_BLOCKED = (
    'sys.modules["norv_quib_engine_gitlab.ostrel"] = None',
    "ModuleNotFoundError",
    "import of norv_quib_engine_gitlab.ostrel halted; None in sys.modules",
    [],
)
NO_ENGINE = (
    "del norv_engine.Engine",
    "ImportError",
    "cannot import name 'Engine' from 'norv_engine' (unknown location)",
    [],
)

# the discussion and note modules stand on the issue module alike
ON_ISSUES_IMPORTS = [
    *DIRECT,
    own("urllib.parse"),
    own("requests"),
    own("norv_engine", ["BaseDocument"]),
    own("norv_engine", ["Engine"]),
    BASE,
    own(TOLVAR, ["GitlabIssueEngineClient"]),
]
ON_ISSUES_NAMES = [
    "Type",
    "lru_cache",
    "urllib",
    "requests",
    "BaseDocument",
    "Engine",
    "GitlabEngineParam",
    "GitlabEngineClient",
    "GitlabEngine",
    "GitlabIssueEngineClient",
]
ON_ISSUES_FAILURES = {
    "issue module blocked": (
        'sys.modules["norv_quib_engine_gitlab.tolvar"] = None',
        "ModuleNotFoundError",
        "import of norv_quib_engine_gitlab.tolvar halted; None in sys.modules",
        [],
    ),
    "issue module without the client": (
        'sys.modules["norv_quib_engine_gitlab.tolvar"] = types.ModuleType("norv_quib_engine_gitlab.tolvar")',
        "ImportError",
        "cannot import name 'GitlabIssueEngineClient' from 'norv_quib_engine_gitlab.tolvar' (unknown location)",
        [],
    ),
    # the milestone module fails inside the issue module's body
    "milestone module blocked": OSTREL_MODULE_BLOCKED,
    "framework without Engine": NO_ENGINE,
}


OWN = [
    Module(
        OSTREL,
        classes=[["GitlabMilestoneEngineClient", ["GitlabEngineClient"]], ["GitlabMilestoneEngine", ["GitlabEngine"]]],
        bodies={
            "GitlabMilestoneEngineClient": HEAD
            + client_body(
                ("create_milestone", texts(3)),
                ("update_milestone", texts(4)),
                ("get_milestone", texts(2)),
                ("delete_milestone", texts(2)),
                ("on_milestone_validated", texts(2)),
            ),
            "GitlabMilestoneEngine": HEAD_WITH_DOC
            + engine_attributes("GitlabMilestoneEngineClient")
            + engine_methods(),
        },
        imports=[
            own("json"),
            *DIRECT,
            own("urllib.parse"),
            own("requests"),
            own("norv_engine", ["BaseDocument"]),
            BASE,
        ],
        names=[
            "json",
            "Type",
            "lru_cache",
            "urllib",
            "requests",
            "BaseDocument",
            "GitlabEngineParam",
            "GitlabEngineClient",
            "GitlabEngine",
        ],
        failures={},
    ),
    Module(
        TOLVAR,
        classes=[
            ["GitlabIssueEngineClient", ["GitlabEngineClient"]],
            ["GitlabIssueEngine", ["GitlabEngine"]],
            ["GitlabSubIssueEngineClient", ["GitlabIssueEngineClient"]],
            ["GitlabMilestoneIssueEngineClient", ["GitlabSubIssueEngineClient"]],
            ["GitlabMilestoneIssueEngine", ["GitlabIssueEngine"]],
        ],
        bodies={
            "GitlabIssueEngineClient": HEAD
            + client_body(
                ("create_issue", texts(3)),
                ("update_issue", texts(4)),
                ("get_issue", texts(2)),
                ("delete_issue", texts(2)),
                ("on_issue_validated", texts(2)),
            ),
            "GitlabIssueEngine": HEAD_WITH_DOC
            + engine_attributes("GitlabIssueEngineClient")
            + [["set", "state_map"]]
            + engine_methods(),
            "GitlabSubIssueEngineClient": HEAD_WITH_DOC + client_body(("create_sub_issue", texts(4))),
            "GitlabMilestoneIssueEngineClient": HEAD_WITH_DOC
            + client_body(("create_sub_issue", texts(4)), ("delete_issue", texts(2))),
            "GitlabMilestoneIssueEngine": HEAD_WITH_DOC
            + engine_attributes("GitlabMilestoneIssueEngineClient")
            + engine_methods(["create"]),
        },
        imports=[
            own("json"),
            *DIRECT,
            own("urllib.parse"),
            own("requests"),
            own("norv_engine", ["BaseDocument"]),
            BASE,
            own(OSTREL, ["GitlabMilestoneEngineClient"]),
        ],
        names=[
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
        ],
        failures={
            # a milestone module that cannot be imported at all
            "blocked": OSTREL_MODULE_BLOCKED,
            # a milestone module without the client class
            "without the client": (
                'sys.modules["norv_quib_engine_gitlab.ostrel"] = types.ModuleType("norv_quib_engine_gitlab.ostrel")',
                "ImportError",
                "cannot import name 'GitlabMilestoneEngineClient' from 'norv_quib_engine_gitlab.ostrel' "
                "(unknown location)",
                [],
            ),
        },
        sibling=(OSTREL, MILESTONE_CLASSES, "GitlabMilestoneEngineClient"),
    ),
    Module(
        PALOMET,
        classes=[
            ["GitlabDiscussionEngineClient", ["GitlabEngineClient"]],
            ["GitlabIssueDiscussionEngineClient", ["GitlabDiscussionEngineClient"]],
            ["GitlabDiscussionEngine", ["GitlabEngine"]],
            ["GitlabIssueDiscussionEngine", ["GitlabDiscussionEngine"]],
        ],
        bodies={
            "GitlabDiscussionEngineClient": HEAD
            + client_body(
                ("create_discussion", texts(3)), ("get_discussion", texts(3)), ("update_discussion", texts(4))
            ),
            "GitlabIssueDiscussionEngineClient": HEAD
            + [["get", "classmethod"], ["get", "lru_cache"]]
            + client_body(("get_discussion_note_id", ["str", "str", "int", "int", "str", "int"]))
            + client_body(
                ("create_discussion", texts(3)),
                ("update_discussion", texts(4)),
                ("get_discussion", texts(3)),
                ("delete_discussion", ["str", "str", "int"]),
            ),
            "GitlabDiscussionEngine": HEAD_WITH_DOC,
            "GitlabIssueDiscussionEngine": HEAD_WITH_DOC
            + engine_attributes("GitlabIssueDiscussionEngineClient")
            + engine_methods(),
        },
        imports=ON_ISSUES_IMPORTS,
        names=ON_ISSUES_NAMES,
        failures={
            **ON_ISSUES_FAILURES,
            # the memo cannot be made: the client layer before it stays built
            "lru_cache refused": (
                'PRESET["lru_cache"] = lambda maxsize: 1 / 0',
                "ZeroDivisionError",
                "division by zero",
                MILESTONE_CLASSES + ISSUE_CLASSES + ["GitlabDiscussionEngineClient"],
            ),
        },
        sibling=(TOLVAR, MILESTONE_CLASSES + ISSUE_CLASSES, "GitlabIssueEngineClient"),
    ),
    Module(
        FENNICK,
        classes=[
            ["GitlabDiscussionNoteEngineClient", ["GitlabEngineClient"]],
            ["GitlabIssueDiscussionNoteEngineClient", ["GitlabDiscussionNoteEngineClient"]],
            ["GitlabDiscussionNoteEngine", ["GitlabEngine"]],
            ["GitlabIssueDiscussionNoteEngine", ["GitlabDiscussionNoteEngine"]],
        ],
        bodies={
            "GitlabDiscussionNoteEngineClient": HEAD
            + client_body(
                ("create_note", texts(4)),
                ("get_note", ["str", "str", "str", "int"]),
                ("update_note", ["str", "str", "str", "int", "str"]),
            ),
            "GitlabIssueDiscussionNoteEngineClient": HEAD
            + client_body(
                ("create_note", texts(4)),
                ("update_note", ["str", "str", "str", "int", "str"]),
                ("get_note", ["str", "str", "str", "int"]),
                ("delete_note", ["str", "str", "str", "int"]),
            ),
            "GitlabDiscussionNoteEngine": HEAD_WITH_DOC,
            "GitlabIssueDiscussionNoteEngine": HEAD_WITH_DOC
            + engine_attributes("GitlabIssueDiscussionNoteEngineClient")
            + engine_methods(),
        },
        imports=ON_ISSUES_IMPORTS,
        names=ON_ISSUES_NAMES,
        failures=ON_ISSUES_FAILURES,
        sibling=(TOLVAR, MILESTONE_CLASSES + ISSUE_CLASSES, "GitlabIssueEngineClient"),
    ),
    Module(
        CORRAB,
        classes=[["GitlabWikiEngineClient", ["GitlabEngineClient"]], ["GitlabWikiEngine", ["Engine"]]],
        bodies={
            "GitlabWikiEngineClient": HEAD
            + client_body(
                ("get_branch_name", ["int", "str"]),
                ("create_wiki", texts(4)),
                ("update_wiki", texts(4)),
                ("get_wiki", texts(3)),
                ("delete_wiki", texts(3)),
            ),
            "GitlabWikiEngine": HEAD_WITH_DOC + engine_attributes("GitlabWikiEngineClient") + engine_methods(),
        },
        imports=[
            *DIRECT,
            own("urllib.parse"),
            own("requests"),
            own("norv_engine", ["BaseDocument"]),
            own("norv_engine", ["Engine"]),
            own(ENGINE, ["GitlabEngineParam", "GitlabEngineClient"]),
        ],
        names=[
            "Type",
            "lru_cache",
            "urllib",
            "requests",
            "BaseDocument",
            "Engine",
            "GitlabEngineParam",
            "GitlabEngineClient",
        ],
        failures={
            "no requests": (
                'sys.modules["requests"] = None',
                "ModuleNotFoundError",
                "import of requests halted; None in sys.modules",
                [],
                ["Type", "lru_cache", "urllib"],
            ),
            "a framework without Engine": (*NO_ENGINE, ["Type", "lru_cache", "urllib", "requests", "BaseDocument"]),
            "a base module without the client": (
                "del engine.GitlabEngineClient",
                "ImportError",
                "cannot import name 'GitlabEngineClient' from 'norv_quib_engine_gitlab.engine' (unknown location)",
                [],
                ["Type", "lru_cache", "urllib", "requests", "BaseDocument", "Engine", "GitlabEngineParam"],
            ),
            "a namespace that is no mapping": (
                "Meta.__prepare__ = classmethod(lambda mcls, name, bases, **k: 5 if name == 'GitlabWikiEngine' "
                "else {})",
                "TypeError",
                "Meta.__prepare__() must return a mapping, not int",
                ["GitlabWikiEngineClient"],
                [
                    "Type",
                    "lru_cache",
                    "urllib",
                    "requests",
                    "BaseDocument",
                    "Engine",
                    "GitlabEngineParam",
                    "GitlabEngineClient",
                    "GitlabWikiEngineClient",
                ],
            ),
        },
    ),
]
OWN = engines.covering({m.name: m for m in OWN}, what="module")
MODULES = [OWN[name] for name in engines.MODULES]
WITH_SIBLING = [m for m in MODULES if m.sibling]
# each case: setup, error type, message, the classes built, and (where given) the names the module bound
FAILURES = [
    pytest.param(m, *case, *[None] * (5 - len(case)), id=f"{m.name}-{case_id}")
    for m in MODULES
    for case_id, case in m.failures.items()
]


# --- the entry ----------------------------------------------------------------------------------


@pytest.mark.parametrize("m", MODULES, ids=repr)
def test_the_entry_called_without_a_package_context_names_the_module_by_its_own_name(tmp_path, m):
    seen = run_child(
        tmp_path,
        f"""
        import ctypes, importlib.util
        path = importlib.util.find_spec({m.path!r}).origin
        entry = getattr(ctypes.PyDLL(path), "PyInit_{m.name}")
        entry.restype = ctypes.py_object
        m = entry()
        emit([m.__name__, m.__package__, sys.modules.get({m.name!r}) is m,
              [getattr(m, name).__module__ for name in {m.engines!r}], {m.path!r} in sys.modules])
        """,
    )
    assert seen == [m.name, None, True, [m.name] * len(m.engines), False]


# --- the sibling modules a module loads first -------------------------------------------------


@pytest.mark.parametrize("m", WITH_SIBLING, ids=repr)
def test_a_fresh_process_loads_the_sibling_modules_before_any_class_of_its_own(tmp_path, m):
    sibling, sibling_classes, taken = m.sibling
    seen = run_child(
        tmp_path,
        f"""
        assert {sibling!r} not in sys.modules
        import {m.path} as module
        emit({{"log": LOG, "same": module.{taken} is sys.modules[{sibling!r}].{taken}}})
        """,
    )
    assert built_classes(seen["log"]) == sibling_classes + m.classes
    assert seen["same"]


@pytest.mark.parametrize("m", WITH_SIBLING, ids=repr)
def test_an_already_loaded_sibling_module_is_reused_not_run_again(tmp_path, m):
    sibling, sibling_classes, taken = m.sibling
    seen = run_child(
        tmp_path,
        f"""
        import {sibling} as sibling
        before = list(LOG)
        import {m.path} as module
        emit({{"before": before, "after": LOG[len(before):], "same": module.{taken} is sibling.{taken}}})
        """,
    )
    assert built_classes(seen["before"]) == sibling_classes
    assert built_classes(seen["after"]) == m.classes
    assert seen["same"]


# --- imports and names ------------------------------------------------------------------------


@pytest.mark.parametrize("m", MODULES, ids=repr)
def test_the_body_imports_exactly_its_modules_in_source_order_and_no_other_sibling(tmp_path, m):
    # The siblings are loaded beforehand, so each import shows up once, as the body makes it;
    # the body's own statements pass the module's globals, no locals and level 0.
    seen = imports_made(tmp_path, m.path, loaded=m.loaded)
    assert seen["calls"] == m.imports
    assert seen["siblings"] == []


@pytest.mark.parametrize("m", MODULES, ids=repr)
def test_module_names_after_import(tmp_path, m):
    # each name the body binds is the object it imported: the stand-ins, the standard library's,
    # or the class of the sibling module
    seen = run_child(
        tmp_path,
        f"""
        import {m.path} as module
        sources = {{"json": json, "Type": typing.Type, "lru_cache": functools.lru_cache, "urllib": urllib,
                   "requests": requests, "BaseDocument": BaseDocument, "Engine": Engine,
                   "GitlabEngineParam": GitlabEngineParam, "GitlabEngineClient": GitlabEngineClient,
                   "GitlabEngine": GitlabEngine}}
        siblings = [sys.modules[name] for name in sys.modules if name.startswith("{PACKAGE}.")]
        def source_of(name):
            if name in sources:
                return sources[name]
            return next(vars(s)[name] for s in siblings if s is not module and name in vars(s))
        own = [k for k in vars(module) if not (k.startswith("__") and k.endswith("__"))]
        emit({{"own": own, "name": module.__name__, "package": module.__package__, "doc": module.__doc__,
              "urllib_parse": module.urllib.parse is urllib.parse,
              "imported": {{k: getattr(module, k) is source_of(k) for k in own[:{len(m.names)}]}}}})
        """,
    )
    assert seen["own"] == m.names + m.classes
    assert (seen["name"], seen["package"], seen["doc"]) == (m.path, PACKAGE, None)
    assert seen["urllib_parse"]
    assert seen["imported"] == {name: True for name in m.names}


# --- a failing import -------------------------------------------------------------------------


@pytest.mark.parametrize("m, setup, error, message, built, bound", FAILURES)
def test_a_failing_step_fails_the_import_and_leaves_no_module(tmp_path, m, setup, error, message, built, bound):
    seen = failed_import(tmp_path, m.path, setup)
    assert (seen["error"], seen["message"]) == (error, message)
    assert built_classes(seen["log"]) == built
    if bound is not None:
        assert seen["bound"] == bound
    assert not seen["left"]


# --- class statements -------------------------------------------------------------------------


@pytest.mark.parametrize("m", MODULES, ids=repr)
def test_each_class_statement_writes_and_reads_its_namespace_in_source_order(tmp_path, m):
    bodies, classes = class_statements(tmp_path, m.path)
    sibling_classes = m.sibling[1] if m.sibling else []
    assert {name: body for name, body in bodies.items() if name not in sibling_classes} == m.bodies
    # plain class bases resolve to themselves: no __orig_bases__ anywhere
    assert all(["set", "__orig_bases__"] not in body for body in bodies.values())
    assert [entry for entry in classes if entry[0] not in sibling_classes] == m.class_entries


# A stand-in for each name a class body reads by name rather than defines: the decorator, the
# annotation names, and the engine attributes' values ("connector" stands for each engine's
# connector class). Each case presets some of them; the twins say what CPython makes of them.
STAND_INS = {
    "classmethod": "recording_classmethod",
    "str": "StrMark",
    "int": "IntMark",
    "dict": "DictMark",
    "BaseDocument": "DocMark",
    "GitlabEngineParam": "'param from the namespace'",
    "connector": "'connector from the namespace'",
}
PRESETS = [pytest.param(m, tuple(STAND_INS), id=f"{m.name}-every name") for m in MODULES] + [
    pytest.param(
        OWN["tolvar"],
        ("classmethod", "str", "dict", "BaseDocument", "GitlabEngineParam"),
        id="tolvar-its connector from the module",
    ),
    pytest.param(
        OWN["fennick"],
        ("classmethod", "str", "int", "BaseDocument", "connector"),
        id="fennick-its engine parameter from the module",
    ),
    pytest.param(
        OWN["corrab"],
        ("classmethod", "str", "int", "dict", "GitlabEngineParam"),
        id="corrab-BaseDocument and its connector from the module",
    ),
]


def shown(value, preset):
    """A twin's annotation or engine attribute as the child shows it, its names preset or not."""
    if typing.get_origin(value) is type:
        return f"Type[{shown(typing.get_args(value)[0], preset)}]"
    name = value.__name__
    return STAND_INS[name].strip("'") if name in preset else name


@pytest.mark.parametrize("m, preset", PRESETS)
def test_namespace_entries_stand_in_for_classmethod_the_annotation_names_and_the_engine_attributes(tmp_path, m, preset):
    # A metaclass may hand out a namespace that already holds these names: the class body then
    # uses them, as a Python class body would, and reads no module global of those names.
    twins = reference_of(m.name).TWINS
    methods = reference_of(m.name).METHODS
    engines = [name for name in m.classes if "engine_param" in vars(twins[name])]
    connectors = [vars(twins[name])["engine_connector"].__name__ for name in engines]
    entries = [f"{name!r}: {STAND_INS[name]}" for name in preset if name != "connector"]
    entries += [f"{name!r}: {STAND_INS['connector']}" for name in connectors if "connector" in preset]
    seen = run_child(
        tmp_path,
        f"""
        wrapped = []
        class StrMark: pass
        class IntMark: pass
        class DictMark: pass
        class DocMark: pass
        def recording_classmethod(function):
            wrapped.append(function.__qualname__)
            return classmethod(function)
        PRESET.update({{{", ".join(entries)}}})
        import {m.path} as module
        def shown(value):
            if typing.get_origin(value) is type:
                return f"Type[{{shown(typing.get_args(value)[0])}}]"
            return value.__name__ if isinstance(value, type) else value
        def annotations_of(cls, name):
            attribute = vars(cls)[name]
            return (attribute.__func__ if isinstance(attribute, classmethod) else attribute).__annotations__
        annotations = {{f"{{c}}.{{n}}": {{k: shown(v) for k, v in annotations_of(getattr(module, c), n).items()}}
                       for c, n in {methods!r}}}
        emit({{"wrapped": [q for q in wrapped if q.split(".")[0] in {m.classes!r}], "annotations": annotations,
              "engines": [[shown(getattr(module, e).engine_connector_class), shown(getattr(module, e).engine_connector)]
                          for e in {engines!r}]}})
        """,
    )
    classmethods = [f"{c}.{n}" for c, n in methods if isinstance(vars(twins[c])[n], classmethod)]
    assert seen["wrapped"] == (classmethods if "classmethod" in preset else [])
    assert seen["annotations"] == {
        f"{c}.{n}": {k: shown(v, preset) for k, v in function_of(twins[c], n).__annotations__.items()}
        for c, n in methods
    }
    connector = STAND_INS["connector"].strip("'") if "connector" in preset else None
    assert seen["engines"] == [
        [shown(vars(twins[e])["engine_connector_class"], preset), connector or name]
        for e, name in zip(engines, connectors)
    ]
