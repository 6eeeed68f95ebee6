#include "core/src/index/ann/ann_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "core/src/index/ann/checkpoint.h"
#include "core/src/index/vector_math.h"
#include "platform/include/expected.h"

namespace rerazuder::core::index {
namespace {

struct Config {
    const char* name;
    AnnOptions options;
};

AnnOptions with(AnnAlgorithm algorithm, AnnQuantization quantization) {
    AnnOptions o;
    o.algorithm = algorithm;
    o.quantization = quantization;
    return o;
}

std::vector<Config> configs() {
    AnnOptions ivf = with(AnnAlgorithm::Ivf, AnnQuantization::dense());
    ivf.ivf = IvfOptions{4, 4, 256};
    return {
        {"binary-sign hnsw", AnnOptions{}},
        {"dense hnsw", with(AnnAlgorithm::Hnsw, AnnQuantization::dense())},
        {"product", with(AnnAlgorithm::Hnsw, AnnQuantization::product(2, 8))},
        {"diskann", with(AnnAlgorithm::DiskAnn, AnnQuantization::dense())},
        {"ivf", ivf},
    };
}

AnnIndex make_index(const AnnOptions& o, uint64_t dimension = 4) {
    return AnnIndex(dimension, o.m, o.ef_construction, o.ef_search, o);
}

std::vector<float> random_vector(std::mt19937& rng, std::size_t dim = 4) {
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(dim);
    for (float& x : v) x = u(rng);
    return v;
}

// The distance of a hit whatever its kind.
double distance_of(const ScoredHit& hit) {
    return hit.score.kind() == RawScoreKind::AnnHammingDistance ? hit.score.hamming() : hit.score.as_f32();
}

TEST(AnnIndexSemantics, FourDimensionIndexOfEveryBackend) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (const Config& c : configs()) {
        SCOPED_TRACE(c.name);
        AnnIndex index = make_index(c.options);
        index.insert(std::vector<float>{1, 2, 3}, 1);
        index.insert(std::vector<float>{1, nan, 3, 4}, 2);
        EXPECT_EQ(index.vector_count(), 0u);
        EXPECT_TRUE(index.is_empty());

        auto empty = index.search(std::vector<float>{1, 1, 1, 1}, 5, nullptr);
        ASSERT_TRUE(empty.has_value());
        EXPECT_TRUE(empty->empty());

        const struct {
            std::vector<float> query;
            const char* message;
        } refusals[] = {{{1, 2, 3}, "embedding dimension must be 4, got 3"},
                        {{1, inf, 3, 4}, "embedding values must be finite"},
                        {{1, nan, 3, 4}, "embedding values must be finite"}};
        for (const auto& r : refusals) {
            auto refused = index.search(r.query, 5, nullptr);
            ASSERT_FALSE(refused.has_value());
            EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidArgument);
            EXPECT_EQ(refused.error().text(), r.message);
        }

        // Equal vectors tie: ascending row ids. The far row 1 is inserted
        // again near the query after a seal.
        const std::vector<float> query{0.5f, -0.25f, 1.0f, 2.0f};
        const std::vector<float> far{-0.5f, 0.25f, -1.0f, -2.0f};
        for (uint64_t row : {uint64_t{7}, uint64_t{3}, uint64_t{5}}) index.insert(query, row);
        index.insert(far, 1);
        index.seal();
        index.insert(query, 1);
        EXPECT_EQ(index.vector_count(), 5u);
        EXPECT_EQ(index.sealed_segment_count(), 1u);

        auto hits = index.search(query, 10, nullptr);
        ASSERT_TRUE(hits.has_value());
        ASSERT_EQ(hits->size(), 4u);
        std::vector<uint64_t> rows;
        for (const ScoredHit& h : *hits) rows.push_back(h.row_id);
        EXPECT_EQ(rows, (std::vector<uint64_t>{1, 3, 5, 7}));
        const bool hamming = c.options.quantization.kind == AnnQuantizationKind::BinarySign;
        for (const ScoredHit& h : *hits) {
            EXPECT_EQ(h.score.kind(), hamming ? RawScoreKind::AnnHammingDistance : RawScoreKind::AnnCosineDistance);
            EXPECT_NEAR(distance_of(h), 0.0, 1e-6);
        }

        auto none = index.search(query, 0, nullptr);
        ASSERT_TRUE(none.has_value());
        EXPECT_TRUE(none->empty());
        auto two = index.search(query, 2, nullptr);
        ASSERT_TRUE(two.has_value());
        EXPECT_EQ(two->size(), 2u);

        // Sealing an empty active segment changes nothing.
        index.seal();
        index.seal();
        EXPECT_EQ(index.sealed_segment_count(), 2u);
        index.seal();
        EXPECT_EQ(index.sealed_segment_count(), 2u);
    }
}

// A row that several segments hold is answered once, at its least
// distance, whichever segment holds the nearer vector and whatever the row
// ids around it.
TEST(AnnIndexSegments, RowInSeveralSegmentsKeepsItsNearestVector) {
    const std::vector<float> query{0.5f, -0.25f, 1.0f, 2.0f};
    const std::vector<float> far{-0.5f, 0.25f, -1.0f, -2.0f};
    const std::vector<float> aside{2.0f, 1.0f, -0.5f, 0.25f};
    const struct {
        const char* name;
        bool near_first;
    } orders[] = {{"near vector sealed first", true}, {"far vector sealed first", false}};
    for (const Config& c : configs()) {
        for (const auto& order : orders) {
            SCOPED_TRACE(std::string(c.name) + ", " + order.name);
            AnnIndex index = make_index(c.options);
            index.insert(order.near_first ? query : far, 4);
            index.insert(aside, 9);
            index.seal();
            index.insert(aside, 2);
            index.seal();
            index.insert(order.near_first ? far : query, 4);
            auto hits = index.search(query, 10, nullptr);
            ASSERT_TRUE(hits.has_value());
            ASSERT_EQ(hits->size(), 3u);
            EXPECT_EQ(hits->front().row_id, 4u);
            EXPECT_NEAR(distance_of(hits->front()), 0.0, 1e-6);
            EXPECT_EQ(std::count_if(hits->begin(), hits->end(), [](const ScoredHit& h) { return h.row_id == 4; }), 1);
        }
    }
}

TEST(AnnIndexSegments, EighthSealMergesAndCopiesShareSealedSegments) {
    for (const Config& c : configs()) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(11);
        AnnIndex index = make_index(c.options);
        std::vector<std::vector<float>> stored;
        for (uint64_t i = 0; i < 8; ++i) {
            stored.push_back(random_vector(rng));
            index.insert(stored.back(), i);
            index.insert(stored.back(), 100 + i);
            index.seal();
            EXPECT_EQ(index.sealed_segment_count(), i < 7 ? i + 1 : 1u);
        }
        EXPECT_EQ(index.vector_count(), 16u);
        auto hits = index.search(stored[3], 16, nullptr);
        ASSERT_TRUE(hits.has_value());
        EXPECT_EQ(hits->size(), 16u);

        AnnIndex copy = index;
        copy.insert(stored[0], 500);
        EXPECT_EQ(copy.vector_count(), 17u);
        EXPECT_EQ(index.vector_count(), 16u);
        copy.seal();
        EXPECT_EQ(index.sealed_segment_count(), 1u);
        EXPECT_EQ(copy.sealed_segment_count(), 2u);
    }
}

TEST(AnnIndexSegments, MergeAndFreezeKeepSegmentOrder) {
    // Three sealed segments and an active one freeze into one payload, the
    // sealed segments' vectors first in list order.
    AnnIndex index = make_index(with(AnnAlgorithm::Hnsw, AnnQuantization::dense()));
    uint64_t row = 40;
    for (int segment = 0; segment < 4; ++segment) {
        for (int i = 0; i < 2; ++i) {
            index.insert(std::vector<float>{1.0f + static_cast<float>(row), 1, 0, 0}, row);
            --row;
        }
        if (segment < 3) index.seal();
    }
    auto decoded = decode_ann_checkpoint(index.freeze());
    ASSERT_TRUE(decoded.has_value());
    const auto* payload = std::get_if<DensePayload>(&decoded->payload.value);
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->graph.row_ids, (std::vector<uint64_t>{40, 39, 38, 37, 36, 35, 34, 33}));
    EXPECT_EQ(index.sealed_segment_count(), 3u);  // freezing leaves the index as it was
}

TEST(AnnIndexSegments, AMergeGrowsTheFirstSegmentIntoTheGraphARebuildMakes) {
    // Eight seals of 40 vectors merge into one graph: the first segment grown
    // by the others' vectors, which must be the very graph of one segment
    // that took all 320 in order (the checkpoint of both, byte for byte).
    for (const AnnQuantization& quantization : {AnnQuantization::dense(), AnnQuantization::binary_sign()}) {
        const AnnOptions options = with(AnnAlgorithm::Hnsw, quantization);
        std::mt19937 rng(23);
        AnnIndex merged = make_index(options, 24);
        AnnIndex whole = make_index(options, 24);
        for (uint64_t row = 0; row < 320; ++row) {
            const std::vector<float> v = random_vector(rng, 24);
            merged.insert(v, row);
            whole.insert(v, row);
            if (row % 40 == 39) merged.seal();
        }
        ASSERT_EQ(merged.sealed_segment_count(), 1u);
        EXPECT_EQ(merged.freeze(), whole.freeze());
    }
}

// Tight clusters far apart: linking each node to its nearest candidates
// alone keeps every link inside a cluster, and a search from the entry point
// never leaves the entry point's cluster.
TEST(AnnIndexReach, EveryVectorOfClusteredDataIsItsOwnNearestAtTheDefaultWidth) {
    constexpr std::size_t kClusters = 20;
    constexpr std::size_t kPerCluster = 200;
    constexpr std::size_t kDim = 32;
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<std::vector<float>> centres(kClusters, std::vector<float>(kDim));
    for (auto& centre : centres) {
        for (float& x : centre) x = normal(rng);
    }
    const AnnOptions options = with(AnnAlgorithm::Hnsw, AnnQuantization::dense());
    AnnIndex index = make_index(options, kDim);
    std::vector<std::vector<float>> stored;
    for (std::size_t i = 0; i < kClusters * kPerCluster; ++i) {
        std::vector<float> v = centres[i % kClusters];
        for (float& x : v) x += 0.05f * normal(rng);
        index.insert(v, i);
        stored.push_back(std::move(v));
    }
    std::size_t missed = 0;
    for (std::size_t i = 0; i < stored.size(); ++i) {
        auto hits = index.search(stored[i], 1, nullptr);
        ASSERT_TRUE(hits.has_value());
        if (hits->empty() || (*hits)[0].row_id != i) ++missed;
    }
    EXPECT_EQ(missed, 0u);
}

TEST(AnnIndexReach, AWiderSearchAskedForIsTheOneMade) {
    // An index searching one wide asked for its every node scans them all:
    // the answer is the brute-force one, hit for hit.
    std::mt19937 rng(9);
    AnnOptions options = with(AnnAlgorithm::Hnsw, AnnQuantization::dense());
    options.ef_search = 1;
    AnnIndex index = make_index(options, 8);
    std::vector<std::vector<float>> stored;
    for (uint64_t row = 0; row < 300; ++row) {
        stored.push_back(random_vector(rng, 8));
        index.insert(stored.back(), row);
    }
    for (int q = 0; q < 20; ++q) {
        const std::vector<float> query = random_vector(rng, 8);
        std::vector<std::pair<float, uint64_t>> truth;
        for (uint64_t row = 0; row < 300; ++row) truth.emplace_back(cosine_distance(query, stored[row]), row);
        std::sort(truth.begin(), truth.end());
        auto hits = index.search(query, 5, nullptr, 300);
        ASSERT_TRUE(hits.has_value());
        ASSERT_EQ(hits->size(), 5u);
        for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ((*hits)[i].row_id, truth[i].second);
    }
}

TEST(AnnCheckpoint, RoundTripOfEveryBackendRefreezesByteForByte) {
    for (const Config& c : configs()) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(5);
        AnnIndex index = make_index(c.options);
        std::vector<std::vector<float>> stored;
        for (uint64_t i = 0; i < 40; ++i) {
            stored.push_back(random_vector(rng));
            index.insert(stored.back(), i);
            if (i % 15 == 14) index.seal();
        }
        const std::vector<uint8_t> bytes = index.freeze();
        auto restored = AnnIndex::from_checkpoint_bytes(bytes);
        ASSERT_TRUE(restored.has_value()) << restored.error();
        EXPECT_EQ(restored->vector_count(), 40u);
        EXPECT_EQ(restored->sealed_segment_count(), 1u);
        EXPECT_TRUE(restored->matches_options(4, c.options));
        EXPECT_FALSE(restored->matches_options(5, c.options));
        const std::vector<uint8_t> again = restored->freeze();
        EXPECT_EQ(again, bytes);
        // The restored segment answers as the frozen one would: the row's own
        // vector comes first.
        auto hits = restored->search(stored[7], 3, nullptr);
        ASSERT_TRUE(hits.has_value());
        ASSERT_FALSE(hits->empty());
        if (c.options.quantization.kind != AnnQuantizationKind::BinarySign) {
            EXPECT_EQ(hits->front().row_id, 7u);
        }

        std::vector<uint8_t> longer = bytes;
        longer.push_back(0);
        EXPECT_FALSE(AnnIndex::from_checkpoint_bytes(longer).has_value());
    }
}

TEST(AnnCheckpoint, GoldenPrefixOfABinarySignIndex) {
    AnnIndex index = make_index(AnnOptions{}, 128);
    index.insert(std::vector<float>(128, 1.0f), 1);
    const std::vector<uint8_t> bytes = index.freeze();
    const std::vector<uint8_t> golden = {
        0, 0, 0, 0,                                     // quantization BinarySign
        0x80, 0, 0, 0, 0, 0, 0, 0,                      // dimension
        0x10, 0, 0, 0, 0, 0, 0, 0,                      // m
        0x40, 0, 0, 0, 0, 0, 0, 0,                      // ef_construction
        0x40, 0, 0, 0, 0, 0, 0, 0,                      // ef_search
        0x10, 0, 0, 0, 0, 0, 0, 0,                      // options: m
        0x40, 0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0,
        0, 0, 0, 0, 0, 0, 0, 0,                         // quantization, algorithm
        0, 0, 0,                                        // three absent sub-options
        0, 0, 0, 0,                                     // payload BinarySign
        0x10, 0, 0, 0, 0, 0, 0, 0,                      // bytes_per_vec
    };
    ASSERT_EQ(golden.size(), 83u);
    ASSERT_GE(bytes.size(), 91u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 83), golden);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 83, bytes.begin() + 91), (std::vector<uint8_t>{0x10, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(encode_ann_quantization(AnnQuantization::product(16, 8)),
              (std::vector<uint8_t>{0x02, 0, 0, 0, 0x10, 0, 0x08}));
    EXPECT_EQ(encode_ann_quantization(AnnQuantization::dense()), (std::vector<uint8_t>{1, 0, 0, 0}));
}

// A decoded checkpoint of a small index of the given options.
AnnCheckpoint checkpoint_of(const AnnOptions& options, uint64_t dimension = 4) {
    AnnIndex index = make_index(options, dimension);
    std::mt19937 rng(9);
    for (uint64_t i = 0; i < 6; ++i) index.insert(random_vector(rng, dimension), i);
    auto decoded = decode_ann_checkpoint(index.freeze());
    if (!decoded) platform::invariant_failed("test checkpoint decodes");
    return std::move(*decoded);
}

std::string thaw_message(AnnCheckpoint checkpoint) {
    auto restored = AnnIndex::from_checkpoint_bytes(encode_ann_checkpoint(checkpoint));
    return restored ? std::string() : restored.error();
}

TEST(AnnCheckpoint, ThawRefusalsWithTheirMessages) {
    const AnnOptions dense = with(AnnAlgorithm::Hnsw, AnnQuantization::dense());
    const AnnOptions diskann = with(AnnAlgorithm::DiskAnn, AnnQuantization::dense());
    struct Case {
        const char* what;
        AnnOptions options;
        uint64_t dimension;
        std::function<void(AnnCheckpoint&)> change;
        const char* message;  // empty: restores
    };
    auto disk_graph = [](AnnCheckpoint& c) -> DiskAnnRecord& { return std::get<DiskAnnPayload>(c.payload.value).graph; };
    const std::vector<Case> cases = {
        {"unchanged", AnnOptions{}, 9, [](AnnCheckpoint&) {}, ""},
        {"ef_search differs", AnnOptions{}, 4, [](AnnCheckpoint& c) { c.options.ef_search = 65; },
         "ANN checkpoint options mismatch header"},
        {"bytes_per_vec 1 for dimension 9", AnnOptions{}, 9,
         [](AnnCheckpoint& c) { std::get<BinarySignPayload>(c.payload.value).bytes_per_vec = 1; },
         "ANN BinarySign checkpoint bytes_per_vec mismatch header"},
        {"bytes_per_vec 3 for dimension 9", AnnOptions{}, 9,
         [](AnnCheckpoint& c) { std::get<BinarySignPayload>(c.payload.value).bytes_per_vec = 3; },
         "ANN BinarySign checkpoint bytes_per_vec mismatch header"},
        {"graph m differs", AnnOptions{}, 4,
         [](AnnCheckpoint& c) { std::get<BinarySignPayload>(c.payload.value).graph.m = 8; },
         "ANN BinarySign checkpoint graph options mismatch header"},
        {"binary graph with a link out of range", AnnOptions{}, 4,
         [](AnnCheckpoint& c) { std::get<BinarySignPayload>(c.payload.value).graph.neighbours[0][0] = {77}; },
         "ANN BinarySign checkpoint graph is inconsistent"},
        {"dense payload under a binary-sign header", AnnOptions{}, 4,
         [dense](AnnCheckpoint& c) { c.payload = checkpoint_of(dense).payload; },
         "ANN checkpoint quantization/payload tag mismatch"},
        {"dense graph dimension", dense, 4,
         [](AnnCheckpoint& c) { std::get<DensePayload>(c.payload.value).graph.dimension = 5; },
         "ANN Dense checkpoint graph dim mismatch header"},
        {"dense graph ef_construction", dense, 4,
         [](AnnCheckpoint& c) { std::get<DensePayload>(c.payload.value).graph.ef_construction = 9; },
         "ANN Dense checkpoint graph options mismatch header"},
        {"dense graph under another algorithm", dense, 4,
         [](AnnCheckpoint& c) {
             c.options.algorithm = AnnAlgorithm::DiskAnn;
         },
         "ANN checkpoint quantization/payload tag mismatch"},
        {"diskann defaults", diskann, 4, [](AnnCheckpoint&) {}, ""},
        {"diskann payload r", diskann, 4, [](AnnCheckpoint& c) { std::get<DiskAnnPayload>(c.payload.value).r = 32; },
         "ANN DiskAnn checkpoint options mismatch payload"},
        {"diskann own node", diskann, 4, [disk_graph](AnnCheckpoint& c) { disk_graph(c).neighbours[1] = {1}; },
         "ANN DiskAnn checkpoint options mismatch payload"},
        {"diskann node twice", diskann, 4, [disk_graph](AnnCheckpoint& c) { disk_graph(c).neighbours[1] = {0, 0}; },
         "ANN DiskAnn checkpoint options mismatch payload"},
        {"diskann node out of range", diskann, 4, [disk_graph](AnnCheckpoint& c) { disk_graph(c).neighbours[1] = {6}; },
         "ANN DiskAnn checkpoint options mismatch payload"},
        {"diskann seed", diskann, 4, [disk_graph](AnnCheckpoint& c) { disk_graph(c).seed = 1; },
         "ANN DiskAnn checkpoint options mismatch payload"},
        {"diskann entry point absent", diskann, 4, [disk_graph](AnnCheckpoint& c) { disk_graph(c).entry_point.reset(); },
         "ANN DiskAnn checkpoint options mismatch payload"},
        {"diskann more than r entries", diskann, 4,
         [disk_graph](AnnCheckpoint& c) {
             c.options.diskann = DiskAnnOptions{1, 128, 8, 120};
             auto& p = std::get<DiskAnnPayload>(c.payload.value);
             p.r = 1;
             disk_graph(c).r = 1;
             disk_graph(c).neighbours[0] = {1, 2};
         },
         "ANN DiskAnn checkpoint options mismatch payload"},
        {"product num_subvectors 0", with(AnnAlgorithm::Hnsw, AnnQuantization::product(2, 8)), 4,
         [](AnnCheckpoint& c) {
             c.quantization = AnnQuantization::product(0, 8);
             c.options.quantization = c.quantization;
         },
         "ANN checkpoint options are invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnnCheckpoint checkpoint = checkpoint_of(c.options, c.dimension);
        c.change(checkpoint);
        EXPECT_EQ(thaw_message(std::move(checkpoint)), c.message);
    }
}

TEST(AnnCheckpoint, MatchesOptionsTellsAnAbsentRecordFromDefaults) {
    const AnnOptions diskann = with(AnnAlgorithm::DiskAnn, AnnQuantization::dense());
    AnnIndex index = make_index(diskann);
    index.insert(std::vector<float>{1, 2, 3, 4}, 1);
    auto restored = AnnIndex::from_checkpoint_bytes(index.freeze());
    ASSERT_TRUE(restored.has_value());
    EXPECT_TRUE(restored->matches_options(4, diskann));
    AnnOptions explicit_defaults = diskann;
    explicit_defaults.diskann = DiskAnnOptions{};
    EXPECT_FALSE(restored->matches_options(4, explicit_defaults));
}

// Every byte of valid checkpoints flipped, and every prefix: each is refused
// or restores into an index that searches, grows and freezes without fault.
TEST(AnnCheckpoint, DamagedBytesAreRefusedOrRestoreSafely) {
    for (const Config& c : configs()) {
        SCOPED_TRACE(c.name);
        AnnIndex index = make_index(c.options);
        std::mt19937 rng(2);
        for (uint64_t i = 0; i < 5; ++i) index.insert(random_vector(rng), i);
        const std::vector<uint8_t> bytes = index.freeze();
        auto exercise = [&](const std::vector<uint8_t>& damaged) {
            auto restored = AnnIndex::from_checkpoint_bytes(damaged);
            if (!restored) return;
            // A flipped dimension field can restore as another (empty) index.
            const uint64_t dimension = restored->dimension();
            if (dimension > 4096) return;
            auto fill = [&rng, dimension] { return random_vector(rng, dimension); };
            const std::vector<float> query = fill();
            auto hits = restored->search(query, 4, nullptr);
            ASSERT_TRUE(hits.has_value()) << hits.error().text();
            for (int i = 0; i < 9; ++i) restored->insert(fill(), 50 + i);
            restored->seal();
            ASSERT_TRUE(restored->search(query, 4, nullptr).has_value());
            auto again = AnnIndex::from_checkpoint_bytes(restored->freeze());
            ASSERT_TRUE(again.has_value()) << again.error();
        };
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
                std::vector<uint8_t> damaged = bytes;
                damaged[at] ^= mask;
                ASSERT_NO_THROW(exercise(damaged)) << "byte " << at << " mask " << int(mask);
            }
        }
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            EXPECT_FALSE(AnnIndex::from_checkpoint_bytes(std::span(bytes.data(), n)).has_value());
        }
    }
}

}  // namespace
}  // namespace rerazuder::core::index
