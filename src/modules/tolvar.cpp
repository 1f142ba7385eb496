// norv_quib_engine_gitlab.tolvar: documents kept as GitLab project issues, plain or placed
// under a milestone with a branch and merge request of their own.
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

const Name n_ostrel_module{"norv_quib_engine_gitlab.ostrel"};
const Name n_GitlabMilestoneEngineClient{"GitlabMilestoneEngineClient"};
const Name n_GitlabIssueEngine{"GitlabIssueEngine"};
const Name n_GitlabSubIssueEngineClient{"GitlabSubIssueEngineClient"};
const Name n_GitlabMilestoneIssueEngineClient{"GitlabMilestoneIssueEngineClient"};
const Name n_GitlabMilestoneIssueEngine{"GitlabMilestoneIssueEngine"};

const Name n_issue_name{"issue_name"};
const Name n_issue_content{"issue_content"};

const Name n_create_issue{"create_issue"};
const Name n_update_issue{"update_issue"};
const Name n_get_issue{"get_issue"};
const Name n_delete_issue{"delete_issue"};
const Name n_on_issue_validated{"on_issue_validated"};
const Name n_create_sub_issue{"create_sub_issue"};
const Name n_state_map{"state_map"};

const Name n_get_milestone_id_from_name{"get_milestone_id_from_name"};
const Name n_get_issue_branch_name{"get_issue_branch_name"};
const Name n_get_issue_mr_name{"get_issue_mr_name"};
const Name n_get_milestone_branch_name{"get_milestone_branch_name"};
const Name n_create_branch{"create_branch"};
const Name n_create_merge_request{"create_merge_request"};

const Name s_issues{"/issues"};
const Name s_milestone_prefix{"Milestone "};
const Name s_not_on_project{" cannot be found on Project "};
const Name k_milestone_id{"milestone_id"};
const Name k_iid{"iid"};
const Name k_campaign{"campaign"};
const Name s_reopen{"reopen"};

// --- GitlabIssueEngineClient -------------------------------------------------------------

// An issue: found by title with get_issue_iid_from_name, below "/issues", opened again with
// the state event "reopen".
const common::ObjectKind issues{common::n_get_issue_iid_from_name, s_issues, common::s_issues_slash, s_reopen};

Ref create_issue(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], issue_name = f[2], issue_content = f[3];
    Ref project_id = common::project_id_of(self, project_name);
    // issue_endpoint = f"{self.api_endpoint}/projects/{project_id}/issues"
    Ref issue_endpoint = common::collection_url(issues, self, project_id);
    // payload = {"title": issue_name, "description": issue_content}
    Ref payload = common::title_and_description(issue_name, issue_content);
    // response = requests.post(issue_endpoint, headers=self.api_headers, data=payload,
    //                          timeout=self.api_timeout)
    // self.check_response(response)
    Ref response = common::send_form(f.globals(), common::n_post, self, issue_endpoint, payload);
    // self.get_issue_iid_from_name.cache_clear()
    common::clear_ids(issues, self);
    return Ref::borrow(none());
}

// update_issue, get_issue, delete_issue: the steps of any object kept by title
// (common/titled_objects.hpp)

// self.delete_branch(project_id, self.get_issue_branch_name(issue_name, issue_iid))
void delete_issue_branch(Borrowed self, Borrowed project_id, Borrowed issue_name, Borrowed issue_iid) {
    common::delete_branch_named(self, project_id, n_get_issue_branch_name, {issue_name, issue_iid});
}

Ref on_issue_validated(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], issue_name = f[2];
    Ref project_id = common::project_id_of(self, project_name);
    Ref issue_iid = common::id_of(issues, self, project_id, issue_name);
    // merge_request_name = self.get_issue_mr_name(issue_name, issue_iid)
    Method mr_name(self, n_get_issue_mr_name);
    Ref merge_request_name = mr_name({issue_name, issue_iid});
    // if commits: self.merge_merge_request(...) else: the issue's branch is deleted
    if (!common::merge_if_committed(self, project_id, merge_request_name)) {
        delete_issue_branch(self, project_id, issue_name, issue_iid);
    }
    return Ref::borrow(none());
}

const FunctionDef def_create_issue{
    "create_issue", {"self", "project_name", "issue_name", "issue_content"}, nullptr, "kwargs", create_issue};
const FunctionDef def_update_issue{"update_issue",
                                   {"self", "project_name", "issue_name", "issue_content", "state_event"},
                                   nullptr,
                                   "kwargs",
                                   common::update_object<issues>};
const FunctionDef def_get_issue{
    "get_issue", {"self", "project_name", "issue_name"}, nullptr, "kwargs", common::read_object<issues>};
const FunctionDef def_delete_issue{"delete_issue",
                                   {"self", "project_name", "issue_name"},
                                   nullptr,
                                   "kwargs",
                                   common::delete_object<issues, common::nothing_after_delete>};
const FunctionDef def_on_issue_validated{
    "on_issue_validated", {"self", "project_name", "issue_name"}, nullptr, nullptr, on_issue_validated};

const Name doc_create_issue{
    "Create issue page\n\n        Args:\n            project_name: Project name\n            issue_name: Issue "
    "Name\n            issue_content: database content\n        "};
const Name doc_update_issue{
    "Update issue page\n\n        Args:\n            project_name: Project name\n            issue_name: document "
    "id\n            issue_content: database content\n            state_event: change event, should be one of "
    "\"close\", \"reopen\"\n        "};
const Name doc_on_issue_validated{
    "Some cleanse should be done when issue is validated\n\n        Args:\n            project_name: Project "
    "Name\n            issue_name: Issue Name\n        "};

// --- GitlabIssueEngine -------------------------------------------------------------------

// state_map, read on the class where `update` uses it: cls.state_map
Ref class_state_map(Borrowed cls) { return getattr(cls, n_state_map); }

// The six class methods over the issue client (common/engine_methods.hpp): a document is the issue
// titled doc_dict["name"] in the project doc_dict["target"], its fields stored as the
// issue's description.
const common::EngineKind issue_engine{
    .identity = {&common::k_target, &common::k_name},
    .create = n_create_issue,
    .create_keys = {&common::k_target, &common::k_name},
    .read = n_get_issue,
    .write = n_update_issue,
    .remove = n_delete_issue,
    .on_validated = &n_on_issue_validated,
    .state_map = class_state_map,
};

const Name doc_issue_engine{"NORV Document Engine based on Gitlab Issues\n    "};

// --- GitlabSubIssueEngineClient ----------------------------------------------------------

// create_sub_issue is declared here and filled in by each kind of parent.
const FunctionDef def_sub_create_sub_issue{"create_sub_issue",
                                           {"self", "project_name", "parent_name", "issue_name", "issue_content"},
                                           nullptr,
                                           "kwargs",
                                           nullptr};

const Name doc_sub_issue_client{"Issue management with parent node"};

// --- GitlabMilestoneIssueEngineClient ----------------------------------------------------

Ref create_sub_issue(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], parent_name = f[2], issue_name = f[3], issue_content = f[4];
    Ref project_id = common::project_id_of(self, project_name);
    // milestone_id = GitlabMilestoneEngineClient.get_milestone_id_from_name(
    //     self.api_endpoint, self.api_token, project_id, parent_name)
    Ref milestone_client = load_global(f.globals(), n_GitlabMilestoneEngineClient);
    Ref milestone_id = common::look_up(milestone_client, n_get_milestone_id_from_name, self, {project_id, parent_name});
    // if not milestone_id:
    //     raise ValueError(f"Milestone {parent_name} cannot be found on Project {project_name}")
    if (!truth(milestone_id)) {
        Ref message = text({s_milestone_prefix, parent_name, s_not_on_project, project_name});
        raise_format(PyExc_ValueError, "%U", message.get());
    }
    // issue_endpoint = f"{self.api_endpoint}/projects/{project_id}/issues"
    Ref issue_endpoint = common::collection_url(issues, self, project_id);
    // payload = {"title": issue_name, "description": issue_content, "milestone_id": milestone_id}
    Ref payload = common::title_and_description(issue_name, issue_content);
    setitem(payload, k_milestone_id, milestone_id);
    // response = requests.post(issue_endpoint, headers=self.api_headers, data=payload,
    //                          timeout=self.api_timeout)
    // self.check_response(response)
    Ref response = common::send_form(f.globals(), common::n_post, self, issue_endpoint, payload);
    // issue_iid = response.json()["iid"]
    Method json(response, common::n_json_method);
    Ref answer = json({});
    Ref issue_iid = getitem(answer, k_iid);
    // self.get_issue_iid_from_name.cache_clear()
    common::clear_ids(issues, self);
    // self.create_branch(project_id, self.get_issue_branch_name(issue_name, issue_iid),
    //                    self.get_milestone_branch_name(parent_name))
    Method create_branch(self, n_create_branch);
    Method branch_name(self, n_get_issue_branch_name);
    Ref issue_branch = branch_name({issue_name, issue_iid});
    Method milestone_branch_name(self, n_get_milestone_branch_name);
    Ref milestone_branch = milestone_branch_name({parent_name});
    create_branch({project_id, issue_branch, milestone_branch});
    // self.create_merge_request(project_id, self.get_issue_mr_name(issue_name, issue_iid),
    //                           self.get_issue_branch_name(issue_name, issue_iid),
    //                           self.get_milestone_branch_name(parent_name), milestone_id)
    Method create_merge_request(self, n_create_merge_request);
    Method mr_name(self, n_get_issue_mr_name);
    Ref merge_request_name = mr_name({issue_name, issue_iid});
    Method branch_name_again(self, n_get_issue_branch_name);
    Ref source_branch = branch_name_again({issue_name, issue_iid});
    Method milestone_branch_name_again(self, n_get_milestone_branch_name);
    Ref target_branch = milestone_branch_name_again({parent_name});
    create_merge_request({project_id, merge_request_name, source_branch, target_branch, milestone_id});
    return Ref::borrow(none());
}

// delete_issue: the DELETE of any object kept by title, then the issue's branch

const FunctionDef def_create_sub_issue{"create_sub_issue",
                                       {"self", "project_name", "parent_name", "issue_name", "issue_content"},
                                       nullptr,
                                       "kwargs",
                                       create_sub_issue};
const FunctionDef def_milestone_delete_issue{"delete_issue",
                                             {"self", "project_name", "issue_name"},
                                             nullptr,
                                             "kwargs",
                                             common::delete_object<issues, delete_issue_branch>};

const Name doc_milestone_issue_client{"Issue management with Milestone as parent node"};

// --- GitlabMilestoneIssueEngine ----------------------------------------------------------

// create, over the milestone issue client: an issue placed under the milestone titled
// db_content["campaign"]
//     db_con.create_sub_issue(db_content["target"], db_content["campaign"], db_content["name"],
//                             cls.db_to_content(document_class, db_content))
const common::EngineKind milestone_issue_engine =
    common::created_with(issue_engine, n_create_sub_issue, {&common::k_target, &k_campaign, &common::k_name});

const Name doc_milestone_issue_engine{"NORV Document Engine based on Gitlab Issues with parents\n    "};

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
    // from norv_quib_engine_gitlab.ostrel import GitlabMilestoneEngineClient
    common::from_import(m, n_ostrel_module, {n_GitlabMilestoneEngineClient});

    // class GitlabIssueEngineClient(GitlabEngineClient):
    Ref client_base = m.global(common::n_GitlabEngineClient);
    build_class(m, common::n_GitlabIssueEngineClient, {client_base}, {}, [](ClassBody& b) {
        b.def(def_create_issue, {}, {A::str(common::n_project_name), A::str(n_issue_name), A::str(n_issue_content)},
              doc_create_issue);
        Ref defaults = new_tuple({common::s_empty});
        b.def(def_update_issue, defaults,
              {A::str(common::n_project_name), A::str(n_issue_name), A::str(n_issue_content),
               A::str(common::n_state_event)},
              doc_update_issue);
        b.def(def_get_issue, {}, {A::str(common::n_project_name), A::str(n_issue_name)}, {});
        b.def(def_delete_issue, {}, {A::str(common::n_project_name), A::str(n_issue_name)}, {});
        b.def(def_on_issue_validated, {}, {A::str(common::n_project_name), A::str(n_issue_name)},
              doc_on_issue_validated);
    });

    // class GitlabIssueEngine(GitlabEngine):
    Ref engine_base = m.global(common::n_GitlabEngine);
    build_class(m, n_GitlabIssueEngine, {engine_base}, doc_issue_engine, [](ClassBody& b) {
        common::engine_attributes(b, "gitlab_issue", common::n_GitlabIssueEngineClient);
        // state_map = {("closed", "opened"): "reopen", ("opened", "closed"): "close"}
        Ref state_map = new_dict();
        Ref reopening = new_tuple({common::s_closed, common::s_opened});
        setitem(state_map, reopening, s_reopen);
        Ref closing = new_tuple({common::s_opened, common::s_closed});
        setitem(state_map, closing, common::s_close);
        b.set(n_state_map, state_map);
        common::engine_methods<issue_engine>(b);
    });

    // class GitlabSubIssueEngineClient(GitlabIssueEngineClient):
    Ref sub_client_base = m.global(common::n_GitlabIssueEngineClient);
    build_class(m, n_GitlabSubIssueEngineClient, {sub_client_base}, doc_sub_issue_client, [](ClassBody& b) {
        b.def(def_sub_create_sub_issue, {},
              {A::str(common::n_project_name), A::str(common::n_parent_name), A::str(n_issue_name),
               A::str(n_issue_content)},
              {});
    });

    // class GitlabMilestoneIssueEngineClient(GitlabSubIssueEngineClient):
    Ref milestone_client_base = m.global(n_GitlabSubIssueEngineClient);
    build_class(m, n_GitlabMilestoneIssueEngineClient, {milestone_client_base}, doc_milestone_issue_client,
                [](ClassBody& b) {
                    b.def(def_create_sub_issue, {},
                          {A::str(common::n_project_name), A::str(common::n_parent_name), A::str(n_issue_name),
                           A::str(n_issue_content)},
                          {});
                    b.def(def_milestone_delete_issue, {}, {A::str(common::n_project_name), A::str(n_issue_name)}, {});
                });

    // class GitlabMilestoneIssueEngine(GitlabIssueEngine):
    Ref milestone_engine_base = m.global(n_GitlabIssueEngine);
    build_class(m, n_GitlabMilestoneIssueEngine, {milestone_engine_base}, doc_milestone_issue_engine, [](ClassBody& b) {
        common::engine_attributes(b, "gitlab_milestone_issue", n_GitlabMilestoneIssueEngineClient);
        common::define_create<milestone_issue_engine>(b);
    });
}

}  // namespace

NORV_MODULE(tolvar, body)
