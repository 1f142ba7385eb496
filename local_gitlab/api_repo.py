"""Repository: branches, files and commits with actions."""

import base64
import binascii
import hashlib
import posixpath

from .api_merge_requests import branch_deleted, branch_pushed
from .core import USER_EMAIL, USER_NAME, Response, error, message, not_found, paginate
from .gitrepo import blob_sha, line_stats, valid_branch_name
from .params import Param
from .represent import branch_json, commit_json
from .routing import route


# --- branches ---------------------------------------------------------------


def _hierarchy_clash(repo, name):
    for other in repo.branches:
        if other.startswith(name + "/") or name.startswith(other + "/"):
            return True
    return False


def _branch_name(ctx):
    name = ctx.args["branch"]
    if not valid_branch_name(name):
        raise message(400, "The branch refname is invalid")
    return name


@route("GET", "projects/:id/repository/branches")
def list_branches(ctx):
    v = ctx.validate(Param("search"))
    project = ctx.project()
    names = sorted(project.repo.branches)
    if v.get("search"):
        needle = v["search"].lower()
        names = [n for n in names if needle in n.lower()]
    page = paginate(ctx, names)
    page.body = [branch_json(ctx, project, name) for name in page.body]
    return page


@route("POST", "projects/:id/repository/branches")
def create_branch(ctx):
    v = ctx.validate(
        Param("branch", required=True, allow_blank=False),
        Param("ref", required=True, allow_blank=False),
    )
    project = ctx.project()
    repo = project.repo
    name, ref = v["branch"], v["ref"]
    if not valid_branch_name(name):
        raise message(400, "Branch name is invalid")
    if name in repo.branches:
        raise message(400, "Branch already exists")
    commit = repo.resolve(ref)
    if commit is None:
        raise message(400, "Failed to create branch '%s': invalid reference name '%s'" % (name, ref))
    if _hierarchy_clash(repo, name):
        raise message(400, "Failed to create branch '%s': Branch name conflicts with existing branch hierarchy." % name)
    repo.branches[name] = commit.sha
    branch_pushed(ctx, project, name)
    return Response(201, branch_json(ctx, project, name))


@route("GET", "projects/:id/repository/branches/:branch")
def get_branch(ctx):
    project = ctx.project()
    name = _branch_name(ctx)
    if name not in project.repo.branches:
        raise not_found("Branch")
    return Response(200, branch_json(ctx, project, name))


@route("HEAD", "projects/:id/repository/branches/:branch")
def head_branch(ctx):
    project = ctx.project()
    name = _branch_name(ctx)
    return Response(204 if name in project.repo.branches else 404)


@route("DELETE", "projects/:id/repository/branches/:branch")
def delete_branch(ctx):
    project = ctx.project()
    repo = project.repo
    name = _branch_name(ctx)
    if name not in repo.branches:
        raise not_found("Branch")
    if name == repo.default_branch:
        raise message(400, "The default branch of a project cannot be deleted.")
    branch_deleted(project, name)
    return Response(204)


# --- files ------------------------------------------------------------------


def _file_path(ctx):
    path = ctx.args["file_path"]
    if ".." in path.split("/"):
        raise error(400, "file_path should be a valid file path")
    return path


def _file_lookup(ctx, project, path, ref):
    repo = project.repo
    ref = ref if ref is not None else repo.default_branch
    commit = repo.resolve(ref)
    if commit is None:
        raise not_found("Commit")
    data = commit.tree.get(path)
    if data is None:
        raise not_found("File")
    last = repo.last_commit_for_path(commit.sha, path)
    info = {
        "file_name": posixpath.basename(path),
        "file_path": path,
        "size": len(data),
        "encoding": "base64",
        "content_sha256": hashlib.sha256(data).hexdigest(),
        "ref": ref,
        "blob_id": blob_sha(data),
        "commit_id": commit.sha,
        "last_commit_id": last.sha if last else commit.sha,
        "execute_filemode": False,
    }
    headers = {
        "X-Gitlab-File-Name": info["file_name"],
        "X-Gitlab-File-Path": path,
        "X-Gitlab-Size": str(info["size"]),
        "X-Gitlab-Encoding": "base64",
        "X-Gitlab-Blob-Id": info["blob_id"],
        "X-Gitlab-Commit-Id": info["commit_id"],
        "X-Gitlab-Last-Commit-Id": info["last_commit_id"],
        "X-Gitlab-Ref": ref,
        "X-Gitlab-Content-Sha256": info["content_sha256"],
        "X-Gitlab-Execute-Filemode": "false",
    }
    return data, info, headers


@route("GET", "projects/:id/repository/files/:file_path/raw")
def get_raw_file(ctx):
    v = ctx.validate(Param("ref"), Param("lfs", "boolean"))
    path = _file_path(ctx)
    project = ctx.project()
    data, _, headers = _file_lookup(ctx, project, path, v.get("ref") or None)
    return Response(200, data, headers, content_type="text/plain; charset=utf-8")


@route("GET", "projects/:id/repository/files/:file_path")
def get_file(ctx):
    v = ctx.validate(Param("ref", required=True, allow_blank=False))
    path = _file_path(ctx)
    project = ctx.project()
    data, info, headers = _file_lookup(ctx, project, path, v["ref"])
    info["content"] = base64.b64encode(data).decode("ascii")
    return Response(200, info, headers)


@route("HEAD", "projects/:id/repository/files/:file_path")
def head_file(ctx):
    response = get_file(ctx)
    response.body = None
    return response


# --- commits ----------------------------------------------------------------

ACTIONS = ("create", "delete", "move", "update", "chmod")


def _validate_actions(actions):
    problems = []
    for index, action in enumerate(actions):
        prefix = "actions[%d]" % index

        def check(name, required=False, values=None, kind="string"):
            value = action.get(name)
            if name not in action or value is None:
                if required:
                    problems.append("%s[%s] is missing" % (prefix, name))
                return
            if kind == "boolean":
                if not isinstance(value, bool) and str(value).lower() not in (
                    "true",
                    "false",
                    "1",
                    "0",
                    "t",
                    "f",
                    "yes",
                    "no",
                ):
                    problems.append("%s[%s] is invalid" % (prefix, name))
                return
            if not isinstance(value, str):
                problems.append("%s[%s] is invalid" % (prefix, name))
            elif values and value not in values:
                problems.append("%s[%s] does not have a valid value" % (prefix, name))

        check("action", required=True, values=ACTIONS)
        check("file_path", required=True)
        check("previous_path", required=action.get("action") == "move")
        check("content", required=action.get("action") == "update")
        check("encoding", values=("text", "base64"))
        check("last_commit_id")
        check("execute_filemode", kind="boolean")
    if problems:
        raise error(400, ", ".join(problems))


def _check_path(path):
    if path == "":
        raise message(400, "You must provide a file path")
    parts = path.split("/")
    if ".." in parts:
        raise message(400, "Path cannot include directory traversal")
    if path.startswith("/") or path.endswith("/") or "" in parts or "." in parts or ".git" in parts:
        raise message(400, "invalid path: '%s'" % path)


def _content(action):
    content = action.get("content")
    if content is None:
        return None
    if action.get("encoding") == "base64":
        try:
            return base64.b64decode(content, validate=True)
        except (binascii.Error, ValueError):
            raise message(400, "Invalid base64 content for %s" % action["file_path"]) from None
    return content.encode("utf-8")


def _check_unchanged(repo, base, action):
    """Refuse an action whose file changed after its last_commit_id, as GitLab checks it.

    The file's last commit as of the start of the branch is compared with its last commit
    as of last_commit_id: any commit at or after the file's last change passes, and so does
    an id that names no commit or one from before the file's history.
    """
    if action["action"] not in ("update", "move", "delete", "chmod") or not action.get("last_commit_id"):
        return
    path = action.get("previous_path")
    path = action["file_path"] if path is None else path
    now = repo.last_commit_for_path(base.sha, path)
    known = repo.resolve(action["last_commit_id"])
    then = known and repo.last_commit_for_path(known.sha, path)
    if now and then and now.sha != then.sha:
        raise message(400, "The file has changed since you started editing it: %s" % path)


def _apply(tree, action):
    """Apply one action to ``tree`` in place."""
    kind = action["action"]
    path = action["file_path"]
    _check_path(path)
    content = _content(action)
    if kind == "create":
        if path in tree:
            raise message(400, "A file with this name already exists")
        if any(existing.startswith(path + "/") for existing in tree):
            raise message(400, "A directory with this name already exists")
        parts = path.split("/")
        if any("/".join(parts[:i]) in tree for i in range(1, len(parts))):
            raise message(400, "A file with this name already exists")
        tree[path] = content if content is not None else b""
    elif kind in ("update", "delete", "chmod"):
        if path not in tree:
            raise message(400, "A file with this name doesn't exist")
        if kind == "update":
            tree[path] = content
        elif kind == "delete":
            del tree[path]
    elif kind == "move":
        previous = action["previous_path"]
        _check_path(previous)
        if previous not in tree:
            raise message(400, "A file with this name doesn't exist")
        if path in tree and path != previous:
            raise message(400, "A file with this name already exists")
        if any(existing.startswith(path + "/") for existing in tree):
            raise message(400, "A directory with this name already exists")
        data = tree.pop(previous)
        tree[path] = content if content is not None else data


@route("POST", "projects/:id/repository/commits")
def create_commit(ctx):
    v = ctx.validate(
        Param("branch", required=True, allow_blank=False),
        Param("commit_message", required=True),
        Param("actions", "hash_list", required=True),
        Param("start_branch"),
        Param("start_sha"),
        Param("start_project"),
        Param("author_email"),
        Param("author_name"),
        Param("stats", "boolean", default=True),
        Param("force", "boolean", default=False),
        mutually_exclusive=("start_branch", "start_sha"),
    )
    _validate_actions(v["actions"])
    project = ctx.project()
    repo = project.repo
    branch = v["branch"]
    if v.get("start_sha"):
        base = repo.resolve(v["start_sha"])
        if base is None or v["start_sha"] in repo.branches:
            raise message(400, "Invalid start_sha")
        different = True
    else:
        start_branch = v.get("start_branch") or branch
        base = repo.head(start_branch)
        if base is None:
            raise message(400, "You can only create or edit files when you are on a branch")
        different = start_branch != branch
    if different and branch in repo.branches and not v.get("force"):
        raise message(
            400, "A branch called '%s' already exists. Switch to that branch in order to make changes" % branch
        )
    if branch not in repo.branches and not valid_branch_name(branch):
        raise message(400, "Branch name is invalid")
    if not v["commit_message"]:
        raise message(400, "You must provide a commit message")
    for action in v["actions"]:
        _check_unchanged(repo, base, action)
    tree = dict(base.tree)
    for action in v["actions"]:
        _apply(tree, action)
    commit = repo.make_commit(
        [base.sha],
        tree,
        v["commit_message"] or "",
        author_name=v.get("author_name") or USER_NAME,
        author_email=v.get("author_email") or USER_EMAIL,
    )
    repo.branches[branch] = commit.sha
    branch_pushed(ctx, project, branch)
    out = commit_json(ctx, project, commit)
    if v.get("stats"):
        additions, deletions = line_stats(base.tree, tree)
        out["stats"] = {"additions": additions, "deletions": deletions, "total": additions + deletions}
    out["status"] = None
    out["project_id"] = project.id
    out["last_pipeline"] = None
    return Response(201, out)


@route("GET", "projects/:id/repository/commits/:sha")
def get_commit(ctx):
    project = ctx.project()
    commit = project.repo.resolve(ctx.args["sha"])
    if commit is None:
        raise not_found("Commit")
    out = commit_json(ctx, project, commit)
    parent = project.repo.commits.get(commit.parents[0]) if commit.parents else None
    additions, deletions = line_stats(parent.tree if parent else {}, commit.tree)
    out["stats"] = {"additions": additions, "deletions": deletions, "total": additions + deletions}
    out["status"] = None
    out["project_id"] = project.id
    out["last_pipeline"] = None
    return Response(200, out)
