"""The classes of norv_quib_engine_gitlab.palomet written as Python class statements.

Same names, parameters, defaults, annotations and documentation texts as the native classes,
on the same (fake) bases, so that CPython itself says what the surface must look like. Each
method answers the arguments it was bound to instead of doing its work (a method without a
body answers None); ``fetch`` yields them once.
"""

from functools import lru_cache
from typing import Type  # noqa: F401 - read by the engine twin's annotations

from norv_engine import BaseDocument  # noqa: F401 - read by the engine twin's annotations
from norv_quib_engine_gitlab.engine import GitlabEngine, GitlabEngineClient, GitlabEngineParam
from surface_checks import engine_twin


class GitlabDiscussionEngineClient(GitlabEngineClient):
    def create_discussion(self, project_name: str, parent_name: str, discussion_content: str):
        """Create discussion page

        Args:
            project_name: Project name
            parent_name: Parent name which could hold the discussion
            discussion_content: database content
        """

    def get_discussion(self, project_name: str, parent_name: str, discussion_id: str):
        """Get discussion content

        Args:
            project_name: Project name
            parent_name: Parent name which could hold the discussion
            discussion_id: Discussion ID
        """

    def update_discussion(self, project_name: str, parent_name: str, discussion_id: str, discussion_content: str):
        """Update discussion

        Args:
            project_name: Project name
            parent_name: Parent name which could hold the discussion
            discussion_id: Discussion ID
            discussion_content: Discussion Content
        """


class GitlabIssueDiscussionEngineClient(GitlabDiscussionEngineClient):
    @classmethod
    @lru_cache(maxsize=2048)
    def get_discussion_note_id(
        cls, api_endpoint: str, api_token: str, project_id: int, issue_iid: int, discussion_id: str
    ) -> int:
        return dict(locals())

    def create_discussion(self, project_name: str, parent_name: str, discussion_content: str):
        return dict(locals())

    def update_discussion(self, project_name: str, parent_name: str, discussion_id: str, discussion_content: str):
        return dict(locals())

    def get_discussion(self, project_name: str, parent_name: str, discussion_id: str):
        return dict(locals())

    def delete_discussion(self, project_name: str, parent_name: str, discussion_id: int):
        return dict(locals())


class GitlabDiscussionEngine(GitlabEngine):
    """"""


GitlabIssueDiscussionEngine = engine_twin(
    '''
class GitlabIssueDiscussionEngine(GitlabDiscussionEngine):
    """NORV Document Engine based on Gitlab Discussion Pages
    """

    engine_param = "gitlab_issue_discussion"
    engine_connector_class = GitlabEngineParam
    engine_connector = GitlabIssueDiscussionEngineClient
''',
    globals(),
)


TWINS = {
    "GitlabDiscussionEngineClient": GitlabDiscussionEngineClient,
    "GitlabIssueDiscussionEngineClient": GitlabIssueDiscussionEngineClient,
    "GitlabDiscussionEngine": GitlabDiscussionEngine,
    "GitlabIssueDiscussionEngine": GitlabIssueDiscussionEngine,
}

OWN_METHODS = {
    "GitlabDiscussionEngineClient": ["create_discussion", "get_discussion", "update_discussion"],
    "GitlabIssueDiscussionEngineClient": [
        "get_discussion_note_id",
        "create_discussion",
        "update_discussion",
        "get_discussion",
        "delete_discussion",
    ],
    "GitlabDiscussionEngine": [],
    "GitlabIssueDiscussionEngine": ["create", "get", "set", "update", "fetch", "delete"],
}
METHODS = [(cls_name, name) for cls_name, names in OWN_METHODS.items() for name in names]
ENGINES = {"GitlabIssueDiscussionEngine"}
