// Steps that every GitLab engine module takes the same way, each standing for one Python
// statement of those modules. A module's own methods call them where their Python reads
// the same; what differs between modules stays in the module file.
#pragma once

#include "module.hpp"

namespace steps {

using norv::Borrowed;
using norv::Method;
using norv::Name;
using norv::Ref;

inline const Name n_get_project_id_from_name{"get_project_id_from_name"};
inline const Name n_api_endpoint{"api_endpoint"};
inline const Name n_api_token{"api_token"};
inline const Name n_api_headers{"api_headers"};
inline const Name n_requests{"requests"};
inline const Name n_check_response{"check_response"};
inline const Name n_get_connection{"get_connection"};
inline const Name n_id_to_dict{"id_to_dict"};
inline const Name n_content_to_dict{"content_to_dict"};
inline const Name n_update{"update"};
inline const Name k__id{"_id"};
inline const Name n_api_timeout{"api_timeout"};
inline const norv::Int i_400{400};
inline const norv::Int i_404{404};
inline const norv::KwNames kw_headers_timeout{"headers", "timeout"};
inline const norv::KwNames kw_headers_data_timeout{"headers", "data", "timeout"};

// project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
inline Ref project_id_of(Borrowed self, Borrowed project_name) {
    Method lookup(self, n_get_project_id_from_name);
    Ref api_endpoint = norv::getattr(self, n_api_endpoint);
    Ref api_token = norv::getattr(self, n_api_token);
    return lookup({api_endpoint, api_token, project_name});
}

// response = requests.<verb>(url, headers=self.api_headers, timeout=self.api_timeout)
inline Ref send(Borrowed globals, const Name& verb, Borrowed self, Borrowed url) {
    Ref requests = norv::load_global(globals, n_requests);
    Ref send = norv::getattr(requests, verb);
    Ref headers = norv::getattr(self, n_api_headers);
    Ref timeout = norv::getattr(self, n_api_timeout);
    return norv::call(send, {url, headers, timeout}, kw_headers_timeout);
}

// response = requests.<verb>(url, headers=self.api_headers, data=payload, timeout=self.api_timeout)
// self.check_response(response)
inline Ref send_form(Borrowed globals, const Name& verb, Borrowed self, Borrowed url, Borrowed payload) {
    Ref requests = norv::load_global(globals, n_requests);
    Ref send = norv::getattr(requests, verb);
    Ref headers = norv::getattr(self, n_api_headers);
    Ref timeout = norv::getattr(self, n_api_timeout);
    Ref response = norv::call(send, {url, headers, payload, timeout}, kw_headers_data_timeout);
    Method check_response(self, n_check_response);
    check_response({response});
    return response;
}

// A read or delete that GitLab refused or failed is an error, not a missing document:
// if status_code >= 400 and status_code != 404: self.check_response(response)
inline void raise_if_failed(Borrowed self, Borrowed response, Borrowed status_code) {
    Ref failed = norv::compare(status_code, i_400, Py_GE);
    if (!norv::truth(failed)) return;
    Ref other = norv::compare(status_code, i_404, Py_NE);
    if (!norv::truth(other)) return;
    Method check_response(self, n_check_response);
    check_response({response});
}

// db_con = cls.get_connection(document_class)
inline Ref connect(Borrowed cls, Borrowed document_class) {
    Method get_connection(cls, n_get_connection);
    return get_connection({document_class});
}

// doc_dict = document_class.id_to_dict(doc_id)
inline Ref id_to_dict(Borrowed document_class, Borrowed doc_id) {
    Method to_dict(document_class, n_id_to_dict);
    return to_dict({doc_id});
}

// doc_data = cls.content_to_dict(document_class, content, doc_dict)
// doc_dict.update(doc_data)
// doc_dict["_id"] = doc_id
inline void fill_document(Borrowed cls, Borrowed document_class, Borrowed content, Borrowed doc_dict,
                          Borrowed doc_id) {
    Method content_to_dict(cls, n_content_to_dict);
    Ref doc_data = content_to_dict({document_class, content, doc_dict});
    Method update(doc_dict, n_update);
    update({doc_data});
    norv::setitem(doc_dict, k__id, doc_id);
}

}  // namespace steps
