"""Shared pieces: responses, API errors, timestamps and the one user."""

import datetime
import json
import math
from urllib.parse import quote


class Response:
    """What a handler answers: a status, a body and extra headers.

    ``body`` is a JSON-able object (sent as application/json), ``bytes``
    (sent as is with ``content_type``) or None (no body).
    """

    def __init__(self, status=200, body=None, headers=None, content_type=None):
        self.status = status
        self.body = body
        self.headers = dict(headers or {})
        self.content_type = content_type

    def encoded(self):
        """(content type, body bytes) as they go on the wire."""
        if self.body is None:
            return None, b""
        if isinstance(self.body, bytes):
            return self.content_type or "application/octet-stream", self.body
        data = json.dumps(self.body, ensure_ascii=False).encode("utf-8")
        return self.content_type or "application/json", data


class ApiError(Exception):
    """An error answer raised from anywhere inside a handler."""

    def __init__(self, status, body, headers=None, content_type=None):
        super().__init__(status, body)
        self.response = Response(status, body, headers, content_type)


class Malformed(Exception):
    """A NUL byte or invalid UTF-8 in a parameter: answered before the API."""


def error(status, text):
    """Parameter-level failure: ``{"error": text}``."""
    return ApiError(status, {"error": text})


def message(status, msg):
    """Application-level failure: ``{"message": msg}`` (string, list or dict)."""
    return ApiError(status, {"message": msg})


def not_found(resource=None):
    """The two application 404 texts: '404 <X> Not Found' or the bare '404 Not found'."""
    if resource is None:
        return message(404, "404 Not found")
    return message(404, "404 %s Not Found" % resource)


def route_not_found():
    return error(404, "404 Not Found")


def bad_request(reason):
    """GitLab's bad_request! helper."""
    return message(400, "400 Bad request - %s" % reason)


def forbidden():
    return message(403, "403 Forbidden")


def not_allowed():
    return message(405, "405 Method Not Allowed")


# --- text as GitLab's models normalise it ----------------------------------------

# Ruby's String#strip takes these and nothing else: a no-break space stays
RUBY_WHITESPACE = " \t\n\v\f\r\x00"


def ruby_strip(text):
    return text.strip(RUBY_WHITESPACE)


def ruby_rstrip(text):
    return text.rstrip(RUBY_WHITESPACE)


def blank(text):
    """Rails' blank?: None or nothing but (Unicode) whitespace."""
    return text is None or not text.strip()


# --- time -------------------------------------------------------------------


def utcnow():
    return datetime.datetime.now(datetime.timezone.utc)


def iso_ms(moment):
    """Record timestamp: 2024-05-01T10:20:30.123Z."""
    moment = moment.astimezone(datetime.timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (moment.microsecond // 1000)


def git_date(seconds):
    """Commit date as GitLab shows it: 2024-05-01T10:20:30.000+00:00."""
    moment = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc)
    return moment.strftime("%Y-%m-%dT%H:%M:%S.000+00:00")


# --- the user behind the token ----------------------------------------------

USER_ID = 1
USER_NAME = "Administrator"
USER_USERNAME = "root"
USER_EMAIL = "admin@example.com"


def user_json(base_url):
    return {
        "id": USER_ID,
        "username": USER_USERNAME,
        "name": USER_NAME,
        "state": "active",
        "locked": False,
        "avatar_url": None,
        "web_url": "%s/%s" % (base_url, USER_USERNAME),
    }


# --- pagination -------------------------------------------------------------

MAX_PER_PAGE = 100
COUNT_LIMIT = 10000


def paginate(ctx, items):
    """Slice ``items`` by page/per_page and answer with GitLab's headers."""
    page, per_page = ctx.page_params()
    total = len(items)
    total_pages = max(1, math.ceil(total / per_page))
    chunk = items[(page - 1) * per_page : page * per_page]
    out_of_range = page > total_pages
    prev_page = page - 1 if page > 1 and not out_of_range else None
    next_page = page + 1 if page < total_pages else None

    def link(number):
        pairs = [(k, v) for k, v in ctx.query_pairs if k not in ("page", "per_page")]
        pairs += [("page", str(number)), ("per_page", str(per_page))]
        query = "&".join("%s=%s" % (quote(k, safe="[]"), quote(v, safe="")) for k, v in pairs)
        return "<%s%s?%s>" % (ctx.base_url, ctx.raw_path, query)

    links = []
    if prev_page:
        links.append('%s; rel="prev"' % link(prev_page))
    if next_page:
        links.append('%s; rel="next"' % link(next_page))
    links.append('%s; rel="first"' % link(1))
    headers = {
        "X-Page": str(page),
        "X-Per-Page": str(per_page),
        "X-Next-Page": str(next_page or ""),
        "X-Prev-Page": str(prev_page or ""),
    }
    if total <= COUNT_LIMIT:
        links.append('%s; rel="last"' % link(total_pages))
        headers["X-Total"] = str(total)
        headers["X-Total-Pages"] = str(total_pages)
    headers["Link"] = ", ".join(links)
    return Response(200, chunk, headers)
