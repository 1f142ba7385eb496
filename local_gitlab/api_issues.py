"""Project issues, their discussions and notes."""

from . import issues_common, quick_actions
from .core import Response, bad_request, blank, forbidden, message, not_found, paginate, ruby_strip, utcnow
from .params import Param
from .represent import discussion_json, issue_json, note_json
from .routing import route
from .store import Discussion, Issue, Note, new_discussion_id
from .textsearch import fulltext_match

TITLE_MAX = 255
DESCRIPTION_MAX = 1048576
NOTE_MAX = 1000000

UPDATE_FIELDS = (
    "assignee_id",
    "assignee_ids",
    "confidential",
    "created_at",
    "description",
    "discussion_locked",
    "due_date",
    "labels",
    "add_labels",
    "remove_labels",
    "milestone_id",
    "state_event",
    "title",
    "issue_type",
)


def check_title_description(title, description):
    """Model validation of title and description: {"message": {field: [...]}}."""
    problems = {}
    if title is not None:
        if blank(title):
            problems["title"] = ["can't be blank"]
        elif len(title) > TITLE_MAX:
            problems["title"] = ["is too long (maximum is %d characters)" % TITLE_MAX]
    if description is not None and len(description) > DESCRIPTION_MAX:
        problems["description"] = ["is too long (maximum is %d characters)" % DESCRIPTION_MAX]
    if problems:
        raise message(400, problems)


def project_milestone_id(project, milestone_id):
    """A milestone of another project (or none at all) is silently dropped."""
    return milestone_id if milestone_id in project.milestones else None


def milestone_filter(project, items, wanted):
    """``milestone=<title>`` plus the values None and Any."""
    if wanted is None:
        return items
    low = wanted.lower()
    if low == "none":
        return [item for item in items if not item.milestone_id]
    if low == "any":
        return [item for item in items if item.milestone_id]
    ids = {m.id for m in project.milestones.values() if m.title == wanted}
    return [item for item in items if item.milestone_id in ids]


def order(items, order_by, sort):
    key = (lambda i: (i.updated_at, i.id)) if order_by == "updated_at" else (lambda i: i.id)
    return sorted(items, key=key, reverse=(sort != "asc"))


def search_columns(item, scope):
    fields = [part.strip() for part in (scope or "title,description").split(",")]
    columns = []
    if "title" in fields:
        columns.append(item.title)
    if "description" in fields:
        columns.append(item.description)
    return columns


def find_issue(ctx, project, missing):
    issue = project.issues.get(ctx.path_int("issue_iid"))
    if issue is None:
        raise missing
    return issue


# --- issues -----------------------------------------------------------------


@route("GET", "projects/:id/issues")
def list_issues(ctx):
    v = ctx.validate(
        Param("state", values=("opened", "closed", "all")),
        Param("search"),
        Param("in"),
        Param("milestone"),
        Param("iids", "integer_list"),
        Param("labels"),
        Param("order_by", values=("created_at", "updated_at")),
        Param("sort", values=("asc", "desc")),
    )
    project = ctx.project()
    found = list(project.issues.values())
    if v.get("search"):
        ctx.app.check_search_rate()
        scope = v.get("in")
        found = [i for i in found if fulltext_match(v["search"], search_columns(i, scope))]
    state = v.get("state") or "all"
    if state != "all":
        found = [i for i in found if i.state == state]
    found = milestone_filter(project, found, v.get("milestone"))
    if v.get("iids"):
        found = [i for i in found if i.iid in v["iids"]]
    found = order(found, v.get("order_by"), v.get("sort"))
    page = paginate(ctx, found)
    page.body = [issue_json(ctx, project, i) for i in page.body]
    return page


@route("GET", "projects/:id/issues/:issue_iid")
def get_issue(ctx):
    project = ctx.project()
    issue = find_issue(ctx, project, not_found())
    return Response(200, issue_json(ctx, project, issue))


@route("POST", "projects/:id/issues")
def create_issue(ctx):
    v = ctx.validate(
        Param("title", required=True),
        Param("description"),
        Param("milestone_id", "integer"),
    )
    project = ctx.project()
    title = ruby_strip(v["title"] or "")
    check_title_description(title, v.get("description"))
    description, commands = quick_actions.extract(v.get("description"))
    state = ctx.state
    issue = Issue(
        state.take_id("issue"),
        project.take_iid("issue"),
        project.id,
        title,
        description,
        project_milestone_id(project, v.get("milestone_id")),
        utcnow(),
    )
    project.issues[issue.iid] = issue
    if commands:
        changes, _ = quick_actions.interpret(project, commands)
        issues_common.apply_changes(ctx, project, issue, changes)
    return Response(201, issue_json(ctx, project, issue))


@route("PUT", "projects/:id/issues/:issue_iid")
def update_issue(ctx):
    ctx.path_int("issue_iid")
    v = ctx.validate(
        Param("title"),
        Param("description"),
        Param("milestone_id", "integer"),
        Param("state_event", values=("close", "reopen")),
        at_least_one_of=UPDATE_FIELDS,
    )
    project = ctx.project()
    issue = find_issue(ctx, project, not_found())
    title = ruby_strip(v["title"] or "") if "title" in v else None
    check_title_description(title, v.get("description"))
    changes = {key: v[key] for key in ("milestone_id", "state_event") if key in v}
    if title is not None:
        changes["title"] = title
    if "description" in v:
        description, commands = quick_actions.extract(v["description"])
        # commands in the description win over plain parameters
        changes.update(quick_actions.interpret(project, commands)[0])
        if description != issue.description:
            issue.description = description
            issues_common.add_system_note(ctx, issue, "changed the description")
    issues_common.apply_changes(ctx, project, issue, changes)
    issue.updated_at = utcnow()
    return Response(200, issue_json(ctx, project, issue))


@route("DELETE", "projects/:id/issues/:issue_iid")
def delete_issue(ctx):
    project = ctx.project()
    issue = find_issue(ctx, project, not_found("Issue"))
    del project.issues[issue.iid]
    return Response(204)


# --- discussions and notes --------------------------------------------------


def _note_commands(ctx, project, issue, body):
    """Run the quick actions of a note body; answers (body left, 202 response or None).

    A body made of commands only is not kept: the 202 answer stands for it.
    """
    if len(body) > NOTE_MAX:
        _check_note_body(body)
    body, commands = quick_actions.extract(body)
    if not commands:
        return body, None
    changes, summary = quick_actions.interpret(project, commands)
    issues_common.apply_changes(ctx, project, issue, changes)
    if body:
        return body, None
    return body, Response(202, {"commands_changes": changes, "summary": summary})


def _check_note_body(body):
    if blank(body):
        raise bad_request('Note {:note=>["can\'t be blank"]}')
    if len(body) > NOTE_MAX:
        raise bad_request('Note {:note=>["is too long (maximum is %d characters)"]}' % NOTE_MAX)


def _remove_note(issue, discussion, note):
    discussion.notes.remove(note)
    if not discussion.notes:
        # discussions are only notes grouped by id: the last note takes it along
        del issue.discussions[discussion.id]


def _discussion(issue, ctx, missing):
    discussion = issue.discussions.get(ctx.args["discussion_id"])
    if discussion is None:
        raise not_found(missing)
    return discussion


def _note(issue, ctx):
    note_id = ctx.path_int("note_id")
    for discussion in issue.discussions.values():
        for note in discussion.notes:
            if note.id == note_id:
                return discussion, note
    raise not_found()


@route("GET", "projects/:id/issues/:issue_iid/discussions")
def list_discussions(ctx):
    project = ctx.project()
    issue = find_issue(ctx, project, not_found("Issue"))
    page = paginate(ctx, issue.ordered_discussions())
    page.body = [discussion_json(ctx, project, issue, d) for d in page.body]
    return page


@route("GET", "projects/:id/issues/:issue_iid/discussions/:discussion_id")
def get_discussion(ctx):
    project = ctx.project()
    issue = find_issue(ctx, project, not_found("Issue"))
    discussion = _discussion(issue, ctx, "Discussion")
    return Response(200, discussion_json(ctx, project, issue, discussion))


@route("POST", "projects/:id/issues/:issue_iid/discussions")
def create_discussion(ctx):
    v = ctx.validate(Param("body", required=True))
    project = ctx.project()
    issue = find_issue(ctx, project, not_found("Issue"))
    body, only_commands = _note_commands(ctx, project, issue, v["body"] or "")
    if only_commands:
        return only_commands
    _check_note_body(body)
    discussion = Discussion(new_discussion_id(), individual_note=False)
    discussion.notes.append(Note(ctx.state.take_id("note"), discussion.id, body, utcnow(), type="DiscussionNote"))
    issue.discussions[discussion.id] = discussion
    return Response(201, discussion_json(ctx, project, issue, discussion))


@route("GET", "projects/:id/issues/:issue_iid/discussions/:discussion_id/notes")
def list_discussion_notes(ctx):
    project = ctx.project()
    issue = find_issue(ctx, project, not_found("Issue"))
    discussion = _discussion(issue, ctx, "Notes")
    return Response(200, [note_json(ctx, project, issue, n) for n in discussion.notes])


@route("POST", "projects/:id/issues/:issue_iid/discussions/:discussion_id/notes")
def add_discussion_note(ctx):
    v = ctx.validate(Param("body", required=True))
    project = ctx.project()
    issue = find_issue(ctx, project, not_found("Issue"))
    discussion = _discussion(issue, ctx, "Discussion")
    body, only_commands = _note_commands(ctx, project, issue, v["body"] or "")
    if only_commands:
        return only_commands
    _check_note_body(body)
    if discussion.individual_note:
        # replying to a single comment turns it into a thread
        discussion.individual_note = False
        for note in discussion.notes:
            if not note.system:
                note.type = "DiscussionNote"
    note = Note(ctx.state.take_id("note"), discussion.id, body, utcnow(), type="DiscussionNote")
    discussion.notes.append(note)
    return Response(201, note_json(ctx, project, issue, note))


@route("GET", "projects/:id/issues/:issue_iid/discussions/:discussion_id/notes/:note_id")
def get_discussion_note(ctx):
    project = ctx.project()
    issue = find_issue(ctx, project, not_found("Issue"))
    _, note = _note(issue, ctx)
    return Response(200, note_json(ctx, project, issue, note))


@route("PUT", "projects/:id/issues/:issue_iid/discussions/:discussion_id/notes/:note_id")
def update_discussion_note(ctx):
    ctx.path_int("note_id")
    v = ctx.validate(Param("body"), Param("resolved", "boolean"), exactly_one_of=("body", "resolved"))
    project = ctx.project()
    issue = find_issue(ctx, project, not_found("Issue"))
    discussion, note = _note(issue, ctx)
    if note.system:
        raise forbidden()
    if "resolved" in v:
        raise bad_request("Note is not resolvable")
    body, only_commands = _note_commands(ctx, project, issue, v["body"] or "")
    if only_commands:
        # a note edited down to commands is deleted
        _remove_note(issue, discussion, note)
        return only_commands
    _check_note_body(body)
    note.body = body
    note.updated_at = utcnow()
    return Response(200, note_json(ctx, project, issue, note))


@route("DELETE", "projects/:id/issues/:issue_iid/discussions/:discussion_id/notes/:note_id")
def delete_discussion_note(ctx):
    project = ctx.project()
    issue = find_issue(ctx, project, not_found("Issue"))
    discussion, note = _note(issue, ctx)
    if note.system:
        raise forbidden()
    _remove_note(issue, discussion, note)
    return Response(204)
