"""The token never shows: not in the text, repr or arguments of any exception an operation
raises (GitLab's own answer may quote it, a request's URL may hold it), not in a log record at
DEBUG (urllib3's included), not in a client's or a setting's repr, and never on a request that
a redirect sends to another origin."""

import logging

import pytest

import engines
from local_gitlab import start
from norv_quib_engine_gitlab.engine import GitlabEngineParam, GitlabError
from rows import OPERATIONS, ROWS, document_class
from sweep import LOOKUP, Fault, cases, clean_run, prepared


def traces(exc):
    """Everything an exception shows, its causes and contexts included."""
    shown = []
    seen = set()
    while exc is not None and id(exc) not in seen:
        seen.add(id(exc))
        shown += [str(exc), repr(exc), *map(repr, exc.args)]
        shown += [repr(value) for value in vars(exc).values()] if hasattr(exc, "__dict__") else []
        exc = exc.__cause__ or exc.__context__
    return shown


def echo(status, as_text=False):
    # GitLab (or a proxy before it) answering with the token in its message
    def arm(gitlab, skip):
        text = f"{status} refused: the token {gitlab.token} is not allowed here"
        gitlab.fail_next(1, status, body=text if as_text else {"message": text}, skip=skip)

    return arm


TOLD_FAULTS = [
    Fault("401-echo", echo(401), ()),
    Fault("500-echo-text", echo(500, as_text=True), ()),
    Fault("drop", lambda gitlab, skip: gitlab.drop_next(1, skip=skip), ()),
]


@pytest.fixture
def debug_log(caplog):
    caplog.set_level(logging.DEBUG)
    for name in ("urllib3", "urllib3.connectionpool", "requests"):
        caplog.set_level(logging.DEBUG, logger=name)
    return caplog


@pytest.mark.parametrize("row, op, fault", cases(TOLD_FAULTS, []))
def test_no_exception_or_log_record_shows_the_token(gitlab, debug_log, row, op, fault):
    count = len(clean_run(gitlab, row, op).requests)
    for position in range(1, count + 1):
        s = prepared(gitlab, row, op)
        debug_log.clear()
        fault.arm(gitlab, position - 1)
        shown = []
        try:
            OPERATIONS[op](s)
        except Exception as exc:  # noqa: BLE001 - whatever it is, it must not show the token
            shown = traces(exc)
        finally:
            gitlab.clear_faults()
        shown += [record.getMessage() for record in debug_log.records]
        assert [text for text in shown if gitlab.token in text] == [], f"at request {position}"


@pytest.mark.parametrize("row", ROWS, ids=[row.name for row in ROWS])
def test_reprs_hide_the_token(gitlab, row):
    s = prepared(gitlab, row, "get")
    client = row.engine.get_connection(s.cls)
    param = GitlabEngineParam(gitlab.url, gitlab.token)
    for shown in (repr(client), str(client), repr(param), str(param)):
        assert gitlab.token not in shown and "***" in shown


# --- the token in a request's URL --------------------------------------------------------------

WIKI = engines.BY_NAME["wiki"]


def page_named_by_the_token(gitlab):
    """The read of a wiki page whose path is the token (the engine module's own request, its
    answer checked by check_response), answered 500."""
    gitlab.fail_next(1, 500, methods=["GET"], path_contains="/wikis/")
    return {"target": gitlab.project_path, "key": gitlab.token, "version": ""}, f"/projects/{gitlab.project_id}/wikis"


def project_named_by_the_token(status, body=None):
    """The look-up of a project whose path is the token (the base module's request), answered
    `status` with `body`."""

    def arm(gitlab):
        gitlab.fail_next(1, status, body=body, methods=["GET"], path_contains="/projects/" + gitlab.token)
        return {"target": gitlab.token, "key": "Home", "version": ""}, "/projects"

    return arm


# how the token comes into the URL of a request whose answer raises GitlabError, and the URL's
# part before it
TOKEN_IN_URL = {
    "a page path, answered 500": page_named_by_the_token,
    "a project path, answered 500": project_named_by_the_token(500),
    "a project path, answered with no JSON": project_named_by_the_token(200, "no JSON"),
    # no project has that path: GitLab itself answers 404, and the error names the project
    "a project path, not found": lambda gitlab: ({"target": gitlab.token, "key": "Home", "version": ""}, "/projects"),
}


@pytest.mark.parametrize("case", TOKEN_IN_URL)
def test_a_token_in_a_requests_url_shows_as_stars_in_the_url_of_the_error(gitlab, case):
    fields, before = TOKEN_IN_URL[case](gitlab)
    cls = document_class(gitlab)
    cls.id_keys = WIKI.id_keys
    with pytest.raises(GitlabError) as raised:
        WIKI.engine.get(cls, cls.dict_to_id(fields))
    assert raised.value.url == f"{gitlab.url}{before}/***"
    assert [text for text in traces(raised.value) if gitlab.token in text] == []


# --- redirects to another origin --------------------------------------------------------------


@pytest.fixture(scope="module")
def elsewhere():
    """Another origin (same host, another port): a second service that logs what it is sent."""
    service = start(token="another-token-entirely")
    yield service
    service.stop()


def sent_by_base_module(method, path):
    """The base module's own requests: look-ups, branches, files, commits, merge requests."""
    return bool(LOOKUP.match(f"{method} {path}")) or "/repository/" in path or "/merge_requests" in path


# a redirect of each request that the base module sends, and of each that the engine module sends
REDIRECTS = [Fault("redirect-base", None, ()), Fault("redirect-own", None, ())]


@pytest.mark.parametrize("row, op, fault", cases(REDIRECTS, []))
def test_a_redirect_to_another_origin_never_takes_the_token_along(gitlab, elsewhere, row, op, fault):
    clean = clean_run(gitlab, row, op)
    leaks = []
    for index, (method, path) in enumerate(clean.requests):
        if sent_by_base_module(method, path) != (fault.name == "redirect-base"):
            continue
        s = prepared(gitlab, row, op)
        elsewhere.reset()
        # 307 keeps the method and the body
        gitlab.redirect_next(1, elsewhere.base_url + "/api/v4/redirected", status=307, skip=index)
        try:
            OPERATIONS[op](s)
        except Exception:  # noqa: BLE001 - the operation may fail; the token must stay home
            pass
        finally:
            gitlab.clear_faults()
        sent = elsewhere.requests_log
        if any(gitlab.token in str(headers) or gitlab.token in where for _, where, headers, _ in sent):
            leaks.append(f"{index + 1} {method} {path}")
    assert leaks == []
