"""The two classes of norv_quib_engine_gitlab.ostrel written as Python class statements.

Same names, parameters, defaults, annotations and documentation texts as the native classes,
on the same (fake) bases, so that CPython itself says what the surface must look like. Each
method answers the arguments it was bound to instead of doing its work; ``fetch`` yields
them once.
"""

from typing import Type

from norv_engine import BaseDocument
from norv_quib_engine_gitlab.engine import GitlabEngine, GitlabEngineClient, GitlabEngineParam


class GitlabMilestoneEngineClient(GitlabEngineClient):
    def create_milestone(self, project_name: str, milestone_name: str, milestone_content: str):
        """Create milestone page"""
        return dict(locals())

    def update_milestone(self, project_name: str, milestone_name: str, milestone_content: str, state_event: str = "", **kwargs):
        """Update milestone page

        Args:
            project_name: Project name
            milestone_name: document id
            milestone_content: database content
            state_event: change event, should be one of "close", "activate"
        """
        return dict(locals())

    def get_milestone(self, project_name: str, milestone_name: str):
        return dict(locals())

    def delete_milestone(self, project_name: str, milestone_name: str):
        return dict(locals())

    def on_milestone_validated(self, project_name: str, milestone_name: str):
        """Some cleanse should be done when milestone is validated

        Args:
            project_name: Project Name
            milestone_name: Milestone Name
        """
        return dict(locals())


class GitlabMilestoneEngine(GitlabEngine):
    """Milestone engine"""

    engine_param = "gitlab_milestone"
    engine_connector_class = GitlabEngineParam
    engine_connector = GitlabMilestoneEngineClient

    @classmethod
    def create(cls, document_class: Type[BaseDocument], db_content: dict, doc_id: str = None) -> str:
        return dict(locals())

    @classmethod
    def get(cls, document_class: Type[BaseDocument], doc_id: str) -> dict:
        return dict(locals())

    @classmethod
    def set(cls, document_class: Type[BaseDocument], doc_id: str, db_content: dict) -> str:
        return dict(locals())

    @classmethod
    def update(cls, _document_class: Type[BaseDocument], _doc_id: str, **kwargs) -> dict:
        return dict(locals())

    @classmethod
    def fetch(cls, document_class: Type[BaseDocument], *args):
        yield dict(locals())

    @classmethod
    def delete(cls, document_class: Type[BaseDocument], doc_id: str):
        return dict(locals())


CLIENT_METHODS = ["create_milestone", "update_milestone", "get_milestone", "delete_milestone", "on_milestone_validated"]
ENGINE_METHODS = ["create", "get", "set", "update", "fetch", "delete"]
