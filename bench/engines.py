"""The table of engines that `make bench` measures: one entry per engine class of each module.

An entry names its module and engine class, the document's identifying keys, the document it
creates and writes, the keywords of its `update`, and whether its `update` runs a validation
clean-up. The operations are the same for every engine; the bench skips, with a line saying
so, every entry whose module is not installed.
"""

from dataclasses import dataclass, field

FETCHED = 3  # identifiers per `fetch`

# The names of the documents, and of the milestone and issue that hold others; the id of the
# discussion that holds the notes is the store's.
NAMES = {
    "milestone": "Release 1.0",
    "issue": "Write the guide",
    "sub_issue": "Fix the login",
    "parent": "Sprint 7",
    "host": "Talk it over",
    "page": "guide/start",
    "file": "code/src/app.py",
}


@dataclass(frozen=True)
class Entry:
    module: str  # norv_quib_engine_gitlab.<module>
    label: str  # what a document is kept as
    engine: str  # the engine class
    keys: tuple  # the identifying keys, in order
    content: dict  # what `create` stores (identifying keys included) and `set` writes
    changes: dict  # the keywords of `update`
    validates: bool = False  # `update(validated=True)` runs the validation clean-up
    new_id: bool = False  # `create` answers the document's identifier (the store names it)
    written: dict = field(default_factory=dict)  # `set` writes this instead of `content`

    def operations(self):
        ops = ["create", "get", "set", "update"]
        if self.validates:
            ops.append("validate")
        return ops + ["fetch", "delete"]


def run(operation, engine, document_class, entry, doc_id, content):
    """Performs one operation of `entry` on the document `doc_id`; answers its result."""
    if operation == "create":
        if entry.new_id:
            return engine.create(document_class, content)
        return engine.create(document_class, content, doc_id)
    if operation == "get":
        return engine.get(document_class, doc_id)
    if operation == "set":
        return engine.set(document_class, doc_id, entry.written or content)
    if operation == "update":
        return engine.update(document_class, doc_id, **entry.changes)
    if operation == "validate":
        return engine.update(document_class, doc_id, validated=True)
    if operation == "fetch":
        return list(engine.fetch(document_class, *[doc_id] * FETCHED))
    if operation == "delete":
        return engine.delete(document_class, doc_id)
    raise ValueError(f"no operation {operation!r}")


def entries(project, names):
    """The engines, for documents of `project`; `names` gives each document's own names
    (NAMES and "discussion", the id of the discussion that holds the notes)."""
    kept = {"status": "opened", "validated": False, "owner": "ana"}
    return [
        Entry(
            "ostrel",
            "milestone",
            "GitlabMilestoneEngine",
            ("target", "name"),
            {"target": project, "name": names["milestone"], **kept},
            {"status": "closed"},
            validates=True,
        ),
        Entry(
            "tolvar",
            "issue",
            "GitlabIssueEngine",
            ("target", "name"),
            {"target": project, "name": names["issue"], **kept},
            {"status": "closed"},
            validates=True,
        ),
        Entry(
            "tolvar",
            "milestone issue",
            "GitlabMilestoneIssueEngine",
            ("target", "name"),
            {"target": project, "name": names["sub_issue"], "campaign": names["parent"], **kept},
            {"status": "closed"},
            validates=True,
        ),
        Entry(
            "palomet",
            "discussion",
            "GitlabIssueDiscussionEngine",
            ("target", "mission", "dialog_id"),
            {"target": project, "mission": names["host"], "speaker": "ana", "lines": ["Ship on Friday?"]},
            {"speaker": "bo"},
            new_id=True,
        ),
        Entry(
            "fennick",
            "note",
            "GitlabIssueDiscussionNoteEngine",
            ("target", "mission", "dialog_id", "turn_id"),
            {
                "target": project,
                "mission": names["host"],
                "dialog_id": names["discussion"],
                "body": "Section 2 needs a figure.",
            },
            {"body": "Done: figure 2a."},
            new_id=True,
            written={"body": "Section 2 needs two figures."},
        ),
        Entry(
            "corrab",
            "wiki page",
            "GitlabWikiEngine",
            ("target", "key", "version"),
            {"target": project, "key": names["page"], "version": "main", "value": "# Start\n\nRead me."},
            {"value": "# Start\n\nRead me twice."},
            written={"value": "# Start\n\nRead me first."},
        ),
        Entry(
            "corrab",
            "code file",
            "GitlabWikiEngine",
            ("target", "key", "version"),
            {"target": project, "key": names["file"], "version": "main", "value": "```python\nprint(1)\n```"},
            {"value": "print(3)\n"},
            written={"value": "print(2)\n"},
        ),
    ]


def identifier_of(entry, content):
    """The identifying values of a document, in key order."""
    return {key: content[key] for key in entry.keys if key in content}
