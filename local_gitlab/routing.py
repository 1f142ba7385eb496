"""Route table and the per-request context handed to every endpoint."""

from . import params as P
from .core import MAX_PER_PAGE, error, not_found

ROUTES = []
INTEGER_ARGS = ("milestone_id", "issue_iid", "merge_request_iid", "note_id")


def route(method, pattern):
    """Register an endpoint for ``pattern`` (segments, ``:name`` for a variable)."""
    parts = tuple(pattern.strip("/").split("/"))

    def register(handler):
        ROUTES.append((method, parts, handler))
        return handler

    return register


def find(method, segments):
    """(handler, path args) for decoded segments, or None.

    HEAD falls back to the GET route when no HEAD route is declared.
    """
    methods = (method, "GET") if method == "HEAD" else (method,)
    for wanted in methods:
        for registered, parts, handler in ROUTES:
            if registered != wanted or len(parts) != len(segments):
                continue
            args = {}
            for part, segment in zip(parts, segments):
                if part.startswith(":"):
                    if segment == "":
                        break
                    args[part[1:]] = segment
                elif part != segment:
                    break
            else:
                return handler, args
    return None


def authenticates_first(method, segments):
    """Whether a route refuses a request without a token before anything else (401).

    Milestone, discussion and note routes, and writes of issues and merge
    requests, do; the others look the project up, and every project here is
    private, so an anonymous caller finds none (404).
    """
    kind = segments[2] if len(segments) > 2 and segments[0] == "projects" else None
    writes = method not in ("GET", "HEAD")
    return (
        kind == "milestones"
        or "discussions" in segments
        or "notes" in segments
        or (writes and kind in ("issues", "merge_requests"))
    )


class Ctx:
    """One request as the endpoints see it."""

    def __init__(self, app, method, raw_path, query_pairs, args, params, headers, anonymous=False):
        self.app = app
        self.anonymous = anonymous  # no token: private projects are invisible
        self.state = app.state
        self.method = method
        self.raw_path = raw_path  # path only, still percent-encoded
        self.query_pairs = query_pairs  # decoded (key, value) pairs of the query string
        self.args = args  # decoded path variables
        self.params = params  # query and body merged, body wins
        self.headers = headers
        self.base_url = app.base_url

    def check_path_ints(self):
        """Integer path variables are checked with the parameters, before any lookup."""
        for name in INTEGER_ARGS:
            if name in self.args:
                self.path_int(name)

    def validate(self, *declared, **rules):
        return P.validate(self.params, declared, **rules)

    def path_int(self, name):
        value = self.args[name]
        try:
            return P.coerce("integer", value)
        except P.Invalid:
            raise error(400, "%s is invalid" % name) from None

    def project(self):
        project = None if self.anonymous else self.state.find_project(self.args["id"])
        if project is None:
            raise not_found("Project")
        return project

    def page_params(self):
        values = P.validate(self.params, [P.Param("page", "integer"), P.Param("per_page", "integer")])
        page = values.get("page") or 1
        per_page = values.get("per_page")
        if per_page is None:
            per_page = 20
        elif per_page <= 0:
            raise error(400, "per_page does not have a valid value")
        return max(page, 1), min(per_page, MAX_PER_PAGE)
