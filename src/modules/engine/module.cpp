// norv_quib_engine_gitlab.engine: what every GitLab engine stands on.
//
// The settings of one engine (`GitlabEngineParam`), the connected client with its name
// look-ups, branch and merge-request names and repository operations
// (`GitlabEngineClient`), GitLab's failures as one exception (`GitlabError`), and the root
// engine class that turns a document into the text kept in GitLab and back
// (`GitlabEngine`).
//
// Each function of this folder stands for one Python function or method and reads like it,
// one statement per step; the comment over a group of statements shows the Python line it
// performs. Helpers without a class stand for the module's private functions.

#include "engine.hpp"
#include "memo.hpp"

using namespace norv;

namespace engine {

namespace {

const Name doc_module{
    "The base of the GitLab engines: the settings of one engine, the connected client with its look-ups,\n"
    "names and repository operations, GitLab's failures as GitlabError, and the root engine class."};

const Name doc_error{
    "GitLab answered a request with a failure status.\n\n"
    "status_code, message (GitLab's message as text), method and url (of the request, None when unknown).\n"
    "The access token never shows in any of them."};

const Name doc_param{
    "The settings of one GitLab engine.\n\n"
    "api_endpoint: the API root, an http or https URL (https://gitlab.example.com/api/v4)\n"
    "api_token: the access token, sent as \"Authorization: Bearer <token>\" only\n"
    "timeout: seconds a request of the connected client, its look-ups included, may take (30)\n"
    "merge_wait: seconds to wait while GitLab prepares a merge request (60)"};

const Name doc_client{
    "A client connected to one GitLab: look-ups of GitLab's numbers by name, the names of branches,\n"
    "merge requests and commits, and the repository operations the engines share."};

const Name doc_engine{"The root of the GitLab engines: a document and the text kept in GitLab."};

const Name doc_get_project_id_from_name{
    "The id of the project with this path (or id). Memoised. GitlabError 404 when GitLab shows the token\n"
    "no such project."};

const Name doc_lookup_timeout{
    "The seconds that a look-up's request may take for this GitLab and token: the timeout of the latest\n"
    "client made for them, else LOOKUP_TIMEOUT."};

const Name doc_check_lookup_response{
    "Raises GitlabError for an answer outside 200..299, as check_response does, for a request made with\n"
    "api_token but no client."};

const Name doc_get_issue_iid_from_name{
    "The number of the issue with exactly this title (the lowest of several); None when none. Memoised."};

const Name doc_get_milestone_id_from_name{"The id of the milestone with exactly this title; None when none. Memoised."};

const Name doc_get_default_branch_from_name{"The name of the project's default branch."};
const Name doc_check_response{"Raises GitlabError for an answer outside 200..299."};
const Name doc_create_branch{"Makes a branch from ref; one made already is accepted. The branch's JSON."};
const Name doc_delete_branch{
    "Deletes a branch, closing first the merge requests still open from it: True, or False when it was gone\n"
    "already."};

const Name doc_create_merge_request{
    "Opens a merge request; milestone_id is sent when not None. One open between the two branches already is\n"
    "taken instead, given this title and milestone. Its JSON."};

const Name doc_get_merge_request_commits{
    "The commits of the open merge request with this title (also as a draft), once GitLab has prepared it;\n"
    "[] when there is no such merge request."};

const Name doc_merge_merge_request{
    "Merges the open merge request with this title, marking a draft ready first. The merged request's JSON."};

const Name doc_commit_file{
    "Commits the text as the file on the branch, creating or updating it; None as the text removes the\n"
    "file (nothing is sent when it is absent). The commit's JSON, or None."};

const Name doc_get_file_content{"The file's text on the branch; \"\" when it is absent."};

const Name doc_db_to_content{
    "The text kept in GitLab for a document: its fields but the identifying keys and \"_id\", as a JSON\n"
    "code block. ValueError when the document would not come back exactly."};

const Name doc_content_to_dict{
    "The fields held in a stored text, as a new dictionary; {} when nothing is stored. ValueError when the\n"
    "text is no document."};

// The results each look-up memo keeps at most, the least recently used dropped first.
constexpr Py_ssize_t kLookupMemoSize = 4096;

// name = memo(<the function>, maxsize=4096): one memo in the class namespace, reached
// unchanged through the class, its subclasses and every instance
void memo_lookup(ClassBody& b, const Name& name, const FunctionDef& def, Borrowed doc) {
    Ref function = b.make_method(def, {}, {}, doc);
    Ref memo = make_memo(function, kLookupMemoSize);
    b.set(name, memo);
}

const Name n_staticmethod{"staticmethod"};

// @staticmethod
void static_lookup(ClassBody& b, const FunctionDef& def, Borrowed doc) {
    Ref decorator = b.lookup(n_staticmethod);
    b.def_decorated(decorator, def, {}, {}, doc);
}

const Name n_urllib_parse{"urllib.parse"};
const Name n_http_cookiejar{"http.cookiejar"};
const Name n_threading{"threading"};
const Name n_local{"local"};
const Name n_norv_engine{"norv_engine"};
const Name n_Engine{"Engine"};
const Name n_GitlabEngineParam{"GitlabEngineParam"};
const Name n_GitlabEngineClient{"GitlabEngineClient"};
const Name n_GitlabEngine{"GitlabEngine"};
const Name n___doc__{"__doc__"};
const Name n_get_project_id_from_name{"get_project_id_from_name"};
const Name n_get_issue_iid_from_name{"get_issue_iid_from_name"};
const Name n_get_milestone_id_from_name{"get_milestone_id_from_name"};
const Int i_30{30};
const Int i_4{4};
const Int i_10{10};
const Int i_60{60};

void body(Module& m) {
    // """The base of the GitLab engines ..."""
    m.bind(n___doc__, doc_module);
    // import hashlib, json, re, time, unicodedata
    for (const Name* name : {&n_hashlib, &n_json, &n_re, &n_time, &n_unicodedata}) {
        Ref module = m.import_name(*name, {});
        m.bind(*name, module);
    }
    // import urllib.parse
    Ref urllib = m.import_name(n_urllib_parse, {});
    m.bind(n_urllib, urllib);
    // import http.cookiejar, threading
    Ref http = m.import_name(n_http_cookiejar, {});
    m.bind(n_http, http);
    Ref threading = m.import_name(n_threading, {});
    m.bind(n_threading, threading);
    // import requests
    Ref requests = m.import_name(n_requests, {});
    m.bind(n_requests, requests);
    // from norv_engine import Engine
    Ref framework_names = new_tuple({n_Engine});
    Ref framework = m.import_name(n_norv_engine, framework_names);
    Ref engine_class = m.import_from(framework, n_Engine);
    m.bind(n_Engine, engine_class);

    // LOOKUP_TIMEOUT = 30: seconds a look-up's request may take when no client was made for
    // its GitLab and token (a client's look-ups take the client's timeout)
    m.bind(n_LOOKUP_TIMEOUT, i_30);
    // RATE_LIMIT_TRIES = 4; RATE_LIMIT_WAIT = 10: a 429 is asked again 3 times at most, and
    // the pauses GitLab asks for are taken up to 10 seconds in all
    m.bind(n_RATE_LIMIT_TRIES, i_4);
    m.bind(n_RATE_LIMIT_WAIT, i_10);

    // _sessions = threading.local(): each thread's pooled session (_session)
    Method local(threading, n_local);
    Ref sessions = local({});
    m.bind(n__sessions, sessions);

    // class GitlabError(Exception):
    Ref exception = m.global(n_Exception);
    build_class(m, n_GitlabError, {exception}, doc_error, [](ClassBody& b) {
        Ref defaults = new_tuple({none(), none()});
        b.def(def_error_init, defaults, {}, {});
        b.def(def_error_str, {}, {}, {});
    });

    // class GitlabEngineParam:
    build_class(m, n_GitlabEngineParam, {}, doc_param, [](ClassBody& b) {
        Ref defaults = new_tuple({i_30, i_60});
        b.def(def_param_init, defaults, {}, {});
        b.def(def_param_repr, {}, {}, {});
    });

    // class GitlabEngineClient:
    build_class(m, n_GitlabEngineClient, {}, doc_client, [](ClassBody& b) {
        b.def(def_client_init, {}, {}, {});
        b.def(def_client_repr, {}, {}, {});
        memo_lookup(b, n_get_project_id_from_name, def_get_project_id_from_name, doc_get_project_id_from_name);
        memo_lookup(b, n_get_issue_iid_from_name, def_get_issue_iid_from_name, doc_get_issue_iid_from_name);
        memo_lookup(b, n_get_milestone_id_from_name, def_get_milestone_id_from_name, doc_get_milestone_id_from_name);
        static_lookup(b, def_get_default_branch_from_name, doc_get_default_branch_from_name);
        static_lookup(b, def_lookup_timeout, doc_lookup_timeout);
        b.def(def_get_milestone_branch_name, {}, {}, {});
        b.def(def_get_issue_branch_name, {}, {}, {});
        b.def(def_get_milestone_mr_name, {}, {}, {});
        b.def(def_get_issue_mr_name, {}, {}, {});
        b.def(def_get_issue_commit_name, {}, {}, {});
        b.def(def_check_response, {}, {}, doc_check_response);
        static_lookup(b, def_check_lookup_response, doc_check_lookup_response);
        b.def(def_create_branch, {}, {}, doc_create_branch);
        b.def(def_delete_branch, {}, {}, doc_delete_branch);
        b.def(def_create_merge_request, {}, {}, doc_create_merge_request);
        b.def(def_get_merge_request_commits, {}, {}, doc_get_merge_request_commits);
        b.def(def_merge_merge_request, {}, {}, doc_merge_merge_request);
        b.def(def_commit_file, {}, {}, doc_commit_file);
        b.def(def_get_file_content, {}, {}, doc_get_file_content);
    });

    // class GitlabEngine(Engine):
    Ref engine_base = m.global(n_Engine);
    build_class(m, n_GitlabEngine, {engine_base}, doc_engine, [](ClassBody& b) {
        b.def_classmethod(def_db_to_content, {}, {}, doc_db_to_content);
        b.def_classmethod(def_content_to_dict, {}, {}, doc_content_to_dict);
    });
}

}  // namespace

}  // namespace engine

NORV_MODULE(engine, engine::body)