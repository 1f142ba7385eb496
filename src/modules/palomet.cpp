// norv_quib_engine_gitlab.palomet: documents kept as discussions on GitLab issues, read and
// written through the discussion's first note.
//
// Each function below stands for one Python method and reads like it, one statement per
// step; the comment over a group of statements shows the Python line it performs. The
// steps that other engine modules take the same way are in common/, the layer they share.
#include "common/client.hpp"
#include "common/engine_methods.hpp"
#include "common/imports.hpp"
#include "module.hpp"

using namespace norv;

namespace {

// --- names ------------------------------------------------------------------------------

using common::n_discussion_id;
using common::n_parent_name;
using common::n_project_name;

const Name n_GitlabDiscussionEngineClient{"GitlabDiscussionEngineClient"};
const Name n_GitlabIssueDiscussionEngineClient{"GitlabIssueDiscussionEngineClient"};
const Name n_GitlabDiscussionEngine{"GitlabDiscussionEngine"};
const Name n_GitlabIssueDiscussionEngine{"GitlabIssueDiscussionEngine"};

const Name n_project_id{"project_id"};
const Name n_issue_iid{"issue_iid"};
const Name n_discussion_content{"discussion_content"};

const Name n_get_discussion_note_id{"get_discussion_note_id"};
const Name n_create_discussion{"create_discussion"};
const Name n_update_discussion{"update_discussion"};
const Name n_get_discussion{"get_discussion"};
const Name n_delete_discussion{"delete_discussion"};

const Name s_discussions{"/discussions"};
const Name n_lookup_timeout{"lookup_timeout"};
const Name n_check_lookup_response{"check_lookup_response"};
const Name h_authorization{"Authorization"};
const Name s_bearer{"Bearer "};
const Name k_notes{"notes"};

const Int i_0{0};
const Int i_2048{2048};

const KwNames kw_maxsize{"maxsize"};

// --- GitlabDiscussionEngineClient --------------------------------------------------------

// Declared here, each with its documentation text, and filled in by each kind of parent.
const FunctionDef def_layer_create_discussion{
    "create_discussion", {"self", "project_name", "parent_name", "discussion_content"}, nullptr, nullptr, nullptr};
const FunctionDef def_layer_get_discussion{
    "get_discussion", {"self", "project_name", "parent_name", "discussion_id"}, nullptr, nullptr, nullptr};
const FunctionDef def_layer_update_discussion{
    "update_discussion",
    {"self", "project_name", "parent_name", "discussion_id", "discussion_content"},
    nullptr,
    nullptr,
    nullptr};

const Name doc_create_discussion{
    "Create discussion page\n\n        Args:\n            project_name: Project name\n            parent_name: "
    "Parent name which could hold the discussion\n            discussion_content: database content\n        "};
const Name doc_get_discussion{
    "Get discussion content\n\n        Args:\n            project_name: Project name\n            parent_name: "
    "Parent name which could hold the discussion\n            discussion_id: Discussion ID\n        "};
const Name doc_update_discussion{
    "Update discussion\n\n        Args:\n            project_name: Project name\n            parent_name: Parent "
    "name which could hold the discussion\n            discussion_id: Discussion ID\n            "
    "discussion_content: Discussion Content\n        "};

// --- GitlabIssueDiscussionEngineClient ---------------------------------------------------

// response.json()["notes"][0][key]
Ref first_note_field(Borrowed response, Borrowed key) {
    Method json(response, common::n_json_method);
    Ref answer = json({});
    Ref notes = getitem(answer, k_notes);
    Ref first_note = getitem(notes, i_0);
    return getitem(first_note, key);
}

// The look-up has no instance: it asks the client class for the timeout that the base
// module's own look-ups take for this GitLab and token, and for the error of a failed answer,
// which it raises rather than keep None for a discussion that may well be there.
Ref get_discussion_note_id(const Frame& f) {
    Borrowed cls = f[0], api_endpoint = f[1], api_token = f[2], project_id = f[3], issue_iid = f[4],
             discussion_id = f[5];
    // headers = {"Authorization": f"Bearer {api_token}"}
    Ref headers = new_dict();
    Ref credentials = text({s_bearer, api_token});
    setitem(headers, h_authorization, credentials);
    // response = requests.get(<the discussion's URL>, headers=headers,
    //                         timeout=cls.lookup_timeout(api_endpoint, api_token))
    Ref requests = load_global(f.globals(), common::n_requests);
    Ref get = getattr(requests, common::n_get);
    Ref url = common::discussion_url(api_endpoint, project_id, issue_iid, discussion_id);
    Method lookup_timeout(cls, n_lookup_timeout);
    Ref timeout = lookup_timeout({api_endpoint, api_token});
    Ref response = call(get, {url, headers, timeout}, common::kw_headers_timeout);
    // status_code = response.status_code
    // if status_code == 200: return response.json()["notes"][0]["id"]
    Ref status_code = getattr(response, common::n_status_code);
    Ref found = compare(status_code, common::i_200, Py_EQ);
    if (truth(found)) return first_note_field(response, common::k_id);
    // if status_code >= 400 and status_code != 404: cls.check_lookup_response(response, api_token)
    if (common::refused(status_code)) {
        Method check_lookup_response(cls, n_check_lookup_response);
        check_lookup_response({response, api_token});
    }
    // return None
    return Ref::borrow(none());
}

Ref create_discussion(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], parent_name = f[2], discussion_content = f[3];
    Ref project_id = common::project_id_of(self, project_name);
    Ref issue_iid = common::issue_iid_of(f.globals(), self, project_id, parent_name);
    // discussions_url = f"{self.api_endpoint}/projects/{project_id}/issues/{issue_iid}/discussions"
    Ref endpoint = getattr(self, common::n_api_endpoint);
    Ref discussions_url =
        text({endpoint, common::s_projects, project_id, common::s_issues_slash, issue_iid, s_discussions});
    Ref payload = common::form(common::k_body, discussion_content);
    // response = requests.post(discussions_url, headers=self.api_headers, data=payload, timeout=self.api_timeout)
    // self.check_response(response)
    Ref response = common::send_form(f.globals(), common::n_post, self, discussions_url, payload);
    // return response.json()
    Method json(response, common::n_json_method);
    return json({});
}

Ref update_discussion(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], parent_name = f[2], discussion_id = f[3], discussion_content = f[4];
    Ref project_id = common::project_id_of(self, project_name);
    Ref issue_iid = common::issue_iid_of(f.globals(), self, project_id, parent_name);
    // note_id = self.get_discussion_note_id(self.api_endpoint, self.api_token, project_id, issue_iid, discussion_id)
    Ref note_id = common::look_up(self, n_get_discussion_note_id, self, {project_id, issue_iid, discussion_id});
    // note_url = f"{<the discussion's URL>}/notes/{note_id}"
    Ref endpoint = getattr(self, common::n_api_endpoint);
    Ref discussion = common::discussion_url(endpoint, project_id, issue_iid, discussion_id);
    Ref note_url = text({discussion, common::s_notes_slash, note_id});
    Ref payload = common::form(common::k_body, discussion_content);
    // response = requests.put(note_url, headers=self.api_headers, data=payload, timeout=self.api_timeout)
    // self.check_response(response)
    Ref response = common::send_form(f.globals(), common::n_put, self, note_url, payload);
    return Ref::borrow(none());
}

// The read of one discussion, by get_discussion and delete_discussion (self, project_name,
// parent_name, discussion_id):
//     project_id = ...; issue_iid = ...
//     discussion = <the discussion's URL>
//     response = requests.get(discussion, headers=self.api_headers, timeout=self.api_timeout)
//     status_code = response.status_code
struct DiscussionRead {
    Ref issue_iid;
    Ref discussion;
    Ref response;
    Ref status_code;
};

DiscussionRead read_one_discussion(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], parent_name = f[2], discussion_id = f[3];
    Ref project_id = common::project_id_of(self, project_name);
    Ref issue_iid = common::issue_iid_of(f.globals(), self, project_id, parent_name);
    Ref endpoint = getattr(self, common::n_api_endpoint);
    Ref discussion = common::discussion_url(endpoint, project_id, issue_iid, discussion_id);
    Ref response = common::send(f.globals(), common::n_get, self, discussion);
    Ref status_code = getattr(response, common::n_status_code);
    return {std::move(issue_iid), std::move(discussion), std::move(response), std::move(status_code)};
}

Ref get_discussion(const Frame& f) {
    Borrowed self = f[0];
    DiscussionRead read = read_one_discussion(f);
    // if status_code == 200: return response.json()["notes"][0]["body"]
    Ref found = compare(read.status_code, common::i_200, Py_EQ);
    if (truth(found)) return first_note_field(read.response, common::k_body);
    // if issue_iid is not None and status_code >= 400 and status_code != 404: self.check_response(response)
    common::raise_if_failed(self, read.response, read.status_code, read.issue_iid);
    // return ""
    return Ref::borrow(common::s_empty);
}

// GitLab has no route that deletes a discussion: it goes with its last note, so each of its
// notes is deleted in turn.
Ref delete_discussion(const Frame& f) {
    Borrowed self = f[0];
    DiscussionRead read = read_one_discussion(f);
    // if status_code != 200: <a failed read raises>; return False
    Ref found = compare(read.status_code, common::i_200, Py_EQ);
    if (!truth(found)) {
        common::raise_if_failed(self, read.response, read.status_code, read.issue_iid);
        return Ref::borrow(py_false());
    }
    // for note in response.json()["notes"]:
    Method json(read.response, common::n_json_method);
    Ref answer = json({});
    Ref notes = getitem(answer, k_notes);
    Ref each_note = iter(notes);
    while (Ref note = next(each_note)) {
        // note_url = discussion + "/notes/" + quote(format(note["id"], ""), safe="")
        // (GitLab's own note id: encoded, not checked as a caller's id is)
        Ref note_id = getitem(note, common::k_id);
        Ref note_text = text({note_id});
        Ref segment = quote_segment(note_text);
        Ref note_url = text({read.discussion, common::s_notes_slash, segment});
        // deleted = requests.delete(note_url, headers=self.api_headers, timeout=self.api_timeout)
        // if not 200 <= deleted.status_code < 300: <a failed delete raises>; return False
        if (!common::deleted(f.globals(), self, note_url, read.issue_iid)) return Ref::borrow(py_false());
    }
    // return True
    return Ref::borrow(py_true());
}

const FunctionDef def_get_discussion_note_id{
    "get_discussion_note_id",
    {"cls", "api_endpoint", "api_token", "project_id", "issue_iid", "discussion_id"},
    nullptr,
    nullptr,
    get_discussion_note_id};
const FunctionDef def_create_discussion{"create_discussion",
                                        {"self", "project_name", "parent_name", "discussion_content"},
                                        nullptr,
                                        nullptr,
                                        create_discussion};
const FunctionDef def_update_discussion{"update_discussion",
                                        {"self", "project_name", "parent_name", "discussion_id", "discussion_content"},
                                        nullptr,
                                        nullptr,
                                        update_discussion};
const FunctionDef def_get_discussion{
    "get_discussion", {"self", "project_name", "parent_name", "discussion_id"}, nullptr, nullptr, get_discussion};
const FunctionDef def_delete_discussion{
    "delete_discussion", {"self", "project_name", "parent_name", "discussion_id"}, nullptr, nullptr, delete_discussion};

// --- GitlabIssueDiscussionEngine ---------------------------------------------------------

// The six class methods over the discussion client (common/engine_methods.hpp): a document is the
// discussion doc_dict["dialog_id"] on the issue titled doc_dict["mission"] in the project
// doc_dict["target"], its fields stored as the body of the discussion's first note; create
// answers the identifier of the discussion GitLab made.
const common::EngineKind discussion_engine{
    .identity = {&common::k_target, &common::k_mission, &common::k_dialog_id},
    .create = n_create_discussion,
    .create_keys = {&common::k_target, &common::k_mission},
    .read = n_get_discussion,
    .write = n_update_discussion,
    .remove = n_delete_discussion,
    .created_key = &common::k_dialog_id,
};

const Name doc_issue_discussion_engine{"NORV Document Engine based on Gitlab Discussion Pages\n    "};

// --- the module body ---------------------------------------------------------------------

using A = Annotation;

void body(Module& m) {
    // from typing import Type
    // from functools import lru_cache
    // import urllib.parse
    // import requests
    // from norv_engine import BaseDocument
    // from norv_engine import Engine
    // from norv_quib_engine_gitlab.engine import GitlabEngineParam, GitlabEngineClient, GitlabEngine
    // from norv_quib_engine_gitlab.tolvar import GitlabIssueEngineClient
    common::import_issue_discussion_names(m);

    // class GitlabDiscussionEngineClient(GitlabEngineClient):
    Ref layer_base = m.global(common::n_GitlabEngineClient);
    build_class(m, n_GitlabDiscussionEngineClient, {layer_base}, {}, [](ClassBody& b) {
        b.def(def_layer_create_discussion, {},
              {A::str(n_project_name), A::str(n_parent_name), A::str(n_discussion_content)}, doc_create_discussion);
        b.def(def_layer_get_discussion, {}, {A::str(n_project_name), A::str(n_parent_name), A::str(n_discussion_id)},
              doc_get_discussion);
        b.def(def_layer_update_discussion, {},
              {A::str(n_project_name), A::str(n_parent_name), A::str(n_discussion_id), A::str(n_discussion_content)},
              doc_update_discussion);
    });

    // class GitlabIssueDiscussionEngineClient(GitlabDiscussionEngineClient):
    Ref client_base = m.global(n_GitlabDiscussionEngineClient);
    build_class(m, n_GitlabIssueDiscussionEngineClient, {client_base}, {}, [](ClassBody& b) {
        // @classmethod
        // @lru_cache(maxsize=2048)
        // def get_discussion_note_id(cls, api_endpoint: str, api_token: str, project_id: int, issue_iid: int,
        //                            discussion_id: str) -> int:
        Ref outer = b.classmethod_decorator();
        Ref memo_maker = b.lookup(common::n_lru_cache);
        Ref inner = call(memo_maker, {i_2048}, kw_maxsize);
        Ref annotations =
            b.annotations({A::str(common::n_api_endpoint), A::str(common::n_api_token), A::integer(n_project_id),
                           A::integer(n_issue_iid), A::str(n_discussion_id), A::integer(common::n_return)});
        Ref function = b.make_method(def_get_discussion_note_id, {}, annotations, {});
        Ref memoised = call(inner, {function});
        Ref member = call(outer, {memoised});
        b.set(n_get_discussion_note_id, member);
        b.def(def_create_discussion, {}, {A::str(n_project_name), A::str(n_parent_name), A::str(n_discussion_content)},
              {});
        b.def(def_update_discussion, {},
              {A::str(n_project_name), A::str(n_parent_name), A::str(n_discussion_id), A::str(n_discussion_content)},
              {});
        b.def(def_get_discussion, {}, {A::str(n_project_name), A::str(n_parent_name), A::str(n_discussion_id)}, {});
        b.def(def_delete_discussion, {}, {A::str(n_project_name), A::str(n_parent_name), A::integer(n_discussion_id)},
              {});
    });

    // class GitlabDiscussionEngine(GitlabEngine):
    //     ""
    Ref layer_engine_base = m.global(common::n_GitlabEngine);
    build_class(m, n_GitlabDiscussionEngine, {layer_engine_base}, common::s_empty, [](ClassBody&) {});

    // class GitlabIssueDiscussionEngine(GitlabDiscussionEngine):
    Ref engine_base = m.global(n_GitlabDiscussionEngine);
    build_class(m, n_GitlabIssueDiscussionEngine, {engine_base}, doc_issue_discussion_engine, [](ClassBody& b) {
        common::engine_class_body<discussion_engine>(b, "gitlab_issue_discussion", n_GitlabIssueDiscussionEngineClient);
    });
}

}  // namespace

NORV_MODULE(palomet, body)
