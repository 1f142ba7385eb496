"""What norv_quib_engine_gitlab.corrab's classes and function objects look like from Python,
compared with what CPython makes of the same class statements, written out below on the same
(fake) bases. Each Python twin answers the arguments it was bound to instead of doing its work,
so a call that binds shows nothing but the binding.
"""

import inspect
import typing
from typing import Type

import pytest

from norv_engine import BaseDocument, Engine
from norv_quib_engine_gitlab import corrab
from norv_quib_engine_gitlab.engine import GitlabEngineClient, GitlabEngineParam
from surface_checks import check_refusals, engine_twin, function_of

CORRAB = "norv_quib_engine_gitlab.corrab"


# --- the same classes, as CPython makes them ---------------------------------------------------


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


def pair(cls_name, name):
    return function_of(getattr(corrab, cls_name), name), function_of(TWINS[cls_name], name)


# --- classes ---------------------------------------------------------------------------------


@pytest.mark.parametrize("cls_name", TWINS)
def test_names_bases_documentation_and_entries_match_cpython(cls_name):
    native, python = getattr(corrab, cls_name), TWINS[cls_name]
    assert native.__name__ == native.__qualname__ == cls_name
    assert native.__module__ == CORRAB
    assert native.__bases__ == python.__bases__
    assert type(native) is type(python)
    assert vars(native)["__doc__"] == vars(python)["__doc__"]
    assert list(vars(native)) == list(vars(python))


def test_the_engine_stands_on_the_framework_and_names_its_client():
    own = vars(corrab.GitlabWikiEngine)
    assert corrab.GitlabWikiEngine.__bases__ == (Engine,)
    assert (own["engine_param"], own["engine_connector_class"], own["engine_connector"]) == (
        "gitlab_wiki", GitlabEngineParam, corrab.GitlabWikiEngineClient)
    assert corrab.GitlabWikiEngineClient.__doc__ is None


# --- function objects ------------------------------------------------------------------------


@pytest.mark.parametrize("cls_name, name", METHODS)
class TestFunctionObjects:
    def test_signature_matches_cpython(self, cls_name, name):
        native, python = pair(cls_name, name)
        assert str(inspect.signature(native)) == str(inspect.signature(python))
        assert inspect.signature(native) == inspect.signature(python)

    def test_attributes_match_cpython(self, cls_name, name):
        native, python = pair(cls_name, name)
        assert native.__name__ == python.__name__ == name
        assert native.__qualname__ == python.__qualname__ == f"{cls_name}.{name}"
        assert native.__module__ == CORRAB
        assert native.__globals__ is vars(corrab)
        assert native.__doc__ == python.__doc__
        assert native.__defaults__ == python.__defaults__
        assert native.__kwdefaults__ is None and native.__closure__ is None
        assert list(native.__annotations__.items()) == list(python.__annotations__.items())

    def test_kind_matches_cpython(self, cls_name, name):
        native_attr = vars(getattr(corrab, cls_name))[name]
        python_attr = vars(TWINS[cls_name])[name]
        assert isinstance(native_attr, classmethod) == isinstance(python_attr, classmethod)
        assert inspect.isgeneratorfunction(pair(cls_name, name)[0]) == (name == "fetch")


def test_annotations_are_the_builtin_types_and_type_of_base_document_each_in_a_dict_of_its_own():
    branch = function_of(corrab.GitlabWikiEngineClient, "get_branch_name").__annotations__
    assert branch == {"issue_iid": int, "wiki_version": str} and branch["issue_iid"] is int
    create = function_of(corrab.GitlabWikiEngine, "create").__annotations__
    assert create["document_class"] == typing.Type[corrab.BaseDocument]
    assert create["db_content"] is dict and create["doc_id"] is str and create["return"] is str
    dicts = [pair(cls_name, name)[0].__annotations__ for cls_name, name in METHODS]
    assert len({id(d) for d in dicts}) == len(dicts)


# --- calls ---------------------------------------------------------------------------------------


@pytest.mark.parametrize("cls_name, name", METHODS)
def test_calls_that_do_not_fit_give_cpythons_type_errors(recorder, cls_name, name):
    check_refusals(getattr(corrab, cls_name), TWINS[cls_name], name)
    assert recorder.calls == []


def test_arguments_bind_by_keyword_as_in_cpython(recorder):
    keywords = dict(wiki_content="text", wiki_version="main", wiki_path="Home", project_name="proj")
    assert GitlabWikiEngineClient().create_wiki(**keywords)["wiki_path"] == "Home"
    corrab.GitlabWikiEngineClient().create_wiki(**keywords)
    (post,) = recorder.of("requests.post")
    assert post[3] == [("title", "Home"), ("content", "text")]
    assert GitlabWikiEngineClient().get_branch_name(wiki_version="main", issue_iid=3)["issue_iid"] == 3
    assert corrab.GitlabWikiEngineClient().get_branch_name(wiki_version="main", issue_iid=3) == "main"
