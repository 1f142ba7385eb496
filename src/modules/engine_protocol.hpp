// What the milestone and issue modules do the same way, written once:
//   - the imports both module bodies open with;
//   - the client calls on one GitLab object kept by its title (a milestone or an issue):
//     its id by look-up, its URLs, its write, its read and its DELETE;
//   - the six class methods of an engine that keeps each document as such an object,
//     and the class-body lines that define them.
// A module describes what differs (an ObjectKind for its client, an EngineKind for its
// engine) and keeps in its own file only what is its own. Each function stands for the
// Python statements in the comments over it, one statement per step.
#pragma once

#include <memory>

#include "engine_steps.hpp"
#include "generator.hpp"
#include "module.hpp"

namespace protocol {

using namespace norv;

// --- names ----------------------------------------------------------------------------------

inline const Name n_json{"json"};
inline const Name n_Type{"Type"};
inline const Name n_lru_cache{"lru_cache"};
inline const Name n_urllib{"urllib"};
inline const Name n_urllib_parse{"urllib.parse"};
inline const Name n_requests{"requests"};
inline const Name n_norv_engine{"norv_engine"};
inline const Name n_BaseDocument{"BaseDocument"};
inline const Name n_engine_module{"norv_quib_engine_gitlab.engine"};
inline const Name n_GitlabEngineParam{"GitlabEngineParam"};
inline const Name n_GitlabEngineClient{"GitlabEngineClient"};
inline const Name n_GitlabEngine{"GitlabEngine"};

inline const Name n_return{"return"};
inline const Name n_project_name{"project_name"};
inline const Name n_state_event{"state_event"};
inline const Name n_document_class{"document_class"};
inline const Name n__document_class{"_document_class"};
inline const Name n_db_content{"db_content"};
inline const Name n_doc_id{"doc_id"};
inline const Name n__doc_id{"_doc_id"};

inline const Name n_get{"get"};
inline const Name n_put{"put"};
inline const Name n_post{"post"};
inline const Name n_delete{"delete"};
inline const Name n_update{"update"};
inline const Name n_engine_param{"engine_param"};
inline const Name n_engine_connector_class{"engine_connector_class"};
inline const Name n_engine_connector{"engine_connector"};
inline const Name n_api_endpoint{"api_endpoint"};
inline const Name n_api_token{"api_token"};
inline const Name n_cache_clear{"cache_clear"};
inline const Name n_delete_branch{"delete_branch"};
inline const Name n_get_merge_request_commits{"get_merge_request_commits"};
inline const Name n_merge_merge_request{"merge_merge_request"};
inline const Name n_db_to_content{"db_to_content"};
inline const Name n_content_to_dict{"content_to_dict"};
inline const Name n_status_code{"status_code"};
inline const Name n_json_method{"json"};

inline const Name s_projects{"/projects/"};
inline const Name k_title{"title"};
inline const Name k_description{"description"};
inline const Name k_state_event{"state_event"};
inline const Name k_target{"target"};
inline const Name k_name{"name"};
inline const Name k_validated{"validated"};
inline const Name k_status{"status"};
inline const Name s_close{"close"};
inline const Name s_closed{"closed"};
inline const Name s_opened{"opened"};
inline const Name s_empty{""};

inline const Int i_200{200};
inline const Int i_300{300};

// --- the module body's first imports ---------------------------------------------------------

// import json
// from typing import Type
// from functools import lru_cache
// import urllib.parse
// import requests
// from norv_engine import BaseDocument
// from norv_quib_engine_gitlab.engine import GitlabEngineParam, GitlabEngineClient, GitlabEngine
inline void import_engine_names(Module& m) {
    Ref json = m.import_name(n_json, {});
    m.bind(n_json, json);
    Ref typing = Module::import_direct("typing");
    Ref type_ = m.import_from(typing, n_Type);
    m.bind(n_Type, type_);
    Ref functools = Module::import_direct("functools");
    Ref lru_cache = m.import_from(functools, n_lru_cache);
    m.bind(n_lru_cache, lru_cache);
    Ref urllib = m.import_name(n_urllib_parse, {});
    m.bind(n_urllib, urllib);
    Ref requests = m.import_name(n_requests, {});
    m.bind(n_requests, requests);
    Ref framework_names = new_tuple({n_BaseDocument});
    Ref framework = m.import_name(n_norv_engine, framework_names);
    Ref base_document = m.import_from(framework, n_BaseDocument);
    m.bind(n_BaseDocument, base_document);
    Ref engine_names = new_tuple({n_GitlabEngineParam, n_GitlabEngineClient, n_GitlabEngine});
    Ref engine = m.import_name(n_engine_module, engine_names);
    for (const Name* name : {&n_GitlabEngineParam, &n_GitlabEngineClient, &n_GitlabEngine}) {
        Ref value = m.import_from(engine, *name);
        m.bind(*name, value);
    }
}

// --- the client of one kind of GitLab object -------------------------------------------------

// A kind of GitLab object that a client keeps by title.
struct ObjectKind {
    const Name& lookup;         // the memoised look-up of its id by title, on the base client
    const Name& collection;     // its collection below the project: "/milestones"
    const Name& item;           // the same with the separator before an id: "/milestones/"
    const Name& opening_event;  // the state event that opens it again ("close" closes it)
};

// self.<lookup>(self.api_endpoint, self.api_token, project_id, title)
inline Ref id_of(const ObjectKind& kind, Borrowed self, Borrowed project_id, Borrowed title) {
    Method lookup(self, kind.lookup);
    Ref api_endpoint = getattr(self, n_api_endpoint);
    Ref api_token = getattr(self, n_api_token);
    return lookup({api_endpoint, api_token, project_id, title});
}

// self.<lookup>.cache_clear()
inline void clear_ids(const ObjectKind& kind, Borrowed self) {
    Ref lookup = getattr(self, kind.lookup);
    Method cache_clear(lookup, n_cache_clear);
    cache_clear({});
}

// f"{self.api_endpoint}/projects/{project_id}<collection>"
inline Ref collection_url(const ObjectKind& kind, Borrowed self, Borrowed project_id) {
    Ref endpoint = getattr(self, n_api_endpoint);
    return text({endpoint, s_projects, project_id, kind.collection});
}

// f"{self.api_endpoint}/projects/{project_id}<collection>/{object_id}"
inline Ref item_url(const ObjectKind& kind, Borrowed self, Borrowed project_id, Borrowed object_id) {
    Ref endpoint = getattr(self, n_api_endpoint);
    return text({endpoint, s_projects, project_id, kind.item, object_id});
}

// payload = {"title": title, "description": content}
inline Ref title_and_description(Borrowed title, Borrowed content) {
    Ref payload = new_dict();
    setitem(payload, k_title, title);
    setitem(payload, k_description, content);
    return payload;
}

// 200 <= status_code < 300, the upper bound tested only when the lower one holds
inline bool in_success_range(Borrowed status_code) {
    Ref lower = compare(i_200, status_code, Py_LE);
    if (!truth(lower)) return false;
    Ref upper = compare(status_code, i_300, Py_LT);
    return truth(upper);
}

// def update_<object>(self, project_name, <object>_name, <object>_content, state_event="", **kwargs):
template <const ObjectKind& kind>
Ref update_object(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], title = f[2], content = f[3], state_event = f[4];
    // project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
    Ref project_id = steps::project_id_of(self, project_name);
    // object_id = self.<lookup>(self.api_endpoint, self.api_token, project_id, <object>_name)
    Ref object_id = id_of(kind, self, project_id, title);
    Ref endpoint = item_url(kind, self, project_id, object_id);
    Ref payload = title_and_description(title, content);
    // if state_event in ["close", <opening event>]: payload["state_event"] = state_event
    Ref events = new_list({s_close, kind.opening_event});
    if (contains(events, state_event)) setitem(payload, k_state_event, state_event);
    // response = requests.put(endpoint, headers=self.api_headers, data=payload, timeout=self.api_timeout)
    // self.check_response(response)
    Ref response = steps::send_form(f.globals(), n_put, self, endpoint, payload);
    return Ref::borrow(none());
}

// def get_<object>(self, project_name, <object>_name):
template <const ObjectKind& kind>
Ref read_object(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], title = f[2];
    Ref project_id = steps::project_id_of(self, project_name);
    Ref object_id = id_of(kind, self, project_id, title);
    // if object_id is None: return {}  (GitLab holds nothing of that title)
    if (object_id.is_none()) return new_dict();
    Ref endpoint = item_url(kind, self, project_id, object_id);
    // response = requests.get(endpoint, headers=self.api_headers, timeout=self.api_timeout)
    Ref response = steps::send(f.globals(), n_get, self, endpoint);
    // status_code = response.status_code
    // if status_code == 200: return response.json()["description"]
    Ref status_code = getattr(response, n_status_code);
    Ref found = compare(status_code, i_200, Py_EQ);
    if (truth(found)) {
        Method json(response, n_json_method);
        Ref answer = json({});
        return getitem(answer, k_description);
    }
    // if status_code >= 400 and status_code != 404: self.check_response(response)
    steps::raise_if_failed(self, response, status_code);
    // return {}
    return new_dict();
}

// What a client does once GitLab has deleted the object: (self, project_id, title, object_id).
using AfterDelete = void (*)(Borrowed, Borrowed, Borrowed, Borrowed);

// def delete_<object>(self, project_name, <object>_name):
template <const ObjectKind& kind, AfterDelete after_delete>
Ref delete_object(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], title = f[2];
    Ref project_id = steps::project_id_of(self, project_name);
    Ref object_id = id_of(kind, self, project_id, title);
    // if object_id is None: return False  (GitLab holds nothing of that title)
    if (object_id.is_none()) return Ref::borrow(py_false());
    Ref endpoint = item_url(kind, self, project_id, object_id);
    // response = requests.delete(endpoint, headers=self.api_headers, timeout=self.api_timeout)
    Ref response = steps::send(f.globals(), n_delete, self, endpoint);
    // status_code = response.status_code
    // if not 200 <= status_code < 300:
    //     if status_code >= 400 and status_code != 404: self.check_response(response)
    //     return False
    Ref status_code = getattr(response, n_status_code);
    if (!in_success_range(status_code)) {
        steps::raise_if_failed(self, response, status_code);
        return Ref::borrow(py_false());
    }
    // self.<lookup>.cache_clear()
    clear_ids(kind, self);
    if constexpr (after_delete != nullptr) after_delete(self, project_id, title, object_id);
    return Ref::borrow(py_true());
}

// The validation clean-up's test and merge; false when there was nothing to merge, and the
// caller then deletes the object's branch:
// commits = self.get_merge_request_commits(project_id, merge_request_name)
// if commits: self.merge_merge_request(project_id, merge_request_name)
inline bool merge_if_committed(Borrowed self, Borrowed project_id, Borrowed merge_request_name) {
    Method mr_commits(self, n_get_merge_request_commits);
    Ref commits = mr_commits({project_id, merge_request_name});
    if (!truth(commits)) return false;
    Method merge(self, n_merge_merge_request);
    merge({project_id, merge_request_name});
    return true;
}

// self.delete_branch(project_id, self.<branch name builder>(*arguments))
inline void delete_branch_named(Borrowed self, Borrowed project_id, const Name& builder, Args arguments) {
    Method delete_branch(self, n_delete_branch);
    Method branch_name(self, builder);
    Ref branch = branch_name(arguments);
    delete_branch({project_id, branch});
}

// --- the engine over such a client -----------------------------------------------------------

// What an engine asks of its connected client, by method name, and its state events.
struct EngineKind {
    const Name& create;        // create_<object>(project_name, <object>_name, content)
    const Name& read;          // get_<object>(project_name, <object>_name)
    const Name& write;         // update_<object>(project_name, <object>_name, content[, state_event])
    const Name& remove;        // delete_<object>(project_name, <object>_name)
    const Name& on_validated;  // on_<object>_validated(project_name, <object>_name)
    // state_map: {(stored status, requested status): state event}, read where `update` uses it
    Ref (*state_map)(Borrowed cls);
};

// content = db_con.<read>(doc_dict["target"], doc_dict["name"])
inline Ref read_stored(const EngineKind& kind, Borrowed db_con, Borrowed doc_dict) {
    Method read(db_con, kind.read);
    Ref target = getitem(doc_dict, k_target);
    Ref name = getitem(doc_dict, k_name);
    return read({target, name});
}

// content = cls.db_to_content(document_class, db_content)
inline Ref content_of(Borrowed cls, Borrowed document_class, Borrowed db_content) {
    Method db_to_content(cls, n_db_to_content);
    return db_to_content({document_class, db_content});
}

// def create(cls, document_class, db_content, doc_id=None):
template <const EngineKind& kind>
Ref engine_create(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], db_content = f[2], doc_id = f[3];
    Ref db_con = steps::connect(cls, document_class);
    // project_name = db_content["target"]; name = db_content["name"]
    Ref project_name = getitem(db_content, k_target);
    Ref name = getitem(db_content, k_name);
    Ref content = content_of(cls, document_class, db_content);
    // db_con.<create>(project_name, name, content)
    Method create(db_con, kind.create);
    create({project_name, name, content});
    return Ref::borrow(doc_id);
}

// def get(cls, document_class, doc_id):
template <const EngineKind& kind>
Ref engine_get(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2];
    Ref db_con = steps::connect(cls, document_class);
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    Ref content = read_stored(kind, db_con, doc_dict);
    // if not content: return {}
    if (!truth(content)) return new_dict();
    steps::fill_document(cls, document_class, content, doc_dict, doc_id);
    return doc_dict;
}

// def set(cls, document_class, doc_id, db_content):
template <const EngineKind& kind>
Ref engine_set(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2], db_content = f[3];
    Ref db_con = steps::connect(cls, document_class);
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    Ref content = content_of(cls, document_class, db_content);
    // db_con.<write>(doc_dict["target"], doc_dict["name"], content)
    Method write(db_con, kind.write);
    Ref target = getitem(doc_dict, k_target);
    Ref name = getitem(doc_dict, k_name);
    write({target, name, content});
    return Ref::borrow(doc_id);
}

// The identifying keys that `update` holds to the document identifier.
inline const Name* const k_identity[] = {&k_target, &k_name};

// def update(cls, _document_class, _doc_id, **kwargs):
template <const EngineKind& kind>
Ref engine_update(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2], kwargs = f[3];
    Ref db_con = steps::connect(cls, document_class);
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    // the identifier names the stored object: keep its "target" and "name", and refuse
    // keywords that would point the clean-up and the write at another one
    Ref identity[2];
    for (size_t i = 0; i < 2; i++) identity[i] = getitem(doc_dict, *k_identity[i]);
    for (size_t i = 0; i < 2; i++) {
        Ref given = getitem_or_absent(kwargs, *k_identity[i]);
        if (!given) continue;
        Ref differs = compare(given, identity[i], Py_NE);
        if (truth(differs)) {
            Ref key = check(PyObject_Repr(k_identity[i]->get().get()));
            raise_format(PyExc_ValueError, "keyword %U does not match the document identifier", key.get());
        }
    }
    Ref content = read_stored(kind, db_con, doc_dict);
    // doc_data = cls.content_to_dict(_document_class, content, doc_dict)
    Method content_to_dict(cls, n_content_to_dict);
    Ref doc_data = content_to_dict({document_class, content, doc_dict});
    // doc_dict.update(doc_data)
    Method merge_stored(doc_dict, n_update);
    merge_stored({doc_data});
    for (size_t i = 0; i < 2; i++) setitem(doc_dict, *k_identity[i], identity[i]);
    // doc_dict.update(**kwargs)
    Ref merge_keywords = getattr(doc_dict, n_update);
    Ref no_args = new_tuple({});
    call_ex(merge_keywords, no_args, kwargs);
    // validate_event = kwargs.get("validated", False) if not doc_data.get("validated", False) else False
    Method stored_get(doc_data, n_get);
    Ref stored_validated = stored_get({k_validated, py_false()});
    Ref validate_event;
    if (!truth(stored_validated)) {
        Method kw_get(kwargs, n_get);
        validate_event = kw_get({k_validated, py_false()});
    } else {
        validate_event = Ref::borrow(py_false());
    }
    // if validate_event: db_con.<on_validated>(doc_dict["target"], doc_dict["name"])
    if (truth(validate_event)) {
        Method on_validated(db_con, kind.on_validated);
        Ref target = getitem(doc_dict, k_target);
        Ref name = getitem(doc_dict, k_name);
        on_validated({target, name});
    }
    // state_event = state_map.get((doc_data.get("status", ""), kwargs.get("status", "")), "")
    Ref state_map = kind.state_map(cls);
    Method map_get(state_map, n_get);
    Method stored_status_get(doc_data, n_get);
    Ref stored_status = stored_status_get({k_status, s_empty});
    Method kw_status_get(kwargs, n_get);
    Ref requested_status = kw_status_get({k_status, s_empty});
    Ref pair = new_tuple({stored_status, requested_status});
    Ref state_event = map_get({pair, s_empty});
    // content = cls.db_to_content(_document_class, doc_dict)
    Ref new_content = content_of(cls, document_class, doc_dict);
    // db_con.<write>(doc_dict["target"], doc_dict["name"], content, state_event)
    Method write(db_con, kind.write);
    Ref target = getitem(doc_dict, k_target);
    Ref name = getitem(doc_dict, k_name);
    write({target, name, new_content, state_event});
    // return cls.get(_document_class, _doc_id)
    Method get(cls, n_get);
    return get({document_class, doc_id});
}

// The generator of `fetch`: the connection at the first step, then one pair per stored
// identifier.
template <const EngineKind& kind>
class FetchBody final : public GeneratorBody {
  public:
    FetchBody(Borrowed cls, Borrowed document_class, Borrowed args)
        : cls_(Ref::borrow(cls)), document_class_(Ref::borrow(document_class)), args_(Ref::borrow(args)) {}

    Ref resume() override {
        if (!started_) {
            started_ = true;
            // db_con = cls.get_connection(document_class)
            db_con_ = steps::connect(cls_, document_class_);
            // for doc_id in args:
            it_ = iter(args_);
        }
        while ((doc_id_ = next(it_))) {
            doc_dict_ = steps::id_to_dict(document_class_, doc_id_);
            content_ = read_stored(kind, db_con_, doc_dict_);
            // if not content: continue
            if (!truth(content_)) continue;
            steps::fill_document(cls_, document_class_, content_, doc_dict_, doc_id_);
            // yield doc_id, doc_dict
            return new_tuple({doc_id_, doc_dict_});
        }
        return {};
    }

    int traverse(visitproc visit, void* arg) override {
        return visit_all(visit, arg, cls_, document_class_, args_, db_con_, it_, doc_id_, doc_dict_, content_);
    }

  private:
    Ref cls_, document_class_, args_;
    bool started_ = false;
    Ref db_con_, it_, doc_id_, doc_dict_, content_;
};

// def fetch(cls, document_class, *args):
template <const EngineKind& kind>
Ref engine_fetch(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], args = f[2];
    auto body = std::make_unique<FetchBody<kind>>(cls, document_class, args);
    return make_generator(std::move(body), f.name(), f.qualname(), f.code(), f.globals());
}

// def delete(cls, document_class, doc_id):
template <const EngineKind& kind>
Ref engine_delete(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2];
    Ref db_con = steps::connect(cls, document_class);
    // old_data = cls.get(document_class, doc_id)
    Method get(cls, n_get);
    Ref old_data = get({document_class, doc_id});
    // if not old_data: return
    if (!truth(old_data)) return Ref::borrow(none());
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    // db_con.<remove>(doc_dict["target"], doc_dict["name"])
    Method remove(db_con, kind.remove);
    Ref target = getitem(doc_dict, k_target);
    Ref name = getitem(doc_dict, k_name);
    remove({target, name});
    return Ref::borrow(none());
}

template <const EngineKind& kind>
inline const FunctionDef def_create{"create", {"cls", "document_class", "db_content", "doc_id"}, nullptr, nullptr,
                                    engine_create<kind>};
template <const EngineKind& kind>
inline const FunctionDef def_get{"get", {"cls", "document_class", "doc_id"}, nullptr, nullptr, engine_get<kind>};
template <const EngineKind& kind>
inline const FunctionDef def_set{"set", {"cls", "document_class", "doc_id", "db_content"}, nullptr, nullptr,
                                 engine_set<kind>};
template <const EngineKind& kind>
inline const FunctionDef def_update{"update", {"cls", "_document_class", "_doc_id"}, nullptr, "kwargs",
                                    engine_update<kind>};
template <const EngineKind& kind>
inline const FunctionDef def_fetch{"fetch", {"cls", "document_class"}, "args", nullptr, engine_fetch<kind>, true};
template <const EngineKind& kind>
inline const FunctionDef def_delete{"delete", {"cls", "document_class", "doc_id"}, nullptr, nullptr,
                                    engine_delete<kind>};

// --- the engine's class body -----------------------------------------------------------------

using A = Annotation;

// Type[BaseDocument], read inside the class body
inline Annotation document_class(const Name& key) { return Annotation::subscript(key, n_Type, n_BaseDocument); }

// engine_param = "<param>"
// engine_connector_class = GitlabEngineParam
// engine_connector = <client class>
inline void engine_attributes(ClassBody& body, const char* param_name, const Name& connector_name) {
    Ref param = str(param_name);
    body.set(n_engine_param, param);
    Ref connector_class = body.lookup(n_GitlabEngineParam);
    body.set(n_engine_connector_class, connector_class);
    Ref connector = body.lookup(connector_name);
    body.set(n_engine_connector, connector);
}

// @classmethod
// def create(cls, document_class: Type[BaseDocument], db_content: dict, doc_id: str = None) -> str:
inline void define_create(ClassBody& body, const FunctionDef& def) {
    Ref create_defaults = new_tuple({none()});
    body.def_classmethod(def, create_defaults,
                         {document_class(n_document_class), A::dict(n_db_content), A::str(n_doc_id), A::str(n_return)},
                         {});
}

// The six class methods in their order: create, get, set, update, fetch, delete.
template <const EngineKind& kind>
void define_engine_methods(ClassBody& body) {
    define_create(body, def_create<kind>);
    // def get(cls, document_class: Type[BaseDocument], doc_id: str) -> dict:
    body.def_classmethod(def_get<kind>, {}, {document_class(n_document_class), A::str(n_doc_id), A::dict(n_return)},
                         {});
    // def set(cls, document_class: Type[BaseDocument], doc_id: str, db_content: dict) -> str:
    body.def_classmethod(def_set<kind>, {},
                         {document_class(n_document_class), A::str(n_doc_id), A::dict(n_db_content),
                          A::str(n_return)},
                         {});
    // def update(cls, _document_class: Type[BaseDocument], _doc_id: str, **kwargs) -> dict:
    body.def_classmethod(def_update<kind>, {},
                         {document_class(n__document_class), A::str(n__doc_id), A::dict(n_return)}, {});
    // def fetch(cls, document_class: Type[BaseDocument], *args):
    body.def_classmethod(def_fetch<kind>, {}, {document_class(n_document_class)}, {});
    // def delete(cls, document_class: Type[BaseDocument], doc_id: str):
    body.def_classmethod(def_delete<kind>, {}, {document_class(n_document_class), A::str(n_doc_id)}, {});
}

}  // namespace protocol
