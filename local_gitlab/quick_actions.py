"""Quick actions: ``/command`` lines in descriptions and note bodies.

A line made of a known command is executed and taken out of the stored text
(lines inside fenced code blocks are left alone). Unknown commands stay as
text. Only a few commands change anything here (state, title, milestone,
draft); the other known ones are removed without effect, as a GitLab without
those features would do.
"""

import re

from .core import ruby_rstrip, ruby_strip

EFFECTIVE = {"close", "reopen", "title", "milestone", "remove_milestone", "draft", "ready"}
KNOWN = EFFECTIVE | {
    "label",
    "labels",
    "unlabel",
    "remove_label",
    "relabel",
    "assign",
    "unassign",
    "reassign",
    "assign_reviewer",
    "unassign_reviewer",
    "due",
    "remove_due_date",
    "confidential",
    "lock",
    "unlock",
    "estimate",
    "remove_estimate",
    "spend",
    "spent",
    "remove_time_spent",
    "todo",
    "done",
    "subscribe",
    "unsubscribe",
    "award",
    "weight",
    "clear_weight",
    "duplicate",
    "move",
    "copy_metadata",
    "relate",
    "unrelate",
    "epic",
    "remove_epic",
    "iteration",
    "remove_iteration",
    "health_status",
    "clear_health_status",
    "severity",
    "promote",
    "create_merge_request",
    "zoom",
    "remove_zoom",
    "merge",
    "wip",
    "target_branch",
    "rebase",
    "approve",
    "unapprove",
    "submit_review",
    "blocks",
    "blocked_by",
    "unlink",
    "parent",
    "set_parent",
    "remove_parent",
    "add_child",
    "remove_child",
    "type",
    "react",
}

_LINE_RE = re.compile(r"\A/([a-z_]+)(?:[ \t]+(.*?))?[ \t]*\Z", re.I)
_FENCE_RE = re.compile(r"\A[ \t]{0,3}(```|~~~)")


def extract(text):
    """(text without command lines, [(command, argument)]).

    The text always loses every carriage return and its trailing whitespace,
    whether or not it holds a command; command names match in any case.
    """
    if text is None:
        return None, []
    text = text.replace("\r", "")
    commands = []
    kept = []
    fence = None
    for line in text.split("\n"):
        opener = _FENCE_RE.match(line)
        if fence is None and opener:
            fence = opener.group(1)
        elif fence is not None and opener and opener.group(1) == fence:
            fence = None
        elif fence is None:
            match = _LINE_RE.match(line)
            if match and match.group(1).lower() in KNOWN:
                commands.append((match.group(1).lower(), ruby_strip(match.group(2) or "")))
                continue
        kept.append(line)
    return ruby_rstrip("\n".join(kept)), commands


def _milestone(project, argument):
    name = argument[1:] if argument.startswith("%") else argument
    if len(name) >= 2 and name[0] == name[-1] == '"':
        name = name[1:-1]
    for milestone in project.milestones.values():
        if milestone.title == name or (name.isdigit() and milestone.iid == int(name)):
            return milestone
    return None


def interpret(project, commands, kind="issue"):
    """(changes as API parameter names, summary sentences) of the commands that act."""
    changes = {}
    summary = []
    noun = "issue" if kind == "issue" else "merge request"
    for name, argument in commands:
        if name == "close":
            changes["state_event"] = "close"
            summary.append("Closed this %s." % noun)
        elif name == "reopen":
            changes["state_event"] = "reopen"
            summary.append("Reopened this %s." % noun)
        elif name == "title" and argument:
            changes["title"] = argument
            summary.append('Changed the title to "%s".' % argument)
        elif name == "milestone":
            milestone = _milestone(project, argument)
            if milestone is not None:
                changes["milestone_id"] = milestone.id
                summary.append("Set the milestone to %%%s." % milestone.title)
        elif name == "remove_milestone":
            changes["milestone_id"] = None
            summary.append("Removed the milestone.")
        elif name in ("draft", "ready") and kind == "merge_request":
            changes["draft"] = name == "draft"
            summary.append("Marked this merge request as %s." % ("a draft" if name == "draft" else "ready"))
    return changes, summary
