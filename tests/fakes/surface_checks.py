"""What the surface checks of the engine modules share: each module's twins, the function behind
a class attribute, the argument lists that CPython refuses for a function, the text of the
TypeError a call gives, the comparison of those texts between a native method and its Python
twin, and the twin of the six engine methods that every engine class statement writes alike."""

import importlib
import inspect
import textwrap

# the Python twins of each engine module's class statements
REFERENCES = {
    "ostrel": "milestone_reference",
    "tolvar": "issue_reference",
    "palomet": "discussion_reference",
    "fennick": "note_reference",
    "corrab": "wiki_reference",
}


def reference_of(module_name):
    """The twins of the engine module `module_name` (imported when first asked for: they stand
    on the recording fakes)."""
    return importlib.import_module(REFERENCES[module_name])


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


# The six engine methods as every engine module's class statement writes them; each answers the
# arguments it was bound to instead of doing its work, and `fetch` yields them once.
ENGINE_METHOD_SOURCES = {
    "create": """
    @classmethod
    def create(cls, document_class: Type[BaseDocument], db_content: dict, doc_id: str = None) -> str:
        return dict(locals())
""",
    "get": """
    @classmethod
    def get(cls, document_class: Type[BaseDocument], doc_id: str) -> dict:
        return dict(locals())
""",
    "set": """
    @classmethod
    def set(cls, document_class: Type[BaseDocument], doc_id: str, db_content: dict) -> str:
        return dict(locals())
""",
    "update": """
    @classmethod
    def update(cls, _document_class: Type[BaseDocument], _doc_id: str, **kwargs) -> dict:
        return dict(locals())
""",
    "fetch": """
    @classmethod
    def fetch(cls, document_class: Type[BaseDocument], *args):
        yield dict(locals())
""",
    "delete": """
    @classmethod
    def delete(cls, document_class: Type[BaseDocument], doc_id: str):
        return dict(locals())
""",
}


def engine_twin(statement, namespace, methods=tuple(ENGINE_METHOD_SOURCES)):
    """The Python twin of an engine class: the class statement `statement` (its head and its own
    lines) followed by the engine methods `methods`, run in `namespace` (the globals of the test
    module, which must hold Type, BaseDocument and the names the statement uses), as a module's
    own class statement runs. Answers the class, which is also bound in `namespace`."""
    source = textwrap.dedent(statement).rstrip("\n") + "\n" + "".join(ENGINE_METHOD_SOURCES[m] for m in methods)
    name = source.split("class ", 1)[1].split("(", 1)[0]
    exec(compile(source, f"<twin {name}>", "exec"), namespace)
    return namespace[name]
