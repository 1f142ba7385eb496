"""Engine calls in C++ against the same methods written in plain Python.

Run with `make bench`. Each pair shares the real base module and framework and the canned
`requests` of conftest.py, so the comparison is of the engine layer alone.
"""

import pytest

import norv_engine
from norv_quib_engine_gitlab import ostrel
from norv_quib_engine_gitlab.engine import GitlabEngine, GitlabEngineClient, GitlabEngineParam

import requests


class PyMilestoneClient(GitlabEngineClient):
    def get_milestone(self, project_name, milestone_name):
        project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
        milestone_id = self.get_milestone_id_from_name(self.api_endpoint, self.api_token, project_id, milestone_name)
        milestone_endpoint = f"{self.api_endpoint}/projects/{project_id}/milestones/{milestone_id}"
        response = requests.get(milestone_endpoint, headers=self.api_headers)
        if response.status_code == 200:
            return response.json()["description"]
        return {}

    def update_milestone(self, project_name, milestone_name, milestone_content, state_event="", **kwargs):
        project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
        milestone_iid = self.get_milestone_id_from_name(self.api_endpoint, self.api_token, project_id, milestone_name)
        milestone_endpoint = f"{self.api_endpoint}/projects/{project_id}/milestones/{milestone_iid}"
        payload = {"title": milestone_name, "description": milestone_content}
        if state_event in ["close", "activate"]:
            payload["state_event"] = state_event
        response = requests.put(milestone_endpoint, headers=self.api_headers, data=payload)
        self.check_response(response)


class PyMilestoneEngine(GitlabEngine):
    engine_param = "gitlab_milestone"
    engine_connector_class = GitlabEngineParam
    engine_connector = PyMilestoneClient

    @classmethod
    def get(cls, document_class, doc_id):
        db_con = cls.get_connection(document_class)
        doc_dict = document_class.id_to_dict(doc_id)
        milestone_content = db_con.get_milestone(doc_dict["target"], doc_dict["name"])
        if not milestone_content:
            return {}
        doc_data = cls.content_to_dict(document_class, milestone_content, doc_dict)
        doc_dict.update(doc_data)
        doc_dict["_id"] = doc_id
        return doc_dict

    @classmethod
    def set(cls, document_class, doc_id, db_content):
        db_con = cls.get_connection(document_class)
        doc_dict = document_class.id_to_dict(doc_id)
        milestone_content = cls.db_to_content(document_class, db_content)
        db_con.update_milestone(doc_dict["target"], doc_dict["name"], milestone_content)
        return doc_id

    @classmethod
    def fetch(cls, document_class, *args):
        db_con = cls.get_connection(document_class)
        for doc_id in args:
            doc_dict = document_class.id_to_dict(doc_id)
            milestone_content = db_con.get_milestone(doc_dict["target"], doc_dict["name"])
            if not milestone_content:
                continue
            doc_data = cls.content_to_dict(document_class, milestone_content, doc_dict)
            doc_dict.update(doc_data)
            doc_dict["_id"] = doc_id
            yield doc_id, doc_dict


class Release(norv_engine.BaseDocument):
    id_keys = ("target", "name")
    engine_settings = {"gitlab_milestone": {"api_endpoint": "http://gitlab.invalid/api/v4", "api_token": "t0ken"}}


DOC_ID = Release.dict_to_id({"target": "demo/documents", "name": "Release 1.0"})
IDS = [Release.dict_to_id({"target": "demo/documents", "name": f"M{i}"}) for i in range(20)]
DOC = {"target": "demo/documents", "name": "Release 1.0", "status": "opened", "owner": "bo"}

ENGINES = {"native": ostrel.GitlabMilestoneEngine, "python": PyMilestoneEngine}


@pytest.fixture(params=list(ENGINES))
def engine(request):
    engine = ENGINES[request.param]
    assert engine.get(Release, DOC_ID)  # warm the look-ups
    return engine


@pytest.mark.benchmark(group="get")
def test_get(benchmark, engine):
    result = benchmark(engine.get, Release, DOC_ID)
    assert result["owner"] == "ana"


@pytest.mark.benchmark(group="set")
def test_set(benchmark, engine):
    assert benchmark(engine.set, Release, DOC_ID, DOC) == DOC_ID


@pytest.mark.benchmark(group="fetch-20")
def test_fetch(benchmark, engine):
    pairs = benchmark(lambda: list(engine.fetch(Release, *IDS)))
    assert len(pairs) == 20
