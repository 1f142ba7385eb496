"""The classes of norv_quib_engine_gitlab.fennick written as Python class statements.

Same names, parameters, defaults, annotations and documentation texts as the native classes,
on the same (fake) bases, so that CPython itself says what the surface must look like. Each
method answers the arguments it was bound to instead of doing its work (a method without a
body answers None); ``fetch`` yields them once.
"""

from typing import Type  # noqa: F401 - read by the engine twin's annotations

from norv_engine import BaseDocument  # noqa: F401 - read by the engine twin's annotations
from norv_quib_engine_gitlab.engine import GitlabEngine, GitlabEngineClient, GitlabEngineParam
from surface_checks import engine_twin


class GitlabDiscussionNoteEngineClient(GitlabEngineClient):
    def create_note(self, project_name: str, parent_name: str, discussion_id: str, note_content: str):
        """Create note page

        Args:
            project_name: Project name
            parent_name: Parent name which could hold the note
            discussion_id: Discussion ID
            note_content: database content
        """

    def get_note(self, project_name: str, parent_name: str, discussion_id: str, note_id: int):
        """Get the text of a note

        Args:
            project_name: Project name
            parent_name: Parent name which could hold the note
            discussion_id: Discussion ID
            note_id: Note ID
        """

    def update_note(self, project_name: str, parent_name: str, discussion_id: str, note_id: int, note_content: str):
        """Update Note

        Args:
            project_name: Project name
            parent_name: Parent name which could hold the note
            discussion_id: Discussion ID
            note_id: Note ID
            note_content: Note content
        """


class GitlabIssueDiscussionNoteEngineClient(GitlabDiscussionNoteEngineClient):
    def create_note(self, project_name: str, parent_name: str, discussion_id: str, note_content: str):
        return dict(locals())

    def update_note(self, project_name: str, parent_name: str, discussion_id: str, note_id: int, note_content: str):
        return dict(locals())

    def get_note(self, project_name: str, parent_name: str, discussion_id: str, note_id: int):
        return dict(locals())

    def delete_note(self, project_name: str, parent_name: str, discussion_id: str, note_id: int):
        return dict(locals())


class GitlabDiscussionNoteEngine(GitlabEngine):
    """"""


GitlabIssueDiscussionNoteEngine = engine_twin(
    '''
class GitlabIssueDiscussionNoteEngine(GitlabDiscussionNoteEngine):
    """NORV Document Engine based on Gitlab Note Pages with Issue and Discussion as parent
    """

    engine_param = "gitlab_issue_discussion_note"
    engine_connector_class = GitlabEngineParam
    engine_connector = GitlabIssueDiscussionNoteEngineClient
''',
    globals(),
)


TWINS = {
    "GitlabDiscussionNoteEngineClient": GitlabDiscussionNoteEngineClient,
    "GitlabIssueDiscussionNoteEngineClient": GitlabIssueDiscussionNoteEngineClient,
    "GitlabDiscussionNoteEngine": GitlabDiscussionNoteEngine,
    "GitlabIssueDiscussionNoteEngine": GitlabIssueDiscussionNoteEngine,
}

OWN_METHODS = {
    "GitlabDiscussionNoteEngineClient": ["create_note", "get_note", "update_note"],
    "GitlabIssueDiscussionNoteEngineClient": ["create_note", "update_note", "get_note", "delete_note"],
    "GitlabDiscussionNoteEngine": [],
    "GitlabIssueDiscussionNoteEngine": ["create", "get", "set", "update", "fetch", "delete"],
}
METHODS = [(cls_name, name) for cls_name, names in OWN_METHODS.items() for name in names]
ENGINES = {"GitlabIssueDiscussionNoteEngine"}
