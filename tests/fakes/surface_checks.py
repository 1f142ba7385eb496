"""What the surface checks of the engine modules share: the argument lists that CPython refuses
for a function, and the text of the TypeError a call gives."""

import inspect


def bad_calls(function):
    """Argument lists that CPython refuses for `function` (called through its owner)."""
    code = function.__code__
    params = list(code.co_varnames[1 : code.co_argcount])  # without self / cls
    varkw = bool(code.co_flags & inspect.CO_VARKEYWORDS)
    varargs = bool(code.co_flags & inspect.CO_VARARGS)
    required = len(params) - len(function.__defaults__ or ())
    calls = [((), {}), (tuple(range(required - 1)), {})] if required else []
    if not varargs:
        calls.append((tuple(range(len(params) + 1)), {}))
    if not varkw:
        calls.append((tuple(range(len(params))), {"extra": 1}))
    if params:
        calls.append((tuple(range(len(params))), {params[0]: "again"}))
    return calls


def refusal(call):
    """The text of the TypeError that `call()` raises."""
    try:
        call()
    except TypeError as error:
        return str(error)
    raise AssertionError("the call was accepted")
