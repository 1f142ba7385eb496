"""Every engine of the package, named once: the module that holds it, its engine and client
classes, its engine parameter, the identifying keys of its documents, the client methods it
works through, and a sample document. Every suite reads its engines from here and keeps in its
own files only what is its own (a fault row's parents, a module's reference twins, ...).

Nothing is imported here: a row names its module and classes, and resolves them when a test
first asks (`row.engine`, `row.client`, `row.module`). The recording-fakes suites enter their
fakes in `sys.modules` before any engine module is imported, and this file must not get there
first. Each suite's conftest puts `tests/` on the path.
"""

import copy
import dataclasses
import importlib
from typing import Optional

PACKAGE = "norv_quib_engine_gitlab"


@dataclasses.dataclass(frozen=True)
class Engine:
    # how tests name it (their ids)
    name: str
    # the module of the package that holds it, and its two classes there
    module_name: str
    engine_name: str
    client_name: str
    # the engine parameter, the key of its settings in a document class's engine_settings
    param: str
    # the identifying keys of its documents, in identifier order
    id_keys: tuple
    # the client methods that create, write, read and delete a document, and the clean-up that
    # `update(validated=True)` runs (None: the engine has none)
    create: str
    write: str
    read: str
    remove: str
    validated: Optional[str] = None
    # the state event that opens a closed document again (None: its documents have no state)
    opening: Optional[str] = None
    # the base client's memoised look-up of the GitLab object that the client's URLs hold by
    # number (None: they hold no object found by its title)
    lookup: Optional[str] = None
    # `create` answers the identifier made with the id GitLab gave (else the one it is given)
    learns_id: bool = False
    # the one field kept as it is, as text (None: the fields are kept as JSON)
    text_field: Optional[str] = None
    # a document, its identifying keys (those GitLab makes aside) and the fields `create` reads,
    # as (key, value) pairs; `sample()` gives a new dictionary of them each time
    document: tuple = dataclasses.field(default=(), compare=False)

    def __repr__(self):
        return self.name

    @property
    def path(self):
        return f"{PACKAGE}.{self.module_name}"

    @property
    def module(self):
        return importlib.import_module(self.path)

    @property
    def engine(self):
        return getattr(self.module, self.engine_name)

    @property
    def client(self):
        return getattr(self.module, self.client_name)

    @property
    def client_methods(self):
        """The client methods the engine calls, in the order create, write, read, delete, clean-up."""
        return [m for m in (self.create, self.write, self.read, self.remove, self.validated) if m is not None]

    @property
    def titled(self):
        """Its document is a GitLab object found by its title, the fields kept in its description."""
        return self.id_keys == ("target", "name")

    def sample(self, **changes):
        """The sample document, with `changes` made to it."""
        return {**copy.deepcopy(dict(self.document)), **changes}


# one row an engine, read as a table
# fmt: off
ENGINES = [
    Engine("milestone", "ostrel", "GitlabMilestoneEngine", "GitlabMilestoneEngineClient", "gitlab_milestone",
           ("target", "name"), "create_milestone", "update_milestone", "get_milestone", "delete_milestone",
           validated="on_milestone_validated", opening="activate", lookup="get_milestone_id_from_name",
           document=(("target", "group/project"), ("name", "Release 2.0"), ("owner", "ana"), ("steps", [1, None]))),
    Engine("issue", "tolvar", "GitlabIssueEngine", "GitlabIssueEngineClient", "gitlab_issue",
           ("target", "name"), "create_issue", "update_issue", "get_issue", "delete_issue",
           validated="on_issue_validated", opening="reopen", lookup="get_issue_iid_from_name",
           document=(("target", "group/project"), ("name", "Fix the login"), ("owner", "ana"))),
    Engine("milestone issue", "tolvar", "GitlabMilestoneIssueEngine", "GitlabMilestoneIssueEngineClient",
           "gitlab_milestone_issue", ("target", "name"), "create_sub_issue", "update_issue", "get_issue",
           "delete_issue", validated="on_issue_validated", opening="reopen", lookup="get_issue_iid_from_name",
           document=(("target", "group/project"), ("campaign", "Release 1.0"), ("name", "Fix the login"),
                     ("owner", "ana"))),
    Engine("discussion", "palomet", "GitlabIssueDiscussionEngine", "GitlabIssueDiscussionEngineClient",
           "gitlab_issue_discussion", ("target", "mission", "dialog_id"), "create_discussion", "update_discussion",
           "get_discussion", "delete_discussion", lookup="get_issue_iid_from_name", learns_id=True,
           document=(("target", "group/project"), ("mission", "Plan the release"), ("speaker", "ana"),
                     ("lines", ["Grüße", "/close"]))),
    Engine("note", "fennick", "GitlabIssueDiscussionNoteEngine", "GitlabIssueDiscussionNoteEngineClient",
           "gitlab_issue_discussion_note", ("target", "mission", "dialog_id", "turn_id"), "create_note",
           "update_note", "get_note", "delete_note", lookup="get_issue_iid_from_name", learns_id=True,
           text_field="body",
           document=(("target", "group/project"), ("mission", "Plan the release"), ("dialog_id", "0" * 40),
                     ("body", "a note"))),
    Engine("wiki", "corrab", "GitlabWikiEngine", "GitlabWikiEngineClient", "gitlab_wiki",
           ("target", "key", "version"), "create_wiki", "update_wiki", "get_wiki", "delete_wiki",
           text_field="value",
           document=(("target", "group/project"), ("key", "Guides/Home"), ("version", ""), ("value", "a page"))),
]
# fmt: on

BY_NAME = {row.name: row for row in ENGINES}

# the package's engine modules, in the order their first engine comes
MODULES = list(dict.fromkeys(row.module_name for row in ENGINES))

# every engine parameter
PARAMS = [row.param for row in ENGINES]


def engines_of(module_name):
    return [row for row in ENGINES if row.module_name == module_name]


def covering(table, what="engine"):
    """`table`, after checking that it has a row for each engine (or module) and no other."""
    wanted = [row.name for row in ENGINES] if what == "engine" else MODULES
    assert sorted(table) == sorted(wanted), f"{what}s: {sorted(table)} against {sorted(wanted)}"
    return table
