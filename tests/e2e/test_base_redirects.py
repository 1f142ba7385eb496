"""Redirects over real `requests`: two small loopback HTTP servers, one standing for GitLab
and answering a raw file read with a redirect, the other for the place it points to.
The token goes only where GitLab is.
"""

import http.server
import threading

import pytest

from norv_quib_engine_gitlab import engine

TOKEN = "glpat-redirect-test"


class Origin:
    """A loopback HTTP server that records each request's path and headers and answers from
    `routes`: path -> (status, headers, body)."""

    def __init__(self):
        self.seen = []
        self.routes = {}
        origin = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                origin.seen.append((self.path, dict(self.headers.items())))
                status, headers, body = origin.routes.get(self.path.split("?")[0], (404, {}, b"{}"))
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value.format(**origin.names))
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.names = {}
        self.thread = threading.Thread(target=self.server.serve_forever, args=(0.05,), daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def origins():
    home, storage = Origin(), Origin()
    names = {"home": home.port, "storage": storage.port}
    home.names = storage.names = names
    yield home, storage
    home.stop()
    storage.stop()


RAW = "/api/v4/projects/1/repository/files/a.md/raw"


@pytest.mark.parametrize(
    "location, where, token_sent",
    [
        ("http://127.0.0.1:{storage}/blob", "storage", False),  # another port
        ("http://localhost:{home}/blob", "home", False),  # another host
        ("/blob", "home", True),  # GitLab itself
        ("http://127.0.0.1:{home}/blob", "home", True),
    ],
)
def test_raw_file_read_redirected(origins, location, where, token_sent):
    home, storage = origins
    home.routes[RAW] = (302, {"Location": location}, b"")
    target = home if where == "home" else storage
    target.routes["/blob"] = (200, {"Content-Type": "text/plain"}, "stored ✓".encode())
    client = engine.GitlabEngineClient(
        engine.GitlabEngineParam(api_endpoint=f"http://127.0.0.1:{home.port}/api/v4", api_token=TOKEN, timeout=10)
    )
    assert client.get_file_content(1, "main", "a.md") == "stored ✓"
    ((path, first),) = [seen for seen in home.seen if seen[0].startswith(RAW)]
    assert first["Authorization"] == "Bearer " + TOKEN and path == RAW + "?ref=main"
    ((_, followed),) = [seen for seen in target.seen if seen[0] == "/blob"]
    assert ("Authorization" in followed) is token_sent
    assert all(TOKEN not in value for value in followed.values()) or token_sent


def test_no_cookie_is_kept_between_requests(origins):
    # the thread's pooled session keeps no cookie: no request carries one back, whichever
    # client of the thread sent the request that was given it
    home, storage = origins
    home.routes[RAW] = (302, {"Location": "/blob", "Set-Cookie": "_gitlab_session=abc; Path=/"}, b"")
    home.routes["/blob"] = (200, {"Set-Cookie": "other=1; Path=/"}, b"text")
    for token in (TOKEN, TOKEN + "-2"):
        client = engine.GitlabEngineClient(
            engine.GitlabEngineParam(api_endpoint=f"http://127.0.0.1:{home.port}/api/v4", api_token=token, timeout=10)
        )
        assert client.get_file_content(1, "main", "a.md") == "text"
    assert len(home.seen) == 4
    assert [headers.get("Cookie") for _, headers in home.seen] == [None] * 4
