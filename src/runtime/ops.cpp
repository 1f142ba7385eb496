#include "ops.hpp"

#include <memory>
#include <vector>

#include "internals.hpp"

namespace norv {

namespace {

// The running thread's state, without the test for none that PyThreadState_Get makes: code that
// holds the GIL has one.
inline PyThreadState* current_thread() noexcept { return _PyThreadState_UncheckedGet(); }

}  // namespace

Borrowed KwNames::make_tuple() const {
    Ref t = check(PyTuple_New(size()));
    Py_ssize_t i = 0;
    for (const char* name : names_) {
        PyObject* s = PyUnicode_InternFromString(name);
        if (s == nullptr) raise();
        PyTuple_SET_ITEM(t.get(), i++, s);
    }
    tuple_ = t.release();
    return tuple_;
}

Ref getattr(Borrowed obj, Borrowed name) { return check(PyObject_GetAttr(obj.get(), name.get())); }

void setattr(Borrowed obj, Borrowed name, Borrowed value) {
    check_status(PyObject_SetAttr(obj.get(), name.get(), value.get()));
}

// getattr(obj, name, <absent>) as the interpreter's three-argument getattr runs it: where the
// type looks up attributes the generic way, a missing one raises no AttributeError at all.
Ref getattr_or_absent(Borrowed obj, Borrowed name) {
    PyObject* value = nullptr;
    check_status(_PyObject_LookupAttr(obj.get(), name.get(), &value));
    return Ref::steal(value);
}

namespace {

// obj[key] as the interpreter reads it from a dictionary (not a subclass, which may have
// __missing__ or its own __getitem__) with a text key: one look-up. True with *value borrowed
// (NULL when the key is missing, or with the error set when the look-up failed); false when
// obj[key] is not such a read.
bool dict_item(PyObject* obj, PyObject* key, PyObject** value) noexcept {
    if (!PyDict_CheckExact(obj) || !PyUnicode_CheckExact(key)) return false;
    *value = PyDict_GetItemWithError(obj, key);
    return true;
}

}  // namespace

Ref getitem(Borrowed obj, Borrowed key) {
    PyObject* value = nullptr;
    if (!dict_item(obj.get(), key.get(), &value)) return check(PyObject_GetItem(obj.get(), key.get()));
    if (value != nullptr) return Ref::borrow(value);
    if (!PyErr_Occurred()) {
        Ref args = new_tuple({key});  // KeyError(key), as dict[key] raises it
        PyErr_SetObject(PyExc_KeyError, args.get());
    }
    raise();
}

void setitem(Borrowed obj, Borrowed key, Borrowed value) {
    if (PyDict_CheckExact(obj.get())) {
        check_status(PyDict_SetItem(obj.get(), key.get(), value.get()));
        return;
    }
    check_status(PyObject_SetItem(obj.get(), key.get(), value.get()));
}

Ref getitem_or_absent(Borrowed obj, Borrowed key) {
    PyObject* found = nullptr;
    if (dict_item(obj.get(), key.get(), &found)) {
        if (found == nullptr && PyErr_Occurred()) {
            if (!PyErr_ExceptionMatches(PyExc_KeyError)) raise();
            PyErr_Clear();
        }
        return Ref::borrow(found);
    }
    PyObject* value = PyObject_GetItem(obj.get(), key.get());
    if (value == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) raise();
        PyErr_Clear();
    }
    return Ref::steal(value);
}

Ref slice(Borrowed start, Borrowed stop) { return check(PySlice_New(start.get(), stop.get(), nullptr)); }

namespace {

// Up to this many arguments travel on the stack; more go to the heap.
constexpr size_t kStackArgs = 12;

// callable(*args[:n], **kwnames) through its vectorcall entry, checked as the interpreter
// checks what a callee answers; `args[-1]` is free for the callee to use.
[[gnu::always_inline]] inline PyObject* vectorcall_offset(PyObject* callable, PyObject* const* args, size_t n,
                                                          PyObject* kwnames) noexcept {
    size_t nargsf = n | PY_VECTORCALL_ARGUMENTS_OFFSET;
    PyTypeObject* type = Py_TYPE(callable);
    if (!PyType_HasFeature(type, Py_TPFLAGS_HAVE_VECTORCALL))
        return PyObject_Vectorcall(callable, args, nargsf, kwnames);
    vectorcallfunc entry =
        *reinterpret_cast<vectorcallfunc*>(reinterpret_cast<char*>(callable) + type->tp_vectorcall_offset);
    if (entry == nullptr) return PyObject_Vectorcall(callable, args, nargsf, kwnames);
    PyObject* result = entry(callable, args, nargsf, kwnames);
    PyThreadState* tstate = current_thread();
    if (result == nullptr || internals::error_pending(tstate)) [[unlikely]] {
        result = _Py_CheckFunctionResult(tstate, callable, result, nullptr);
    }
    return result;
}

// The arguments laid out after a free slot, `self` first when there is one.
void lay_out(PyObject** out, Borrowed self, Args args) noexcept {
    size_t i = 0;
    if (self) out[i++] = self.get();
    for (Borrowed a : args) out[i++] = a.get();
}

[[gnu::noinline]] Ref vectorcall_on_heap(Borrowed callable, Borrowed self, Args args, size_t n, Py_ssize_t nkw,
                                         PyObject* names) {
    std::unique_ptr<PyObject*[]> slots(new PyObject*[n + 1]);
    lay_out(slots.get() + 1, self, args);
    return check(vectorcall_offset(callable.get(), slots.get() + 1, n - static_cast<size_t>(nkw), names));
}

Ref vectorcall(Borrowed callable, Borrowed self, Args args, const KwNames* kwnames) {
    // the keyword values are the last arguments given: never `self`, never one that is missing
    Py_ssize_t nkw = kwnames != nullptr ? kwnames->size() : 0;
    Py_ssize_t given = static_cast<Py_ssize_t>(args.size());
    if (nkw > given) [[unlikely]] {
        raise_format(PyExc_SystemError, "a call with %zd keyword names was given %zd arguments", nkw, given);
    }
    PyObject* names = kwnames != nullptr ? kwnames->tuple().get() : nullptr;
    size_t n = args.size() + (self ? 1 : 0);
    if (n > kStackArgs) [[unlikely]]
        return vectorcall_on_heap(callable, self, args, n, nkw, names);
    PyObject* slots[kStackArgs + 1];  // slots[0] stays free for the callee
    lay_out(slots + 1, self, args);
    PyObject* result = vectorcall_offset(callable.get(), slots + 1, n - static_cast<size_t>(nkw), names);
    if (result == nullptr) [[unlikely]]
        raise();
    return Ref::steal(result);
}

}  // namespace

Ref call(Borrowed callable, Args args) { return vectorcall(callable, {}, args, nullptr); }

Ref call(Borrowed callable, Args args, const KwNames& kwnames) { return vectorcall(callable, {}, args, &kwnames); }

Ref call_ex(Borrowed callable, Borrowed args_tuple, Borrowed kwargs_dict) {
    return check(PyObject_Call(callable.get(), args_tuple.get(), kwargs_dict.get()));
}

Method::Found Method::find(Borrowed obj, Borrowed name) {
    PyObject* found = nullptr;
    int unbound = _PyObject_GetMethod(obj.get(), name.get(), &found);
    if (found == nullptr) raise();
    return {found, unbound ? obj.get() : nullptr};
}

Ref Method::operator()(Args args) const { return vectorcall(callable_, self_, args, nullptr); }

Ref Method::operator()(Args args, const KwNames& kwnames) const { return vectorcall(callable_, self_, args, &kwnames); }

bool truth(Borrowed obj) { return check_status(PyObject_IsTrue(obj.get())) != 0; }

Ref compare(Borrowed a, Borrowed b, int op) { return check(PyObject_RichCompare(a.get(), b.get(), op)); }

bool contains(Borrowed container, Borrowed item) {
    return check_status(PySequence_Contains(container.get(), item.get())) != 0;
}

Py_ssize_t length(Borrowed obj) {
    Py_ssize_t size = PyObject_Length(obj.get());
    if (size < 0) raise();
    return size;
}

Ref new_dict() { return check(PyDict_New()); }

Ref new_list(Args items) {
    Ref list = check(PyList_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (Borrowed item : items) {
        Py_INCREF(item.get());
        PyList_SET_ITEM(list.get(), i++, item.get());
    }
    return list;
}

Ref new_tuple(Args items) {
    Ref tuple = check(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    Py_ssize_t i = 0;
    for (Borrowed item : items) {
        Py_INCREF(item.get());
        PyTuple_SET_ITEM(tuple.get(), i++, item.get());
    }
    return tuple;
}

void list_append(Borrowed list, Borrowed item) { check_status(PyList_Append(list.get(), item.get())); }

Ref iter(Borrowed obj) { return check(PyObject_GetIter(obj.get())); }

Ref next(Borrowed iterator) {
    PyObject* item = PyIter_Next(iterator.get());
    if (item == nullptr && PyErr_Occurred()) raise();
    return Ref::steal(item);
}

namespace {
const Name kEmpty{""};
}

Ref text(Args pieces) {
    // as an f-string builds it: a text piece as it stands, every other one formatted, then
    // all joined at once
    size_t n = pieces.size();
    PyObject* stack[kStackArgs];
    std::vector<PyObject*> heap;
    PyObject** parts = n <= kStackArgs ? stack : (heap.resize(n), heap.data());
    size_t made = 0;
    struct Release {
        PyObject** parts;
        size_t& made;
        ~Release() {
            for (size_t i = 0; i < made; i++) Py_DECREF(parts[i]);
        }
    } release{parts, made};
    for (Borrowed piece : pieces) {
        PyObject* formatted =
            PyUnicode_CheckExact(piece.get()) ? Py_NewRef(piece.get()) : PyObject_Format(piece.get(), kEmpty.get());
        if (formatted == nullptr) raise();
        parts[made++] = formatted;
    }
    return check(_PyUnicode_JoinArray(kEmpty.get(), parts, static_cast<Py_ssize_t>(n)));
}

Ref repr(Borrowed obj) { return check(PyObject_Repr(obj.get())); }

Ref str(const char* utf8) { return check(PyUnicode_FromString(utf8)); }

Ref str(std::string_view utf8) {
    return check(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "surrogatepass"));
}

std::string utf8(Borrowed text, bool keep_surrogates) {
    Ref bytes = check(PyUnicode_AsEncodedString(text.get(), "utf-8", keep_surrogates ? "surrogatepass" : "strict"));
    return std::string(PyBytes_AS_STRING(bytes.get()), static_cast<size_t>(PyBytes_GET_SIZE(bytes.get())));
}

Ref quote_segment(Borrowed text) {
    static const char hex[] = "0123456789ABCDEF";
    constexpr size_t kEscaped = 3;  // the length of "%XX"
    std::string plain = utf8(text, false);
    std::string quoted;
    quoted.reserve(plain.size() * kEscaped);
    for (unsigned char c : plain) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            quoted += static_cast<char>(c);
        } else {
            quoted += '%';
            quoted += hex[c >> 4];
            quoted += hex[c & 15];
        }
    }
    return str(std::string_view(quoted));
}

Borrowed builtins_dict() {
    static PyObject* dict = nullptr;
    if (dict == nullptr) {
        PyObject* module = PyImport_AddModule("builtins");  // borrowed
        if (module == nullptr) raise();
        dict = PyModule_GetDict(module);
        Py_INCREF(dict);
    }
    return dict;
}

int assign_text(PyObject*& slot, PyObject* value, const char* message) noexcept {
    if (value == nullptr || !PyUnicode_Check(value)) {
        PyErr_SetString(PyExc_TypeError, message);
        return -1;
    }
    Py_XSETREF(slot, Py_NewRef(value));
    return 0;
}

void raise_name_error(Borrowed name) { raise_format(PyExc_NameError, "name '%U' is not defined", name.get()); }

Ref load_global(Borrowed globals, Borrowed name) {
    PyObject* value = PyDict_GetItemWithError(globals.get(), name.get());
    if (value == nullptr) {
        if (PyErr_Occurred()) raise();
        value = PyDict_GetItemWithError(builtins_dict().get(), name.get());
        if (value == nullptr) {
            if (PyErr_Occurred()) raise();
            raise_name_error(name);
        }
    }
    return Ref::borrow(value);
}

}  // namespace norv
