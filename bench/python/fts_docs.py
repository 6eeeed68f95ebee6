"""Full-text search beside SQLite's FTS5 in the same run: 100,000 short ASCII
documents (fixed seed, 8 to 12 words each drawn from 5,000) in an fts_docs
table and in an FTS5 table, then 300 one- and two-word queries on each side
(every query a new text on ours; one prepared statement on SQLite's). The
doc ids of every query are checked to agree. Prints ms per query and the
ratio SQLite time / ours (higher is better), and the same for queries that
find nothing, the cost of a statement alone."""
import os
import random
import sqlite3
import string
import tempfile
import time

import rerazuder_kit_py as rz

DOCS = 100_000
VOCABULARY = 5_000
QUERIES = 300
BATCH = 10_000


def words(rng):
    seen = set()
    while len(seen) < VOCABULARY:
        seen.add("".join(rng.choice(string.ascii_lowercase) for _ in range(rng.randint(3, 8))))
    return sorted(seen)


def main():
    rng = random.Random(20270101)
    vocabulary = words(rng)
    documents = [" ".join(rng.choice(vocabulary) for _ in range(rng.randint(8, 12))) for _ in range(DOCS)]
    # Distinct texts, so no answer on our side comes from the result cache.
    queries = []
    while len(queries) < QUERIES:
        if len(queries) % 2 == 0:
            query = rng.choice(vocabulary)
        else:
            # Two words of one document, so the conjunction finds something.
            query = " ".join(rng.sample(documents[rng.randrange(DOCS)].split(), 2))
        if query not in queries:
            queries.append(query)

    with tempfile.TemporaryDirectory() as scratch:
        db = rz.Database.create(os.path.join(scratch, "db"), '{"tables": []}')
        db.sql_rows("CREATE VIRTUAL TABLE d USING fts_docs(tokenizer=unicode61)")
        start = time.perf_counter()
        for first in range(0, DOCS, BATCH):
            values = ", ".join(f"({n + 1}, '{documents[n]}')" for n in range(first, min(first + BATCH, DOCS)))
            db.sql_rows(f"INSERT INTO d (doc_id, text) VALUES {values}")
        ours_load = time.perf_counter() - start

        lite = sqlite3.connect(":memory:")
        start = time.perf_counter()
        lite.execute("CREATE VIRTUAL TABLE f USING fts5(text)")
        lite.executemany("INSERT INTO f (rowid, text) VALUES (?, ?)", ((n + 1, t) for n, t in enumerate(documents)))
        theirs_load = time.perf_counter() - start

        # The floor: statements that find nothing (words outside the
        # vocabulary), so no row is scored or returned.
        start = time.perf_counter()
        for i in range(QUERIES):
            assert db.sql_rows(f"SELECT doc_id FROM d WHERE query = 'absent{i}'") == []
        ours_floor = time.perf_counter() - start
        start = time.perf_counter()
        for i in range(QUERIES):
            assert lite.execute("SELECT rowid FROM f WHERE f MATCH ? ORDER BY rowid", (f"absent{i}",)).fetchall() == []
        theirs_floor = time.perf_counter() - start

        start = time.perf_counter()
        ours = [[r["doc_id"] for r in db.sql_rows(f"SELECT doc_id FROM d WHERE query = '{q}'")] for q in queries]
        ours_time = time.perf_counter() - start
        start = time.perf_counter()
        theirs = [[r[0] for r in lite.execute("SELECT rowid FROM f WHERE f MATCH ? ORDER BY rowid", (q,))]
                  for q in queries]
        theirs_time = time.perf_counter() - start
        for q, a, b in zip(queries, ours, theirs):
            assert a == b, (q, a[:10], b[:10])
        matches = sum(len(a) for a in ours)

        print(f"load {DOCS:,} documents     ours {ours_load:8.2f} s   sqlite {theirs_load:8.2f} s")
        print(f"{QUERIES} queries finding nothing  ours {ours_floor / QUERIES * 1e3:8.4f} ms"
              f"  sqlite {theirs_floor / QUERIES * 1e3:8.4f} ms  ratio {theirs_floor / ours_floor:6.3f}")
        print(f"{QUERIES} queries ({matches:,} matches)  ours {ours_time / QUERIES * 1e3:8.4f} ms"
              f"  sqlite {theirs_time / QUERIES * 1e3:8.4f} ms  ratio {theirs_time / ours_time:6.3f}")
        db.close()


if __name__ == "__main__":
    main()
