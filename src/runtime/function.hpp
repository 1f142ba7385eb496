// Our function object: what a `def` in a class body makes, with a C++ body.
//
// It binds like a Python function (itself when looked up on a class, a real `method`
// through an instance), carries the attributes that `inspect.signature`, `classmethod`,
// `functools.lru_cache` and `functools.wraps` read, and binds its arguments exactly as
// CPython binds them for a function with the same parameters, raising the same TypeErrors.
#pragma once

#include <vector>

#include "ops.hpp"

namespace norv {

class Frame;
using Body = Ref (*)(const Frame&);

// What is fixed when the module is compiled: the name, the parameter list and the body.
// Parameters are positional-or-keyword, then optionally `*varargs` and `**varkw`.
struct FunctionDef {
    const char* name;
    std::vector<const char*> params;
    const char* varargs = nullptr;
    const char* varkw = nullptr;
    Body body = nullptr;  // a member made without a body checks its arguments and returns None
    bool generator = false;
};

// The arguments of one call, bound to the parameters in declaration order: the
// positional-or-keyword ones, then the `*args` tuple, then the `**kwargs` dictionary.
class Frame {
  public:
    Frame(PyObject* function, PyObject* const* locals) noexcept : function_(function), locals_(locals) {}
    Borrowed operator[](size_t i) const noexcept { return locals_[i]; }
    Borrowed function() const noexcept { return function_; }
    Borrowed globals() const noexcept;
    Borrowed name() const noexcept;
    Borrowed qualname() const noexcept;
    Borrowed code() const;  // made on first use: may raise

  private:
    PyObject* function_;
    PyObject* const* locals_;
};

// Makes a function object, as MAKE_FUNCTION does: `defaults` is a tuple or empty,
// `annotations` a dict or empty, `doc` the documentation text or empty for None.
Ref make_function(const FunctionDef& def, Borrowed qualname, Borrowed defaults, Borrowed annotations, Borrowed globals,
                  Borrowed doc);

bool is_function(Borrowed obj) noexcept;

}  // namespace norv
