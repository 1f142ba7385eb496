// norv_quib_engine_gitlab.fennick: documents kept as notes inside the discussions of GitLab
// issues.
//
// Each function below stands for one Python method and reads like it, one statement per
// step; the comment over a group of statements shows the Python line it performs. The
// steps that other engine modules take the same way are in common/, the layer they share.
#include "common/client.hpp"
#include "common/engine_methods.hpp"
#include "common/imports.hpp"
#include "common/quick_actions.hpp"
#include "module.hpp"

using namespace norv;

namespace {

// --- names ------------------------------------------------------------------------------

using common::n_discussion_id;
using common::n_parent_name;
using common::n_project_name;

const Name n_GitlabDiscussionNoteEngineClient{"GitlabDiscussionNoteEngineClient"};
const Name n_GitlabIssueDiscussionNoteEngineClient{"GitlabIssueDiscussionNoteEngineClient"};
const Name n_GitlabDiscussionNoteEngine{"GitlabDiscussionNoteEngine"};
const Name n_GitlabIssueDiscussionNoteEngine{"GitlabIssueDiscussionNoteEngine"};

const Name n_note_id{"note_id"};
const Name n_note_content{"note_content"};

const Name n_create_note{"create_note"};
const Name n_update_note{"update_note"};
const Name n_get_note{"get_note"};
const Name n_delete_note{"delete_note"};

const Name s_notes{"/notes"};
const Name k_turn_id{"turn_id"};

// --- GitlabDiscussionNoteEngineClient ----------------------------------------------------

// The layer declares the note methods; each kind of parent fills them in.
const FunctionDef def_base_create_note{
    "create_note", {"self", "project_name", "parent_name", "discussion_id", "note_content"}, nullptr, nullptr, nullptr};
const FunctionDef def_base_get_note{
    "get_note", {"self", "project_name", "parent_name", "discussion_id", "note_id"}, nullptr, nullptr, nullptr};
const FunctionDef def_base_update_note{
    "update_note",
    {"self", "project_name", "parent_name", "discussion_id", "note_id", "note_content"},
    nullptr,
    nullptr,
    nullptr};

const Name doc_create_note{
    "Create note page\n\n        Args:\n            project_name: Project name\n            parent_name: Parent name "
    "which could hold the note\n            discussion_id: Discussion ID\n            note_content: database "
    "content\n        "};
const Name doc_get_note{
    "Get the text of a note\n\n        Args:\n            project_name: Project name\n            parent_name: "
    "Parent name which could hold the note\n            discussion_id: Discussion ID\n            note_id: Note "
    "ID\n        "};
const Name doc_update_note{
    "Update Note\n\n        Args:\n            project_name: Project name\n            parent_name: Parent name "
    "which could hold the note\n            discussion_id: Discussion ID\n            note_id: Note ID\n          "
    "  note_content: Note content\n        "};

// --- GitlabIssueDiscussionNoteEngineClient -----------------------------------------------

// f"{self.api_endpoint}/projects/{project_id}/issues/{issue_iid}/discussions/{quote(discussion_id)}/notes"
// followed by f"/{quote(note_id)}" for one note
Ref note_url(Borrowed self, Borrowed project_id, Borrowed issue_iid, Borrowed discussion_id, Borrowed note_id) {
    Ref endpoint = getattr(self, common::n_api_endpoint);
    Ref discussion = common::discussion_url(endpoint, project_id, issue_iid, discussion_id);
    if (!note_id) return text({discussion, s_notes});
    Ref note = common::path_segment(note_id);
    return text({discussion, common::s_notes_slash, note});
}

Ref create_note(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], parent_name = f[2], discussion_id = f[3], note_content = f[4];
    common::refuse_quick_actions(note_content);
    Ref project_id = common::project_id_of(self, project_name);
    Ref issue_iid = common::issue_iid_of(f.globals(), self, project_id, parent_name);
    Ref url = note_url(self, project_id, issue_iid, discussion_id, {});
    // payload = {"body": note_content}
    Ref payload = common::form(common::k_body, note_content);
    // response = requests.post(note_url, headers=self.api_headers, data=payload, timeout=self.api_timeout)
    // self.check_response(response)
    Ref response = common::send_form(f.globals(), common::n_post, self, url, payload);
    // return response.json()
    Method json(response, common::n_json_method);
    return json({});
}

Ref update_note(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], parent_name = f[2], discussion_id = f[3], note_id = f[4],
             note_content = f[5];
    common::refuse_quick_actions(note_content);
    Ref project_id = common::project_id_of(self, project_name);
    Ref issue_iid = common::issue_iid_of(f.globals(), self, project_id, parent_name);
    Ref url = note_url(self, project_id, issue_iid, discussion_id, note_id);
    // payload = {"body": note_content}
    Ref payload = common::form(common::k_body, note_content);
    // response = requests.put(note_url, headers=self.api_headers, data=payload, timeout=self.api_timeout)
    // self.check_response(response)
    Ref response = common::send_form(f.globals(), common::n_put, self, url, payload);
    return Ref::borrow(none());
}

Ref get_note(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], parent_name = f[2], discussion_id = f[3], note_id = f[4];
    Ref project_id = common::project_id_of(self, project_name);
    Ref issue_iid = common::issue_iid_of(f.globals(), self, project_id, parent_name);
    Ref url = note_url(self, project_id, issue_iid, discussion_id, note_id);
    // response = requests.get(note_url, headers=self.api_headers, timeout=self.api_timeout)
    // if response.status_code == 200: return response.json()["body"]
    Ref body = common::read_member(f.globals(), self, url, common::k_body, issue_iid);
    if (body) return body;
    // return ""
    return Ref::borrow(common::s_empty);
}

Ref delete_note(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], parent_name = f[2], discussion_id = f[3], note_id = f[4];
    Ref project_id = common::project_id_of(self, project_name);
    Ref issue_iid = common::issue_iid_of(f.globals(), self, project_id, parent_name);
    Ref url = note_url(self, project_id, issue_iid, discussion_id, note_id);
    // response = requests.delete(note_url, headers=self.api_headers, timeout=self.api_timeout)
    // if 200 <= response.status_code < 300: return True
    if (common::deleted(f.globals(), self, url, issue_iid)) return Ref::borrow(py_true());
    // return False
    return Ref::borrow(py_false());
}

const FunctionDef def_create_note{"create_note",
                                  {"self", "project_name", "parent_name", "discussion_id", "note_content"},
                                  nullptr,
                                  nullptr,
                                  create_note};
const FunctionDef def_update_note{"update_note",
                                  {"self", "project_name", "parent_name", "discussion_id", "note_id", "note_content"},
                                  nullptr,
                                  nullptr,
                                  update_note};
const FunctionDef def_get_note{
    "get_note", {"self", "project_name", "parent_name", "discussion_id", "note_id"}, nullptr, nullptr, get_note};
const FunctionDef def_delete_note{
    "delete_note", {"self", "project_name", "parent_name", "discussion_id", "note_id"}, nullptr, nullptr, delete_note};

// --- GitlabIssueDiscussionNoteEngine -----------------------------------------------------

// The six class methods over the note client (common/engine_methods.hpp): a document is the note
// doc_dict["turn_id"] of the discussion doc_dict["dialog_id"] on the issue titled
// doc_dict["mission"] in the project doc_dict["target"], and its one field "body" is the
// note's text; create answers the identifier of the note GitLab made.
const common::EngineKind note_engine{
    .identity = {&common::k_target, &common::k_mission, &common::k_dialog_id, &k_turn_id},
    .create = n_create_note,
    .create_keys = {&common::k_target, &common::k_mission, &common::k_dialog_id, &common::k_body},
    .read = n_get_note,
    .write = n_update_note,
    .remove = n_delete_note,
    .text_key = &common::k_body,
    .created_key = &k_turn_id,
};

const Name doc_note_engine_layer{""};
const Name doc_note_engine{"NORV Document Engine based on Gitlab Note Pages with Issue and Discussion as parent\n    "};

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

    // class GitlabDiscussionNoteEngineClient(GitlabEngineClient):
    Ref client_base = m.global(common::n_GitlabEngineClient);
    build_class(m, n_GitlabDiscussionNoteEngineClient, {client_base}, {}, [](ClassBody& b) {
        b.def(def_base_create_note, {},
              {A::str(n_project_name), A::str(n_parent_name), A::str(n_discussion_id), A::str(n_note_content)},
              doc_create_note);
        b.def(def_base_get_note, {},
              {A::str(n_project_name), A::str(n_parent_name), A::str(n_discussion_id), A::integer(n_note_id)},
              doc_get_note);
        b.def(def_base_update_note, {},
              {A::str(n_project_name), A::str(n_parent_name), A::str(n_discussion_id), A::integer(n_note_id),
               A::str(n_note_content)},
              doc_update_note);
    });

    // class GitlabIssueDiscussionNoteEngineClient(GitlabDiscussionNoteEngineClient):
    Ref issue_client_base = m.global(n_GitlabDiscussionNoteEngineClient);
    build_class(m, n_GitlabIssueDiscussionNoteEngineClient, {issue_client_base}, {}, [](ClassBody& b) {
        b.def(def_create_note, {},
              {A::str(n_project_name), A::str(n_parent_name), A::str(n_discussion_id), A::str(n_note_content)}, {});
        b.def(def_update_note, {},
              {A::str(n_project_name), A::str(n_parent_name), A::str(n_discussion_id), A::integer(n_note_id),
               A::str(n_note_content)},
              {});
        b.def(def_get_note, {},
              {A::str(n_project_name), A::str(n_parent_name), A::str(n_discussion_id), A::integer(n_note_id)}, {});
        b.def(def_delete_note, {},
              {A::str(n_project_name), A::str(n_parent_name), A::str(n_discussion_id), A::integer(n_note_id)}, {});
    });

    // class GitlabDiscussionNoteEngine(GitlabEngine):
    Ref engine_layer_base = m.global(common::n_GitlabEngine);
    build_class(m, n_GitlabDiscussionNoteEngine, {engine_layer_base}, doc_note_engine_layer, [](ClassBody&) {});

    // class GitlabIssueDiscussionNoteEngine(GitlabDiscussionNoteEngine):
    Ref engine_class_base = m.global(n_GitlabDiscussionNoteEngine);
    build_class(m, n_GitlabIssueDiscussionNoteEngine, {engine_class_base}, doc_note_engine, [](ClassBody& b) {
        common::engine_class_body<note_engine>(b, "gitlab_issue_discussion_note",
                                               n_GitlabIssueDiscussionNoteEngineClient);
    });
}

}  // namespace

NORV_MODULE(fennick, body)
