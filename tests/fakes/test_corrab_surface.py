"""What norv_quib_engine_gitlab.corrab's classes and function objects show from Python on their own,
compared where it helps with what CPython makes of the same class statements (wiki_reference.py).
What every engine module shows alike (names, bases, entries, signatures, annotations, kinds,
keywords bound as CPython binds them, and the TypeError texts of calls that do not fit) is in
test_module_surface.py.
"""

import typing

from norv_engine import Engine
from norv_quib_engine_gitlab import corrab
from norv_quib_engine_gitlab.engine import GitlabEngineParam
from surface_checks import function_of


# --- classes ---------------------------------------------------------------------------------


def test_the_engine_stands_on_the_framework_and_names_its_client():
    own = vars(corrab.GitlabWikiEngine)
    assert corrab.GitlabWikiEngine.__bases__ == (Engine,)
    assert (own["engine_param"], own["engine_connector_class"], own["engine_connector"]) == (
        "gitlab_wiki",
        GitlabEngineParam,
        corrab.GitlabWikiEngineClient,
    )
    assert corrab.GitlabWikiEngineClient.__doc__ is None


def test_annotations_are_the_builtin_types_and_type_of_base_document():
    branch = function_of(corrab.GitlabWikiEngineClient, "get_branch_name").__annotations__
    assert branch == {"issue_iid": int, "wiki_version": str} and branch["issue_iid"] is int
    create = function_of(corrab.GitlabWikiEngine, "create").__annotations__
    assert create["document_class"] == typing.Type[corrab.BaseDocument]
    assert create["db_content"] is dict and create["doc_id"] is str and create["return"] is str
