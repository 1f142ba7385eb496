// Python operations, each named after the operation it performs. Every one either
// returns its result (a new reference, or a plain C++ value for truth tests) or throws
// PyError with CPython's own exception set.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

#include "names.hpp"

namespace norv {

using Args = std::initializer_list<Borrowed>;

// obj.name, obj.name = value
Ref getattr(Borrowed obj, Borrowed name);
// obj.name for a name constant, which remembers what its look-ups proved (lookup_cache.cpp)
// and repeats only what may have changed since; built without the interpreter internals
// (internals.hpp), the same look-up as the one above.
Ref getattr(Borrowed obj, const Name& name);
void setattr(Borrowed obj, Borrowed name, Borrowed value);
// obj.name, or an empty Ref when the object has no such attribute (AttributeError cleared).
Ref getattr_or_absent(Borrowed obj, Borrowed name);

// obj[key], obj[key] = value
Ref getitem(Borrowed obj, Borrowed key);
void setitem(Borrowed obj, Borrowed key, Borrowed value);
// obj[key], or an empty Ref when it raises KeyError (or a subclass of it).
Ref getitem_or_absent(Borrowed obj, Borrowed key);
// slice(start, stop), as the subscript [start:stop] makes it
Ref slice(Borrowed start, Borrowed stop);

// f(*args), f(*args, **dict(zip(kwnames, trailing args)))
Ref call(Borrowed callable, Args args);
Ref call(Borrowed callable, Args args, const KwNames& kwnames);
// f(*tuple, **dict)
Ref call_ex(Borrowed callable, Borrowed args_tuple, Borrowed kwargs_dict);

// obj.name(...) as the interpreter runs it: the attribute is looked up first (without
// making a bound method where the type allows), then the arguments are made, then the call.
class Method {
  public:
    Method(Borrowed obj, Borrowed name) : Method(find(obj, name)) {}
    Method(Borrowed obj, const Name& name) : Method(find(obj, name)) {}  // remembering, as getattr does
    Ref operator()(Args args) const;
    Ref operator()(Args args, const KwNames& kwnames) const;

  private:
    // What a look-up found: the callable (a new reference) and, when it is to be called with
    // the receiver first, the receiver (borrowed).
    struct Found {
        PyObject* callable;
        PyObject* self;
    };
    static Found find(Borrowed obj, Borrowed name);
    static Found find(Borrowed obj, const Name& name);
    explicit Method(Found found) noexcept : callable_(Ref::steal(found.callable)), self_(Ref::borrow(found.self)) {}

    Ref callable_;
    Ref self_;  // empty when the look-up gave an ordinary (already bound) callable
};

// The arguments of a call whose count is known only at run time (kMost at the most), gathered
// in order: method(*arguments).
class Arguments {
  public:
    static constexpr std::size_t kMost = 6;

    void add(Ref value) { values_.at(size_++) = std::move(value); }

    Ref call(const Method& method) const {
        static_assert(kMost == 6, "a call spells out each count up to kMost");
        const Ref* v = values_.data();
        switch (size_) {
            case 0:
                return method({});
            case 1:
                return method({v[0]});
            case 2:
                return method({v[0], v[1]});
            case 3:
                return method({v[0], v[1], v[2]});
            case 4:
                return method({v[0], v[1], v[2], v[3]});
            case 5:
                return method({v[0], v[1], v[2], v[3], v[4]});
            default:
                return method({v[0], v[1], v[2], v[3], v[4], v[5]});
        }
    }

  private:
    std::array<Ref, kMost> values_;
    std::size_t size_ = 0;
};

// Truth, comparison, containment, length, isinstance(obj, str).
bool truth(Borrowed obj);
inline bool is_text(Borrowed obj) noexcept { return PyUnicode_Check(obj.get()); }
// type(obj).__name__, as C text that the type keeps.
inline const char* type_name(Borrowed obj) noexcept { return _PyType_Name(Py_TYPE(obj.get())); }
Ref compare(Borrowed a, Borrowed b, int op);
bool contains(Borrowed container, Borrowed item);
// len(obj)
Py_ssize_t length(Borrowed obj);

// Containers.
Ref new_dict();
Ref new_list(Args items);
Ref new_tuple(Args items);
void list_append(Borrowed list, Borrowed item);

// iter(obj), next(it) (an empty Ref at the end, with no error set).
Ref iter(Borrowed obj);
Ref next(Borrowed iterator);

// The text of each piece as format(piece, "") makes it, joined with nothing between them.
Ref text(Args pieces);

// repr(obj)
Ref repr(Borrowed obj);

// A text object from UTF-8.
Ref str(const char* utf8);
// A text object from UTF-8 bytes; lone surrogates come back as they went in.
Ref str(std::string_view utf8);
// The UTF-8 bytes of a text; lone surrogates are kept ("surrogatepass") or refused.
std::string utf8(Borrowed text, bool keep_surrogates);

// urllib.parse.quote(text, safe=""): the text as one URL path segment, every byte of its
// UTF-8 form other than the ASCII letters and digits and "-._~" written as "%XX".
Ref quote_segment(Borrowed text);

// The dictionary of the interpreter's builtins module.
Borrowed builtins_dict();

// A module global as a function body reads it: the module dictionary, then the
// builtins, then NameError.
Ref load_global(Borrowed globals, Borrowed name);
// The same for a name constant, which remembers the value while neither dictionary changes
// (with the interpreter internals, as getattr does).
Ref load_global(Borrowed globals, const Name& name);

// A text-valued slot of one of our types set from Python (`__name__`, `__qualname__`): 0, or
// -1 with TypeError(message) when the value is not text.
int assign_text(PyObject*& slot, PyObject* value, const char* message) noexcept;

// NameError "name '%s' is not defined".
[[noreturn]] void raise_name_error(Borrowed name);

}  // namespace norv
