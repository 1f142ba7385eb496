"""Eight threads, each with a document of its own, through the look-up memos that every client
class shares, while another thread keeps emptying those memos: nothing crashes, every write
goes to its own thread's document, and at the end each document holds its thread's last value."""

import json
import threading
from urllib.parse import parse_qsl

import pytest

from rows import OPERATIONS, ROWS, Rest, clear_memos, subject

THREADS = 8
ROUNDS = 3
# the memo-emptying thread stops when the workers are done, or after this many rounds
CLEARINGS = 5000


def marker(i):
    return f"T{i}-"


def target_of(method, path, body):
    """What a write names: its URL, and for a commit the files its actions name."""
    route = path.split("?")[0]
    if route.endswith("/repository/commits"):
        return route + ":" + ",".join(action["file_path"] for action in json.loads(body)["actions"])
    return route


def written_values(body):
    """The texts a write carries: form values, or the contents of a commit's actions."""
    text = body.decode("utf-8")
    if text.startswith("{"):
        return [action.get("content") or "" for action in json.loads(text)["actions"]]
    return [value for _, value in parse_qsl(text)]


def run_threads(work):
    errors, done = [], threading.Event()

    def worker(i):
        try:
            work(i)
        except BaseException as exc:  # noqa: BLE001 - reported by the test
            errors.append((i, exc))

    def clearer():
        for _ in range(CLEARINGS):
            if done.is_set():
                return
            clear_memos()
            done.wait(0.001)

    workers = [threading.Thread(target=worker, args=(i,)) for i in range(THREADS)]
    emptying = threading.Thread(target=clearer)
    emptying.start()
    for thread in workers:
        thread.start()
    for thread in workers:
        thread.join(timeout=120)
    done.set()
    emptying.join(timeout=10)
    assert not any(thread.is_alive() for thread in workers + [emptying]), "a thread is still running"
    return errors


@pytest.mark.parametrize("row", ROWS, ids=[row.name for row in ROWS])
def test_threads_on_their_own_documents_through_shared_memos(gitlab, row):
    subjects = [
        subject(
            gitlab, row, f"Document {i}", value=marker(i) + "made", made=False, setup=i == 0, timeout=30, merge_wait=10
        )
        for i in range(THREADS)
    ]
    since = len(gitlab.requests_log)

    def work(i):
        s = subjects[i]
        OPERATIONS["create"](s)
        for r in range(ROUNDS):
            s.row.engine.update(s.cls, s.doc_id, **{row.value_key: f"{marker(i)}{r}"})
            assert s.row.engine.get(s.cls, s.doc_id)[row.value_key] == f"{marker(i)}{r}"

    assert run_threads(work) == []
    clear_memos()
    for i, s in enumerate(subjects):
        assert row.engine.get(s.cls, s.doc_id)[row.value_key] == f"{marker(i)}{ROUNDS - 1}"
    # every write that carried a thread's value named that thread's document, and no other
    # thread's value ever went there
    targets = {}
    for method, path, _, body in gitlab.requests_log[since:]:
        if method not in ("PUT", "POST") or not body:
            continue
        owners = {i for i in range(THREADS) for value in written_values(body) if marker(i) in value}
        assert len(owners) <= 1, (method, path, body)
        if owners and (method == "PUT" or path.endswith("/repository/commits")):
            targets.setdefault(target_of(method, path, body), set()).update(owners)
    assert all(len(owners) == 1 for owners in targets.values()), targets
    assert sorted(i for owners in targets.values() for i in owners) == list(range(THREADS))


def test_the_shared_memos_answer_each_thread_its_own_titles(gitlab):
    """The look-ups themselves, many threads at once over titles alike but for a digit."""
    rest = Rest(gitlab)
    iids = {f"Look {i}": rest.post("/issues", title=f"Look {i}")["iid"] for i in range(THREADS)}
    from norv_quib_engine_gitlab.engine import GitlabEngineClient as Client

    def work(i):
        for _ in range(20):
            title = f"Look {i}"
            assert Client.get_issue_iid_from_name(gitlab.url, gitlab.token, gitlab.project_id, title) == iids[title]

    assert run_threads(work) == []
