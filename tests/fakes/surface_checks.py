"""What the surface checks of the engine modules share: the function behind a class attribute,
the argument lists that CPython refuses for a function, the text of the TypeError a call gives,
and the comparison of those texts between a native method and its Python twin."""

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


def function_of(cls, name):
    """The plain function stored in the class (the classmethod and a memo unwrapped)."""
    attribute = vars(cls)[name]
    function = attribute.__func__ if isinstance(attribute, classmethod) else attribute
    return getattr(function, "__wrapped__", function)


def receiver(cls, name):
    """What the method is called through: the class for a class method, else a new instance."""
    return cls if isinstance(vars(cls)[name], classmethod) else cls()


def check_refusals(native_cls, python_cls, name):
    """Every call that CPython refuses for the twin's method gets the same TypeError text from
    the native one (a twin generator is run, so that it binds its arguments)."""
    native_owner, python_owner = receiver(native_cls, name), receiver(python_cls, name)
    for args, kwargs in bad_calls(function_of(python_cls, name)):
        python = refusal(lambda: list(getattr(python_owner, name)(*args, **kwargs)))
        native = refusal(lambda: getattr(native_owner, name)(*args, **kwargs))
        assert native == python, (args, kwargs)
