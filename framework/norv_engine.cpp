// norv_engine: the document framework, as much of it as the GitLab engines stand on.
//
// A document class names its identifying keys (`id_keys`) and the settings of each engine
// that keeps it (`engine_settings`: engine parameter name -> keyword settings). Its
// identifier is a compact JSON array of the identifying values in key order, so it gives
// back every value exactly; `id_to_dict` takes that one form only, as `dict_to_id` writes it. An engine class says
// which parameter it reads (`engine_param`), which class holds the settings (`engine_connector_class`) and which client
// it connects
// (`engine_connector`); `get_connection` builds both from the document class's settings.
// Configuration reaches the engines only this way.
#include "module.hpp"

using namespace norv;

namespace {

const Name n_json{"json"};
const Name n_loads{"loads"};
const Name n_dumps{"dumps"};
const Name n_ConfigurationError{"ConfigurationError"};
const Name n_BaseDocument{"BaseDocument"};
const Name n_Engine{"Engine"};
const Name n_LookupError{"LookupError"};
const Name n_id_keys{"id_keys"};
const Name n_engine_settings{"engine_settings"};
const Name n_engine_param{"engine_param"};
const Name n_engine_connector_class{"engine_connector_class"};
const Name n_engine_connector{"engine_connector"};
const Name n_id_to_dict{"id_to_dict"};
const Name n_dict_to_id{"dict_to_id"};
const Name n_get_connection{"get_connection"};
const Name n___name__{"__name__"};
const Name s_comma{","};
const Name s_colon{":"};

const KwNames kw_dumps{"ensure_ascii", "separators"};

// An identifying value: text or a whole number (a truth value is neither).
bool is_identifying_value(Borrowed value) {
    if (PyBool_Check(value.get())) return false;
    return is_text(value) || PyLong_CheckExact(value.get());
}

// --- BaseDocument -------------------------------------------------------------------------

// json.dumps(values, ensure_ascii=False, separators=(",", ":")): the one text of an identifier
Ref compact_json(Borrowed globals, Borrowed values) {
    Ref json = load_global(globals, n_json);
    Method dumps(json, n_dumps);
    Ref separators = new_tuple({s_comma, s_colon});
    return dumps({values, py_false(), separators}, kw_dumps);
}

Ref id_to_dict(const Frame& f) {
    Borrowed cls = f[0], doc_id = f[1];
    Ref cls_name = getattr(cls, n___name__);
    // if not isinstance(doc_id, str): raise ValueError(...)
    if (!is_text(doc_id)) {
        Ref message = check(PyUnicode_FromFormat("an identifier of %S must be text, not %s", cls_name.get(),
                                                 Py_TYPE(doc_id.get())->tp_name));
        raise(PyExc_ValueError, message);
    }
    Ref keys = getattr(cls, n_id_keys);
    Ref key_list = check(PySequence_List(keys.get()));
    // try: values = json.loads(doc_id)
    Ref json = load_global(f.globals(), n_json);
    Method loads(json, n_loads);
    Ref values;
    try {
        values = loads({doc_id});
    } catch (const PyError&) {
        if (!pending_is(PyExc_ValueError)) throw;
        clear_pending();
        values = Ref::borrow(none());
    }
    // the identifier is a JSON array of one identifying value per key; its values are taken
    // once, before anything else runs, and only they are read: json.dumps, a module global,
    // may be one that changes the list it is given
    Ref taken = PyList_CheckExact(values.get()) ? check(PyList_AsTuple(values.get())) : Ref();
    Py_ssize_t key_count = PyList_GET_SIZE(key_list.get());
    bool well_formed = taken && PyTuple_GET_SIZE(taken.get()) == key_count;
    for (Py_ssize_t i = 0; well_formed && i < key_count; i++) {
        well_formed = is_identifying_value(PyTuple_GET_ITEM(taken.get(), i));
    }
    // in the one form that dict_to_id writes: no blanks, no escapes it would not write
    if (well_formed) {
        Ref written = compact_json(f.globals(), values);
        well_formed = PyUnicode_Compare(written.get(), doc_id.get()) == 0;
        if (PyErr_Occurred()) raise();
    }
    if (!well_formed) {
        Ref message = check(
            PyUnicode_FromFormat("not an identifier of %S (expected a compact JSON array of %zd values for %R): %R",
                                 cls_name.get(), key_count, keys.get(), doc_id.get()));
        raise(PyExc_ValueError, message);
    }
    // return dict(zip(cls.id_keys, values))
    Ref doc_dict = new_dict();
    for (Py_ssize_t i = 0; i < key_count; i++) {
        setitem(doc_dict, PyList_GET_ITEM(key_list.get(), i), PyTuple_GET_ITEM(taken.get(), i));
    }
    return doc_dict;
}

Ref dict_to_id(const Frame& f) {
    Borrowed cls = f[0], doc_dict = f[1];
    Ref cls_name = getattr(cls, n___name__);
    Ref keys = getattr(cls, n_id_keys);
    // values = [doc_dict[key] for key in cls.id_keys]
    Ref values = new_list({});
    Ref it = iter(keys);
    while (Ref key = next(it)) {
        Ref value = getitem_or_absent(doc_dict, key);
        if (!value) {
            Ref message =
                check(PyUnicode_FromFormat("a document of %S needs the identifying key %R", cls_name.get(), key.get()));
            raise(PyExc_ValueError, message);
        }
        if (!is_identifying_value(value)) {
            Ref message =
                check(PyUnicode_FromFormat("the identifying key %R of %S must hold text or a whole number, not %s",
                                           key.get(), cls_name.get(), Py_TYPE(value.get())->tp_name));
            raise(PyExc_ValueError, message);
        }
        list_append(values, value);
    }
    // return json.dumps(values, ensure_ascii=False, separators=(",", ":"))
    return compact_json(f.globals(), values);
}

const FunctionDef def_id_to_dict{"id_to_dict", {"cls", "doc_id"}, nullptr, nullptr, id_to_dict};
const FunctionDef def_dict_to_id{"dict_to_id", {"cls", "doc_dict"}, nullptr, nullptr, dict_to_id};

// --- Engine -------------------------------------------------------------------------------

Ref get_connection(const Frame& f) {
    Borrowed cls = f[0], document_class = f[1];
    Ref class_name = getattr(document_class, n___name__);
    Ref param_name = getattr(cls, n_engine_param);
    // try: settings = document_class.engine_settings[cls.engine_param]
    Ref all_settings = getattr(document_class, n_engine_settings);
    Ref settings = getitem_or_absent(all_settings, param_name);
    Ref error_type = load_global(f.globals(), n_ConfigurationError);
    if (!settings) {
        Ref message = check(
            PyUnicode_FromFormat("%S has no settings for engine parameter %R", class_name.get(), param_name.get()));
        raise(error_type.get(), message);
    }
    // param = cls.engine_connector_class(**settings), a bad setting naming the parameter
    Ref connector_class = getattr(cls, n_engine_connector_class);
    Ref no_args = new_tuple({});
    Ref keywords = new_dict();
    check_status(PyDict_Merge(keywords.get(), settings.get(), 1));
    Ref param;
    try {
        param = call_ex(connector_class, no_args, keywords);
    } catch (const PyError&) {
        // except (TypeError, ValueError) as e:
        //     raise ConfigurationError(f"engine parameter {param_name!r} of {class_name}: {e}") from e
        Ref error = catch_exception(PyExc_TypeError);
        if (!error) error = catch_exception(PyExc_ValueError);
        if (!error) throw;
        Ref message = check(
            PyUnicode_FromFormat("engine parameter %R of %S: %S", param_name.get(), class_name.get(), error.get()));
        Ref configuration_error = call(error_type, {message});
        raise_from(configuration_error, error, error);
    }
    // return cls.engine_connector(param)
    Ref connector = getattr(cls, n_engine_connector);
    return call(connector, {param});
}

const FunctionDef def_get_connection{"get_connection", {"cls", "document_class"}, nullptr, nullptr, get_connection};

const Name doc_configuration_error{"An engine parameter is missing from a document class's settings, or is wrong."};
const Name doc_base_document{
    "A kind of document.\n\n    Subclasses name their identifying keys in `id_keys` and the settings of each engine\n"
    "    that keeps them in `engine_settings` (engine parameter name -> keyword settings).\n    "};
const Name doc_id_to_dict{"The identifying keys and values of a document identifier, as a new dictionary."};
const Name doc_dict_to_id{"The identifier of the document whose identifying keys `doc_dict` holds."};
const Name doc_engine{"A storage engine: six class methods that keep documents somewhere."};
const Name doc_get_connection{
    "A connected client, built from the document class's settings for this engine's parameter."};

void body(Module& m) {
    // import json
    Ref json = m.import_name(n_json, {});
    m.bind(n_json, json);

    // class ConfigurationError(LookupError):
    Ref lookup_error = m.global(n_LookupError);
    build_class(m, n_ConfigurationError, {lookup_error}, doc_configuration_error, [](ClassBody&) {});

    // class BaseDocument:
    build_class(m, n_BaseDocument, {}, doc_base_document, [](ClassBody& b) {
        // id_keys = ()
        Ref no_keys = new_tuple({});
        b.set(n_id_keys, no_keys);
        // engine_settings = {}
        Ref no_settings = new_dict();
        b.set(n_engine_settings, no_settings);
        b.def_classmethod(def_id_to_dict, {}, {}, doc_id_to_dict);
        b.def_classmethod(def_dict_to_id, {}, {}, doc_dict_to_id);
    });

    // class Engine:
    build_class(m, n_Engine, {}, doc_engine, [](ClassBody& b) {
        b.set(n_engine_param, none());
        b.set(n_engine_connector_class, none());
        b.set(n_engine_connector, none());
        b.def_classmethod(def_get_connection, {}, {}, doc_get_connection);
    });
}

}  // namespace

NORV_MODULE(norv_engine, body)
