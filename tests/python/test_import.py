import rerazuder_kit_py


def test_module_imports():
    assert rerazuder_kit_py.__name__ == "rerazuder_kit_py"
