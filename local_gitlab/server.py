"""The HTTP server: request plumbing, authentication, fault injection, controls."""

import collections
import hmac
import http
import json
import re
import secrets
import socket
import sys
import threading
import time
import traceback
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# the endpoint modules register their routes on import
from . import api_issues, api_merge_requests, api_milestones, api_repo, api_wiki  # noqa: F401
from . import routing
from .core import ApiError, Malformed, Response, message, route_not_found
from .params import body_params, decode_segment, form_pairs, nest
from .store import State

API_PREFIX = "/api/v4/"
CONTROL_PREFIX = "/-/local/"
RATE_LIMITED = {"error": "This endpoint has been requested too many times. Try again later."}


class _Rule:
    """One fail_next / stall_next / drop_next request: how many matching requests it lets
    pass first (``skip``), then how many more it catches."""

    def __init__(self, count, methods, path_contains, skip=0, **what):
        self.count = int(count)
        self.skip = int(skip)
        if self.count < 0 or self.skip < 0:
            raise ValueError("count and skip are whole numbers, zero or more")
        if isinstance(methods, str):
            methods = [methods]
        self.methods = {m.upper() for m in methods} if methods else None
        self.path_contains = path_contains
        self.what = what

    def matches(self, method, path):
        if self.count <= 0:
            return False
        if self.methods is not None and method not in self.methods:
            return False
        return self.path_contains is None or self.path_contains in path


class _SearchLimiter:
    """``per_minute`` searches in any minute; GitLab asks the refused one to wait 60 s."""

    def __init__(self, per_minute):
        self.per_minute = per_minute or None
        self.hits = collections.deque()

    def check(self):
        if self.per_minute is None:
            return
        now = time.monotonic()
        while self.hits and now - self.hits[0] >= 60:
            self.hits.popleft()
        if len(self.hits) >= self.per_minute:
            raise ApiError(429, {"message": RATE_LIMITED}, {"Retry-After": "60"})
        self.hits.append(now)


class _HTTPServer(ThreadingHTTPServer):
    daemon_threads = True
    # idle keep-alive connections must not hold up server_close()
    block_on_close = False
    allow_reuse_address = True
    request_queue_size = 128

    def handle_error(self, request, client_address):
        # a client that gave up (timeout, closed connection) is not an error here
        if isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            return
        super().handle_error(request, client_address)


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def version_string(self):
        return "local-gitlab"

    def setup(self):
        super().setup()
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.server.app._track(self.connection, True)

    def finish(self):
        try:
            super().finish()
        finally:
            self.server.app._track(self.connection, False)

    def log_message(self, format, *args):
        pass

    def send_header(self, keyword, value):
        # header values may carry file names in UTF-8
        line = ("%s: %s\r\n" % (keyword, value)).encode("utf-8")
        if not hasattr(self, "_headers_buffer"):
            self._headers_buffer = []
        self._headers_buffer.append(line)
        if keyword.lower() == "connection":
            if value.lower() == "close":
                self.close_connection = True
            elif value.lower() == "keep-alive":
                self.close_connection = False

    def _any(self):
        self.server.app._handle(self)

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = do_PATCH = do_OPTIONS = _any


class LocalGitlab:
    """An in-memory GitLab REST API v4 on 127.0.0.1.

    >>> gitlab = LocalGitlab().start()
    >>> gitlab.url, gitlab.token, gitlab.project_path
    >>> gitlab.stop()
    """

    def __init__(
        self,
        token=None,
        project_path="demo/documents",
        port=0,
        mr_prepare_polls=1,
        search_rate_limit=None,
        merge_conflict_status=405,
    ):
        if "/" not in project_path.strip("/"):
            raise ValueError("project_path needs a namespace: group/name")
        if merge_conflict_status not in (405, 422):
            raise ValueError("merge_conflict_status is 405 (current GitLab) or 422 (16.x-17.x)")
        self.merge_conflict_status = merge_conflict_status
        self._token = token or secrets.token_hex(20)
        self._project_path = project_path.strip("/")
        self._port = int(port)
        self.mr_prepare_polls = int(mr_prepare_polls)
        self.search_rate_limit = search_rate_limit
        self._seed_time = int(time.time())
        self._lock = threading.RLock()
        # counts resets and fault clears: a request stalled across one belongs to a test
        # that is over, and must neither take the new rules nor touch the new state
        self._generation = 0
        self._log_lock = threading.Lock()
        self._requests_log = []
        self._connections = set()
        self._connections_accepted = 0
        self._httpd = None
        self._thread = None
        self._observer = None
        self._seed()

    # --- lifecycle ----------------------------------------------------------

    def start(self):
        if self._httpd is not None:
            return self
        self._httpd = _HTTPServer(("127.0.0.1", self._port), _Handler)
        self._httpd.app = self
        self._port = self._httpd.server_address[1]
        self._thread = threading.Thread(
            target=self._httpd.serve_forever, kwargs={"poll_interval": 0.05}, name="local-gitlab", daemon=True
        )
        self._thread.start()
        return self

    def stop(self):
        httpd, self._httpd = self._httpd, None
        if httpd is None:
            return
        httpd.shutdown()
        httpd.server_close()
        with self._log_lock:
            connections = list(self._connections)
        for conn in connections:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self._thread.join(timeout=5)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _track(self, conn, alive):
        with self._log_lock:
            if alive:
                self._connections.add(conn)
                self._connections_accepted += 1
            else:
                self._connections.discard(conn)

    # --- what tests and demos read ------------------------------------------

    @property
    def port(self):
        return self._port

    @property
    def base_url(self):
        """Root of the web side (project web_url values hang off it)."""
        return "http://127.0.0.1:%d" % self._port

    @property
    def url(self):
        """API root, without a trailing slash."""
        return self.base_url + "/api/v4"

    @property
    def token(self):
        return self._token

    @property
    def project_path(self):
        return self._project_path

    @property
    def project_id(self):
        with self._lock:
            return self._project_id

    @property
    def connections_accepted(self):
        """TCP connections accepted since the start or the last reset (control ones too)."""
        with self._log_lock:
            return self._connections_accepted

    @property
    def requests_log(self):
        """(method, path with query, headers dict, body bytes) for every API request so far."""
        with self._log_lock:
            return list(self._requests_log)

    # --- state --------------------------------------------------------------

    def _seed(self):
        self.state = State()
        name = self._project_path.rsplit("/", 1)[-1]
        project = self.state.add_project(self._project_path, "# %s\n" % name, self._seed_time)
        self._project_id = project.id
        self._fail_rules = []
        self._stall_rules = []
        self._drop_rules = []
        self._limiter = _SearchLimiter(self.search_rate_limit)

    def reset(self):
        """Back to the freshly seeded state; token and port stay."""
        with self._lock:
            self._generation += 1
            self._seed()
        with self._log_lock:
            del self._requests_log[:]
            self._connections_accepted = 0

    def create_project(self, full_path):
        """Add another project (its own repository with README.md); answers its id."""
        with self._lock:
            if self.state.find_project(full_path) is not None:
                raise ValueError("project %s exists" % full_path)
            name = full_path.rsplit("/", 1)[-1]
            return self.state.add_project(full_path, "# %s\n" % name, time.time()).id

    def branch_tree(self, branch=None, project_id=None):
        """{path: text} of a branch head (default branch of the seeded project)."""
        with self._lock:
            project = self.state.projects[project_id or self._project_id]
            commit = project.repo.head(branch or project.repo.default_branch)
            if commit is None:
                raise KeyError(branch)
            return {path: data.decode("utf-8", "replace") for path, data in commit.tree.items()}

    def fail_next(self, count, status, body=None, methods=None, path_contains=None, headers=None, skip=0):
        """The next ``count`` matching API requests answer ``status`` and change nothing.

        ``body`` defaults to ``{"message": "<status> <reason>"}``; a str or
        bytes body goes out as text/plain. The first ``skip`` matching requests
        pass untouched: ``skip=k - 1`` fails the k-th one.
        """
        if body is None:
            body = {"message": "%d %s" % (status, _reason(status))}
        with self._lock:
            self._fail_rules.append(
                _Rule(count, methods, path_contains, skip, status=int(status), body=body, headers=dict(headers or {}))
            )

    def redirect_next(self, count, location, status=302, methods=None, path_contains=None, skip=0):
        """The next ``count`` matching API requests answer a redirect to ``location``.

        ``location`` goes out as it is given (absolute or relative); the body is empty.
        """
        status = int(status)
        if not 300 <= status <= 399:
            raise ValueError("a redirect status is 3xx, not %d" % status)
        if not location or any(ch in location for ch in "\r\n"):
            raise ValueError("a redirect needs a location on one line")
        self.fail_next(
            count,
            status,
            body=b"",
            methods=methods,
            path_contains=path_contains,
            headers={"Location": location},
            skip=skip,
        )

    def stall_next(self, count, seconds, methods=None, path_contains=None, skip=0, done_first=False):
        """The next ``count`` matching API requests wait ``seconds`` before being answered.

        The wait comes before the request is carried out; with ``done_first`` the request
        is carried out at once and only its answer waits, as when GitLab finishes a write
        that its caller has given up on. ``skip`` as for ``fail_next``.
        """
        with self._lock:
            self._stall_rules.append(
                _Rule(count, methods, path_contains, skip, seconds=float(seconds), done_first=bool(done_first))
            )

    def drop_next(self, count, methods=None, path_contains=None, skip=0, done_first=False):
        """The next ``count`` matching API requests get no answer: their connection is
        closed once the request has been read.

        Without ``done_first`` the request is not carried out (it never reached
        GitLab); with it, it is carried out and only the answer is lost. ``skip`` as
        for ``fail_next``.
        """
        with self._lock:
            self._drop_rules.append(_Rule(count, methods, path_contains, skip, done_first=bool(done_first)))

    def clear_faults(self):
        """Forget every fail, stall, redirect and drop still armed."""
        with self._lock:
            self._generation += 1
            self._fail_rules = []
            self._stall_rules = []
            self._drop_rules = []

    def observe(self, callback):
        """``callback(method, path with query, status)`` after each API request has been
        handled and before its answer goes out (None: no more calls). A dropped
        request reports status None."""
        with self._lock:
            self._observer = callback

    def snapshot(self, project_id=None):
        """What a project holds, as plain data that compares equal for equal content:
        milestones, issues with their discussions, merge requests, branches (tree and
        commit titles from the head back) and wiki pages; no timestamps, commit ids or
        discussion ids (which are random)."""
        with self._lock:
            project = self.state.projects[project_id or self._project_id]
            return _snapshot(project)

    def limit_searches(self, per_minute):
        """``search=`` requests allowed per minute from now on (None or 0: no limit)."""
        with self._lock:
            self.search_rate_limit = per_minute
            self._limiter = _SearchLimiter(per_minute)

    def check_search_rate(self):
        self._limiter.check()

    # --- request handling ---------------------------------------------------

    def _handle(self, req):
        try:
            body = _read_body(req)
        except _BadFraming:
            # the body cannot be told from the next request: answer and hang up
            req.close_connection = True
            _send(req, Response(400, b"Bad Request", {"Connection": "close"}, content_type="text/plain"))
            return
        raw = req.path
        path = raw.split("?", 1)[0]
        if path.startswith(CONTROL_PREFIX):
            response = self._control(req, path, body)
        else:
            with self._log_lock:
                self._requests_log.append((req.command, raw, dict(req.headers.items()), body))
            with self._lock:
                generation = self._generation
            stall = self._take(self._stall_rules, req.command, raw)
            if stall is not None and not stall.what["done_first"]:
                time.sleep(stall.what["seconds"])
                with self._lock:
                    outlived = generation != self._generation
                if outlived:
                    _hang_up(req)
                    return
            drop = self._take(self._drop_rules, req.command, raw)
            if drop is not None:
                if drop.what["done_first"]:
                    self._dispatch(req, raw, body)
                self._notify(req.command, raw, None)
                _hang_up(req)
                return
            response = self._faults(req.command, raw)
            if response is None:
                response = self._dispatch(req, raw, body)
            self._notify(req.command, raw, response.status)
            if stall is not None and stall.what["done_first"]:
                time.sleep(stall.what["seconds"])
        _send(req, response)

    def _notify(self, method, raw, status):
        observer = self._observer
        if observer is not None:
            observer(method, raw, status)

    def _take(self, rules, method, raw):
        with self._lock:
            for rule in rules:
                if rule.matches(method, raw):
                    if rule.skip > 0:
                        rule.skip -= 1
                        continue
                    rule.count -= 1
                    return rule
        return None

    def _faults(self, method, raw):
        fail = self._take(self._fail_rules, method, raw)
        if fail is None:
            return None
        body = fail.what["body"]
        if isinstance(body, str):
            body = body.encode("utf-8")
        content_type = "text/plain; charset=utf-8" if isinstance(body, bytes) else None
        return Response(fail.what["status"], body, fail.what["headers"], content_type)

    def _caller(self, headers, query_pairs):
        """Who calls: "user" with the token, "anonymous" without one (an empty token
        counts as none), None with any other token."""
        given = headers.get("PRIVATE-TOKEN")
        if not given:
            auth = headers.get("Authorization") or ""
            if auth.lower().startswith("bearer "):
                given = auth[7:].strip()
        if not given:
            for key, value in query_pairs:
                if key == "private_token":
                    given = value
        if not given:
            return "anonymous"
        if hmac.compare_digest(given.encode("utf-8"), self._token.encode("utf-8")):
            return "user"
        return None

    def _authorized(self, headers, query_pairs):
        return self._caller(headers, query_pairs) == "user"

    def _dispatch(self, req, raw, body):
        path, _, query = raw.partition("?")
        try:
            if not path.startswith(API_PREFIX):
                raise route_not_found()
            # malformed parameters are refused before anything else looks at them
            segments = [decode_segment(s) for s in path[len(API_PREFIX) :].split("/")]
            query_pairs = form_pairs(query)
            params = nest(query_pairs)
            params.update(body_params(req.headers.get("Content-Type"), body))
            caller = self._caller(req.headers, query_pairs)
            if caller is None:
                raise message(401, "401 Unauthorized")
            found = routing.find(req.command, segments)
            if found is None:
                raise route_not_found()
            anonymous = caller == "anonymous"
            if anonymous and routing.authenticates_first(req.command, segments):
                raise message(401, "401 Unauthorized")
            handler, args = found
            # the context holds the state: it is taken under the lock, so a reset
            # (or any other writer) is never half seen
            with self._lock:
                ctx = routing.Ctx(self, req.command, path, query_pairs, args, params, req.headers, anonymous)
                ctx.check_path_ints()
                return handler(ctx)
        except Malformed:
            return Response(400, b"Bad Request", content_type="text/plain")
        except ApiError as exc:
            return exc.response
        except Exception:
            traceback.print_exc(file=sys.stderr)
            return Response(500, {"message": "500 Internal Server Error"})

    # --- control surface (outside the API) -----------------------------------

    def _control(self, req, path, body):
        query_pairs = form_pairs(req.path.partition("?")[2])
        if not self._authorized(req.headers, query_pairs):
            return Response(401, {"message": "401 Unauthorized"})
        action = path[len(CONTROL_PREFIX) :]
        try:
            data = json.loads(body.decode("utf-8")) if body.strip() else {}
            if not isinstance(data, dict):
                raise ValueError("a JSON object is expected")
            if req.command == "POST" and action == "reset":
                self.reset()
                return Response(200, {"message": "reset"})
            if req.command == "POST" and action == "fail":
                self.fail_next(
                    data.get("count", 1),
                    data["status"],
                    data.get("body"),
                    data.get("methods"),
                    data.get("path_contains"),
                    data.get("headers"),
                    data.get("skip", 0),
                )
                return Response(200, {"message": "armed"})
            if req.command == "POST" and action == "redirect":
                self.redirect_next(
                    data.get("count", 1),
                    data["location"],
                    data.get("status", 302),
                    data.get("methods"),
                    data.get("path_contains"),
                    data.get("skip", 0),
                )
                return Response(200, {"message": "armed"})
            if req.command == "GET" and action == "connections":
                return Response(200, {"accepted": self.connections_accepted})
            if req.command == "POST" and action == "stall":
                self.stall_next(
                    data.get("count", 1),
                    data["seconds"],
                    data.get("methods"),
                    data.get("path_contains"),
                    data.get("skip", 0),
                    data.get("done_first", False),
                )
                return Response(200, {"message": "armed"})
            if req.command == "POST" and action == "drop":
                self.drop_next(
                    data.get("count", 1),
                    data.get("methods"),
                    data.get("path_contains"),
                    data.get("skip", 0),
                    data.get("done_first", False),
                )
                return Response(200, {"message": "armed"})
            if req.command == "POST" and action == "clear-faults":
                self.clear_faults()
                return Response(200, {"message": "cleared"})
            if req.command == "GET" and action == "requests":
                with self._log_lock:
                    entries = [[m, p] for m, p, _, _ in self._requests_log]
                return Response(200, entries)
        except (KeyError, ValueError, TypeError) as exc:
            return Response(400, {"error": "bad control request: %s" % exc})
        return Response(404, {"error": "404 Not Found"})


def _hang_up(req):
    """Close the connection of a request without a byte of answer."""
    req.close_connection = True
    try:
        req.connection.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


def _snapshot(project):
    repo = project.repo
    branches = {}
    for name, sha in repo.branches.items():
        titles = []
        commit = repo.commits.get(sha)
        while commit is not None:
            titles.append(commit.title)
            commit = repo.commits.get(commit.parents[0]) if commit.parents else None
        tree = {path: data.decode("utf-8", "replace") for path, data in repo.commits[sha].tree.items()}
        branches[name] = {"tree": tree, "titles": titles}

    def notes(notes):
        return [(note.id, note.body, note.system) for note in notes]

    return {
        "milestones": {m.id: (m.title, m.description, m.state) for m in project.milestones.values()},
        "issues": {
            issue.iid: {
                "title": issue.title,
                "description": issue.description,
                "state": issue.state,
                "milestone_id": issue.milestone_id,
                # discussion ids are random: the discussions in order, each by its notes
                "discussions": [notes(d.notes) for d in issue.ordered_discussions()],
            }
            for issue in project.issues.values()
        },
        "merge_requests": {
            mr.iid: {
                "title": mr.title,
                "source_branch": mr.source_branch,
                "target_branch": mr.target_branch,
                "state": mr.state,
                "milestone_id": mr.milestone_id,
                "source_deleted": mr.source_deleted,
                "notes": notes(mr.notes),
            }
            for mr in project.merge_requests.values()
        },
        "branches": branches,
        "wiki": {slug: (page.format, page.content) for slug, page in project.wiki.items()},
    }


def _reason(status):
    try:
        return http.HTTPStatus(status).phrase
    except ValueError:
        return "Error"


class _BadFraming(Exception):
    """A request whose body length cannot be read from its headers."""


def _chunk_size(line):
    text = line.split(b";")[0].strip()
    if not re.fullmatch(rb"[0-9A-Fa-f]+", text):
        raise _BadFraming()
    return int(text, 16)


def _content_length(req):
    values = {value.strip() for value in req.headers.get_all("Content-Length") or ()}
    if not values:
        return 0
    if len(values) > 1:
        raise _BadFraming()
    value = values.pop()
    if not re.fullmatch(r"[0-9]+", value):
        raise _BadFraming()
    return int(value)


def _read_body(req):
    if "chunked" in (req.headers.get("Transfer-Encoding") or "").lower():
        chunks = []
        while True:
            size = _chunk_size(req.rfile.readline())
            if size == 0:
                while req.rfile.readline() not in (b"\r\n", b"\n", b""):
                    pass
                break
            chunks.append(req.rfile.read(size))
            req.rfile.readline()
        return b"".join(chunks)
    length = _content_length(req)
    return req.rfile.read(length) if length > 0 else b""


def _send(req, response):
    content_type, data = response.encoded()
    req.send_response(response.status)
    if content_type:
        req.send_header("Content-Type", content_type)
    for name, value in response.headers.items():
        req.send_header(name, value)
    if response.status != 204:
        req.send_header("Content-Length", str(len(data)))
    # headers and body leave in one write
    req._headers_buffer.append(b"\r\n")
    if req.command != "HEAD" and data:
        req._headers_buffer.append(data)
    req.flush_headers()
