"""Walks one document through every engine: create, get, set, update, fetch and delete.

Against the project's local GitLab service by default; against a real GitLab when
GITLAB_URL (the API root, e.g. https://gitlab.example.com/api/v4), GITLAB_TOKEN and
GITLAB_PROJECT (group/project) are all set. When only some of them are set it stops, naming
the ones missing, before anything is sent. The token is never printed.
"""

import json
import os
import pathlib
import sys
import time
from urllib.parse import quote

import requests

import norv_engine
from norv_quib_engine_gitlab import ostrel

ROOT = pathlib.Path(__file__).resolve().parents[1]
REAL_GITLAB = ("GITLAB_URL", "GITLAB_TOKEN", "GITLAB_PROJECT")


def connect():
    url, token, project = (os.environ.get(k) for k in REAL_GITLAB)
    missing = [name for name, value in zip(REAL_GITLAB, (url, token, project)) if not value]
    if 0 < len(missing) < len(REAL_GITLAB):
        names = " and ".join(missing)
        sys.exit(
            f"demo: {names} {'is' if len(missing) == 1 else 'are'} not set. Set all three of "
            f"GITLAB_URL, GITLAB_TOKEN and GITLAB_PROJECT to use a real GitLab, or none of them "
            f"to use the local service."
        )
    if not missing:
        print(f"GitLab: {url} (project {project})")
        return url, token, project, None
    sys.path.insert(0, str(ROOT))
    from local_gitlab import start

    service = start()
    print(f"GitLab: the local service at {service.url} (project {service.project_path})")
    return service.url, service.token, service.project_path, service


class Show:
    """Prints each step and what GitLab holds afterwards."""

    def __init__(self, url, token, project):
        self.url, self.headers = url, {"PRIVATE-TOKEN": token}
        self.project = quote(project, safe="")

    def get(self, path, **params):
        response = requests.get(
            f"{self.url}/projects/{self.project}{path}", headers=self.headers, params=params, timeout=30
        )
        return response.json() if response.status_code == 200 else None

    @staticmethod
    def step(title, result=None):
        print(f"\n  -> {title}")
        if result is not None:
            print("     " + json.dumps(result, ensure_ascii=False, default=repr))

    @staticmethod
    def holds(what, value):
        print(f"     GitLab holds {what}: {value}")

    def milestone(self, title):
        found = [m for m in self.get("/milestones", title=title, state="all") or []]
        if not found:
            return self.holds("milestone", "none")
        m = found[0]
        self.holds("milestone", f"#{m['id']} {m['title']!r}, {m['state']}")

    def issue(self, title):
        found = [i for i in self.get("/issues", search=title, state="all") or [] if i["title"] == title]
        if not found:
            return self.holds("issue", "none")
        i = found[0]
        milestone = i["milestone"]["title"] if i.get("milestone") else None
        self.holds("issue", f"#{i['iid']} {i['title']!r}, {i['state']}, milestone {milestone!r}")

    def branch(self, name):
        self.holds(
            "branch", f"{name} ({'present' if self.get('/repository/branches/' + quote(name, safe='')) else 'absent'})"
        )

    def merge_request(self, title):
        found = [mr for mr in self.get("/merge_requests", state="all") or [] if mr["title"].endswith(title)]
        for mr in found:
            self.holds(
                "merge request",
                f"!{mr['iid']} {mr['title']!r} {mr['source_branch']} -> {mr['target_branch']}, {mr['state']}",
            )
        if not found:
            self.holds("merge request", "none")


def walk_milestones(show, project, settings, suffix, local):
    print("\n== Milestone engine (ostrel): a document kept as a project milestone")
    Engine = ostrel.GitlabMilestoneEngine

    class Release(norv_engine.BaseDocument):
        id_keys = ("target", "name")
        engine_settings = {"gitlab_milestone": settings}

    title = f"Release 1.0{suffix}"
    doc = {
        "target": project,
        "name": title,
        "status": "opened",
        "validated": False,
        "owner": "ana",
        "scope": ["api", "docs"],
    }
    doc_id = Release.dict_to_id(doc)
    con = Engine.get_connection(Release)
    branch, mr = con.get_milestone_branch_name(title), con.get_milestone_mr_name(title)

    show.step(f"create {doc_id}", Engine.create(Release, doc, doc_id))
    show.milestone(title), show.branch(branch), show.merge_request(mr)
    show.step("get", Engine.get(Release, doc_id))
    show.step("set (owner bo)", Engine.set(Release, doc_id, {**doc, "owner": "bo"}))
    show.step("update status=closed", Engine.update(Release, doc_id, status="closed"))
    show.milestone(title)
    show.step("update status=opened (re-activate)", Engine.update(Release, doc_id, status="opened"))
    show.milestone(title)
    if local:
        con.commit_file(
            con.get_project_id_from_name(con.api_endpoint, con.api_token, project),
            branch,
            f"releases/{branch}.md",
            f"Notes for {title}",
            f"# {title}\n",
        )
        show.step(
            "a commit on the milestone branch, then update validated=True (merges the merge request)",
            Engine.update(Release, doc_id, validated=True),
        )
    else:
        # on a real project nothing is merged into its default branch: without commits the
        # clean-up deletes the milestone branch instead
        show.step(
            "update validated=True (no commits: the branch is deleted)", Engine.update(Release, doc_id, validated=True)
        )
    show.merge_request(mr), show.branch(branch)
    show.step(
        "fetch (the document and an identifier that names nothing)",
        list(Engine.fetch(Release, doc_id, Release.dict_to_id({"target": project, "name": "Nothing" + suffix}))),
    )
    show.step("delete", Engine.delete(Release, doc_id))
    show.milestone(title), show.branch(branch)
    show.step("get after delete", Engine.get(Release, doc_id))


def walk_issues(show, project, settings, suffix):
    try:
        from norv_quib_engine_gitlab import tolvar
    except ImportError:
        print("\n== Issue engines (tolvar): not built")
        return
    print("\n== Issue engine (tolvar): a document kept as a project issue")
    Engine = tolvar.GitlabIssueEngine

    class Task(norv_engine.BaseDocument):
        id_keys = ("target", "name")
        engine_settings = {"gitlab_issue": settings, "gitlab_milestone_issue": settings, "gitlab_milestone": settings}

    title = f"Write the guide{suffix}"
    doc = {"target": project, "name": title, "status": "opened", "validated": False, "hours": 3}
    doc_id = Task.dict_to_id(doc)
    show.step(f"create {doc_id}", Engine.create(Task, doc, doc_id))
    show.issue(title)
    show.step("get", Engine.get(Task, doc_id))
    show.step("set (hours 5)", Engine.set(Task, doc_id, {**doc, "hours": 5}))
    show.step("update status=closed", Engine.update(Task, doc_id, status="closed"))
    show.issue(title)
    show.step("update status=opened (reopen)", Engine.update(Task, doc_id, status="opened"))
    show.issue(title)
    show.step("fetch", list(Engine.fetch(Task, doc_id)))
    show.step("delete", Engine.delete(Task, doc_id))
    show.issue(title)

    print("\n== Milestone issue engine (tolvar): an issue under a milestone, with its own branch and merge request")
    Milestones, Issues = ostrel.GitlabMilestoneEngine, tolvar.GitlabMilestoneIssueEngine
    parent = f"Sprint 7{suffix}"
    parent_doc = {"target": project, "name": parent, "status": "opened", "validated": False}
    parent_id = Task.dict_to_id(parent_doc)
    show.step(f"create the milestone {parent!r}", Milestones.create(Task, parent_doc, parent_id))
    title = f"Fix the login{suffix}"
    doc = {"target": project, "name": title, "campaign": parent, "status": "opened", "validated": False}
    doc_id = Task.dict_to_id(doc)
    show.step(f"create {doc_id}", Issues.create(Task, doc, doc_id))
    show.issue(title)
    con = Issues.get_connection(Task)
    project_id = con.get_project_id_from_name(con.api_endpoint, con.api_token, project)
    iid = con.get_issue_iid_from_name(con.api_endpoint, con.api_token, project_id, title)
    branch, mr = con.get_issue_branch_name(title, iid), con.get_issue_mr_name(title, iid)
    show.branch(branch), show.merge_request(mr)
    show.step("get", Issues.get(Task, doc_id))
    show.step("set (hours 2)", Issues.set(Task, doc_id, {**doc, "hours": 2}))
    show.step("update status=closed", Issues.update(Task, doc_id, status="closed"))
    show.issue(title)
    show.step(
        "update status=opened, validated=True (no commits: the branch is deleted)",
        Issues.update(Task, doc_id, status="opened", validated=True),
    )
    show.branch(branch)
    show.step("fetch", list(Issues.fetch(Task, doc_id)))
    show.step("delete the issue, then the milestone", (Issues.delete(Task, doc_id), Milestones.delete(Task, parent_id)))
    show.issue(title), show.milestone(parent)


def walk_discussions(show, project, settings, suffix):
    try:
        from norv_quib_engine_gitlab import palomet, tolvar
    except ImportError:
        print("\n== Issue discussion engine (palomet): not built")
        return
    print("\n== Issue discussion engine (palomet): a document kept as a discussion on an issue")
    Engine, Issues = palomet.GitlabIssueDiscussionEngine, tolvar.GitlabIssueEngine

    class Dialog(norv_engine.BaseDocument):
        id_keys = ("target", "mission", "dialog_id")
        engine_settings = {"gitlab_issue_discussion": settings}

    class Task(norv_engine.BaseDocument):
        id_keys = ("target", "name")
        engine_settings = {"gitlab_issue": settings}

    title = f"Talk it over{suffix}"
    issue = {"target": project, "name": title, "status": "opened", "validated": False}
    issue_id = Task.dict_to_id(issue)
    show.step(f"create the issue {title!r} that holds the discussion", Issues.create(Task, issue, issue_id))
    con = Engine.get_connection(Dialog)
    iid = con.get_issue_iid_from_name(
        con.api_endpoint, con.api_token, con.get_project_id_from_name(con.api_endpoint, con.api_token, project), title
    )

    def thread():
        found = show.get(f"/issues/{iid}/discussions") or []
        show.holds("discussions", [f"{d['id'][:8]}... with {len(d['notes'])} note(s)" for d in found] or "none")

    doc = {"target": project, "mission": title, "speaker": "ana", "lines": ["Shall we ship on Friday?"]}
    doc_id = Engine.create(Dialog, doc)
    show.step(f"create: the new identifier {doc_id}")
    thread()
    show.step("get", Engine.get(Dialog, doc_id))
    show.step("set (speaker bo)", Engine.set(Dialog, doc_id, {**doc, "speaker": "bo"}))
    show.step(
        "update lines=[...] (rewrites the first note)",
        Engine.update(Dialog, doc_id, lines=["Shall we ship on Friday?", "Yes."]),
    )
    show.step(
        "fetch (the document and an identifier that names no discussion)",
        list(Engine.fetch(Dialog, doc_id, Dialog.dict_to_id({**Dialog.id_to_dict(doc_id), "dialog_id": "0" * 40}))),
    )
    show.step("delete (each note of the thread; the thread goes with its last one)", Engine.delete(Dialog, doc_id))
    thread()
    show.step("get after delete", Engine.get(Dialog, doc_id))
    show.step("delete the issue", Issues.delete(Task, issue_id))


def walk_notes(show, project, settings, suffix):
    try:
        from norv_quib_engine_gitlab import fennick, tolvar
    except ImportError:
        print("\n== Note engine (fennick): not built")
        return
    print("\n== Note engine (fennick): a document kept as a note inside an issue's discussion")
    Engine = fennick.GitlabIssueDiscussionNoteEngine

    class Remark(norv_engine.BaseDocument):
        id_keys = ("target", "mission", "dialog_id", "turn_id")  # project, issue title, discussion, note
        engine_settings = {"gitlab_issue_discussion_note": settings}

    class Review(norv_engine.BaseDocument):
        id_keys = ("target", "name")
        engine_settings = {"gitlab_issue": settings}

    # the issue, kept by the issue engine, and a discussion opened on it straight through the API
    title = f"Review the draft{suffix}"
    issue = {"target": project, "name": title, "status": "opened", "validated": False}
    issue_id = Review.dict_to_id(issue)
    tolvar.GitlabIssueEngine.create(Review, issue, issue_id)
    con = Engine.get_connection(Remark)
    project_id = con.get_project_id_from_name(con.api_endpoint, con.api_token, project)
    iid = con.get_issue_iid_from_name(con.api_endpoint, con.api_token, project_id, title)
    opened = requests.post(
        f"{show.url}/projects/{show.project}/issues/{iid}/discussions",
        headers=show.headers,
        data={"body": "Opening the review."},
        timeout=30,
    ).json()
    discussion_id = opened["id"]
    show.step(f"an issue {title!r} with the discussion {discussion_id}")

    def thread():
        found = show.get(f"/issues/{iid}/discussions/{discussion_id}")
        show.holds("discussion", [(n["id"], n["body"]) for n in found["notes"]] if found else "none")

    doc = {"target": project, "mission": title, "dialog_id": discussion_id, "body": "Section 2 needs a figure."}
    doc_id = Engine.create(Remark, doc)
    show.step(f"create: the new note's id makes the identifier {doc_id}")
    thread()
    show.step("get", Engine.get(Remark, doc_id))
    show.step("set", Engine.set(Remark, doc_id, {"body": "Section 2 needs two figures."}))
    show.step("update body=...", Engine.update(Remark, doc_id, body="Done: figures 2a and 2b."))
    thread()
    try:
        Engine.update(Remark, doc_id, body="Fixed.\n/close")
    except ValueError as refused:
        show.step(f"update with a quick action is refused: {refused}")
    opening = Remark.dict_to_id({**doc, "turn_id": opened["notes"][0]["id"]})
    show.step("fetch (the document and the opening note)", list(Engine.fetch(Remark, doc_id, opening)))
    show.step(
        "delete both notes: the discussion goes with its last note",
        (Engine.delete(Remark, doc_id), Engine.delete(Remark, opening)),
    )
    thread()
    show.step("get after delete", Engine.get(Remark, doc_id))
    tolvar.GitlabIssueEngine.delete(Review, issue_id)
    show.issue(title)


def walk_wiki(show, project, settings, suffix, local):
    try:
        from norv_quib_engine_gitlab import corrab
    except ImportError:
        print("\n== Wiki engine (corrab): not built")
        return
    Engine = corrab.GitlabWikiEngine

    class Note(norv_engine.BaseDocument):
        id_keys = ("target", "key", "version")
        engine_settings = {"gitlab_wiki": settings}

    def page(path):
        found = show.get("/wikis/" + quote(path, safe=""))
        show.holds("wiki page", f"{found['slug']!r} titled {found['title']!r}" if found else "none")

    def file(path, branch):
        found = show.get("/repository/files/" + quote(path, safe=""), ref=branch)
        show.holds("file", f"{path} on {branch} ({'present' if found else 'absent'})")

    def walk(doc, value, new_value, holds):
        """The document through its whole life; `holds()` shows GitLab after create and delete."""
        doc_id = Note.dict_to_id(doc)
        show.step(f"create {doc_id}", Engine.create(Note, {**doc, "value": value}, doc_id))
        holds()
        show.step("get", Engine.get(Note, doc_id))
        show.step("set", Engine.set(Note, doc_id, {"value": new_value}))
        show.step("update value=...", Engine.update(Note, doc_id, value=new_value + " (updated)"))
        show.step("fetch", list(Engine.fetch(Note, doc_id)))
        show.step("delete", Engine.delete(Note, doc_id))
        holds()
        show.step("get after delete", Engine.get(Note, doc_id))

    print("\n== Wiki engine (corrab): a document kept as a wiki page")
    path = f"Guides/Getting Started{suffix}"
    walk(
        {"target": project, "key": path, "version": ""},
        "# Getting started\n\nWelcome.",
        "# Getting started\n\nRewritten.",
        lambda: page(path),
    )

    print("\n== Wiki engine (corrab): a document under code/ kept as a file on an issue's branch")
    con = Engine.get_connection(Note)
    project_id = con.get_project_id_from_name(con.api_endpoint, con.api_token, project)
    title = f"Document the login{suffix}"
    made = requests.post(
        f"{show.url}/projects/{show.project}/issues", headers=show.headers, data={"title": title}, timeout=30
    )
    made.raise_for_status()
    branch = con.get_issue_branch_name(title, made.json()["iid"])
    default = con.get_default_branch_from_name(con.api_endpoint, con.api_token, project_id)
    con.create_branch(project_id, branch, default)
    show.step(f"the issue {title!r} and its branch {branch}")
    # the code fence around a new file's text is cut off
    walk(
        {"target": project, "key": "code/docs/login.md", "version": title},
        "```markdown\n# Login\n```",
        "# Login, rewritten",
        lambda: file("docs/login.md", branch),
    )
    con.delete_branch(project_id, branch)
    requests.delete(f"{show.url}/projects/{show.project}/issues/{made.json()['iid']}", headers=show.headers, timeout=30)
    show.step("the issue and its branch removed again")

    if local:
        print("\n== Wiki engine (corrab): a document under code/ with an empty version: a file on the default branch")
        walk(
            {"target": project, "key": "code/notes/today.txt", "version": ""},
            "first",
            "second",
            lambda: file("notes/today.txt", default),
        )


def main():
    url, token, project, service = connect()
    suffix = f" {time.strftime('%H%M%S')}" if service is None else ""
    settings = {"api_endpoint": url, "api_token": token}
    show = Show(url, token, project)
    try:
        walk_milestones(show, project, settings, suffix, service is not None)
        walk_issues(show, project, settings, suffix)
        walk_discussions(show, project, settings, suffix)
        walk_notes(show, project, settings, suffix)
        walk_wiki(show, project, settings, suffix, service is not None)
    finally:
        if service is not None:
            service.stop()
    print("\nDone.")


if __name__ == "__main__":
    main()
