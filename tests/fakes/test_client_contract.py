"""What every client and engine of the milestone and issue modules does alike, against
recording fakes: one table of clients drives the request contract."""

import pytest

from norv_quib_engine_gitlab import ostrel, tolvar
from norv_quib_engine_gitlab.engine import GitlabEngineClient
from recording_fakes import RECORDER

# (client class, method, arguments, HTTP verb) for every method that sends a request
REQUESTS = [
    (ostrel.GitlabMilestoneEngineClient, "create_milestone", ("proj", "v1", "text"), "post"),
    (ostrel.GitlabMilestoneEngineClient, "update_milestone", ("proj", "v1", "text", "close"), "put"),
    (ostrel.GitlabMilestoneEngineClient, "get_milestone", ("proj", "v1"), "get"),
    (ostrel.GitlabMilestoneEngineClient, "delete_milestone", ("proj", "v1"), "delete"),
    (tolvar.GitlabIssueEngineClient, "create_issue", ("proj", "Bug", "text"), "post"),
    (tolvar.GitlabIssueEngineClient, "update_issue", ("proj", "Bug", "text", "reopen"), "put"),
    (tolvar.GitlabIssueEngineClient, "get_issue", ("proj", "Bug"), "get"),
    (tolvar.GitlabIssueEngineClient, "delete_issue", ("proj", "Bug"), "delete"),
    (tolvar.GitlabMilestoneIssueEngineClient, "create_sub_issue", ("proj", "Sprint", "Bug", "text"), "post"),
    (tolvar.GitlabMilestoneIssueEngineClient, "delete_issue", ("proj", "Bug"), "delete"),
]
REQUEST_IDS = [f"{cls.__name__}.{method}" for cls, method, _, _ in REQUESTS]


def answer_every_verb(recorder):
    """Answers that every method takes for a success: a POST with an id and an iid."""
    for verb, status, body in [("post", 201, {"id": 7, "iid": 12}), ("put", 200, {}), ("get", 200, {"description": ""}),
                               ("delete", 204, None)]:
        recorder.respond(verb, status, body)


class TracedTimeout:
    """Mixed into a client: reads of api_headers and api_timeout are recorded, and each
    api_timeout read gives a new object, kept in ``given``."""

    @property
    def api_headers(self):
        RECORDER.record("self.api_headers")
        return {"PRIVATE-TOKEN": "token-1"}

    @property
    def api_timeout(self):
        RECORDER.record("self.api_timeout")
        self.given.append(object())
        return self.given[-1]


def traced(cls):
    client = object.__new__(type("Traced", (TracedTimeout, cls), {}))
    client.given = []
    return client


@pytest.mark.parametrize("cls, method, args, verb", REQUESTS, ids=REQUEST_IDS)
class TestTimeout:
    def test_the_instances_timeout_is_sent_as_given(self, recorder, cls, method, args, verb):
        timeout = object()
        client = cls(api_timeout=timeout)
        answer_every_verb(recorder)
        getattr(client, method)(*args)
        (sent,) = recorder.raw_of("requests." + verb)
        assert sent[-1] is timeout

    def test_it_is_read_at_each_request_right_after_the_headers(self, recorder, cls, method, args, verb):
        client = traced(cls)
        answer_every_verb(recorder)
        getattr(client, method)(*args)
        names = recorder.names()
        at = names.index("requests." + verb)
        assert names[at - 2:at] == ["self.api_headers", "self.api_timeout"]
        (given,) = client.given
        assert recorder.raw_of("requests." + verb)[0][-1] is given

    def test_a_client_without_one_sends_nothing(self, recorder, monkeypatch, cls, method, args, verb):
        client = cls()
        monkeypatch.delattr(GitlabEngineClient, "api_timeout")
        answer_every_verb(recorder)
        with pytest.raises(AttributeError, match="api_timeout"):
            getattr(client, method)(*args)
        assert not any(name.startswith("requests.") for name in recorder.names())
