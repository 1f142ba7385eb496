// norv_quib_engine_gitlab.ostrel: documents kept as GitLab project milestones.
//
// Each function below stands for one Python method and reads like it, one statement per
// step; the comment over a group of statements shows the Python line it performs.
#include <memory>

#include "generator.hpp"
#include "engine_steps.hpp"
#include "module.hpp"

using namespace norv;

namespace {

// --- names ------------------------------------------------------------------------------

const Name n_json{"json"};
const Name n_Type{"Type"};
const Name n_lru_cache{"lru_cache"};
const Name n_urllib{"urllib"};
const Name n_urllib_parse{"urllib.parse"};
const Name n_requests{"requests"};
const Name n_norv_engine{"norv_engine"};
const Name n_BaseDocument{"BaseDocument"};
const Name n_engine_module{"norv_quib_engine_gitlab.engine"};
const Name n_GitlabEngineParam{"GitlabEngineParam"};
const Name n_GitlabEngineClient{"GitlabEngineClient"};
const Name n_GitlabEngine{"GitlabEngine"};
const Name n_GitlabMilestoneEngineClient{"GitlabMilestoneEngineClient"};
const Name n_GitlabMilestoneEngine{"GitlabMilestoneEngine"};

const Name n_return{"return"};

const Name n_project_name{"project_name"};
const Name n_milestone_name{"milestone_name"};
const Name n_milestone_content{"milestone_content"};
const Name n_state_event{"state_event"};
const Name n_document_class{"document_class"};
const Name n__document_class{"_document_class"};
const Name n_db_content{"db_content"};
const Name n_doc_id{"doc_id"};
const Name n__doc_id{"_doc_id"};

const Name n_create_milestone{"create_milestone"};
const Name n_update_milestone{"update_milestone"};
const Name n_get_milestone{"get_milestone"};
const Name n_delete_milestone{"delete_milestone"};
const Name n_on_milestone_validated{"on_milestone_validated"};
const Name n_get{"get"};
const Name n_update{"update"};
const Name n_delete{"delete"};
const Name n_engine_param{"engine_param"};
const Name n_engine_connector_class{"engine_connector_class"};
const Name n_engine_connector{"engine_connector"};

const Name n_api_endpoint{"api_endpoint"};
const Name n_api_token{"api_token"};
const Name n_get_milestone_id_from_name{"get_milestone_id_from_name"};
const Name n_get_default_branch_from_name{"get_default_branch_from_name"};
const Name n_get_milestone_branch_name{"get_milestone_branch_name"};
const Name n_get_milestone_mr_name{"get_milestone_mr_name"};
const Name n_create_branch{"create_branch"};
const Name n_delete_branch{"delete_branch"};
const Name n_create_merge_request{"create_merge_request"};
const Name n_get_merge_request_commits{"get_merge_request_commits"};
const Name n_merge_merge_request{"merge_merge_request"};
const Name n_cache_clear{"cache_clear"};
const Name n_db_to_content{"db_to_content"};
const Name n_content_to_dict{"content_to_dict"};
const Name n_post{"post"};
const Name n_put{"put"};
const Name n_status_code{"status_code"};
const Name n_json_method{"json"};

const Name s_projects{"/projects/"};
const Name s_milestones{"/milestones"};
const Name s_milestones_slash{"/milestones/"};
const Name k_title{"title"};
const Name k_description{"description"};
const Name k_state_event{"state_event"};
const Name k_id{"id"};
const Name k_target{"target"};
const Name k_name{"name"};
const Name k_validated{"validated"};
const Name k_status{"status"};
const Name s_close{"close"};
const Name s_activate{"activate"};
const Name s_closed{"closed"};
const Name s_opened{"opened"};
const Name s_empty{""};

const Int i_200{200};
const Int i_300{300};


// The identifying keys that `update` holds to the document identifier.
const Name* const k_identity[] = {&k_target, &k_name};

// --- GitlabMilestoneEngineClient ---------------------------------------------------------


// self.get_milestone_id_from_name(self.api_endpoint, self.api_token, project_id, milestone_name)
Ref milestone_id_of(Borrowed self, Borrowed project_id, Borrowed milestone_name) {
    Method lookup(self, n_get_milestone_id_from_name);
    Ref api_endpoint = getattr(self, n_api_endpoint);
    Ref api_token = getattr(self, n_api_token);
    return lookup({api_endpoint, api_token, project_id, milestone_name});
}

// self.get_milestone_id_from_name.cache_clear()
void clear_milestone_memo(Borrowed self) {
    Ref lookup = getattr(self, n_get_milestone_id_from_name);
    Method cache_clear(lookup, n_cache_clear);
    cache_clear({});
}

Ref create_milestone(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], milestone_name = f[2], milestone_content = f[3];
    // project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
    Ref project_id = steps::project_id_of(self, project_name);
    // target_branch = self.get_default_branch_from_name(self.api_endpoint, self.api_token, project_id)
    Method default_branch(self, n_get_default_branch_from_name);
    Ref api_endpoint = getattr(self, n_api_endpoint);
    Ref api_token = getattr(self, n_api_token);
    Ref target_branch = default_branch({api_endpoint, api_token, project_id});
    // milestone_endpoint = f"{self.api_endpoint}/projects/{project_id}/milestones"
    Ref endpoint = getattr(self, n_api_endpoint);
    Ref milestone_endpoint = text({endpoint, s_projects, project_id, s_milestones});
    // payload = {"title": milestone_name, "description": milestone_content}
    Ref payload = new_dict();
    setitem(payload, k_title, milestone_name);
    setitem(payload, k_description, milestone_content);
    // response = requests.post(milestone_endpoint, headers=self.api_headers, data=payload,
    //                          timeout=self.api_timeout)
    // self.check_response(response)
    Ref response = steps::send_form(f.globals(), n_post, self, milestone_endpoint, payload);
    // milestone_id = response.json()["id"]
    Method json(response, n_json_method);
    Ref answer = json({});
    Ref milestone_id = getitem(answer, k_id);
    // self.get_milestone_id_from_name.cache_clear()
    clear_milestone_memo(self);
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

Ref update_milestone(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], milestone_name = f[2], milestone_content = f[3],
             state_event = f[4];
    // project_id = ...; milestone_iid = self.get_milestone_id_from_name(...)
    Ref project_id = steps::project_id_of(self, project_name);
    Ref milestone_iid = milestone_id_of(self, project_id, milestone_name);
    // milestone_endpoint = f"{self.api_endpoint}/projects/{project_id}/milestones/{milestone_iid}"
    Ref endpoint = getattr(self, n_api_endpoint);
    Ref milestone_endpoint = text({endpoint, s_projects, project_id, s_milestones_slash, milestone_iid});
    // payload = {"title": milestone_name, "description": milestone_content}
    Ref payload = new_dict();
    setitem(payload, k_title, milestone_name);
    setitem(payload, k_description, milestone_content);
    // if state_event in ["close", "activate"]: payload["state_event"] = state_event
    Ref events = new_list({s_close, s_activate});
    if (contains(events, state_event)) setitem(payload, k_state_event, state_event);
    // response = requests.put(milestone_endpoint, headers=self.api_headers, data=payload,
    //                         timeout=self.api_timeout)
    // self.check_response(response)
    Ref response = steps::send_form(f.globals(), n_put, self, milestone_endpoint, payload);
    return Ref::borrow(none());
}

// f"{self.api_endpoint}/projects/{project_id}/milestones/{milestone_id}"
Ref milestone_url(Borrowed self, Borrowed project_id, Borrowed milestone_id) {
    Ref endpoint = getattr(self, n_api_endpoint);
    return text({endpoint, s_projects, project_id, s_milestones_slash, milestone_id});
}

Ref get_milestone(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], milestone_name = f[2];
    Ref project_id = steps::project_id_of(self, project_name);
    Ref milestone_id = milestone_id_of(self, project_id, milestone_name);
    // if milestone_id is None: return {}  (GitLab knows no milestone of that name)
    if (milestone_id.is_none()) return new_dict();
    Ref milestone_endpoint = milestone_url(self, project_id, milestone_id);
    // response = requests.get(milestone_endpoint, headers=self.api_headers, timeout=self.api_timeout)
    Ref response = steps::send(f.globals(), n_get, self, milestone_endpoint);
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

Ref delete_milestone(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], milestone_name = f[2];
    Ref project_id = steps::project_id_of(self, project_name);
    Ref milestone_id = milestone_id_of(self, project_id, milestone_name);
    // if milestone_id is None: return False  (GitLab knows no milestone of that name)
    if (milestone_id.is_none()) return Ref::borrow(py_false());
    Ref milestone_endpoint = milestone_url(self, project_id, milestone_id);
    // response = requests.delete(milestone_endpoint, headers=self.api_headers, timeout=self.api_timeout)
    Ref response = steps::send(f.globals(), n_delete, self, milestone_endpoint);
    // status_code = response.status_code
    // if not 200 <= status_code < 300: return False
    Ref status_code = getattr(response, n_status_code);
    Ref lower = compare(i_200, status_code, Py_LE);
    bool in_range = truth(lower);
    if (in_range) {
        Ref upper = compare(status_code, i_300, Py_LT);
        in_range = truth(upper);
    }
    if (!in_range) {
        // if status_code >= 400 and status_code != 404: self.check_response(response)
        steps::raise_if_failed(self, response, status_code);
        return Ref::borrow(py_false());
    }
    // self.get_milestone_id_from_name.cache_clear()
    clear_milestone_memo(self);
    // self.delete_branch(project_id, self.get_milestone_branch_name(milestone_name))
    Method delete_branch(self, n_delete_branch);
    Method branch_name(self, n_get_milestone_branch_name);
    Ref milestone_branch = branch_name({milestone_name});
    delete_branch({project_id, milestone_branch});
    return Ref::borrow(py_true());
}

Ref on_milestone_validated(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], milestone_name = f[2];
    Ref project_id = steps::project_id_of(self, project_name);
    // merge_request_name = self.get_milestone_mr_name(milestone_name)
    Method mr_name(self, n_get_milestone_mr_name);
    Ref merge_request_name = mr_name({milestone_name});
    // commits = self.get_merge_request_commits(project_id, merge_request_name)
    Method mr_commits(self, n_get_merge_request_commits);
    Ref commits = mr_commits({project_id, merge_request_name});
    if (truth(commits)) {
        // self.merge_merge_request(project_id, merge_request_name)
        Method merge(self, n_merge_merge_request);
        merge({project_id, merge_request_name});
    } else {
        // self.delete_branch(project_id, self.get_milestone_branch_name(milestone_name))
        Method delete_branch(self, n_delete_branch);
        Method branch_name(self, n_get_milestone_branch_name);
        Ref milestone_branch = branch_name({milestone_name});
        delete_branch({project_id, milestone_branch});
    }
    return Ref::borrow(none());
}

const FunctionDef def_create_milestone{
    "create_milestone", {"self", "project_name", "milestone_name", "milestone_content"}, nullptr, nullptr,
    create_milestone};
const FunctionDef def_update_milestone{
    "update_milestone", {"self", "project_name", "milestone_name", "milestone_content", "state_event"}, nullptr,
    "kwargs", update_milestone};
const FunctionDef def_get_milestone{"get_milestone", {"self", "project_name", "milestone_name"}, nullptr, nullptr,
                                    get_milestone};
const FunctionDef def_delete_milestone{"delete_milestone", {"self", "project_name", "milestone_name"}, nullptr,
                                       nullptr, delete_milestone};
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



// milestone_content = db_con.get_milestone(doc_dict["target"], doc_dict["name"])
Ref read_milestone(Borrowed db_con, Borrowed doc_dict) {
    Method get_milestone(db_con, n_get_milestone);
    Ref target = getitem(doc_dict, k_target);
    Ref name = getitem(doc_dict, k_name);
    return get_milestone({target, name});
}


Ref engine_create(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], db_content = f[2], doc_id = f[3];
    Ref db_con = steps::connect(cls, document_class);
    // project_name = db_content["target"]; milestone_name = db_content["name"]
    Ref project_name = getitem(db_content, k_target);
    Ref milestone_name = getitem(db_content, k_name);
    // milestone_content = cls.db_to_content(document_class, db_content)
    Method db_to_content(cls, n_db_to_content);
    Ref milestone_content = db_to_content({document_class, db_content});
    // db_con.create_milestone(project_name, milestone_name, milestone_content)
    Method create_milestone(db_con, n_create_milestone);
    create_milestone({project_name, milestone_name, milestone_content});
    return Ref::borrow(doc_id);
}

Ref engine_get(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2];
    Ref db_con = steps::connect(cls, document_class);
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    Ref milestone_content = read_milestone(db_con, doc_dict);
    // if not milestone_content: return {}
    if (!truth(milestone_content)) return new_dict();
    steps::fill_document(cls, document_class, milestone_content, doc_dict, doc_id);
    return doc_dict;
}

Ref engine_set(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2], db_content = f[3];
    Ref db_con = steps::connect(cls, document_class);
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    // milestone_content = cls.db_to_content(document_class, db_content)
    Method db_to_content(cls, n_db_to_content);
    Ref milestone_content = db_to_content({document_class, db_content});
    // db_con.update_milestone(doc_dict["target"], doc_dict["name"], milestone_content)
    Method update_milestone(db_con, n_update_milestone);
    Ref target = getitem(doc_dict, k_target);
    Ref name = getitem(doc_dict, k_name);
    update_milestone({target, name, milestone_content});
    return Ref::borrow(doc_id);
}

Ref engine_update(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2], kwargs = f[3];
    // state_map = {("closed", "opened"): "activate", ("opened", "closed"): "close"}
    Ref state_map = new_dict();
    Ref reopening = new_tuple({s_closed, s_opened});
    setitem(state_map, reopening, s_activate);
    Ref closing = new_tuple({s_opened, s_closed});
    setitem(state_map, closing, s_close);
    Ref db_con = steps::connect(cls, document_class);
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    // the identifier names the milestone: keep its "target" and "name", and refuse keywords
    // that would point the clean-up and the write at another one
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
    Ref milestone_content = read_milestone(db_con, doc_dict);
    // doc_data = cls.content_to_dict(_document_class, milestone_content, doc_dict)
    Method content_to_dict(cls, n_content_to_dict);
    Ref doc_data = content_to_dict({document_class, milestone_content, doc_dict});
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
    // if validate_event: db_con.on_milestone_validated(doc_dict["target"], doc_dict["name"])
    if (truth(validate_event)) {
        Method on_validated(db_con, n_on_milestone_validated);
        Ref target = getitem(doc_dict, k_target);
        Ref name = getitem(doc_dict, k_name);
        on_validated({target, name});
    }
    // state_event = state_map.get((doc_data.get("status", ""), kwargs.get("status", "")), "")
    Method map_get(state_map, n_get);
    Method stored_status_get(doc_data, n_get);
    Ref stored_status = stored_status_get({k_status, s_empty});
    Method kw_status_get(kwargs, n_get);
    Ref requested_status = kw_status_get({k_status, s_empty});
    Ref pair = new_tuple({stored_status, requested_status});
    Ref state_event = map_get({pair, s_empty});
    // milestone_content = cls.db_to_content(_document_class, doc_dict)
    Method db_to_content(cls, n_db_to_content);
    Ref new_content = db_to_content({document_class, doc_dict});
    // db_con.update_milestone(doc_dict["target"], doc_dict["name"], milestone_content, state_event)
    Method update_milestone(db_con, n_update_milestone);
    Ref target = getitem(doc_dict, k_target);
    Ref name = getitem(doc_dict, k_name);
    update_milestone({target, name, new_content, state_event});
    // return cls.get(_document_class, _doc_id)
    Method get(cls, n_get);
    return get({document_class, doc_id});
}

// The generator of `fetch`: the connection at the first step, then one pair per stored
// identifier.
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
            content_ = read_milestone(db_con_, doc_dict_);
            // if not milestone_content: continue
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

Ref engine_fetch(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], args = f[2];
    auto body = std::make_unique<FetchBody>(cls, document_class, args);
    return make_generator(std::move(body), f.name(), f.qualname(), f.code(), f.globals());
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
    // db_con.delete_milestone(doc_dict["target"], doc_dict["name"])
    Method delete_milestone(db_con, n_delete_milestone);
    Ref target = getitem(doc_dict, k_target);
    Ref name = getitem(doc_dict, k_name);
    delete_milestone({target, name});
    return Ref::borrow(none());
}

const FunctionDef def_create{"create", {"cls", "document_class", "db_content", "doc_id"}, nullptr, nullptr,
                             engine_create};
const FunctionDef def_get{"get", {"cls", "document_class", "doc_id"}, nullptr, nullptr, engine_get};
const FunctionDef def_set{"set", {"cls", "document_class", "doc_id", "db_content"}, nullptr, nullptr, engine_set};
const FunctionDef def_update{"update", {"cls", "_document_class", "_doc_id"}, nullptr, "kwargs", engine_update};
const FunctionDef def_fetch{"fetch", {"cls", "document_class"}, "args", nullptr, engine_fetch, true};
const FunctionDef def_delete{"delete", {"cls", "document_class", "doc_id"}, nullptr, nullptr, engine_delete};

const Name doc_engine{"Keeps each document as a milestone of a GitLab project"};

// --- the module body ---------------------------------------------------------------------

// Type[BaseDocument], str and dict, read inside the class body
Annotation document_class(const Name& key) { return Annotation::subscript(key, n_Type, n_BaseDocument); }
using A = Annotation;

void body(Module& m) {
    // import json
    Ref json = m.import_name(n_json, {});
    m.bind(n_json, json);
    // from typing import Type
    Ref typing = Module::import_direct("typing");
    Ref type_ = m.import_from(typing, n_Type);
    m.bind(n_Type, type_);
    // from functools import lru_cache
    Ref functools = Module::import_direct("functools");
    Ref lru_cache = m.import_from(functools, n_lru_cache);
    m.bind(n_lru_cache, lru_cache);
    // import urllib.parse
    Ref urllib = m.import_name(n_urllib_parse, {});
    m.bind(n_urllib, urllib);
    // import requests
    Ref requests = m.import_name(n_requests, {});
    m.bind(n_requests, requests);
    // from norv_engine import BaseDocument
    Ref framework_names = new_tuple({n_BaseDocument});
    Ref framework = m.import_name(n_norv_engine, framework_names);
    Ref base_document = m.import_from(framework, n_BaseDocument);
    m.bind(n_BaseDocument, base_document);
    // from norv_quib_engine_gitlab.engine import GitlabEngineParam, GitlabEngineClient, GitlabEngine
    Ref engine_names = new_tuple({n_GitlabEngineParam, n_GitlabEngineClient, n_GitlabEngine});
    Ref engine = m.import_name(n_engine_module, engine_names);
    for (const Name* name : {&n_GitlabEngineParam, &n_GitlabEngineClient, &n_GitlabEngine}) {
        Ref value = m.import_from(engine, *name);
        m.bind(*name, value);
    }

    // class GitlabMilestoneEngineClient(GitlabEngineClient):
    Ref client_base = m.global(n_GitlabEngineClient);
    build_class(m, n_GitlabMilestoneEngineClient, {client_base}, {}, [](ClassBody& b) {
        b.def(def_create_milestone, {},
              {A::str(n_project_name), A::str(n_milestone_name), A::str(n_milestone_content)}, doc_create_milestone);
        Ref defaults = new_tuple({s_empty});
        b.def(def_update_milestone, defaults,
              {A::str(n_project_name), A::str(n_milestone_name), A::str(n_milestone_content), A::str(n_state_event)},
              doc_update_milestone);
        b.def(def_get_milestone, {}, {A::str(n_project_name), A::str(n_milestone_name)}, {});
        b.def(def_delete_milestone, {}, {A::str(n_project_name), A::str(n_milestone_name)}, {});
        b.def(def_on_milestone_validated, {}, {A::str(n_project_name), A::str(n_milestone_name)},
              doc_on_milestone_validated);
    });

    // class GitlabMilestoneEngine(GitlabEngine):
    Ref engine_base = m.global(n_GitlabEngine);
    build_class(m, n_GitlabMilestoneEngine, {engine_base}, doc_engine, [](ClassBody& b) {
        // engine_param = "gitlab_milestone"
        Ref param = str("gitlab_milestone");
        b.set(n_engine_param, param);
        // engine_connector_class = GitlabEngineParam
        Ref connector_class = b.lookup(n_GitlabEngineParam);
        b.set(n_engine_connector_class, connector_class);
        // engine_connector = GitlabMilestoneEngineClient
        Ref connector = b.lookup(n_GitlabMilestoneEngineClient);
        b.set(n_engine_connector, connector);
        Ref create_defaults = new_tuple({none()});
        b.def_classmethod(def_create, create_defaults,
                          {document_class(n_document_class), A::dict(n_db_content), A::str(n_doc_id),
                           A::str(n_return)},
                          {});
        b.def_classmethod(def_get, {}, {document_class(n_document_class), A::str(n_doc_id), A::dict(n_return)}, {});
        b.def_classmethod(def_set, {},
                          {document_class(n_document_class), A::str(n_doc_id), A::dict(n_db_content),
                           A::str(n_return)},
                          {});
        b.def_classmethod(def_update, {}, {document_class(n__document_class), A::str(n__doc_id), A::dict(n_return)},
                          {});
        b.def_classmethod(def_fetch, {}, {document_class(n_document_class)}, {});
        b.def_classmethod(def_delete, {}, {document_class(n_document_class), A::str(n_doc_id)}, {});
    });
}

}  // namespace

NORV_MODULE(ostrel, body)
