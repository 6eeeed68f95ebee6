"""Opens and a transaction's memory, beside Python's sqlite3 doing the same in
the same run, on the transaction bench's table (an integer key, a text, an
integer):
- open + first point read in this process, of a small database (1,000 rows)
  and of one of ROWS rows (1M by default) after a clean close;
- open + first point read after a crash: a child process loads ROWS rows in
  transactions of 10,000 and ends with os._exit, closing nothing; each side's
  rows are in its log and in what its own checkpoints moved out of it while
  loading (the engine's load-and-open bench, bench/engine_load_open_bench.cpp,
  replays rows only in the log); each open is of a fresh copy of what the
  crash left;
- the peak resident memory rise of one transaction of MEMORY_ROWS rows (100k
  by default), staged and committed, in a fresh process each side, beside the
  log bytes a row of ours takes (the rows' encoded size); and, of ours
  alone, what the transaction itself holds: the resident rise while its rows
  are staged once the returned rows are dropped, and the peak rise of its
  commit over that, each against the same encoded size.
ROUNDS opens each side, alternated; medians. Ratios are ours/SQLite speed
(SQLite's time over ours; above 1 is faster) and, for memory, ours/SQLite
rise and our rise over the encoded size."""
import os
import shutil
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time

from transaction_rows import SCHEMA

ROWS = int(os.environ.get("RERAZUDER_BENCH_ROWS", "1000000"))
MEMORY_ROWS = int(os.environ.get("RERAZUDER_BENCH_MEMORY_ROWS", "100000"))
ROUNDS = max(1, int(os.environ.get("RERAZUDER_BENCH_ROUNDS", "7")))
PER_COMMIT = 10_000


def dicts(first, last):
    return [{"id": i, "name": f"name-{i}", "n": i * 7} for i in range(first, last + 1)]


def ours_load(path, rows, close):
    import rerazuder_kit_py as rz
    db = rz.Database.create(path, SCHEMA)
    for first in range(1, rows + 1, PER_COMMIT):
        txn = db.begin()
        txn.insert_many_py("items", dicts(first, min(rows, first + PER_COMMIT - 1)))
        txn.commit()
    if close:
        db.close()


def sqlite_load(path, rows, close):
    connection = sqlite3.connect(path, isolation_level=None)
    connection.execute("PRAGMA journal_mode=WAL")
    connection.execute("PRAGMA synchronous=FULL")
    connection.execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, n INTEGER)")
    for first in range(1, rows + 1, PER_COMMIT):
        connection.execute("BEGIN")
        connection.executemany("INSERT INTO items VALUES (?, ?, ?)",
                               [(d["id"], d["name"], d["n"]) for d in dicts(first, min(rows, first + PER_COMMIT - 1))])
        connection.execute("COMMIT")
    if close:
        connection.close()


def ours_open_read(path, key):
    import rerazuder_kit_py as rz
    start = time.perf_counter()
    db = rz.Database.open(path)
    txn = db.begin()
    found = txn.get_by_pk("items", str(key)) is not None
    elapsed = time.perf_counter() - start
    txn.rollback()
    db.close()
    if not found:
        raise SystemExit(f"ours: key {key} not found")
    return elapsed


def sqlite_open_read(path, key):
    start = time.perf_counter()
    connection = sqlite3.connect(path)
    found = connection.execute("SELECT id, name, n FROM items WHERE id = ?", (key,)).fetchone() is not None
    elapsed = time.perf_counter() - start
    connection.close()
    if not found:
        raise SystemExit(f"sqlite: key {key} not found")
    return elapsed


def copy_of(path):
    copy = path + "-copy"
    if os.path.isdir(copy):
        shutil.rmtree(copy)
    if os.path.isdir(path):
        shutil.copytree(path, copy)
        return copy
    os.makedirs(copy)
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            shutil.copy(path + suffix, os.path.join(copy, "db" + suffix))
    return os.path.join(copy, "db")


def remove_copy(path):
    shutil.rmtree(path + "-copy", ignore_errors=True)


def report(what, ours_s, lite_s):
    o, s = statistics.median(ours_s) * 1000, statistics.median(lite_s) * 1000
    print(f"{what:46} ours {o:9.2f} ms  sqlite {s:7.2f} ms  ours/sqlite (speed) {s / o:6.3f}")


def alternated(ours, lite):
    ours_s, lite_s = [], []
    for _ in range(ROUNDS):
        ours_s.append(ours())
        lite_s.append(lite())
    return ours_s, lite_s


def crashing_child(kind, path, rows):
    """Run in the child: the load, then an exit that closes nothing."""
    (ours_load if kind == "ours" else sqlite_load)(path, rows, close=False)
    sys.stdout.flush()
    os._exit(0)


def memory_child(kind, path, rows):
    """Run in the child: the rise of peak resident memory over one
    transaction of `rows` rows, in bytes, and the log bytes it wrote."""
    import rerazuder_kit_py as rz
    rows_in = dicts(1, rows)
    if kind == "ours":
        db = rz.Database.create(path, SCHEMA)
        log_before = log_bytes(path)
    else:
        connection = sqlite3.connect(path, isolation_level=None)
        connection.execute("PRAGMA journal_mode=WAL")
        connection.execute("PRAGMA synchronous=FULL")
        connection.execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, n INTEGER)")
        tuples = [(d["id"], d["name"], d["n"]) for d in rows_in]
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    before = status_kib("VmRSS")
    if kind == "ours":
        txn = db.begin()
        txn.insert_many_py("items", rows_in)
        txn.commit()
        logged = log_bytes(path) - log_before
    else:
        connection.execute("BEGIN")
        connection.executemany("INSERT INTO items VALUES (?, ?, ?)", tuples)
        connection.execute("COMMIT")
        logged = 0
    print(f"{(status_kib('VmHWM') - before) * 1024} {logged}")
    sys.stdout.flush()
    os._exit(0)


def staged_child(path, rows):
    """Run in the child: the resident rise one staged transaction of `rows`
    rows holds once the rows insert_many_py returned are dropped, the peak
    rise of its commit over what was resident before it, and the log bytes
    it wrote, in bytes."""
    import ctypes
    import gc
    import rerazuder_kit_py as rz
    libc = ctypes.CDLL("libc.so.6")
    rows_in = dicts(1, rows)
    db = rz.Database.create(path, SCHEMA)
    log_before = log_bytes(path)
    gc.collect()
    libc.malloc_trim(0)
    before = status_kib("VmRSS")
    txn = db.begin()
    returned = txn.insert_many_py("items", rows_in)
    del returned
    gc.collect()
    # Memory the returned rows took goes back to the system, so what stays
    # resident is the transaction's.
    libc.malloc_trim(0)
    staged = status_kib("VmRSS")
    with open("/proc/self/clear_refs", "w") as refs:
        refs.write("5")
    txn.commit()
    commit_peak = status_kib("VmHWM")
    logged = log_bytes(path) - log_before
    print(f"{(staged - before) * 1024} {(commit_peak - staged) * 1024} {logged}")
    sys.stdout.flush()
    os._exit(0)


def status_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def log_bytes(root):
    total = 0
    for directory, _, files in os.walk(os.path.join(root, "_wal")):
        total += sum(os.path.getsize(os.path.join(directory, f)) for f in files)
    return total


def child(*args):
    out = subprocess.run([sys.executable, __file__, *map(str, args)], capture_output=True, text=True)
    if out.returncode != 0:
        raise SystemExit(f"child {args[0]} failed: {out.stderr}")
    return out.stdout


def main():
    scratch = tempfile.mkdtemp(prefix="rerazuder-open-")
    try:
        small_ours, small_lite = os.path.join(scratch, "small"), os.path.join(scratch, "small.db")
        ours_load(small_ours, 1000, close=True)
        sqlite_load(small_lite, 1000, close=True)
        report("open + first point read, 1,000 rows", *alternated(lambda: ours_open_read(small_ours, 501),
                                                                 lambda: sqlite_open_read(small_lite, 501)))

        key = ROWS // 2 + 1
        big_ours, big_lite = os.path.join(scratch, "big"), os.path.join(scratch, "big.db")
        ours_load(big_ours, ROWS, close=True)
        sqlite_load(big_lite, ROWS, close=True)
        report(f"open + first read, {ROWS:,} rows, clean close", *alternated(
            lambda: ours_open_read(big_ours, key), lambda: sqlite_open_read(big_lite, key)))
        shutil.rmtree(big_ours)
        os.remove(big_lite)

        crash_ours, crash_lite = os.path.join(scratch, "crash"), os.path.join(scratch, "crash.db")
        child("crash", "ours", crash_ours, ROWS)
        child("crash", "sqlite", crash_lite, ROWS)

        def ours_crash():
            seconds = ours_open_read(copy_of(crash_ours), key)
            remove_copy(crash_ours)
            return seconds

        def lite_crash():
            seconds = sqlite_open_read(copy_of(crash_lite), key)
            remove_copy(crash_lite)
            return seconds

        report(f"open + first read after a crash, {ROWS:,} rows", *alternated(ours_crash, lite_crash))

        ours_rise, logged = map(int, child("memory", "ours", os.path.join(scratch, "memory"), MEMORY_ROWS).split())
        lite_rise, _ = map(int, child("memory", "sqlite", os.path.join(scratch, "memory.db"), MEMORY_ROWS).split())
        print(f"peak memory rise, one {MEMORY_ROWS:,}-row transaction  ours {ours_rise / 2**20:7.1f} MiB  "
              f"sqlite {lite_rise / 2**20:6.1f} MiB  ours/sqlite {ours_rise / max(lite_rise, 1):6.2f}  "
              f"ours {ours_rise / MEMORY_ROWS:6.1f} B/row, log {logged / MEMORY_ROWS:5.1f} B/row, "
              f"rise/encoded {ours_rise / max(logged, 1):5.2f}")
        held, commit_rise, logged = map(int, child("staged", os.path.join(scratch, "staged"), MEMORY_ROWS).split())
        print(f"ours alone, one {MEMORY_ROWS:,}-row transaction, returned rows dropped  "
              f"staged {held / MEMORY_ROWS:6.1f} B/row, staged/encoded {held / max(logged, 1):5.2f}  "
              f"commit peak {commit_rise / MEMORY_ROWS:6.1f} B/row, commit/encoded {commit_rise / max(logged, 1):5.2f}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "crash":
        crashing_child(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif len(sys.argv) == 5 and sys.argv[1] == "memory":
        memory_child(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif len(sys.argv) == 4 and sys.argv[1] == "staged":
        staged_child(sys.argv[2], int(sys.argv[3]))
    else:
        main()
