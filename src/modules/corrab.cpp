// norv_quib_engine_gitlab.corrab: documents kept as GitLab wiki pages, or, for a path under
// "code/", as files of the project's repository committed on the branch their version names.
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

const Name n_GitlabWikiEngineClient{"GitlabWikiEngineClient"};
const Name n_GitlabWikiEngine{"GitlabWikiEngine"};

const Name n_issue_iid{"issue_iid"};
const Name n_wiki_path{"wiki_path"};
const Name n_wiki_version{"wiki_version"};
const Name n_wiki_content{"wiki_content"};

const Name n_get_branch_name{"get_branch_name"};
const Name n_create_wiki{"create_wiki"};
const Name n_update_wiki{"update_wiki"};
const Name n_get_wiki{"get_wiki"};
const Name n_delete_wiki{"delete_wiki"};

const Name n_get_issue_branch_name{"get_issue_branch_name"};
const Name n_get_issue_commit_name{"get_issue_commit_name"};
const Name n_commit_file{"commit_file"};
const Name n_get_file_content{"get_file_content"};
const Name n_parse{"parse"};
const Name n_quote{"quote"};
const Name n_startswith{"startswith"};
const Name n_endswith{"endswith"};
const Name n_replace{"replace"};
const Name n_strip{"strip"};
const Name n_split{"split"};
const Name n_join{"join"};

const Name s_wikis{"/wikis"};
const Name s_wikis_slash{"/wikis/"};
const Name s_code_prefix{"code/"};
const Name s_fence{"```"};
const Name s_backtick{"`"};
const Name s_newline{"\n"};
const Name s_main{"main"};
const Name s_master{"master"};
const Name k_content{"content"};
const Name k_key{"key"};
const Name k_version{"version"};
const Name k_value{"value"};

const Int i_1{1};
const Int i_minus_1{-1};
const Int i_5{5};

const KwNames kw_safe{"safe"};

// --- GitlabWikiEngineClient --------------------------------------------------------------

// issue_iid = self.get_issue_iid_from_name(self.api_endpoint, self.api_token, project_id, wiki_version)
Ref issue_iid_of(Borrowed self, Borrowed project_id, Borrowed wiki_version) {
    return common::look_up(self, common::n_get_issue_iid_from_name, self, {project_id, wiki_version});
}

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
        branch.version = common::look_up(self, common::n_get_default_branch_from_name, self, {project_id});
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
    // if lines[-1].replace("`", "").strip(): return wiki_content
    Ref last = getitem(lines, i_minus_1);
    Method replace(last, n_replace);
    Ref without_backticks = replace({s_backtick, common::s_empty});
    Method strip_last(without_backticks, n_strip);
    Ref beside_fence = strip_last({});
    if (truth(beside_fence)) return Ref::borrow(wiki_content);
    // return "\n".join(lines[1:-1])
    Method join(s_newline, n_join);
    Ref between = slice(i_1, i_minus_1);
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
    Ref after_prefix = slice(i_5, none());
    return getitem(wiki_path, after_prefix);
}

// f"{self.api_endpoint}/projects/{project_id}/wikis"
Ref wikis_url(Borrowed self, Borrowed project_id) {
    Ref endpoint = getattr(self, common::n_api_endpoint);
    return text({endpoint, common::s_projects, project_id, s_wikis});
}

// f"{self.api_endpoint}/projects/{project_id}/wikis/{urllib.parse.quote(wiki_path, safe='')}"
// A page path that quotes to "." or ".." is refused: requests would fold it into the project's
// own path.
Ref page_url(Borrowed globals, Borrowed self, Borrowed project_id, Borrowed wiki_path) {
    Ref endpoint = getattr(self, common::n_api_endpoint);
    Ref head = text({endpoint, common::s_projects, project_id, s_wikis_slash});
    Ref urllib = load_global(globals, common::n_urllib);
    Ref parse = getattr(urllib, n_parse);
    Ref quote = getattr(parse, n_quote);
    Ref page = call(quote, {wiki_path, common::s_empty}, kw_safe);
    Ref segment = text({page});
    common::refuse_dot_segment(segment);
    return text({head, segment});
}

// payload = {"title": wiki_path, "content": wiki_content}
Ref page_payload(Borrowed wiki_path, Borrowed wiki_content) {
    Ref payload = new_dict();
    setitem(payload, common::k_title, wiki_path);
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
    Ref project_id = common::project_id_of(self, project_name);
    // if wiki_path.startswith("code/"):
    if (is_code_path(wiki_path)) {
        Ref file_path = repository_path(wiki_path);
        Ref issue_iid = issue_iid_of(self, project_id, wiki_version);
        Branch branch = branch_of(self, project_id, wiki_version, std::move(issue_iid));
        return commit_code(self, project_id, branch, file_path, wiki_content, true);
    }
    // if wiki_path in (".", ".."): raise ValueError(...): a page GitLab makes of it could not be
    // reached again, its path in a URL moving to another one
    common::refuse_dot_segment(wiki_path);
    Ref wiki_endpoint = wikis_url(self, project_id);
    Ref payload = page_payload(wiki_path, wiki_content);
    // response = requests.post(wiki_endpoint, headers=self.api_headers, data=payload, timeout=self.api_timeout)
    // self.check_response(response)
    Ref response = common::send_form(f.globals(), common::n_post, self, wiki_endpoint, payload);
    return Ref::borrow(none());
}

Ref update_wiki(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], wiki_path = f[2], wiki_version = f[3], wiki_content = f[4];
    Ref project_id = common::project_id_of(self, project_name);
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
    Ref response = common::send_form(f.globals(), common::n_put, self, wiki_endpoint, payload);
    return Ref::borrow(none());
}

Ref get_wiki(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], wiki_path = f[2], wiki_version = f[3];
    Ref project_id = common::project_id_of(self, project_name);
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
    // if response.status_code == 200: return response.json()["content"]
    Ref content = common::read_member(f.globals(), self, wiki_endpoint, k_content, {});
    if (content) return content;
    // return ""
    return Ref::borrow(common::s_empty);
}

Ref delete_wiki(const Frame& f) {
    Borrowed self = f[0], project_name = f[1], wiki_path = f[2], wiki_version = f[3];
    Ref project_id = common::project_id_of(self, project_name);
    // if wiki_path.startswith("code/"):
    if (is_code_path(wiki_path)) {
        Ref file_path = repository_path(wiki_path);
        Ref issue_iid = issue_iid_of(self, project_id, wiki_version);
        Branch branch = branch_of(self, project_id, wiki_version, std::move(issue_iid));
        return commit_code(self, project_id, branch, file_path, none(), false);
    }
    Ref wiki_endpoint = page_url(f.globals(), self, project_id, wiki_path);
    // response = requests.delete(wiki_endpoint, headers=self.api_headers, timeout=self.api_timeout)
    // if 200 <= response.status_code < 300: return True
    if (common::deleted(f.globals(), self, wiki_endpoint, {})) return Ref::borrow(py_true());
    // return False
    return Ref::borrow(py_false());
}

const FunctionDef def_get_branch_name{
    "get_branch_name", {"self", "issue_iid", "wiki_version"}, nullptr, nullptr, get_branch_name};
const FunctionDef def_create_wiki{"create_wiki",
                                  {"self", "project_name", "wiki_path", "wiki_version", "wiki_content"},
                                  nullptr,
                                  nullptr,
                                  create_wiki};
const FunctionDef def_update_wiki{"update_wiki",
                                  {"self", "project_name", "wiki_path", "wiki_version", "wiki_content"},
                                  nullptr,
                                  nullptr,
                                  update_wiki};
const FunctionDef def_get_wiki{
    "get_wiki", {"self", "project_name", "wiki_path", "wiki_version"}, nullptr, nullptr, get_wiki};
const FunctionDef def_delete_wiki{
    "delete_wiki", {"self", "project_name", "wiki_path", "wiki_version"}, nullptr, nullptr, delete_wiki};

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

// What create_wiki commits of a document's text: a code/ file's text without its fence lines.
// if wiki_path.startswith("code/"): <the fence cut of wiki_content>, else wiki_content
Ref kept_on_create(Borrowed wiki_path, Borrowed wiki_content) {
    if (!is_code_path(wiki_path)) return Ref::borrow(wiki_content);
    return fenced_code(wiki_content);
}

// The six class methods over the wiki client (common/engine_methods.hpp): a document is the page (or
// file) doc_dict["key"] of the version doc_dict["version"] in the project doc_dict["target"],
// and its one field "value" is the page's text.
const common::EngineKind wiki_engine{
    .identity = {&common::k_target, &k_key, &k_version},
    .create = n_create_wiki,
    .create_keys = {&common::k_target, &k_key, &k_version, &k_value},
    .read = n_get_wiki,
    .write = n_update_wiki,
    .remove = n_delete_wiki,
    .text_key = &k_value,
    .text_never_empty = true,
    .path_key = &k_key,
    .kept_on_create = kept_on_create,
};

const Name doc_engine{"NORV Document Engine based on Gitlab Wiki Pages\n    "};

// --- the module body ---------------------------------------------------------------------

using A = Annotation;

void body(Module& m) {
    // from typing import Type
    // from functools import lru_cache
    // import urllib.parse
    // import requests
    // from norv_engine import BaseDocument
    common::import_engine_basics(m);
    // from norv_engine import Engine
    common::from_import(m, common::n_norv_engine, {common::n_Engine});
    // from norv_quib_engine_gitlab.engine import GitlabEngineParam, GitlabEngineClient
    common::from_import(m, common::n_engine_module, {common::n_GitlabEngineParam, common::n_GitlabEngineClient});

    // class GitlabWikiEngineClient(GitlabEngineClient):
    Ref client_base = m.global(common::n_GitlabEngineClient);
    build_class(m, n_GitlabWikiEngineClient, {client_base}, {}, [](ClassBody& b) {
        b.def(def_get_branch_name, {}, {A::integer(n_issue_iid), A::str(n_wiki_version)}, {});
        b.def(def_create_wiki, {},
              {A::str(common::n_project_name), A::str(n_wiki_path), A::str(n_wiki_version), A::str(n_wiki_content)},
              doc_create_wiki);
        b.def(def_update_wiki, {},
              {A::str(common::n_project_name), A::str(n_wiki_path), A::str(n_wiki_version), A::str(n_wiki_content)},
              doc_update_wiki);
        b.def(def_get_wiki, {}, {A::str(common::n_project_name), A::str(n_wiki_path), A::str(n_wiki_version)},
              doc_get_wiki);
        b.def(def_delete_wiki, {}, {A::str(common::n_project_name), A::str(n_wiki_path), A::str(n_wiki_version)},
              doc_delete_wiki);
    });

    // class GitlabWikiEngine(Engine):
    Ref engine_base = m.global(common::n_Engine);
    build_class(m, n_GitlabWikiEngine, {engine_base}, doc_engine, [](ClassBody& b) {
        common::engine_class_body<wiki_engine>(b, "gitlab_wiki", n_GitlabWikiEngineClient);
    });
}

}  // namespace

NORV_MODULE(corrab, body)
