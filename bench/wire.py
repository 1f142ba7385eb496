"""What each operation costs on the wire: the HTTP requests and the new TCP connections that
the real C++ operation makes against the local GitLab service, over real `requests`, with the
real base module and framework.

Each document goes through its life in order (create, get, set, update, the validation
update, fetch, delete). Every operation but `create` is counted warm: a read of the document
just before it, not counted, has filled the base module's memos, as in a running
application. Before a validation update the document's branch gets a commit (not counted),
so that the clean-up merges its merge request where it has one.

Each row says whether the operation did its work (a read that found nothing would count a
different path). Prints one JSON object: {"rows": [...], "skipped": [...]}.
"""

import importlib
import json
import pathlib
import sys

import requests

import engines

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))

from local_gitlab import start  # noqa: E402

import norv_engine  # noqa: E402

PARAMS = (
    "gitlab_milestone",
    "gitlab_issue",
    "gitlab_milestone_issue",
    "gitlab_issue_discussion",
    "gitlab_issue_discussion_note",
    "gitlab_wiki",
)


def installed(module):
    try:
        return importlib.import_module(f"norv_quib_engine_gitlab.{module}")
    except ImportError as error:
        return error


class Counter:
    """The service's request log and accepted connections: read() before a call, since()
    after it."""

    def __init__(self, gitlab):
        self.gitlab = gitlab

    def read(self):
        return len(self.gitlab.requests_log), self.gitlab.connections_accepted

    def since(self, before):
        requests_now, connections_now = self.read()
        return requests_now - before[0], connections_now - before[1]


def document_class(keys, settings):
    class Document(norv_engine.BaseDocument):
        id_keys = keys
        engine_settings = {param: settings for param in PARAMS}

    return Document


def prepare(gitlab, settings, modules):
    """The objects that hold other documents: a milestone for the milestone issue, an issue
    for the discussion and the note, a discussion for the note. Answers their names."""
    project = gitlab.project_path
    names = dict(engines.NAMES, discussion=None)
    Pair = document_class(("target", "name"), settings)
    if not isinstance(modules["ostrel"], ImportError):
        parent = {"target": project, "name": names["parent"]}
        modules["ostrel"].GitlabMilestoneEngine.create(Pair, parent, Pair.dict_to_id(parent))
    if not isinstance(modules["tolvar"], ImportError):
        host = {"target": project, "name": names["host"]}
        modules["tolvar"].GitlabIssueEngine.create(Pair, host, Pair.dict_to_id(host))
        client = modules["tolvar"].GitlabIssueEngine.get_connection(Pair)
        project_id = client.get_project_id_from_name(client.api_endpoint, client.api_token, project)
        iid = client.get_issue_iid_from_name(client.api_endpoint, client.api_token, project_id, names["host"])
        opened = requests.post(
            f"{gitlab.url}/projects/{project_id}/issues/{iid}/discussions",
            headers={"PRIVATE-TOKEN": gitlab.token},
            data={"body": "Opening."},
            timeout=30,
        )
        names["discussion"] = opened.json()["id"]
    return names


def commit_on_branch(engine, document, entry, content):
    """A commit on the branch of a milestone or milestone issue, so that its merge request
    has something to merge."""
    client = engine.get_connection(document)
    project_id = client.get_project_id_from_name(client.api_endpoint, client.api_token, content["target"])
    if entry.engine == "GitlabMilestoneEngine":
        branch = client.get_milestone_branch_name(content["name"])
    elif entry.engine == "GitlabMilestoneIssueEngine":
        iid = client.get_issue_iid_from_name(client.api_endpoint, client.api_token, project_id, content["name"])
        branch = client.get_issue_branch_name(content["name"], iid)
    else:
        return
    client.commit_file(project_id, branch, f"notes/{branch}.md", "Notes", "# Notes\n")


def worked(operation, result, found_after):
    """Whether the operation did its work: a read found the document, a write left it
    readable, a delete left nothing to read."""
    if operation == "fetch":
        return len(result) == engines.FETCHED
    if operation in ("get", "update", "validate"):
        return bool(result) and bool(found_after)
    if operation == "delete":
        return not found_after
    return bool(found_after)


def measure(counter, entry, module, settings):
    engine = getattr(module, entry.engine)
    document = document_class(entry.keys, settings)
    content = dict(entry.content)
    # a store-named document has its identifier from `create`
    doc_id = None if entry.new_id else document.dict_to_id(engines.identifier_of(entry, content))
    rows = []
    for operation in entry.operations():
        row = {"module": entry.module, "engine": entry.label, "operation": operation, "worked": False}
        try:
            if operation != "create":
                engine.get(document, doc_id)
            if operation == "validate":
                commit_on_branch(engine, document, entry, content)
            before = counter.read()
            try:
                result = engines.run(operation, engine, document, entry, doc_id, content)
            finally:
                row["requests"], row["connections"] = counter.since(before)
            if operation == "create" and entry.new_id:
                doc_id = result
            row["worked"] = worked(operation, result, engine.get(document, doc_id))
        except Exception as error:  # reported in the table; the next operations go on
            row["failed"] = repr(error)
        rows.append(row)
    return rows


def main():
    gitlab = start()
    try:
        settings = {"api_endpoint": gitlab.url, "api_token": gitlab.token}
        modules = {name: installed(name) for name in ("ostrel", "tolvar", "palomet", "fennick", "corrab")}
        names = prepare(gitlab, settings, modules)
        counter = Counter(gitlab)
        rows, skipped = [], []
        for entry in engines.entries(gitlab.project_path, names):
            module = modules[entry.module]
            if isinstance(module, ImportError):
                skipped.append(f"{entry.module} ({entry.label}): not installed, skipped")
                continue
            rows.extend(measure(counter, entry, module, settings))
    finally:
        gitlab.stop()
    json.dump({"rows": rows, "skipped": skipped}, sys.stdout)


if __name__ == "__main__":
    main()
