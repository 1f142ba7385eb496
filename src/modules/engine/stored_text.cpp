// The root engine class: a document as the text kept in GitLab, and back.

#include "engine.hpp"

using namespace norv;

namespace engine {

namespace {

// _same_value(a, b): equal, and of the same type at every level, keys included
bool same_value(Borrowed a, Borrowed b) {
    // a call of its own, as in Python: a value nested too deep, or holding itself, raises
    // RecursionError
    RecursionGuard depth;
    // if type(a) is not type(b): return False
    if (Py_TYPE(a.get()) != Py_TYPE(b.get())) return false;
    // dictionaries: the same keys in the same order, and the same values. Each side's items are
    // taken once, and only they are read: comparing runs __eq__, which may change a or b.
    if (PyDict_Check(a.get())) {
        Ref a_items = check(PyDict_Items(a.get()));
        Ref b_items = check(PyDict_Items(b.get()));
        Py_ssize_t size = PyList_GET_SIZE(a_items.get());
        if (PyList_GET_SIZE(b_items.get()) != size) return false;
        for (Py_ssize_t i = 0; i < size; i++) {
            Borrowed a_pair = PyList_GET_ITEM(a_items.get(), i);
            Borrowed b_pair = PyList_GET_ITEM(b_items.get(), i);
            if (!same_value(PyTuple_GET_ITEM(a_pair.get(), 0), PyTuple_GET_ITEM(b_pair.get(), 0))) return false;
            if (!same_value(PyTuple_GET_ITEM(a_pair.get(), 1), PyTuple_GET_ITEM(b_pair.get(), 1))) return false;
        }
        return true;
    }
    // lists: the same items, each side taken once as above
    if (PyList_Check(a.get())) {
        Ref a_items = check(PyList_AsTuple(a.get()));
        Ref b_items = check(PyList_AsTuple(b.get()));
        Py_ssize_t size = PyTuple_GET_SIZE(a_items.get());
        if (PyTuple_GET_SIZE(b_items.get()) != size) return false;
        for (Py_ssize_t i = 0; i < size; i++) {
            if (!same_value(PyTuple_GET_ITEM(a_items.get(), i), PyTuple_GET_ITEM(b_items.get(), i))) return false;
        }
        return true;
    }
    // return a == b
    Ref equal = compare(a, b, Py_EQ);
    return truth(equal);
}

const Name s_cannot_store{"document cannot be stored: "};
const Name n_id_keys{"id_keys"};
const Name n_loads{"loads"};
const Name k__id{"_id"};
const Name s_fence_open{"```json\n"};
const Name s_fence_close{"\n```"};
const Int i_2{2};
const KwNames kw_dumps{"ensure_ascii", "indent", "allow_nan"};

Ref db_to_content(const Frame& f) {
    Borrowed document_class = f[1], doc = f[2];
    // id_keys = getattr(document_class, "id_keys", ())
    Ref id_keys = getattr_or_absent(document_class, n_id_keys);
    if (!id_keys) id_keys = new_tuple({});
    // fields = {key: doc[key] for key in doc if key != "_id" and key not in id_keys}
    Ref fields = new_dict();
    Ref it = iter(doc);
    while (Ref key = next(it)) {
        Ref is_id = compare(key, k__id, Py_EQ);
        if (truth(is_id)) continue;
        if (contains(id_keys, key)) continue;
        Ref value = getitem(doc, key);
        setitem(fields, key, value);
    }
    // try: text = json.dumps(fields, ensure_ascii=False, indent=2, allow_nan=False)
    Ref json = load_global(f.globals(), n_json);
    Ref dumped;
    try {
        Method dumps(json, n_dumps);
        dumped = dumps({fields, py_false(), i_2, py_false()}, kw_dumps);
    } catch (const PyError&) {
        // except (TypeError, ValueError) as exc: raise ValueError(f"document cannot be stored: {exc}") from None
        Ref exc = catch_exception(PyExc_TypeError);
        if (!exc) exc = catch_exception(PyExc_ValueError);
        if (!exc) throw;
        Ref message = text({s_cannot_store, exc});
        Ref error = call(PyExc_ValueError, {message});
        raise_from(error, none(), exc);
    }
    // if not _same_value(json.loads(text), fields): raise ValueError(...): it would not come back
    Ref json_again = load_global(f.globals(), n_json);
    Method loads(json_again, n_loads);
    Ref back = loads({dumped});
    if (!same_value(back, fields)) {
        raise(PyExc_ValueError,
              "document cannot be stored exactly: only text keys and the JSON values dict, list, str, int, "
              "float, bool and None come back as they were");
    }
    // return "```json\n" + text + "\n```": a code block, so GitLab shows it as such and runs no
    // line of it as a quick action
    return text({s_fence_open, dumped, s_fence_close});
}

const Name s_not_document{"stored text is not a document: "};
const Name s_a{"a "};
const Name s_not_text{", not text"};
const Name s_unclosed{"an unclosed code block"};
const Name s_code_block{" code block"};
const Name s_json_space{"JSON "};
const Name s_not_object{", not an object"};
const Name n_endswith{"endswith"};
const Name n_find{"find"};
const Name s_json{"json"};
const Name s_fence{"```"};
constexpr Py_ssize_t kFenceLength = 3;  // "```"
const Name s_newline{"\n"};

const Name n_engine_param{"engine_param"};
const Name k_target{"target"};
const Name k_name{"name"};
const Name k_mission{"mission"};
const Name k_dialog_id{"dialog_id"};
const Name s_gitlab_milestone{"gitlab_milestone"};
const Name s_gitlab_issue{"gitlab_issue"};
const Name s_gitlab_milestone_issue{"gitlab_milestone_issue"};
const Name s_gitlab_issue_discussion{"gitlab_issue_discussion"};
const Name s_description_of_milestone{" (the description of milestone "};
const Name s_description_of_issue{" (the description of issue "};
const Name s_first_note_of_discussion{" (the first note of discussion "};
const Name s_on_issue{" on issue "};
const Name s_in_project{" in project "};
const Name s_close_parenthesis{")"};

// doc_dict[key] as its repr, "?" when doc_dict does not hold it
Ref shown(Borrowed doc_dict, Borrowed key) {
    Ref value = getitem_or_absent(doc_dict, key);
    if (!value) return str("?");
    return repr(value);
}

// _where(cls, doc_dict): which GitLab object holds the stored text, for an error: " (the
// description of milestone 'M' in project 'p')", from the engine's parameter and the
// document's identifying keys; "" when cls is none of the engines that keep fields
Ref where(Borrowed cls, Borrowed doc_dict) {
    Ref param = getattr_or_absent(cls, n_engine_param);
    if (!param || !is_text(param)) return Ref::borrow(s_empty);
    Ref milestone = compare(param, s_gitlab_milestone, Py_EQ);
    Ref issue = compare(param, s_gitlab_issue, Py_EQ);
    Ref milestone_issue = compare(param, s_gitlab_milestone_issue, Py_EQ);
    Ref discussion = compare(param, s_gitlab_issue_discussion, Py_EQ);
    Ref project = shown(doc_dict, k_target);
    if (truth(milestone)) {
        Ref title = shown(doc_dict, k_name);
        return text({s_description_of_milestone, title, s_in_project, project, s_close_parenthesis});
    }
    if (truth(issue) || truth(milestone_issue)) {
        Ref title = shown(doc_dict, k_name);
        return text({s_description_of_issue, title, s_in_project, project, s_close_parenthesis});
    }
    if (truth(discussion)) {
        Ref discussion_id = shown(doc_dict, k_dialog_id);
        Ref issue_title = shown(doc_dict, k_mission);
        return text({s_first_note_of_discussion, discussion_id, s_on_issue, issue_title, s_in_project, project,
                     s_close_parenthesis});
    }
    return Ref::borrow(s_empty);
}

// ValueError(f"stored text is not a document: {problem}{_where(cls, doc_dict)}")
Ref not_a_document(Borrowed cls, Borrowed doc_dict, Borrowed problem) {
    Ref place = where(cls, doc_dict);
    Ref message = text({s_not_document, problem, place});
    return call(PyExc_ValueError, {message});
}

Ref content_to_dict(const Frame& f) {
    Borrowed cls = f[0], content = f[2], doc_dict = f[3];
    // if not content: return {}
    if (!truth(content)) return new_dict();
    // if not isinstance(content, str):
    //     raise _not_a_document(cls, doc_dict, f"a {type(content).__name__}, not text")
    if (!is_text(content)) {
        Ref kind = str(type_name(content));
        Ref problem = text({s_a, kind, s_not_text});
        Ref error = not_a_document(cls, doc_dict, problem);
        raise_exception(error);
    }
    // body = content.strip()
    Method strip(content, n_strip);
    Ref body = strip({});
    // if body.startswith("```"):
    Method startswith(body, n_startswith);
    Ref fenced = startswith({s_fence});
    if (truth(fenced)) {
        // first_end = body.find("\n")
        Method find(body, n_find);
        Ref newline_at = find({s_newline});
        // A position that no Py_ssize_t holds lies before the text or beyond it, as -1 does.
        Py_ssize_t first_end = PyLong_AsSsize_t(newline_at.get());
        if (first_end == -1 && PyErr_Occurred()) {
            if (!pending_is(PyExc_OverflowError)) raise();
            clear_pending();
        }
        // if first_end < 0 or not body.endswith("```") or len(body) < first_end + 4:
        //     raise _not_a_document(cls, doc_dict, "an unclosed code block")
        // The last test is made as len(body) - first_end < 4: both are at least 0 there, so
        // neither side can overflow, whatever position find() answers.
        Py_ssize_t size = 0;
        bool closed = first_end >= 0;
        if (closed) {
            Method endswith(body, n_endswith);
            Ref ends = endswith({s_fence});
            closed = truth(ends);
        }
        if (closed) {
            size = length(body);
            closed = size - first_end >= 1 + kFenceLength;
        }
        if (!closed) {
            Ref error = not_a_document(cls, doc_dict, s_unclosed);
            raise_exception(error);
        }
        // info = body[3:first_end].strip()
        Ref info_line = check(PySequence_GetSlice(body.get(), kFenceLength, first_end));
        Method strip_info(info_line, n_strip);
        Ref info = strip_info({});
        // if info not in ("", "json"): raise _not_a_document(cls, doc_dict, f"a {info} code block")
        Ref languages = new_tuple({s_empty, s_json});
        if (!contains(languages, info)) {
            Ref problem = text({s_a, info, s_code_block});
            Ref error = not_a_document(cls, doc_dict, problem);
            raise_exception(error);
        }
        // body = body[first_end + 1:-3], where first_end + 1 <= len(body) - 3 holds
        Ref inner = check(PySequence_GetSlice(body.get(), first_end + 1, size - kFenceLength));
        body = std::move(inner);
    }
    // try: data = json.loads(body)
    Ref json = load_global(f.globals(), n_json);
    Ref data;
    try {
        Method loads(json, n_loads);
        data = loads({body});
    } catch (const PyError&) {
        // except ValueError as exc: raise _not_a_document(cls, doc_dict, f"{exc}") from None
        Ref exc = catch_exception(PyExc_ValueError);
        if (!exc) throw;
        Ref problem = text({exc});
        Ref error = not_a_document(cls, doc_dict, problem);
        raise_from(error, none(), exc);
    }
    // if not isinstance(data, dict):
    //     raise _not_a_document(cls, doc_dict, f"JSON {type(data).__name__}, not an object")
    if (!PyDict_Check(data.get())) {
        Ref kind = str(type_name(data));
        Ref problem = text({s_json_space, kind, s_not_object});
        Ref error = not_a_document(cls, doc_dict, problem);
        raise_exception(error);
    }
    return data;
}

}  // namespace

const FunctionDef def_db_to_content{"db_to_content", {"cls", "document_class", "doc"}, nullptr, nullptr, db_to_content};

const FunctionDef def_content_to_dict{
    "content_to_dict", {"cls", "document_class", "content", "doc_dict"}, nullptr, nullptr, content_to_dict};

}  // namespace engine
