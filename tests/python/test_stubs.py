"""The type stubs written at build time name exactly what the module has:
every class, exception, function and method, and nothing else, with the
module's own text signatures."""
import ast
import inspect
import os

import rerazuder_kit_py as rz

STUB = os.path.join(os.path.dirname(rz.__file__), "rerazuder_kit_py.pyi")


def stub_tree():
    with open(STUB, encoding="utf-8") as stub:
        return ast.parse(stub.read())


def public(names):
    return {n for n in names if not n.startswith("__") or n in ("__enter__", "__exit__", "__iter__", "__next__")}


def test_the_stub_names_every_class_and_function_and_nothing_else():
    tree = stub_tree()
    stub_classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    stub_functions = {node.name for node in tree.body if isinstance(node, ast.FunctionDef)}
    module_classes = {n for n, v in vars(rz).items() if inspect.isclass(v) and not n.startswith("__")}
    module_functions = {n for n, v in vars(rz).items()
                        if callable(v) and not inspect.isclass(v) and not n.startswith("__")}
    assert set(stub_classes) == module_classes
    assert stub_functions == module_functions
    for name, node in stub_classes.items():
        cls = getattr(rz, name)
        stub_members = {m.name for m in node.body if isinstance(m, ast.FunctionDef)}
        stub_members |= {m.target.id for m in node.body if isinstance(m, ast.AnnAssign)}
        assert stub_members == public(vars(cls)), name
        assert [b.id for b in node.bases] == [b.__name__ for b in cls.__bases__ if b is not object], name


def test_exceptions_keep_their_hierarchy_and_methods_their_signatures():
    tree = stub_tree()
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    errors = [n for n, v in vars(rz).items() if inspect.isclass(v) and issubclass(v, BaseException)]
    assert errors and all(n in classes for n in errors)
    # A method's stub reads its parameters off the module's text signature.
    database = {m.name: m for m in classes["Database"].body if isinstance(m, ast.FunctionDef)}
    signature = rz.Database.wait_index_build.__text_signature__
    assert signature == "($self, job_id, timeout_ms=86400000)"
    args = database["wait_index_build"].args
    assert [a.arg for a in args.args] == ["self", "job_id", "timeout_ms"]
    assert ast.literal_eval(args.defaults[0]) == 86400000
    assert ast.get_docstring(database["sql_rows"]) == inspect.getdoc(rz.Database.sql_rows)
