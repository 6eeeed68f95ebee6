// Nearest-neighbour benchmark of the dense HNSW graph against hnswlib, run
// as a black box by python3 over the same files. Writes the seeded vectors
// and queries once, computes the exact top 10 (cosine, ties by row id) by
// brute force, then for each side takes the smallest ef_search of a fixed
// sweep that reaches recall@10 >= 0.95 and prints recall, queries/s and
// build time.
//
//   rerazuder_ann_bench <work directory> <hnswlib script> [python interpreter]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/src/index/ann/hnsw.h"

namespace {

using rerazuder::core::index::DenseHnsw;
using rerazuder::core::index::cosine_distance;
using rerazuder::core::index::total_less;

constexpr std::size_t kDim = 128;
constexpr std::size_t kBase = 100000;
constexpr std::size_t kQueries = 1000;
constexpr std::size_t kCentres = 1000;
constexpr std::size_t kTop = 10;
// Spread of a vector around its centre, per component (the centres' own
// components are standard normal): clusters that overlap. Tighter clusters
// leave the graph, whose neighbours are chosen by distance alone, without
// links between them, and a search then stays in the cluster it reaches.
#ifndef ANN_BENCH_SPREAD
#define ANN_BENCH_SPREAD 1.5f
#endif
constexpr float kSpread = ANN_BENCH_SPREAD;
constexpr uint64_t kM = 16;
constexpr uint64_t kEfConstruction = 64;
constexpr uint64_t kSweep[] = {16, 32, 64, 128, 256, 512};

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<float> clustered(std::mt19937_64& rng, const std::vector<float>& centres, std::size_t count) {
    std::uniform_int_distribution<std::size_t> pick(0, kCentres - 1);
    std::normal_distribution<float> noise(0.0f, kSpread);
    std::vector<float> out(count * kDim);
    for (std::size_t i = 0; i < count; ++i) {
        const float* c = centres.data() + pick(rng) * kDim;
        for (std::size_t j = 0; j < kDim; ++j) out[i * kDim + j] = c[j] + noise(rng);
    }
    return out;
}

void write_floats(const std::string& path, const std::vector<float>& values) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(float)));
}

double recall(const std::vector<std::vector<uint64_t>>& found, const std::vector<std::vector<uint64_t>>& truth) {
    std::size_t hit = 0;
    for (std::size_t q = 0; q < truth.size(); ++q) {
        for (uint64_t id : found[q]) hit += std::count(truth[q].begin(), truth[q].end(), id);
    }
    return static_cast<double>(hit) / static_cast<double>(truth.size() * kTop);
}

struct Side {
    double recall = 0;
    double qps = 0;
    double build_seconds = 0;
    uint64_t ef = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <work directory> <hnswlib script>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::mt19937_64 rng(20261219);
    std::normal_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> centres(kCentres * kDim);
    for (float& x : centres) x = unit(rng);
    const std::vector<float> base = clustered(rng, centres, kBase);
    const std::vector<float> queries = clustered(rng, centres, kQueries);
    write_floats(dir + "/base.f32", base);
    write_floats(dir + "/queries.f32", queries);

    auto vec = [](const std::vector<float>& all, std::size_t i) {
        return std::span<const float>(all.data() + i * kDim, kDim);
    };

    // Exact top 10 by brute force.
    std::vector<std::vector<uint64_t>> truth(kQueries);
    auto brute_start = Clock::now();
    std::vector<std::pair<float, uint64_t>> scored(kBase);
    for (std::size_t q = 0; q < kQueries; ++q) {
        for (std::size_t i = 0; i < kBase; ++i) scored[i] = {cosine_distance(vec(queries, q), vec(base, i)), i};
        std::partial_sort(scored.begin(), scored.begin() + kTop, scored.end(), [](const auto& a, const auto& b) {
            return total_less(a.first, b.first) || (!total_less(b.first, a.first) && a.second < b.second);
        });
        for (std::size_t t = 0; t < kTop; ++t) truth[q].push_back(scored[t].second);
    }
    const double brute_qps = kQueries / seconds_since(brute_start);
    {
        std::ofstream out(dir + "/truth.txt");
        for (const auto& row : truth) {
            for (uint64_t id : row) out << id << ' ';
            out << '\n';
        }
    }

    Side ours;
    auto build_start = Clock::now();
    DenseHnsw graph(kDim, kM, kEfConstruction);
    for (std::size_t i = 0; i < kBase; ++i) graph.insert(vec(base, i), i);
    ours.build_seconds = seconds_since(build_start);
    for (uint64_t ef : kSweep) {
        std::vector<std::vector<uint64_t>> found(kQueries);
        auto start = Clock::now();
        for (std::size_t q = 0; q < kQueries; ++q) {
            auto hits = graph.search(vec(queries, q), kTop, ef, nullptr, true);
            for (const auto& [row, d] : *hits) found[q].push_back(row);
        }
        const double qps = kQueries / seconds_since(start);
        ours = Side{recall(found, truth), qps, ours.build_seconds, ef};
        std::printf("rerazuder ef %llu: recall@10 %.4f, %.1f queries/s\n", static_cast<unsigned long long>(ef),
                    ours.recall, qps);
        if (ours.recall >= 0.95) break;
    }

    const std::string python = argc > 3 ? argv[3] : "python3";
    const std::string command = python + " " + std::string(argv[2]) + " " + dir;
    Side theirs;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(dir + "/hnswlib.txt");
        in >> theirs.ef >> theirs.recall >> theirs.qps >> theirs.build_seconds;
    } else {
        std::fprintf(stderr, "hnswlib side failed\n");
    }

    std::printf("%-12s %8s %10s %12s %10s\n", "", "ef", "recall@10", "queries/s", "build s");
    std::printf("%-12s %8llu %10.4f %12.1f %10.2f\n", "rerazuder", static_cast<unsigned long long>(ours.ef), ours.recall,
                ours.qps, ours.build_seconds);
    std::printf("%-12s %8llu %10.4f %12.1f %10.2f\n", "hnswlib", static_cast<unsigned long long>(theirs.ef),
                theirs.recall, theirs.qps, theirs.build_seconds);
    std::printf("%-12s %8s %10.4f %12.1f %10.2f\n", "brute force", "-", 1.0, brute_qps, 0.0);
    if (theirs.qps > 0) std::printf("ours / hnswlib queries/s: %.2fx\n", ours.qps / theirs.qps);
    return 0;
}
