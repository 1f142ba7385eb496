"""The code object of a native function is made when it is first asked for, not at import.

Each case runs in a fresh interpreter, so that nothing has asked for any code object yet: what
the first access answers must be what a code object made with the function would have been,
whatever was done to the function in between."""

import pytest

import engines
from import_child import run_child

# Every native function of the module's classes, found without touching `__code__`: the
# method itself, the function inside a classmethod, or the one an lru_cache wraps.
FUNCTIONS = """
import inspect
def native_functions(module):
    found = []
    for cls in vars(module).values():
        if not isinstance(cls, type) or cls.__module__ != module.__name__:
            continue
        for name, value in vars(cls).items():
            value = getattr(value, "__func__", value)
            value = getattr(value, "__wrapped__", value)
            if type(value).__name__ == "function" and type(value) is not type(native_functions):
                found.append(value)
    return found
"""

# every engine module: its functions plain, under classmethod and under an lru_cache
MODULES = [f"{engines.PACKAGE}.{name}" for name in engines.MODULES]


@pytest.mark.parametrize("module", MODULES)
def test_first_access_answers_the_code_the_function_was_made_with(tmp_path, module):
    seen = run_child(
        tmp_path,
        FUNCTIONS
        + f"""
import {module} as module
functions = native_functions(module)
made = [(f.__name__, f.__qualname__, f.__module__) for f in functions]
for f in functions:  # renamed before anything asked for the code
    f.__name__, f.__qualname__, f.__module__ = "renamed", "Other.renamed", "elsewhere"
codes = [f.__code__ for f in functions]
emit({{"made": made,
       "codes": [[c.co_name, c.co_qualname, c.co_filename] for c in codes],
       "same": [f.__code__ is c for f, c in zip(functions, codes)],
       "argcounts": [[c.co_argcount, c.co_nlocals, len(c.co_varnames)] for c in codes]}})
""",
    )
    assert seen["made"], "no native function found"
    assert seen["codes"] == [[name, qualname, module_name] for name, qualname, module_name in seen["made"]]
    assert all(seen["same"])
    assert all(argcount <= nlocals == names for argcount, nlocals, names in seen["argcounts"])


def test_signature_and_refused_assignment_on_first_access(tmp_path):
    seen = run_child(
        tmp_path,
        """
import inspect
from norv_quib_engine_gitlab import ostrel
client = vars(ostrel.GitlabMilestoneEngineClient)
signatures = {name: str(inspect.signature(client[name]))
              for name in ("get_milestone", "update_milestone")}
refused = []
for action in (lambda f: setattr(f, "__code__", (lambda: 0).__code__), lambda f: delattr(f, "__code__")):
    function = vars(ostrel.GitlabMilestoneEngineClient)["delete_milestone"]
    try:
        action(function)
    except AttributeError as error:
        refused.append(str(error))
emit({"signatures": signatures, "refused": refused,
      "kept": vars(ostrel.GitlabMilestoneEngineClient)["delete_milestone"].__code__.co_name})
""",
    )
    assert seen["signatures"] == {
        "get_milestone": "(self, project_name: str, milestone_name: str)",
        "update_milestone": "(self, project_name: str, milestone_name: str, milestone_content: str, "
        "state_event: str = '', **kwargs)",
    }
    assert seen["refused"] == ["readonly attribute", "readonly attribute"]
    assert seen["kept"] == "delete_milestone"


def test_a_generator_made_first_shares_the_code_asked_for_later(tmp_path):
    seen = run_child(
        tmp_path,
        """
from norv_quib_engine_gitlab import ostrel
engine = ostrel.GitlabMilestoneEngine
generator = engine.fetch(object)  # made, never started: nothing but the code is asked for
fetch = vars(engine)["fetch"].__func__
emit({"same": generator.gi_code is fetch.__code__, "qualname": generator.gi_code.co_qualname,
      "flags": bool(generator.gi_code.co_flags & 0x20)})
""",
    )
    assert seen == {"same": True, "qualname": "GitlabMilestoneEngine.fetch", "flags": True}
