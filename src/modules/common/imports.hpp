// The import statements that open the engine module bodies, each helper standing for the
// Python lines in the comment over it.
#pragma once

#include "constants.hpp"
#include "module.hpp"

namespace common {

// from <module> import <names>, each name bound as soon as it is taken
inline void from_import(norv::Module& m, const norv::Name& module, norv::Args names) {
    norv::Ref fromlist = norv::new_tuple(names);
    norv::Ref imported = m.import_name(module, fromlist);
    for (norv::Borrowed name : names) {
        norv::Ref value = m.import_from(imported, name);
        m.bind(name, value);
    }
}

// from <standard module> import <name>, through the interpreter's direct import
inline void from_standard_import(norv::Module& m, const char* module, const norv::Name& name) {
    norv::Ref imported = norv::Module::import_direct(module);
    norv::Ref value = m.import_from(imported, name);
    m.bind(name, value);
}

// import <dotted name>, bound under its first component
inline void import_module(norv::Module& m, const norv::Name& dotted, const norv::Name& bound) {
    norv::Ref imported = m.import_name(dotted, {});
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

}  // namespace common
