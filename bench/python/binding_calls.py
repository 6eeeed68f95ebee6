"""Cost of one call into the binding, beside a built-in method with the same
calling convention, in the same run: ns per call and the ratio (ours over the
built-in; lower is better)."""
import os
import tempfile
import timeit

import rerazuder_kit_py as rz

CALLS = 200_000
REPEATS = 5


def ns_per_call(statement, namespace):
    timer = timeit.Timer(statement, globals=namespace)
    return min(timer.repeat(repeat=REPEATS, number=CALLS)) / CALLS * 1e9


def main():
    with tempfile.TemporaryDirectory() as scratch:
        db = rz.Database.create(os.path.join(scratch, "db"), '{"tables":[]}')
        db.close()
        namespace = {"db": db, "rz": rz, "empty": [], "text": "[]"}
        pairs = [
            # no arguments: METH_NOARGS on both sides
            ("Database.close() on a closed handle", "db.close()", "list.clear()", "empty.clear()"),
            # one positional argument, fast call with keywords on both sides
            ("encode_pk('[]')", "rz.encode_pk(text)", "str.split(',')", "text.split(',')"),
        ]
        print(f"{'call':40} {'ns/call':>9} {'built-in':16} {'ns/call':>9} {'ratio':>6}")
        for name, ours, builtin_name, builtin in pairs:
            ours_ns = ns_per_call(ours, namespace)
            builtin_ns = ns_per_call(builtin, namespace)
            print(f"{name:40} {ours_ns:9.1f} {builtin_name:16} {builtin_ns:9.1f} {ours_ns / builtin_ns:6.2f}")


if __name__ == "__main__":
    main()
