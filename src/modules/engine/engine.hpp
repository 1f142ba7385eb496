// What the files of the engine module share: the names and constants that several of them
// use, the private functions that one file defines and others call, and the methods that
// the module body puts into its classes.
#pragma once

#include "module.hpp"

namespace engine {

using norv::Borrowed;
using norv::FunctionDef;
using norv::Int;
using norv::KwNames;
using norv::Name;
using norv::Ref;

// the module's globals
inline const Name n_hashlib{"hashlib"};
inline const Name n_json{"json"};
inline const Name n_re{"re"};
inline const Name n_time{"time"};
inline const Name n_unicodedata{"unicodedata"};
inline const Name n_urllib{"urllib"};
inline const Name n_requests{"requests"};
inline const Name n_http{"http"};
inline const Name n__sessions{"_sessions"};
inline const Name n_LOOKUP_TIMEOUT{"LOOKUP_TIMEOUT"};
inline const Name n_RATE_LIMIT_TRIES{"RATE_LIMIT_TRIES"};
inline const Name n_RATE_LIMIT_WAIT{"RATE_LIMIT_WAIT"};
inline const Name n_GitlabError{"GitlabError"};
inline const Name n_Exception{"Exception"};

// attributes and methods of our own objects and of library objects
inline const Name n_status_code{"status_code"};
inline const Name n_message{"message"};
inline const Name n_method{"method"};
inline const Name n_url{"url"};
inline const Name n_api_endpoint{"api_endpoint"};
inline const Name n_api_token{"api_token"};
inline const Name n_api_headers{"api_headers"};
inline const Name n_api_timeout{"api_timeout"};
inline const Name n_merge_wait{"merge_wait"};
inline const Name n_json_method{"json"};
inline const Name n_parse{"parse"};
inline const Name n_sleep{"sleep"};
inline const Name n_dumps{"dumps"};
inline const Name n_get{"get"};
inline const Name n_join{"join"};
inline const Name n_strip{"strip"};
inline const Name n_rstrip{"rstrip"};
inline const Name n_startswith{"startswith"};
inline const Name n_replace{"replace"};
inline const Name n_items{"items"};
inline const Name n_lower{"lower"};
inline const Name n_urlsplit{"urlsplit"};
inline const Name n_scheme{"scheme"};
inline const Name n_hostname{"hostname"};

// keys and literal texts
inline const Name k_iid{"iid"};
inline const Name k_title{"title"};
inline const Name k_state{"state"};
inline const Name s_empty{""};
inline const Name s_slash{"/"};
inline const Name s_comma{", "};
inline const Name s_colon{": "};
inline const Name s_utf8{"utf-8"};
inline const Name s_http{"http"};
inline const Name s_https{"https"};
inline const Name s_GET{"GET"};
inline const Name s_HEAD{"HEAD"};
inline const Name s_POST{"POST"};
inline const Name s_projects{"/projects/"};
inline const Int i_0{0};
inline const Int i_404{404};
inline const Int i_429{429};
inline const KwNames kw_request{"headers", "timeout", "allow_redirects"};
inline const KwNames kw_request_params{"headers", "timeout", "allow_redirects", "params"};

// requests and answers (http.cpp)

// a + b
inline Ref add(Borrowed a, Borrowed b) { return norv::check(PyNumber_Add(a.get(), b.get())); }

// _segment(value): urllib.parse.quote(format(value, ""), safe=""), one path segment; "." and
// ".." as "%2E" and "%2E%2E", which no URL folds into its parent
Ref segment(Borrowed globals, Borrowed value);

// _project_segment(project): _segment(project), after a ValueError for a path that is or holds
// "." or ".." as a segment: GitLab would read another path than the one given
Ref project_segment(Borrowed globals, Borrowed project);

// _send(method, url, headers, timeout, **extra): one request; after a 429 it is sent again
// once GitLab's pause is over, RATE_LIMIT_TRIES requests in all and RATE_LIMIT_WAIT seconds
// of pauses at most; beyond that the 429 is the answer.
Ref send(Borrowed globals, Borrowed method, Borrowed url, Borrowed headers, Borrowed timeout,
         const KwNames& kwnames = kw_request, Borrowed extra = {});

// GitlabError(status_code, message, method, url)
Ref make_error(Borrowed globals, Borrowed status_code, Borrowed message, Borrowed method, Borrowed url);

// _error_for(response, api_token): the GitlabError that tells what GitLab answered
Ref error_for(Borrowed globals, Borrowed response, Borrowed api_token);

// _check(response, api_token): raises the GitlabError of any answer outside 200..299
void check_answer(Borrowed globals, Borrowed response, Borrowed api_token);

// raise GitlabError(response.status_code, problem, <its request>): an answer we cannot read,
// or one that says more than GitLab's own message does
[[noreturn]] void raise_unreadable(Borrowed globals, Borrowed response, Borrowed problem, Borrowed api_token);

// _json(response, api_token): the answer's JSON; a GitlabError when it is none
Ref json_of(Borrowed globals, Borrowed response, Borrowed api_token);

// _pages(url, headers, timeout, params, api_token): every item of a list that GitLab
// hands out page by page, following X-Next-Page
Ref pages(Borrowed globals, Borrowed url, Borrowed headers, Borrowed timeout, Borrowed params, Borrowed api_token);

// settings and connection (connection.cpp)

// {"Authorization": f"Bearer {api_token}"}
Ref token_headers(Borrowed api_token);

// _timeouts: the timeout of the latest client made for each endpoint and token
Borrowed lookup_timeouts();

// look-ups and names (lookups.cpp)

// [item[key] for item in found if item["title"] == wanted]
Ref titled(Borrowed found, Borrowed wanted, Borrowed key);

// A setting that must be text: a TypeError naming what it is otherwise.
void require_text(Borrowed value, const char* what);

// _title_text(title, what): a title given to a look-up or a name builder as text: a whole
// number is the text of its digits, as a form sends it when the title is created
Ref title_text(Borrowed title, const char* what);

// _gitlab_strip(title): the title as GitLab keeps it
Ref gitlab_strip(Borrowed title);

// the methods, for the class statements of the module body (module.cpp)
extern const FunctionDef def_error_init;
extern const FunctionDef def_error_str;
extern const FunctionDef def_param_init;
extern const FunctionDef def_param_repr;
extern const FunctionDef def_client_init;
extern const FunctionDef def_client_repr;
extern const FunctionDef def_get_project_id_from_name;
extern const FunctionDef def_get_issue_iid_from_name;
extern const FunctionDef def_get_milestone_id_from_name;
extern const FunctionDef def_get_default_branch_from_name;
extern const FunctionDef def_lookup_timeout;
extern const FunctionDef def_get_milestone_branch_name;
extern const FunctionDef def_get_issue_branch_name;
extern const FunctionDef def_get_milestone_mr_name;
extern const FunctionDef def_get_issue_mr_name;
extern const FunctionDef def_get_issue_commit_name;
extern const FunctionDef def_check_response;
extern const FunctionDef def_check_lookup_response;
extern const FunctionDef def_create_branch;
extern const FunctionDef def_delete_branch;
extern const FunctionDef def_create_merge_request;
extern const FunctionDef def_get_merge_request_commits;
extern const FunctionDef def_merge_merge_request;
extern const FunctionDef def_commit_file;
extern const FunctionDef def_get_file_content;
extern const FunctionDef def_db_to_content;
extern const FunctionDef def_content_to_dict;

}  // namespace engine
