"""The wiki engine module written in plain Python, step for step as the C++ module."""

from typing import Type
from functools import lru_cache
import urllib.parse
import requests
from norv_engine import BaseDocument
from norv_engine import Engine
from norv_quib_engine_gitlab.engine import GitlabEngineParam, GitlabEngineClient

IDENTITY = ("target", "key", "version")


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


def require_text_value(cls, document_class, value):
    """Answers `value`, a page's 'value', refused unless it is text and not empty: an empty page
    or file reads back as no document."""
    if not isinstance(value, str):
        raise TypeError(
            f"'value' of a {document_class.__name__} document must be text for {cls.__name__}, "
            f"not {type(value).__name__}"
        )
    if str.__len__(value) == 0:
        raise ValueError(
            f"'value' of a {document_class.__name__} document must not be empty for {cls.__name__}: "
            "GitLab would keep the empty text, which reads back as no document"
        )
    return value


def fenced_code(wiki_content):
    """The code between the fence lines when the text is one fenced block; else the text."""
    if not (wiki_content.strip().startswith("```") and wiki_content.strip().endswith("```")):
        return wiki_content
    lines = wiki_content.split("\n")
    if lines[-1].replace("`", "").strip():
        return wiki_content
    return "\n".join(lines[1:-1])


def require_created_text(cls, document_class, wiki_path, value):
    """Answers `value` as require_text_value does, refused too when it is a code/ file's text
    that the fence cut leaves empty: that file too reads back as no document."""
    require_text_value(cls, document_class, value)
    if isinstance(wiki_path, str) and wiki_path.startswith("code/"):
        require_text_value(cls, document_class, fenced_code(value))
    return value


class GitlabWikiEngineClient(GitlabEngineClient):
    def get_branch_name(self, issue_iid, wiki_version):
        if wiki_version in ["main", "master"]:
            return wiki_version
        return self.get_issue_branch_name(wiki_version, issue_iid)

    def create_wiki(self, project_name, wiki_path, wiki_version, wiki_content):
        project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
        if wiki_path.startswith("code/"):
            wiki_path = wiki_path[5:]
            issue_iid = self.get_issue_iid_from_name(self.api_endpoint, self.api_token, project_id, wiki_version)
            if not wiki_version:
                wiki_version = self.get_default_branch_from_name(self.api_endpoint, self.api_token, project_id)
            branch_name = self.get_branch_name(issue_iid, wiki_version)
            commit_message = self.get_issue_commit_name(wiki_version, issue_iid, [wiki_path])
            return self.commit_file(project_id, branch_name, wiki_path, commit_message, fenced_code(wiki_content))
        if wiki_path in (".", ".."):
            raise ValueError(f"{wiki_path!r} is no GitLab identifier: in a URL it would move to another path")
        wiki_endpoint = f"{self.api_endpoint}/projects/{project_id}/wikis"
        payload = {"title": wiki_path, "content": wiki_content}
        response = requests.post(wiki_endpoint, headers=self.api_headers, data=payload, timeout=self.api_timeout)
        self.check_response(response)

    def update_wiki(self, project_name, wiki_path, wiki_version, wiki_content):
        project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
        if wiki_path.startswith("code/"):
            issue_iid = self.get_issue_iid_from_name(self.api_endpoint, self.api_token, project_id, wiki_version)
            wiki_path = wiki_path[5:]
            if not wiki_version:
                wiki_version = self.get_default_branch_from_name(self.api_endpoint, self.api_token, project_id)
            branch_name = self.get_branch_name(issue_iid, wiki_version)
            commit_message = self.get_issue_commit_name(wiki_version, issue_iid, [wiki_path])
            return self.commit_file(project_id, branch_name, wiki_path, commit_message, wiki_content)
        wiki_endpoint = f"{self.api_endpoint}/projects/{project_id}/wikis/{urllib.parse.quote(wiki_path, safe='')}"
        payload = {"title": wiki_path, "content": wiki_content}
        response = requests.put(wiki_endpoint, headers=self.api_headers, data=payload, timeout=self.api_timeout)
        self.check_response(response)

    def get_wiki(self, project_name, wiki_path, wiki_version):
        project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
        issue_iid = self.get_issue_iid_from_name(self.api_endpoint, self.api_token, project_id, wiki_version)
        if not wiki_version:
            wiki_version = self.get_default_branch_from_name(self.api_endpoint, self.api_token, project_id)
        branch_name = self.get_branch_name(issue_iid, wiki_version)
        if wiki_path.startswith("code/"):
            wiki_path = wiki_path[5:]
            return self.get_file_content(project_id, branch_name, wiki_path)
        wiki_endpoint = f"{self.api_endpoint}/projects/{project_id}/wikis/{urllib.parse.quote(wiki_path, safe='')}"
        response = requests.get(wiki_endpoint, headers=self.api_headers, timeout=self.api_timeout)
        status_code = response.status_code
        if status_code == 200:
            return response.json()["content"]
        if status_code >= 400 and status_code != 404:
            self.check_response(response)
        return ""

    def delete_wiki(self, project_name, wiki_path, wiki_version):
        project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
        if wiki_path.startswith("code/"):
            wiki_path = wiki_path[5:]
            issue_iid = self.get_issue_iid_from_name(self.api_endpoint, self.api_token, project_id, wiki_version)
            if not wiki_version:
                wiki_version = self.get_default_branch_from_name(self.api_endpoint, self.api_token, project_id)
            branch_name = self.get_branch_name(issue_iid, wiki_version)
            commit_message = self.get_issue_commit_name(wiki_version, issue_iid, [wiki_path])
            return self.commit_file(project_id, branch_name, wiki_path, commit_message, None)
        wiki_endpoint = f"{self.api_endpoint}/projects/{project_id}/wikis/{urllib.parse.quote(wiki_path, safe='')}"
        response = requests.delete(wiki_endpoint, headers=self.api_headers, timeout=self.api_timeout)
        status_code = response.status_code
        if 200 <= status_code < 300:
            return True
        if status_code >= 400 and status_code != 404:
            self.check_response(response)
        return False


class GitlabWikiEngine(Engine):
    engine_param = "gitlab_wiki"
    engine_connector_class = GitlabEngineParam
    engine_connector = GitlabWikiEngineClient

    @classmethod
    def create(cls, document_class, db_content, doc_id=None):
        require_identity(cls, document_class)
        db_con = cls.get_connection(document_class)
        require_same_document(cls, document_class, db_content, doc_id)
        project_name = db_content["target"]
        wiki_path = db_content["key"]
        wiki_version = db_content["version"]
        wiki_content = require_created_text(cls, document_class, wiki_path, db_content["value"])
        db_con.create_wiki(project_name, wiki_path, wiki_version, wiki_content)
        return doc_id

    @classmethod
    def get(cls, document_class, doc_id):
        require_identity(cls, document_class)
        db_con = cls.get_connection(document_class)
        doc_dict = document_class.id_to_dict(doc_id)
        doc_dict["value"] = db_con.get_wiki(doc_dict["target"], doc_dict["key"], doc_dict["version"])
        doc_dict["_id"] = doc_id
        if doc_dict["value"]:
            return doc_dict
        return {}

    @classmethod
    def set(cls, document_class, doc_id, db_content):
        require_identity(cls, document_class)
        db_con = cls.get_connection(document_class)
        doc_dict = document_class.id_to_dict(doc_id)
        db_con.update_wiki(
            doc_dict["target"],
            doc_dict["key"],
            doc_dict["version"],
            require_text_value(cls, document_class, db_content["value"]),
        )
        return doc_id

    @classmethod
    def update(cls, _document_class, _doc_id, **kwargs):
        require_identity(cls, _document_class)
        db_con = cls.get_connection(_document_class)
        doc_dict = _document_class.id_to_dict(_doc_id)
        db_con.update_wiki(
            doc_dict["target"],
            doc_dict["key"],
            doc_dict["version"],
            require_text_value(cls, _document_class, kwargs["value"]),
        )
        return cls.get(_document_class, _doc_id)

    @classmethod
    def fetch(cls, document_class, *args):
        require_identity(cls, document_class)
        db_con = cls.get_connection(document_class)
        for doc_id in args:
            doc_dict = document_class.id_to_dict(doc_id)
            doc_dict["value"] = db_con.get_wiki(doc_dict["target"], doc_dict["key"], doc_dict["version"])
            doc_dict["_id"] = doc_id
            if not doc_dict["value"]:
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
        db_con.delete_wiki(doc_dict["target"], doc_dict["key"], doc_dict["version"])
