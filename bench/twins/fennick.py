"""The discussion note engine module written in plain Python, step for step as the C++ module."""

from typing import Type
from functools import lru_cache
import urllib.parse
from urllib.parse import quote
import requests
from norv_engine import BaseDocument
from norv_engine import Engine
from norv_quib_engine_gitlab.engine import GitlabEngineParam, GitlabEngineClient, GitlabEngine
from twins.tolvar import GitlabIssueEngineClient

IDENTITY = ("target", "mission", "dialog_id", "turn_id")


def require_identity(cls, document_class):
    """Refuses a document class whose id_keys lack a key that finds its documents in GitLab; a
    class whose id_keys is absent or None is taken at its word."""
    id_keys = getattr(document_class, "id_keys", None)
    if id_keys is not None:
        for key in IDENTITY:
            if key not in id_keys:
                raise ValueError(
                    f"{document_class.__name__}.id_keys {id_keys!r} lacks {key!r}, which {cls.__name__} "
                    "needs to find a document in GitLab: its identifiers would name no document it "
                    "could read or delete"
                )


def require_text_value(cls, document_class, value):
    """Answers `value`, a note's 'body', refused unless it is text."""
    if not isinstance(value, str):
        raise TypeError(
            f"'body' of a {document_class.__name__} document must be text for {cls.__name__}, "
            f"not {type(value).__name__}"
        )
    return value


# Every command name GitLab knows as a quick action, aliases included, in lower case.
COMMANDS = frozenset(
    """
    add_child add_contacts add_email approve assign assign_reviewer award blocked_by blocks board_move cc
    checkin_reminder child_epic clear_health_status clear_weight clone close confidential convert_to_ticket
    copy_metadata create_merge_request done draft due duplicate epic estimate estimate_time health_status
    invite_email iteration label labels link lock merge milestone move page parent parent_epic promote promote_to
    promote_to_incident publish react ready reassign reassign_reviewer rebase relabel relate remove_child
    remove_child_epic remove_contacts remove_due_date remove_email remove_epic remove_estimate remove_iteration
    remove_label remove_milestone remove_parent remove_parent_epic remove_reviewer remove_time_estimate
    remove_time_spent remove_zoom reopen request_changes request_review reviewer set_parent severity shrug spend
    spend_time spent status submit_review subscribe summarize_diff tableflip target_branch timeline title todo
    type unapprove unassign unassign_reviewer unlabel unlink unlock unrelate unsubscribe weight wip zoom
""".split()
)


def _fenced_block_end(s, p, fence):
    if s[p : p + len(fence)] != fence:
        return -1
    k = s.find("\n", p + len(fence) + 1)
    while k != -1:
        end = k + 1 + len(fence)
        if s[k + 1 : end] == fence and (end == len(s) or s[end] == "\n"):
            return end
        k = s.find("\n", k + 1)
    return -1


def _html_block_end(s, p):
    if p >= len(s) or s[p] != "<":
        return -1
    open_end = s.find(">", p + 1)
    if open_end == -1 or open_end == p + 1 or open_end + 1 >= len(s) or s[open_end + 1] != "\n":
        return -1
    k = s.find("\n", open_end + 3)
    while k != -1:
        if s[k + 1 : k + 3] == "</":
            close_end = s.find(">", k + 3)
            if close_end not in (-1, k + 3) and (close_end + 1 == len(s) or s[close_end + 1] == "\n"):
                return close_end + 1
        k = s.find("\n", k + 1)
    return -1


def _first_command(s, tilde_fences):
    p, line = 0, 1
    while True:
        end = _fenced_block_end(s, p, "```")
        if end == -1 and tilde_fences:
            end = _fenced_block_end(s, p, "~~~")
        if end == -1:
            end = _html_block_end(s, p)
        if end == -1:
            end = _fenced_block_end(s, p, ">>>")
        if end == -1:
            end = s.find("\n", p)
            end = len(s) if end == -1 else end
            text = s[p:end]
            if text.startswith("/"):
                name = text[1:].replace("\t", " ").split(" ", 1)[0].casefold()
                if name in COMMANDS:
                    return line, name, text
        line += s.count("\n", p, end)
        if end >= len(s):
            return None
        p = end + 1
        line += 1


def refuse_quick_actions(body):
    """Raises ValueError when a line of a note body is a GitLab quick action."""
    if not isinstance(body, str):
        return
    s = body.replace("\r", "")
    found = None
    for tilde_fences in (False, True):
        command = _first_command(s, tilde_fences)
        if command and (found is None or command[0] < found[0]):
            found = command
    if found is not None:
        line, name, text = found
        raise ValueError(
            f"line {line} of the note body, {text!r}, is the GitLab quick action /{name}: "
            "GitLab would run it on the issue and not store the line"
        )


class GitlabDiscussionNoteEngineClient(GitlabEngineClient):
    def create_note(self, project_name, parent_name, discussion_id, note_content):
        pass

    def get_note(self, project_name, parent_name, discussion_id, note_id):
        pass

    def update_note(self, project_name, parent_name, discussion_id, note_id, note_content):
        pass


class GitlabIssueDiscussionNoteEngineClient(GitlabDiscussionNoteEngineClient):
    def create_note(self, project_name, parent_name, discussion_id, note_content):
        refuse_quick_actions(note_content)
        project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
        issue_iid = GitlabIssueEngineClient.get_issue_iid_from_name(
            self.api_endpoint, self.api_token, project_id, parent_name
        )
        note_url = (
            f"{self.api_endpoint}/projects/{project_id}/issues/{issue_iid}/discussions/"
            f"{quote(f'{discussion_id}', safe='')}/notes"
        )
        payload = {"body": note_content}
        response = requests.post(note_url, headers=self.api_headers, data=payload, timeout=self.api_timeout)
        self.check_response(response)
        return response.json()

    def update_note(self, project_name, parent_name, discussion_id, note_id, note_content):
        refuse_quick_actions(note_content)
        project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
        issue_iid = GitlabIssueEngineClient.get_issue_iid_from_name(
            self.api_endpoint, self.api_token, project_id, parent_name
        )
        note_url = (
            f"{self.api_endpoint}/projects/{project_id}/issues/{issue_iid}/discussions/"
            f"{quote(f'{discussion_id}', safe='')}/notes/{quote(f'{note_id}', safe='')}"
        )
        payload = {"body": note_content}
        response = requests.put(note_url, headers=self.api_headers, data=payload, timeout=self.api_timeout)
        self.check_response(response)

    def get_note(self, project_name, parent_name, discussion_id, note_id):
        project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
        issue_iid = GitlabIssueEngineClient.get_issue_iid_from_name(
            self.api_endpoint, self.api_token, project_id, parent_name
        )
        note_url = (
            f"{self.api_endpoint}/projects/{project_id}/issues/{issue_iid}/discussions/"
            f"{quote(f'{discussion_id}', safe='')}/notes/{quote(f'{note_id}', safe='')}"
        )
        response = requests.get(note_url, headers=self.api_headers, timeout=self.api_timeout)
        status_code = response.status_code
        if status_code == 200:
            return response.json()["body"]
        if status_code >= 400 and status_code != 404:
            self.check_response(response)
        return ""

    def delete_note(self, project_name, parent_name, discussion_id, note_id):
        project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
        issue_iid = GitlabIssueEngineClient.get_issue_iid_from_name(
            self.api_endpoint, self.api_token, project_id, parent_name
        )
        note_url = (
            f"{self.api_endpoint}/projects/{project_id}/issues/{issue_iid}/discussions/"
            f"{quote(f'{discussion_id}', safe='')}/notes/{quote(f'{note_id}', safe='')}"
        )
        response = requests.delete(note_url, headers=self.api_headers, timeout=self.api_timeout)
        status_code = response.status_code
        if 200 <= status_code < 300:
            return True
        if status_code >= 400 and status_code != 404:
            self.check_response(response)
        return False


class GitlabDiscussionNoteEngine(GitlabEngine):
    pass


class GitlabIssueDiscussionNoteEngine(GitlabDiscussionNoteEngine):
    engine_param = "gitlab_issue_discussion_note"
    engine_connector_class = GitlabEngineParam
    engine_connector = GitlabIssueDiscussionNoteEngineClient

    @classmethod
    def create(cls, document_class, db_content, doc_id=None):
        require_identity(cls, document_class)
        db_con = cls.get_connection(document_class)
        project_name = db_content["target"]
        issue_name = db_content["mission"]
        discussion_id = db_content["dialog_id"]
        note_content = require_text_value(cls, document_class, db_content["body"])
        created = db_con.create_note(project_name, issue_name, discussion_id, note_content)
        new_id = document_class.dict_to_id(
            {
                "target": db_content["target"],
                "mission": db_content["mission"],
                "dialog_id": db_content["dialog_id"],
                "turn_id": created["id"],
            }
        )
        return new_id

    @classmethod
    def get(cls, document_class, doc_id):
        require_identity(cls, document_class)
        db_con = cls.get_connection(document_class)
        doc_dict = document_class.id_to_dict(doc_id)
        doc_dict["body"] = db_con.get_note(
            doc_dict["target"], doc_dict["mission"], doc_dict["dialog_id"], doc_dict["turn_id"]
        )
        doc_dict["_id"] = doc_id
        if doc_dict["body"]:
            return doc_dict
        return {}

    @classmethod
    def set(cls, document_class, doc_id, db_content):
        require_identity(cls, document_class)
        db_con = cls.get_connection(document_class)
        doc_dict = document_class.id_to_dict(doc_id)
        db_con.update_note(
            doc_dict["target"],
            doc_dict["mission"],
            doc_dict["dialog_id"],
            doc_dict["turn_id"],
            require_text_value(cls, document_class, db_content["body"]),
        )
        return doc_id

    @classmethod
    def update(cls, _document_class, _doc_id, **kwargs):
        require_identity(cls, _document_class)
        db_con = cls.get_connection(_document_class)
        doc_dict = _document_class.id_to_dict(_doc_id)
        db_con.update_note(
            doc_dict["target"],
            doc_dict["mission"],
            doc_dict["dialog_id"],
            doc_dict["turn_id"],
            require_text_value(cls, _document_class, kwargs["body"]),
        )
        return cls.get(_document_class, _doc_id)

    @classmethod
    def fetch(cls, document_class, *args):
        require_identity(cls, document_class)
        db_con = cls.get_connection(document_class)
        for doc_id in args:
            doc_dict = document_class.id_to_dict(doc_id)
            doc_dict["body"] = db_con.get_note(
                doc_dict["target"], doc_dict["mission"], doc_dict["dialog_id"], doc_dict["turn_id"]
            )
            doc_dict["_id"] = doc_id
            if not doc_dict["body"]:
                continue
            yield doc_id, doc_dict

    @classmethod
    def delete(cls, document_class, doc_id):
        require_identity(cls, document_class)
        db_con = cls.get_connection(document_class)
        old_data = cls.get(document_class, doc_id)
        if not old_data:
            return
        doc_dict = document_class.id_to_dict(doc_id)
        db_con.delete_note(doc_dict["target"], doc_dict["mission"], doc_dict["dialog_id"], doc_dict["turn_id"])
