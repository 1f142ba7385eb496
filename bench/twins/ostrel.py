"""The milestone engine module written in plain Python, step for step as the C++ module."""

import json
from typing import Type
from functools import lru_cache
import urllib.parse
import requests
from norv_engine import BaseDocument
from norv_quib_engine_gitlab.engine import GitlabEngineParam, GitlabEngineClient, GitlabEngine

IDENTITY = ("target", "name")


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


def require_same_document(cls, document_class, db_content, doc_id):
    """Refuses a doc_id given to create that names other identifying values than the document."""
    if doc_id is not None and getattr(document_class, "id_keys", None) is not None:
        named = document_class.id_to_dict(doc_id)
        for key in IDENTITY:
            named_value, own_value = named[key], db_content[key]
            if named_value != own_value:
                raise ValueError(
                    f"doc_id names {key!r} {named_value!r}, the document to create holds {own_value!r} "
                    f"({document_class.__name__}, {cls.__name__}): the identifier would name another "
                    "document than the one created"
                )


class GitlabMilestoneEngineClient(GitlabEngineClient):
    def create_milestone(self, project_name, milestone_name, milestone_content):
        project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
        target_branch = self.get_default_branch_from_name(self.api_endpoint, self.api_token, project_id)
        milestone_endpoint = f"{self.api_endpoint}/projects/{project_id}/milestones"
        payload = {"title": milestone_name, "description": milestone_content}
        response = requests.post(milestone_endpoint, headers=self.api_headers, data=payload, timeout=self.api_timeout)
        self.check_response(response)
        milestone_id = response.json()["id"]
        self.get_milestone_id_from_name.cache_clear()
        self.create_branch(project_id, self.get_milestone_branch_name(milestone_name), target_branch)
        self.create_merge_request(
            project_id,
            self.get_milestone_mr_name(milestone_name),
            self.get_milestone_branch_name(milestone_name),
            target_branch,
            milestone_id,
        )

    def update_milestone(self, project_name, milestone_name, milestone_content, state_event="", **kwargs):
        project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
        milestone_id = self.get_milestone_id_from_name(self.api_endpoint, self.api_token, project_id, milestone_name)
        milestone_endpoint = f"{self.api_endpoint}/projects/{project_id}/milestones/{milestone_id}"
        payload = {"title": milestone_name, "description": milestone_content}
        if state_event in ["close", "activate"]:
            payload["state_event"] = state_event
        response = requests.put(milestone_endpoint, headers=self.api_headers, data=payload, timeout=self.api_timeout)
        self.check_response(response)

    def get_milestone(self, project_name, milestone_name):
        project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
        milestone_id = self.get_milestone_id_from_name(self.api_endpoint, self.api_token, project_id, milestone_name)
        if milestone_id is None:
            return {}
        milestone_endpoint = f"{self.api_endpoint}/projects/{project_id}/milestones/{milestone_id}"
        response = requests.get(milestone_endpoint, headers=self.api_headers, timeout=self.api_timeout)
        status_code = response.status_code
        if status_code == 200:
            return response.json()["description"]
        if status_code >= 400 and status_code != 404:
            self.check_response(response)
        return {}

    def delete_milestone(self, project_name, milestone_name):
        project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
        milestone_id = self.get_milestone_id_from_name(self.api_endpoint, self.api_token, project_id, milestone_name)
        if milestone_id is None:
            return False
        milestone_endpoint = f"{self.api_endpoint}/projects/{project_id}/milestones/{milestone_id}"
        response = requests.delete(milestone_endpoint, headers=self.api_headers, timeout=self.api_timeout)
        status_code = response.status_code
        if not 200 <= status_code < 300:
            if status_code >= 400 and status_code != 404:
                self.check_response(response)
            return False
        self.get_milestone_id_from_name.cache_clear()
        self.delete_branch(project_id, self.get_milestone_branch_name(milestone_name))
        return True

    def on_milestone_validated(self, project_name, milestone_name):
        project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
        merge_request_name = self.get_milestone_mr_name(milestone_name)
        commits = self.get_merge_request_commits(project_id, merge_request_name)
        if commits:
            self.merge_merge_request(project_id, merge_request_name)
        else:
            self.delete_branch(project_id, self.get_milestone_branch_name(milestone_name))


class GitlabMilestoneEngine(GitlabEngine):
    engine_param = "gitlab_milestone"
    engine_connector_class = GitlabEngineParam
    engine_connector = GitlabMilestoneEngineClient

    @classmethod
    def create(cls, document_class, db_content, doc_id=None):
        require_identity(cls, document_class)
        db_con = cls.get_connection(document_class)
        require_same_document(cls, document_class, db_content, doc_id)
        project_name = db_content["target"]
        milestone_name = db_content["name"]
        milestone_content = cls.db_to_content(document_class, db_content)
        db_con.create_milestone(project_name, milestone_name, milestone_content)
        return doc_id

    @classmethod
    def get(cls, document_class, doc_id):
        require_identity(cls, document_class)
        db_con = cls.get_connection(document_class)
        doc_dict = document_class.id_to_dict(doc_id)
        milestone_content = db_con.get_milestone(doc_dict["target"], doc_dict["name"])
        if not milestone_content:
            return {}
        doc_data = cls.content_to_dict(document_class, milestone_content, doc_dict)
        doc_dict.update(doc_data)
        doc_dict["_id"] = doc_id
        return doc_dict

    @classmethod
    def set(cls, document_class, doc_id, db_content):
        require_identity(cls, document_class)
        db_con = cls.get_connection(document_class)
        doc_dict = document_class.id_to_dict(doc_id)
        milestone_content = cls.db_to_content(document_class, db_content)
        db_con.update_milestone(doc_dict["target"], doc_dict["name"], milestone_content)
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
        milestone_content = db_con.get_milestone(doc_dict["target"], doc_dict["name"])
        doc_data = cls.content_to_dict(_document_class, milestone_content, doc_dict)
        doc_dict.update(doc_data)
        for key, value in zip(IDENTITY, kept):
            doc_dict[key] = value
        doc_dict.update(**kwargs)
        validate_event = kwargs.get("validated", False) if not doc_data.get("validated", False) else False
        if validate_event:
            db_con.on_milestone_validated(doc_dict["target"], doc_dict["name"])
        state_map = {("closed", "opened"): "activate", ("opened", "closed"): "close"}
        state_event = state_map.get((doc_data.get("status", ""), kwargs.get("status", "")), "")
        milestone_content = cls.db_to_content(_document_class, doc_dict)
        db_con.update_milestone(doc_dict["target"], doc_dict["name"], milestone_content, state_event)
        return cls.get(_document_class, _doc_id)

    @classmethod
    def fetch(cls, document_class, *args):
        require_identity(cls, document_class)
        db_con = cls.get_connection(document_class)
        for doc_id in args:
            doc_dict = document_class.id_to_dict(doc_id)
            milestone_content = db_con.get_milestone(doc_dict["target"], doc_dict["name"])
            if not milestone_content:
                continue
            doc_data = cls.content_to_dict(document_class, milestone_content, doc_dict)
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
        db_con.delete_milestone(doc_dict["target"], doc_dict["name"])
