// norv_quib_engine_gitlab.palomet: documents kept as discussions on GitLab issues, read and
// written through the discussion's first note.
//
// Each function below stands for one Python method and reads like it, one statement per
// step; the comment over a group of statements shows the Python line it performs.
#include "engine_steps.hpp"
#include "module.hpp"

using namespace norv;

namespace {

// --- names ------------------------------------------------------------------------------

const Name n_Type{"Type"};
const Name n_lru_cache{"lru_cache"};
const Name n_urllib{"urllib"};
const Name n_urllib_parse{"urllib.parse"};
const Name n_requests{"requests"};
const Name n_norv_engine{"norv_engine"};
const Name n_BaseDocument{"BaseDocument"};
const Name n_Engine{"Engine"};
const Name n_engine_module{"norv_quib_engine_gitlab.engine"};
const Name n_GitlabEngineParam{"GitlabEngineParam"};
const Name n_GitlabEngineClient{"GitlabEngineClient"};
const Name n_GitlabEngine{"GitlabEngine"};
const Name n_tolvar_module{"norv_quib_engine_gitlab.tolvar"};
const Name n_GitlabIssueEngineClient{"GitlabIssueEngineClient"};
const Name n_GitlabDiscussionEngineClient{"GitlabDiscussionEngineClient"};
const Name n_GitlabIssueDiscussionEngineClient{"GitlabIssueDiscussionEngineClient"};
const Name n_GitlabDiscussionEngine{"GitlabDiscussionEngine"};
const Name n_GitlabIssueDiscussionEngine{"GitlabIssueDiscussionEngine"};

const Name n_return{"return"};

const Name n_api_endpoint{"api_endpoint"};
const Name n_api_token{"api_token"};
const Name n_project_id{"project_id"};
const Name n_issue_iid{"issue_iid"};
const Name n_project_name{"project_name"};
const Name n_parent_name{"parent_name"};
const Name n_discussion_id{"discussion_id"};
const Name n_discussion_content{"discussion_content"};

const Name n_get_discussion_note_id{"get_discussion_note_id"};
const Name n_create_discussion{"create_discussion"};
const Name n_update_discussion{"update_discussion"};
const Name n_get_discussion{"get_discussion"};
const Name n_delete_discussion{"delete_discussion"};
const Name n_db_to_content{"db_to_content"};
const Name n_content_to_dict{"content_to_dict"};
const Name n_dict_to_id{"dict_to_id"};
const Name n_get{"get"};
const Name n_post{"post"};
const Name n_put{"put"};
const Name n_delete{"delete"};
const Name n_update{"update"};
const Name n_status_code{"status_code"};
const Name n_json_method{"json"};

const Name s_projects{"/projects/"};
const Name s_issues_slash{"/issues/"};
const Name s_discussions{"/discussions"};
const Name s_discussions_slash{"/discussions/"};
const Name s_notes_slash{"/notes/"};
const Name s_empty{""};
const Name h_private_token{"PRIVATE-TOKEN"};
const Name k_notes{"notes"};
const Name k_id{"id"};
const Name k_body{"body"};
const Name k_target{"target"};
const Name k_mission{"mission"};
const Name k_dialog_id{"dialog_id"};

const Int i_0{0};
const Int i_200{200};
const Int i_2048{2048};

const KwNames kw_headers{"headers"};
const KwNames kw_maxsize{"maxsize"};

// The identifying keys of a discussion document, which `update` holds to its identifier.
const Name* const k_identity[] = {&k_target, &k_mission, &k_dialog_id};

// --- GitlabDiscussionEngineClient --------------------------------------------------------

// Declared here, each with its documentation text, and filled in by each kind of parent.
const FunctionDef def_layer_create_discussion{
    "create_discussion", {"self", "project_name", "parent_name", "discussion_content"}, nullptr, nullptr, nullptr};
const FunctionDef def_layer_get_discussion{
    "get_discussion", {"self", "project_name", "parent_name", "discussion_id"}, nullptr, nullptr, nullptr};
const FunctionDef def_layer_update_discussion{"update_discussion",
                                              {"self", "project_name", "parent_name", "discussion_id",
                                               "discussion_content"},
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

// f"{api_endpoint}/projects/{project_id}/issues/{issue_iid}/discussions/{quote(discussion_id)}"
Ref discussion_url(Borrowed api_endpoint, Borrowed project_id, Borrowed issue_iid, Borrowed discussion_id) {
    Ref issue_discussions =
        text({api_endpoint, s_projects, project_id, s_issues_slash, issue_iid, s_discussions_slash});
    Ref segment = steps::path_segment(discussion_id);
    return text({issue_discussions, segment});
}

// {"body": discussion_content}
Ref body_payload(Borrowed discussion_content) {
    Ref payload = new_dict();
    setitem(payload, k_body, discussion_content);
    return payload;
}

// response.json()["notes"][0][key]
Ref first_note_field(Borrowed response, Borrowed key) {
    Method json(response, n_json_method);
    Ref answer = json({});
    Ref notes = getitem(answer, k_notes);
    Ref first_note = getitem(notes, i_0);
    return getitem(first_note, key);
}

Ref get_discussion_note_id(const Frame& f) {
    Borrowed api_endpoint = f[1], api_token = f[2], project_id = f[3], issue_iid = f[4], discussion_id = f[5];
    // headers = {"PRIVATE-TOKEN": api_token}
    Ref headers = new_dict();
    setitem(headers, h_private_token, api_token);
    // response = requests.get(<the discussion's URL>, headers=headers)
    Ref requests = load_global(f.globals(), n_requests);
    Ref get = getattr(requests, n_get);
    Ref url = discussion_url(api_endpoint, project_id, issue_iid, discussion_id);
    Ref response = call(get, {url, headers}, kw_headers);
    // if response.status_code == 200: return response.json()["notes"][0]["id"]
    Ref status_code = getattr(response, n_status_code);
    Ref found = compare(status_code, i_200, Py_EQ);
    if (truth(found)) return first_note_field(response, k_id);
    // return None
    return Ref::borrow(none());
}

Ref create_discussion(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], parent_name = f[2], discussion_content = f[3];
    Ref project_id = steps::project_id_of(self, project_name);
    Ref issue_iid = steps::issue_iid_of(f.globals(), self, project_id, parent_name);
    // discussions_url = f"{self.api_endpoint}/projects/{project_id}/issues/{issue_iid}/discussions"
    Ref endpoint = getattr(self, n_api_endpoint);
    Ref discussions_url = text({endpoint, s_projects, project_id, s_issues_slash, issue_iid, s_discussions});
    Ref payload = body_payload(discussion_content);
    // response = requests.post(discussions_url, headers=self.api_headers, data=payload, timeout=self.api_timeout)
    // self.check_response(response)
    Ref response = steps::send_form(f.globals(), n_post, self, discussions_url, payload);
    // return response.json()
    Method json(response, n_json_method);
    return json({});
}

Ref update_discussion(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], parent_name = f[2], discussion_id = f[3], discussion_content = f[4];
    Ref project_id = steps::project_id_of(self, project_name);
    Ref issue_iid = steps::issue_iid_of(f.globals(), self, project_id, parent_name);
    // note_id = self.get_discussion_note_id(self.api_endpoint, self.api_token, project_id, issue_iid, discussion_id)
    Method note_lookup(self, n_get_discussion_note_id);
    Ref api_endpoint = getattr(self, n_api_endpoint);
    Ref api_token = getattr(self, n_api_token);
    Ref note_id = note_lookup({api_endpoint, api_token, project_id, issue_iid, discussion_id});
    // note_url = f"{<the discussion's URL>}/notes/{note_id}"
    Ref endpoint = getattr(self, n_api_endpoint);
    Ref discussion = discussion_url(endpoint, project_id, issue_iid, discussion_id);
    Ref note_url = text({discussion, s_notes_slash, note_id});
    Ref payload = body_payload(discussion_content);
    // response = requests.put(note_url, headers=self.api_headers, data=payload, timeout=self.api_timeout)
    // self.check_response(response)
    Ref response = steps::send_form(f.globals(), n_put, self, note_url, payload);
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
    Ref project_id = steps::project_id_of(self, project_name);
    Ref issue_iid = steps::issue_iid_of(f.globals(), self, project_id, parent_name);
    Ref endpoint = getattr(self, n_api_endpoint);
    Ref discussion = discussion_url(endpoint, project_id, issue_iid, discussion_id);
    Ref response = steps::send(f.globals(), n_get, self, discussion);
    Ref status_code = getattr(response, n_status_code);
    return {std::move(issue_iid), std::move(discussion), std::move(response), std::move(status_code)};
}

Ref get_discussion(const Frame& f) {
    Borrowed self = f[0];
    DiscussionRead read = read_one_discussion(f);
    // if status_code == 200: return response.json()["notes"][0]["body"]
    Ref found = compare(read.status_code, i_200, Py_EQ);
    if (truth(found)) return first_note_field(read.response, k_body);
    // if issue_iid is not None and status_code >= 400 and status_code != 404: self.check_response(response)
    steps::raise_if_failed(self, read.response, read.status_code, read.issue_iid);
    // return ""
    return Ref::borrow(s_empty);
}

// GitLab has no route that deletes a discussion: it goes with its last note, so each of its
// notes is deleted in turn.
Ref delete_discussion(const Frame& f) {
    Borrowed self = f[0];
    DiscussionRead read = read_one_discussion(f);
    // if status_code != 200: <a failed read raises>; return False
    Ref found = compare(read.status_code, i_200, Py_EQ);
    if (!truth(found)) {
        steps::raise_if_failed(self, read.response, read.status_code, read.issue_iid);
        return Ref::borrow(py_false());
    }
    // for note in response.json()["notes"]:
    Method json(read.response, n_json_method);
    Ref answer = json({});
    Ref notes = getitem(answer, k_notes);
    Ref each_note = iter(notes);
    while (Ref note = next(each_note)) {
        // note_url = discussion + "/notes/" + quote(format(note["id"], ""), safe="")
        Ref note_id = getitem(note, k_id);
        Ref segment = steps::path_segment(note_id);
        Ref note_url = text({read.discussion, s_notes_slash, segment});
        // deleted = requests.delete(note_url, headers=self.api_headers, timeout=self.api_timeout)
        Ref deleted = steps::send(f.globals(), n_delete, self, note_url);
        // if not 200 <= deleted.status_code < 300: <a failed delete raises>; return False
        Ref deleted_status = getattr(deleted, n_status_code);
        if (!steps::in_success_range(deleted_status)) {
            steps::raise_if_failed(self, deleted, deleted_status, read.issue_iid);
            return Ref::borrow(py_false());
        }
    }
    // return True
    return Ref::borrow(py_true());
}

const FunctionDef def_get_discussion_note_id{"get_discussion_note_id",
                                             {"cls", "api_endpoint", "api_token", "project_id", "issue_iid",
                                              "discussion_id"},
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
const FunctionDef def_delete_discussion{"delete_discussion",
                                        {"self", "project_name", "parent_name", "discussion_id"},
                                        nullptr,
                                        nullptr,
                                        delete_discussion};

// --- GitlabIssueDiscussionEngine ---------------------------------------------------------

// discussion_content = db_con.get_discussion(doc_dict["target"], doc_dict["mission"], doc_dict["dialog_id"])
Ref read_discussion(Borrowed db_con, Borrowed doc_dict) {
    Method get_discussion(db_con, n_get_discussion);
    Ref target = getitem(doc_dict, k_target);
    Ref mission = getitem(doc_dict, k_mission);
    Ref dialog_id = getitem(doc_dict, k_dialog_id);
    return get_discussion({target, mission, dialog_id});
}

// db_con.update_discussion(doc_dict["target"], doc_dict["mission"], doc_dict["dialog_id"], discussion_content)
void write_discussion(Borrowed db_con, Borrowed doc_dict, Borrowed discussion_content) {
    Method update_discussion(db_con, n_update_discussion);
    Ref target = getitem(doc_dict, k_target);
    Ref mission = getitem(doc_dict, k_mission);
    Ref dialog_id = getitem(doc_dict, k_dialog_id);
    update_discussion({target, mission, dialog_id, discussion_content});
}

Ref engine_create(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], db_content = f[2];
    Ref db_con = steps::connect(cls, document_class);
    // project_name = db_content["target"]; issue_name = db_content["mission"]
    Ref project_name = getitem(db_content, k_target);
    Ref issue_name = getitem(db_content, k_mission);
    // discussion_content = cls.db_to_content(document_class, db_content)
    Method db_to_content(cls, n_db_to_content);
    Ref discussion_content = db_to_content({document_class, db_content});
    // created = db_con.create_discussion(project_name, issue_name, discussion_content)
    Method create_discussion(db_con, n_create_discussion);
    Ref created = create_discussion({project_name, issue_name, discussion_content});
    // return document_class.dict_to_id({"target": db_content["target"], "mission": db_content["mission"],
    //                                   "dialog_id": created["id"]})
    Method dict_to_id(document_class, n_dict_to_id);
    Ref target = getitem(db_content, k_target);
    Ref mission = getitem(db_content, k_mission);
    Ref dialog_id = getitem(created, k_id);
    Ref identity = new_dict();
    setitem(identity, k_target, target);
    setitem(identity, k_mission, mission);
    setitem(identity, k_dialog_id, dialog_id);
    return dict_to_id({identity});
}

Ref engine_get(const Frame& f) { return steps::get_document(f, read_discussion); }

Ref engine_set(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2], db_content = f[3];
    Ref db_con = steps::connect(cls, document_class);
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    // discussion_content = cls.db_to_content(document_class, db_content)
    Method db_to_content(cls, n_db_to_content);
    Ref discussion_content = db_to_content({document_class, db_content});
    write_discussion(db_con, doc_dict, discussion_content);
    return Ref::borrow(doc_id);
}

Ref engine_update(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2], kwargs = f[3];
    Ref db_con = steps::connect(cls, document_class);
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    auto identity = steps::keep_identity(doc_dict, kwargs, k_identity);
    Ref discussion_content = read_discussion(db_con, doc_dict);
    // doc_data = cls.content_to_dict(_document_class, discussion_content, doc_dict)
    Method content_to_dict(cls, n_content_to_dict);
    Ref doc_data = content_to_dict({document_class, discussion_content, doc_dict});
    // doc_dict.update(doc_data)
    Method merge_stored(doc_dict, n_update);
    merge_stored({doc_data});
    steps::restore_identity(doc_dict, k_identity, identity);
    // doc_dict.update(**kwargs)
    Ref merge_keywords = getattr(doc_dict, n_update);
    Ref no_args = new_tuple({});
    call_ex(merge_keywords, no_args, kwargs);
    // discussion_content = cls.db_to_content(_document_class, doc_dict)
    Method db_to_content(cls, n_db_to_content);
    Ref new_content = db_to_content({document_class, doc_dict});
    write_discussion(db_con, doc_dict, new_content);
    // return cls.get(_document_class, _doc_id)
    Method get(cls, n_get);
    return get({document_class, doc_id});
}

Ref engine_fetch(const Frame& f) { return steps::fetch<steps::read_stored_into<read_discussion>>(f); }

Ref engine_delete(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2];
    Ref db_con = steps::connect(cls, document_class);
    // old_data = cls.get(document_class, doc_id)
    Method get(cls, n_get);
    Ref old_data = get({document_class, doc_id});
    // if not old_data: return
    if (!truth(old_data)) return Ref::borrow(none());
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    // db_con.delete_discussion(doc_dict["target"], doc_dict["mission"], doc_dict["dialog_id"])
    Method delete_discussion(db_con, n_delete_discussion);
    Ref target = getitem(doc_dict, k_target);
    Ref mission = getitem(doc_dict, k_mission);
    Ref dialog_id = getitem(doc_dict, k_dialog_id);
    delete_discussion({target, mission, dialog_id});
    return Ref::borrow(none());
}

const FunctionDef def_create{"create", {"cls", "document_class", "db_content", "doc_id"}, nullptr, nullptr,
                             engine_create};
const FunctionDef def_get{"get", {"cls", "document_class", "doc_id"}, nullptr, nullptr, engine_get};
const FunctionDef def_set{"set", {"cls", "document_class", "doc_id", "db_content"}, nullptr, nullptr, engine_set};
const FunctionDef def_update{"update", {"cls", "_document_class", "_doc_id"}, nullptr, "kwargs", engine_update};
const FunctionDef def_fetch{"fetch", {"cls", "document_class"}, "args", nullptr, engine_fetch, true};
const FunctionDef def_delete{"delete", {"cls", "document_class", "doc_id"}, nullptr, nullptr, engine_delete};

const Name doc_issue_discussion_engine{"NORV Document Engine based on Gitlab Discussion Pages\n    "};

// --- the module body ---------------------------------------------------------------------

using A = Annotation;

void body(Module& m) {
    // from typing import Type
    steps::from_standard_import(m, "typing", n_Type);
    // from functools import lru_cache
    steps::from_standard_import(m, "functools", n_lru_cache);
    // import urllib.parse
    steps::import_module(m, n_urllib_parse, n_urllib);
    // import requests
    steps::import_module(m, n_requests, n_requests);
    // from norv_engine import BaseDocument
    steps::from_import(m, n_norv_engine, {n_BaseDocument});
    // from norv_engine import Engine
    steps::from_import(m, n_norv_engine, {n_Engine});
    // from norv_quib_engine_gitlab.engine import GitlabEngineParam, GitlabEngineClient, GitlabEngine
    steps::from_import(m, n_engine_module, {n_GitlabEngineParam, n_GitlabEngineClient, n_GitlabEngine});
    // from norv_quib_engine_gitlab.tolvar import GitlabIssueEngineClient
    steps::from_import(m, n_tolvar_module, {n_GitlabIssueEngineClient});

    // class GitlabDiscussionEngineClient(GitlabEngineClient):
    Ref layer_base = m.global(n_GitlabEngineClient);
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
        Ref memo_maker = b.lookup(n_lru_cache);
        Ref inner = call(memo_maker, {i_2048}, kw_maxsize);
        Ref annotations = b.annotations({A::str(n_api_endpoint), A::str(n_api_token),
                                         steps::int_annotation(n_project_id), steps::int_annotation(n_issue_iid),
                                         A::str(n_discussion_id), steps::int_annotation(n_return)});
        Ref function = b.make_method(def_get_discussion_note_id, {}, annotations, {});
        Ref memoised = call(inner, {function});
        Ref member = call(outer, {memoised});
        b.set(n_get_discussion_note_id, member);
        b.def(def_create_discussion, {},
              {A::str(n_project_name), A::str(n_parent_name), A::str(n_discussion_content)}, {});
        b.def(def_update_discussion, {},
              {A::str(n_project_name), A::str(n_parent_name), A::str(n_discussion_id), A::str(n_discussion_content)},
              {});
        b.def(def_get_discussion, {}, {A::str(n_project_name), A::str(n_parent_name), A::str(n_discussion_id)}, {});
        b.def(def_delete_discussion, {},
              {A::str(n_project_name), A::str(n_parent_name), steps::int_annotation(n_discussion_id)}, {});
    });

    // class GitlabDiscussionEngine(GitlabEngine):
    //     ""
    Ref layer_engine_base = m.global(n_GitlabEngine);
    build_class(m, n_GitlabDiscussionEngine, {layer_engine_base}, s_empty, [](ClassBody&) {});

    // class GitlabIssueDiscussionEngine(GitlabDiscussionEngine):
    Ref engine_base = m.global(n_GitlabDiscussionEngine);
    build_class(m, n_GitlabIssueDiscussionEngine, {engine_base}, doc_issue_discussion_engine, [](ClassBody& b) {
        steps::engine_class_body(b, "gitlab_issue_discussion", n_GitlabIssueDiscussionEngineClient,
                                 {def_create, def_get, def_set, def_update, def_fetch, def_delete});
    });
}

}  // namespace

NORV_MODULE(palomet, body)
