"""The work a Python program does through a Transaction beside Python's
sqlite3 doing the same in the same run, on the same constraints and indexes
(sqlite3 in WAL mode with synchronous=FULL on a file database):

(a) a ROWS-row five-column table: bulk insert_many_py in one transaction, a
    filter keeping a tenth, a tenth of the primary-key range, COUNT(*) with
    SUM(score) once a later commit sits beside the bulk rows;
(b) an application as a user would write it: users, projects and issues
    (foreign keys, a UNIQUE code, a CHECK), at each size of ISSUES: one
    insert + commit into issues and into a twin table without constraints,
    a filter + order + limit 10, one update + commit, one delete + commit,
    and an index added in a migration (CREATE INDEX on sqlite3).

Single writes report the median of WRITES (wall time, and for how ours grows
also CPU time); reads the best of REPEATS, the two sides taking turns.
Prints each side's milliseconds and the ratio sqlite3/ours (above 1 is
faster), and for single writes how the time at the largest size compares
with the smallest."""
import json
import os
import sqlite3
import statistics
import tempfile
import time

import rerazuder_kit_py as rz

ROWS = int(os.environ.get("RERAZUDER_BENCH_ROWS", "100000"))
ISSUES = [int(n) for n in os.environ.get("RERAZUDER_BENCH_ISSUES", "10000,50000").split(",")]
WRITES = max(1, int(os.environ.get("RERAZUDER_BENCH_WRITES", "21")))
REPEATS = max(1, int(os.environ.get("RERAZUDER_BENCH_REPEATS", "5")))


def column(column_id, name, storage, primary_key=False):
    return {"id": column_id, "name": name, "storage_type": storage, "application_type": storage,
            "nullable": not primary_key, "primary_key": primary_key, "default": None, "generated": False}


def table(table_id, name, columns, **extra):
    return {"id": table_id, "name": name, "columns": columns, "primary_key": [columns[0]["name"]], **extra}


ITEMS = table(1, "items", [column(1, "id", "int64", True), column(2, "name", "text"), column(3, "n", "int64"),
                          column(4, "score", "float64"), column(5, "tag", "text")])

ISSUE_COLUMNS = [column(1, "id", "int64", True), column(2, "project_id", "int64"), column(3, "code", "text"),
                 column(4, "title", "text"), column(5, "priority", "int64"), column(6, "status", "text")]
PRIORITY_INDEX = {"name": "issues_priority", "columns": ["priority"], "unique": False}


def app_tables(with_index):
    users = table(1, "users", [column(1, "id", "int64", True), column(2, "email", "text"), column(3, "name", "text")],
                  unique_constraints=[{"name": "users_email", "columns": ["email"]}])
    projects = table(2, "projects", [column(1, "id", "int64", True), column(2, "owner_id", "int64"),
                                     column(3, "name", "text")],
                     foreign_keys=[{"name": "projects_owner", "columns": ["owner_id"], "references_table": "users",
                                    "references_columns": ["id"]}])
    issues = table(3, "issues", ISSUE_COLUMNS,
                   foreign_keys=[{"name": "issues_project", "columns": ["project_id"],
                                  "references_table": "projects", "references_columns": ["id"]}],
                   unique_constraints=[{"name": "issues_code", "columns": ["code"]}],
                   check_constraints=[{"name": "issues_priority_range", "expr": "priority >= 1 AND priority <= 5"}],
                   indexes=[PRIORITY_INDEX] if with_index else [])
    notes = table(4, "notes", ISSUE_COLUMNS)
    return json.dumps({"tables": [users, projects, issues, notes]})


SQLITE_APP = [
    "CREATE TABLE users (id INTEGER PRIMARY KEY, email TEXT UNIQUE, name TEXT)",
    "CREATE TABLE projects (id INTEGER PRIMARY KEY, owner_id INTEGER REFERENCES users(id), name TEXT)",
    "CREATE TABLE issues (id INTEGER PRIMARY KEY, project_id INTEGER REFERENCES projects(id), code TEXT UNIQUE,"
    " title TEXT, priority INTEGER CHECK (priority >= 1 AND priority <= 5), status TEXT)",
    "CREATE TABLE notes (id INTEGER PRIMARY KEY, project_id INTEGER, code TEXT, title TEXT, priority INTEGER,"
    " status TEXT)",
]
STATUSES = ("open", "closed", "triage", "review")
USERS, PROJECTS = 200, 50


def timed(work):
    start = time.perf_counter()
    work()
    return time.perf_counter() - start


def best(ours, theirs):
    """Each side's best of REPEATS, the two taking turns, so that neither is
    always the one timed first after a wait (the caches it finds are the same)."""
    ours_s, theirs_s = [], []
    for _ in range(REPEATS):
        ours_s.append(timed(ours))
        theirs_s.append(timed(theirs))
    return min(ours_s), min(theirs_s)


def sqlite_connect(path, statements):
    connection = sqlite3.connect(path, isolation_level=None)
    connection.execute("PRAGMA journal_mode=WAL")
    connection.execute("PRAGMA synchronous=FULL")
    connection.execute("PRAGMA foreign_keys=ON")
    for statement in statements:
        connection.execute(statement)
    return connection


def sqlite_many(connection, sql, tuples):
    connection.execute("BEGIN")
    connection.executemany(sql, tuples)
    connection.execute("COMMIT")


def ours_many(db, name, dicts):
    txn = db.begin()
    txn.insert_many_py(name, dicts)
    txn.commit()


def ours_one(db, work):
    txn = db.begin()
    work(txn)
    txn.commit()


def sqlite_one(connection, sql, args):
    connection.execute("BEGIN")
    connection.execute(sql, args)
    connection.execute("COMMIT")


def median_of(works):
    """The median wall time of the works and the median process CPU time:
    a commit's wall time includes its fsync, which a loaded disk stretches
    whatever the table's size; its CPU time shows the work that grows."""
    walls, cpus = [], []
    for work in works:
        cpu = time.process_time()
        walls.append(timed(work))
        cpus.append(time.process_time() - cpu)
    return statistics.median(walls), statistics.median(cpus)


class Report:
    def __init__(self):
        self.single = {}
        print(f"{'operation':58} {'ours ms':>10} {'sqlite ms':>10} {'ratio':>7}")

    def row(self, name, ours_s, sqlite_s):
        print(f"{name:58} {ours_s * 1e3:10.3f} {sqlite_s * 1e3:10.3f} {sqlite_s / ours_s:7.3f}", flush=True)

    def single_row(self, name, ours, sqlite, single):
        """A single write: medians of wall and CPU time (median_of)."""
        self.row(name, ours[0], sqlite[0])
        self.single.setdefault(single, []).append(ours)

    def growth(self):
        for name, times in self.single.items():
            if len(times) > 1:
                (wall_0, cpu_0), (wall_1, cpu_1) = times[0], times[-1]
                print(f"{name}: ours at {ISSUES[-1]:,} / at {ISSUES[0]:,} = {wall_1 / wall_0:.2f} wall, "
                      f"{cpu_1 / cpu_0:.2f} cpu ({cpu_0 * 1e3:.3f} -> {cpu_1 * 1e3:.3f} ms)")


def five_columns(report, scratch):
    dicts = [{"id": i, "name": f"name-{i}", "n": i * 7919 % ROWS, "score": (i % 1000) / 8, "tag": STATUSES[i % 4]}
             for i in range(ROWS)]
    tuples = [(d["id"], d["name"], d["n"], d["score"], d["tag"]) for d in dicts]
    db = rz.Database.create(os.path.join(scratch, "items"), json.dumps({"tables": [ITEMS]}))
    connection = sqlite_connect(os.path.join(scratch, "items.sqlite"),
                                ["CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT, n INTEGER, score REAL, "
                                 "tag TEXT)"])
    ours_s = timed(lambda: ours_many(db, "items", dicts))
    sqlite_s = timed(lambda: sqlite_many(connection, "INSERT INTO items VALUES (?, ?, ?, ?, ?)", tuples))
    report.row(f"{ROWS:,} rows: bulk insert_many_py in one transaction", ours_s, sqlite_s)
    # A later commit beside the bulk rows.
    ours_one(db, lambda txn: txn.insert_many_py("items", [{"id": ROWS, "name": "late", "n": ROWS, "score": 1.0,
                                                          "tag": "open"}]))
    sqlite_one(connection, "INSERT INTO items VALUES (?, ?, ?, ?, ?)", (ROWS, "late", ROWS, 1.0, "open"))

    txn = db.begin()
    cut = ROWS // 10
    report.row(f"{ROWS:,} rows: select_py filter keeping ~10% (n < ...)",
               *best(lambda: txn.select_py("items", {"n": {"lt": cut}}),
                    lambda: connection.execute("SELECT * FROM items WHERE n < ?", (cut,)).fetchall()))
    low = ROWS // 3
    report.row(f"{ROWS:,} rows: 10% primary-key range",
               *best(lambda: txn.select_py("items", {"and": [{"id": {"gte": low}}, {"id": {"lt": low + cut}}]}),
                    lambda: connection.execute("SELECT * FROM items WHERE id >= ? AND id < ?",
                                               (low, low + cut)).fetchall()))
    aggregates = '[{"func": "count", "alias": "c"}, {"func": "sum", "column": "score", "alias": "s"}]'
    report.row(f"{ROWS:,} rows: aggregate COUNT(*), SUM(score)",
               *best(lambda: txn.aggregate("items", aggregates),
                    lambda: connection.execute("SELECT COUNT(*), SUM(score) FROM items").fetchall()))
    txn.rollback()
    db.close()
    connection.close()


def issue_row(i):
    return {"id": i, "project_id": 1 + i % PROJECTS, "code": f"ISS-{i:07d}", "title": f"issue {i * 7919 % 100003}",
            "priority": 1 + i % 5, "status": STATUSES[i % 4]}


def application(report, scratch, count):
    db = rz.Database.create(os.path.join(scratch, f"app{count}"), app_tables(False))
    connection = sqlite_connect(os.path.join(scratch, f"app{count}.sqlite"), SQLITE_APP)
    users = [{"id": i, "email": f"user{i}@example.com", "name": f"user {i}"} for i in range(1, USERS + 1)]
    projects = [{"id": i, "owner_id": 1 + i % USERS, "name": f"project {i}"} for i in range(1, PROJECTS + 1)]
    issues = [issue_row(i) for i in range(count)]
    for name, dicts in (("users", users), ("projects", projects), ("issues", issues), ("notes", issues)):
        ours_many(db, name, dicts)
        columns = list(dicts[0])
        sqlite_many(connection, f"INSERT INTO {name} ({', '.join(columns)}) VALUES ({', '.join('?' * len(columns))})",
                    [tuple(d[c] for c in columns) for d in dicts])
    # The single writes run against sqlite3's steady state, a WAL it reuses: a load past the auto-checkpoint
    # leaves it there, a smaller one would leave every commit growing the WAL file (an fdatasync twice as dear).
    connection.execute("PRAGMA wal_checkpoint(RESTART)")
    columns = ", ".join(ISSUE_COLUMNS_NAMES)
    places = ", ".join("?" * len(ISSUE_COLUMNS_NAMES))

    def inserts(name, first):
        rows = [issue_row(i) for i in range(first, first + WRITES)]
        ours_s = median_of([lambda r=r: ours_one(db, lambda txn: txn.insert(name, json.dumps(r))) for r in rows])
        sqlite_s = median_of([lambda r=r: sqlite_one(connection, f"INSERT INTO {name} ({columns}) VALUES ({places})",
                                                     tuple(r.values())) for r in rows])
        return ours_s, sqlite_s

    label = f"{count:,} issues"
    report.single_row(f"{label}: one insert + commit (UNIQUE code, FK, CHECK)", *inserts("issues", count),
                      single="insert (constraints)")
    report.single_row(f"{label}: one insert + commit, no constraint", *inserts("notes", count),
                      single="insert (plain)")

    txn = db.begin()
    report.row(f"{label}: select_py filter + order + limit 10",
               *best(lambda: txn.select_py("issues", {"status": "open"}, order="title", limit=10),
                    lambda: connection.execute("SELECT * FROM issues WHERE status = ? ORDER BY title LIMIT 10",
                                               ("open",)).fetchall()))
    txn.rollback()

    keys = [count * k // WRITES for k in range(WRITES)]
    report.single_row(f"{label}: one update + commit",
                      median_of([lambda k=k: ours_one(db, lambda txn: txn.update("issues", str(k),
                                                                                  '{"status": "closed"}'))
                                 for k in keys]),
                      median_of([lambda k=k: sqlite_one(connection, "UPDATE issues SET status = ? WHERE id = ?",
                                                        ("closed", k)) for k in keys]),
                      single="update")
    report.single_row(f"{label}: one delete + commit",
                      median_of([lambda k=k: ours_one(db, lambda txn: txn.delete("issues", str(k + 1))) for k in keys]),
                      median_of([lambda k=k: sqlite_one(connection, "DELETE FROM issues WHERE id = ?", (k + 1,))
                                 for k in keys]),
                      single="delete")

    def ours_add_index():
        db.set_schema(app_tables(True))
        db.migrate(json.dumps([{"version": 1, "name": "issues_priority",
                                "ops": [{"add_index": {"table": "issues", "index": "issues_priority"}}]}]))

    report.row(f"{label}: add_index in a migration", timed(ours_add_index),
               timed(lambda: connection.execute("CREATE INDEX issues_priority ON issues (priority)")))
    db.close()
    connection.close()


ISSUE_COLUMNS_NAMES = [c["name"] for c in ISSUE_COLUMNS]


def main():
    report = Report()
    with tempfile.TemporaryDirectory() as scratch:
        five_columns(report, scratch)
        for count in ISSUES:
            application(report, scratch, count)
    report.growth()


if __name__ == "__main__":
    main()
