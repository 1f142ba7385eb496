// runtime_probe: the runtime layer's pieces as functions that Python can call, so tests can
// hold each one up against what CPython does. Built by the tests from the runtime sources.
#include "memo.hpp"
#include "module.hpp"

using namespace norv;

namespace {

PyObject* g_module = nullptr;  // this module, for the class statements it runs on request

const KwNames kw_ab{"a", "b"};
const Name n_name{"name"};

// memo(function, max_size=4096): the memo around `function`, keeping max_size results at most
Ref memo(const Frame& f) {
    Py_ssize_t max_size = PyLong_AsSsize_t(f[1].get());
    if (max_size == -1 && PyErr_Occurred()) raise();
    return make_memo(f[0], max_size);
}

// function(): a function object as a `def` in a class body makes it
const FunctionDef def_nothing{"nothing", {"x"}};

Ref function(const Frame& f) {
    Ref qualname = str("Probe.nothing");
    return make_function(def_nothing, qualname, {}, {}, f.globals(), {});
}

// temporaries(text, number): (text, number) through a Name and an Int made for this call
Ref temporaries(const Frame& f) {
    const char* text = PyUnicode_AsUTF8(f[0].get());
    if (text == nullptr) raise();
    long value = PyLong_AsLong(f[1].get());
    if (value == -1 && PyErr_Occurred()) raise();
    Name name(text);
    Int number(value);
    return new_tuple({name, number});
}

// call_short(f, x) is f(x) with two keyword names; call_exact(f, x, y) is f(a=x, b=y)
Ref call_short(const Frame& f) { return call(f[0], {f[1]}, kw_ab); }
Ref call_exact(const Frame& f) { return call(f[0], {f[1], f[2]}, kw_ab); }

// method_short(obj, x) is obj.name(x) with two keyword names; method_exact(obj, x, y) is
// obj.name(a=x, b=y)
Ref method_short(const Frame& f) {
    Method method(f[0], n_name);
    return method({f[1]}, kw_ab);
}

Ref method_exact(const Frame& f) {
    Method method(f[0], n_name);
    return method({f[1], f[2]}, kw_ab);
}

// caught(type, action): the exception of `type` that action() raised, as `except type as e` binds it
Ref caught(const Frame& f) {
    try {
        Ref result = call(f[1], {});
    } catch (const PyError&) {
        Ref exc = catch_exception(f[0]);
        if (!exc) throw;
        return exc;
    }
    return Ref::borrow(none());
}

// raise_from(exc, cause, handled), raise_during(exc, handled), raise_exception(exc), reraise(exc)
Ref probe_raise_from(const Frame& f) { raise_from(f[0], f[1], f[2]); }
Ref probe_raise_during(const Frame& f) { raise_during(f[0], f[1]); }
Ref probe_raise_exception(const Frame& f) { raise_exception(f[0]); }
Ref probe_reraise(const Frame& f) { reraise(f[0]); }

// class_of(name, base): the class statement `class <name>(base): pass`, bound in this module
Ref class_of(const Frame& f) {
    Module m(g_module);
    return build_class(m, f[0], {f[1]}, {}, [](ClassBody&) {});
}

// attribute(obj) is obj.value, method(obj, x) is obj.value(x), global_value() the module
// global `value`: each through a name constant that remembers what its look-ups found
const Name n_value{"value"};

Ref attribute(const Frame& f) { return getattr(f[0], n_value); }

Ref method(const Frame& f) {
    Method value(f[0], n_value);
    return value({f[1]});
}

Ref global_value(const Frame& f) { return load_global(f.globals(), n_value); }

// item(obj, key) is obj[key]; item_or_absent(obj, key) is obj[key], or None when that raises KeyError
Ref item(const Frame& f) { return getitem(f[0], f[1]); }

Ref item_or_absent(const Frame& f) {
    Ref value = getitem_or_absent(f[0], f[1]);
    return value ? std::move(value) : Ref::borrow(none());
}

const FunctionDef def_item{"item", {"obj", "key"}, nullptr, nullptr, item};
const FunctionDef def_item_or_absent{"item_or_absent", {"obj", "key"}, nullptr, nullptr, item_or_absent};
const FunctionDef def_attribute{"attribute", {"obj"}, nullptr, nullptr, attribute};
const FunctionDef def_method{"method", {"obj", "x"}, nullptr, nullptr, method};
const FunctionDef def_global_value{"global_value", {}, nullptr, nullptr, global_value};

const FunctionDef def_memo{"memo", {"function", "max_size"}, nullptr, nullptr, memo};
const Int i_4096{4096};
const FunctionDef def_function{"function", {}, nullptr, nullptr, function};
const FunctionDef def_temporaries{"temporaries", {"text", "number"}, nullptr, nullptr, temporaries};
const FunctionDef def_call_short{"call_short", {"f", "x"}, nullptr, nullptr, call_short};
const FunctionDef def_call_exact{"call_exact", {"f", "x", "y"}, nullptr, nullptr, call_exact};
const FunctionDef def_method_short{"method_short", {"obj", "x"}, nullptr, nullptr, method_short};
const FunctionDef def_method_exact{"method_exact", {"obj", "x", "y"}, nullptr, nullptr, method_exact};
const FunctionDef def_caught{"caught", {"type", "action"}, nullptr, nullptr, caught};
const FunctionDef def_raise_from{"raise_from", {"exc", "cause", "handled"}, nullptr, nullptr, probe_raise_from};
const FunctionDef def_raise_during{"raise_during", {"exc", "handled"}, nullptr, nullptr, probe_raise_during};
const FunctionDef def_raise_exception{"raise_exception", {"exc"}, nullptr, nullptr, probe_raise_exception};
const FunctionDef def_reraise{"reraise", {"exc"}, nullptr, nullptr, probe_reraise};
const FunctionDef def_class_of{"class_of", {"name", "base"}, nullptr, nullptr, class_of};

void body(Module& m) {
    g_module = m.object().get();
    for (const FunctionDef* def :
         {&def_memo, &def_function, &def_temporaries, &def_call_short, &def_call_exact, &def_method_short,
          &def_method_exact, &def_caught, &def_raise_from, &def_raise_during, &def_raise_exception, &def_reraise,
          &def_class_of, &def_attribute, &def_method, &def_global_value, &def_item, &def_item_or_absent}) {
        Ref name = str(def->name);
        Ref defaults = def == &def_memo ? new_tuple({i_4096}) : Ref();
        Ref function = make_function(*def, name, defaults, {}, m.dict(), {});
        m.bind(name, function);
    }
}

}  // namespace

NORV_MODULE(runtime_probe, body)
