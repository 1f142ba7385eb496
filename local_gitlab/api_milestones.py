"""Projects and project milestones."""

import re
from html.parser import HTMLParser

from . import issues_common
from .core import Response, blank, message, not_found, paginate, ruby_strip, utcnow
from .params import Param
from .represent import milestone_json, project_json
from .routing import route
from .store import Milestone
from .textsearch import substring_match

# what GitLab's HTML sanitizer drops with its contents, and the elements it turns into spaces
_DROPPED = {"iframe", "math", "noembed", "noframes", "noscript", "plaintext", "script", "style", "svg", "xmp"}
_SPACED = {
    "address",
    "article",
    "aside",
    "blockquote",
    "br",
    "dd",
    "div",
    "dl",
    "dt",
    "footer",
    "h1",
    "h2",
    "h3",
    "h4",
    "h5",
    "h6",
    "header",
    "hgroup",
    "hr",
    "li",
    "nav",
    "ol",
    "p",
    "pre",
    "section",
    "ul",
}


class _TextOnly(HTMLParser):
    """The text of an HTML fragment: tags gone, entities decoded, a bare '<' kept."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.parts = []
        self.dropping = []

    def handle_starttag(self, tag, attrs):
        if tag in _DROPPED:
            self.dropping.append(tag)
        elif tag in _SPACED and not self.dropping:
            self.parts.append(" ")

    def handle_startendtag(self, tag, attrs):
        if tag in _SPACED and not self.dropping:
            self.parts.append(" ")

    def handle_endtag(self, tag):
        if self.dropping and tag == self.dropping[-1]:
            self.dropping.pop()
        elif tag in _SPACED and not self.dropping:
            self.parts.append(" ")

    def handle_data(self, data):
        if not self.dropping:
            self.parts.append(data)


def sanitize_title(title):
    parser = _TextOnly()
    parser.feed(title)
    # a tag still open at the end is dropped, as an HTML5 parser does
    if not re.match(r"</?[A-Za-z]", parser.rawdata):
        parser.close()
    return "".join(parser.parts)


@route("GET", "projects/:id")
def get_project(ctx):
    return Response(200, project_json(ctx, ctx.project()))


def _clean_title(title):
    return ruby_strip(sanitize_title(title))


def _milestone_failure(verb, field, text):
    # GitLab dumps the model errors as a Ruby hash after the sentence
    return message(400, 'Failed to %s milestone {:%s=>["%s"]}' % (verb, field, text))


def _check_milestone(project, verb, title, start_date, due_date, own_id=None):
    if blank(title):
        raise _milestone_failure(verb, "title", "can't be blank")
    for other in project.milestones.values():
        if other.title == title and other.id != own_id:
            raise _milestone_failure(verb, "title", "already being used for another group or project milestone.")
    if start_date and due_date and due_date <= start_date:
        raise _milestone_failure(verb, "due_date", "must be greater than start date")


def _find_milestone(ctx, project):
    milestone_id = ctx.path_int("milestone_id")
    milestone = project.milestones.get(milestone_id)
    if milestone is None:
        raise not_found()
    return milestone


def _sort_key(milestone):
    # due date ascending with undated ones last, then newest first
    return (milestone.due_date is None, milestone.due_date or "", -milestone.id)


@route("GET", "projects/:id/milestones")
def list_milestones(ctx):
    v = ctx.validate(
        Param("state", values=("active", "closed", "all")),
        Param("title"),
        Param("search"),
        Param("iids", "integer_list"),
        Param("include_ancestors", "boolean"),
    )
    project = ctx.project()
    found = list(project.milestones.values())
    state = v.get("state") or "all"
    if state != "all":
        found = [m for m in found if m.state == state]
    # a blank title= or search= filters nothing
    if not blank(v.get("title")):
        found = [m for m in found if m.title == v["title"]]
    if not blank(v.get("search")):
        found = [m for m in found if substring_match(v["search"], [m.title, m.description], min_chars=2)]
    if v.get("iids"):
        found = [m for m in found if m.iid in v["iids"]]
    found.sort(key=_sort_key)
    page = paginate(ctx, found)
    page.body = [milestone_json(ctx, project, m) for m in page.body]
    return page


@route("GET", "projects/:id/milestones/:milestone_id")
def get_milestone(ctx):
    project = ctx.project()
    milestone = _find_milestone(ctx, project)
    return Response(200, milestone_json(ctx, project, milestone))


@route("POST", "projects/:id/milestones")
def create_milestone(ctx):
    v = ctx.validate(
        Param("title", required=True),
        Param("description"),
        Param("due_date", "date"),
        Param("start_date", "date"),
    )
    project = ctx.project()
    title = _clean_title(v["title"] or "")
    _check_milestone(project, "create", title, v.get("start_date"), v.get("due_date"))
    state = ctx.state
    milestone = Milestone(
        state.take_id("milestone"),
        project.take_iid("milestone"),
        project.id,
        title,
        v.get("description"),
        v.get("due_date"),
        v.get("start_date"),
        utcnow(),
    )
    project.milestones[milestone.id] = milestone
    return Response(201, milestone_json(ctx, project, milestone))


@route("PUT", "projects/:id/milestones/:milestone_id")
def update_milestone(ctx):
    fields = ("title", "description", "start_date", "due_date", "state_event")
    ctx.path_int("milestone_id")
    v = ctx.validate(
        Param("title"),
        Param("description"),
        Param("due_date", "date"),
        Param("start_date", "date"),
        Param("state_event", values=("close", "activate")),
        at_least_one_of=fields,
    )
    project = ctx.project()
    milestone = _find_milestone(ctx, project)
    # a blank title is not assigned: the milestone keeps its own
    title = milestone.title if blank(v.get("title")) else _clean_title(v["title"])
    start_date = v["start_date"] if "start_date" in v else milestone.start_date
    due_date = v["due_date"] if "due_date" in v else milestone.due_date
    _check_milestone(project, "update", title, start_date, due_date, own_id=milestone.id)
    milestone.title = title
    milestone.start_date = start_date
    milestone.due_date = due_date
    if "description" in v:
        milestone.description = v["description"]
    if v.get("state_event") == "close":
        milestone.state = "closed"
    elif v.get("state_event") == "activate":
        milestone.state = "active"
    milestone.updated_at = utcnow()
    return Response(200, milestone_json(ctx, project, milestone))


@route("DELETE", "projects/:id/milestones/:milestone_id")
def delete_milestone(ctx):
    project = ctx.project()
    milestone = _find_milestone(ctx, project)
    for issue in project.issues.values():
        if issue.milestone_id == milestone.id:
            issues_common.set_milestone(issue, None)
    for mr in project.merge_requests.values():
        if mr.milestone_id == milestone.id:
            mr.milestone_id = None
    del project.milestones[milestone.id]
    return Response(204)
