"""The user's guide, docs/python.md, runs: its Python examples, in order, as
one program in an empty scratch directory, so the page cannot go stale."""
import os
import re

GUIDE = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "python.md")


def examples():
    with open(GUIDE, encoding="utf-8") as page:
        return re.findall(r"^```python\n(.*?)^```$", page.read(), flags=re.S | re.M)


def test_every_example_of_the_guide_runs_in_order(tmp_path, monkeypatch):
    blocks = examples()
    assert len(blocks) >= 8
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "guide"}
    for number, block in enumerate(blocks, 1):
        try:
            exec(compile(block, f"docs/python.md example {number}", "exec"), namespace)
        except Exception as error:
            raise AssertionError(f"example {number} of docs/python.md failed:\n{block}") from error
