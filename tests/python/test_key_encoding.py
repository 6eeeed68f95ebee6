"""The key encoders: exact key texts and every refusal."""
import pytest

import rerazuder_kit_py as rz

PK_CASES = [
    ('[{"int":42},{"text":"a:b"}]', "i:42:s:a\\:b"),
    ('[{"text":"a\\\\b"}]', "s:a\\\\b"),
    ('[{"text":"\\\\:"}]', "s:\\\\\\:"),
    ("[]", ""),
    ('[{"null":null}]', "n:null"),
    ('[{"null":[1,2]},{"null":false}]', "n:null:n:null"),
    ('[{"int":-9223372036854775808}]', "i:-9223372036854775808"),
    ('[{"int":9223372036854775807}]', "i:9223372036854775807"),
    ('[{"int":1,"text":"x"}]', "i:1"),
    ('[{"text":"x","null":1}]', "s:x"),
    (' [ {"int" : 0} ] ', "i:0"),
]


@pytest.mark.parametrize("components, key", PK_CASES)
def test_encode_pk(components, key):
    assert rz.encode_pk(components) == key
    assert rz.encode_pk(components_json=components) == key


def test_unique_and_row_guard_keys():
    assert rz.encode_unique_key(3, "u_email", "[]") == "uq:3:u_email:"
    assert rz.encode_unique_key(4294967295, "c:d", '[{"text":"x"}]') == "uq:4294967295:c:d:s:x"
    assert rz.encode_unique_key(version=0, constraint="u", components_json='[{"int":1}]') == "uq:0:u:i:1"
    assert rz.encode_row_guard_key("orders", '[{"int":-7}]') == "rg:orders:i:-7"
    assert rz.encode_row_guard_key("a:b", '[{"int":1},{"null":0}]') == "rg:a:b:i:1:n:null"


REFUSALS = [
    ('[{"int":1.5}]', rz.ValidationError, "int component must be an integer"),
    ('[{"int":18446744073709551615}]', rz.ValidationError, "int component must be an integer"),
    ('[{"int":9223372036854775808}]', rz.ValidationError, "int component must be an integer"),
    ('[{"int":"1"}]', rz.ValidationError, "int component must be an integer"),
    ('[{"text":5}]', rz.ValidationError, "text component must be a string"),
    ("[5]", rz.ValidationError, "invalid key component: 5"),
    ('[{"int":1},{"other":[1, 2]}]', rz.ValidationError, 'invalid key component: {"other":[1,2]}'),
    ('{"int":1}', rz.ValidationError, "key components must be a JSON array"),
    ('"x"', rz.ValidationError, "key components must be a JSON array"),
    ("[", rz.StorageError, None),
    ("[] x", rz.StorageError, None),
]


@pytest.mark.parametrize("components, cls, message", REFUSALS)
def test_refusals(components, cls, message):
    for call in (lambda: rz.encode_pk(components), lambda: rz.encode_unique_key(1, "u", components),
                 lambda: rz.encode_row_guard_key("t", components)):
        with pytest.raises(cls) as caught:
            call()
        assert type(caught.value) is cls
        if message is None:
            assert str(caught.value).startswith("storage error: ")
        else:
            assert str(caught.value) == message
        # Raised by the binding itself: no instance attributes.
        assert not hasattr(caught.value, "query_id")
