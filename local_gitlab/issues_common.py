"""Issue changes shared by several endpoints.

Title and description changes leave a system note in the issue's discussions;
state and milestone changes are resource events, which the discussions never list.
"""

from .core import utcnow
from .store import Discussion, Note, new_discussion_id


def add_system_note(ctx, issue, body):
    """System notes are single-note discussions, like plain comments."""
    discussion = Discussion(new_discussion_id(), individual_note=True)
    discussion.notes.append(Note(ctx.state.take_id("note"), discussion.id, body, utcnow(), system=True))
    issue.discussions[discussion.id] = discussion


def set_milestone(issue, milestone_id):
    if issue.milestone_id == milestone_id:
        return
    issue.milestone_id = milestone_id
    issue.updated_at = utcnow()


def set_state(issue, state):
    if issue.state == state:
        return
    issue.state = state
    now = utcnow()
    issue.updated_at = now
    if state == "closed":
        issue.closed_at = now
        issue.closed_by = True
    else:
        issue.closed_at = None
        issue.closed_by = False


def apply_changes(ctx, project, issue, changes):
    """Title, milestone and state changes; only the title change leaves a note."""
    title = changes.get("title")
    if title is not None and title != issue.title:
        add_system_note(ctx, issue, "changed title from **%s** to **%s**" % (issue.title, title))
        issue.title = title
    if "milestone_id" in changes:
        milestone_id = changes["milestone_id"]
        set_milestone(issue, milestone_id if milestone_id in project.milestones else None)
    if changes.get("state_event") == "close":
        set_state(issue, "closed")
    elif changes.get("state_event") == "reopen":
        set_state(issue, "opened")
