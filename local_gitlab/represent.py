"""JSON shapes of the records, as the API answers them."""

from urllib.parse import quote

from .core import git_date, iso_ms, user_json


def project_url(ctx, project):
    return "%s/%s" % (ctx.base_url, project.full_path)


def project_json(ctx, project):
    namespace = project.namespace_path
    ns_name = namespace.rsplit("/", 1)[-1]
    url = project_url(ctx, project)
    default_branch = project.repo.default_branch if project.repo.branches else None
    return {
        "id": project.id,
        "description": None,
        "name": project.path,
        "name_with_namespace": " / ".join(project.full_path.split("/")),
        "path": project.path,
        "path_with_namespace": project.full_path,
        "created_at": iso_ms(project.created_at),
        "default_branch": default_branch,
        "tag_list": [],
        "topics": [],
        "ssh_url_to_repo": "git@127.0.0.1:%s.git" % project.full_path,
        "http_url_to_repo": url + ".git",
        "web_url": url,
        "readme_url": "%s/-/blob/%s/README.md" % (url, default_branch) if default_branch else None,
        "avatar_url": None,
        "forks_count": 0,
        "star_count": 0,
        "last_activity_at": iso_ms(project.created_at),
        "namespace": {
            "id": project.namespace_id,
            "name": ns_name,
            "path": ns_name,
            "kind": "group",
            "full_path": namespace,
            "parent_id": None,
            "avatar_url": None,
            "web_url": "%s/groups/%s" % (ctx.base_url, namespace),
        },
        "visibility": "private",
        "empty_repo": not project.repo.branches,
        "archived": False,
        "issues_enabled": True,
        "merge_requests_enabled": True,
        "wiki_enabled": True,
    }


def milestone_json(ctx, project, milestone):
    return {
        "id": milestone.id,
        "iid": milestone.iid,
        "project_id": milestone.project_id,
        "title": milestone.title,
        "description": milestone.description,
        "state": milestone.state,
        "created_at": iso_ms(milestone.created_at),
        "updated_at": iso_ms(milestone.updated_at),
        "due_date": milestone.due_date,
        "start_date": milestone.start_date,
        "expired": milestone.expired(),
        "web_url": "%s/-/milestones/%d" % (project_url(ctx, project), milestone.iid),
    }


def _milestone_or_none(ctx, project, milestone_id):
    milestone = project.milestones.get(milestone_id) if milestone_id else None
    return milestone_json(ctx, project, milestone) if milestone else None


def issue_json(ctx, project, issue):
    user_notes = sum(1 for note in issue.all_notes() if not note.system)
    url = "%s/-/issues/%d" % (project_url(ctx, project), issue.iid)
    return {
        "id": issue.id,
        "iid": issue.iid,
        "project_id": issue.project_id,
        "title": issue.title,
        "description": issue.description,
        "state": issue.state,
        "created_at": iso_ms(issue.created_at),
        "updated_at": iso_ms(issue.updated_at),
        "closed_at": iso_ms(issue.closed_at) if issue.closed_at else None,
        "closed_by": user_json(ctx.base_url) if issue.closed_by else None,
        "labels": [],
        "milestone": _milestone_or_none(ctx, project, issue.milestone_id),
        "assignees": [],
        "author": user_json(ctx.base_url),
        "type": "ISSUE",
        "assignee": None,
        "user_notes_count": user_notes,
        "merge_requests_count": 0,
        "upvotes": 0,
        "downvotes": 0,
        "due_date": None,
        "confidential": False,
        "discussion_locked": None,
        "issue_type": "issue",
        "web_url": url,
        "time_stats": {
            "time_estimate": 0,
            "total_time_spent": 0,
            "human_time_estimate": None,
            "human_total_time_spent": None,
        },
        "task_completion_status": {"count": 0, "completed_count": 0},
        "references": {
            "short": "#%d" % issue.iid,
            "relative": "#%d" % issue.iid,
            "full": "%s#%d" % (project.full_path, issue.iid),
        },
        "severity": "UNKNOWN",
        "moved_to_id": None,
        "service_desk_reply_to": None,
    }


def note_json(ctx, project, noteable, note, noteable_type="Issue"):
    return {
        "id": note.id,
        "type": note.type,
        "body": note.body,
        "attachment": None,
        "author": user_json(ctx.base_url),
        "created_at": iso_ms(note.created_at),
        "updated_at": iso_ms(note.updated_at),
        "system": note.system,
        "noteable_id": noteable.id,
        "noteable_type": noteable_type,
        "project_id": project.id,
        "noteable_iid": noteable.iid,
        "resolvable": False,
        "confidential": False,
        "internal": False,
        "imported": False,
        "imported_from": "none",
        "commands_changes": {},
    }


def discussion_json(ctx, project, issue, discussion):
    return {
        "id": discussion.id,
        "individual_note": discussion.individual_note,
        "notes": [note_json(ctx, project, issue, note) for note in discussion.notes],
    }


def commit_json(ctx, project, commit):
    date = git_date(commit.timestamp)
    return {
        "id": commit.sha,
        "short_id": commit.sha[:8],
        "created_at": date,
        "parent_ids": list(commit.parents),
        "title": commit.title,
        "message": commit.message,
        "author_name": commit.author_name,
        "author_email": commit.author_email,
        "authored_date": date,
        "committer_name": commit.author_name,
        "committer_email": commit.author_email,
        "committed_date": date,
        "trailers": {},
        "extended_trailers": {},
        "web_url": "%s/-/commit/%s" % (project_url(ctx, project), commit.sha),
    }


def branch_json(ctx, project, name):
    repo = project.repo
    commit = repo.head(name)
    default = name == repo.default_branch
    default_head = repo.branches.get(repo.default_branch)
    merged = bool(not default and default_head and repo.is_ancestor(commit.sha, default_head))
    return {
        "name": name,
        "commit": commit_json(ctx, project, commit),
        "merged": merged,
        "protected": default,
        "developers_can_push": False,
        "developers_can_merge": False,
        "can_push": True,
        "default": default,
        "web_url": "%s/-/tree/%s" % (project_url(ctx, project), quote(name, safe="/")),
    }
