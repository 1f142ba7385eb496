#include "ops.hpp"

#include <cstdarg>
#include <vector>

namespace norv {

void raise(PyObject* type, const char* message) {
    PyErr_SetString(type, message);
    throw PyError{};
}

void raise_format(PyObject* type, const char* format, ...) {
    va_list vargs;
    va_start(vargs, format);
    PyErr_FormatV(type, format, vargs);
    va_end(vargs);
    throw PyError{};
}

Ref catch_exception(Borrowed type) {
    if (!PyErr_ExceptionMatches(type.get())) return {};
    PyObject *t, *v, *tb;
    PyErr_Fetch(&t, &v, &tb);
    PyErr_NormalizeException(&t, &v, &tb);
    if (tb != nullptr && v != nullptr) PyException_SetTraceback(v, tb);
    Py_XDECREF(t);
    Py_XDECREF(tb);
    if (v == nullptr) raise();  // normalising failed, and said why
    return Ref::steal(v);
}

namespace {

void require_exception(Borrowed exc) {
    if (!PyExceptionInstance_Check(exc.get())) raise(PyExc_TypeError, "exceptions must derive from BaseException");
}

// exc.__context__ = handled, as the interpreter chains an exception raised in a handler:
// nothing when they are one object, and a chain of contexts from `handled` that leads back
// to `exc` is cut there, so no cycle is made.
void set_context(PyObject* exc, PyObject* handled) noexcept {
    if (handled == nullptr || handled == Py_None || handled == exc) return;
    PyObject* o = handled;
    PyObject* slow = o;  // Floyd's cycle detection: a chain may already hold a cycle
    bool advance_slow = false;
    while (PyObject* context = PyException_GetContext(o)) {
        Py_DECREF(context);  // kept alive by `o`
        if (context == exc) {
            PyException_SetContext(o, nullptr);
            break;
        }
        o = context;
        if (o == slow) break;
        if (advance_slow) {
            slow = PyException_GetContext(slow);
            Py_DECREF(slow);
        }
        advance_slow = !advance_slow;
    }
    PyException_SetContext(exc, Py_NewRef(handled));
}

// The exception becomes the pending one as it stands: no further chaining.
[[noreturn]] void restore(Borrowed exc) {
    PyObject* type = Py_NewRef(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())));
    PyErr_Restore(type, Py_NewRef(exc.get()), PyException_GetTraceback(exc.get()));
    raise();
}

}  // namespace

void raise_exception(Borrowed exc) {
    require_exception(exc);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
    raise();
}

void reraise(Borrowed exc) {
    require_exception(exc);
    restore(exc);
}

void raise_from(Borrowed exc, Borrowed cause, Borrowed handled) {
    require_exception(exc);
    if (!cause.is_none() && !PyExceptionInstance_Check(cause.get())) {
        raise(PyExc_TypeError, "exception causes must derive from BaseException");
    }
    PyException_SetCause(exc.get(), cause.is_none() ? nullptr : Py_NewRef(cause.get()));  // and suppresses the context
    set_context(exc.get(), handled.get());
    restore(exc);
}

void raise_during(Borrowed exc, Borrowed handled) {
    require_exception(exc);
    set_context(exc.get(), handled.get());
    restore(exc);
}

Borrowed KwNames::tuple() const {
    if (tuple_ == nullptr) {
        Ref t = check(PyTuple_New(size()));
        Py_ssize_t i = 0;
        for (const char* name : names_) {
            PyObject* s = PyUnicode_InternFromString(name);
            if (s == nullptr) raise();
            PyTuple_SET_ITEM(t.get(), i++, s);
        }
        tuple_ = t.release();
    }
    return tuple_;
}

Ref getattr(Borrowed obj, Borrowed name) { return check(PyObject_GetAttr(obj.get(), name.get())); }

void setattr(Borrowed obj, Borrowed name, Borrowed value) {
    check_status(PyObject_SetAttr(obj.get(), name.get(), value.get()));
}

Ref getattr_or_absent(Borrowed obj, Borrowed name) {
    PyObject* value = PyObject_GetAttr(obj.get(), name.get());
    if (value == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) raise();
        PyErr_Clear();
    }
    return Ref::steal(value);
}

Ref getitem(Borrowed obj, Borrowed key) { return check(PyObject_GetItem(obj.get(), key.get())); }

void setitem(Borrowed obj, Borrowed key, Borrowed value) {
    check_status(PyObject_SetItem(obj.get(), key.get(), value.get()));
}

Ref getitem_or_absent(Borrowed obj, Borrowed key) {
    PyObject* value = PyObject_GetItem(obj.get(), key.get());
    if (value == nullptr) {
        if (!PyErr_ExceptionMatches(PyExc_KeyError)) raise();
        PyErr_Clear();
    }
    return Ref::steal(value);
}

namespace {

// Up to this many arguments travel on the stack; more go to the heap.
constexpr size_t kStackArgs = 8;

class ArgVector {
  public:
    ArgVector(Borrowed first, Args args) {
        size_t n = args.size() + (first ? 1 : 0);
        PyObject** out = n <= kStackArgs ? stack_ : (heap_.resize(n), heap_.data());
        size_t i = 0;
        if (first) out[i++] = first.get();
        for (Borrowed a : args) out[i++] = a.get();
        data_ = out;
        size_ = n;
    }
    PyObject* const* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }

  private:
    PyObject* stack_[kStackArgs] = {};
    std::vector<PyObject*> heap_;
    PyObject** data_ = nullptr;
    size_t size_ = 0;
};

Ref vectorcall(Borrowed callable, Borrowed self, Args args, const KwNames* kwnames) {
    // the keyword values are the last arguments given: never `self`, never one that is missing
    Py_ssize_t nkw = kwnames != nullptr ? kwnames->size() : 0;
    Py_ssize_t given = static_cast<Py_ssize_t>(args.size());
    if (nkw > given) {
        raise_format(PyExc_SystemError, "a call with %zd keyword names was given %zd arguments", nkw, given);
    }
    ArgVector v(self, args);
    PyObject* names = kwnames != nullptr ? kwnames->tuple().get() : nullptr;
    size_t npos = v.size() - static_cast<size_t>(nkw);
    return check(PyObject_Vectorcall(callable.get(), v.data(), npos, names));
}

}  // namespace

Ref call(Borrowed callable, Args args) { return vectorcall(callable, {}, args, nullptr); }

Ref call(Borrowed callable, Args args, const KwNames& kwnames) {
    return vectorcall(callable, {}, args, &kwnames);
}

Ref call_ex(Borrowed callable, Borrowed args_tuple, Borrowed kwargs_dict) {
    return check(PyObject_Call(callable.get(), args_tuple.get(), kwargs_dict.get()));
}

Method::Method(Borrowed obj, Borrowed name) {
    PyObject* found = nullptr;
    int unbound = _PyObject_GetMethod(obj.get(), name.get(), &found);
    if (found == nullptr) raise();
    callable_ = Ref::steal(found);
    if (unbound) self_ = Ref::borrow(obj);
}

Ref Method::operator()(Args args) const { return vectorcall(callable_, self_, args, nullptr); }

Ref Method::operator()(Args args, const KwNames& kwnames) const {
    return vectorcall(callable_, self_, args, &kwnames);
}

bool truth(Borrowed obj) { return check_status(PyObject_IsTrue(obj.get())) != 0; }

Ref compare(Borrowed a, Borrowed b, int op) { return check(PyObject_RichCompare(a.get(), b.get(), op)); }

bool contains(Borrowed container, Borrowed item) {
    return check_status(PySequence_Contains(container.get(), item.get())) != 0;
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
    Ref parts = check(PyTuple_New(static_cast<Py_ssize_t>(pieces.size())));
    Py_ssize_t i = 0;
    for (Borrowed piece : pieces) {
        PyObject* formatted = PyObject_Format(piece.get(), kEmpty.get().get());
        if (formatted == nullptr) raise();
        PyTuple_SET_ITEM(parts.get(), i++, formatted);
    }
    return check(PyUnicode_Join(kEmpty.get().get(), parts.get()));
}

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
    std::string plain = utf8(text, false);
    std::string quoted;
    quoted.reserve(plain.size() * 3);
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
