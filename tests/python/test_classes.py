import pytest

import rerazuder_kit_py

HAVE_GC = 1 << 14
BASETYPE = 1 << 10


@pytest.fixture(params=["Database", "SqlQueryHandle", "Transaction"])
def cls(request):
    return getattr(rerazuder_kit_py, request.param)


def test_names_say_builtins_and_the_bare_class(cls):
    assert cls.__module__ == "builtins"
    assert cls.__qualname__ == cls.__name__
    assert cls.__name__ in ("Database", "SqlQueryHandle", "Transaction")
    assert cls.__doc__ is None
    assert cls.__bases__ == (object,)


def test_cannot_be_instantiated(cls):
    with pytest.raises(TypeError):
        cls()
    with pytest.raises(TypeError):
        object.__new__(cls)


def test_cannot_be_subclassed(cls):
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Sub", (cls,), {})


def test_instances_have_no_dict_no_weakrefs_and_no_cycle_collection(cls):
    assert cls.__dictoffset__ == 0
    assert cls.__weakrefoffset__ == 0
    assert cls.__flags__ & (HAVE_GC | BASETYPE) == 0

