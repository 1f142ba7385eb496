"""The classes of norv_quib_engine_gitlab.corrab written as Python class statements.

Same names, parameters, defaults, annotations and documentation texts as the native classes,
on the same (fake) bases, so that CPython itself says what the surface must look like. Each
method answers the arguments it was bound to instead of doing its work (a method without a
body answers None); ``fetch`` yields them once.
"""

from typing import Type  # noqa: F401 - read by the engine twin's annotations

from norv_engine import BaseDocument, Engine  # noqa: F401 - read by the engine twin's annotations
from norv_quib_engine_gitlab.engine import GitlabEngineClient, GitlabEngineParam
from surface_checks import engine_twin


class GitlabWikiEngineClient(GitlabEngineClient):
    def get_branch_name(self, issue_iid: int, wiki_version: str):
        return dict(locals())

    def create_wiki(self, project_name: str, wiki_path: str, wiki_version: str, wiki_content: str):
        """Create wiki page

        Args:
            project_name: Project name
            wiki_path: document id
            wiki_version: document version
            wiki_content: database content
        """
        return dict(locals())

    def update_wiki(self, project_name: str, wiki_path: str, wiki_version: str, wiki_content: str):
        """Update wiki page

        Args:
            project_name: Project name
            wiki_path: document id
            wiki_version: document version
            wiki_content: database content
        """
        return dict(locals())

    def get_wiki(self, project_name: str, wiki_path: str, wiki_version: str):
        """Get wiki page content

        Args:
            project_name: Project name
            wiki_path: document id
            wiki_version: document version
        """
        return dict(locals())

    def delete_wiki(self, project_name: str, wiki_path: str, wiki_version: str):
        """Delete wiki page content

        Args:
            project_name: Project name
            wiki_path: document id
            wiki_version: document version
        """
        return dict(locals())


GitlabWikiEngine = engine_twin(
    '''
class GitlabWikiEngine(Engine):
    """NORV Document Engine based on Gitlab Wiki Pages
    """

    engine_param = "gitlab_wiki"
    engine_connector_class = GitlabEngineParam
    engine_connector = GitlabWikiEngineClient
''',
    globals(),
)


TWINS = {"GitlabWikiEngineClient": GitlabWikiEngineClient, "GitlabWikiEngine": GitlabWikiEngine}
OWN_METHODS = {
    "GitlabWikiEngineClient": ["get_branch_name", "create_wiki", "update_wiki", "get_wiki", "delete_wiki"],
    "GitlabWikiEngine": ["create", "get", "set", "update", "fetch", "delete"],
}
METHODS = [(cls_name, name) for cls_name, names in OWN_METHODS.items() for name in names]
ENGINES = {"GitlabWikiEngine"}
