"""The fault suite's rows, and the operations every row runs.

Each engine of the table (tests/engines.py) is a row; the wiki engine is two, its pages and its
files under "code/". A row adds what is this suite's own: what a document named `name` needs in
GitLab before it can be made (its parents), which field holds the value that `set` and `update`
change, and what GitLab must hold first or gets from others afterwards. The tests run every
operation of every row the same way.
"""

import dataclasses
from typing import Callable, Optional

import requests

import engines
import norv_engine
from norv_quib_engine_gitlab import engine as base

MILESTONE = engines.BY_NAME["milestone issue"].sample()["campaign"]


def clear_memos():
    """Empty every look-up memo the engines share."""
    for lookup in ("get_project_id_from_name", "get_issue_iid_from_name", "get_milestone_id_from_name"):
        getattr(base.GitlabEngineClient, lookup).cache_clear()
    engines.BY_NAME["discussion"].client.get_discussion_note_id.cache_clear()


class Rest:
    """Plain REST calls on the service: to make parents, as someone else would, and to look."""

    def __init__(self, gitlab):
        self.gitlab = gitlab
        self.project = f"{gitlab.url}/projects/{gitlab.project_id}"

    def call(self, method, path, **kwargs):
        return requests.request(
            method, self.project + path, headers={"PRIVATE-TOKEN": self.gitlab.token}, timeout=10, **kwargs
        )

    def post(self, path, **data):
        response = self.call("POST", path, data=data)
        assert response.status_code == 201, response.text
        return response.json()

    def listed(self, path, **params):
        response = self.call("GET", path, params={"per_page": 100, **params})
        assert response.status_code == 200, response.text
        return response.json()

    def commit_on_merge_request_source(self, title):
        """A commit on the source branch of the open merge request whose title ends with `title`."""
        found = [mr for mr in self.listed("/merge_requests", state="opened") if mr["title"].endswith(title)]
        assert len(found) == 1, found
        payload = {
            "branch": found[0]["source_branch"],
            "commit_message": "Work on " + title,
            "actions": [{"action": "create", "file_path": "work.txt", "content": "done\n"}],
        }
        response = self.call("POST", "/repository/commits", json=payload)
        assert response.status_code == 201, response.text


def document_class(gitlab, **settings):
    """A document class whose every engine parameter points at the service."""
    params = {"api_endpoint": gitlab.url, "api_token": gitlab.token, **settings}

    class Document(norv_engine.BaseDocument):
        engine_settings = {param: dict(params) for param in engines.PARAMS}

    return Document


@dataclasses.dataclass(frozen=True)
class Row:
    name: str
    # the engine of the table
    of: engines.Engine
    # the fields of a document named `name` but its value, once its parents are in GitLab
    parents: Callable[["Rest", type, str], dict]
    value_key: str
    # what GitLab must hold before any document of the row is made
    setup: Optional[Callable[["Rest", type], None]] = None
    # what others add once a document is made: a commit on its branch for validation to merge,
    # a reply in its discussion
    afterwards: Optional[Callable[["Rest", "Subject"], None]] = None

    @property
    def engine(self):
        return self.of.engine

    @property
    def id_keys(self):
        return self.of.id_keys

    @property
    def learns_id(self):
        return self.of.learns_id

    @property
    def validates(self):
        """update(validated=True) merges (or drops) the document's branch."""
        return self.of.validated is not None

    def __repr__(self):
        return self.name

    def doc_class(self, gitlab, **settings):
        cls = document_class(gitlab, **settings)
        cls.id_keys = self.id_keys
        return cls

    def fields(self, rest, cls, name, value):
        return {**self.parents(rest, cls, name), self.value_key: value}

    def create(self, cls, fields):
        """Makes the document; answers its identifier."""
        doc_id = None if self.learns_id else cls.dict_to_id(fields)
        made = self.engine.create(cls, fields, doc_id)
        return made if self.learns_id else doc_id


# a stored field that `update` leaves alone: a write made from a failed read would lose it
KEPT = {"topic": "kept"}


def named(rest, cls, name):
    return {"target": rest.gitlab.project_path, "name": name, **KEPT}


def milestone_for_issues(rest, cls):
    fields = {"target": rest.gitlab.project_path, "name": MILESTONE, "owner": "lead"}
    engines.BY_NAME["milestone"].engine.create(cls, fields, cls.dict_to_id(fields))


def issue_titled(rest, cls, name):
    rest.post("/issues", title=name)
    return {"target": rest.gitlab.project_path, "mission": name, **KEPT}


def discussion_on_issue(rest, cls, name):
    iid = rest.post("/issues", title=name)["iid"]
    discussion = rest.post(f"/issues/{iid}/discussions", body="Opening note")
    return {"target": rest.gitlab.project_path, "mission": name, "dialog_id": discussion["id"]}


def commit_to_merge(rest, s):
    rest.commit_on_merge_request_source(s.fields["name"])


def reply_in_discussion(rest, s):
    ids = s.cls.id_to_dict(s.doc_id)
    [issue] = [issue for issue in rest.listed("/issues") if issue["title"] == ids["mission"]]
    rest.post(f"/issues/{issue['iid']}/discussions/{ids['dialog_id']}/notes", body="A reply by someone else")


def wiki_key(prefix):
    return lambda rest, cls, name: {"target": rest.gitlab.project_path, "key": prefix + name, "version": ""}


ROWS = [
    Row("milestone", engines.BY_NAME["milestone"], named, "owner", afterwards=commit_to_merge),
    Row("issue", engines.BY_NAME["issue"], named, "owner"),
    Row(
        "milestone-issue",
        engines.BY_NAME["milestone issue"],
        lambda rest, cls, name: {**named(rest, cls, name), "campaign": MILESTONE},
        "owner",
        setup=milestone_for_issues,
        afterwards=commit_to_merge,
    ),
    Row("discussion", engines.BY_NAME["discussion"], issue_titled, "speaker", afterwards=reply_in_discussion),
    Row("note", engines.BY_NAME["note"], discussion_on_issue, "body"),
    Row("wiki-page", engines.BY_NAME["wiki"], wiki_key(""), "value"),
    Row("wiki-file", engines.BY_NAME["wiki"], wiki_key("code/"), "value"),
]
engines.covering({row.of.name for row in ROWS})


# --- the operations ------------------------------------------------------------------------


@dataclasses.dataclass
class Subject:
    """One document of a row, with what an operation needs to address it."""

    row: Row
    cls: type
    fields: dict
    doc_id: Optional[str] = None


def op_create(s):
    s.doc_id = s.row.create(s.cls, s.fields)
    return s.doc_id


def op_get(s):
    return s.row.engine.get(s.cls, s.doc_id)


def op_set(s):
    return s.row.engine.set(s.cls, s.doc_id, {**s.fields, s.row.value_key: "set again"})


def op_update(s):
    return s.row.engine.update(s.cls, s.doc_id, **{s.row.value_key: "updated"})


def op_validate(s):
    return s.row.engine.update(s.cls, s.doc_id, validated=True)


def op_fetch(s):
    return list(s.row.engine.fetch(s.cls, s.doc_id))


def op_delete(s):
    return s.row.engine.delete(s.cls, s.doc_id)


OPERATIONS = {
    "create": op_create,
    "get": op_get,
    "set": op_set,
    "update": op_update,
    "validate": op_validate,
    "fetch": op_fetch,
    "delete": op_delete,
}


def operations_of(row):
    return [name for name in OPERATIONS if name != "validate" or row.validates]


def subject(gitlab, row, name, value="first", made=True, setup=True, **settings):
    """A document of `row` named `name` with its parents in GitLab (and what the row needs
    first, unless `setup` is false); made through its engine unless `made` is false.
    Validation finds a commit on the document's branch to merge."""
    rest = Rest(gitlab)
    cls = row.doc_class(gitlab, **settings)
    if setup and row.setup is not None:
        row.setup(rest, cls)
    s = Subject(row, cls, row.fields(rest, cls, name, value))
    if not row.learns_id:
        s.doc_id = cls.dict_to_id(s.fields)
    if made:
        op_create(s)
        if row.afterwards is not None:
            row.afterwards(rest, s)
    return s
