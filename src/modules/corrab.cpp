// norv_quib_engine_gitlab.corrab: documents kept as GitLab wiki pages, or, for a path under
// "code/", as files of the project's repository committed on the branch their version names.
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
const Name n_GitlabWikiEngineClient{"GitlabWikiEngineClient"};
const Name n_GitlabWikiEngine{"GitlabWikiEngine"};

const Name n_return{"return"};
const Name n_int{"int"};

const Name n_issue_iid{"issue_iid"};
const Name n_project_name{"project_name"};
const Name n_wiki_path{"wiki_path"};
const Name n_wiki_version{"wiki_version"};
const Name n_wiki_content{"wiki_content"};
const Name n_document_class{"document_class"};
const Name n__document_class{"_document_class"};
const Name n_db_content{"db_content"};
const Name n_doc_id{"doc_id"};
const Name n__doc_id{"_doc_id"};

const Name n_get_branch_name{"get_branch_name"};
const Name n_create_wiki{"create_wiki"};
const Name n_update_wiki{"update_wiki"};
const Name n_get_wiki{"get_wiki"};
const Name n_delete_wiki{"delete_wiki"};
const Name n_get{"get"};
const Name n_engine_param{"engine_param"};
const Name n_engine_connector_class{"engine_connector_class"};
const Name n_engine_connector{"engine_connector"};

const Name n_api_endpoint{"api_endpoint"};
const Name n_api_token{"api_token"};
const Name n_get_issue_iid_from_name{"get_issue_iid_from_name"};
const Name n_get_default_branch_from_name{"get_default_branch_from_name"};
const Name n_get_issue_branch_name{"get_issue_branch_name"};
const Name n_get_issue_commit_name{"get_issue_commit_name"};
const Name n_commit_file{"commit_file"};
const Name n_get_file_content{"get_file_content"};
const Name n_post{"post"};
const Name n_put{"put"};
const Name n_delete{"delete"};
const Name n_status_code{"status_code"};
const Name n_json_method{"json"};
const Name n_parse{"parse"};
const Name n_quote{"quote"};
const Name n_startswith{"startswith"};
const Name n_endswith{"endswith"};
const Name n_strip{"strip"};
const Name n_split{"split"};
const Name n_join{"join"};

const Name s_projects{"/projects/"};
const Name s_wikis{"/wikis"};
const Name s_wikis_slash{"/wikis/"};
const Name s_code_prefix{"code/"};
const Name s_fence{"```"};
const Name s_backtick{"`"};
const Name s_newline{"\n"};
const Name s_main{"main"};
const Name s_master{"master"};
const Name s_empty{""};
const Name k_title{"title"};
const Name k_content{"content"};
const Name k_target{"target"};
const Name k_key{"key"};
const Name k_version{"version"};
const Name k_value{"value"};
const Name k__id{"_id"};

const Int i_1{1};
const Int i_minus_1{-1};
const Int i_5{5};
const Int i_200{200};
const Int i_300{300};

const KwNames kw_safe{"safe"};

// --- GitlabWikiEngineClient --------------------------------------------------------------

// issue_iid = self.get_issue_iid_from_name(self.api_endpoint, self.api_token, project_id, wiki_version)
Ref issue_iid_of(Borrowed self, Borrowed project_id, Borrowed wiki_version) {
    Method lookup(self, n_get_issue_iid_from_name);
    Ref api_endpoint = getattr(self, n_api_endpoint);
    Ref api_token = getattr(self, n_api_token);
    return lookup({api_endpoint, api_token, project_id, wiki_version});
}

// slice(start, stop), as a subscript [start:stop] makes it
Ref slice_of(Borrowed start, Borrowed stop) { return check(PySlice_New(start.get(), stop.get(), nullptr)); }

// The branch that a version names, once the issue of that title has been looked up.
struct Branch {
    Ref issue_iid;
    Ref version;  // the version, or the default branch's name for an empty one
    Ref name;
};

Branch branch_of(Borrowed self, Borrowed project_id, Borrowed wiki_version, Ref issue_iid) {
    Branch branch{std::move(issue_iid), Ref::borrow(wiki_version), {}};
    // if not wiki_version:
    //     wiki_version = self.get_default_branch_from_name(self.api_endpoint, self.api_token, project_id)
    if (!truth(wiki_version)) {
        Method default_branch(self, n_get_default_branch_from_name);
        Ref api_endpoint = getattr(self, n_api_endpoint);
        Ref api_token = getattr(self, n_api_token);
        branch.version = default_branch({api_endpoint, api_token, project_id});
    }
    // branch_name = self.get_branch_name(issue_iid, wiki_version)
    Method get_branch_name(self, n_get_branch_name);
    branch.name = get_branch_name({branch.issue_iid, branch.version});
    return branch;
}

// if wiki_content.strip().startswith("```") and wiki_content.strip().endswith("```"):
//     code_content = "\n".join(wiki_content.split("\n")[1:-1])
// else: code_content = wiki_content
// The first and the last line of a fenced text are its fence lines and are dropped. A last line
// that holds more than a fence (its code ran on up to the closing marker) is no fence line:
// such a text is kept whole rather than lose that code.
Ref fenced_code(Borrowed wiki_content) {
    Method strip(wiki_content, n_strip);
    Ref stripped = strip({});
    Method startswith(stripped, n_startswith);
    Ref opens = startswith({s_fence});
    if (!truth(opens)) return Ref::borrow(wiki_content);
    Method strip_again(wiki_content, n_strip);
    Ref stripped_again = strip_again({});
    Method endswith(stripped_again, n_endswith);
    Ref closes = endswith({s_fence});
    if (!truth(closes)) return Ref::borrow(wiki_content);
    // lines = wiki_content.split("\n")
    Method split(wiki_content, n_split);
    Ref lines = split({s_newline});
    // if lines[-1].strip().strip("`"): return wiki_content
    Ref last = getitem(lines, i_minus_1);
    Method strip_last(last, n_strip);
    Ref last_stripped = strip_last({});
    Method strip_backticks(last_stripped, n_strip);
    Ref beside_fence = strip_backticks({s_backtick});
    if (truth(beside_fence)) return Ref::borrow(wiki_content);
    // return "\n".join(lines[1:-1])
    Method join(s_newline, n_join);
    Ref between = slice_of(i_1, i_minus_1);
    Ref inner = getitem(lines, between);
    return join({inner});
}

// commit_message = self.get_issue_commit_name(wiki_version, issue_iid, [wiki_path])
// return self.commit_file(project_id, branch_name, wiki_path, commit_message, <text, its fence cut off on create>)
Ref commit_code(Borrowed self, Borrowed project_id, const Branch& branch, Borrowed file_path, Borrowed text,
                bool cut_fence) {
    Method commit_name(self, n_get_issue_commit_name);
    Ref paths = new_list({file_path});
    Ref commit_message = commit_name({branch.version, branch.issue_iid, paths});
    Ref code_content = cut_fence ? fenced_code(text) : Ref::borrow(text);
    Method commit_file(self, n_commit_file);
    return commit_file({project_id, branch.name, file_path, commit_message, code_content});
}

// wiki_path.startswith("code/")
bool is_code_path(Borrowed wiki_path) {
    Method startswith(wiki_path, n_startswith);
    Ref code = startswith({s_code_prefix});
    return truth(code);
}

// wiki_path = wiki_path[5:]
Ref repository_path(Borrowed wiki_path) {
    Ref after_prefix = slice_of(i_5, none());
    return getitem(wiki_path, after_prefix);
}

// f"{self.api_endpoint}/projects/{project_id}/wikis"
Ref wikis_url(Borrowed self, Borrowed project_id) {
    Ref endpoint = getattr(self, n_api_endpoint);
    return text({endpoint, s_projects, project_id, s_wikis});
}

// f"{self.api_endpoint}/projects/{project_id}/wikis/{urllib.parse.quote(wiki_path, safe='')}"
// A page path that quotes to "." or ".." is refused: requests would fold it into the project's
// own path.
Ref page_url(Borrowed globals, Borrowed self, Borrowed project_id, Borrowed wiki_path) {
    Ref endpoint = getattr(self, n_api_endpoint);
    Ref head = text({endpoint, s_projects, project_id, s_wikis_slash});
    Ref urllib = load_global(globals, n_urllib);
    Ref parse = getattr(urllib, n_parse);
    Ref quote = getattr(parse, n_quote);
    Ref page = call(quote, {wiki_path, s_empty}, kw_safe);
    Ref segment = text({page});
    steps::refuse_dot_segment(segment);
    return text({head, segment});
}

// payload = {"title": wiki_path, "content": wiki_content}
Ref page_payload(Borrowed wiki_path, Borrowed wiki_content) {
    Ref payload = new_dict();
    setitem(payload, k_title, wiki_path);
    setitem(payload, k_content, wiki_content);
    return payload;
}

Ref get_branch_name(const Frame& f) {
    Borrowed self = f[0], issue_iid = f[1], wiki_version = f[2];
    // if wiki_version in ["main", "master"]: return wiki_version
    Ref own_branches = new_list({s_main, s_master});
    if (contains(own_branches, wiki_version)) return Ref::borrow(wiki_version);
    // return self.get_issue_branch_name(wiki_version, issue_iid)
    Method issue_branch_name(self, n_get_issue_branch_name);
    return issue_branch_name({wiki_version, issue_iid});
}

Ref create_wiki(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], wiki_path = f[2], wiki_version = f[3], wiki_content = f[4];
    Ref project_id = steps::project_id_of(self, project_name);
    // if wiki_path.startswith("code/"):
    if (is_code_path(wiki_path)) {
        Ref file_path = repository_path(wiki_path);
        Ref issue_iid = issue_iid_of(self, project_id, wiki_version);
        Branch branch = branch_of(self, project_id, wiki_version, std::move(issue_iid));
        return commit_code(self, project_id, branch, file_path, wiki_content, true);
    }
    Ref wiki_endpoint = wikis_url(self, project_id);
    Ref payload = page_payload(wiki_path, wiki_content);
    // response = requests.post(wiki_endpoint, headers=self.api_headers, data=payload, timeout=self.api_timeout)
    // self.check_response(response)
    Ref response = steps::send_form(f.globals(), n_post, self, wiki_endpoint, payload);
    return Ref::borrow(none());
}

Ref update_wiki(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], wiki_path = f[2], wiki_version = f[3], wiki_content = f[4];
    Ref project_id = steps::project_id_of(self, project_name);
    // if wiki_path.startswith("code/"):
    if (is_code_path(wiki_path)) {
        Ref issue_iid = issue_iid_of(self, project_id, wiki_version);
        Ref file_path = repository_path(wiki_path);
        Branch branch = branch_of(self, project_id, wiki_version, std::move(issue_iid));
        return commit_code(self, project_id, branch, file_path, wiki_content, false);
    }
    Ref wiki_endpoint = page_url(f.globals(), self, project_id, wiki_path);
    Ref payload = page_payload(wiki_path, wiki_content);
    // response = requests.put(wiki_endpoint, headers=self.api_headers, data=payload, timeout=self.api_timeout)
    // self.check_response(response)
    Ref response = steps::send_form(f.globals(), n_put, self, wiki_endpoint, payload);
    return Ref::borrow(none());
}

Ref get_wiki(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], wiki_path = f[2], wiki_version = f[3];
    Ref project_id = steps::project_id_of(self, project_name);
    Ref issue_iid = issue_iid_of(self, project_id, wiki_version);
    Branch branch = branch_of(self, project_id, wiki_version, std::move(issue_iid));
    // if wiki_path.startswith("code/"):
    if (is_code_path(wiki_path)) {
        Ref file_path = repository_path(wiki_path);
        // return self.get_file_content(project_id, branch_name, wiki_path)
        Method get_file_content(self, n_get_file_content);
        return get_file_content({project_id, branch.name, file_path});
    }
    Ref wiki_endpoint = page_url(f.globals(), self, project_id, wiki_path);
    // response = requests.get(wiki_endpoint, headers=self.api_headers, timeout=self.api_timeout)
    Ref response = steps::send(f.globals(), n_get, self, wiki_endpoint);
    // status_code = response.status_code
    Ref status_code = getattr(response, n_status_code);
    // if status_code == 200: return response.json()["content"]
    Ref found = compare(status_code, i_200, Py_EQ);
    if (truth(found)) {
        Method json(response, n_json_method);
        Ref answer = json({});
        return getitem(answer, k_content);
    }
    steps::raise_if_failed(self, response, status_code);
    // return ""
    return Ref::borrow(s_empty);
}

Ref delete_wiki(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], wiki_path = f[2], wiki_version = f[3];
    Ref project_id = steps::project_id_of(self, project_name);
    // if wiki_path.startswith("code/"):
    if (is_code_path(wiki_path)) {
        Ref file_path = repository_path(wiki_path);
        Ref issue_iid = issue_iid_of(self, project_id, wiki_version);
        Branch branch = branch_of(self, project_id, wiki_version, std::move(issue_iid));
        return commit_code(self, project_id, branch, file_path, none(), false);
    }
    Ref wiki_endpoint = page_url(f.globals(), self, project_id, wiki_path);
    // response = requests.delete(wiki_endpoint, headers=self.api_headers, timeout=self.api_timeout)
    Ref response = steps::send(f.globals(), n_delete, self, wiki_endpoint);
    // status_code = response.status_code
    Ref status_code = getattr(response, n_status_code);
    // if 200 <= status_code < 300: return True
    Ref lower = compare(i_200, status_code, Py_LE);
    if (truth(lower)) {
        Ref upper = compare(status_code, i_300, Py_LT);
        if (truth(upper)) return Ref::borrow(py_true());
    }
    steps::raise_if_failed(self, response, status_code);
    // return False
    return Ref::borrow(py_false());
}

const FunctionDef def_get_branch_name{"get_branch_name", {"self", "issue_iid", "wiki_version"}, nullptr, nullptr,
                                      get_branch_name};
const FunctionDef def_create_wiki{
    "create_wiki", {"self", "project_name", "wiki_path", "wiki_version", "wiki_content"}, nullptr, nullptr,
    create_wiki};
const FunctionDef def_update_wiki{
    "update_wiki", {"self", "project_name", "wiki_path", "wiki_version", "wiki_content"}, nullptr, nullptr,
    update_wiki};
const FunctionDef def_get_wiki{"get_wiki", {"self", "project_name", "wiki_path", "wiki_version"}, nullptr, nullptr,
                               get_wiki};
const FunctionDef def_delete_wiki{"delete_wiki", {"self", "project_name", "wiki_path", "wiki_version"}, nullptr,
                                  nullptr, delete_wiki};

const Name doc_create_wiki{
    "Create wiki page\n\n        Args:\n            project_name: Project name\n            wiki_path: document "
    "id\n            wiki_version: document version\n            wiki_content: database content\n        "};
const Name doc_update_wiki{
    "Update wiki page\n\n        Args:\n            project_name: Project name\n            wiki_path: document "
    "id\n            wiki_version: document version\n            wiki_content: database content\n        "};
const Name doc_get_wiki{
    "Get wiki page content\n\n        Args:\n            project_name: Project name\n            wiki_path: "
    "document id\n            wiki_version: document version\n        "};
const Name doc_delete_wiki{
    "Delete wiki page content\n\n        Args:\n            project_name: Project name\n            wiki_path: "
    "document id\n            wiki_version: document version\n        "};

// --- GitlabWikiEngine --------------------------------------------------------------------

// doc_dict["value"] = db_con.get_wiki(doc_dict["target"], doc_dict["key"], doc_dict["version"])
// doc_dict["_id"] = doc_id
// doc_dict["value"], read again for its truth
bool read_wiki(Borrowed db_con, Borrowed doc_dict, Borrowed doc_id) {
    Method get_wiki(db_con, n_get_wiki);
    Ref target = getitem(doc_dict, k_target);
    Ref key = getitem(doc_dict, k_key);
    Ref version = getitem(doc_dict, k_version);
    Ref value = get_wiki({target, key, version});
    setitem(doc_dict, k_value, value);
    setitem(doc_dict, k__id, doc_id);
    Ref stored = getitem(doc_dict, k_value);
    return truth(stored);
}

// db_con.<method>(doc_dict["target"], doc_dict["key"], doc_dict["version"], <text>)
void write_wiki(Borrowed db_con, const Name& method, Borrowed doc_dict, Borrowed source, Borrowed key) {
    Method write(db_con, method);
    Ref target = getitem(doc_dict, k_target);
    Ref path = getitem(doc_dict, k_key);
    Ref version = getitem(doc_dict, k_version);
    Ref value = getitem(source, key);
    write({target, path, version, value});
}

Ref engine_create(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], db_content = f[2], doc_id = f[3];
    Ref db_con = steps::connect(cls, document_class);
    // project_name = db_content["target"]; wiki_path = db_content["key"]
    // wiki_version = db_content["version"]; wiki_content = db_content["value"]
    Ref project_name = getitem(db_content, k_target);
    Ref wiki_path = getitem(db_content, k_key);
    Ref wiki_version = getitem(db_content, k_version);
    Ref wiki_content = getitem(db_content, k_value);
    // db_con.create_wiki(project_name, wiki_path, wiki_version, wiki_content)
    Method create_wiki(db_con, n_create_wiki);
    create_wiki({project_name, wiki_path, wiki_version, wiki_content});
    return Ref::borrow(doc_id);
}

Ref engine_get(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2];
    Ref db_con = steps::connect(cls, document_class);
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    // if doc_dict["value"]: return doc_dict
    if (read_wiki(db_con, doc_dict, doc_id)) return doc_dict;
    // return {}
    return new_dict();
}

Ref engine_set(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2], db_content = f[3];
    Ref db_con = steps::connect(cls, document_class);
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    // db_con.update_wiki(doc_dict["target"], doc_dict["key"], doc_dict["version"], db_content["value"])
    write_wiki(db_con, n_update_wiki, doc_dict, db_content, k_value);
    return Ref::borrow(doc_id);
}

Ref engine_update(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2], kwargs = f[3];
    Ref db_con = steps::connect(cls, document_class);
    Ref doc_dict = steps::id_to_dict(document_class, doc_id);
    // db_con.update_wiki(doc_dict["target"], doc_dict["key"], doc_dict["version"], kwargs["value"])
    write_wiki(db_con, n_update_wiki, doc_dict, kwargs, k_value);
    // return cls.get(_document_class, _doc_id)
    Method get(cls, n_get);
    return get({document_class, doc_id});
}

// The generator of `fetch`: the connection at the first step, then one pair per identifier
// that holds a text.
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
            // if not doc_dict["value"]: continue
            if (!read_wiki(db_con_, doc_dict_, doc_id_)) continue;
            // yield doc_id, doc_dict
            return new_tuple({doc_id_, doc_dict_});
        }
        return {};
    }

    int traverse(visitproc visit, void* arg) override {
        return visit_all(visit, arg, cls_, document_class_, args_, db_con_, it_, doc_id_, doc_dict_);
    }

  private:
    Ref cls_, document_class_, args_;
    bool started_ = false;
    Ref db_con_, it_, doc_id_, doc_dict_;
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
    // db_con.delete_wiki(doc_dict["target"], doc_dict["key"], doc_dict["version"])
    Method delete_wiki(db_con, n_delete_wiki);
    Ref target = getitem(doc_dict, k_target);
    Ref key = getitem(doc_dict, k_key);
    Ref version = getitem(doc_dict, k_version);
    delete_wiki({target, key, version});
    return Ref::borrow(none());
}

const FunctionDef def_create{"create", {"cls", "document_class", "db_content", "doc_id"}, nullptr, nullptr,
                             engine_create};
const FunctionDef def_get{"get", {"cls", "document_class", "doc_id"}, nullptr, nullptr, engine_get};
const FunctionDef def_set{"set", {"cls", "document_class", "doc_id", "db_content"}, nullptr, nullptr, engine_set};
const FunctionDef def_update{"update", {"cls", "_document_class", "_doc_id"}, nullptr, "kwargs", engine_update};
const FunctionDef def_fetch{"fetch", {"cls", "document_class"}, "args", nullptr, engine_fetch, true};
const FunctionDef def_delete{"delete", {"cls", "document_class", "doc_id"}, nullptr, nullptr, engine_delete};

const Name doc_engine{"NORV Document Engine based on Gitlab Wiki Pages\n    "};

// --- the module body ---------------------------------------------------------------------

// Type[BaseDocument], str, dict and int, read inside the class body
Annotation document_class(const Name& key) { return Annotation::subscript(key, n_Type, n_BaseDocument); }
Annotation integer(const Name& key) { return Annotation{&key, &n_int, &PyLong_Type}; }
using A = Annotation;

void body(Module& m) {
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
    Ref document_names = new_tuple({n_BaseDocument});
    Ref framework = m.import_name(n_norv_engine, document_names);
    Ref base_document = m.import_from(framework, n_BaseDocument);
    m.bind(n_BaseDocument, base_document);
    // from norv_engine import Engine
    Ref engine_names = new_tuple({n_Engine});
    Ref framework_again = m.import_name(n_norv_engine, engine_names);
    Ref engine_class = m.import_from(framework_again, n_Engine);
    m.bind(n_Engine, engine_class);
    // from norv_quib_engine_gitlab.engine import GitlabEngineParam, GitlabEngineClient
    Ref base_names = new_tuple({n_GitlabEngineParam, n_GitlabEngineClient});
    Ref engine = m.import_name(n_engine_module, base_names);
    for (const Name* name : {&n_GitlabEngineParam, &n_GitlabEngineClient}) {
        Ref value = m.import_from(engine, *name);
        m.bind(*name, value);
    }

    // class GitlabWikiEngineClient(GitlabEngineClient):
    Ref client_base = m.global(n_GitlabEngineClient);
    build_class(m, n_GitlabWikiEngineClient, {client_base}, {}, [](ClassBody& b) {
        b.def(def_get_branch_name, {}, {integer(n_issue_iid), A::str(n_wiki_version)}, {});
        b.def(def_create_wiki, {},
              {A::str(n_project_name), A::str(n_wiki_path), A::str(n_wiki_version), A::str(n_wiki_content)},
              doc_create_wiki);
        b.def(def_update_wiki, {},
              {A::str(n_project_name), A::str(n_wiki_path), A::str(n_wiki_version), A::str(n_wiki_content)},
              doc_update_wiki);
        b.def(def_get_wiki, {}, {A::str(n_project_name), A::str(n_wiki_path), A::str(n_wiki_version)},
              doc_get_wiki);
        b.def(def_delete_wiki, {}, {A::str(n_project_name), A::str(n_wiki_path), A::str(n_wiki_version)},
              doc_delete_wiki);
    });

    // class GitlabWikiEngine(Engine):
    Ref engine_base = m.global(n_Engine);
    build_class(m, n_GitlabWikiEngine, {engine_base}, doc_engine, [](ClassBody& b) {
        // engine_param = "gitlab_wiki"
        Ref param = str("gitlab_wiki");
        b.set(n_engine_param, param);
        // engine_connector_class = GitlabEngineParam
        Ref connector_class = b.lookup(n_GitlabEngineParam);
        b.set(n_engine_connector_class, connector_class);
        // engine_connector = GitlabWikiEngineClient
        Ref connector = b.lookup(n_GitlabWikiEngineClient);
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

NORV_MODULE(corrab, body)
