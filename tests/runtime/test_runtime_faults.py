"""The runtime layer's pieces called directly, each held up against CPython doing the same:
the memo against functools.lru_cache, names made for one statement, calls with keyword
names, exception chaining against `raise ... from`, and the class statement against a real
`class` statement. Then the real framework module (identifiers, ConfigurationError) and a
module entry under memory exhaustion, each in an interpreter of its own.

The pieces are reached through the runtime probe (runtime_probe.cpp, built by conftest.py).
"""

import ast
import functools
import subprocess
import sys
import textwrap
import threading
import weakref

import pytest


def run_child(tmp_path, *pieces, path=()):
    """Runs the pieces of code (each indented on its own) in a fresh interpreter; returns
    what it reported with `report(...)`."""
    program = (
        f"import sys\nsys.path[:0] = {[str(p) for p in path]!r}\n"
        "def report(value):\n    print('REPORT', repr(value), flush=True)\n"
        + "".join(textwrap.dedent(piece) for piece in pieces)
    )
    done = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert done.returncode == 0, f"exit {done.returncode}\n{done.stdout}{done.stderr}"
    return [ast.literal_eval(line[len("REPORT ") :]) for line in done.stdout.splitlines() if line.startswith("REPORT ")]


# --- the memo ---------------------------------------------------------------------------------

# Calls in order; each is a hit or a miss of the calls before it. Whatever text a positional
# call carries, even one shaped like a marker, it never meets a keyword call's key.
MEMO_CALLS = [
    (("x",), {"key": "v"}),
    (("x", "key", "v"), {}),
    (("x", "\x01keywords", "key", "v"), {}),
    (("x", None, "key", "v"), {}),
    (("x",), {"key": "v"}),
    ((), {"a": 1, "b": 2}),
    ((), {"b": 2, "a": 1}),
    ((1, "x"), {}),
    ((1.0, "x"), {}),
    (("x", "key", "v"), {}),
]


def recording(log):
    def look_up(*args, **kwargs):
        log.append((args, kwargs))
        return len(log)

    return look_up


def test_memo_keys_calls_as_lru_cache_does(probe):
    native_log, python_log = [], []
    memo = probe.memo(recording(native_log))
    twin = functools.lru_cache(maxsize=None)(recording(python_log))
    assert [memo(*a, **k) for a, k in MEMO_CALLS] == [twin(*a, **k) for a, k in MEMO_CALLS]
    assert native_log == python_log


# Calls of a memo that keeps three results: a hit makes its result the most recent, and a
# fourth drops the least recently used.
BOUNDED_CALLS = ["a", "b", "c", "a", "d", "b", "c", "a", "e", "e", "d", "c", "b", "a", "f", "a", "b"]


def test_full_memo_drops_the_least_recently_used_as_lru_cache_does(probe):
    native_log, python_log = [], []
    memo = probe.memo(recording(native_log), 3)
    twin = functools.lru_cache(maxsize=3)(recording(python_log))
    native = [(memo(name), memo.cache_size()) for name in BOUNDED_CALLS]
    assert native == [(twin(name), twin.cache_info().currsize) for name in BOUNDED_CALLS]
    assert native_log == python_log


class Counted:
    """A result or an argument whose references are counted."""


HITS = 5


@pytest.mark.parametrize("shape", ["positional", "keywords"])
def test_each_hit_gives_its_caller_a_reference_of_its_own_and_keeps_none_of_the_arguments(probe, shape):
    result, first, second = Counted(), Counted(), Counted()
    # held many times over, so that a reference missing from a hit shows in the count instead of
    # freeing the result while it is kept
    held = [result] * (2 * HITS)
    memo = probe.memo(lambda *args, **kwargs: result)
    call = {"positional": lambda: memo(first, second), "keywords": lambda: memo(first, key=second)}[shape]
    assert call() is result  # the miss, which keeps the result

    def counts():
        return [sys.getrefcount(obj) for obj in (result, first, second)]

    before = counts()
    hits = [call() for _ in range(HITS)]
    assert all(hit is result for hit in hits)
    assert counts() == [before[0] + HITS, *before[1:]]
    del hits
    assert counts() == before
    assert len(held) == 2 * HITS


class Colliding:
    """An argument whose hash every other one shares, so that finding, keeping and dropping a
    result compare it with others; the first comparison after `then` is set runs it."""

    then = None

    def __init__(self, name):
        self.name = name

    def __hash__(self):
        return 1

    def __eq__(self, other):
        action, Colliding.then = Colliding.then, None
        if action is not None:
            action()
        return isinstance(other, Colliding) and self.name == other.name


REENTERING = {
    "empties the memo": lambda memo: memo.cache_clear(),
    "fills the memo with other results": lambda memo: [memo(Colliding(f"other {n}")) for n in range(4)],
    "asks the memo for the same name": lambda memo: memo(Colliding("k1")),
}


@pytest.mark.parametrize("action", sorted(REENTERING))
def test_full_memo_stays_whole_when_comparing_arguments_runs_code(probe, action):
    memo = probe.memo(lambda argument: argument.name.upper(), 3)
    for step in range(60):
        name = f"k{step * 7 % 5}"
        if step % 3 == 0:
            Colliding.then = lambda: REENTERING[action](memo)
        assert memo(Colliding(name)) == name.upper()
        assert memo.cache_size() <= 3
    Colliding.then = None


def clear_within(memo):
    memo.cache_clear()


def clear_from_another_thread(memo, call):
    """`call` runs in a thread that stops inside the looked-up function until this thread
    has cleared the memo."""
    inside, cleared = threading.Event(), threading.Event()
    results = []

    def worker():
        results.append(call(lambda: (inside.set(), cleared.wait(60))))

    thread = threading.Thread(target=worker)
    thread.start()
    assert inside.wait(60)
    memo.cache_clear()
    cleared.set()
    thread.join(60)
    return results[0]


class ClearsWhenDropped:
    """A kept result that empties its memo when the memo drops it."""

    def __init__(self, memo):
        self.memo = weakref.ref(memo)

    def __del__(self):
        memo = self.memo()
        if memo is not None:
            memo.cache_clear()


@pytest.mark.parametrize("where", ["within the look-up", "from another thread", "while making room for the result"])
def test_a_clear_during_a_miss_wins(probe, where):
    answers = iter(["stale", "fresh", "later"])
    pause = []

    def look_up(name):
        if name == "dropped":
            return ClearsWhenDropped(memo)
        answer = next(answers)
        if pause:
            pause.pop()()
        return answer

    if where == "within the look-up":
        memo = probe.memo(look_up)
        pause.append(lambda: clear_within(memo))
        first = memo("a")
    elif where == "from another thread":
        memo = probe.memo(look_up)
        first = clear_from_another_thread(memo, lambda hold: (pause.append(hold), memo("a"))[1])
    else:
        # the memo keeps one result, whose going clears it: the miss must make room for its own
        memo = probe.memo(look_up, 1)
        memo("dropped")
        first = memo("a")
    # the miss answers what it found, but keeps nothing: the clear came after it began
    assert (first, memo.cache_size()) == ("stale", 0)
    # a miss that begins after the clear is kept
    assert [memo("a"), memo("a"), memo.cache_size()] == ["fresh", "fresh", 1]


# --- names and constants made for one statement ---------------------------------------------


def test_names_and_constants_made_in_a_call_give_their_objects_back(probe):
    text, number = "".join(["probe", "-", "name"]), int("1000007")
    for _ in range(3):
        name, value = probe.temporaries(text, number)
    assert (name, value) == (text, number)
    fresh_text, fresh_number = "".join(["probe", "-", "other"]), int("1000009")
    # held by the local and the argument alone, as a fresh object is
    assert (sys.getrefcount(name), sys.getrefcount(value)) == (
        sys.getrefcount(fresh_text),
        sys.getrefcount(fresh_number),
    )


def test_making_functions_keeps_nothing(probe):
    names = [sys.intern("__name__"), sys.intern("__builtins__"), sys.intern("nothing")]
    probe.function()
    before = [sys.getrefcount(name) for name in names]
    for _ in range(200):
        probe.function()
    assert [sys.getrefcount(name) for name in names] == before


class NotText:
    """A module __name__ that is no text, so the function's code takes "<native>" as its file."""


def test_function_keeps_the_module_name_that_a_later_look_up_drops(probe):
    # the look-up of "__builtins__" compares a key of the globals that drops their __name__,
    # held by the globals alone: the function made takes it as its __module__ all the same
    namespace = vars(probe)
    saved = {key: namespace[key] for key in ("__name__", "__builtins__")}
    kept = []

    class Dropping:
        def __hash__(self):
            return hash("__builtins__")

        def __eq__(self, other):
            if namespace.pop("__name__", None) is not None:
                kept.append(module_name() is not None)
            return False

    try:
        del namespace["__builtins__"]
        namespace["__name__"] = NotText()
        module_name = weakref.ref(namespace["__name__"])
        namespace[Dropping()] = None
        made = probe.function()
        assert kept == [True] and made.__module__ is module_name()
    finally:
        for key in [key for key in namespace if isinstance(key, Dropping)]:
            del namespace[key]
        namespace.update(saved)


# --- calls with keyword names ----------------------------------------------------------------

CALLS = {
    "call, a value for each name": ("probe.call_exact(f, 1, 2)", ((), {"a": 1, "b": 2})),
    "method, a value for each name": ("probe.method_exact(obj, 1, 2)", ((), {"a": 1, "b": 2})),
    "call, fewer values than names": ("probe.call_short(f, 1)", "SystemError"),
    # the object of a method call is never taken for a keyword value
    "method, fewer values than names": ("probe.method_short(obj, 1)", "SystemError"),
}


@pytest.mark.parametrize("case", sorted(CALLS))
def test_keyword_names_never_outnumber_the_values(tmp_path, probe_dir, case):
    statement, expected = CALLS[case]
    (result,) = run_child(
        tmp_path,
        f"""
        import runtime_probe as probe
        def f(*args, **kwargs):
            return args, kwargs
        class Thing:
            def name(self, *args, **kwargs):
                return args, kwargs
        obj = Thing()
        try:
            report({statement})
        except Exception as error:
            report((type(error).__name__, str(error)))
    """,
        path=[probe_dir],
    )
    if expected == "SystemError":
        assert result == ("SystemError", "a call with 2 keyword names was given 1 arguments")
    else:
        assert result == expected


# --- exception chaining ----------------------------------------------------------------------


def python_raise_from(exc, cause, handled):
    try:
        raise handled
    except BaseException:
        raise exc from cause


def python_raise_during(exc, handled):
    try:
        raise handled
    except BaseException:
        raise exc  # noqa: B904 - the implicit chaining is what is compared


def python_raise(exc):
    raise exc


def chaining_case(name):
    """Fresh (exc, cause, handled) for one case."""
    exc, cause, handled = KeyError("new"), ValueError("cause"), TypeError("handled")
    if name == "from the handled one":
        cause = handled
    elif name == "from None":
        cause = None
    elif name == "handled one raised again":
        exc = cause = handled
    elif name == "handled one chained to the new one":
        handled.__context__ = exc
    elif name == "chain already a cycle":
        other = OSError("other")
        handled.__context__, other.__context__ = other, handled
    elif name == "not an exception":
        exc = "new"
    elif name == "cause not an exception":
        cause = "cause"
    return exc, cause, handled


CHAINING_CASES = [
    "from the handled one",
    "from another",
    "from None",
    "handled one raised again",
    "handled one chained to the new one",
    "chain already a cycle",
    "not an exception",
    "cause not an exception",
]


def chained(raising, exc, cause, handled):
    roles = {id(exc): "exc", id(cause): "cause", id(handled): "handled"}

    def role(obj):
        return None if obj is None else roles.get(id(obj), type(obj).__name__)

    try:
        raising()
    except BaseException as error:  # noqa: BLE001
        if type(error) is TypeError and error is not handled:
            return ("TypeError", str(error))
        return (
            role(error),
            role(error.__cause__),
            role(error.__context__),
            error.__suppress_context__,
            role(handled.__context__),
        )
    return "nothing raised"


@pytest.mark.parametrize("case", CHAINING_CASES)
def test_raise_from_as_cpython_does(probe, case):
    args, twin = chaining_case(case), chaining_case(case)
    native = chained(lambda: probe.raise_from(*args), *args)
    python = chained(lambda: python_raise_from(*twin), *twin)
    assert native == python


@pytest.mark.parametrize("case", [c for c in CHAINING_CASES if c != "cause not an exception"])
def test_raise_during_a_handler_as_cpython_does(probe, case):
    exc, _, handled = args = chaining_case(case)
    native = chained(lambda: probe.raise_during(exc, handled), *args)
    exc, _, handled = twin = chaining_case(case)
    python = chained(lambda: python_raise_during(exc, handled), *twin)
    assert native == python


def test_plain_raise_is_chained_to_what_the_caller_handles(probe):
    outer = LookupError("outer")
    for raising in (probe.raise_exception, python_raise):
        new = KeyError("new")
        try:
            raise outer
        except LookupError:
            with pytest.raises(KeyError) as raised:
                raising(new)
        assert raised.value is new and new.__context__ is outer and new.__cause__ is None


def test_raised_again_as_it_stands(probe):
    """A bare `raise` in a handler keeps the exception's own context, where a plain raise
    chains it to what the caller handles."""
    earlier, outer = ValueError("earlier"), LookupError("outer")
    exc = KeyError("caught")
    exc.__context__ = earlier
    try:
        raise outer
    except LookupError:
        with pytest.raises(KeyError) as raised:
            probe.reraise(exc)
        assert raised.value is exc and exc.__context__ is earlier
        with pytest.raises(KeyError):
            probe.raise_exception(exc)
        assert exc.__context__ is outer
    with pytest.raises(TypeError, match="exceptions must derive from BaseException"):
        probe.reraise(KeyError)


@pytest.mark.parametrize(
    "raised, wanted",
    [
        (KeyError("k"), KeyError),
        (KeyError, LookupError),
        (KeyError("k"), (TypeError, KeyError)),
        (KeyError("k"), ValueError),
    ],
)
def test_caught_exception_is_what_an_except_clause_binds(probe, raised, wanted):
    def action():
        raise raised

    def python_caught():
        try:
            action()
        except wanted as error:
            return error

    def outcome(catch):
        try:
            error = catch()
        except BaseException as escaped:  # noqa: BLE001
            return ("escaped", type(escaped), escaped.__traceback__ is not None)
        return ("caught", type(error), error.args, error.__traceback__ is not None)

    assert outcome(lambda: probe.caught(wanted, action)) == outcome(python_caught)


# --- the class statement ---------------------------------------------------------------------


class Real:
    pass


class Entries:
    """A base that stands for Real in a class statement."""

    def __init__(self, entries=(Real,)):
        self.entries = entries

    def __mro_entries__(self, bases):
        return self.entries


class Same(Entries):
    """Equal to anything, the class it stands for too."""

    def __eq__(self, other):
        return True

    __hash__ = object.__hash__


class Unequal(Entries):
    def __eq__(self, other):
        raise RuntimeError("compared")

    __hash__ = object.__hash__


class Verbatim:
    """A base whose __mro_entries__ answers the bases as written; being its metaclass too, it
    makes the class as a Real subclass."""

    def __new__(cls, *args):
        if not args:
            return super().__new__(cls)
        name, _bases, namespace = args
        return type(name, (Real,), dict(namespace))

    def __mro_entries__(self, bases):
        return bases


class RefusingPrepare(type):
    """A metaclass whose `__prepare__` cannot be read."""

    def __getattribute__(cls, name):
        if name == "__prepare__":
            raise RuntimeError("no __prepare__ here")
        return super().__getattribute__(name)


class MissingPrepare(type):
    def __getattribute__(cls, name):
        if name == "__prepare__":
            raise AttributeError(name)
        return super().__getattribute__(name)


class Renaming(type):
    """A metaclass of metaclasses that gives its classes another __name__ than their type name."""

    @property
    def __name__(cls):
        return "Renamed"


class MetaUnmapped(type, metaclass=Renaming):
    @classmethod
    def __prepare__(mcs, name, bases):
        return 1


class MetaRefusing(type, metaclass=RefusingPrepare):
    pass


class MetaMissing(type, metaclass=MissingPrepare):
    pass


BASES = {
    "a class": lambda: Real,
    "an entry": lambda: Entries(),
    "an entry equal to what it stands for": lambda: Same(),
    "an entry that refuses comparing": lambda: Unequal(),
    "an entry that answers the bases as written": lambda: Verbatim(),
    "entries as a list": lambda: Entries([Real]),
    "no entries": lambda: Entries(()),
    "a metaclass whose __prepare__ fails": lambda: MetaRefusing("Base", (), {}),
    "a metaclass without __prepare__": lambda: MetaMissing("Base", (), {}),
    "a metaclass whose __prepare__ answers no mapping": lambda: type.__new__(MetaUnmapped, "Base", (), {}),
}


def class_outcome(make):
    try:
        cls = make()
    except Exception as error:  # noqa: BLE001
        return (type(error).__name__, str(error))
    orig = vars(cls).get("__orig_bases__")
    return (
        cls.__name__,
        [base.__name__ for base in cls.__bases__],
        type(cls).__name__,
        "__orig_bases__" in vars(cls),
        tuple(type(base).__name__ for base in orig) if orig is not None else None,
    )


# Where the class statement parts from CPython: a base's __mro_entries__ contributes the items
# of any sequence it answers
UNLIKE_CPYTHON = {
    "entries as a list": ("Made", ["Real"], "type", True, ("Entries",)),
    # and the refusal of a namespace that is no mapping names the metaclass by its __name__
    "a metaclass whose __prepare__ answers no mapping": (
        "TypeError",
        "Renamed.__prepare__() must return a mapping, not int",
    ),
}


@pytest.mark.parametrize("kind", sorted(BASES))
def test_class_statement_as_cpython_runs_it(probe, kind):
    def python_class():
        base = BASES[kind]()

        class Made(base):
            pass

        return Made

    native = class_outcome(lambda: probe.class_of("Made", BASES[kind]()))
    assert native == UNLIKE_CPYTHON.get(kind, class_outcome(python_class))


# --- the framework module, in an interpreter of its own (the suite fakes it) -------------------

FRAMEWORK = """
    import json
    import norv_engine

    class Doc(norv_engine.BaseDocument):
        id_keys = ("target", "name")
"""

# identifiers that dict_to_id writes, and that id_to_dict therefore takes
WRITTEN = [["group/project", "Release 1.0"], ["g", 7], ["été", 'say "hi"'], ["a\nb", "tab\t"], ["g", -3]]

# the same values, or near them, in forms that dict_to_id never writes
NOT_WRITTEN = [
    '["group/project", "Release 1.0"]',
    ' ["g","n"]',
    '["g","n"] ',
    '[\n"g","n"\n]',
    '[ "g","n"]',
    '["g" ,"n"]',
    '["\\u00e9t\\u00e9","n"]',
    '["g","\\/n"]',
    '["g",-0]',
    '["g","n"]\n',
]


def test_identifiers_in_exactly_the_compact_form(tmp_path):
    written, refused = run_child(
        tmp_path,
        FRAMEWORK,
        f"""
        results = []
        for values in {WRITTEN!r}:
            doc_id = Doc.dict_to_id(dict(zip(Doc.id_keys, values)))
            results.append((doc_id == json.dumps(values, ensure_ascii=False, separators=(",", ":")),
                            list(Doc.id_to_dict(doc_id).values()) == values))
        report(results)
        refused = []
        for doc_id in {NOT_WRITTEN!r}:
            try:
                refused.append(("taken", Doc.id_to_dict(doc_id)))
            except ValueError as error:
                refused.append(("refused", "compact JSON array" in str(error)))
        report(refused)
    """,
    )
    assert written == [(True, True)] * len(WRITTEN)
    assert refused == [("refused", True)] * len(NOT_WRITTEN)


@pytest.mark.parametrize("failure", ["TypeError", "ValueError"])
def test_configuration_error_is_raised_from_the_bad_setting(tmp_path, failure):
    (native, python) = run_child(
        tmp_path,
        FRAMEWORK,
        f"""
        class Param:
            def __init__(self, **settings):
                raise {failure}("bad setting")

        class Engine(norv_engine.Engine):
            engine_param = "p"
            engine_connector_class = Param
            engine_connector = None

        Doc.engine_settings = {{"p": {{"x": 1}}}}

        def shape(error):
            return (type(error).__name__, type(error.__cause__).__name__, error.__cause__ is error.__context__,
                    error.__suppress_context__)

        try:
            Engine.get_connection(Doc)
        except norv_engine.ConfigurationError as error:
            report(shape(error))
        try:
            try:
                Param(x=1)
            except ({failure}) as error:
                raise norv_engine.ConfigurationError("twin") from error
        except norv_engine.ConfigurationError as error:
            report(shape(error))
    """,
    )
    assert native == python == ("ConfigurationError", failure, True, True)


# --- a module entry with no memory to spare ---------------------------------------------------


def test_module_entry_fails_cleanly_wherever_memory_runs_out(tmp_path):
    """The module entry is run with every allocation from the n-th on failing, n = 0, 1, 2, ...,
    until it succeeds: each attempt raises and leaves no module behind, and the interpreter
    never aborts. (The entry is called as the import system calls it, without the import
    system's own Python code around it, which does not stand memory exhaustion itself.)"""
    pytest.importorskip("_testcapi", reason="the interpreter's allocation fault hooks come with its test module")
    (outcome,) = run_child(
        tmp_path,
        """
        import _imp, importlib.util, json, _testcapi
        spec = importlib.util.find_spec("norv_engine")

        def attempt(start):
            _testcapi.set_nomemory(start, 0)
            try:
                _imp.create_dynamic(spec)
            except BaseException as error:
                _testcapi.remove_mem_hooks()
                return error
            _testcapi.remove_mem_hooks()
            return None

        errors, left_behind = set(), []
        for start in range(20000):
            try:
                error = attempt(start)
            finally:
                _testcapi.remove_mem_hooks()
            if error is None:
                break
            errors.add(type(error).__name__)
            if "norv_engine" in sys.modules:
                left_behind.append(start)
                del sys.modules["norv_engine"]
        module = sys.modules.get("norv_engine")
        report((error is None, sorted(errors), left_behind, hasattr(module, "BaseDocument")))
    """,
    )
    imported, errors, left_behind, complete = outcome
    assert imported and complete and not left_behind
    assert "MemoryError" in errors


# --- a module body that fails -------------------------------------------------------------------

# what the body does to its own module's dictionary before it fails, and what then is in
# sys.modules: (the key it was entered under, "renamed")
FAILED_BODIES = {
    "kept": ("pass", (False, False)),
    "renamed": ("globals['__name__'] = 'renamed'; sys.modules['renamed'] = object()", (True, False)),
    "renamed, not entered": ("globals['__name__'] = 'renamed'", (True, False)),
    "renamed to no key": ("globals['__name__'] = ['unhashable']", (True, False)),
    "name deleted": ("del globals['__name__']", (True, False)),
}


@pytest.mark.parametrize("case", FAILED_BODIES)
def test_a_failing_body_leaves_sys_modules_under_the_name_its_module_holds(tmp_path, case):
    """The body fails in its first import (import json), after it changed its module's
    `__name__`: the module leaves sys.modules under the name its dictionary holds then, a failing
    removal is dropped, and the body's own exception comes out as it was raised."""
    action, left = FAILED_BODIES[case]
    (outcome, imported) = run_child(
        tmp_path,
        f"""
        import _imp, builtins, importlib.util
        spec = importlib.util.find_spec("norv_engine")
        real_import = builtins.__import__
        failing = [True]

        def fail_in_body(name, globals=None, locals=None, fromlist=(), level=0):
            if failing and name == "json" and globals is not None and globals.get("__name__") == "norv_engine":
                failing.clear()
                {action}
                raise RuntimeError("the body failed")
            return real_import(name, globals, locals, fromlist, level)

        builtins.__import__ = fail_in_body
        try:
            _imp.create_dynamic(spec)
        except BaseException as error:
            report((type(error).__name__, str(error), error.__context__, "norv_engine" in sys.modules,
                    "renamed" in sys.modules))
        sys.modules.pop("norv_engine", None)
        module = _imp.create_dynamic(spec)
        report(hasattr(module, "BaseDocument"))
    """,
    )
    assert outcome == ("RuntimeError", "the body failed", None, *left)
    assert imported
