"""The issue discussion engine module written in plain Python, step for step as the C++ module."""

from typing import Type
from functools import lru_cache
import urllib.parse
from urllib.parse import quote
import requests
from norv_engine import BaseDocument
from norv_engine import Engine
from norv_quib_engine_gitlab.engine import GitlabEngineParam, GitlabEngineClient, GitlabEngine
from twins.tolvar import GitlabIssueEngineClient

IDENTITY = ("target", "mission", "dialog_id")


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


class GitlabDiscussionEngineClient(GitlabEngineClient):
    def create_discussion(self, project_name, parent_name, discussion_content):
        pass

    def get_discussion(self, project_name, parent_name, discussion_id):
        pass

    def update_discussion(self, project_name, parent_name, discussion_id, discussion_content):
        pass


class GitlabIssueDiscussionEngineClient(GitlabDiscussionEngineClient):
    @classmethod
    @lru_cache(maxsize=2048)
    def get_discussion_note_id(cls, api_endpoint, api_token, project_id, issue_iid, discussion_id):
        headers = {"Authorization": f"Bearer {api_token}"}
        response = requests.get(
            f"{api_endpoint}/projects/{project_id}/issues/{issue_iid}/discussions/{quote(f'{discussion_id}', safe='')}",
            headers=headers,
            timeout=cls.lookup_timeout(api_endpoint, api_token),
        )
        status_code = response.status_code
        if status_code == 200:
            return response.json()["notes"][0]["id"]
        if status_code >= 400 and status_code != 404:
            cls.check_lookup_response(response, api_token)
        return None

    def create_discussion(self, project_name, parent_name, discussion_content):
        project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
        issue_iid = GitlabIssueEngineClient.get_issue_iid_from_name(
            self.api_endpoint, self.api_token, project_id, parent_name
        )
        discussions_url = f"{self.api_endpoint}/projects/{project_id}/issues/{issue_iid}/discussions"
        payload = {"body": discussion_content}
        response = requests.post(discussions_url, headers=self.api_headers, data=payload, timeout=self.api_timeout)
        self.check_response(response)
        return response.json()

    def update_discussion(self, project_name, parent_name, discussion_id, discussion_content):
        project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
        issue_iid = GitlabIssueEngineClient.get_issue_iid_from_name(
            self.api_endpoint, self.api_token, project_id, parent_name
        )
        note_id = self.get_discussion_note_id(self.api_endpoint, self.api_token, project_id, issue_iid, discussion_id)
        note_url = (
            f"{self.api_endpoint}/projects/{project_id}/issues/{issue_iid}/discussions/"
            f"{quote(f'{discussion_id}', safe='')}/notes/{note_id}"
        )
        payload = {"body": discussion_content}
        response = requests.put(note_url, headers=self.api_headers, data=payload, timeout=self.api_timeout)
        self.check_response(response)

    def get_discussion(self, project_name, parent_name, discussion_id):
        project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
        issue_iid = GitlabIssueEngineClient.get_issue_iid_from_name(
            self.api_endpoint, self.api_token, project_id, parent_name
        )
        discussion = (
            f"{self.api_endpoint}/projects/{project_id}/issues/{issue_iid}/discussions/"
            f"{quote(f'{discussion_id}', safe='')}"
        )
        response = requests.get(discussion, headers=self.api_headers, timeout=self.api_timeout)
        status_code = response.status_code
        if status_code == 200:
            return response.json()["notes"][0]["body"]
        if status_code >= 400 and status_code != 404:
            self.check_response(response)
        return ""

    def delete_discussion(self, project_name, parent_name, discussion_id):
        project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
        issue_iid = GitlabIssueEngineClient.get_issue_iid_from_name(
            self.api_endpoint, self.api_token, project_id, parent_name
        )
        discussion = (
            f"{self.api_endpoint}/projects/{project_id}/issues/{issue_iid}/discussions/"
            f"{quote(f'{discussion_id}', safe='')}"
        )
        response = requests.get(discussion, headers=self.api_headers, timeout=self.api_timeout)
        status_code = response.status_code
        if status_code != 200:
            if status_code >= 400 and status_code != 404:
                self.check_response(response)
            return False
        for note in response.json()["notes"]:
            note_url = discussion + "/notes/" + quote(f"{note['id']}", safe="")
            deleted = requests.delete(note_url, headers=self.api_headers, timeout=self.api_timeout)
            deleted_status = deleted.status_code
            if not 200 <= deleted_status < 300:
                if deleted_status >= 400 and deleted_status != 404:
                    self.check_response(deleted)
                return False
        return True


class GitlabDiscussionEngine(GitlabEngine):
    ""


class GitlabIssueDiscussionEngine(GitlabDiscussionEngine):
    engine_param = "gitlab_issue_discussion"
    engine_connector_class = GitlabEngineParam
    engine_connector = GitlabIssueDiscussionEngineClient

    @classmethod
    def create(cls, document_class, db_content, doc_id=None):
        require_identity(cls, document_class)
        db_con = cls.get_connection(document_class)
        project_name = db_content["target"]
        issue_name = db_content["mission"]
        discussion_content = cls.db_to_content(document_class, db_content)
        created = db_con.create_discussion(project_name, issue_name, discussion_content)
        return document_class.dict_to_id(
            {"target": db_content["target"], "mission": db_content["mission"], "dialog_id": created["id"]}
        )

    @classmethod
    def get(cls, document_class, doc_id):
        require_identity(cls, document_class)
        db_con = cls.get_connection(document_class)
        doc_dict = document_class.id_to_dict(doc_id)
        discussion_content = db_con.get_discussion(doc_dict["target"], doc_dict["mission"], doc_dict["dialog_id"])
        if not discussion_content:
            return {}
        doc_data = cls.content_to_dict(document_class, discussion_content, doc_dict)
        doc_dict.update(doc_data)
        doc_dict["_id"] = doc_id
        return doc_dict

    @classmethod
    def set(cls, document_class, doc_id, db_content):
        require_identity(cls, document_class)
        db_con = cls.get_connection(document_class)
        doc_dict = document_class.id_to_dict(doc_id)
        discussion_content = cls.db_to_content(document_class, db_content)
        db_con.update_discussion(doc_dict["target"], doc_dict["mission"], doc_dict["dialog_id"], discussion_content)
        return doc_id

    @classmethod
    def update(cls, _document_class, _doc_id, **kwargs):
        require_identity(cls, _document_class)
        db_con = cls.get_connection(_document_class)
        doc_dict = _document_class.id_to_dict(_doc_id)
        kept = [doc_dict[key] for key in IDENTITY]
        for key, value in zip(IDENTITY, kept):
            if key in kwargs and kwargs[key] != value:
                raise ValueError(
                    f"keyword {key!r} does not match the document identifier: {kwargs[key]!r} given, the "
                    f"identifier names {value!r} ({_document_class.__name__}, {cls.__name__})"
                )
        discussion_content = db_con.get_discussion(doc_dict["target"], doc_dict["mission"], doc_dict["dialog_id"])
        doc_data = cls.content_to_dict(_document_class, discussion_content, doc_dict)
        doc_dict.update(doc_data)
        for key, value in zip(IDENTITY, kept):
            doc_dict[key] = value
        doc_dict.update(**kwargs)
        discussion_content = cls.db_to_content(_document_class, doc_dict)
        db_con.update_discussion(doc_dict["target"], doc_dict["mission"], doc_dict["dialog_id"], discussion_content)
        return cls.get(_document_class, _doc_id)

    @classmethod
    def fetch(cls, document_class, *args):
        require_identity(cls, document_class)
        db_con = cls.get_connection(document_class)
        for doc_id in args:
            doc_dict = document_class.id_to_dict(doc_id)
            discussion_content = db_con.get_discussion(doc_dict["target"], doc_dict["mission"], doc_dict["dialog_id"])
            if not discussion_content:
                continue
            doc_data = cls.content_to_dict(document_class, discussion_content, doc_dict)
            doc_dict.update(doc_data)
            doc_dict["_id"] = doc_id
            yield doc_id, doc_dict

    @classmethod
    def delete(cls, document_class, doc_id):
        require_identity(cls, document_class)
        db_con = cls.get_connection(document_class)
        old_data = cls.get(document_class, doc_id)
        if not old_data:
            return
        doc_dict = document_class.id_to_dict(doc_id)
        db_con.delete_discussion(doc_dict["target"], doc_dict["mission"], doc_dict["dialog_id"])
