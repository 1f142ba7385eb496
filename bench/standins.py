"""Cheap in-process stand-ins of ``requests``, the framework ``norv_engine`` and the base
engine module ``norv_quib_engine_gitlab.engine``, for timing the engine layer alone.

Every answer is prebuilt, so a call costs little more than the call itself, and the C++
engines and their Python twins stand on the very same objects. ``install()`` enters them in
``sys.modules``; it must run before any engine module is imported, since a native module runs
its body once per process.

While ``TRACE`` is a list, every outside call lands in it as ``(name, *arguments)``: the bench
compares what an engine and its twin call, in order, before it times them. Each stand-in tests
``TRACE`` before it records anything, so a timed call pays one test per outside call.
"""

import sys
import types

TRACE = None  # a list while calls are traced


# --- requests --------------------------------------------------------------------------------


class Response:
    """A prebuilt answer: ``status_code`` and ``json()``."""

    __slots__ = ("status_code", "body")

    def __init__(self, status_code, body):
        self.status_code = status_code
        self.body = body

    def json(self):
        if TRACE is not None:
            TRACE.append(("json",))
        return self.body


STORED = "stored text"
NOTE = {"id": 501, "body": STORED}
ANSWERS = {
    "milestones": Response(200, {"id": 1001, "title": "Release", "description": STORED}),
    "issues": Response(200, {"id": 2001, "iid": 4, "title": "Task", "description": STORED}),
    "discussions": Response(200, {"id": "6a9c1750b37d513a43987b574953fceb50b1ce70", "notes": [NOTE, NOTE]}),
    "notes": Response(200, NOTE),
    "wikis": Response(200, {"slug": "page", "title": "page", "content": STORED}),
}
DELETED = Response(204, None)


def _answer(url):
    # the last collection named in the URL: ".../discussions/<id>/notes/<id>" is a note
    if "/notes" in url:
        return ANSWERS["notes"]
    if "/discussions" in url:
        return ANSWERS["discussions"]
    if "/wikis" in url:
        return ANSWERS["wikis"]
    if "/issues" in url:
        return ANSWERS["issues"]
    return ANSWERS["milestones"]


def _get(url, headers=None, timeout=None):
    if TRACE is not None:
        TRACE.append(("requests.get", url, f"timeout={timeout!r}"))
    return _answer(url)


def _post(url, headers=None, data=None, timeout=None):
    if TRACE is not None:
        TRACE.append(("requests.post", url, dict(data), f"timeout={timeout!r}"))
    return _answer(url)


def _put(url, headers=None, data=None, timeout=None):
    if TRACE is not None:
        TRACE.append(("requests.put", url, dict(data), f"timeout={timeout!r}"))
    return _answer(url)


def _delete(url, headers=None, timeout=None):
    if TRACE is not None:
        TRACE.append(("requests.delete", url, f"timeout={timeout!r}"))
    return DELETED


def _make_requests():
    module = types.ModuleType("requests", "Stand-in of the HTTP library: prebuilt answers.")
    module.get, module.post, module.put, module.delete = _get, _post, _put, _delete
    return module


# --- norv_engine -----------------------------------------------------------------------------


def _make_framework():
    module = types.ModuleType("norv_engine", "Stand-in of the document framework.")

    class BaseDocument:
        """A document class; each bench document class says how its identifier reads."""

    class Engine:
        @classmethod
        def get_connection(cls, document_class):
            if TRACE is not None:
                TRACE.append(("get_connection",))
            return cls.engine_connector()

    module.BaseDocument, module.Engine = BaseDocument, Engine
    return module


# --- norv_quib_engine_gitlab.engine ----------------------------------------------------------


def _memo(name, answer):
    """A memoised look-up: one callable reached unchanged through the class and its instances,
    with ``cache_clear``; it always answers from its memo."""

    def lookup(api_endpoint, api_token, project_id, title):
        if TRACE is not None:
            TRACE.append((name, project_id, title))
        return answer

    def cache_clear():
        if TRACE is not None:
            TRACE.append((name + ".cache_clear",))

    lookup.cache_clear = cache_clear
    return staticmethod(lookup)


STORED_FIELDS = {"status": "opened", "validated": False, "owner": "ana"}


def _make_engine_module(framework):
    module = types.ModuleType("norv_quib_engine_gitlab.engine", "Stand-in of the base engine module.")
    module.__package__ = "norv_quib_engine_gitlab"

    class GitlabEngineParam:
        pass

    class GitlabEngineClient:
        def __init__(self):
            self.api_endpoint = "http://gitlab.invalid/api/v4"
            self.api_token = "t0ken"
            self.api_headers = {"Authorization": "Bearer t0ken"}
            self.api_timeout = 30

        def get_project_id_from_name(self, api_endpoint, api_token, project_name):
            if TRACE is not None:
                TRACE.append(("get_project_id_from_name", project_name))
            return 1

        get_issue_iid_from_name = _memo("get_issue_iid_from_name", 4)
        get_milestone_id_from_name = _memo("get_milestone_id_from_name", 1001)

        def get_default_branch_from_name(self, api_endpoint, api_token, project_id):
            if TRACE is not None:
                TRACE.append(("get_default_branch_from_name", project_id))
            return "main"

        @staticmethod
        def lookup_timeout(api_endpoint, api_token):
            if TRACE is not None:
                TRACE.append(("lookup_timeout",))
            return 30

        @staticmethod
        def check_lookup_response(response, api_token):
            if TRACE is not None:
                TRACE.append(("check_lookup_response", response.status_code))

        def get_issue_branch_name(self, issue_title, issue_iid):
            if TRACE is not None:
                TRACE.append(("get_issue_branch_name", issue_title, issue_iid))
            return "issue-4-task"

        def get_milestone_branch_name(self, milestone_name):
            if TRACE is not None:
                TRACE.append(("get_milestone_branch_name", milestone_name))
            return "milestone-release"

        def get_issue_mr_name(self, issue_title, issue_iid):
            if TRACE is not None:
                TRACE.append(("get_issue_mr_name", issue_title, issue_iid))
            return "Issue #4: Task"

        def get_milestone_mr_name(self, milestone_name):
            if TRACE is not None:
                TRACE.append(("get_milestone_mr_name", milestone_name))
            return "Milestone: Release"

        def get_issue_commit_name(self, issue_title, issue_iid, file_paths):
            if TRACE is not None:
                TRACE.append(("get_issue_commit_name", issue_title, issue_iid, list(file_paths)))
            return "Task #4: code"

        def create_branch(self, project_id, branch, ref):
            if TRACE is not None:
                TRACE.append(("create_branch", project_id, branch, ref))

        def delete_branch(self, project_id, branch):
            if TRACE is not None:
                TRACE.append(("delete_branch", project_id, branch))

        def create_merge_request(self, project_id, title, source_branch, target_branch, milestone_id):
            if TRACE is not None:
                TRACE.append(("create_merge_request", project_id, title, source_branch, target_branch, milestone_id))

        def get_merge_request_commits(self, project_id, mr_name):
            if TRACE is not None:
                TRACE.append(("get_merge_request_commits", project_id, mr_name))
            return ["c0ffee"]

        def merge_merge_request(self, project_id, mr_name):
            if TRACE is not None:
                TRACE.append(("merge_merge_request", project_id, mr_name))

        def commit_file(self, project_id, branch, file_path, message, content):
            if TRACE is not None:
                TRACE.append(("commit_file", project_id, branch, file_path, message, content))
            return {"id": "c0ffee"}

        def get_file_content(self, project_id, branch, file_path):
            if TRACE is not None:
                TRACE.append(("get_file_content", project_id, branch, file_path))
            return STORED

        def check_response(self, response):
            if TRACE is not None:
                TRACE.append(("check_response", response.status_code))

    class GitlabEngine(framework.Engine):
        @classmethod
        def db_to_content(cls, document_class, db_content):
            if TRACE is not None:
                TRACE.append(("db_to_content",))
            return STORED

        @classmethod
        def content_to_dict(cls, document_class, content, doc_dict):
            if TRACE is not None:
                TRACE.append(("content_to_dict", content))
            return STORED_FIELDS

    module.GitlabEngineParam = GitlabEngineParam
    module.GitlabEngineClient = GitlabEngineClient
    module.GitlabEngine = GitlabEngine
    return module


def install():
    """Enters the stand-ins in ``sys.modules`` (before any engine module is imported)."""
    for name in list(sys.modules):
        if name.startswith("norv_quib_engine_gitlab.") and name != "norv_quib_engine_gitlab.engine":
            raise RuntimeError(f"{name} was imported before the stand-ins")
    framework = _make_framework()
    sys.modules["requests"] = _make_requests()
    sys.modules["norv_engine"] = framework
    engine = _make_engine_module(framework)
    sys.modules[engine.__name__] = engine
    import norv_quib_engine_gitlab

    norv_quib_engine_gitlab.engine = engine
