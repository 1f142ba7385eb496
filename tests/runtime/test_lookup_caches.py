"""The remembered look-ups of name constants, against CPython reading the same names.

`obj.value`, `obj.value(x)` and the module global `value` are read through the runtime probe
(runtime_probe.cpp, built by conftest.py), whose name constant remembers what each look-up
found, and read again by CPython itself. Each scenario reads a few times (so the look-up is
remembered), changes what the look-up depends on, and reads again: the probe must see every
change exactly as CPython does, results and exceptions alike.
"""

import builtins
import types

import pytest


def outcome(read, obj):
    try:
        return ("value", read(obj))
    except Exception as error:  # the error is part of what must match
        return ("raises", type(error).__name__, str(error))


def reads(read, *objs):
    """Each object read three times in turn."""
    return [outcome(read, obj) for _ in range(3) for obj in objs]


def instance_class(value="own"):
    class Holder:
        def __init__(self):
            self.value = value

    return Holder


# --- obj.value ------------------------------------------------------------------------------


def rebound(read):
    obj = instance_class()()
    before = reads(read, obj)
    obj.value = "rebound"
    return before + reads(read, obj)


def deleted_shows_class_value(read):
    holder = instance_class()
    holder.value = "class"
    obj = holder()
    before = reads(read, obj)
    del obj.value
    return before + reads(read, obj)


def instance_shadows_class_value_later(read):
    class Holder:
        value = "class"

    obj = Holder()
    before = reads(read, obj)
    obj.value = "own"
    return before + reads(read, obj)


def another_instance_has_the_name(read):
    # the name is among the class's shared keys, but this instance holds no value for it
    class Holder:
        value = "class"

    other = Holder()
    other.value = "other's"
    obj = Holder()
    before = reads(read, obj, other)
    obj.value = "own"
    del other.value
    return before + reads(read, obj, other)


def class_value_replaced(read):
    class Holder:
        value = "class"

    obj = Holder()
    before = reads(read, obj, Holder)
    Holder.value = "replaced"
    return before + reads(read, obj, Holder)


def base_value_changed(read):
    class Base:
        value = "base"

    class Holder(Base):
        pass

    obj = Holder()
    before = reads(read, obj, Holder)
    Base.value = "base changed"
    after = reads(read, obj, Holder)
    Holder.value = "own class"
    return before + after + reads(read, obj, Holder)


def property_added_later(read):
    holder = instance_class()
    obj = holder()
    before = reads(read, obj)
    holder.value = property(lambda self: "property")
    return before + reads(read, obj)


def non_data_descriptor_added_later(read):
    holder = instance_class()
    obj = holder()
    before = reads(read, obj)
    holder.value = staticmethod(lambda: "static")  # the instance's value still comes first
    after = reads(read, obj)
    del obj.value
    return before + after + [outcome(lambda o: read(o)(), obj)]


def property_on_a_subclass(read):
    holder = instance_class()

    class Sub(holder):
        value = property(lambda self: "sub's property", lambda self, value: None)

    return reads(read, holder(), Sub(), holder())


def getattr_hooks_added_later(read):
    holder = instance_class()
    obj = holder()
    before = reads(read, obj)
    holder.__getattr__ = lambda self, name: f"missing {name}"
    del obj.value
    after = reads(read, obj)
    holder.__getattribute__ = lambda self, name: f"intercepted {name}"
    return before + after + reads(read, obj)


def getattribute_on_a_subclass(read):
    holder = instance_class()

    class Sub(holder):
        def __getattribute__(self, name):
            return f"sub {name}"

    return reads(read, holder(), Sub())


def own_dictionary_made(read):
    obj = instance_class()()
    before = reads(read, obj)
    vars(obj)["value"] = "in the dictionary"
    after = reads(read, obj)
    del vars(obj)["value"]
    return before + after + reads(read, obj)


def own_dictionary_with_other_keys(read):
    class Holder:
        value = "class"

    obj = Holder()
    vars(obj)[1] = "a key that is not text"
    before = reads(read, obj)
    obj.value = "own"
    after = reads(read, obj)
    del vars(obj)[1]
    return before + after + reads(read, obj)


def instances_with_and_without_a_dictionary(read):
    holder = instance_class()
    holder.value = "class"
    with_dictionary, with_values, without_value = holder(), holder(), holder()
    vars(with_dictionary)
    with_dictionary.value = "in a dictionary"
    del without_value.value
    return reads(read, with_dictionary, with_values, without_value)


def keys_compared_once_per_read(read):
    # a key of another kind with the name's hash: each read compares the name with it once
    compared = []

    class Colliding:
        def __hash__(self):
            return hash("value")

        def __eq__(self, other):
            compared.append(other)
            return False

    class Holder:
        value = "class"

    obj = Holder()
    vars(obj)[Colliding()] = "colliding"
    first = reads(read, obj)
    del Holder.value
    return first + reads(read, obj) + [len(compared)]


def class_reassigned(read):
    class First:
        value = "first"

    class Second:
        value = "second"

    obj = First()
    before = reads(read, obj)
    obj.__class__ = Second
    return before + reads(read, obj)


def slots(read):
    class Slotted:
        __slots__ = ("value",)

    obj = Slotted()
    before = reads(read, obj)
    obj.value = "slot"
    after = reads(read, obj)
    del obj.value
    return before + after + reads(read, obj)


def metaclass_property_added_later(read):
    class Meta(type):
        pass

    class Holder(metaclass=Meta):
        value = "class"

    before = reads(read, Holder)
    Meta.value = property(lambda cls: "metaclass property")
    return before + reads(read, Holder)


def module_value(read):
    module = types.ModuleType("holder")
    module.value = "module"
    before = reads(read, module)
    module.value = "rebound"
    after = reads(read, module)
    del module.value
    return before + after + reads(read, module)


def many_receivers_in_turn(read):
    # more kinds of receivers than a name remembers at once
    holders = [instance_class(f"own {i}")() for i in range(3)]
    classes = [type(f"Class{i}", (), {"value": f"class {i}"}) for i in range(3)]
    module = types.ModuleType("holder")
    module.value = "module"
    objs = [*holders, *classes, module, {"value": "not an attribute"}]
    before = reads(read, *objs)
    classes[1].value = "changed"
    holders[2].value = "changed"
    return before + reads(read, *objs)


def function_attribute(read):
    def holder():
        pass

    before = reads(read, holder)
    holder.value = "function's"
    return before + reads(read, holder)


ATTRIBUTE_SCENARIOS = [
    rebound,
    deleted_shows_class_value,
    instance_shadows_class_value_later,
    another_instance_has_the_name,
    class_value_replaced,
    base_value_changed,
    property_added_later,
    non_data_descriptor_added_later,
    property_on_a_subclass,
    getattr_hooks_added_later,
    getattribute_on_a_subclass,
    own_dictionary_made,
    own_dictionary_with_other_keys,
    instances_with_and_without_a_dictionary,
    keys_compared_once_per_read,
    class_reassigned,
    slots,
    metaclass_property_added_later,
    module_value,
    many_receivers_in_turn,
    function_attribute,
]


@pytest.mark.parametrize("scenario", ATTRIBUTE_SCENARIOS, ids=lambda s: s.__name__)
def test_attribute_reads_see_every_change(probe, scenario):
    assert scenario(probe.attribute) == scenario(lambda obj: obj.value)


# --- obj.value(x) ---------------------------------------------------------------------------


def method_then_instance_value(read):
    class Holder:
        def value(self, x):
            return ("method", type(self).__name__, x)

    obj = Holder()
    before = reads(read, obj)
    obj.value = lambda x: ("own", x)
    after = reads(read, obj)
    del obj.value
    return before + after + reads(read, obj)


def method_with_an_own_dictionary(read):
    class Holder:
        def value(self, x):
            return ("method", x)

    obj = Holder()
    vars(obj)  # the instance keeps a dictionary from here on
    before = reads(read, obj)
    obj.value = lambda x: ("own", x)
    after = reads(read, obj)
    del obj.value
    Holder.value = staticmethod(lambda x: ("static", x))
    return before + after + reads(read, obj)


def classmethod_replaced(read):
    class Holder:
        @classmethod
        def value(cls, x):
            return ("classmethod", cls.__name__, x)

    class Sub(Holder):
        pass

    before = reads(read, Holder, Sub, Sub())
    Holder.value = staticmethod(lambda x: ("static", x))
    after = reads(read, Holder, Sub, Sub())
    Holder.value = classmethod(lambda cls, x: ("lambda", cls.__name__, x))
    return before + after + reads(read, Holder, Sub, Sub())


def classmethod_of_a_callable(read):
    class Doubler:
        def __call__(self, cls, x):
            return ("callable", cls.__name__, x * 2)

    class Holder:
        value = classmethod(Doubler())

    return reads(read, Holder, Holder())


def method_replaced_on_the_base(read):
    class Base:
        def value(self, x):
            return ("base", x)

    class Holder(Base):
        pass

    before = reads(read, Holder())
    Base.value = lambda self, x: ("replaced", x)
    after = reads(read, Holder())
    Holder.value = lambda self, x: ("own class", x)
    return before + after + reads(read, Holder())


def method_added_to_a_builtin_subclass(read):
    class Mapping(dict):
        pass

    obj = Mapping()
    before = reads(read, obj, {})
    Mapping.value = lambda self, x: ("added", len(self), x)
    return before + reads(read, obj, {})


def metaclass_method_then_class_method(read):
    class Meta(type):
        def value(cls, x):
            return ("metaclass", cls.__name__, x)

    class Holder(metaclass=Meta):
        pass

    before = reads(read, Holder)
    Holder.value = classmethod(lambda cls, x: ("class", cls.__name__, x))
    after = reads(read, Holder)
    Meta.value = property(lambda cls: lambda x: ("metaclass property", x))
    return before + after + reads(read, Holder)


def callable_kept_on_the_class(read):
    class Callable:
        def __call__(self, x):
            return ("callable", x)

    class Holder:
        value = Callable()

    obj = Holder()
    before = reads(read, obj, Holder)
    Holder.value = "not callable"
    return before + reads(read, obj, Holder)


def function_attributes(read):
    # a function keeps its attributes in a dictionary of its own, as a memo keeps cache_clear
    def holder():
        pass

    before = reads(read, holder)
    holder.value = lambda x: ("attribute", x)
    after = reads(read, holder)
    del holder.value
    return before + after + reads(read, holder)


def module_function(read):
    module = types.ModuleType("holder")
    module.value = lambda x: ("module", x)
    before = reads(read, module)
    module.value = lambda x: ("rebound", x)
    return before + reads(read, module)


METHOD_SCENARIOS = [
    method_then_instance_value,
    method_with_an_own_dictionary,
    classmethod_replaced,
    classmethod_of_a_callable,
    method_replaced_on_the_base,
    method_added_to_a_builtin_subclass,
    metaclass_method_then_class_method,
    callable_kept_on_the_class,
    function_attributes,
    module_function,
]


@pytest.mark.parametrize("scenario", METHOD_SCENARIOS, ids=lambda s: s.__name__)
def test_method_calls_see_every_change(probe, scenario):
    assert scenario(lambda obj: probe.method(obj, 7)) == scenario(lambda obj: obj.value(7))


# --- the module global ------------------------------------------------------------------------


def test_module_global_sees_rebinding_deletion_and_the_builtins(probe):
    namespace = vars(probe)
    twin_namespace = {"__builtins__": builtins}
    exec("def twin():\n    return value\n", twin_namespace)
    steps = [
        lambda ns: ns.__setitem__("value", "global"),
        lambda ns: ns.__setitem__("value", "rebound"),
        lambda ns: ns.__setitem__("other", "another global changes"),
        lambda ns: ns.__delitem__("value"),  # NameError: nothing in the builtins either
        lambda ns: setattr(builtins, "value", "builtin"),
        lambda ns: setattr(builtins, "value", "builtin rebound"),
        lambda ns: ns.__setitem__("value", "global again"),
        lambda ns: ns.__delitem__("value"),
        lambda ns: delattr(builtins, "value"),
    ]

    def run(read, ns):
        seen = []
        for step in steps:
            step(ns)
            seen += [outcome(lambda _: read(), None) for _ in range(3)]
        return seen

    assert not hasattr(builtins, "value")
    try:
        native = run(probe.global_value, namespace)
        python = run(twin_namespace["twin"], twin_namespace)
    finally:
        namespace.pop("value", None)
        namespace.pop("other", None)
        if hasattr(builtins, "value"):
            del builtins.value
    assert native == python
    assert ("value", "builtin rebound") in native and ("raises", "NameError", "name 'value' is not defined") in native


# --- obj[key] ---------------------------------------------------------------------------------


class Missing(dict):
    def __missing__(self, key):
        return ("missing", key)


class Key(str):
    """A text key of a class of its own: looked up as any object is."""


ITEM_CASES = {
    "present": ({"value": 1}, "value"),
    "absent": ({"value": 1}, "other"),
    "absent, not text": ({"value": 1}, 3),
    "unhashable key": ({"value": 1}, ["value"]),
    "text subclass key": ({"value": 1}, Key("value")),
    "subclass with __missing__": (Missing(value=1), "other"),
    "list index": ([10, 20], 1),
    "list, out of range": ([10, 20], 5),
}


@pytest.mark.parametrize("case", ITEM_CASES)
def test_items_read_as_cpython_reads_them(probe, case):
    obj, key = ITEM_CASES[case]

    def absent_as_none(o, k):
        try:
            return o[k]
        except KeyError:
            return None

    for native, python in ((probe.item, lambda o, k: o[k]), (probe.item_or_absent, absent_as_none)):
        got, wanted = outcome(lambda o: native(o, key), obj), outcome(lambda o: python(o, key), obj)
        assert got == wanted
        if got[0] == "raises":
            with pytest.raises(Exception) as native_error:
                native(obj, key)
            with pytest.raises(Exception) as python_error:
                python(obj, key)
            assert native_error.value.args == python_error.value.args
