"""The README's examples, run as they stand against the local service: the first defines a
document class and its settings, the second takes one document to each engine."""

import pathlib
import re

import pytest

import norv_engine
from norv_quib_engine_gitlab.corrab import GitlabWikiEngine
from norv_quib_engine_gitlab.fennick import GitlabIssueDiscussionNoteEngine
from norv_quib_engine_gitlab.ostrel import GitlabMilestoneEngine
from norv_quib_engine_gitlab.palomet import GitlabIssueDiscussionEngine
from norv_quib_engine_gitlab.tolvar import GitlabIssueEngine, GitlabMilestoneIssueEngine

README = pathlib.Path(__file__).resolve().parents[2] / "README.md"
EXAMPLE_URL = "https://gitlab.example.com/api/v4"

# the document classes the second example uses, "made the same way" as the README's `Release`
OTHER_CLASSES = [
    ("Task", ("target", "name"), "gitlab_issue"),
    ("Step", ("target", "name"), "gitlab_milestone_issue"),
    ("Dialog", ("target", "mission", "dialog_id"), "gitlab_issue_discussion"),
    ("Remark", ("target", "mission", "dialog_id", "turn_id"), "gitlab_issue_discussion_note"),
    ("Page", ("target", "key", "version"), "gitlab_wiki"),
]


def examples():
    return re.findall(r"^```python\n(.*?)^```$", README.read_text(encoding="utf-8"), flags=re.S | re.M)


@pytest.fixture
def run(gitlab, monkeypatch):
    """Runs the README's examples in one namespace, with the token in the environment, the
    example's endpoint pointed at the local service and the project the examples name made."""
    monkeypatch.setenv("GITLAB_TOKEN", gitlab.token)
    gitlab.create_project("group/project")
    first, second = examples()
    namespace = {}
    exec(first.replace(EXAMPLE_URL, gitlab.url), namespace)
    for name, keys, param in OTHER_CLASSES:
        settings = {"id_keys": keys, "engine_settings": {param: namespace["gitlab"]}}
        namespace[name] = type(name, (norv_engine.BaseDocument,), settings)
    exec(second, namespace)
    return namespace


def test_the_examples_run_and_store_a_document_with_each_engine(run):
    def found(engine, cls, doc_id):
        document = engine.get(run[cls], doc_id)
        return {key: value for key, value in document.items() if key != "_id"}

    release, task, step, page = run["release"], run["task"], run["step"], run["page"]
    assert found(GitlabMilestoneEngine, "Release", run["Release"].dict_to_id(release)) == {
        **release,
        "status": "closed",
    }
    assert found(GitlabIssueEngine, "Task", run["Task"].dict_to_id(task)) == task
    assert found(GitlabMilestoneIssueEngine, "Step", run["Step"].dict_to_id(step)) == step
    assert found(GitlabIssueDiscussionEngine, "Dialog", run["dialog_id"]) == {
        **run["Dialog"].id_to_dict(run["dialog_id"]),
        "speaker": "ana",
    }
    assert found(GitlabIssueDiscussionNoteEngine, "Remark", run["remark_id"]) == {
        **run["Remark"].id_to_dict(run["remark_id"]),
        "body": "Agreed.",
    }
    assert found(GitlabWikiEngine, "Page", run["Page"].dict_to_id(page)) == page
