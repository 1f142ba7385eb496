"""Benchmarks: each engine method against the same method written in plain Python.

Both run over one in-process stand-in of `requests` (canned answers, no network), so what
differs is only the engine code itself. The stand-in goes into sys.modules before any
engine module is imported: a native module's body runs once per process.
"""

import json
import sys
import types


class Response:
    def __init__(self, status_code, body, headers=None):
        self.status_code = status_code
        self._body = body
        self.headers = headers or {}
        self.text = json.dumps(body)
        self.request = None

    def json(self):
        return self._body


STORED = "```json\n" + json.dumps({"status": "opened", "validated": True, "owner": "ana", "n": 3}, indent=2) + "\n```"


def _get(url, headers=None, params=None, timeout=None, **_):
    if url.endswith("/milestones"):
        return Response(200, [{"id": 9, "title": (params or {}).get("title")}], {"X-Next-Page": ""})
    if "/milestones/" in url:
        return Response(200, {"id": 9, "description": STORED})
    if url.endswith("/issues"):
        return Response(200, [{"iid": 4, "title": (params or {}).get("search")}], {"X-Next-Page": ""})
    if "/issues/" in url:
        return Response(200, {"iid": 4, "description": STORED, "state": "opened"})
    return Response(200, {"id": 1, "default_branch": "main"})


def _write(url, headers=None, data=None, json=None, timeout=None, **_):  # noqa: A002
    return Response(200, {"id": 9, "iid": 4})


requests = types.ModuleType("requests")
requests.get = _get
requests.put = _write
requests.post = _write
requests.delete = lambda url, headers=None, timeout=None, **_: Response(204, None)
requests.request = lambda method, url, **kwargs: getattr(requests, method.lower())(url, **kwargs)
requests.Session = lambda: requests  # the base module's pooled session of each thread
sys.modules["requests"] = requests
