"""The hnswlib side of the nearest-neighbour benchmark: reads the vectors,
queries and exact answers the C++ side wrote, builds a single-threaded
index (space "cosine", M 16, ef_construction 64) and writes the first
ef_search of the sweep reaching recall@10 >= 0.95 to hnswlib.txt."""

import sys
import time

import hnswlib
import numpy as np

DIM = 128
SWEEP = (16, 32, 64, 128, 256, 512)


def main(directory):
    base = np.fromfile(directory + "/base.f32", dtype=np.float32).reshape(-1, DIM)
    queries = np.fromfile(directory + "/queries.f32", dtype=np.float32).reshape(-1, DIM)
    with open(directory + "/truth.txt") as f:
        truth = [set(int(x) for x in line.split()) for line in f]

    index = hnswlib.Index(space="cosine", dim=DIM)
    index.set_num_threads(1)
    start = time.perf_counter()
    index.init_index(max_elements=len(base), M=16, ef_construction=64, random_seed=100)
    index.add_items(base, np.arange(len(base)), num_threads=1)
    build = time.perf_counter() - start

    result = None
    for ef in SWEEP:
        index.set_ef(ef)
        start = time.perf_counter()
        labels, _ = index.knn_query(queries, k=10, num_threads=1)
        found = list(labels)
        qps = len(queries) / (time.perf_counter() - start)
        hit = sum(len(truth[i] & set(int(x) for x in row)) for i, row in enumerate(found))
        result = (ef, hit / (10.0 * len(queries)), qps, build)
        if result[1] >= 0.95:
            break
    with open(directory + "/hnswlib.txt", "w") as f:
        f.write("%d %.6f %.3f %.3f\n" % result)


if __name__ == "__main__":
    main(sys.argv[1])
