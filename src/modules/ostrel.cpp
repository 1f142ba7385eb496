// norv_quib_engine_gitlab.ostrel: documents kept as GitLab project milestones.
//
// Each function below stands for one Python method and reads like it, one statement per
// step; the comment over a group of statements shows the Python line it performs. The
// steps that other engine modules take the same way are in common/, the layer they share.
#include "common/client.hpp"
#include "common/engine_methods.hpp"
#include "common/imports.hpp"
#include "common/titled_objects.hpp"
#include "module.hpp"

using namespace norv;
using A = Annotation;

namespace {

// --- names ------------------------------------------------------------------------------

const Name n_GitlabMilestoneEngineClient{"GitlabMilestoneEngineClient"};
const Name n_GitlabMilestoneEngine{"GitlabMilestoneEngine"};

const Name n_milestone_name{"milestone_name"};
const Name n_milestone_content{"milestone_content"};

const Name n_create_milestone{"create_milestone"};
const Name n_update_milestone{"update_milestone"};
const Name n_get_milestone{"get_milestone"};
const Name n_delete_milestone{"delete_milestone"};
const Name n_on_milestone_validated{"on_milestone_validated"};

const Name n_get_milestone_id_from_name{"get_milestone_id_from_name"};
const Name n_get_milestone_branch_name{"get_milestone_branch_name"};
const Name n_get_milestone_mr_name{"get_milestone_mr_name"};
const Name n_create_branch{"create_branch"};
const Name n_create_merge_request{"create_merge_request"};

const Name s_milestones{"/milestones"};
const Name s_milestones_slash{"/milestones/"};
const Name s_activate{"activate"};

// --- GitlabMilestoneEngineClient ---------------------------------------------------------

// A milestone: found by title with get_milestone_id_from_name, below "/milestones", opened
// again with the state event "activate".
const common::ObjectKind milestones{n_get_milestone_id_from_name, s_milestones, s_milestones_slash, s_activate};

Ref create_milestone(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], milestone_name = f[2], milestone_content = f[3];
    // project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
    Ref project_id = common::project_id_of(self, project_name);
    // target_branch = self.get_default_branch_from_name(self.api_endpoint, self.api_token, project_id)
    Ref target_branch = common::look_up(self, common::n_get_default_branch_from_name, self, {project_id});
    // milestone_endpoint = f"{self.api_endpoint}/projects/{project_id}/milestones"
    Ref milestone_endpoint = common::collection_url(milestones, self, project_id);
    // payload = {"title": milestone_name, "description": milestone_content}
    Ref payload = common::title_and_description(milestone_name, milestone_content);
    // response = requests.post(milestone_endpoint, headers=self.api_headers, data=payload,
    //                          timeout=self.api_timeout)
    // self.check_response(response)
    Ref response = common::send_form(f.globals(), common::n_post, self, milestone_endpoint, payload);
    // milestone_id = response.json()["id"]
    Method json(response, common::n_json_method);
    Ref answer = json({});
    Ref milestone_id = getitem(answer, common::k_id);
    // self.get_milestone_id_from_name.cache_clear()
    common::clear_ids(milestones, self);
    // self.create_branch(project_id, self.get_milestone_branch_name(milestone_name), target_branch)
    Method create_branch(self, n_create_branch);
    Method branch_name(self, n_get_milestone_branch_name);
    Ref milestone_branch = branch_name({milestone_name});
    create_branch({project_id, milestone_branch, target_branch});
    // self.create_merge_request(project_id, self.get_milestone_mr_name(milestone_name),
    //                           self.get_milestone_branch_name(milestone_name), target_branch, milestone_id)
    Method create_merge_request(self, n_create_merge_request);
    Method mr_name(self, n_get_milestone_mr_name);
    Ref merge_request_name = mr_name({milestone_name});
    Method branch_name_again(self, n_get_milestone_branch_name);
    Ref source_branch = branch_name_again({milestone_name});
    create_merge_request({project_id, merge_request_name, source_branch, target_branch, milestone_id});
    return Ref::borrow(none());
}

// update_milestone, get_milestone: the steps of any object kept by title
// (common/titled_objects.hpp)

// self.delete_branch(project_id, self.get_milestone_branch_name(milestone_name))
void delete_milestone_branch(Borrowed self, Borrowed project_id, Borrowed milestone_name, Borrowed) {
    common::delete_branch_named(self, project_id, n_get_milestone_branch_name, {milestone_name});
}

// delete_milestone: the DELETE of any object kept by title, then the milestone's branch

Ref on_milestone_validated(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], milestone_name = f[2];
    Ref project_id = common::project_id_of(self, project_name);
    // merge_request_name = self.get_milestone_mr_name(milestone_name)
    Method mr_name(self, n_get_milestone_mr_name);
    Ref merge_request_name = mr_name({milestone_name});
    // if commits: self.merge_merge_request(...) else: the milestone's branch is deleted
    if (!common::merge_if_committed(self, project_id, merge_request_name)) {
        delete_milestone_branch(self, project_id, milestone_name, none());
    }
    return Ref::borrow(none());
}

const FunctionDef def_create_milestone{"create_milestone",
                                       {"self", "project_name", "milestone_name", "milestone_content"},
                                       nullptr,
                                       nullptr,
                                       create_milestone};
const FunctionDef def_update_milestone{"update_milestone",
                                       {"self", "project_name", "milestone_name", "milestone_content", "state_event"},
                                       nullptr,
                                       "kwargs",
                                       common::update_object<milestones>};
const FunctionDef def_get_milestone{
    "get_milestone", {"self", "project_name", "milestone_name"}, nullptr, nullptr, common::read_object<milestones>};
const FunctionDef def_delete_milestone{"delete_milestone",
                                       {"self", "project_name", "milestone_name"},
                                       nullptr,
                                       nullptr,
                                       common::delete_object<milestones, delete_milestone_branch>};
const FunctionDef def_on_milestone_validated{
    "on_milestone_validated", {"self", "project_name", "milestone_name"}, nullptr, nullptr, on_milestone_validated};

const Name doc_create_milestone{
    "Create milestone page, with its branch and merge request\n\n        Args:\n            project_name: Project "
    "name\n            milestone_name: document id\n            milestone_content: database content\n        "};
const Name doc_update_milestone{
    "Update milestone page\n\n        Args:\n            project_name: Project name\n            milestone_name: "
    "document id\n            milestone_content: database content\n            state_event: change event, should "
    "be one of \"close\", \"activate\"\n        "};
const Name doc_on_milestone_validated{
    "Some cleanse should be done when milestone is validated\n\n        Args:\n            project_name: Project "
    "Name\n            milestone_name: Milestone Name\n        "};

// --- GitlabMilestoneEngine ---------------------------------------------------------------

// state_map = {("closed", "opened"): "activate", ("opened", "closed"): "close"}, made afresh
// by each `update`
Ref milestone_state_map(Borrowed) {
    Ref state_map = new_dict();
    Ref reopening = new_tuple({common::s_closed, common::s_opened});
    setitem(state_map, reopening, s_activate);
    Ref closing = new_tuple({common::s_opened, common::s_closed});
    setitem(state_map, closing, common::s_close);
    return state_map;
}

// The six class methods over the milestone client (common/engine_methods.hpp): a document is
// the milestone titled doc_dict["name"] in the project doc_dict["target"], its fields stored
// as the milestone's description.
const common::EngineKind milestone_engine{
    .identity = {&common::k_target, &common::k_name},
    .create = n_create_milestone,
    .create_keys = {&common::k_target, &common::k_name},
    .read = n_get_milestone,
    .write = n_update_milestone,
    .remove = n_delete_milestone,
    .on_validated = &n_on_milestone_validated,
    .state_map = milestone_state_map,
};

const Name doc_engine{"Keeps each document as a milestone of a GitLab project"};

// --- the module body ---------------------------------------------------------------------

void body(Module& m) {
    // import json
    common::import_module(m, common::n_json, common::n_json);
    // from typing import Type
    // from functools import lru_cache
    // import urllib.parse
    // import requests
    // from norv_engine import BaseDocument
    common::import_engine_basics(m);
    // from norv_quib_engine_gitlab.engine import GitlabEngineParam, GitlabEngineClient, GitlabEngine
    common::import_base_engine(m);

    // class GitlabMilestoneEngineClient(GitlabEngineClient):
    Ref client_base = m.global(common::n_GitlabEngineClient);
    build_class(m, n_GitlabMilestoneEngineClient, {client_base}, {}, [](ClassBody& b) {
        b.def(def_create_milestone, {},
              {A::str(common::n_project_name), A::str(n_milestone_name), A::str(n_milestone_content)},
              doc_create_milestone);
        Ref defaults = new_tuple({common::s_empty});
        b.def(def_update_milestone, defaults,
              {A::str(common::n_project_name), A::str(n_milestone_name), A::str(n_milestone_content),
               A::str(common::n_state_event)},
              doc_update_milestone);
        b.def(def_get_milestone, {}, {A::str(common::n_project_name), A::str(n_milestone_name)}, {});
        b.def(def_delete_milestone, {}, {A::str(common::n_project_name), A::str(n_milestone_name)}, {});
        b.def(def_on_milestone_validated, {}, {A::str(common::n_project_name), A::str(n_milestone_name)},
              doc_on_milestone_validated);
    });

    // class GitlabMilestoneEngine(GitlabEngine):
    Ref engine_base = m.global(common::n_GitlabEngine);
    build_class(m, n_GitlabMilestoneEngine, {engine_base}, doc_engine, [](ClassBody& b) {
        common::engine_class_body<milestone_engine>(b, "gitlab_milestone", n_GitlabMilestoneEngineClient);
    });
}

}  // namespace

NORV_MODULE(ostrel, body)
