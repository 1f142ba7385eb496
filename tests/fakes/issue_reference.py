"""The classes of norv_quib_engine_gitlab.tolvar written as Python class statements.

Same names, parameters, defaults, annotations and documentation texts as the native classes,
on the same (fake) bases, so that CPython itself says what the surface must look like. Each
method answers the arguments it was bound to instead of doing its work (a method without a
body answers None); ``fetch`` yields them once.
"""

from typing import Type  # noqa: F401 - read by the engine twin's annotations

from norv_engine import BaseDocument  # noqa: F401 - read by the engine twin's annotations
from norv_quib_engine_gitlab.engine import GitlabEngine, GitlabEngineClient, GitlabEngineParam
from surface_checks import engine_twin


class GitlabIssueEngineClient(GitlabEngineClient):
    def create_issue(self, project_name: str, issue_name: str, issue_content: str, **kwargs):
        """Create issue page

        Args:
            project_name: Project name
            issue_name: Issue Name
            issue_content: database content
        """
        return dict(locals())

    def update_issue(self, project_name: str, issue_name: str, issue_content: str, state_event: str = "", **kwargs):
        """Update issue page

        Args:
            project_name: Project name
            issue_name: document id
            issue_content: database content
            state_event: change event, should be one of "close", "reopen"
        """
        return dict(locals())

    def get_issue(self, project_name: str, issue_name: str, **kwargs):
        return dict(locals())

    def delete_issue(self, project_name: str, issue_name: str, **kwargs):
        return dict(locals())

    def on_issue_validated(self, project_name: str, issue_name: str):
        """Some cleanse should be done when issue is validated

        Args:
            project_name: Project Name
            issue_name: Issue Name
        """
        return dict(locals())


GitlabIssueEngine = engine_twin(
    '''
class GitlabIssueEngine(GitlabEngine):
    """NORV Document Engine based on Gitlab Issues
    """

    engine_param = "gitlab_issue"
    engine_connector_class = GitlabEngineParam
    engine_connector = GitlabIssueEngineClient
    state_map = {("closed", "opened"): "reopen", ("opened", "closed"): "close"}
''',
    globals(),
)


class GitlabSubIssueEngineClient(GitlabIssueEngineClient):
    """Issue management with parent node"""

    def create_sub_issue(self, project_name: str, parent_name: str, issue_name: str, issue_content: str, **kwargs):
        pass


class GitlabMilestoneIssueEngineClient(GitlabSubIssueEngineClient):
    """Issue management with Milestone as parent node"""

    def create_sub_issue(self, project_name: str, parent_name: str, issue_name: str, issue_content: str, **kwargs):
        return dict(locals())

    def delete_issue(self, project_name: str, issue_name: str, **kwargs):
        return dict(locals())


GitlabMilestoneIssueEngine = engine_twin(
    '''
class GitlabMilestoneIssueEngine(GitlabIssueEngine):
    """NORV Document Engine based on Gitlab Issues with parents
    """

    engine_param = "gitlab_milestone_issue"
    engine_connector_class = GitlabEngineParam
    engine_connector = GitlabMilestoneIssueEngineClient
''',
    globals(),
    methods=["create"],
)


TWINS = {
    "GitlabIssueEngineClient": GitlabIssueEngineClient,
    "GitlabIssueEngine": GitlabIssueEngine,
    "GitlabSubIssueEngineClient": GitlabSubIssueEngineClient,
    "GitlabMilestoneIssueEngineClient": GitlabMilestoneIssueEngineClient,
    "GitlabMilestoneIssueEngine": GitlabMilestoneIssueEngine,
}

OWN_METHODS = {
    "GitlabIssueEngineClient": ["create_issue", "update_issue", "get_issue", "delete_issue", "on_issue_validated"],
    "GitlabIssueEngine": ["create", "get", "set", "update", "fetch", "delete"],
    "GitlabSubIssueEngineClient": ["create_sub_issue"],
    "GitlabMilestoneIssueEngineClient": ["create_sub_issue", "delete_issue"],
    "GitlabMilestoneIssueEngine": ["create"],
}
METHODS = [(cls_name, name) for cls_name, names in OWN_METHODS.items() for name in names]
ENGINES = {"GitlabIssueEngine", "GitlabMilestoneIssueEngine"}
