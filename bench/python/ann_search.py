"""Nearest-neighbour search through the Python module beside hnswlib in the
same run, one thread each, on the same vectors: ROWS unit vectors of DIM
components, random and clustered (CLUSTERS Gaussian clusters), QUERIES
queries drawn the same way, exact top-10 by brute force as the truth.

Ours is a table with an `embedding` column and an `ann` index ("dense",
M 16, the given ef_construction), its rows committed in one transaction
(RERAZUDER_BENCH_ANN_BATCH rows per transaction when set); a search is
one `ann_search` call with k 10. The ef sweep goes through `set_schema`
(`ann_ef_search`) on the open database. hnswlib is queried one query per
call too, so both sides pay one Python call per search.

Printed per set: recall@10 and queries/s per ef for both, the QPS ratio
(ours / hnswlib, above 1 is faster) at equal recall 0.90 / 0.95 / 0.99
(each side's QPS interpolated at that recall; "-" when a side never reaches
it), the best recall, and the build-time ratio (hnswlib / ours, above 1 is
faster). Also the online build (`start_create_index`) of the same index on
the random set, timed."""
import json
import os
import sys
import tempfile
import time

import numpy as np

import hnswlib
import rerazuder_kit_py as rz

ROWS = int(os.environ.get("RERAZUDER_BENCH_ANN_ROWS", "100000"))
DIM = int(os.environ.get("RERAZUDER_BENCH_ANN_DIM", "64"))
QUERIES = int(os.environ.get("RERAZUDER_BENCH_ANN_QUERIES", "500"))
CLUSTERS = int(os.environ.get("RERAZUDER_BENCH_ANN_CLUSTERS", "100"))
EF_CONSTRUCTION = [int(x) for x in os.environ.get("RERAZUDER_BENCH_ANN_EFC", "64,200").split(",")]
# Rows per committed transaction; all in one by default, so that the build
# timed is one graph's, as hnswlib's is.
BATCH = int(os.environ.get("RERAZUDER_BENCH_ANN_BATCH", "0")) or ROWS
M = 16
K = 10
# Up to where both sides pass 0.95 on random vectors (hnswlib's graph at
# ef_construction 64 needs an ef beyond 512 there); the same values for both.
SWEEP = (10, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024)
TARGETS = (0.90, 0.95, 0.99)


def column(column_id, name, storage, primary_key=False, **extra):
    c = {"id": column_id, "name": name, "storage_type": storage, "application_type": storage,
         "nullable": not primary_key, "primary_key": primary_key, "default": None, "generated": False}
    c.update(extra)
    return c


def ann_index(ef_construction, ef_search):
    return {"name": "embedding_ann", "columns": ["embedding"], "unique": False, "kind": "ann",
            "ann_quantization": "dense", "ann_m": M, "ann_ef_construction": ef_construction,
            "ann_ef_search": ef_search}


def schema(indexes):
    return json.dumps({"tables": [{
        "id": 1, "name": "vectors",
        "columns": [column(1, "id", "int64", True), column(2, "embedding", "embedding", embedding_dim=DIM)],
        "primary_key": ["id"], "indexes": indexes,
    }]})


def unit(rows):
    return (rows / np.linalg.norm(rows, axis=1, keepdims=True)).astype(np.float32)


def random_set(rng):
    return unit(rng.standard_normal((ROWS, DIM))), unit(rng.standard_normal((QUERIES, DIM)))


def clustered_set(rng):
    centres = unit(rng.standard_normal((CLUSTERS, DIM)))
    spread = 0.3 / np.sqrt(DIM)

    def draw(count):
        which = rng.integers(0, CLUSTERS, count)
        return unit(centres[which] + spread * rng.standard_normal((count, DIM)))

    return draw(ROWS), draw(QUERIES)


def exact_top(base, queries):
    truth = []
    for start in range(0, len(queries), 100):
        scores = queries[start:start + 100] @ base.T
        top = np.argpartition(-scores, K, axis=1)[:, :K]
        truth.extend(set(int(x) for x in row) for row in top)
    return truth


def recall(found, truth):
    return sum(len(set(f) & t) for f, t in zip(found, truth)) / (K * len(truth))


def timed(work):
    start = time.perf_counter()
    out = work()
    return time.perf_counter() - start, out


def load(db, base):
    for start in range(0, len(base), BATCH):
        txn = db.begin()
        txn.insert_many_py("vectors", [{"id": i, "embedding": base[i].tolist()}
                                       for i in range(start, min(len(base), start + BATCH))])
        txn.commit()


def ours_sweep(scratch, name, base, queries, truth, ef_construction):
    db = rz.Database.create(os.path.join(scratch, name), schema([ann_index(ef_construction, SWEEP[0])]))
    build_s, _ = timed(lambda: load(db, base))
    query_lists = [q.tolist() for q in queries]
    points = []
    for ef in SWEEP:
        db.set_schema(schema([ann_index(ef_construction, ef)]))
        txn = db.begin()
        search = txn.ann_search
        seconds, answers = timed(lambda: [search("vectors", "embedding", q, K) for q in query_lists])
        txn.rollback()
        found = [[json.loads(row)["id"] for row in answer] for answer in answers]
        points.append((ef, recall(found, truth), len(queries) / seconds))
    db.close()
    return build_s, points


def hnswlib_sweep(base, queries, truth, ef_construction):
    index = hnswlib.Index(space="cosine", dim=DIM)
    index.set_num_threads(1)

    def build():
        index.init_index(max_elements=len(base), M=M, ef_construction=ef_construction, random_seed=100)
        index.add_items(base, np.arange(len(base)), num_threads=1)

    build_s, _ = timed(build)
    points = []
    for ef in SWEEP:
        index.set_ef(ef)
        seconds, answers = timed(lambda: [index.knn_query(q, k=K, num_threads=1)[0][0] for q in queries])
        found = [[int(x) for x in row] for row in answers]
        points.append((ef, recall(found, truth), len(queries) / seconds))
    return build_s, points


def qps_at(points, target):
    """The QPS at `target` recall, interpolated between the sweep's points
    on either side; None when no point reaches it."""
    ordered = sorted(points, key=lambda p: p[1])
    previous = None
    for _, r, qps in ordered:
        if r >= target:
            if previous is None or previous[0] >= r:
                return qps
            fraction = (target - previous[0]) / (r - previous[0])
            return previous[1] + fraction * (qps - previous[1])
        previous = (r, qps)
    return None


def show(label, ours, theirs):
    (ours_build, ours_points), (their_build, their_points) = ours, theirs
    print(f"\n{label}")
    print(f"{'ef':>5} {'ours recall':>12} {'ours q/s':>10} {'hnswlib recall':>15} {'hnswlib q/s':>12}")
    for (ef, r, q), (_, hr, hq) in zip(ours_points, their_points):
        print(f"{ef:>5} {r:>12.4f} {q:>10,.0f} {hr:>15.4f} {hq:>12,.0f}")
    ratios = []
    for target in TARGETS:
        a, b = qps_at(ours_points, target), qps_at(their_points, target)
        ratios.append("-" if a is None or b is None else f"{a / b:.2f}")
    print(f"QPS ratio ours/hnswlib at recall {' / '.join(f'{t:.2f}' for t in TARGETS)}: {' / '.join(ratios)}")
    at64 = {ef: r for ef, r, _ in ours_points}.get(64)
    print(f"best recall: ours {max(p[1] for p in ours_points):.4f} (ef 64: {at64:.4f}), "
          f"hnswlib {max(p[1] for p in their_points):.4f}")
    print(f"build: ours {ours_build:.1f} s, hnswlib {their_build:.1f} s, ratio hnswlib/ours "
          f"{their_build / ours_build:.2f}")


def online_build(scratch, base, ef_construction):
    db = rz.Database.create(os.path.join(scratch, "online"), schema([]))
    load(db, base)

    def build():
        job = db.start_create_index("vectors", json.dumps(ann_index(ef_construction, 64)))
        return json.loads(db.wait_index_build(job))

    seconds, done = timed(build)
    db.close()
    detail = done.get("error") or ""
    print(f"\nonline build of the index over {len(base):,} rows: {done['state']} in {seconds:.1f} s {detail}")


def main():
    rng = np.random.default_rng(7)
    sets = {"random": random_set(rng), "clustered": clustered_set(rng)}
    print(f"{ROWS:,} x {DIM} unit vectors, {QUERIES} queries, recall@{K}, M {M}, one thread")
    with tempfile.TemporaryDirectory() as scratch:
        for name, (base, queries) in sets.items():
            truth = exact_top(base, queries)
            for ef_construction in EF_CONSTRUCTION:
                ours = ours_sweep(scratch, f"{name}-{ef_construction}", base, queries, truth, ef_construction)
                theirs = hnswlib_sweep(base, queries, truth, ef_construction)
                show(f"{name} vectors, ef_construction {ef_construction}", ours, theirs)
        online_build(scratch, sets["random"][0], EF_CONSTRUCTION[0])
    sys.stdout.flush()


if __name__ == "__main__":
    main()
