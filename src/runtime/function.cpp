/*
 * Defines a native function type that Python sees as an ordinary function (with name, qualname,
 * defaults, annotations, `__code__`, an attribute dict and weak references) but whose body is a
 * C++ callback in a `FunctionDef`. `make_function` builds one from a `FunctionDef` and its module
 * globals. Each call arrives through vectorcall: `function_vectorcall` binds positional and
 * keyword arguments into at most `kMaxLocals` slots, in the way CPython binds them, and passes
 * them to `def.body` as a `Frame`. The code object is built only when `__code__` or `Frame::code`
 * first asks for it, from the name, varnames and file name saved at creation. Errors travel as
 * thrown `PyError`s, and `guard` turns them into NULL or -1 at each entry from Python.
 */
#include "function.hpp"

#include <structmember.h>

#include <cstddef>

namespace norv {

namespace {

// The object layout. `vectorcall` sits right after the header because `tp_vectorcall_offset`
// points at it. `def` is a plain pointer to the caller's `FunctionDef`, so that definition must
// outlive every function made from it.
struct FunctionObject {
    PyObject_HEAD vectorcallfunc vectorcall;
    const FunctionDef* def;
    PyObject* name;
    PyObject* qualname;
    PyObject* module;
    PyObject* doc;
    PyObject* defaults;       // tuple or NULL
    PyObject* kwdefaults;     // dict or NULL
    PyObject* annotations;    // dict or NULL
    PyObject* code;           // NULL until first asked for: nothing at import reads it
    PyObject* filename;       // the module name when the function was made: the code's file name
    PyObject* made_qualname;  // the qualified name it was made with: the code's, whatever __qualname__ becomes
    PyObject* globals;
    PyObject* builtins;
    PyObject* varnames;  // tuple of the parameter names, interned
    PyObject* dict;
    PyObject* weakreflist;
    PyObject* closure;  // always NULL: our functions close over nothing
    // The number of named parameters (`def.params.size()`). The `*args` and `**kwargs` slots, when
    // present, follow it in `varnames` and in the bound locals.
    Py_ssize_t argcount;
};

FunctionObject* as_function(PyObject* o) { return reinterpret_cast<FunctionObject*>(o); }

extern PyTypeObject FunctionType;

// --- argument binding, as CPython binds arguments of a function -------------------------

void format_missing(FunctionObject* f, PyObject* names) {
    // Takes a list of parameter reprs and always raises. For example, ['a', 'b', 'c'] becomes the
    // tail ", 'b', and 'c'"; the list is trimmed in place to ['a'] and joined to "'a'", giving
    // "'a', 'b', and 'c'".
    Py_ssize_t len = PyList_GET_SIZE(names);
    Ref name_str;
    if (len == 1) {
        name_str = Ref::borrow(PyList_GET_ITEM(names, 0));
    } else if (len == 2) {
        name_str = check(PyUnicode_FromFormat("%U and %U", PyList_GET_ITEM(names, 0), PyList_GET_ITEM(names, 1)));
    } else {
        Ref tail = check(
            PyUnicode_FromFormat(", %U, and %U", PyList_GET_ITEM(names, len - 2), PyList_GET_ITEM(names, len - 1)));
        check_status(PyList_SetSlice(names, len - 2, len, nullptr));
        Ref comma = str(", ");
        Ref head = check(PyUnicode_Join(comma.get(), names));
        name_str = check(PyUnicode_Concat(head.get(), tail.get()));
    }
    raise_format(PyExc_TypeError, "%U() missing %i required positional argument%s: %U", f->qualname,
                 static_cast<int>(len), len == 1 ? "" : "s", name_str.get());
}

// Collects, in parameter order, the reprs of the required parameters (those without defaults) that
// are still unbound. `missing` must equal that count, because `PyList_New` leaves exactly that
// many empty slots to fill.
void missing_arguments(FunctionObject* f, Py_ssize_t missing, Py_ssize_t defcount, PyObject* const* locals) {
    Ref names = check(PyList_New(missing));
    Py_ssize_t j = 0;
    for (Py_ssize_t i = 0; i < f->argcount - defcount; i++) {
        if (locals[i] == nullptr) {
            PyObject* name = PyObject_Repr(PyTuple_GET_ITEM(f->varnames, i));
            if (name == nullptr) raise();
            PyList_SET_ITEM(names.get(), j++, name);
        }
    }
    format_missing(f, names.get());
}

// Always raises. With three parameters and one default, a call with five arguments reads "takes
// from 2 to 3 positional arguments but 5 were given". With one parameter and no defaults it reads
// "takes 1 positional argument but 2 were given".
void too_many_positional(FunctionObject* f, Py_ssize_t given) {
    Py_ssize_t defcount = f->defaults == nullptr ? 0 : PyTuple_GET_SIZE(f->defaults);
    bool plural;
    Ref sig;
    if (defcount) {
        plural = true;
        sig = check(PyUnicode_FromFormat("from %zd to %zd", f->argcount - defcount, f->argcount));
    } else {
        plural = f->argcount != 1;
        sig = check(PyUnicode_FromFormat("%zd", f->argcount));
    }
    raise_format(PyExc_TypeError, "%U() takes %U positional argument%s but %zd%s %s given", f->qualname, sig.get(),
                 plural ? "s" : "", given, "", given == 1 ? "was" : "were");
}

// Upper bound on parameters plus the star slots. `make_function` refuses more with SystemError, so
// the fixed `locals` array in `function_vectorcall` never overflows.
constexpr size_t kMaxLocals = 16;

PyObject* function_vectorcall(PyObject* callable, PyObject* const* args, size_t nargsf, PyObject* kwnames) {
    FunctionObject* f = as_function(callable);
    const FunctionDef& def = *f->def;
    // Fast path: no keywords, exactly one positional argument per parameter, no star parameters,
    // and a body present. Here the caller's `args` array is already the complete frame, so nothing
    // needs binding.
    if (kwnames == nullptr && PyVectorcall_NARGS(nargsf) == f->argcount && def.varargs == nullptr &&
        def.varkw == nullptr && def.body != nullptr) {
        // one positional argument for each parameter: they are the frame as they stand
        return guard<PyObject*>(nullptr, [&]() -> PyObject* {
            Ref keep = Ref::borrow(callable);  // the body may drop the last other reference
            return def.body(Frame(callable, args)).release();
        });
    }
    return guard<PyObject*>(nullptr, [&]() -> PyObject* {
        Py_ssize_t argcount = PyVectorcall_NARGS(nargsf);
        Py_ssize_t co_argcount = f->argcount;
        Py_ssize_t total = co_argcount;
        // Slots hold borrowed pointers. They point into `args` (alive for the call), into
        // `varargs`/`kwdict` (held by the Refs), or into `defaults` (held below). The layout is
        // named parameters first, then `*args`, then `**kwargs`.
        PyObject* locals[kMaxLocals] = {};
        Ref varargs;
        Ref kwdict;
        Py_ssize_t varargs_slot = -1;
        Py_ssize_t varkw_slot = -1;
        // For params (a, b) with both star names, `varargs_slot` is 2 and `varkw_slot` is 3.
        if (def.varargs != nullptr) varargs_slot = total++;
        if (def.varkw != nullptr) {
            varkw_slot = total++;
            kwdict = new_dict();
            locals[varkw_slot] = kwdict.get();
        }
        // `n` is how many positional arguments fill named parameters. Any extras go to `*args`, or
        // fail later as too many.
        Py_ssize_t n = argcount > co_argcount ? co_argcount : argcount;
        for (Py_ssize_t j = 0; j < n; j++) locals[j] = args[j];
        if (varargs_slot >= 0) {
            varargs = check(PyTuple_New(argcount - n));
            for (Py_ssize_t j = n; j < argcount; j++) {
                Py_INCREF(args[j]);
                PyTuple_SET_ITEM(varargs.get(), j - n, args[j]);
            }
            locals[varargs_slot] = varargs.get();
        }
        if (kwnames != nullptr) {
            Py_ssize_t kwcount = PyTuple_GET_SIZE(kwnames);
            // Only the first `co_argcount` names are searched, so the `*args` and `**kwargs` names
            // cannot be passed by keyword.
            PyObject* const* names = &PyTuple_GET_ITEM(f->varnames, 0);
            for (Py_ssize_t i = 0; i < kwcount; i++) {
                PyObject* keyword = PyTuple_GET_ITEM(kwnames, i);
                // Keyword values follow the positional ones in `args`, in the order of `kwnames`.
                PyObject* value = args[i + argcount];
                if (keyword == nullptr || !PyUnicode_Check(keyword)) {
                    raise_format(PyExc_TypeError, "%U() keywords must be strings", f->qualname);
                }
                // The parameter names are interned, so an identity match usually succeeds. The
                // equality fallback can run `__eq__` and fail.
                Py_ssize_t found = -1;
                for (Py_ssize_t j = 0; j < co_argcount; j++) {
                    if (names[j] == keyword) {
                        found = j;
                        break;
                    }
                }
                if (found < 0) {
                    for (Py_ssize_t j = 0; j < co_argcount; j++) {
                        int cmp = PyObject_RichCompareBool(keyword, names[j], Py_EQ);
                        if (cmp < 0) raise();
                        if (cmp > 0) {
                            found = j;
                            break;
                        }
                    }
                }
                if (found < 0) {
                    // An unknown keyword goes into `**kwargs` when the function has one; otherwise
                    // it is a TypeError.
                    if (!kwdict) {
                        raise_format(PyExc_TypeError, "%U() got an unexpected keyword argument '%S'", f->qualname,
                                     keyword);
                    }
                    check_status(PyDict_SetItem(kwdict.get(), keyword, value));
                    continue;
                }
                // Catches a parameter already filled by a positional argument or by an earlier
                // keyword.
                if (locals[found] != nullptr) {
                    raise_format(PyExc_TypeError, "%U() got multiple values for argument '%S'", f->qualname, keyword);
                }
                locals[found] = value;
            }
        }
        // Checked after the keywords, so a keyword error is reported before a too-many-positional
        // error.
        if (argcount > co_argcount && varargs_slot < 0) too_many_positional(f, argcount);
        Ref defaults;  // held for the call: the body may replace __defaults__
        if (argcount < co_argcount) {
            defaults = Ref::borrow(f->defaults);
            Py_ssize_t defcount = defaults ? PyTuple_GET_SIZE(defaults.get()) : 0;
            // `m` counts parameters without defaults. For params (a, b, c) with defaults (10, 20),
            // `m` is 1. Then `f(b=5)` finds slot 0 empty and raises "missing 1 required positional
            // argument: 'a'", while `f(1)` fills slot 1 with 10 and slot 2 with 20.
            Py_ssize_t m = co_argcount - defcount;
            Py_ssize_t missing = 0;
            for (Py_ssize_t i = argcount; i < m; i++) {
                if (locals[i] == nullptr) missing++;
            }
            if (missing) missing_arguments(f, missing, defcount, locals);
            // Starts past the defaulted slots that positional arguments already filled. Slots
            // filled by keyword are skipped by the null check.
            for (Py_ssize_t i = n > m ? n - m : 0; i < defcount; i++) {
                if (locals[m + i] == nullptr) locals[m + i] = PyTuple_GET_ITEM(defaults.get(), i);
            }
        }
        // With no body, binding is still checked in full and the call returns None.
        if (def.body == nullptr) Py_RETURN_NONE;
        Ref keep = Ref::borrow(callable);  // the body may drop the last other reference
        return def.body(Frame(callable, locals)).release();
    });
}

// --- the type ---------------------------------------------------------------------------

PyObject* function_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == Py_None || obj == nullptr) {
        Py_INCREF(self);
        return self;
    }
    return PyMethod_New(self, obj);
}

PyObject* function_repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_function(self)->qualname, self);
}

// Visits every owned reference. `closure` is never set and `weakreflist` is not a strong
// reference.
int function_traverse(PyObject* self, visitproc visit, void* arg) {
    FunctionObject* f = as_function(self);
    Py_VISIT(f->name);
    Py_VISIT(f->qualname);
    Py_VISIT(f->module);
    Py_VISIT(f->doc);
    Py_VISIT(f->defaults);
    Py_VISIT(f->kwdefaults);
    Py_VISIT(f->annotations);
    Py_VISIT(f->code);
    Py_VISIT(f->filename);
    Py_VISIT(f->made_qualname);
    Py_VISIT(f->globals);
    Py_VISIT(f->builtins);
    Py_VISIT(f->varnames);
    Py_VISIT(f->dict);
    return 0;
}

// Drops only fields that can hold user objects and form cycles. The text fields, code and varnames
// stay, so repr and the name getters still work on a cleared object.
int function_clear(PyObject* self) {
    FunctionObject* f = as_function(self);
    Py_CLEAR(f->module);
    Py_CLEAR(f->doc);
    Py_CLEAR(f->defaults);
    Py_CLEAR(f->kwdefaults);
    Py_CLEAR(f->annotations);
    Py_CLEAR(f->globals);
    Py_CLEAR(f->builtins);
    Py_CLEAR(f->dict);
    return 0;
}

// Untracked first so the collector never visits a half-torn-down object. Weak references are
// cleared while the object is still whole.
void function_dealloc(PyObject* self) {
    FunctionObject* f = as_function(self);
    PyObject_GC_UnTrack(self);
    if (f->weakreflist != nullptr) PyObject_ClearWeakRefs(self);
    function_clear(self);
    Py_CLEAR(f->name);
    Py_CLEAR(f->qualname);
    Py_CLEAR(f->code);
    Py_CLEAR(f->filename);
    Py_CLEAR(f->made_qualname);
    Py_CLEAR(f->varnames);
    PyObject_GC_Del(self);
}

PyObject* get_name(PyObject* self, void*) { return Py_NewRef(as_function(self)->name); }

int set_name(PyObject* self, PyObject* value, void*) {
    return assign_text(as_function(self)->name, value, "__name__ must be set to a string object");
}

PyObject* get_qualname(PyObject* self, void*) { return Py_NewRef(as_function(self)->qualname); }

int set_qualname(PyObject* self, PyObject* value, void*) {
    return assign_text(as_function(self)->qualname, value, "__qualname__ must be set to a string object");
}

// A NULL field reads as None.
PyObject* or_none(PyObject* p) { return Py_NewRef(p != nullptr ? p : Py_None); }

PyObject* get_defaults(PyObject* self, void*) { return or_none(as_function(self)->defaults); }

// None is stored as NULL. Each call's binding reads `f->defaults` afresh, so the change applies
// from the next call.
int set_defaults(PyObject* self, PyObject* value, void*) {
    if (value == Py_None) value = nullptr;
    if (value != nullptr && !PyTuple_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__defaults__ must be set to a tuple object");
        return -1;
    }
    Py_XSETREF(as_function(self)->defaults, Py_XNewRef(value));
    return 0;
}

PyObject* get_kwdefaults(PyObject* self, void*) { return or_none(as_function(self)->kwdefaults); }

int set_kwdefaults(PyObject* self, PyObject* value, void*) {
    if (value == Py_None) value = nullptr;
    if (value != nullptr && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__kwdefaults__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(as_function(self)->kwdefaults, Py_XNewRef(value));
    return 0;
}

// Creates an empty dict on first read, so later reads return that same dict object.
PyObject* get_annotations(PyObject* self, void*) {
    FunctionObject* f = as_function(self);
    if (f->annotations == nullptr) {
        f->annotations = PyDict_New();
        if (f->annotations == nullptr) return nullptr;
    }
    return Py_NewRef(f->annotations);
}

int set_annotations(PyObject* self, PyObject* value, void*) {
    if (value == Py_None) value = nullptr;
    if (value != nullptr && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(as_function(self)->annotations, Py_XNewRef(value));
    return 0;
}

Borrowed code_of(FunctionObject* f);

// `guard` turns a failure while making the code object into a NULL return with the exception set.
PyObject* get_code(PyObject* self, void*) {
    return guard<PyObject*>(nullptr, [&] { return Py_NewRef(code_of(as_function(self)).get()); });
}

int set_code(PyObject*, PyObject*, void*) {
    PyErr_SetString(PyExc_AttributeError, "readonly attribute");
    return -1;
}

// `__dict__` uses the generic accessors, which find the dict through `tp_dictoffset`.
PyGetSetDef function_getset[] = {
    {"__code__", get_code, set_code, nullptr, nullptr},
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {"__defaults__", get_defaults, set_defaults, nullptr, nullptr},
    {"__kwdefaults__", get_kwdefaults, set_kwdefaults, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// `T_OBJECT` reads a NULL field as None. `__module__` and `__doc__` are writable; the others are
// read-only.
PyMemberDef function_members[] = {
    {"__module__", T_OBJECT, offsetof(FunctionObject, module), 0, nullptr},
    {"__doc__", T_OBJECT, offsetof(FunctionObject, doc), 0, nullptr},
    {"__globals__", T_OBJECT, offsetof(FunctionObject, globals), READONLY, nullptr},
    {"__builtins__", T_OBJECT, offsetof(FunctionObject, builtins), READONLY, nullptr},
    {"__closure__", T_OBJECT, offsetof(FunctionObject, closure), READONLY, nullptr},
    {"__vectorcalloffset__", T_PYSSIZET, offsetof(FunctionObject, vectorcall), READONLY, nullptr},
    {"__weaklistoffset__", T_PYSSIZET, offsetof(FunctionObject, weakreflist), READONLY, nullptr},
    {"__dictoffset__", T_PYSSIZET, offsetof(FunctionObject, dict), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Built by a lambda that fills a zeroed `PyTypeObject`. `tp_call` routes tuple/dict calls through
// the vectorcall slot, and `Py_TPFLAGS_METHOD_DESCRIPTOR` lets method calls skip making a bound
// method.
PyTypeObject FunctionType = [] {
    PyTypeObject t{};
    Py_SET_REFCNT(&t, 1);  // as PyVarObject_HEAD_INIT(NULL, 0) starts a static type
    t.tp_name = "function";
    t.tp_basicsize = sizeof(FunctionObject);
    t.tp_dealloc = function_dealloc;
    t.tp_vectorcall_offset = offsetof(FunctionObject, vectorcall);
    t.tp_repr = function_repr;
    t.tp_call = PyVectorcall_Call;
    t.tp_getattro = PyObject_GenericGetAttr;
    t.tp_setattro = PyObject_GenericSetAttr;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL | Py_TPFLAGS_METHOD_DESCRIPTOR;
    t.tp_traverse = function_traverse;
    t.tp_clear = function_clear;
    t.tp_weaklistoffset = offsetof(FunctionObject, weakreflist);
    t.tp_members = function_members;
    t.tp_getset = function_getset;
    t.tp_descr_get = function_descr_get;
    t.tp_dictoffset = offsetof(FunctionObject, dict);
    return t;
}();

// Readied lazily, on the first `make_function`.
PyTypeObject* ready_type() {
    if (!(FunctionType.tp_flags & Py_TPFLAGS_READY)) {
        check_status(PyType_Ready(&FunctionType));
    }
    return &FunctionType;
}

const Name kReplace{"replace"};
const Name kName{"__name__"};
const Name kBuiltins{"__builtins__"};
// Keyword names for `code.replace`, in the same order as the values `make_code` passes.
KwNames kCodeFields{"co_argcount", "co_varnames", "co_nlocals", "co_flags", "co_qualname"};

// Starts from an empty code object carrying the file and function name, then replaces the fields
// that signature inspection reads. For params (a, b) plus `*args`: argcount 2, varnames ('a', 'b',
// 'args'), nlocals 3, and `CO_VARARGS` set in the flags.
Ref make_code(const FunctionDef& def, Borrowed qualname, Borrowed varnames, Borrowed filename) {
    const char* file = PyUnicode_AsUTF8(filename.get());
    if (file == nullptr) raise();
    Ref empty = Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty(file, def.name, 0)));
    if (!empty) raise();
    Ref replace = getattr(empty, kReplace);
    int flags = CO_OPTIMIZED | CO_NEWLOCALS;
    if (def.varargs != nullptr) flags |= CO_VARARGS;
    if (def.varkw != nullptr) flags |= CO_VARKEYWORDS;
    if (def.generator) flags |= CO_GENERATOR;
    Ref argcount = check(PyLong_FromSsize_t(static_cast<Py_ssize_t>(def.params.size())));
    Ref nlocals = check(PyLong_FromSsize_t(PyTuple_GET_SIZE(varnames.get())));
    Ref flag_value = check(PyLong_FromLong(flags));
    return call(replace, {argcount, varnames, nlocals, flag_value, qualname}, kCodeFields);
}

// The code object, made on first use: the parameters' names and the flags that
// `inspect.signature` reads, the file name and the qualified name of the function when it
// was made.
Borrowed code_of(FunctionObject* f) {
    if (f->code == nullptr) {
        Ref code = make_code(*f->def, f->made_qualname, f->varnames, f->filename);
        if (f->code == nullptr) f->code = code.release();  // made meanwhile: the first one stays
    }
    return f->code;
}

}  // namespace

// These read through the function object and return borrowed references. The vectorcall path holds
// the function for the whole call, so they stay valid throughout.
Borrowed Frame::globals() const noexcept { return as_function(function_)->globals; }
Borrowed Frame::name() const noexcept { return as_function(function_)->name; }
Borrowed Frame::qualname() const noexcept { return as_function(function_)->qualname; }
Borrowed Frame::code() const { return code_of(as_function(function_)); }

// An exact type check. The type has no `Py_TPFLAGS_BASETYPE`, so it cannot be subclassed.
bool is_function(Borrowed obj) noexcept { return Py_IS_TYPE(obj.get(), &FunctionType); }

// Stores `&def` rather than a copy, so `def` must outlive the result. `qualname` is kept twice:
// once as the changeable `__qualname__` and once as the code's name.
Ref make_function(const FunctionDef& def, Borrowed qualname, Borrowed defaults, Borrowed annotations, Borrowed globals,
                  Borrowed doc) {
    PyTypeObject* type = ready_type();
    // For example, three params plus `*args` gives 4 slots, which must not exceed `kMaxLocals`.
    size_t nlocals = def.params.size() + (def.varargs ? 1 : 0) + (def.varkw ? 1 : 0);
    if (nlocals > kMaxLocals) raise(PyExc_SystemError, "too many parameters for a native function");
    Ref varnames = check(PyTuple_New(static_cast<Py_ssize_t>(nlocals)));
    Py_ssize_t i = 0;
    for (const char* p : def.params) {
        PyObject* s = PyUnicode_InternFromString(p);
        if (s == nullptr) raise();
        PyTuple_SET_ITEM(varnames.get(), i++, s);
    }
    // The star names follow the params, `*args` before `**kwargs`, matching the slot order in
    // `function_vectorcall`.
    for (const char* p : {def.varargs, def.varkw}) {
        if (p == nullptr) continue;
        PyObject* s = PyUnicode_InternFromString(p);
        if (s == nullptr) raise();
        PyTuple_SET_ITEM(varnames.get(), i++, s);
    }
    Ref name = check(PyUnicode_InternFromString(def.name));
    // __name__ and __builtins__ of the globals, each held as soon as it is found: the next
    // look-up may run a key's __eq__, which may change the globals
    Ref module = Ref::borrow(PyDict_GetItemWithError(globals.get(), kName.get()));
    if (!module && PyErr_Occurred()) raise();
    // The module's `__name__` becomes the code's file name when it is a str; otherwise "<native>"
    // is used.
    Ref filename = module && PyUnicode_Check(module.get()) ? module.copy() : str("<native>");
    Ref builtins = Ref::borrow(PyDict_GetItemWithError(globals.get(), kBuiltins.get()));
    if (!builtins && PyErr_Occurred()) raise();
    // `__builtins__` may be the module or its dict. A dict is always stored, falling back to
    // `builtins_dict()`.
    if (builtins && PyModule_Check(builtins.get())) builtins = Ref::borrow(PyModule_GetDict(builtins.get()));
    if (!builtins) builtins = Ref::borrow(builtins_dict());

    FunctionObject* f = PyObject_GC_New(FunctionObject, type);
    if (f == nullptr) raise();
    f->vectorcall = function_vectorcall;
    f->def = &def;
    f->name = name.release();
    f->qualname = Py_NewRef(qualname.get());
    f->module = module.release();
    f->doc = Py_NewRef(doc ? doc.get() : Py_None);
    // None defaults are stored as NULL, as `set_defaults` does.
    f->defaults = defaults && !defaults.is_none() ? Py_NewRef(defaults.get()) : nullptr;
    f->kwdefaults = nullptr;
    f->annotations = annotations ? Py_NewRef(annotations.get()) : nullptr;
    f->code = nullptr;
    f->filename = filename.release();
    f->made_qualname = Py_NewRef(qualname.get());
    f->globals = Py_NewRef(globals.get());
    f->builtins = builtins.release();
    f->varnames = varnames.release();
    f->dict = nullptr;
    f->weakreflist = nullptr;
    f->closure = nullptr;
    f->argcount = static_cast<Py_ssize_t>(def.params.size());
    // Tracked only once every field is set, because `function_traverse` reads them all.
    PyObject_GC_Track(reinterpret_cast<PyObject*>(f));
    return Ref::steal(reinterpret_cast<PyObject*>(f));
}

}  // namespace norv
