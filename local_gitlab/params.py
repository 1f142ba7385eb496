"""Request parameters: decoding, merging and Grape-style validation.

Parameters come from the query string and from a form or JSON body; the body
wins on a clash (as Rack merges them). Every endpoint declares what it takes;
values are coerced to the declared type and the errors are reported the way
GitLab's API layer words them ("title is missing", "milestone_id is invalid",
"state_event does not have a valid value", ...), joined with ", ".
"""

import datetime
import email.parser
import email.policy
import json
import re
from urllib.parse import unquote_to_bytes

from .core import Malformed, error


# --- decoding ---------------------------------------------------------------


def decode_text(raw):
    """Bytes to text; invalid UTF-8 or a NUL byte is a malformed request."""
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        raise Malformed() from None
    if "\x00" in text:
        raise Malformed()
    return text


def decode_segment(segment):
    """Percent-decode one path segment (``+`` stays a plus sign)."""
    return decode_text(unquote_to_bytes(segment))


def form_pairs(qs):
    """``a=1&b[]=2`` to [(key, value)], decoding as a form does (``+`` is a space)."""
    pairs = []
    for part in qs.split("&"):
        if not part:
            continue
        key, _, value = part.partition("=")
        key = decode_text(unquote_to_bytes(key.replace("+", " ")))
        value = decode_text(unquote_to_bytes(value.replace("+", " ")))
        pairs.append((key, value))
    return pairs


_NAME_RE = re.compile(r"\A[\[\]]*([^\[\]]+)\]*")


def _has_key(params, key):
    if re.search(r"\[\]", key):
        return False
    node = params
    for part in [p for p in re.split(r"[\[\]]+", key) if p]:
        if not isinstance(node, dict) or part not in node:
            return False
        node = node[part]
    return True


def _normalize(params, name, value):
    """Rack's nested-parameter rules (``a[b]``, ``a[]``, ``a[][b]``)."""
    match = _NAME_RE.match(name)
    if not match:
        return params
    key = match.group(1)
    after = name[match.end() :]
    if after == "":
        params[key] = value
    elif after == "[":
        params[name] = value
    elif after == "[]":
        current = params.get(key)
        if not isinstance(current, list):
            current = params[key] = []
        current.append(value)
    else:
        child = re.match(r"\A\[\]\[([^\[\]]+)\]\Z", after) or re.match(r"\A\[\](.+)\Z", after)
        if child:
            child_key = child.group(1)
            current = params.get(key)
            if not isinstance(current, list):
                current = params[key] = []
            if current and isinstance(current[-1], dict) and not _has_key(current[-1], child_key):
                _normalize(current[-1], child_key, value)
            else:
                current.append(_normalize({}, child_key, value))
        else:
            current = params.get(key)
            if not isinstance(current, dict):
                current = params[key] = {}
            _normalize(current, after, value)
    return params


def nest(pairs):
    params = {}
    for key, value in pairs:
        _normalize(params, key, value)
    return params


def _check_json(value):
    """JSON strings follow the same rule: no NUL bytes."""
    if isinstance(value, str):
        if "\x00" in value:
            raise Malformed()
    elif isinstance(value, list):
        for item in value:
            _check_json(item)
    elif isinstance(value, dict):
        for key, item in value.items():
            _check_json(key)
            _check_json(item)


def body_params(content_type, body):
    """Parameters carried by the request body."""
    if not body:
        return {}
    media = (content_type or "").split(";")[0].strip().lower()
    if media == "application/json" or media.endswith("+json"):
        try:
            data = json.loads(decode_text(body))
        except ValueError:
            raise error(400, "message body does not match declared format") from None
        _check_json(data)
        return data if isinstance(data, dict) else {}
    if media == "multipart/form-data":
        head = b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n"
        msg = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
        pairs = []
        for part in msg.iter_parts():
            name = part.get_param("name", header="content-disposition")
            if name is None:
                continue
            pairs.append((name, decode_text(part.get_payload(decode=True) or b"")))
        return nest(pairs)
    return nest(form_pairs(decode_text(body).strip()))


# --- validation -------------------------------------------------------------

MISSING = object()

_TRUE = {"true", "t", "yes", "y", "1", "on"}
_FALSE = {"false", "f", "no", "n", "0", "off"}
_INT_RE = re.compile(r"\A[+-]?\d+\Z")


class Invalid(Exception):
    pass


def coerce(kind, value):
    """Coerce one value to a declared type, as Grape does for form and JSON values."""
    if value is None:
        return None
    if kind == "string":
        if isinstance(value, bool):
            return "true" if value else "false"
        if isinstance(value, (int, float, str)):
            return str(value)
        raise Invalid()
    if kind == "integer":
        if isinstance(value, bool):
            raise Invalid()
        if isinstance(value, int):
            return value
        if isinstance(value, float) and value.is_integer():
            return int(value)
        if isinstance(value, str):
            if value == "":
                return None
            if _INT_RE.match(value.strip()):
                return int(value.strip())
        raise Invalid()
    if kind == "boolean":
        if isinstance(value, bool):
            return value
        if isinstance(value, int) and value in (0, 1):
            return bool(value)
        if isinstance(value, str):
            low = value.strip().lower()
            if low == "":
                return None
            if low in _TRUE:
                return True
            if low in _FALSE:
                return False
        raise Invalid()
    if kind == "date":
        if isinstance(value, str):
            if value == "":
                return None
            try:
                return datetime.date.fromisoformat(value.strip()).isoformat()
            except ValueError:
                pass
        raise Invalid()
    if kind in ("integer_list", "string_list"):
        item_kind = "integer" if kind == "integer_list" else "string"
        if isinstance(value, str):
            value = [v for v in value.split(",") if v != ""]
        if not isinstance(value, list):
            raise Invalid()
        out = [coerce(item_kind, v) for v in value]
        if any(v is None for v in out):
            raise Invalid()
        return out
    if kind == "hash_list":
        if isinstance(value, dict):
            # a form body may number the entries: actions[0][action]=...
            try:
                value = [value[k] for k in sorted(value, key=int)]
            except ValueError:
                raise Invalid() from None
        if not isinstance(value, list) or not all(isinstance(v, dict) for v in value):
            raise Invalid()
        return value
    raise ValueError("unknown parameter type %r" % kind)


def _blank(value):
    return value is None or (isinstance(value, str) and value.strip() == "") or value == []


class Param:
    """One declared parameter."""

    def __init__(self, name, kind="string", required=False, allow_blank=True, values=None, default=MISSING):
        self.name = name
        self.kind = kind
        self.required = required
        self.allow_blank = allow_blank
        self.values = values
        self.default = default


def validate(raw, declared, at_least_one_of=None, exactly_one_of=None, mutually_exclusive=None):
    """Check ``raw`` against the declared params; answer the coerced values.

    Only declared parameters come back; undeclared ones are ignored.
    Absent optional parameters are left out (or set to their default).
    """
    problems = []
    out = {}
    for param in declared:
        if param.name not in raw:
            if param.required:
                problems.append("%s is missing" % param.name)
            elif param.default is not MISSING:
                out[param.name] = param.default
            continue
        try:
            value = coerce(param.kind, raw[param.name])
        except Invalid:
            problems.append("%s is invalid" % param.name)
            continue
        if not param.allow_blank and _blank(value):
            problems.append("%s is empty" % param.name)
            continue
        if param.values is not None and value is not None and value not in param.values:
            problems.append("%s does not have a valid value" % param.name)
            continue
        out[param.name] = value
    # defaults count as given, as they do in Grape
    if at_least_one_of and not any(name in raw or name in out for name in at_least_one_of):
        problems.append("%s are missing, at least one parameter must be provided" % ", ".join(at_least_one_of))
    if exactly_one_of:
        given = [name for name in exactly_one_of if name in raw]
        if not given:
            problems.append("%s are missing, exactly one parameter must be provided" % ", ".join(exactly_one_of))
        elif len(given) > 1:
            problems.append("%s are mutually exclusive" % ", ".join(given))
    if mutually_exclusive:
        given = [name for name in mutually_exclusive if name in raw]
        if len(given) > 1:
            problems.append("%s are mutually exclusive" % ", ".join(given))
    if problems:
        raise error(400, ", ".join(problems))
    return out
