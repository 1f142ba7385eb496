"""The two classes of norv_quib_engine_gitlab.ostrel written as Python class statements.

Same names, parameters, defaults, annotations and documentation texts as the native classes,
on the same (fake) bases, so that CPython itself says what the surface must look like. Each
method answers the arguments it was bound to instead of doing its work; ``fetch`` yields
them once.
"""

from typing import Type  # noqa: F401 - read by the engine twin's annotations

from norv_engine import BaseDocument  # noqa: F401 - read by the engine twin's annotations
from norv_quib_engine_gitlab.engine import GitlabEngine, GitlabEngineClient, GitlabEngineParam
from surface_checks import engine_twin


class GitlabMilestoneEngineClient(GitlabEngineClient):
    def create_milestone(self, project_name: str, milestone_name: str, milestone_content: str):
        """Create milestone page"""
        return dict(locals())

    def update_milestone(
        self, project_name: str, milestone_name: str, milestone_content: str, state_event: str = "", **kwargs
    ):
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


GitlabMilestoneEngine = engine_twin(
    '''
class GitlabMilestoneEngine(GitlabEngine):
    """Milestone engine"""

    engine_param = "gitlab_milestone"
    engine_connector_class = GitlabEngineParam
    engine_connector = GitlabMilestoneEngineClient
''',
    globals(),
)


CLIENT_METHODS = ["create_milestone", "update_milestone", "get_milestone", "delete_milestone", "on_milestone_validated"]
ENGINE_METHODS = ["create", "get", "set", "update", "fetch", "delete"]

TWINS = {"GitlabMilestoneEngineClient": GitlabMilestoneEngineClient, "GitlabMilestoneEngine": GitlabMilestoneEngine}
OWN_METHODS = {"GitlabMilestoneEngineClient": CLIENT_METHODS, "GitlabMilestoneEngine": ENGINE_METHODS}
METHODS = [(cls_name, name) for cls_name, names in OWN_METHODS.items() for name in names]
ENGINES = {"GitlabMilestoneEngine"}
