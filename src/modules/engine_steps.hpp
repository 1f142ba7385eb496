// Steps that the GitLab engine modules take the same way, each written once and standing for
// one Python statement of those modules (or the short run of them in the comment over it).
// A module's own methods call them where their Python reads the same; what differs between
// modules stays in the module file. The six class methods that every engine defines over its
// client are in engine_protocol.hpp.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "generator.hpp"
#include "module.hpp"

namespace steps {

using norv::Args;
using norv::Borrowed;
using norv::Method;
using norv::Name;
using norv::Ref;

// --- names ---------------------------------------------------------------------------------

// the modules and names that the module bodies import
inline const Name n_json{"json"};
inline const Name n_Type{"Type"};
inline const Name n_lru_cache{"lru_cache"};
inline const Name n_urllib{"urllib"};
inline const Name n_urllib_parse{"urllib.parse"};
inline const Name n_requests{"requests"};
inline const Name n_norv_engine{"norv_engine"};
inline const Name n_BaseDocument{"BaseDocument"};
inline const Name n_Engine{"Engine"};
inline const Name n_engine_module{"norv_quib_engine_gitlab.engine"};
inline const Name n_GitlabEngineParam{"GitlabEngineParam"};
inline const Name n_GitlabEngineClient{"GitlabEngineClient"};
inline const Name n_GitlabEngine{"GitlabEngine"};
inline const Name n_tolvar_module{"norv_quib_engine_gitlab.tolvar"};
inline const Name n_GitlabIssueEngineClient{"GitlabIssueEngineClient"};

// parameter names, read as annotation keys
inline const Name n_return{"return"};
inline const Name n_project_name{"project_name"};
inline const Name n_parent_name{"parent_name"};
inline const Name n_discussion_id{"discussion_id"};

// attributes and methods
inline const Name n_api_endpoint{"api_endpoint"};
inline const Name n_api_token{"api_token"};
inline const Name n_api_headers{"api_headers"};
inline const Name n_api_timeout{"api_timeout"};
inline const Name n_check_response{"check_response"};
inline const Name n_get_project_id_from_name{"get_project_id_from_name"};
inline const Name n_get_issue_iid_from_name{"get_issue_iid_from_name"};
inline const Name n_get_default_branch_from_name{"get_default_branch_from_name"};
inline const Name n_get_connection{"get_connection"};
inline const Name n_id_to_dict{"id_to_dict"};
inline const Name n_dict_to_id{"dict_to_id"};
inline const Name n_content_to_dict{"content_to_dict"};
inline const Name n_db_to_content{"db_to_content"};
inline const Name n_update{"update"};
inline const Name n_get{"get"};
inline const Name n_post{"post"};
inline const Name n_put{"put"};
inline const Name n_delete{"delete"};
inline const Name n_status_code{"status_code"};
inline const Name n_json_method{"json"};

// texts and keys
inline const Name s_projects{"/projects/"};
inline const Name s_issues_slash{"/issues/"};
inline const Name s_discussions_slash{"/discussions/"};
inline const Name s_empty{""};
inline const Name s_dot{"."};
inline const Name s_dot_dot{".."};
inline const Name k__id{"_id"};
inline const Name k_id{"id"};
inline const Name k_target{"target"};
inline const Name k_body{"body"};

inline const norv::Int i_200{200};
inline const norv::Int i_300{300};
inline const norv::Int i_400{400};
inline const norv::Int i_404{404};
inline const norv::KwNames kw_headers_timeout{"headers", "timeout"};
inline const norv::KwNames kw_headers_data_timeout{"headers", "data", "timeout"};

// --- module body steps ---------------------------------------------------------------------

// from <module> import <names>, each name bound as soon as it is taken
inline void from_import(norv::Module& m, const Name& module, Args names) {
    Ref fromlist = norv::new_tuple(names);
    Ref imported = m.import_name(module, fromlist);
    for (Borrowed name : names) {
        Ref value = m.import_from(imported, name);
        m.bind(name, value);
    }
}

// from <standard module> import <name>, through the interpreter's direct import
inline void from_standard_import(norv::Module& m, const char* module, const Name& name) {
    Ref imported = norv::Module::import_direct(module);
    Ref value = m.import_from(imported, name);
    m.bind(name, value);
}

// import <dotted name>, bound under its first component
inline void import_module(norv::Module& m, const Name& dotted, const Name& bound) {
    Ref imported = m.import_name(dotted, {});
    m.bind(bound, imported);
}

// The imports that open every engine module body (after `import json`, in those that have it):
// from typing import Type
// from functools import lru_cache
// import urllib.parse
// import requests
// from norv_engine import BaseDocument
inline void import_engine_basics(norv::Module& m) {
    from_standard_import(m, "typing", n_Type);
    from_standard_import(m, "functools", n_lru_cache);
    import_module(m, n_urllib_parse, n_urllib);
    import_module(m, n_requests, n_requests);
    from_import(m, n_norv_engine, {n_BaseDocument});
}

// from norv_quib_engine_gitlab.engine import GitlabEngineParam, GitlabEngineClient, GitlabEngine
inline void import_base_engine(norv::Module& m) {
    from_import(m, n_engine_module, {n_GitlabEngineParam, n_GitlabEngineClient, n_GitlabEngine});
}

// The imports of a module whose documents live inside the discussions of an issue:
// <the imports above>
// from norv_engine import Engine
// from norv_quib_engine_gitlab.engine import GitlabEngineParam, GitlabEngineClient, GitlabEngine
// from norv_quib_engine_gitlab.tolvar import GitlabIssueEngineClient
inline void import_issue_discussion_names(norv::Module& m) {
    import_engine_basics(m);
    from_import(m, n_norv_engine, {n_Engine});
    import_base_engine(m);
    from_import(m, n_tolvar_module, {n_GitlabIssueEngineClient});
}

// --- client steps --------------------------------------------------------------------------

// <owner>.<method>(self.api_endpoint, self.api_token, *arguments): a look-up of the base client,
// memoised on its class
inline Ref look_up(Borrowed owner, const Name& method, Borrowed self, Args arguments) {
    Method lookup(owner, method);
    norv::Arguments all;
    all.add(norv::getattr(self, n_api_endpoint));
    all.add(norv::getattr(self, n_api_token));
    for (Borrowed argument : arguments) all.add(Ref::borrow(argument));
    return all.call(lookup);
}

// project_id = self.get_project_id_from_name(self.api_endpoint, self.api_token, project_name)
inline Ref project_id_of(Borrowed self, Borrowed project_name) {
    return look_up(self, n_get_project_id_from_name, self, {project_name});
}

// issue_iid = GitlabIssueEngineClient.get_issue_iid_from_name(self.api_endpoint, self.api_token,
//                                                             project_id, issue_name)
// The issue client is the module global of that name at the time of the call.
inline Ref issue_iid_of(Borrowed globals, Borrowed self, Borrowed project_id, Borrowed issue_name) {
    Ref issue_client = norv::load_global(globals, n_GitlabIssueEngineClient);
    return look_up(issue_client, n_get_issue_iid_from_name, self, {project_id, issue_name});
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

// status_code >= 400 and status_code != 404: GitLab refused or failed the request, which a
// read or delete must not take for a missing object
inline bool refused(Borrowed status_code) {
    Ref failed = norv::compare(status_code, i_400, Py_GE);
    if (!norv::truth(failed)) return false;
    Ref other = norv::compare(status_code, i_404, Py_NE);
    return norv::truth(other);
}

// A read or delete that GitLab refused or failed is an error, not a missing document:
// if status_code >= 400 and status_code != 404: self.check_response(response)
inline void raise_if_failed(Borrowed self, Borrowed response, Borrowed status_code) {
    if (!refused(status_code)) return;
    Method check_response(self, n_check_response);
    check_response({response});
}

// The same for a request whose URL holds an id that a look-up gave: when the look-up found
// nothing (None), GitLab's 400 for "None" in the URL means the object is missing, and the
// answer stays the not-found value.
// if looked_up is not None and status_code >= 400 and status_code != 404: self.check_response(response)
inline void raise_if_failed(Borrowed self, Borrowed response, Borrowed status_code, Borrowed looked_up) {
    if (looked_up.is_none()) return;
    raise_if_failed(self, response, status_code);
}

// 200 <= status_code < 300, on a status read once: the upper bound only when the lower holds
inline bool in_success_range(Borrowed status_code) {
    Ref lower = norv::compare(i_200, status_code, Py_LE);
    if (!norv::truth(lower)) return false;
    Ref upper = norv::compare(status_code, i_300, Py_LT);
    return norv::truth(upper);
}

// The read of one object's member; an empty Ref when GitLab does not hold the object.
// `looked_up` is the id in the URL that a look-up gave (empty when the URL holds none).
//     response = requests.get(url, headers=self.api_headers, timeout=self.api_timeout)
//     status_code = response.status_code
//     if status_code == 200: return response.json()[key]
//     if looked_up is not None and status_code >= 400 and status_code != 404: self.check_response(response)
inline Ref read_member(Borrowed globals, Borrowed self, Borrowed url, const Name& key, Borrowed looked_up) {
    Ref response = send(globals, n_get, self, url);
    Ref status_code = norv::getattr(response, n_status_code);
    Ref found = norv::compare(status_code, i_200, Py_EQ);
    if (norv::truth(found)) {
        Method json(response, n_json_method);
        Ref answer = json({});
        return norv::getitem(answer, key);
    }
    raise_if_failed(self, response, status_code, looked_up);
    return {};
}

// The DELETE of one object, and whether GitLab deleted it:
//     response = requests.delete(url, headers=self.api_headers, timeout=self.api_timeout)
//     status_code = response.status_code
//     if not 200 <= status_code < 300:
//         if looked_up is not None and status_code >= 400 and status_code != 404: self.check_response(response)
//         return False
inline bool deleted(Borrowed globals, Borrowed self, Borrowed url, Borrowed looked_up) {
    Ref response = send(globals, n_delete, self, url);
    Ref status_code = norv::getattr(response, n_status_code);
    if (in_success_range(status_code)) return true;
    raise_if_failed(self, response, status_code, looked_up);
    return false;
}

// A path segment "." or ".." is refused: requests resolves them before sending, so in a URL
// they would move to another path.
inline void refuse_dot_segment(Borrowed piece) {
    Ref is_dot = norv::compare(piece, s_dot, Py_EQ);
    Ref is_dot_dot = norv::compare(piece, s_dot_dot, Py_EQ);
    if (norv::truth(is_dot) || norv::truth(is_dot_dot)) {
        norv::raise_format(PyExc_ValueError, "%R is no GitLab identifier: in a URL it would move to another path",
                           piece.get());
    }
}

// quote(f"{value}", safe=""): an identifier from the caller as one path segment, so that a
// "/", "?" or "#" in it stays inside it. "." and ".." would be taken as a move in the path
// (requests resolves them before sending), so they are refused.
inline Ref path_segment(Borrowed value) {
    Ref piece = norv::text({value});
    refuse_dot_segment(piece);
    return norv::quote_segment(piece);
}

// f"{api_endpoint}/projects/{project_id}/issues/{issue_iid}/discussions/{quote(discussion_id)}"
inline Ref discussion_url(Borrowed api_endpoint, Borrowed project_id, Borrowed issue_iid, Borrowed discussion_id) {
    Ref issue_discussions =
        norv::text({api_endpoint, s_projects, project_id, s_issues_slash, issue_iid, s_discussions_slash});
    Ref segment = path_segment(discussion_id);
    return norv::text({issue_discussions, segment});
}

// payload = {<key>: value}
inline Ref form(const Name& key, Borrowed value) {
    Ref payload = norv::new_dict();
    norv::setitem(payload, key, value);
    return payload;
}

// --- engine method steps -------------------------------------------------------------------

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

// content = cls.db_to_content(document_class, fields)
inline Ref content_of(Borrowed cls, Borrowed document_class, Borrowed fields) {
    Method db_to_content(cls, n_db_to_content);
    return db_to_content({document_class, fields});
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

// return cls.get(_document_class, _doc_id)
inline Ref get_again(Borrowed cls, Borrowed document_class, Borrowed doc_id) {
    Method get(cls, n_get);
    return get({document_class, doc_id});
}

// The keys of a document that a client method takes, in that order (four at the most).
class Keys {
  public:
    Keys(std::initializer_list<const Name*> keys) {
        for (const Name* key : keys) keys_.at(size_++) = key;
    }
    const Name* const* begin() const noexcept { return keys_.data(); }
    const Name* const* end() const noexcept { return keys_.data() + size_; }
    std::size_t size() const noexcept { return size_; }
    const Name& operator[](std::size_t i) const noexcept { return *keys_[i]; }

  private:
    std::array<const Name*, 4> keys_{};
    std::size_t size_ = 0;
};

// The identifier names the document: its identifying values are kept, and a keyword that
// would point the write at another document is refused before anything else is called.
// kept = [doc_dict[key] for key in keys]
// for key, value in zip(keys, kept):
//     if key in kwargs and kwargs[key] != value:
//         raise ValueError(f"keyword {key!r} does not match the document identifier")
inline std::array<Ref, 4> keep_identity(Borrowed doc_dict, Borrowed kwargs, const Keys& keys) {
    std::array<Ref, 4> kept;
    for (std::size_t i = 0; i < keys.size(); i++) kept[i] = norv::getitem(doc_dict, keys[i]);
    for (std::size_t i = 0; i < keys.size(); i++) {
        Ref given = norv::getitem_or_absent(kwargs, keys[i]);
        if (!given) continue;
        Ref differs = norv::compare(given, kept[i], Py_NE);
        if (!norv::truth(differs)) continue;
        Ref key = norv::repr(keys[i]);
        norv::raise_format(PyExc_ValueError, "keyword %U does not match the document identifier", key.get());
    }
    return kept;
}

// for key, value in zip(keys, kept): doc_dict[key] = value
inline void restore_identity(Borrowed doc_dict, const Keys& keys, const std::array<Ref, 4>& kept) {
    for (std::size_t i = 0; i < keys.size(); i++) norv::setitem(doc_dict, keys[i], kept[i]);
}

// Reads the document that doc_dict names into it and answers whether it is there.
using ReadInto = bool (*)(Borrowed cls, Borrowed document_class, Borrowed db_con, Borrowed doc_dict, Borrowed doc_id);

// What the engine refuses of a document class before it connects.
using Refuse = void (*)(Borrowed cls, Borrowed document_class);

// The generator of `fetch`: the connection at the first step (after `refuse` has looked at the
// document class), then one pair per identifier whose document `read_into` finds.
template <ReadInto read_into, Refuse refuse>
class FetchBody final : public norv::GeneratorBody {
  public:
    FetchBody(Borrowed cls, Borrowed document_class, Borrowed args)
        : cls_(Ref::borrow(cls)), document_class_(Ref::borrow(document_class)), args_(Ref::borrow(args)) {}

    Ref resume() override {
        if (!started_) {
            started_ = true;
            refuse(cls_, document_class_);
            // db_con = cls.get_connection(document_class)
            db_con_ = connect(cls_, document_class_);
            // for doc_id in args:
            it_ = norv::iter(args_);
        }
        while ((doc_id_ = norv::next(it_))) {
            doc_dict_ = id_to_dict(document_class_, doc_id_);
            if (!read_into(cls_, document_class_, db_con_, doc_dict_, doc_id_)) continue;
            // yield doc_id, doc_dict
            return norv::new_tuple({doc_id_, doc_dict_});
        }
        return {};
    }

    int traverse(visitproc visit, void* arg) override {
        return norv::visit_all(visit, arg, cls_, document_class_, args_, db_con_, it_, doc_id_, doc_dict_);
    }

  private:
    Ref cls_, document_class_, args_;
    bool started_ = false;
    Ref db_con_, it_, doc_id_, doc_dict_;
};

// def fetch(cls, document_class, *args): the generator above, made at the call
template <ReadInto read_into, Refuse refuse>
Ref fetch(const norv::Frame& f) {
    Borrowed cls = f[0], document_class = f[1], args = f[2];
    auto body = std::make_unique<FetchBody<read_into, refuse>>(cls, document_class, args);
    return norv::make_generator(std::move(body), f.name(), f.qualname(), f.code(), f.globals());
}

// --- the engine class body -----------------------------------------------------------------

inline const Name n_engine_param{"engine_param"};
inline const Name n_engine_connector_class{"engine_connector_class"};
inline const Name n_engine_connector{"engine_connector"};
inline const Name n_document_class{"document_class"};
inline const Name n__document_class{"_document_class"};
inline const Name n_db_content{"db_content"};
inline const Name n_doc_id{"doc_id"};
inline const Name n__doc_id{"_doc_id"};

// Type[BaseDocument], read inside the class body
inline norv::Annotation document_type(const Name& key) {
    return norv::Annotation::subscript(key, n_Type, n_BaseDocument);
}

// engine_param = "<param>"
// engine_connector_class = GitlabEngineParam
// engine_connector = <client class>
inline void engine_attributes(norv::ClassBody& body, const char* param_name, const Name& connector_name) {
    Ref param = norv::str(param_name);
    body.set(n_engine_param, param);
    Ref connector_class = body.lookup(n_GitlabEngineParam);
    body.set(n_engine_connector_class, connector_class);
    Ref connector = body.lookup(connector_name);
    body.set(n_engine_connector, connector);
}

// @classmethod
// def create(cls, document_class: Type[BaseDocument], db_content: dict, doc_id: str = None) -> str:
inline void define_create(norv::ClassBody& body, const norv::FunctionDef& def) {
    using A = norv::Annotation;
    Ref create_defaults = norv::new_tuple({norv::none()});
    body.def_classmethod(def, create_defaults,
                         {document_type(n_document_class), A::dict(n_db_content), A::str(n_doc_id), A::str(n_return)},
                         {});
}

// The six engine methods, in their order.
struct EngineMethods {
    const norv::FunctionDef& create;
    const norv::FunctionDef& get;
    const norv::FunctionDef& set;
    const norv::FunctionDef& update;
    const norv::FunctionDef& fetch;
    const norv::FunctionDef& delete_;
};

// Each a class method of its own annotations:
// create(cls, document_class: Type[BaseDocument], db_content: dict, doc_id: str = None) -> str
// get(cls, document_class: Type[BaseDocument], doc_id: str) -> dict
// set(cls, document_class: Type[BaseDocument], doc_id: str, db_content: dict) -> str
// update(cls, _document_class: Type[BaseDocument], _doc_id: str, **kwargs) -> dict
// fetch(cls, document_class: Type[BaseDocument], *args)
// delete(cls, document_class: Type[BaseDocument], doc_id: str)
inline void engine_methods(norv::ClassBody& b, const EngineMethods& defs) {
    using A = norv::Annotation;
    define_create(b, defs.create);
    b.def_classmethod(defs.get, {}, {document_type(n_document_class), A::str(n_doc_id), A::dict(n_return)}, {});
    b.def_classmethod(defs.set, {},
                      {document_type(n_document_class), A::str(n_doc_id), A::dict(n_db_content), A::str(n_return)},
                      {});
    b.def_classmethod(defs.update, {}, {document_type(n__document_class), A::str(n__doc_id), A::dict(n_return)}, {});
    b.def_classmethod(defs.fetch, {}, {document_type(n_document_class)}, {});
    b.def_classmethod(defs.delete_, {}, {document_type(n_document_class), A::str(n_doc_id)}, {});
}

}  // namespace steps
