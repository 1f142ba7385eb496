// The names, texts and numbers that the engine modules and the files of this folder share:
// the modules and classes the module bodies import, the parameter names their annotations
// read, the attributes and methods of the base client and of the framework, the document keys
// and the pieces of GitLab's URLs. A name only one file uses stays in that file.
#pragma once

#include "names.hpp"

namespace common {

// the modules and names that the module bodies import
inline const norv::Name n_json{"json"};
inline const norv::Name n_Type{"Type"};
inline const norv::Name n_lru_cache{"lru_cache"};
inline const norv::Name n_urllib{"urllib"};
inline const norv::Name n_urllib_parse{"urllib.parse"};
inline const norv::Name n_requests{"requests"};
inline const norv::Name n_norv_engine{"norv_engine"};
inline const norv::Name n_BaseDocument{"BaseDocument"};
inline const norv::Name n_Engine{"Engine"};
inline const norv::Name n_engine_module{"norv_quib_engine_gitlab.engine"};
inline const norv::Name n_GitlabEngineParam{"GitlabEngineParam"};
inline const norv::Name n_GitlabEngineClient{"GitlabEngineClient"};
inline const norv::Name n_GitlabEngine{"GitlabEngine"};
inline const norv::Name n_tolvar_module{"norv_quib_engine_gitlab.tolvar"};
inline const norv::Name n_GitlabIssueEngineClient{"GitlabIssueEngineClient"};

// parameter names, read as annotation keys
inline const norv::Name n_return{"return"};
inline const norv::Name n_project_name{"project_name"};
inline const norv::Name n_parent_name{"parent_name"};
inline const norv::Name n_discussion_id{"discussion_id"};
inline const norv::Name n_state_event{"state_event"};

// attributes and methods
inline const norv::Name n_api_endpoint{"api_endpoint"};
inline const norv::Name n_api_token{"api_token"};
inline const norv::Name n_api_headers{"api_headers"};
inline const norv::Name n_api_timeout{"api_timeout"};
inline const norv::Name n_check_response{"check_response"};
inline const norv::Name n_get_project_id_from_name{"get_project_id_from_name"};
inline const norv::Name n_get_issue_iid_from_name{"get_issue_iid_from_name"};
inline const norv::Name n_get_default_branch_from_name{"get_default_branch_from_name"};
inline const norv::Name n_get{"get"};
inline const norv::Name n_post{"post"};
inline const norv::Name n_put{"put"};
inline const norv::Name n_delete{"delete"};
inline const norv::Name n_status_code{"status_code"};
inline const norv::Name n_json_method{"json"};

// keys and texts
inline const norv::Name s_projects{"/projects/"};
inline const norv::Name s_issues_slash{"/issues/"};
inline const norv::Name s_discussions_slash{"/discussions/"};
inline const norv::Name s_notes_slash{"/notes/"};
inline const norv::Name s_empty{""};
inline const norv::Name s_close{"close"};
inline const norv::Name s_closed{"closed"};
inline const norv::Name s_opened{"opened"};
inline const norv::Name k__id{"_id"};
inline const norv::Name k_id{"id"};
inline const norv::Name k_target{"target"};
inline const norv::Name k_name{"name"};
inline const norv::Name k_title{"title"};
inline const norv::Name k_body{"body"};
inline const norv::Name k_mission{"mission"};
inline const norv::Name k_dialog_id{"dialog_id"};

// numbers and keyword names
inline const norv::Int i_200{200};
inline const norv::KwNames kw_headers_timeout{"headers", "timeout"};

}  // namespace common
