/*
 * Runs a module body that has been compiled to C++, and carries out Python class statements inside
 * it. module_entry creates the module object and enters it in sys.modules. It then builds a Module
 * over the module's dictionary, calls setup, and hands the Module to the body. If any step raises,
 * the module is taken back out of sys.modules. The body reads and writes globals through bind and
 * global, and imports through import_name and import_from. A class statement runs in three steps
 * in a fixed order: constructing ClassStatement resolves the bases, metaclass and namespace;
 * body() fills the namespace; finish() calls the metaclass and binds the class in the module.
 */
#include "module.hpp"

#include <cstring>
#include <string>

namespace norv {

namespace {

const Name kName{"__name__"};
const Name kPackage{"__package__"};
const Name kBuiltins{"__builtins__"};
const Name kDoc{"__doc__"};
const Name kModule{"__module__"};
const Name kQualname{"__qualname__"};
const Name kSpec{"__spec__"};
const Name kParent{"parent"};
const Name kPath{"__path__"};
const Name kImport{"__import__"};
const Name kClassmethod{"classmethod"};
const Name kMroEntries{"__mro_entries__"};
const Name kPrepare{"__prepare__"};
const Name kGetitem{"__getitem__"};
const Name kOrigBases{"__orig_bases__"};
const Name kDot{"."};

// A value kept for the rest of the process once it has been read.
Borrowed builtin_kept(PyObject*& slot, const Name& name) {
    // The value is read once and held for the rest of the process. For example, once `__import__`
    // is kept, later replacing builtins.__import__ does not change what import_name calls.
    if (slot == nullptr) {
        PyObject* value = PyDict_GetItemWithError(builtins_dict().get(), name.get());
        if (value == nullptr) {
            // A key missing with no error pending becomes an ImportError that names it; a lookup
            // error already pending is raised as it is.
            if (!PyErr_Occurred()) raise_format(PyExc_ImportError, "%s not found", name.text());
            raise();
        }
        slot = Py_NewRef(value);
    }
    return slot;
}

// Slots filled by builtin_kept; the references they hold are never released.
PyObject* g_import = nullptr;
PyObject* g_classmethod = nullptr;

}  // namespace

// dict_ is the module's own dictionary, so bind and global write and read the module's globals
// directly.
Module::Module(Borrowed module) noexcept : module_(module), dict_(PyModule_GetDict(module.get())) {}

void Module::setup() {
    // __package__ = __name__.rpartition(".")[0], when the name holds a "."
    Ref name = getitem(dict_, kName);
    // A direction of -1 searches backward and finds the last dot; -2 means an error and -1 means
    // no dot. For example, "pkg.sub.mod" gives dot 7, so __package__ becomes "pkg.sub"; "mod"
    // gives -1, and __package__ is left as it is.
    Py_ssize_t dot = PyUnicode_FindChar(name.get(), '.', 0, PyUnicode_GetLength(name.get()), -1);
    if (dot == -2) raise();
    if (dot >= 0) {
        Ref package = check(PyUnicode_Substring(name.get(), 0, dot));
        bind(kPackage, package);
    }
    // __builtins__, only where the dictionary has none
    int has = check_status(PyDict_Contains(dict_.get(), kBuiltins.get()));
    // An existing __builtins__ entry, such as one the body's caller placed, is kept.
    if (!has) bind(kBuiltins, builtins_dict());
    // __doc__ = None
    bind(kDoc, none());
}

void Module::bind(Borrowed name, Borrowed value) { check_status(PyDict_SetItem(dict_.get(), name.get(), value.get())); }

Ref Module::global(Borrowed name) const { return load_global(dict_, name); }

Ref Module::import_name(Borrowed name, Borrowed fromlist) {
    Borrowed import = builtin_kept(g_import, kImport);
    Ref level = check(PyLong_FromLong(0));
    // The arguments are globals, None for locals, and level 0, so the import is absolute. With no
    // fromlist, `__import__("a.b")` answers the top package "a".
    return call(import, {name, dict_, none(), fromlist ? fromlist : none(), level});
}

Ref Module::import_direct(const char* name) {
    // The interpreter keeps imported modules in sys.modules; keep our own reference too so
    // later imports of the same process reuse the object even if sys.modules changes.
    static PyObject* typing = nullptr;
    static PyObject* functools = nullptr;
    // Only "typing" and "functools" are held; any other name goes to PyImport_ImportModule on
    // every call.
    PyObject** slot = std::strcmp(name, "typing") == 0      ? &typing
                      : std::strcmp(name, "functools") == 0 ? &functools
                                                            : nullptr;
    if (slot != nullptr && *slot != nullptr) return Ref::borrow(*slot);
    Ref module = check(PyImport_ImportModule(name));
    if (slot != nullptr) *slot = Py_NewRef(module.get());
    return module;
}

namespace {

// The package that a relative import made from within `from` would be resolved against.
Ref resolve_package(Borrowed from) {
    Borrowed d = PyModule_GetDict(from.get());
    PyObject* package = PyDict_GetItemWithError(d.get(), kPackage.get());
    if (package == nullptr && PyErr_Occurred()) raise();
    // A __package__ of None counts as absent, and the resolution moves on to __spec__.
    if (package != nullptr && package != Py_None) {
        if (!PyUnicode_Check(package)) raise(PyExc_TypeError, "package must be a string");
        return Ref::borrow(package);
    }
    Ref spec = Ref::borrow(PyDict_GetItemWithError(d.get(), kSpec.get()));  // held while its attribute is read
    if (!spec && PyErr_Occurred()) raise();
    // A __spec__ of None also falls through, to the warning and the __name__-based rule.
    if (spec && !spec.is_none()) {
        Ref parent = getattr(spec, kParent);
        if (!PyUnicode_Check(parent.get())) raise(PyExc_TypeError, "__spec__.parent must be a string");
        return parent;
    }
    // When warnings are turned into errors, check_status raises here and the resolution stops.
    check_status(
        PyErr_WarnEx(PyExc_ImportWarning,
                     "can't resolve package from __spec__ or __package__, falling back on __name__ and __path__", 1));
    // held as soon as it is found: the look-up of __path__ may run a key's __eq__
    Ref name = Ref::borrow(PyDict_GetItemWithError(d.get(), kName.get()));
    if (!name) {
        if (!PyErr_Occurred()) raise(PyExc_KeyError, "'__name__' not in globals");
        raise();
    }
    if (!PyUnicode_Check(name.get())) raise(PyExc_TypeError, "__name__ must be a string");
    int is_package = check_status(PyDict_Contains(d.get(), kPath.get()));
    // A module with __path__ is its own package. For example, "a.b" with __path__ gives "a.b",
    // "a.b" without it gives "a", and "a" alone gives "", which makes import_from skip its import
    // attempt.
    if (is_package) return name;
    Py_ssize_t dot = PyUnicode_FindChar(name.get(), '.', 0, PyUnicode_GetLength(name.get()), -1);
    if (dot == -2) raise();
    return check(PyUnicode_Substring(name.get(), 0, dot < 0 ? 0 : dot));
}

[[noreturn]] void raise_cannot_import(Borrowed from, Borrowed name) {
    Ref found_name = getattr_or_absent(from, kName);
    // A __name__ that is not a string is dropped, both from the message and from the error's name.
    if (found_name && !PyUnicode_Check(found_name.get())) found_name.reset();
    Ref module_name = found_name ? found_name.copy() : str("<unknown module name>");
    Ref file;
    if (PyModule_Check(from.get())) {
        // PyModule_GetFilenameObject fails for a module with no __file__; that error is cleared
        // and "unknown location" is used instead.
        file = Ref::steal(PyModule_GetFilenameObject(from.get()));
        if (!file) PyErr_Clear();
    }
    if (!file) file = str("unknown location");
    Ref message =
        check(PyUnicode_FromFormat("cannot import name %R from %R (%S)", name.get(), module_name.get(), file.get()));
    // The error's path is set only when `from` is a module.
    PyErr_SetImportError(message.get(), found_name.get(), PyModule_Check(from.get()) ? file.get() : nullptr);
    raise();
}

}  // namespace

// The attribute is tried first. When it is missing and `from` is a module, the code imports the
// submodule named by the resolved package plus "." plus the name. For example, `from pkg import
// sub` imports "pkg.sub".
Ref Module::import_from(Borrowed from, Borrowed name) {
    Ref value = getattr_or_absent(from, name);
    if (value) return value;
    if (!PyModule_Check(from.get())) raise_cannot_import(from, name);
    Ref package = resolve_package(from);
    if (PyUnicode_GetLength(package.get()) > 0) {
        Ref full = text({package, kDot, name});
        Borrowed import = builtin_kept(g_import, kImport);
        Ref fromlist = check(PyTuple_New(0));
        Ref level = check(PyLong_FromLong(0));
        // The module dictionary is passed as both globals and locals, with an empty fromlist and
        // level 0.
        PyObject* imported = PyObject_CallFunctionObjArgs(import.get(), full.get(), dict_.get(), dict_.get(),
                                                          fromlist.get(), level.get(), nullptr);
        if (imported != nullptr) {
            Py_DECREF(imported);
            // The sys.modules entry is answered, because with an empty fromlist `__import__`
            // returns the top package, not the submodule.
            PyObject* entry = PyImport_GetModule(full.get());
            if (entry != nullptr) return Ref::steal(entry);
        }
        // Any failure of the import or of the sys.modules lookup is dropped. The attribute is then
        // read again, since the import may have bound it on the package.
        PyErr_Clear();
    }
    value = getattr_or_absent(from, name);
    if (value) return value;
    raise_cannot_import(from, name);
}

// --- class statement ----------------------------------------------------------------------

ClassStatement::ClassStatement(Module& module, Borrowed name, Args bases_as_written, Borrowed doc)
    : module_(module), name_(name) {
    // the bases as written, then __mro_entries__ resolution; without any, the bases are the
    // very tuple written
    orig_bases_ = new_tuple(bases_as_written);
    // A base that is not a type and has __mro_entries__ is replaced by the items its
    // __mro_entries__ returns, called with the whole written tuple. Any other base is kept as it
    // is.
    Ref resolved = new_list({});
    bool replaced = false;
    for (Borrowed base : bases_as_written) {
        if (!PyType_Check(base.get())) {
            Ref entries = getattr_or_absent(base, kMroEntries);
            if (entries) {
                // the items of what it answers, whatever sequence that is
                Ref items = call(entries, {orig_bases_});
                Py_ssize_t end = PyList_GET_SIZE(resolved.get());
                check_status(PyList_SetSlice(resolved.get(), end, end, items.get()));
                replaced = true;
                continue;
            }
        }
        list_append(resolved, base);
    }
    bases_ = replaced ? check(PyList_AsTuple(resolved.get())) : orig_bases_.copy();
    // kwds_ stays empty. It is passed both to __prepare__ and to the metaclass call.
    kwds_ = new_dict();

    // the metaclass: the most derived of the bases' types
    Py_ssize_t nbases = PyTuple_GET_SIZE(bases_.get());
    // The winner starts as the first base's type, or as type when there are no bases.
    Ref meta = nbases > 0 ? Ref::borrow(reinterpret_cast<PyObject*>(Py_TYPE(PyTuple_GET_ITEM(bases_.get(), 0))))
                          : Ref::borrow(reinterpret_cast<PyObject*>(&PyType_Type));
    if (PyType_Check(meta.get())) {
        PyTypeObject* winner = reinterpret_cast<PyTypeObject*>(meta.get());
        // Each base's type must be a subtype or a supertype of the current winner. For example,
        // with base types M and type, where M is a subclass of type, M wins. Two unrelated
        // metaclasses raise the conflict error.
        for (Py_ssize_t i = 0; i < nbases; i++) {
            PyTypeObject* base_type = Py_TYPE(PyTuple_GET_ITEM(bases_.get(), i));
            if (PyType_IsSubtype(winner, base_type)) continue;
            if (PyType_IsSubtype(base_type, winner)) {
                winner = base_type;
                continue;
            }
            raise(PyExc_TypeError,
                  "metaclass conflict: the metaclass of a derived class must be a (non-strict) subclass of the "
                  "metaclasses of all its bases");
        }
        meta = Ref::borrow(reinterpret_cast<PyObject*>(winner));
    }
    meta_ = std::move(meta);

    // the namespace
    Ref prepare = getattr_or_absent(meta_, kPrepare);
    // __prepare__ is called with the name and the resolved bases, and no keywords.
    if (prepare) {
        Ref args = new_tuple({name_, bases_});
        ns_ = call_ex(prepare, args, kwds_);
    } else {
        ns_ = new_dict();
    }
    // Any namespace that has a __getitem__ attribute is accepted as a mapping.
    Ref getitem_attr = getattr_or_absent(ns_, kGetitem);
    if (!getitem_attr) {
        // the metaclass's __name__, or "<metaclass>" when it has none
        Ref meta_name = getattr_or_absent(meta_, kName);
        if (!meta_name) meta_name = str("<metaclass>");
        raise_format(PyExc_TypeError, "%S.__prepare__() must return a mapping, not %s", meta_name.get(),
                     Py_TYPE(ns_.get())->tp_name);
    }

    // __module__, __doc__, __qualname__
    Ref module_name = module_.global(kName);
    // __module__ is the module's global __name__ as it stands when the class statement runs.
    setitem(ns_, kModule, module_name);
    if (doc) setitem(ns_, kDoc, doc);
    setitem(ns_, kQualname, name_);
}

ClassBody ClassStatement::body() { return ClassBody(*this); }

Ref ClassStatement::finish() {
    // if resolved_bases is not bases_as_written: ns["__orig_bases__"] = bases_as_written
    // (the resolved bases are a new tuple whenever a base had __mro_entries__, equal or not)
    if (!bases_.is(orig_bases_)) setitem(ns_, kOrigBases, orig_bases_);
    // The class is made only after the body has filled ns_, and is bound under its name in the
    // module's globals.
    Ref args = new_tuple({name_, bases_, ns_});
    Ref cls = call_ex(meta_, args, kwds_);
    module_.bind(name_, cls);
    return cls;
}

void ClassBody::set(Borrowed name, Borrowed value) { setitem(s_.ns_, name, value); }

// Names are looked up in the class namespace first, then in the module's globals, as a class body
// resolves them.
Ref ClassBody::lookup(Borrowed name) {
    Ref value = getitem_or_absent(s_.ns_, name);
    if (value) return value;
    return s_.module_.global(name);
}

// A name bound in the namespace shadows the type. Otherwise the given type object is answered
// directly, without consulting the module's globals.
Ref ClassBody::builtin_type(Borrowed name, PyTypeObject* type) {
    Ref value = getitem_or_absent(s_.ns_, name);
    if (value) return value;
    return Ref::borrow(reinterpret_cast<PyObject*>(type));
}

Ref ClassBody::classmethod_decorator() {
    Ref entry = getitem_or_absent(s_.ns_, kClassmethod);
    if (entry) {
        entry.reset();
        return getitem(s_.ns_, kClassmethod);
    }
    // Without a `classmethod` entry in the namespace, the kept builtins `classmethod` is used,
    // even when the module binds a global of that name.
    return Ref::borrow(builtin_kept(g_classmethod, kClassmethod));
}

Ref ClassBody::make_method(const FunctionDef& def, Borrowed defaults, Borrowed annotations, Borrowed doc) {
    // The qualified name is the class name, a dot and the method name; for example, "Point" and
    // "area" give "Point.area".
    Ref qualname = check(PyUnicode_FromFormat("%U.%s", s_.name_.get(), def.name));
    return make_function(def, qualname, defaults, annotations, s_.module_.dict(), doc);
}

Annotation Annotation::str(const Name& key) {
    static const Name name{"str"};
    // The Annotation keeps the addresses of key and name. The static names last for the process,
    // but `key` must outlive the Annotation.
    return {&key, &name, &PyUnicode_Type};
}

Annotation Annotation::dict(const Name& key) {
    static const Name name{"dict"};
    return {&key, &name, &PyDict_Type};
}

Annotation Annotation::integer(const Name& key) {
    static const Name name{"int"};
    return {&key, &name, &PyLong_Type};
}

Annotation Annotation::subscript(const Name& key, const Name& name, const Name& argument) {
    return {&key, &name, nullptr, &argument};
}

// Annotations are evaluated in the order given. For example, subscript("x", "List", "int") looks
// up List and int through lookup, then stores List[int] under "x".
Ref ClassBody::annotations(Annotations items) {
    Ref result = new_dict();
    for (const Annotation& item : items) {
        Ref value;
        if (item.builtin != nullptr) {
            value = builtin_type(*item.name, item.builtin);
        } else if (item.argument != nullptr) {
            Ref generic = lookup(*item.name);
            Ref argument = lookup(*item.argument);
            value = getitem(generic, argument);
        } else {
            value = lookup(*item.name);
        }
        setitem(result, *item.key, value);
    }
    return result;
}

void ClassBody::def(const FunctionDef& def, Borrowed defaults, Annotations annotations, Borrowed doc) {
    Ref annotation_dict = this->annotations(annotations);
    // The annotations are evaluated before the function is made, so a lookup failure leaves
    // nothing bound.
    Ref function = make_method(def, defaults, annotation_dict, doc);
    Ref name = check(PyUnicode_InternFromString(def.name));
    set(name, function);
}

void ClassBody::def_classmethod(const FunctionDef& def, Borrowed defaults, Annotations annotations, Borrowed doc) {
    Ref decorator = classmethod_decorator();
    def_decorated(decorator, def, defaults, annotations, doc);
}

void ClassBody::def_decorated(Borrowed decorator, const FunctionDef& def, Borrowed defaults, Annotations annotations,
                              Borrowed doc) {
    Ref annotation_dict = this->annotations(annotations);
    Ref function = make_method(def, defaults, annotation_dict, doc);
    // The name is bound to what the decorator answers, not to the plain function.
    Ref decorated = call(decorator, {function});
    Ref name = check(PyUnicode_InternFromString(def.name));
    set(name, decorated);
}

// --- module entry -------------------------------------------------------------------------

PyObject* module_entry(ModuleEntry& entry) noexcept {
    // the name: the package context when the import system gives one, else the last one
    if (_Py_PackageContext != nullptr) {
        // A remembered name equal to the current context is reused, so repeated initialisation in
        // the same package duplicates nothing.
        if (entry.remembered == nullptr || std::strcmp(entry.remembered, _Py_PackageContext) != 0) {
            entry.remembered = strdup(_Py_PackageContext);  // lives as long as the definition
            if (entry.remembered == nullptr) return PyErr_NoMemory();
        }
    }
    // Without a package context ever given, the short name is used.
    const char* name = entry.remembered != nullptr ? entry.remembered : entry.short_name;
    entry.def.m_name = name;
    entry.def.m_doc = nullptr;
    // An m_size of -1 declares a module that keeps its state in globals and has no per-interpreter
    // state.
    entry.def.m_size = -1;
    entry.def.m_methods = nullptr;
    PyObject* module = PyModule_Create2(&entry.def, PYTHON_API_VERSION);
    if (module == nullptr) return nullptr;

    // entered in sys.modules before the body runs
    PyObject* key = PyUnicode_FromString(name);
    // Entering the module before the body runs lets imports made during the body find the partly
    // built module.
    if (key == nullptr || PyObject_SetItem(PyImport_GetModuleDict(), key, module) < 0) {
        Py_XDECREF(key);
        Py_DECREF(module);
        return nullptr;
    }
    // the key the failure exit reads the module's name under, made now so that the exit
    // itself needs nothing new
    PyObject* name_key = PyUnicode_InternFromString("__name__");
    if (name_key == nullptr) {
        {
            // SavedError keeps the pending error while the entry under `key` is removed, so the
            // caller sees the original failure.
            SavedError saved;
            if (PyObject_DelItem(PyImport_GetModuleDict(), key) < 0) PyErr_Clear();
        }
        Py_DECREF(key);
        Py_DECREF(module);
        return nullptr;
    }

    bool ok = guard<bool>(false, [&] {
        Module m(module);
        m.setup();
        entry.body(m);
        return true;
    });
    if (!ok) {
        // failure exit: the module leaves sys.modules under the name its dictionary holds
        // now; a failing removal is dropped and the body's exception stays
        SavedError saved;
        // The name is read afresh because the body may have rebound __name__. If it is absent,
        // nothing is removed.
        PyObject* module_name = PyDict_GetItemWithError(PyModule_GetDict(module), name_key);
        if (module_name != nullptr) {
            Py_INCREF(module_name);
            if (PyObject_DelItem(PyImport_GetModuleDict(), module_name) < 0) PyErr_Clear();
            Py_DECREF(module_name);
        }
        // This clears any error from the name lookup.
        PyErr_Clear();
        Py_CLEAR(module);
    }
    Py_DECREF(name_key);
    Py_DECREF(key);
    // The answer is the new module, or null with the body's exception set.
    return module;
}

}  // namespace norv
