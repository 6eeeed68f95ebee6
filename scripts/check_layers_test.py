#!/usr/bin/python3
"""Runs scripts/check-layers over small fixture trees: it must pass the
includes the layer order allows and name each one it does not."""

import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check-layers")


def run_check(files):
    """Writes `files` ({path: text}) under a new root; (exit code, stderr)."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as out:
                out.write(text)
        done = subprocess.run([sys.executable, CHECK, "--root", root], capture_output=True, text=True)
        return done.returncode, done.stderr


class CheckLayersTest(unittest.TestCase):
    def test_includes_down_the_order_pass(self):
        code, errors = run_check({
            "types/src/hlc.h": '#include "platform/include/expected.h"\n',
            "core/src/a.cpp": '#include "types/include/hlc.h"\n#include "fault/include/fault_points.h"\n',
            "query/src/parser/p.cpp": '#include "query/src/parser/p.h"\n#include "core/include/values.h"\n',
            "kit-python/src/m.cpp": '#include <Python.h>\n#include "kit/include/database.h"\n'
                                    '#include "platform/include/json.h"\n',
            "core/tests/a_test.cpp": '#include "core/tests/fixture.h"\n#include "fault/include/testing.h"\n',
            "core/src/commented.cpp": '// #include "kit/src/kit.h"\n',
            "bench/a_bench.cpp": '#include "kit-python/src/m.h"\n#include "core/tests/fixture.h"\n',
            "platform/src/expected.h": '#pragma once\n#include <tl/expected.hpp>\n',
            "core/src/table/t.cpp": '#include "core/src/wal/wal.h"\n#include "core/src/value.h"\n',
            "core/src/wal/wal.cpp": '#include "core/src/wal/wal.h"\n#include "core/src/durable_file/publish.h"\n',
            "core/tests/wal/wal_test.cpp": '#include "core/src/open/open_full.h"\n',
            "core/src/table/flush.cpp": '#include "core/src/table/table_internals.h"\n',
            "core/tests/table/row_visitors/v_test.cpp": '#include "core/src/table/table_internals.h"\n',
            "core/include/database.h": '#pragma once\n#include "core/include/database/database.h"\n',
            "core/include/database/database.h": '#pragma once\n#include "core/src/database/database.h"\n',
            "kit/tests/k_test.cpp": '#include "kit/include/database.h"\n#include "kit/src/db/kit_database.h"\n',
            "kit/tests/s_test.cpp": '#include "core/tests/support/scratch_dir.h"\n',
        })
        self.assertEqual((code, errors), (0, ""))

    def test_each_offending_include_is_named(self):
        cases = [
            ("a layer above", "core/src/a.cpp", '#include "query/src/parser/parser.h"\n',
             "core/src/a.cpp:1: includes query/src/parser/parser.h: query is not beneath core"),
            ("a sibling", "types/src/hlc.h", '#pragma once\n#include "fault/include/fault_points.h"\n',
             "types/src/hlc.h:2: includes fault/include/fault_points.h: fault is not beneath types"),
            ("past a lower layer's face", "kit-python/src/scans.cpp", '#include "core/src/table/scan_cursors.h"\n',
             "kit-python/src/scans.cpp:1: includes core/src/table/scan_cursors.h: "
             "core/src is behind its face: include core/include/ instead"),
            ("past a face from tests", "kit/tests/k_test.cpp", '#include "query/src/session/sql_session.h"\n',
             "kit/tests/k_test.cpp:1: includes query/src/session/sql_session.h: "
             "query/src is behind its face: include query/include/ instead"),
            ("past platform's face", "core/src/wal/w.cpp", '#include "platform/src/binary_codec.h"\n',
             "core/src/wal/w.cpp:1: includes platform/src/binary_codec.h: "
             "platform/src is behind its face: include platform/include/ instead"),
            ("a face reaching another layer", "core/include/values.h", '#include "platform/include/codec.h"\n',
             "core/include/values.h:1: includes platform/include/codec.h: "
             "a face includes only its own layer, not platform/include/"),
            ("a room including its own door", "core/src/commit/c.cpp", '#include "core/include/database.h"\n',
             "core/src/commit/c.cpp:1: includes core/include/database.h: core/src may not include its own face"),
            ("a face of a layer above", "query/src/q.cpp", '#include "kit/include/database.h"\n',
             "query/src/q.cpp:1: includes kit/include/database.h: kit is not beneath query"),
            ("tests reaching above", "platform/tests/a_test.cpp", '#include "core/include/values.h"\n',
             "platform/tests/a_test.cpp:1: includes core/include/values.h: core is not beneath platform"),
            ("angle brackets", "kit-core/src/k.cpp", '#  include <kit-python/src/gil.h>\n',
             "kit-core/src/k.cpp:1: includes kit-python/src/gil.h: kit-python is not beneath kit-core"),
            ("src reaching into its tests", "core/src/a.cpp", '#include "core/tests/fixture.h"\n',
             "core/src/a.cpp:1: includes core/tests/fixture.h: core/src may not include test code of core"),
            ("another layer's tests", "query/tests/q_test.cpp", '#include "core/tests/fixture.h"\n',
             "query/tests/q_test.cpp:1: includes core/tests/fixture.h: "
             "query/tests may not include test code of core"),
            ("up core's folder order", "core/src/wal/w.cpp", '#include "core/src/table/table_engine.h"\n',
             "core/src/wal/w.cpp:1: includes core/src/table/table_engine.h: "
             "core/src/table is above core/src/wal in CORE_FOLDER_ORDER"),
            ("core's top level reaching into a folder", "core/src/value.cpp", '#include "core/src/wal/wal.h"\n',
             "core/src/value.cpp:1: includes core/src/wal/wal.h: "
             "core/src/wal is above core/src/(top) in CORE_FOLDER_ORDER"),
            ("a core folder outside the order", "core/src/attic/a.cpp", '#include "core/src/value.h"\n',
             "core/src/attic/a.cpp:1: includes core/src/value.h: core/src/attic is not in CORE_FOLDER_ORDER"),
            ("a table-internal header outside the table", "core/src/commit/c.cpp",
             '#include "core/src/table/table_internals.h"\n',
             "core/src/commit/c.cpp:1: includes core/src/table/table_internals.h: "
             "core/src/table/table_internals.h is internal to core/src/table and core/tests/table"),
            ("a table-internal header in another folder's tests", "core/tests/commit/c_test.cpp",
             '#include "core/src/table/table_internals.h"\n',
             "core/tests/commit/c_test.cpp:1: includes core/src/table/table_internals.h: "
             "core/src/table/table_internals.h is internal to core/src/table and core/tests/table"),
            ("the result type without its wrapper", "core/src/a.h", '#pragma once\n#include <tl/expected.hpp>\n',
             "core/src/a.h:2: includes tl/expected.hpp: include platform/src/expected.h instead"),
        ]
        for what, path, text, expected in cases:
            with self.subTest(what):
                code, errors = run_check({path: text})
                self.assertEqual(code, 1)
                self.assertIn(expected, errors.splitlines())

    def test_relative_include_is_judged_by_where_it_lands(self):
        code, errors = run_check({
            "core/src/wal/a.cpp": '#include "../../../query/src/parser/parser.h"\n',
            "query/src/parser/parser.h": "#pragma once\n",
        })
        self.assertEqual(code, 1)
        self.assertIn("core/src/wal/a.cpp:1: includes query/src/parser/parser.h: query is not beneath core",
                      errors.splitlines())


if __name__ == "__main__":
    unittest.main()
