// norv_quib_engine_gitlab.fennick: documents kept as notes inside the discussions of GitLab
// issues.
//
// Each function below stands for one Python method and reads like it, one statement per
// step; the comment over a group of statements shows the Python line it performs.
#include "engine_steps.hpp"
#include "generator.hpp"
#include "module.hpp"
#include "quick_actions.hpp"

using namespace norv;

namespace {

// --- names ------------------------------------------------------------------------------

const Name n_norv_engine{"norv_engine"};
const Name n_Engine{"Engine"};
const Name n_tolvar_module{"norv_quib_engine_gitlab.tolvar"};
const Name n_GitlabIssueEngineClient{"GitlabIssueEngineClient"};
const Name n_GitlabDiscussionNoteEngineClient{"GitlabDiscussionNoteEngineClient"};
const Name n_GitlabIssueDiscussionNoteEngineClient{"GitlabIssueDiscussionNoteEngineClient"};
const Name n_GitlabDiscussionNoteEngine{"GitlabDiscussionNoteEngine"};
const Name n_GitlabIssueDiscussionNoteEngine{"GitlabIssueDiscussionNoteEngine"};

const Name n_project_name{"project_name"};
const Name n_parent_name{"parent_name"};
const Name n_discussion_id{"discussion_id"};
const Name n_note_id{"note_id"};
const Name n_note_content{"note_content"};

const Name n_create_note{"create_note"};
const Name n_update_note{"update_note"};
const Name n_get_note{"get_note"};
const Name n_delete_note{"delete_note"};
const Name n_get{"get"};
const Name n_dict_to_id{"dict_to_id"};

const Name n_api_endpoint{"api_endpoint"};
const Name n_post{"post"};
const Name n_put{"put"};
const Name n_delete{"delete"};
const Name n_status_code{"status_code"};
const Name n_json_method{"json"};

const Name s_projects{"/projects/"};
const Name s_issues{"/issues/"};
const Name s_discussions{"/discussions/"};
const Name s_notes{"/notes"};
const Name s_notes_slash{"/notes/"};
const Name s_empty{""};
const Name k_target{"target"};
const Name k_mission{"mission"};
const Name k_dialog_id{"dialog_id"};
const Name k_turn_id{"turn_id"};
const Name k_body{"body"};
const Name k_id{"id"};
const Name k__id{"_id"};

const Int i_200{200};
const Int i_300{300};

// --- GitlabDiscussionNoteEngineClient ----------------------------------------------------

// The layer declares the note methods; each kind of parent fills them in.
const FunctionDef def_base_create_note{
    "create_note", {"self", "project_name", "parent_name", "discussion_id", "note_content"}, nullptr, nullptr, nullptr};
const FunctionDef def_base_get_note{
    "get_note", {"self", "project_name", "parent_name", "discussion_id", "note_id"}, nullptr, nullptr, nullptr};
const FunctionDef def_base_update_note{"update_note",
                                       {"self", "project_name", "parent_name", "discussion_id", "note_id",
                                        "note_content"},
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
    Ref endpoint = getattr(self, n_api_endpoint);
    Ref endpoint_text = text({endpoint});
    Ref project_text = text({project_id});
    Ref issue_text = text({issue_iid});
    Ref discussion = steps::path_segment(discussion_id);
    if (!note_id) {
        return text(
            {endpoint_text, s_projects, project_text, s_issues, issue_text, s_discussions, discussion, s_notes});
    }
    Ref note = steps::path_segment(note_id);
    return text({endpoint_text, s_projects, project_text, s_issues, issue_text, s_discussions, discussion,
                 s_notes_slash, note});
}

Ref create_note(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], parent_name = f[2], discussion_id = f[3], note_content = f[4];
    quick_actions::refuse_in_note_body(note_content);
    Ref project_id = steps::project_id_of(self, project_name);
    Ref issue_iid = steps::issue_iid_of(f.globals(), self, project_id, parent_name);
    Ref url = note_url(self, project_id, issue_iid, discussion_id, {});
    // payload = {"body": note_content}
    Ref payload = new_dict();
    setitem(payload, k_body, note_content);
    // response = requests.post(note_url, headers=self.api_headers, data=payload, timeout=self.api_timeout)
    // self.check_response(response)
    Ref response = steps::send_form(f.globals(), n_post, self, url, payload);
    // return response.json()
    Method json(response, n_json_method);
    return json({});
}

Ref update_note(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], parent_name = f[2], discussion_id = f[3], note_id = f[4],
             note_content = f[5];
    quick_actions::refuse_in_note_body(note_content);
    Ref project_id = steps::project_id_of(self, project_name);
    Ref issue_iid = steps::issue_iid_of(f.globals(), self, project_id, parent_name);
    Ref url = note_url(self, project_id, issue_iid, discussion_id, note_id);
    // payload = {"body": note_content}
    Ref payload = new_dict();
    setitem(payload, k_body, note_content);
    // response = requests.put(note_url, headers=self.api_headers, data=payload, timeout=self.api_timeout)
    // self.check_response(response)
    Ref response = steps::send_form(f.globals(), n_put, self, url, payload);
    return Ref::borrow(none());
}

Ref get_note(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], parent_name = f[2], discussion_id = f[3], note_id = f[4];
    Ref project_id = steps::project_id_of(self, project_name);
    Ref issue_iid = steps::issue_iid_of(f.globals(), self, project_id, parent_name);
    Ref url = note_url(self, project_id, issue_iid, discussion_id, note_id);
    // response = requests.get(note_url, headers=self.api_headers, timeout=self.api_timeout)
    Ref response = steps::send(f.globals(), n_get, self, url);
    // status_code = response.status_code
    Ref status_code = getattr(response, n_status_code);
    // if status_code == 200: return response.json()["body"]
    Ref found = compare(status_code, i_200, Py_EQ);
    if (truth(found)) {
        Method json(response, n_json_method);
        Ref answer = json({});
        return getitem(answer, k_body);
    }
    // if issue_iid is not None and status_code >= 400 and status_code != 404: self.check_response(response)
    steps::raise_if_failed(self, response, status_code, issue_iid);
    // return ""
    return Ref::borrow(s_empty);
}

Ref delete_note(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], parent_name = f[2], discussion_id = f[3], note_id = f[4];
    Ref project_id = steps::project_id_of(self, project_name);
    Ref issue_iid = steps::issue_iid_of(f.globals(), self, project_id, parent_name);
    Ref url = note_url(self, project_id, issue_iid, discussion_id, note_id);
    // response = requests.delete(note_url, headers=self.api_headers, timeout=self.api_timeout)
    Ref response = steps::send(f.globals(), n_delete, self, url);
    // status_code = response.status_code
    Ref status_code = getattr(response, n_status_code);
    // if 200 <= status_code < 300: return True
    Ref lower = compare(i_200, status_code, Py_LE);
    if (truth(lower)) {
        Ref upper = compare(status_code, i_300, Py_LT);
        if (truth(upper)) return Ref::borrow(py_true());
    }
    // if issue_iid is not None and status_code >= 400 and status_code != 404: self.check_response(response)
    steps::raise_if_failed(self, response, status_code, issue_iid);
    // return False
    return Ref::borrow(py_false());
}

const FunctionDef def_create_note{
    "create_note", {"self", "project_name", "parent_name", "discussion_id", "note_content"}, nullptr, nullptr,
    create_note};
const FunctionDef def_update_note{"update_note",
                                  {"self", "project_name", "parent_name", "discussion_id", "note_id", "note_content"},
                                  nullptr,
                                  nullptr,
                                  update_note};
const FunctionDef def_get_note{
    "get_note", {"self", "project_name", "parent_name", "discussion_id", "note_id"}, nullptr, nullptr, get_note};
const FunctionDef def_delete_note{
    "delete_note", {"self", "project_name", "parent_name", "discussion_id", "note_id"}, nullptr, nullptr,
    delete_note};

// --- GitlabIssueDiscussionNoteEngine -----------------------------------------------------

// db_con.get_note(doc_dict["target"], doc_dict["mission"], doc_dict["dialog_id"], doc_dict["turn_id"])
Ref read_note(Borrowed db_con, Borrowed doc_dict) {
    Method get_note(db_con, n_get_note);
    Ref target = getitem(doc_dict, k_target);
    Ref mission = getitem(doc_dict, k_mission);
    Ref dialog_id = getitem(doc_dict, k_dialog_id);
    Ref turn_id = getitem(doc_dict, k_turn_id);
    return get_note({target, mission, dialog_id, turn_id});
}

// db_con.update_note(doc_dict["target"], doc_dict["mission"], doc_dict["dialog_id"], doc_dict["turn_id"],
//                    values["body"])
void write_note(Borrowed db_con, Borrowed doc_dict, Borrowed values) {
    Method update_note(db_con, n_update_note);
    Ref target = getitem(doc_dict, k_target);
    Ref mission = getitem(doc_dict, k_mission);
    Ref dialog_id = getitem(doc_dict, k_dialog_id);
    Ref turn_id = getitem(doc_dict, k_turn_id);
    Ref body = getitem(values, k_body);
    update_note({target, mission, dialog_id, turn_id, body});
}

// doc_dict["body"] = db_con.get_note(doc_dict["target"], doc_dict["mission"], doc_dict["dialog_id"],
//                                    doc_dict["turn_id"])
// doc_dict["_id"] = doc_id
// and whether doc_dict["body"] holds a text
bool read_into(Borrowed, Borrowed, Borrowed db_con, Borrowed doc_dict, Borrowed doc_id) {
    Ref body = read_note(db_con, doc_dict);
    setitem(doc_dict, k_body, body);
    setitem(doc_dict, k__id, doc_id);
    Ref stored = getitem(doc_dict, k_body);
    return truth(stored);
}

Ref engine_create(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], db_content = f[2];
    Ref db_con = steps::connect(cls, document_class);
    // project_name = db_content["target"]; issue_name = db_content["mission"]
    // discussion_id = db_content["dialog_id"]; note_content = db_content["body"]
    Ref project_name = getitem(db_content, k_target);
    Ref issue_name = getitem(db_content, k_mission);
    Ref discussion_id = getitem(db_content, k_dialog_id);
    Ref note_content = getitem(db_content, k_body);
    // created = db_con.create_note(project_name, issue_name, discussion_id, note_content)
    Method create_note(db_con, n_create_note);
    Ref created = create_note({project_name, issue_name, discussion_id, note_content});
    // new_id = document_class.dict_to_id({"target": db_content["target"], "mission": db_content["mission"],
    //                                     "dialog_id": db_content["dialog_id"], "turn_id": created["id"]})
    Method dict_to_id(document_class, n_dict_to_id);
    Ref identity = new_dict();
    Ref target = getitem(db_content, k_target);
    setitem(identity, k_target, target);
    Ref mission = getitem(db_content, k_mission);
    setitem(identity, k_mission, mission);
    Ref dialog_id = getitem(db_content, k_dialog_id);
    setitem(identity, k_dialog_id, dialog_id);
    Ref turn_id = getitem(created, k_id);
    setitem(identity, k_turn_id, turn_id);
    Ref new_id = dict_to_id({identity});
    // return new_id
    return new_id;
}

Ref engine_get(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2];
    Ref db_con = steps::connect(cls, document_class);
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    // if doc_dict["body"]: return doc_dict
    if (read_into(cls, document_class, db_con, doc_dict, doc_id)) return doc_dict;
    // return {}
    return new_dict();
}

Ref engine_set(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2], db_content = f[3];
    Ref db_con = steps::connect(cls, document_class);
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    write_note(db_con, doc_dict, db_content);
    // return doc_id
    return Ref::borrow(doc_id);
}

Ref engine_update(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2], kwargs = f[3];
    Ref db_con = steps::connect(cls, document_class);
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    write_note(db_con, doc_dict, kwargs);
    // return cls.get(_document_class, _doc_id)
    Method get(cls, n_get);
    return get({document_class, doc_id});
}

Ref engine_delete(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2];
    Ref db_con = steps::connect(cls, document_class);
    // old_data = cls.get(document_class, doc_id)
    Method get(cls, n_get);
    Ref old_data = get({document_class, doc_id});
    // if not old_data: return
    if (!truth(old_data)) return Ref::borrow(none());
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    // db_con.delete_note(doc_dict["target"], doc_dict["mission"], doc_dict["dialog_id"], doc_dict["turn_id"])
    Method delete_note(db_con, n_delete_note);
    Ref target = getitem(doc_dict, k_target);
    Ref mission = getitem(doc_dict, k_mission);
    Ref dialog_id = getitem(doc_dict, k_dialog_id);
    Ref turn_id = getitem(doc_dict, k_turn_id);
    delete_note({target, mission, dialog_id, turn_id});
    return Ref::borrow(none());
}

const FunctionDef def_create{"create", {"cls", "document_class", "db_content", "doc_id"}, nullptr, nullptr,
                             engine_create};
const FunctionDef def_get{"get", {"cls", "document_class", "doc_id"}, nullptr, nullptr, engine_get};
const FunctionDef def_set{"set", {"cls", "document_class", "doc_id", "db_content"}, nullptr, nullptr, engine_set};
const FunctionDef def_update{"update", {"cls", "_document_class", "_doc_id"}, nullptr, "kwargs", engine_update};
const FunctionDef def_fetch{"fetch", {"cls", "document_class"}, "args", nullptr, steps::fetch<read_into>, true};
const FunctionDef def_delete{"delete", {"cls", "document_class", "doc_id"}, nullptr, nullptr, engine_delete};

const Name doc_note_engine_layer{""};
const Name doc_note_engine{"NORV Document Engine based on Gitlab Note Pages with Issue and Discussion as parent\n    "};

// --- the module body ---------------------------------------------------------------------

using A = Annotation;

void body(Module& m) {
    // from typing import Type
    // from functools import lru_cache
    // import urllib.parse
    // import requests
    steps::import_type_to_requests(m);
    // from norv_engine import BaseDocument
    Ref document_names = new_tuple({steps::n_BaseDocument});
    Ref framework = m.import_name(n_norv_engine, document_names);
    Ref base_document = m.import_from(framework, steps::n_BaseDocument);
    m.bind(steps::n_BaseDocument, base_document);
    // from norv_engine import Engine
    Ref engine_base_names = new_tuple({n_Engine});
    Ref framework_again = m.import_name(n_norv_engine, engine_base_names);
    Ref engine_base = m.import_from(framework_again, n_Engine);
    m.bind(n_Engine, engine_base);
    // from norv_quib_engine_gitlab.engine import GitlabEngineParam, GitlabEngineClient, GitlabEngine
    steps::import_base_engine(m);
    // from norv_quib_engine_gitlab.tolvar import GitlabIssueEngineClient
    Ref issue_names = new_tuple({n_GitlabIssueEngineClient});
    Ref issue_module = m.import_name(n_tolvar_module, issue_names);
    Ref issue_client = m.import_from(issue_module, n_GitlabIssueEngineClient);
    m.bind(n_GitlabIssueEngineClient, issue_client);

    // class GitlabDiscussionNoteEngineClient(GitlabEngineClient):
    Ref client_base = m.global(steps::n_GitlabEngineClient);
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
    Ref engine_layer_base = m.global(steps::n_GitlabEngine);
    build_class(m, n_GitlabDiscussionNoteEngine, {engine_layer_base}, doc_note_engine_layer, [](ClassBody&) {});

    // class GitlabIssueDiscussionNoteEngine(GitlabDiscussionNoteEngine):
    Ref engine_class_base = m.global(n_GitlabDiscussionNoteEngine);
    build_class(m, n_GitlabIssueDiscussionNoteEngine, {engine_class_base}, doc_note_engine, [](ClassBody& b) {
        steps::engine_attributes(b, "gitlab_issue_discussion_note", n_GitlabIssueDiscussionNoteEngineClient);
        steps::engine_methods(b, {def_create, def_get, def_set, def_update, def_fetch, def_delete});
    });
}

}  // namespace

NORV_MODULE(fennick, body)
