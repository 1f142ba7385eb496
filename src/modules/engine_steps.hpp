// Steps that every GitLab engine module takes the same way, each standing for one Python
// statement of those modules. A module's own methods call them where their Python reads
// the same; what differs between modules stays in the module file.
#pragma once

#include <array>
#include <memory>

#include "generator.hpp"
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

// --- steps of the engines that keep documents inside the discussions of an issue -----------

namespace steps {

inline const Name n_GitlabIssueEngineClient{"GitlabIssueEngineClient"};
inline const Name n_get_issue_iid_from_name{"get_issue_iid_from_name"};
inline const Name s_dot{"."};
inline const Name s_dot_dot{".."};

// issue_iid = GitlabIssueEngineClient.get_issue_iid_from_name(self.api_endpoint, self.api_token,
//                                                             project_id, issue_name)
// The issue client is the module global of that name at the time of the call.
inline Ref issue_iid_of(Borrowed globals, Borrowed self, Borrowed project_id, Borrowed issue_name) {
    Ref issue_client = norv::load_global(globals, n_GitlabIssueEngineClient);
    Method lookup(issue_client, n_get_issue_iid_from_name);
    Ref api_endpoint = norv::getattr(self, n_api_endpoint);
    Ref api_token = norv::getattr(self, n_api_token);
    return lookup({api_endpoint, api_token, project_id, issue_name});
}

// quote(f"{value}", safe=""): an identifier from the caller as one path segment, so that a
// "/", "?" or "#" in it stays inside it. "." and ".." would be taken as a move in the path
// (requests resolves them before sending), so they are refused.
inline Ref path_segment(Borrowed value) {
    Ref piece = norv::text({value});
    Ref is_dot = norv::compare(piece, s_dot, Py_EQ);
    Ref is_dot_dot = norv::compare(piece, s_dot_dot, Py_EQ);
    if (norv::truth(is_dot) || norv::truth(is_dot_dot)) {
        norv::raise_format(PyExc_ValueError, "%R is no GitLab identifier: in a URL it would move to another path",
                           piece.get());
    }
    return norv::quote_segment(piece);
}


// --- steps of every module body and every engine class ---------------------------------------

inline const Name n_Type{"Type"};
inline const Name n_lru_cache{"lru_cache"};
inline const Name n_urllib{"urllib"};
inline const Name n_urllib_parse{"urllib.parse"};
inline const Name n_engine_module{"norv_quib_engine_gitlab.engine"};
inline const Name n_GitlabEngineParam{"GitlabEngineParam"};
inline const Name n_GitlabEngineClient{"GitlabEngineClient"};
inline const Name n_GitlabEngine{"GitlabEngine"};
inline const Name n_BaseDocument{"BaseDocument"};
inline const Name n_engine_param{"engine_param"};
inline const Name n_engine_connector_class{"engine_connector_class"};
inline const Name n_engine_connector{"engine_connector"};
inline const Name n_document_class{"document_class"};
inline const Name n__document_class{"_document_class"};
inline const Name n_db_content{"db_content"};
inline const Name n_doc_id{"doc_id"};
inline const Name n__doc_id{"_doc_id"};
inline const Name n_return{"return"};

// from typing import Type
// from functools import lru_cache
// import urllib.parse
// import requests
inline void import_type_to_requests(norv::Module& m) {
    Ref typing = norv::Module::import_direct("typing");
    Ref type_ = m.import_from(typing, n_Type);
    m.bind(n_Type, type_);
    Ref functools = norv::Module::import_direct("functools");
    Ref lru_cache = m.import_from(functools, n_lru_cache);
    m.bind(n_lru_cache, lru_cache);
    Ref urllib = m.import_name(n_urllib_parse, {});
    m.bind(n_urllib, urllib);
    Ref requests = m.import_name(n_requests, {});
    m.bind(n_requests, requests);
}

// from norv_quib_engine_gitlab.engine import GitlabEngineParam, GitlabEngineClient, GitlabEngine
inline void import_base_engine(norv::Module& m) {
    Ref engine_names = norv::new_tuple({n_GitlabEngineParam, n_GitlabEngineClient, n_GitlabEngine});
    Ref engine = m.import_name(n_engine_module, engine_names);
    for (const Name* name : {&n_GitlabEngineParam, &n_GitlabEngineClient, &n_GitlabEngine}) {
        Ref value = m.import_from(engine, *name);
        m.bind(*name, value);
    }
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

// The six engine methods, each a class method of its own annotations:
// create(cls, document_class: Type[BaseDocument], db_content: dict, doc_id: str = None) -> str
// get(cls, document_class: Type[BaseDocument], doc_id: str) -> dict
// set(cls, document_class: Type[BaseDocument], doc_id: str, db_content: dict) -> str
// update(cls, _document_class: Type[BaseDocument], _doc_id: str, **kwargs) -> dict
// fetch(cls, document_class: Type[BaseDocument], *args)
// delete(cls, document_class: Type[BaseDocument], doc_id: str)
struct EngineMethods {
    const norv::FunctionDef& create;
    const norv::FunctionDef& get;
    const norv::FunctionDef& set;
    const norv::FunctionDef& update;
    const norv::FunctionDef& fetch;
    const norv::FunctionDef& delete_;
};

inline void engine_methods(norv::ClassBody& b, const EngineMethods& defs) {
    using A = norv::Annotation;
    auto document_class = [](const Name& key) { return A::subscript(key, n_Type, n_BaseDocument); };
    Ref create_defaults = norv::new_tuple({norv::none()});
    b.def_classmethod(defs.create, create_defaults,
                      {document_class(n_document_class), A::dict(n_db_content), A::str(n_doc_id), A::str(n_return)},
                      {});
    b.def_classmethod(defs.get, {}, {document_class(n_document_class), A::str(n_doc_id), A::dict(n_return)}, {});
    b.def_classmethod(defs.set, {},
                      {document_class(n_document_class), A::str(n_doc_id), A::dict(n_db_content), A::str(n_return)},
                      {});
    b.def_classmethod(defs.update, {}, {document_class(n__document_class), A::str(n__doc_id), A::dict(n_return)}, {});
    b.def_classmethod(defs.fetch, {}, {document_class(n_document_class)}, {});
    b.def_classmethod(defs.delete_, {}, {document_class(n_document_class), A::str(n_doc_id)}, {});
}

// Reads the document that doc_dict names into it and answers whether it is there.
using ReadInto = bool (*)(Borrowed cls, Borrowed document_class, Borrowed db_con, Borrowed doc_dict, Borrowed doc_id);

// The generator of `fetch`: the connection at the first step, then one pair per identifier
// whose document `read_into` finds.
template <ReadInto read_into>
class FetchBody final : public norv::GeneratorBody {
  public:
    FetchBody(Borrowed cls, Borrowed document_class, Borrowed args)
        : cls_(Ref::borrow(cls)), document_class_(Ref::borrow(document_class)), args_(Ref::borrow(args)) {}

    Ref resume() override {
        if (!started_) {
            started_ = true;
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
template <ReadInto read_into>
Ref fetch(const norv::Frame& f) {
    Borrowed cls = f[0], document_class = f[1], args = f[2];
    auto body = std::make_unique<FetchBody<read_into>>(cls, document_class, args);
    return norv::make_generator(std::move(body), f.name(), f.qualname(), f.code(), f.globals());
}

}  // namespace steps

// --- steps of the discussion engine that other engines may share ----------------------------

namespace steps {

inline const Name n_status_code{"status_code"};
inline const Name n_int{"int"};
inline const norv::Int i_200{200};
inline const norv::Int i_300{300};

// 200 <= status_code < 300, on a status read once: the upper bound only when the lower holds
inline bool in_success_range(Borrowed status_code) {
    Ref lower = norv::compare(i_200, status_code, Py_LE);
    if (!norv::truth(lower)) return false;
    Ref upper = norv::compare(status_code, i_300, Py_LT);
    return norv::truth(upper);
}

// The identifier names the document: its identifying values are kept, and a keyword that
// would point the write at another document is refused before anything else is called.
// kept = [doc_dict[key] for key in keys]
// for key, value in zip(keys, kept):
//     if key in kwargs and kwargs[key] != value:
//         raise ValueError(f"keyword {key!r} does not match the document identifier")
template <size_t N>
std::array<Ref, N> keep_identity(Borrowed doc_dict, Borrowed kwargs, const Name* const (&keys)[N]) {
    std::array<Ref, N> kept;
    for (size_t i = 0; i < N; i++) kept[i] = norv::getitem(doc_dict, *keys[i]);
    for (size_t i = 0; i < N; i++) {
        Ref given = norv::getitem_or_absent(kwargs, *keys[i]);
        if (!given) continue;
        Ref differs = norv::compare(given, kept[i], Py_NE);
        if (!norv::truth(differs)) continue;
        Ref key = norv::check(PyObject_Repr(keys[i]->get().get()));
        norv::raise_format(PyExc_ValueError, "keyword %U does not match the document identifier", key.get());
    }
    return kept;
}

// for key, value in zip(keys, kept): doc_dict[key] = value
template <size_t N>
void restore_identity(Borrowed doc_dict, const Name* const (&keys)[N], const std::array<Ref, N>& kept) {
    for (size_t i = 0; i < N; i++) norv::setitem(doc_dict, *keys[i], kept[i]);
}

// An annotation `int`: the class namespace's entry, else the built-in type.
inline norv::Annotation int_annotation(const Name& key) { return {&key, &n_int, &PyLong_Type}; }

// --- module body steps ---

// from <module> import <names>, each name bound as soon as it is taken
inline void from_import(norv::Module& m, const Name& module, norv::Args names) {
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

// The class body of an engine:
//     engine_param = "<param>"
//     engine_connector_class = GitlabEngineParam
//     engine_connector = <its client class>
//     @classmethod
//     def create(cls, document_class: Type[BaseDocument], db_content: dict, doc_id: str = None) -> str: ...
//     (get, set, update, fetch and delete likewise, with the engine protocol's heads)
inline void engine_class_body(norv::ClassBody& b, const char* param, const Name& connector_name,
                              const EngineMethods& defs) {
    using A = norv::Annotation;
    Ref param_value = norv::str(param);
    b.set(n_engine_param, param_value);
    Ref connector_class = b.lookup(n_GitlabEngineParam);
    b.set(n_engine_connector_class, connector_class);
    Ref connector = b.lookup(connector_name);
    b.set(n_engine_connector, connector);
    A document_class = A::subscript(n_document_class, n_Type, n_BaseDocument);
    Ref create_defaults = norv::new_tuple({norv::none()});
    b.def_classmethod(defs.create, create_defaults,
                      {document_class, A::dict(n_db_content), A::str(n_doc_id), A::str(n_return)}, {});
    b.def_classmethod(defs.get, {}, {document_class, A::str(n_doc_id), A::dict(n_return)}, {});
    b.def_classmethod(defs.set, {}, {document_class, A::str(n_doc_id), A::dict(n_db_content), A::str(n_return)}, {});
    b.def_classmethod(defs.update, {},
                      {A::subscript(n__document_class, n_Type, n_BaseDocument), A::str(n__doc_id), A::dict(n_return)},
                      {});
    b.def_classmethod(defs.fetch, {}, {document_class}, {});
    b.def_classmethod(defs.delete_, {}, {document_class, A::str(n_doc_id)}, {});
}

// --- engine method steps ---

// An engine's read of the stored text of the document that `doc_dict` names, through its
// client: content = db_con.get_<object>(doc_dict[<key>], ...)
using ReadStored = Ref (*)(Borrowed db_con, Borrowed doc_dict);

// The body of `get(cls, document_class, doc_id)`:
//     db_con = cls.get_connection(document_class)
//     doc_dict = document_class.id_to_dict(doc_id)
//     content = <read>
//     if not content: return {}
//     doc_dict.update(cls.content_to_dict(document_class, content, doc_dict)); doc_dict["_id"] = doc_id
//     return doc_dict
inline Ref get_document(const norv::Frame& f, ReadStored read) {
    Borrowed cls = f[0], document_class = f[1], doc_id = f[2];
    Ref db_con = connect(cls, document_class);
    Ref doc_dict = id_to_dict(document_class, doc_id);
    Ref content = read(db_con, doc_dict);
    if (!norv::truth(content)) return norv::new_dict();
    fill_document(cls, document_class, content, doc_dict, doc_id);
    return doc_dict;
}

// fetch's read for an engine that reads the stored text with `read`: an empty text is no
// document; any other fills doc_dict as `get` does.
template <ReadStored read>
bool read_stored_into(Borrowed cls, Borrowed document_class, Borrowed db_con, Borrowed doc_dict, Borrowed doc_id) {
    // content = <read>
    Ref content = read(db_con, doc_dict);
    // if not content: continue
    if (!norv::truth(content)) return false;
    fill_document(cls, document_class, content, doc_dict, doc_id);
    return true;
}

}  // namespace steps
