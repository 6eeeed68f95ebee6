import os
import sys

# Tests run against the freshly built module; the Makefile points PYTHONPATH
# at it, and a bare `pytest` from the root finds it here too.
_BUILT = os.path.join(os.path.dirname(__file__), "..", "..", "build", "python")
if os.path.isdir(_BUILT) and _BUILT not in sys.path:
    sys.path.insert(0, os.path.abspath(_BUILT))
