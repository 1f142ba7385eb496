"""The recording fakes behind the engine modules: ``requests``, ``norv_engine`` and
``norv_quib_engine_gitlab.engine``.

See conftest.py for how a test uses them. Everything outside the engine modules that they
call lands in ``RECORDER.calls`` in call order, and answers come from ``RECORDER``, which the
``recorder`` fixture resets before every test.
"""

import json
import sys
import types

import pytest

import engines

__all__ = [
    "EP",
    "TOKEN",
    "HEADERS",
    "TIMEOUT",
    "RECORDER",
    "Recorder",
    "Response",
    "FakeDocument",
    "RecordingDict",
    "RecordingMapping",
    "recording_client",
    "client_fake",
    "shifting",
    "recorder",
    "install",
]

# what the fake client holds: its API root, token, the headers it sends, its request timeout
EP = "https://gitlab.test/api/v4"
TOKEN = "token-1"
HEADERS = {"Authorization": f"Bearer {TOKEN}"}
TIMEOUT = 12.5

_MISSING = object()


def snapshot(value):
    """A copy of a dictionary that the caller may go on changing; anything else as it is."""
    if isinstance(value, dict):
        return dict.copy(value)
    return value


class RecordingStatus:
    """A status code that records in ``seen`` every comparison made with it: ("==", 200) and so on;
    a reflected one (``200 <= status``) shows as the operation Python runs (">=")."""

    def __init__(self, value, seen):
        self.value, self.seen = value, seen

    def _compared(self, op, other, result):
        self.seen.append((op, other))
        return result

    def __eq__(self, other):
        return self._compared("==", other, self.value == other)

    def __ne__(self, other):
        return self._compared("!=", other, self.value != other)

    def __ge__(self, other):
        return self._compared(">=", other, self.value >= other)

    def __le__(self, other):
        return self._compared("<=", other, self.value <= other)

    def __lt__(self, other):
        return self._compared("<", other, self.value < other)

    __hash__ = None


class Response:
    """What a fake HTTP call answers: ``status_code`` and ``json()`` (recorded as "response.json").

    ``body`` may be an exception instance: ``json()`` then raises it.
    """

    def __init__(self, status_code=200, body=None):
        self.status_code = status_code
        self.body = body

    def json(self):
        RECORDER.record("response.json")
        if isinstance(self.body, BaseException):
            raise self.body
        return self.body

    def __repr__(self):
        return f"Response({self.status_code!r}, {self.body!r})"


# What each HTTP verb answers when the test queued nothing.
DEFAULT_RESPONSES = {
    "post": lambda: Response(201, {"id": 101}),
    "put": lambda: Response(200, {}),
    "get": lambda: Response(200, {"description": ""}),
    "delete": lambda: Response(204, None),
}


def _default_db_to_content(document_class, content):
    return json.dumps(dict(content), default=repr)


def _default_content_to_dict(document_class, text, doc_dict):
    if isinstance(text, str) and text:
        return json.loads(text)
    return {}


def _default_id_to_dict(doc_id):
    target, _, name = str(doc_id).partition(":")
    return {"target": target, "name": name}


DEFAULT_ANSWERS = {
    "get_project_id_from_name": 42,
    "get_issue_iid_from_name": 5,
    "get_milestone_id_from_name": 7,
    "get_default_branch_from_name": "main",
    "get_merge_request_commits": [],
    "get_file_content": "",
    "lookup_timeout": 30,
}

DEFAULT_HANDLERS = {
    "get_milestone_branch_name": lambda milestone_name: f"milestone/{milestone_name}",
    "get_milestone_mr_name": lambda milestone_name: f"Milestone {milestone_name}",
    "get_issue_branch_name": lambda issue_title, issue_iid: f"{issue_iid}-{issue_title}",
    "get_issue_mr_name": lambda issue_title, issue_iid: f"Resolve {issue_title} (#{issue_iid})",
    "get_issue_commit_name": lambda issue_title, issue_iid, paths: f"{issue_title} #{issue_iid}: {', '.join(paths)}",
    "get_connection": lambda cls, document_class: cls.engine_connector(),
    "db_to_content": _default_db_to_content,
    "content_to_dict": _default_content_to_dict,
    "id_to_dict": _default_id_to_dict,
    "dict_to_id": lambda doc_dict: ":".join(str(v) for v in doc_dict.values()),
    "requests.post": lambda url, headers, items, *timeout: RECORDER.next_response("post"),
    "requests.put": lambda url, headers, items, *timeout: RECORDER.next_response("put"),
    "requests.get": lambda url, headers, *timeout: RECORDER.next_response("get"),
    "requests.delete": lambda url, headers, *timeout: RECORDER.next_response("delete"),
}


class Recorder:
    """The calls made so far and the answers to give.

    ``calls``     (name, *arguments) per call, dictionaries copied at the time of the call
    ``raw``       the same calls with the argument objects themselves (same index)
    ``answers``   name -> value returned by that call
    ``handlers``  name -> function called with the arguments; its result is returned (it may raise)
    ``payloads``  the form dictionaries that POST and PUT sent, the objects themselves
    """

    def __init__(self):
        self.reset()

    def reset(self):
        self.calls = []
        self.raw = []
        self.answers = dict(DEFAULT_ANSWERS)
        self.handlers = dict(DEFAULT_HANDLERS)
        self.responses = {verb: [] for verb in DEFAULT_RESPONSES}
        self.payloads = []  # the form dictionaries of POST and PUT, as sent
        self.enabled = True

    # -- recording ---------------------------------------------------------------------------

    def record(self, name, *args):
        if self.enabled:
            self.calls.append((name, *map(snapshot, args)))
            self.raw.append((name, *args))

    def call(self, name, *args):
        """Records the call, then answers it: the handler's result, else the answer, else None."""
        self.record(name, *args)
        handler = self.handlers.get(name)
        if handler is not None:
            return handler(*args)
        return self.answers.get(name)

    def respond(self, verb, status_code=200, body=None):
        """Queues the answer of the next ``requests.<verb>`` call."""
        response = Response(status_code, body)
        self.responses[verb].append(response)
        return response

    def next_response(self, verb):
        queue = self.responses[verb]
        return queue.pop(0) if queue else DEFAULT_RESPONSES[verb]()

    def fail(self, name, exception):
        """Makes the call ``name`` raise ``exception`` (after it is recorded)."""

        def raising(*args):
            raise exception

        self.handlers[name] = raising

    # -- reading -----------------------------------------------------------------------------

    def names(self):
        return [call[0] for call in self.calls]

    def of(self, name):
        """The calls named ``name``, in order."""
        return [call for call in self.calls if call[0] == name]

    def raw_of(self, name):
        return [call for call in self.raw if call[0] == name]


RECORDER = Recorder()


# --- requests ------------------------------------------------------------------------------


def _keywords(verb, keywords, *expected):
    """The values of a request's keywords, which must be `expected` in this order, optionally
    followed by `timeout` as the last one; a timed request is recorded with the timeout last."""
    names = list(keywords)
    if names not in (list(expected), [*expected, "timeout"]):
        raise TypeError(f"requests.{verb}() got the keywords {names}, wanted {list(expected)} [+ 'timeout']")
    return list(keywords.values())


def _make_requests():
    module = types.ModuleType("requests", "Recording fake of the HTTP library.")

    def post(url, **keywords):
        headers, data, *timeout = _keywords("post", keywords, "headers", "data")
        RECORDER.payloads.append(data)
        return RECORDER.call("requests.post", url, headers, list(data.items()), *timeout)

    def put(url, **keywords):
        headers, data, *timeout = _keywords("put", keywords, "headers", "data")
        RECORDER.payloads.append(data)
        return RECORDER.call("requests.put", url, headers, list(data.items()), *timeout)

    def get(url, **keywords):
        headers, *timeout = _keywords("get", keywords, "headers")
        return RECORDER.call("requests.get", url, headers, *timeout)

    def delete(url, **keywords):
        headers, *timeout = _keywords("delete", keywords, "headers")
        return RECORDER.call("requests.delete", url, headers, *timeout)

    for function in (post, put, get, delete):
        function.__module__ = "requests"
        setattr(module, function.__name__, function)
    return module


# --- norv_engine -----------------------------------------------------------------------------


def _make_norv_engine():
    module = types.ModuleType("norv_engine", "Recording fake of the document framework.")

    class BaseDocument:
        """The framework's document base class."""

    class Engine:
        """The framework's engine base."""

        @classmethod
        def get_connection(cls, document_class):
            return RECORDER.call("get_connection", cls, document_class)

    for cls in (BaseDocument, Engine):
        cls.__module__ = "norv_engine"
        cls.__qualname__ = cls.__name__
        setattr(module, cls.__name__, cls)
    return module


class FakeDocument:
    """A document class: ``id_to_dict`` and ``dict_to_id`` are recorded.

    By default the identifier "project:title" gives {"target": "project", "name": "title"};
    a handler for "id_to_dict" returns anything else (a dict subclass, a dictionary with
    other keys).
    """

    @classmethod
    def id_to_dict(cls, doc_id):
        return RECORDER.call("id_to_dict", doc_id)

    @classmethod
    def dict_to_id(cls, doc_dict):
        return RECORDER.call("dict_to_id", doc_dict)


class RecordingDict(dict):
    """A document dictionary whose own ``__getitem__``, ``__setitem__``, ``update`` and ``get``
    are recorded as "doc[]", "doc[]=", "doc.update" and "doc.get"."""

    def __getitem__(self, key):
        RECORDER.record("doc[]", key)
        return super().__getitem__(key)

    def __setitem__(self, key, value):
        RECORDER.record("doc[]=", key, value)
        super().__setitem__(key, value)

    def update(self, *args, **kwargs):
        RECORDER.record("doc.update", *args, kwargs)
        super().update(*args, **kwargs)

    def get(self, key, default=None):
        RECORDER.record("doc.get", key, default)
        return super().get(key, default)


class RecordingMapping:
    """A mapping that is not a dict, as ``content_to_dict`` may return: ``keys``,
    ``__getitem__`` and ``get`` are recorded as "data.keys", "data[]" and "data.get"."""

    def __init__(self, items):
        self._items = dict(items)

    def keys(self):
        RECORDER.record("data.keys")
        return self._items.keys()

    def __getitem__(self, key):
        RECORDER.record("data[]", key)
        return self._items[key]

    def get(self, key, default=None):
        RECORDER.record("data.get", key, default)
        return self._items.get(key, default)


def recording_client(name, methods, base=object):
    """A client class whose methods only record ``(method, *args)`` (plus a dict of keyword
    arguments when there are any) and answer through the recorder."""

    def make(method):
        def recorded(self, *args, **kwargs):
            if kwargs:
                return RECORDER.call(method, *args, dict(kwargs))
            return RECORDER.call(method, *args)

        recorded.__name__ = recorded.__qualname__ = method
        return recorded

    return type(name, (base,), {method: make(method) for method in methods})


def shifting(client_class, timeout=False):
    """A subclass of `client_class` whose API root is another text at every read ("root1",
    "root2", ...) and, with `timeout`, whose timeout is the count of reads so far, to show when
    each is read; the class's ``reads`` counts them (set it to 0 before a test)."""

    def api_endpoint(self):
        type(self).reads += 1
        return f"root{type(self).reads}"

    def api_timeout(self):
        type(self).reads += 1
        return type(self).reads

    namespace = {"reads": 0, "api_endpoint": property(api_endpoint)}
    if timeout:
        namespace["api_timeout"] = property(api_timeout)
    return type("Shifting", (client_class,), namespace)


def client_fake(row, *more):
    """A recording client with the methods the engine `row` (of the engine table) calls, and `more`."""
    return recording_client("ClientFake", [*row.client_methods, *more])


# --- norv_quib_engine_gitlab.engine ----------------------------------------------------------


class RecordingMemo:
    """A memoised look-up: the same callable through the class and every instance (not a
    descriptor, like the base module's memo), with ``cache_clear``."""

    def __init__(self, name):
        self.__name__ = name

    def __call__(self, api_endpoint, api_token, project_id, name):
        return RECORDER.call(self.__name__, api_endpoint, api_token, project_id, name)

    def cache_clear(self):
        RECORDER.call(self.__name__ + ".cache_clear")

    def __repr__(self):
        return f"<memo {self.__name__}>"


def _make_engine_module():
    module = types.ModuleType("norv_quib_engine_gitlab.engine", "Recording fake of the base engine module.")
    module.__file__ = __file__
    module.__package__ = "norv_quib_engine_gitlab"

    class GitlabEngineParam:
        """The engines' connector parameters."""

    class GitlabEngineClient:
        """A connected client: API root, token, headers and request timeout, look-ups, names
        and repository operations, each recorded under its own name without ``self``."""

        api_endpoint = EP
        api_token = TOKEN
        api_timeout = TIMEOUT

        def __init__(self, api_endpoint=None, api_token=None, api_headers=None, api_timeout=None):
            if api_endpoint is not None:
                self.api_endpoint = api_endpoint
            if api_token is not None:
                self.api_token = api_token
            self.api_headers = api_headers if api_headers is not None else {"Authorization": f"Bearer {self.api_token}"}
            if api_timeout is not None:
                self.api_timeout = api_timeout

        # look-ups
        def get_project_id_from_name(self, api_endpoint, api_token, project_name):
            return RECORDER.call("get_project_id_from_name", api_endpoint, api_token, project_name)

        get_issue_iid_from_name = RecordingMemo("get_issue_iid_from_name")
        get_milestone_id_from_name = RecordingMemo("get_milestone_id_from_name")

        def get_default_branch_from_name(self, api_endpoint, api_token, project_id):
            return RECORDER.call("get_default_branch_from_name", api_endpoint, api_token, project_id)

        # what a look-up without an instance asks of the class
        @staticmethod
        def lookup_timeout(api_endpoint, api_token):
            return RECORDER.call("lookup_timeout", api_endpoint, api_token)

        @staticmethod
        def check_lookup_response(response, api_token):
            return RECORDER.call("check_lookup_response", response, api_token)

        # name builders
        def get_issue_branch_name(self, issue_title, issue_iid):
            return RECORDER.call("get_issue_branch_name", issue_title, issue_iid)

        def get_milestone_branch_name(self, milestone_name):
            return RECORDER.call("get_milestone_branch_name", milestone_name)

        def get_issue_mr_name(self, issue_title, issue_iid):
            return RECORDER.call("get_issue_mr_name", issue_title, issue_iid)

        def get_milestone_mr_name(self, milestone_name):
            return RECORDER.call("get_milestone_mr_name", milestone_name)

        def get_issue_commit_name(self, issue_title, issue_iid, file_paths):
            return RECORDER.call("get_issue_commit_name", issue_title, issue_iid, file_paths)

        # repository operations
        def create_branch(self, project_id, branch, ref):
            return RECORDER.call("create_branch", project_id, branch, ref)

        def delete_branch(self, project_id, branch):
            return RECORDER.call("delete_branch", project_id, branch)

        def create_merge_request(self, project_id, title, source_branch, target_branch, milestone_id):
            return RECORDER.call("create_merge_request", project_id, title, source_branch, target_branch, milestone_id)

        def get_merge_request_commits(self, project_id, mr_name):
            return RECORDER.call("get_merge_request_commits", project_id, mr_name)

        def merge_merge_request(self, project_id, mr_name):
            return RECORDER.call("merge_merge_request", project_id, mr_name)

        def commit_file(self, project_id, branch, file_path, message, content):
            return RECORDER.call("commit_file", project_id, branch, file_path, message, content)

        def get_file_content(self, project_id, branch, file_path):
            return RECORDER.call("get_file_content", project_id, branch, file_path)

        def check_response(self, response):
            return RECORDER.call("check_response", response)

    class GitlabEngine:
        """The engines' root: connection and stored text."""

        @classmethod
        def get_connection(cls, document_class):
            return RECORDER.call("get_connection", cls, document_class)

        @classmethod
        def db_to_content(cls, document_class, db_content):
            return RECORDER.call("db_to_content", document_class, db_content)

        @classmethod
        def content_to_dict(cls, document_class, content, doc_dict):
            return RECORDER.call("content_to_dict", document_class, content, doc_dict)

    for cls in (GitlabEngineParam, GitlabEngineClient, GitlabEngine):
        cls.__module__ = module.__name__
        cls.__qualname__ = cls.__name__
        setattr(module, cls.__name__, cls)
    return module


@pytest.fixture(autouse=True)
def recorder():
    """The recorder, reset before and after every test (a suite's conftest takes it in)."""
    RECORDER.reset()
    yield RECORDER
    RECORDER.reset()


def install():
    """Enters the fakes in ``sys.modules``; must run before an engine module is first imported."""
    if "norv_quib_engine_gitlab.engine" in sys.modules:
        return
    for module_name in engines.MODULES:
        name = f"{engines.PACKAGE}.{module_name}"
        if name in sys.modules:
            raise RuntimeError(f"{name} was imported before the recording fakes were installed")
    sys.modules["requests"] = _make_requests()
    sys.modules["norv_engine"] = _make_norv_engine()
    engine = _make_engine_module()
    sys.modules[engine.__name__] = engine
    import norv_quib_engine_gitlab

    norv_quib_engine_gitlab.engine = engine
