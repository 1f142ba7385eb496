"""The in-memory state: projects and everything they hold.

Every record kind has a global ``id`` counter; issues, merge requests and
milestones also get a per-project ``iid`` that is never reused. The counters
start at different bases so that an ``id`` used where an ``iid`` belongs (or
the other way round) does not happen to hit another record.
"""

import datetime
import secrets

from . import gitrepo
from .core import utcnow

ID_BASES = {
    "project": 1,
    "namespace": 1,
    "milestone": 1001,
    "issue": 2001,
    "merge_request": 3001,
    "note": 5001,
    "wiki_meta": 1,
}


class Milestone:
    def __init__(self, id, iid, project_id, title, description, due_date, start_date, now):
        self.id = id
        self.iid = iid
        self.project_id = project_id
        self.title = title
        self.description = description
        self.due_date = due_date
        self.start_date = start_date
        self.state = "active"
        self.created_at = now
        self.updated_at = now

    def expired(self):
        if not self.due_date:
            return False
        return datetime.date.fromisoformat(self.due_date) < utcnow().date()


class Note:
    def __init__(self, id, discussion_id, body, now, system=False, type=None):
        self.id = id
        self.discussion_id = discussion_id
        self.body = body
        self.system = system
        self.type = type
        self.created_at = now
        self.updated_at = now


class Discussion:
    def __init__(self, id, individual_note):
        self.id = id
        self.individual_note = individual_note
        self.notes = []


class Issue:
    def __init__(self, id, iid, project_id, title, description, milestone_id, now):
        self.id = id
        self.iid = iid
        self.project_id = project_id
        self.title = title
        self.description = description
        self.milestone_id = milestone_id
        self.state = "opened"
        self.created_at = now
        self.updated_at = now
        self.closed_at = None
        self.closed_by = False
        self.discussions = {}  # discussion id -> Discussion

    def ordered_discussions(self):
        return sorted(self.discussions.values(), key=lambda d: d.notes[0].id)

    def all_notes(self):
        return [note for d in self.discussions.values() for note in d.notes]


class MergeRequest:
    def __init__(self, id, iid, project_id, title, description, source_branch, target_branch, milestone_id, now):
        self.id = id
        self.iid = iid
        self.project_id = project_id
        self.title = title
        self.description = description
        self.source_branch = source_branch
        self.target_branch = target_branch
        self.milestone_id = milestone_id
        self.state = "opened"
        self.created_at = now
        self.updated_at = now
        self.merged_at = None
        self.closed_at = None
        self.merge_commit_sha = None
        self.should_remove_source_branch = None
        self.squash = False
        # reads left that still answer "not computed yet", and which word they use
        self.pending_reads = 0
        self.pending_status = "preparing"
        self.prepared_at = None
        # what the MR showed when it was merged
        self.merged_commits = None
        self.merged_head = None
        # its source branch was deleted and the refresh has not run yet
        self.source_deleted = False
        self.notes = []


class WikiPage:
    def __init__(self, slug, format, content, meta_id, now):
        self.slug = slug
        self.format = format
        self.content = content
        self.meta_id = meta_id
        self.created_at = now
        self.updated_at = now


class Project:
    def __init__(self, id, namespace_id, full_path, now):
        self.id = id
        self.namespace_id = namespace_id
        self.full_path = full_path
        self.created_at = now
        self.repo = gitrepo.Repository("main")
        self.milestones = {}  # global id -> Milestone
        self.issues = {}  # iid -> Issue
        self.merge_requests = {}  # iid -> MergeRequest
        self.wiki = {}  # slug -> WikiPage
        self.next_iid = {"milestone": 1, "issue": 1, "merge_request": 1}

    @property
    def path(self):
        return self.full_path.rsplit("/", 1)[-1]

    @property
    def namespace_path(self):
        return self.full_path.rsplit("/", 1)[0]

    def take_iid(self, kind):
        iid = self.next_iid[kind]
        self.next_iid[kind] = iid + 1
        return iid


class State:
    def __init__(self):
        self.projects = {}
        self._next = dict(ID_BASES)

    def take_id(self, kind):
        value = self._next[kind]
        self._next[kind] = value + 1
        return value

    def add_project(self, full_path, readme, timestamp):
        """A project whose default branch holds one commit with README.md."""
        now = utcnow()
        project = Project(self.take_id("project"), self.take_id("namespace"), full_path, now)
        tree = {"README.md": readme.encode("utf-8")}
        commit = project.repo.make_commit([], tree, "Initial commit", timestamp=timestamp)
        project.repo.branches["main"] = commit.sha
        self.projects[project.id] = project
        return project

    def find_project(self, ref):
        """By numeric id or by full path (case-insensitive); never by a bare name."""
        if ref.isdigit():
            return self.projects.get(int(ref))
        if "/" not in ref:
            return None
        low = ref.lower()
        for project in self.projects.values():
            if project.full_path.lower() == low:
                return project
        return None


def new_discussion_id():
    return secrets.token_hex(20)
