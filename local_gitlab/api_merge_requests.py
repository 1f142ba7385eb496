"""Merge requests: background preparation, mergeability, merging and what it closes."""

import re

from . import issues_common, quick_actions
from .api_issues import check_title_description, milestone_filter, order, project_milestone_id
from .api_issues import search_columns
from .core import Response, iso_ms, message, not_allowed, not_found, paginate, ruby_strip, user_json, utcnow
from .gitrepo import three_way_merge
from .params import Param
from .represent import commit_json, milestone_json, note_json, project_url
from .routing import route
from .store import MergeRequest, Note
from .textsearch import substring_match

DRAFT_RE = re.compile(r"\A\s*(?:\[draft\]|\(draft\)|draft:|draft\s-\s|draft\s|draft\Z)+\s*", re.I)
# GitLab's default issue closing pattern, for references within the project
CLOSING_RE = re.compile(
    r"\b(?:[Cc]los(?:e[sd]?|ing)|\b[Ff]ix(?:e[sd]|ing)?|\b[Rr]esolv(?:e[sd]?|ing)"
    r"|\b[Ii]mplement(?:s|ed|ing)?):? +((?:(?:issues? +)?#\d+\b(?: *,? +and +| *,? *)?)+)"
)
ISSUE_REF_RE = re.compile(r"#(\d+)")

UPDATE_FIELDS = (
    "assignee_id",
    "assignee_ids",
    "reviewer_ids",
    "description",
    "labels",
    "add_labels",
    "remove_labels",
    "milestone_id",
    "remove_source_branch",
    "allow_collaboration",
    "allow_maintainer_to_push",
    "squash",
    "target_branch",
    "title",
    "state_event",
    "discussion_locked",
)


def is_draft(title):
    return bool(DRAFT_RE.match(title or ""))


def set_draft(title, draft):
    if draft:
        return title if is_draft(title) else "Draft: " + title
    return DRAFT_RE.sub("", title, count=1)


def _description_commands(project, mr_values):
    """Take the quick actions out of ``mr_values["description"]``; answers the changes."""
    if mr_values.get("description") is None:
        return {}
    description, commands = quick_actions.extract(mr_values["description"])
    mr_values["description"] = description
    if not commands:
        return {}
    return quick_actions.interpret(project, commands, kind="merge_request")[0]


def _apply_commands(project, mr, changes):
    if "title" in changes:
        mr.title = changes["title"]
    if "draft" in changes:
        mr.title = set_draft(mr.title, changes["draft"])
    if "milestone_id" in changes:
        mr.milestone_id = project_milestone_id(project, changes["milestone_id"])
    if changes.get("state_event") == "close" and mr.state == "opened":
        mr.state = "closed"
        mr.closed_at = utcnow()
    elif changes.get("state_event") == "reopen" and mr.state == "closed":
        mr.state = "opened"
        mr.closed_at = None


def branch_pushed(ctx, project, branch):
    """A push to a source branch sends its open merge requests back to checking."""
    for mr in project.merge_requests.values():
        if mr.state == "opened" and mr.source_branch == branch:
            mr.pending_reads = ctx.app.mr_prepare_polls
            mr.pending_status = "checking"


def branch_deleted(project, branch):
    """Delete a branch; its open merge requests close at the next refresh.

    GitLab closes them in a background job after the push, not inside the
    request that deleted the branch; here the next merge request read runs it.
    """
    del project.repo.branches[branch]
    for mr in project.merge_requests.values():
        if mr.state == "opened" and mr.source_branch == branch:
            mr.source_deleted = True


def refresh(ctx, project):
    """The background refresh after branch deletions: close, with GitLab's system note."""
    for mr in project.merge_requests.values():
        if not mr.source_deleted:
            continue
        mr.source_deleted = False
        if mr.state != "opened":
            continue
        now = utcnow()
        mr.notes.append(
            Note(ctx.state.take_id("note"), None, "deleted source branch `%s`" % mr.source_branch, now, system=True)
        )
        mr.state = "closed"
        mr.closed_at = now
        mr.updated_at = now


def _find(ctx, project):
    refresh(ctx, project)
    mr = project.merge_requests.get(ctx.path_int("merge_request_iid"))
    if mr is None:
        raise not_found()
    return mr


def _plan(repo, source, target):
    """How the source would land on the target: ("ff", None), ("merge", tree) or None."""
    if repo.is_ancestor(target.sha, source.sha):
        return "ff", None
    base_sha = repo.merge_base(source.sha, target.sha)
    base_tree = repo.commits[base_sha].tree if base_sha else {}
    tree = three_way_merge(base_tree, target.tree, source.tree)
    return ("merge", tree) if tree is not None else None


def _status(project, mr, consume):
    """(merge_status, detailed_merge_status, has_conflicts, still_preparing).

    A merge request without commits, or with a branch gone, cannot be merged
    (``commits_status``); GitLab shows every unmergeable one as having conflicts.
    """
    if mr.state == "opened" and mr.pending_reads > 0:
        if consume:
            mr.pending_reads -= 1
            if mr.pending_reads == 0:
                mr.prepared_at = utcnow()
        if mr.pending_status == "preparing":
            return "preparing", "preparing", False, True
        return "checking", "checking", False, True
    if mr.state == "merged":
        return "can_be_merged", "not_open", False, False
    repo = project.repo
    source, target = repo.head(mr.source_branch), repo.head(mr.target_branch)
    broken = source is None or target is None or not repo.commits_between(target.sha, source.sha)
    conflict = not broken and _plan(repo, source, target) is None
    merge_status = "cannot_be_merged" if broken or conflict else "can_be_merged"
    if mr.state != "opened":
        detailed = "not_open"
    elif is_draft(mr.title):
        detailed = "draft_status"
    elif broken:
        detailed = "commits_status"
    elif conflict:
        detailed = "conflict"
    else:
        detailed = "mergeable"
    return merge_status, detailed, merge_status == "cannot_be_merged", False


def mr_json(ctx, project, mr, consume=False):
    merge_status, detailed, conflict, preparing = _status(project, mr, consume)
    repo = project.repo
    source, target = repo.head(mr.source_branch), repo.head(mr.target_branch)
    if mr.state == "merged":
        sha = mr.merged_head
    else:
        sha = source.sha if source else None
    diff_refs = None
    if not preparing and source and target and mr.state != "merged":
        diff_refs = {
            "base_sha": repo.merge_base(source.sha, target.sha),
            "head_sha": source.sha,
            "start_sha": target.sha,
        }
    milestone = project.milestones.get(mr.milestone_id) if mr.milestone_id else None
    user = user_json(ctx.base_url)
    ref = "!%d" % mr.iid
    draft = is_draft(mr.title)
    return {
        "id": mr.id,
        "iid": mr.iid,
        "project_id": mr.project_id,
        "title": mr.title,
        "description": mr.description,
        "state": mr.state,
        "created_at": iso_ms(mr.created_at),
        "updated_at": iso_ms(mr.updated_at),
        "merged_by": user if mr.state == "merged" else None,
        "merge_user": user if mr.state == "merged" else None,
        "merged_at": iso_ms(mr.merged_at) if mr.merged_at else None,
        "closed_by": user if mr.state == "closed" else None,
        "closed_at": iso_ms(mr.closed_at) if mr.closed_at else None,
        "target_branch": mr.target_branch,
        "source_branch": mr.source_branch,
        "user_notes_count": 0,
        "upvotes": 0,
        "downvotes": 0,
        "author": user,
        "assignees": [],
        "assignee": None,
        "reviewers": [],
        "source_project_id": mr.project_id,
        "target_project_id": mr.project_id,
        "labels": [],
        "draft": draft,
        "work_in_progress": draft,
        "milestone": milestone_json(ctx, project, milestone) if milestone else None,
        "merge_when_pipeline_succeeds": False,
        "merge_status": merge_status,
        "detailed_merge_status": detailed,
        "has_conflicts": conflict,
        "blocking_discussions_resolved": True,
        "sha": sha,
        "merge_commit_sha": mr.merge_commit_sha,
        "squash_commit_sha": None,
        "discussion_locked": None,
        "should_remove_source_branch": mr.should_remove_source_branch,
        "force_remove_source_branch": bool(mr.should_remove_source_branch),
        "prepared_at": iso_ms(mr.prepared_at) if mr.prepared_at else None,
        "reference": ref,
        "references": {"short": ref, "relative": ref, "full": project.full_path + ref},
        "web_url": "%s/-/merge_requests/%d" % (project_url(ctx, project), mr.iid),
        "time_stats": {
            "time_estimate": 0,
            "total_time_spent": 0,
            "human_time_estimate": None,
            "human_total_time_spent": None,
        },
        "squash": mr.squash,
        "squash_on_merge": mr.squash,
        "task_completion_status": {"count": 0, "completed_count": 0},
        "diff_refs": diff_refs,
    }


def _open_duplicate(project, source, target, own=None):
    for other in project.merge_requests.values():
        if (
            other is not own
            and other.state == "opened"
            and other.source_branch == source
            and other.target_branch == target
        ):
            return other
    return None


# --- routes -----------------------------------------------------------------


@route("GET", "projects/:id/merge_requests")
def list_merge_requests(ctx):
    v = ctx.validate(
        Param("state", values=("opened", "closed", "locked", "merged", "all")),
        Param("search"),
        Param("in"),
        Param("source_branch"),
        Param("target_branch"),
        Param("milestone"),
        Param("iids", "integer_list"),
        Param("labels"),
        Param("order_by", values=("created_at", "updated_at")),
        Param("sort", values=("asc", "desc")),
    )
    project = ctx.project()
    refresh(ctx, project)
    found = list(project.merge_requests.values())
    if v.get("search"):
        ctx.app.check_search_rate()
        scope = v.get("in")
        found = [m for m in found if substring_match(v["search"], search_columns(m, scope))]
    state = v.get("state") or "all"
    if state != "all":
        found = [m for m in found if m.state == state]
    if v.get("source_branch") is not None:
        found = [m for m in found if m.source_branch == v["source_branch"]]
    if v.get("target_branch") is not None:
        found = [m for m in found if m.target_branch == v["target_branch"]]
    found = milestone_filter(project, found, v.get("milestone"))
    if v.get("iids"):
        found = [m for m in found if m.iid in v["iids"]]
    found = order(found, v.get("order_by"), v.get("sort"))
    page = paginate(ctx, found)
    page.body = [mr_json(ctx, project, m) for m in page.body]
    return page


@route("POST", "projects/:id/merge_requests")
def create_merge_request(ctx):
    v = ctx.validate(
        Param("title", required=True),
        Param("source_branch", required=True),
        Param("target_branch", required=True),
        Param("description"),
        Param("milestone_id", "integer"),
        Param("remove_source_branch", "boolean"),
        Param("squash", "boolean"),
        Param("labels"),
        Param("assignee_id", "integer"),
        Param("target_project_id", "integer"),
    )
    project = ctx.project()
    refresh(ctx, project)
    repo = project.repo
    source_name, target_name = v["source_branch"] or "", v["target_branch"] or ""
    if source_name == target_name:
        raise message(422, ["You can't use same project/branch for source and target"])
    missing = []
    if source_name not in repo.branches:
        missing.append('Source branch "%s" does not exist' % source_name)
    if target_name not in repo.branches:
        missing.append('Target branch "%s" does not exist' % target_name)
    if missing:
        raise message(422, missing)
    title = ruby_strip(v["title"] or "")
    check_title_description(title, v.get("description"))
    duplicate = _open_duplicate(project, source_name, target_name)
    if duplicate:
        raise message(409, ["Another open merge request already exists for this source branch: !%d" % duplicate.iid])

    # through the API the title and description stay as sent: no draft prefix for a
    # branch without commits, no issue linked by the branch name, no commit body
    commands = _description_commands(project, v)
    state = ctx.state
    mr = MergeRequest(
        state.take_id("merge_request"),
        project.take_iid("merge_request"),
        project.id,
        title,
        v.get("description"),
        source_name,
        target_name,
        project_milestone_id(project, v.get("milestone_id")),
        utcnow(),
    )
    mr.should_remove_source_branch = v.get("remove_source_branch")
    mr.squash = bool(v.get("squash"))
    mr.pending_reads = ctx.app.mr_prepare_polls
    mr.pending_status = "preparing"
    if mr.pending_reads == 0:
        mr.prepared_at = mr.created_at
    project.merge_requests[mr.iid] = mr
    _apply_commands(project, mr, commands)
    return Response(201, mr_json(ctx, project, mr))


@route("GET", "projects/:id/merge_requests/:merge_request_iid")
def get_merge_request(ctx):
    project = ctx.project()
    mr = _find(ctx, project)
    return Response(200, mr_json(ctx, project, mr, consume=True))


@route("PUT", "projects/:id/merge_requests/:merge_request_iid")
def update_merge_request(ctx):
    ctx.path_int("merge_request_iid")
    v = ctx.validate(
        Param("title"),
        Param("description"),
        Param("milestone_id", "integer"),
        Param("state_event", values=("close", "reopen")),
        Param("target_branch"),
        Param("remove_source_branch", "boolean"),
        Param("squash", "boolean"),
        at_least_one_of=UPDATE_FIELDS,
    )
    project = ctx.project()
    mr = _find(ctx, project)
    title = ruby_strip(v["title"] or "") if "title" in v else None
    check_title_description(title, v.get("description"))
    commands = _description_commands(project, v)
    if "target_branch" in v and v["target_branch"] != mr.target_branch:
        target = v["target_branch"] or ""
        if target == mr.source_branch:
            raise message(422, ["You can't use same project/branch for source and target"])
        if target not in project.repo.branches:
            raise message(422, ['Target branch "%s" does not exist' % target])
        mr.target_branch = target
        branch_pushed(ctx, project, mr.source_branch)
    if title is not None:
        mr.title = title
    if "description" in v:
        mr.description = v["description"]
    if "milestone_id" in v:
        mr.milestone_id = project_milestone_id(project, v["milestone_id"])
    if "remove_source_branch" in v:
        mr.should_remove_source_branch = v["remove_source_branch"]
    if "squash" in v:
        mr.squash = bool(v["squash"])
    now = utcnow()
    if v.get("state_event") == "close" and mr.state == "opened":
        mr.state = "closed"
        mr.closed_at = now
    elif v.get("state_event") == "reopen" and mr.state == "closed":
        mr.state = "opened"
        mr.closed_at = None
        branch_pushed(ctx, project, mr.source_branch)
    _apply_commands(project, mr, commands)
    mr.updated_at = now
    return Response(200, mr_json(ctx, project, mr))


@route("GET", "projects/:id/merge_requests/:merge_request_iid/commits")
def merge_request_commits(ctx):
    project = ctx.project()
    mr = _find(ctx, project)
    repo = project.repo
    _, _, _, preparing = _status(project, mr, consume=True)
    if preparing:
        commits = []
    elif mr.merged_commits is not None:
        commits = [repo.commits[sha] for sha in mr.merged_commits]
    else:
        source, target = repo.head(mr.source_branch), repo.head(mr.target_branch)
        commits = repo.commits_between(target.sha, source.sha) if source and target else []
    page = paginate(ctx, commits)
    page.body = [commit_json(ctx, project, c) for c in page.body]
    return page


@route("GET", "projects/:id/merge_requests/:merge_request_iid/notes")
def merge_request_notes(ctx):
    v = ctx.validate(Param("sort", values=("asc", "desc")), Param("order_by", values=("created_at", "updated_at")))
    project = ctx.project()
    mr = _find(ctx, project)
    notes = sorted(
        mr.notes,
        key=lambda n: (getattr(n, v.get("order_by") or "created_at"), n.id),
        reverse=v.get("sort", "desc") == "desc",
    )
    page = paginate(ctx, notes)
    page.body = [note_json(ctx, project, mr, n, "MergeRequest") for n in page.body]
    return page


def _closing_issues(project, mr, commits):
    """Issues named by closing keywords in the title, description and commit messages."""
    texts = [mr.title, mr.description or ""] + [commit.message for commit in commits]
    found = []
    for match in CLOSING_RE.finditer("\n".join(texts)):
        for number in ISSUE_REF_RE.findall(match.group(1)):
            issue = project.issues.get(int(number))
            if issue is not None and issue not in found:
                found.append(issue)
    return found


def _to_sentence(words):
    """Rails' Array#to_sentence."""
    if len(words) < 3:
        return " and ".join(words)
    return "%s, and %s" % (", ".join(words[:-1]), words[-1])


def _merge_message(project, mr, closing):
    lines = ["Merge branch '%s' into '%s'" % (mr.source_branch, mr.target_branch), "", mr.title]
    if closing:
        lines += ["", "Closes " + _to_sentence(["#%d" % issue.iid for issue in closing])]
    lines += ["", "See merge request %s!%d" % (project.full_path, mr.iid)]
    return "\n".join(lines)


@route("PUT", "projects/:id/merge_requests/:merge_request_iid/merge")
def merge_merge_request(ctx):
    ctx.path_int("merge_request_iid")
    v = ctx.validate(
        Param("merge_commit_message"),
        Param("squash", "boolean"),
        Param("squash_commit_message"),
        Param("should_remove_source_branch", "boolean"),
        Param("sha"),
        Param("merge_when_pipeline_succeeds", "boolean"),
        Param("auto_merge", "boolean"),
    )
    project = ctx.project()
    mr = _find(ctx, project)
    repo = project.repo
    _, detailed, _, _ = _status(project, mr, consume=False)
    # not open, still preparing, a draft, or nothing to merge (commits_status)
    if detailed not in ("mergeable", "conflict"):
        raise not_allowed()
    if detailed == "conflict":
        # 405 in current GitLab; 16.x-17.x answered 422 (a setting)
        if ctx.app.merge_conflict_status == 422:
            raise message(422, "Branch cannot be merged")
        raise not_allowed()
    source, target = repo.head(mr.source_branch), repo.head(mr.target_branch)
    if v.get("sha") and v["sha"] != source.sha:
        raise message(409, "SHA does not match HEAD of source branch: %s" % source.sha)
    plan = _plan(repo, source, target)
    commits = repo.commits_between(target.sha, source.sha)
    # only a merge into the default branch closes issues
    closing = _closing_issues(project, mr, commits) if mr.target_branch == repo.default_branch else []
    if plan[0] == "ff":
        new_head = source.sha
    else:
        text = v.get("merge_commit_message") or _merge_message(project, mr, closing)
        new_head = repo.make_commit([target.sha, source.sha], plan[1], text).sha
    repo.branches[mr.target_branch] = new_head
    now = utcnow()
    mr.state = "merged"
    mr.merged_at = now
    mr.updated_at = now
    mr.merge_commit_sha = new_head
    mr.merged_commits = [c.sha for c in commits]
    mr.merged_head = source.sha
    # closing an issue is a resource event: no note
    for issue in closing:
        issues_common.set_state(issue, "closed")
    remove = v.get("should_remove_source_branch")
    if remove is None:
        remove = mr.should_remove_source_branch
    if remove and mr.source_branch != repo.default_branch:
        branch_deleted(project, mr.source_branch)
    branch_pushed(ctx, project, mr.target_branch)
    return Response(200, mr_json(ctx, project, mr))
