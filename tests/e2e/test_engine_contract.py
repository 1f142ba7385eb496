"""What the engines do alike, end to end against the local GitLab. The engines of the engine
table (tests/engines.py) that keep a document in a GitLab object found by its title drive the
writes, reads, fetches and deletes of a stored document, and what happens when GitLab fails one
of them (the failure reaches the caller as GitlabError, and the stored document stays whole
where it was); every engine of the table drives the whole life of its sample document, a
project GitLab does not find, and a document whose milestone or issue does not exist. What an
engine does on its own is in its module's end-to-end file."""

from urllib.parse import quote

import pytest
import requests

import engines
import norv_engine
from norv_quib_engine_gitlab.engine import GitlabError

MILESTONE_ENGINE = engines.BY_NAME["milestone"].engine
MILESTONE = engines.BY_NAME["milestone issue"].sample()["campaign"]


class Kind:
    """One engine of the table whose documents are found by their title: its class, and this
    suite's own: the document class it is used with, the GitLab collection that holds its
    documents, the state GitLab shows for an open one, and how its branch (if it has one) is
    named."""

    def __init__(self, row, document, collection, open_state, branch=None):
        self.engine, self.document, self.collection, self.branch = row.engine, document, collection, branch
        self.states = {"opened": open_state, "closed": "closed"}


TITLED = {
    "milestone": ("Milestone", "/milestones", "active", lambda con, held: con.get_milestone_branch_name(held["title"])),
    "issue": ("Issue", "/issues", "opened"),
    "milestone issue": (
        "Issue",
        "/issues",
        "opened",
        lambda con, held: con.get_issue_branch_name(held["title"], held["iid"]),
    ),
}
KINDS = {row.name: Kind(row, *TITLED[row.name]) for row in engines.ENGINES if row.titled}
assert list(KINDS) == list(TITLED)


def held(api, kind, title):
    """The GitLab object that holds the document titled `title`, or None."""
    found = [item for item in api.json(kind.collection, state="all", per_page=100) if item["title"] == title]
    assert len(found) <= 1, found
    return found[0] if found else None


def branch_exists(api, name):
    return api.get("/repository/branches/" + quote(name, safe="")).status_code == 200


def methods_sent(gitlab, since):
    return [method for method, *_ in gitlab.requests_log[since:]]


@pytest.fixture(params=KINDS)
def stored(request, gitlab, docs):
    """One stored document of each engine: (kind, document class, identifier, fields)."""
    kind = KINDS[request.param]
    document_class = getattr(docs, kind.document)
    fields = {
        "target": gitlab.project_path,
        "name": "Fix the login page",
        "status": "opened",
        "validated": False,
        "owner": "ana",
        "steps": [1, 2.5, None, {"ok": True}],
        "note": 'Grüße "quoted"\n/close',
    }
    if kind.engine is engines.BY_NAME["milestone issue"].engine:
        parent = {"target": gitlab.project_path, "name": MILESTONE}
        MILESTONE_ENGINE.create(docs.Milestone, parent, docs.Milestone.dict_to_id(parent))
        fields["campaign"] = MILESTONE
    doc_id = document_class.dict_to_id(fields)
    assert kind.engine.create(document_class, fields, doc_id) == doc_id
    return kind, document_class, doc_id, fields


# --- writes, reads and deletes ---------------------------------------------------------------


def test_the_stored_document_reads_back_whole(stored, api):
    kind, document_class, doc_id, fields = stored
    assert kind.engine.get(document_class, doc_id) == {**fields, "_id": doc_id}
    # the "/close" line inside a field is data, not a quick action
    assert held(api, kind, fields["name"])["state"] == kind.states["opened"]


def test_set_rewrites_the_description_but_never_the_state(stored, api):
    kind, document_class, doc_id, fields = stored
    assert kind.engine.set(document_class, doc_id, {**fields, "owner": "bo", "status": "closed"}) == doc_id
    assert held(api, kind, fields["name"])["state"] == kind.states["opened"]
    assert kind.engine.get(document_class, doc_id) == {**fields, "owner": "bo", "status": "closed", "_id": doc_id}


@pytest.mark.parametrize(
    "steps",
    [
        ["closed", "opened"],
        ["opened"],
        ["closed", "closed", "opened"],
    ],
)
def test_update_closes_and_opens_again(stored, api, steps):
    kind, document_class, doc_id, fields = stored
    for status in steps:
        result = kind.engine.update(document_class, doc_id, status=status)
        assert result["status"] == status
        assert held(api, kind, fields["name"])["state"] == kind.states[status]


def test_update_without_status_keeps_the_state(stored, api):
    kind, document_class, doc_id, fields = stored
    kind.engine.update(document_class, doc_id, status="closed")
    kind.engine.update(document_class, doc_id, owner="cy")
    assert held(api, kind, fields["name"])["state"] == "closed"


def test_update_merges_keywords_into_the_stored_fields(stored):
    kind, document_class, doc_id, fields = stored
    result = kind.engine.update(document_class, doc_id, owner="bo", priority=3)
    expected = {**fields, "owner": "bo", "priority": 3, "_id": doc_id}
    assert result == expected
    assert kind.engine.get(document_class, doc_id) == expected


@pytest.mark.parametrize("key, value", [("name", "Another one"), ("target", "other/project")])
def test_update_refuses_keywords_that_name_another_document(stored, gitlab, key, value):
    kind, document_class, doc_id, fields = stored
    since = len(gitlab.requests_log)
    with pytest.raises(ValueError, match=f"keyword '{key}' does not match the document identifier"):
        kind.engine.update(document_class, doc_id, owner="mallory", **{key: value})
    assert methods_sent(gitlab, since) == []
    assert kind.engine.get(document_class, doc_id)["owner"] == "ana"
    # the identifier's own values are fine
    assert kind.engine.update(document_class, doc_id, **{key: fields[key]})[key] == fields[key]


def test_fetch_yields_only_stored_documents_in_order(stored, gitlab):
    kind, document_class, doc_id, fields = stored
    missing = document_class.dict_to_id({**fields, "name": "Nowhere"})
    since = len(gitlab.requests_log)
    pairs = kind.engine.fetch(document_class, missing, doc_id, missing, doc_id)
    assert methods_sent(gitlab, since) == []
    assert list(pairs) == [(doc_id, {**fields, "_id": doc_id})] * 2


def test_delete_removes_the_document_and_a_second_delete_sends_nothing(stored, gitlab, api):
    kind, document_class, doc_id, fields = stored
    before = held(api, kind, fields["name"])
    assert kind.engine.delete(document_class, doc_id) is None
    assert held(api, kind, fields["name"]) is None
    if kind.branch is not None:
        con = kind.engine.get_connection(document_class)
        assert not branch_exists(api, kind.branch(con, before))
    assert kind.engine.get(document_class, doc_id) == {}
    since = len(gitlab.requests_log)
    assert kind.engine.delete(document_class, doc_id) is None
    assert "DELETE" not in methods_sent(gitlab, since)


def test_a_warm_get_makes_one_request(stored, gitlab):
    kind, document_class, doc_id, _ = stored
    kind.engine.get(document_class, doc_id)
    since = len(gitlab.requests_log)
    kind.engine.get(document_class, doc_id)
    assert methods_sent(gitlab, since) == ["GET"]


@pytest.mark.parametrize("kind", KINDS)
def test_a_missing_document_reads_as_empty_and_cannot_be_written(gitlab, docs, api, kind):
    kind = KINDS[kind]
    document_class = getattr(docs, kind.document)
    doc_id = document_class.dict_to_id({"target": gitlab.project_path, "name": "Ghost"})
    assert kind.engine.get(document_class, doc_id) == {}
    # the write goes to an id that does not exist, and GitLab refuses it
    with pytest.raises(GitlabError):
        kind.engine.set(document_class, doc_id, {"owner": "x"})
    with pytest.raises(GitlabError):
        kind.engine.update(document_class, doc_id, owner="x")
    assert held(api, kind, "Ghost") is None


# --- GitLab failing ----------------------------------------------------------------------------


OPERATIONS = {
    "get": lambda engine, cls, doc_id, fields: engine.get(cls, doc_id),
    "fetch": lambda engine, cls, doc_id, fields: list(engine.fetch(cls, doc_id)),
    "set": lambda engine, cls, doc_id, fields: engine.set(cls, doc_id, {**fields, "owner": "mallory"}),
    "update": lambda engine, cls, doc_id, fields: engine.update(cls, doc_id, owner="mallory"),
    "close": lambda engine, cls, doc_id, fields: engine.update(cls, doc_id, status="closed"),
    "delete": lambda engine, cls, doc_id, fields: engine.delete(cls, doc_id),
}


@pytest.mark.parametrize(
    "failing, operation",
    [
        # a failed read is neither taken for a missing document nor written over
        ("GET", "get"),
        ("GET", "fetch"),
        ("GET", "update"),
        ("GET", "close"),
        ("GET", "delete"),
        ("PUT", "set"),
        ("PUT", "update"),
        ("PUT", "close"),
    ],
)
@pytest.mark.parametrize("status", [500, 403])
def test_a_failed_request_raises_and_the_document_stays_whole(stored, gitlab, api, failing, operation, status):
    kind, document_class, doc_id, fields = stored
    before = held(api, kind, fields["name"])
    since = len(gitlab.requests_log)
    gitlab.fail_next(1, status, methods=[failing], path_contains=f"{kind.collection}/")
    with pytest.raises(GitlabError) as caught:
        OPERATIONS[operation](kind.engine, document_class, doc_id, fields)
    assert caught.value.status_code == status
    # nothing is sent after the failed request
    assert methods_sent(gitlab, since)[-1] == failing
    after = held(api, kind, fields["name"])
    assert (after["description"], after["state"]) == (before["description"], before["state"])
    assert kind.engine.get(document_class, doc_id) == {**fields, "_id": doc_id}


@pytest.mark.parametrize("status", [500, 401])
def test_a_failed_delete_raises_and_leaves_the_document_in_place(stored, gitlab, api, docs, status):
    kind, document_class, doc_id, fields = stored
    before = held(api, kind, fields["name"])
    gitlab.fail_next(1, status, methods=["DELETE"], path_contains=f"{kind.collection}/")
    with pytest.raises(GitlabError) as caught:
        kind.engine.delete(document_class, doc_id)
    assert caught.value.status_code == status
    assert held(api, kind, fields["name"]) == before
    assert kind.engine.get(document_class, doc_id) == {**fields, "_id": doc_id}
    if kind.branch is not None:
        con = kind.engine.get_connection(document_class)
        assert branch_exists(api, kind.branch(con, before))
    # once GitLab answers again, the same delete goes through
    assert kind.engine.delete(document_class, doc_id) is None
    assert held(api, kind, fields["name"]) is None
    assert kind.engine.get(document_class, doc_id) == {}


def test_a_description_edited_by_hand_is_refused_naming_its_object(stored, api, gitlab):
    kind, document_class, doc_id, fields = stored
    found = held(api, kind, fields["name"])
    number = found["id"] if kind.collection == "/milestones" else found["iid"]
    url = f"{gitlab.url}/projects/{gitlab.project_id}{kind.collection}/{number}"
    response = requests.put(
        url, headers={"PRIVATE-TOKEN": gitlab.token}, data={"description": "- [ ] ask ana"}, timeout=10
    )
    assert response.status_code == 200, response.text
    noun = "milestone" if kind.collection == "/milestones" else "issue"
    for call in (lambda: kind.engine.get(document_class, doc_id), lambda: kind.engine.update(document_class, doc_id)):
        with pytest.raises(ValueError) as refused:
            call()
        assert str(refused.value) == (
            "stored text is not a document: Expecting value: line 1 column 1 (char 0) "
            f"(the description of {noun} {fields['name']!r} in project {gitlab.project_path!r})"
        )


def test_a_document_gitlab_does_not_know_still_reads_as_missing(stored, gitlab):
    kind, document_class, doc_id, fields = stored
    missing = document_class.dict_to_id({**fields, "name": "Nowhere"})
    since = len(gitlab.requests_log)
    assert kind.engine.get(document_class, missing) == {}
    assert list(kind.engine.fetch(document_class, missing)) == []
    assert kind.engine.delete(document_class, missing) is None
    assert "DELETE" not in methods_sent(gitlab, since)


# --- a milestone or issue that does not exist -------------------------------------------------


def engine_document(gitlab, row, id_keys=None):
    """A document class that names the keys `id_keys` (the engine's own when none are given),
    with settings for the engine's parameter."""

    class Document(norv_engine.BaseDocument):
        pass

    Document.id_keys = row.id_keys if id_keys is None else id_keys
    Document.engine_settings = {row.param: {"api_endpoint": gitlab.url, "api_token": gitlab.token}}
    return Document


# the engines whose requests name an object found by its title, and the values of a document
# whose milestone or issue does not exist
UNKNOWN = [row for row in engines.ENGINES if row.lookup is not None]
GHOST = {"name": "Ghost", "mission": "Ghost", "dialog_id": "0" * 40, "turn_id": 7}


@pytest.mark.parametrize("row", UNKNOWN, ids=repr)
def test_a_document_whose_milestone_or_issue_does_not_exist_is_missing_without_an_error(gitlab, row):
    engine = row.engine
    document_class = engine_document(gitlab, row)
    doc_id = document_class.dict_to_id({"target": gitlab.project_path, **{key: GHOST[key] for key in row.id_keys[1:]}})
    since = len(gitlab.requests_log)
    assert engine.get(document_class, doc_id) == {}
    assert list(engine.fetch(document_class, doc_id, doc_id)) == []
    assert engine.delete(document_class, doc_id) is None
    # each read went to GitLab with "None" for the id, and GitLab refused it
    reads = [entry for entry in gitlab.requests_log[since:] if "/None" in entry[1]]
    assert [entry[0] for entry in reads] == ["GET"] * 4
    assert "DELETE" not in methods_sent(gitlab, since)


# --- the life of a document in every engine ----------------------------------------------------


def post(gitlab, path, **data):
    """A plain POST to the project, as someone other than the engines."""
    url = f"{gitlab.url}/projects/{gitlab.project_id}{path}"
    response = requests.post(url, headers={"PRIVATE-TOKEN": gitlab.token}, data=data, timeout=10)
    assert response.status_code == 201, response.text
    return response.json()


def milestone_parent(gitlab, docs, sample):
    parent = {"target": gitlab.project_path, "name": sample["campaign"]}
    MILESTONE_ENGINE.create(docs.Milestone, parent, docs.Milestone.dict_to_id(parent))
    return {"campaign": sample["campaign"]}


def issue_parent(gitlab, docs, sample):
    post(gitlab, "/issues", title=sample["mission"])
    return {"mission": sample["mission"]}


def thread_parent(gitlab, docs, sample):
    iid = post(gitlab, "/issues", title=sample["mission"])["iid"]
    discussion = post(gitlab, f"/issues/{iid}/discussions", body="Opening note")
    return {"mission": sample["mission"], "dialog_id": discussion["id"]}


# Each engine's life, this suite's own: what its sample document needs around it (a parent made
# first, which gives some of its fields), and a change that `update` makes and `get` then shows.
# Engines that make the identifier themselves answer it from create.
LIVES = engines.covering(
    {
        "milestone": (None, {"owner": "bo"}),
        "issue": (None, {"owner": "bo"}),
        "milestone issue": (milestone_parent, {"owner": "bo"}),
        "discussion": (issue_parent, {"speaker": "bo"}),
        "note": (thread_parent, {"body": "changed"}),
        "wiki": (None, {"value": "changed"}),
    }
)
# the fields of a sample document that its parent gives
PARENT_KEYS = ("campaign", "mission", "dialog_id")


def own_fields(row):
    """The sample document's fields but its project and what its parent gives."""
    return {key: value for key, value in row.sample().items() if key not in ("target", *PARENT_KEYS)}


@pytest.mark.parametrize("row", engines.ENGINES, ids=repr)
def test_a_document_through_its_whole_life_in_every_engine(gitlab, docs, row):
    engine, id_keys = row.engine, row.id_keys
    parent, change = LIVES[row.name]
    document_class = engine_document(gitlab, row)
    fields = {**row.sample(target=gitlab.project_path), **(parent(gitlab, docs, row.sample()) if parent else {})}
    # an engine that makes the identifier answers it from create; the others answer the one given
    given = document_class.dict_to_id(fields) if all(key in fields for key in id_keys) else None
    created = engine.create(document_class, fields, given)
    doc_id = given if given is not None else created
    assert created == doc_id
    stored = engine.get(document_class, doc_id)
    assert {key: stored[key] for key in fields} == fields
    assert stored["_id"] == doc_id
    assert engine.set(document_class, doc_id, {**fields, **change}) == doc_id
    assert {key: engine.get(document_class, doc_id)[key] for key in change} == change
    updated = engine.update(document_class, doc_id, **change)
    assert {key: updated[key] for key in change} == change
    assert engine.get(document_class, doc_id) == updated
    # another page, discussion, note or title in the same place
    missing_key = "key" if "key" in id_keys else id_keys[-1]
    missing = document_class.dict_to_id({**document_class.id_to_dict(doc_id), missing_key: "0" * 40})
    assert list(engine.fetch(document_class, missing, doc_id)) == [(doc_id, updated)]
    assert engine.delete(document_class, doc_id) is None
    assert engine.get(document_class, doc_id) == {}
    since = len(gitlab.requests_log)
    assert engine.delete(document_class, doc_id) is None
    assert "DELETE" not in methods_sent(gitlab, since)


# --- a project that GitLab does not find ---------------------------------------------------------


@pytest.mark.parametrize("row", engines.ENGINES, ids=repr)
@pytest.mark.parametrize("where", ["path", "endpoint"], ids=["a wrong path", "an endpoint without the API root"])
def test_a_project_gitlab_does_not_find_is_an_error_in_every_engine(gitlab, row, where):
    # neither a missing document (get {} and delete doing nothing) nor requests to /projects/None/
    engine, id_keys = row.engine, row.id_keys
    change = LIVES[row.name][1]
    document_class = engine_document(gitlab, row)
    target = "team/nowhere" if where == "path" else gitlab.project_path
    if where == "endpoint":
        document_class.engine_settings[row.param]["api_endpoint"] = gitlab.url.removesuffix("/api/v4")
    fields = {
        "target": target,
        "campaign": MILESTONE,
        "mission": "Plan the release",
        "dialog_id": "0" * 40,
        "turn_id": 7,
        **own_fields(row),
    }
    doc_id = document_class.dict_to_id(fields)
    since = len(gitlab.requests_log)
    for call in (
        lambda: engine.get(document_class, doc_id),
        lambda: list(engine.fetch(document_class, doc_id)),
        lambda: engine.delete(document_class, doc_id),
        lambda: engine.set(document_class, doc_id, fields),
        lambda: engine.update(document_class, doc_id, **change),
        lambda: engine.create(document_class, fields, None if "dialog_id" in id_keys else doc_id),
    ):
        with pytest.raises(GitlabError) as missing:
            call()
        assert missing.value.status_code == 404
        assert missing.value.message == (
            f"project {target!r} not found, or the token cannot see it, or api_endpoint is not GitLab's API "
            "root (https://<host>/api/v4)"
        )
    sent = gitlab.requests_log[since:]
    assert {method for method, *_ in sent} == {"GET"}
    assert not [path for _, path, *_ in sent if "/None" in path]


# --- document classes and identifiers that would lose a document ----------------------------------


@pytest.mark.parametrize("row", engines.ENGINES, ids=repr)
def test_a_document_class_without_the_engines_keys_is_refused_before_anything_is_sent(gitlab, row):
    # an issue made under such a class could never be read or deleted through its identifier
    engine, id_keys = row.engine, row.id_keys
    document_class = engine_document(gitlab, row, id_keys[:-1] + ("other",))
    fields = {
        "target": gitlab.project_path,
        "campaign": MILESTONE,
        "mission": "m",
        "dialog_id": "d",
        "turn_id": 7,
        "other": "x",
        **own_fields(row),
    }
    since = len(gitlab.requests_log)
    with pytest.raises(ValueError, match=f"^Document.id_keys .* lacks {id_keys[-1]!r}, which {engine.__name__} "):
        engine.create(document_class, fields, document_class.dict_to_id(fields))
    assert gitlab.requests_log[since:] == []


# the engines whose create answers the identifier it is given
GIVEN_ID = [row for row in engines.ENGINES if not row.learns_id]


@pytest.mark.parametrize("row", GIVEN_ID, ids=repr)
def test_create_refuses_an_identifier_of_another_document(gitlab, docs, row):
    engine, id_keys = row.engine, row.id_keys
    parent = LIVES[row.name][0]
    document_class = engine_document(gitlab, row)
    fields = {**row.sample(target=gitlab.project_path), **(parent(gitlab, docs, row.sample()) if parent else {})}
    other = document_class.dict_to_id({**fields, id_keys[1]: "Another document"})
    since = len(gitlab.requests_log)
    with pytest.raises(ValueError, match=f"^doc_id names {id_keys[1]!r} 'Another document'"):
        engine.create(document_class, fields, other)
    assert gitlab.requests_log[since:] == []
    assert engine.get(document_class, other) == {}
