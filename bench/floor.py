"""The least that an operation can cost on the stand-ins: its outside calls alone.

Whatever an engine layer does, each operation has to make the calls that the trace lists
(the framework's, the base module's, the requests of `requests`, the answers' `json()`), and
each of those runs a stand-in written in Python. `replay(call)` runs `call` once, notes every
stand-in that the engine layer calls itself (not the stand-ins that a stand-in calls in turn)
with the arguments it received, and answers an engine class whose operations make exactly
those calls with exactly those arguments, one after another, from Python, and do nothing else:
no look-up, no text built, no result read.

Timed through the same driver as the engines, such an engine is a floor: no engine layer can
cost less, whether written in Python or in C++. The floor is generous to the engines, too: its
calls are positional, made from Python (a call that enters Python code from C costs more than
one that the interpreter makes itself), and every object they pass has been built already.
"""

import pathlib
import sys
import types

import standins

STANDINS = pathlib.Path(standins.__file__).resolve()


def _stand_in_codes(extra_classes):
    """The code objects that count as stand-ins: all of standins.py, and the methods of
    `extra_classes` (the bench's document classes)."""
    codes = set()
    for cls in extra_classes:
        for value in vars(cls).values():
            function = getattr(value, "__func__", value)
            code = getattr(function, "__code__", None)
            if code is not None:
                codes.add(code)
    return codes


def _is_stand_in(code, extra):
    return code in extra or pathlib.Path(code.co_filename).resolve() == STANDINS


def _rebuilt(frame):
    """The function that `frame` runs, made again from its code, globals and closure (the
    running function itself is out of reach), and the arguments that the frame received."""
    code = frame.f_code
    if code.co_flags & (0x04 | 0x08):  # *args, **kwargs: not among the stand-ins
        raise ValueError(f"{code.co_name} takes *args or **kwargs; the floor cannot replay it")
    values = frame.f_locals
    positional = [values[name] for name in code.co_varnames[: code.co_argcount]]
    keywords = {
        name: values[name] for name in code.co_varnames[code.co_argcount : code.co_argcount + code.co_kwonlyargcount]
    }
    closure = tuple(types.CellType(values[name]) for name in code.co_freevars) or None
    function = types.FunctionType(code, frame.f_globals, code.co_name, None, closure)
    return function, positional, keywords


def _outside_calls(call, extra_classes):
    """Runs `call` once; answers its outside calls as (function, positional, keywords)."""
    extra = _stand_in_codes(extra_classes)
    calls = []

    def profile(frame, event, arg):
        if event != "call" or not _is_stand_in(frame.f_code, extra):
            return
        caller = frame.f_back
        if caller is not None and _is_stand_in(caller.f_code, extra):
            return  # a stand-in calling another: part of the first one's cost
        calls.append(_rebuilt(frame))

    previous = sys.getprofile()
    sys.setprofile(profile)
    try:
        call()
    finally:
        sys.setprofile(previous)
    return calls


def _replaying(calls):
    """A function of no arguments that makes `calls`, each with its arguments passed as they
    were received, everything it needs held in its own defaults (read as fast as a local)."""
    held, lines = {}, []
    for index, (function, positional, keywords) in enumerate(calls):
        held[f"f{index}"] = function
        arguments = []
        for position, value in enumerate(positional):
            held[f"a{index}_{position}"] = value
            arguments.append(f"a{index}_{position}")
        for name, value in keywords.items():
            held[f"k{index}_{name}"] = value
            arguments.append(f"{name}=k{index}_{name}")
        lines.append(f"    f{index}({', '.join(arguments)})")
    source = f"def replay({', '.join(f'{name}={name}' for name in held)}):\n" + "\n".join(lines or ["    pass"])
    namespace = dict(held)
    exec(source, namespace)
    return namespace["replay"]


def engine(call, extra_classes=()):
    """An engine class whose every operation makes the outside calls that `call` made, and
    nothing else (`fetch` answers no documents)."""
    replay = _replaying(_outside_calls(call, extra_classes))

    class FloorEngine:
        @classmethod
        def create(cls, document_class, db_content, doc_id=None):
            return replay()

        @classmethod
        def get(cls, document_class, doc_id):
            return replay()

        @classmethod
        def set(cls, document_class, doc_id, db_content):
            return replay()

        @classmethod
        def update(cls, _document_class, _doc_id, **kwargs):
            return replay()

        @classmethod
        def fetch(cls, document_class, *doc_ids):
            replay()
            return ()

        @classmethod
        def delete(cls, document_class, doc_id):
            return replay()

    return FloorEngine
