// Module entry, module set-up, imports and class statements: the statements that a module
// body is made of, each as the interpreter runs it.
#pragma once

#include "function.hpp"

namespace norv {

class Module {
  public:
    explicit Module(Borrowed module) noexcept;
    Borrowed object() const noexcept { return module_; }
    Borrowed dict() const noexcept { return dict_; }

    // The common first statements of a body: __package__, __builtins__, __doc__.
    void setup();

    // name = value, in the module's namespace.
    void bind(Borrowed name, Borrowed value);
    // A module global: the module dictionary, then the builtins, then NameError.
    Ref global(Borrowed name) const;

    // __import__(name, globals(), None, fromlist, 0); `fromlist` empty means None.
    Ref import_name(Borrowed name, Borrowed fromlist);
    // The interpreter's direct import of a standard module, kept for the process.
    static Ref import_direct(const char* name);
    // `from M import N` after the import returned M.
    Ref import_from(Borrowed from, Borrowed name);

  private:
    Borrowed module_;
    Borrowed dict_;
};

class ClassBody;

// One annotation of a method, read inside the class body when the method is made: the
// value stored under `key` is a name, a built-in type name (the namespace's entry, else
// the type itself), or `name[argument]`.
struct Annotation {
    const Name* key;
    const Name* name;
    PyTypeObject* builtin = nullptr;
    const Name* argument = nullptr;

    static Annotation str(const Name& key);
    static Annotation dict(const Name& key);
    static Annotation integer(const Name& key);
    static Annotation subscript(const Name& key, const Name& name, const Name& argument);
};
using Annotations = std::initializer_list<Annotation>;

// The pieces of a class statement that run before and after its body; `build_class`
// below strings them together around the body.
class ClassStatement {
  public:
    ClassStatement(Module& module, Borrowed name, Args bases_as_written, Borrowed doc);
    ClassBody body();
    Ref finish();  // __orig_bases__, the metaclass call and the binding in the module

  private:
    friend class ClassBody;
    Module& module_;
    Borrowed name_;
    Ref orig_bases_;
    Ref bases_;
    Ref kwds_;
    Ref meta_;
    Ref ns_;
};

// What the body of a class statement can do.
class ClassBody {
  public:
    explicit ClassBody(ClassStatement& statement) noexcept : s_(statement) {}
    Borrowed ns() const noexcept { return s_.ns_; }
    Module& module() const noexcept { return s_.module_; }

    // ns[name] = value
    void set(Borrowed name, Borrowed value);
    // A name read inside the class body: the namespace (KeyError means absent), the module,
    // the builtins, then NameError.
    Ref lookup(Borrowed name);
    // A built-in type name used as an annotation: the namespace's entry, else the type.
    Ref builtin_type(Borrowed name, PyTypeObject* type);
    // The `classmethod` decorator: the namespace's entry when it holds one, else the built-in.
    Ref classmethod_decorator();
    // A function of this class: qualified name "<class>.<name>", the module's globals.
    Ref make_method(const FunctionDef& def, Borrowed defaults, Borrowed annotations, Borrowed doc);
    // A new annotation dictionary, each value read anew, in order.
    Ref annotations(Annotations items);

    // def <name>(...): with its defaults, annotations and documentation text
    void def(const FunctionDef& def, Borrowed defaults, Annotations annotations, Borrowed doc);
    // @classmethod def <name>(...): the decorator is found before the function is made
    void def_classmethod(const FunctionDef& def, Borrowed defaults, Annotations annotations, Borrowed doc);
    // @<decorator> def <name>(...): with a decorator already in hand
    void def_decorated(Borrowed decorator, const FunctionDef& def, Borrowed defaults, Annotations annotations,
                       Borrowed doc);

  private:
    ClassStatement& s_;
};

template <class Body>
Ref build_class(Module& module, Borrowed name, Args bases_as_written, Borrowed doc, Body&& body) {
    ClassStatement statement(module, name, bases_as_written, doc);
    ClassBody class_body = statement.body();
    body(class_body);
    return statement.finish();
}

// One module's entry point: the module definition (filled in by module_entry) and the name it
// was last loaded under.
struct ModuleEntry {
    const char* short_name;
    void (*body)(Module&);
    PyModuleDef def{PyModuleDef_HEAD_INIT, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr};
    const char* remembered = nullptr;
};

// The body of PyInit_<module>: creates the module, enters it in sys.modules, runs the body,
// and on failure removes the entry again and answers NULL with the body's exception.
PyObject* module_entry(ModuleEntry& entry) noexcept;

}  // namespace norv

#define NORV_MODULE(short_name, body_function)                                \
    static ::norv::ModuleEntry norv_module_entry{#short_name, body_function}; \
    PyMODINIT_FUNC PyInit_##short_name() { return ::norv::module_entry(norv_module_entry); }
