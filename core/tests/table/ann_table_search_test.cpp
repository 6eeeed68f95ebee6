// Nearest-neighbour search over a table's ANN index against a brute-force
// model of what each read point sees: inserts, same-id rewrites (the index
// keeps every vector a row ever had), deletions, flushes into runs, freezes
// of the index, an admitted-row filter, the request checks, and the rebuild
// that fills the index from the table's rows.

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/index/ann/ann_maintenance.h"
#include "core/src/index/table_indexes.h"
#include "core/src/index/vector_math.h"
#include "core/src/table/ann_table_search.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/global_index_publication.h"
#include "core/src/table/table_index_rows.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_mount.h"
#include "core/src/table/table_storage_creation.h"
#include "core/src/table/table_writes.h"
#include "core/tests/table/table_fixture.h"
#include "core/tests/table/table_storage_support.h"

namespace rerazuder::core::testing {
namespace {

constexpr uint16_t kVec = 3;
constexpr int64_t kNow = std::numeric_limits<int64_t>::max();

SnapshotStamp at(uint64_t epoch) { return {{}, epoch}; }

void add_embedding_column(TableFixture& f, std::optional<AnnOptions> options) {
    ColumnDef column;
    column.id = kVec;
    column.name = "e";
    column.ty = TypeId::embedding(4);
    column.flags.bits = ColumnFlags::kNullable;
    f.table.mutable_identity(table_internal).schema.columns.push_back(column);
    IndexDef definition{"a", kVec, IndexKind::Ann, std::nullopt, {}};
    definition.options.ann = std::move(options);
    f.table.mutable_identity(table_internal).schema.indexes = {definition};
    f.table.mutable_memory(table_internal).indexes = index::make_table_indexes(f.table.schema());
}

AnnOptions dense() {
    AnnOptions options;
    options.quantization = AnnQuantization::dense();
    return options;
}

// One committed row through the commit path's apply step.
void write(TableFixture& f, uint64_t row_id, uint64_t epoch, Value cell) {
    AppliedRow applied;
    applied.row.row_id = RowId{row_id};
    applied.row.committed_epoch = epoch;
    applied.row.columns[1] = Value::int64(static_cast<int64_t>(row_id));
    applied.row.columns[kVec] = std::move(cell);
    std::vector<AppliedRow> rows;
    rows.push_back(std::move(applied));
    apply_write_set(f.table, std::move(rows), true);
    f.table.mutable_memory(table_internal).next_row_id = std::max(f.table.mutable_memory(table_internal).next_row_id, row_id + 1);
}

std::vector<float> random_vector(std::mt19937_64& rng) {
    std::uniform_real_distribution<float> component(-1.0f, 1.0f);
    return {component(rng), component(rng), component(rng), component(rng)};
}

Result<std::vector<index::ScoredHit>> search(const TableEngine& table, std::vector<float> query, uint64_t k,
                                             uint64_t epoch, const std::unordered_set<uint64_t>* allow = nullptr) {
    return ann_table_search(table, AnnTableQuery{kVec, std::move(query), k}, at(epoch), kNow, allow, nullptr);
}

TEST(AnnTableSearchTest, NearestLiveRowsAgreeWithABruteForceModelAtEveryReadPoint) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        TableFixture f;
        add_embedding_column(f, dense());

        std::map<uint64_t, std::vector<std::vector<float>>> filed;          // every vector a row id was given
        std::map<uint64_t, std::vector<std::pair<uint64_t, bool>>> history;  // (epoch, live afterwards)
        uint64_t next_id = 1;
        // Few enough vectors that every segment's bottom layer links all its nodes,
        // so the graph's answers are exact.
        const uint64_t last_epoch = 36;
        for (uint64_t epoch = 1; epoch <= last_epoch; ++epoch) {
            const uint64_t op = rng() % 10;
            if (op < 6 || history.empty()) {
                const uint64_t row_id = next_id++;
                filed[row_id].push_back(random_vector(rng));
                write(f, row_id, epoch, Value::embedding(filed[row_id].back()));
                history[row_id].emplace_back(epoch, true);
            } else {
                auto it = history.begin();
                std::advance(it, static_cast<long>(rng() % history.size()));
                const uint64_t row_id = it->first;
                if (op < 8) {
                    filed[row_id].push_back(random_vector(rng));
                    write(f, row_id, epoch, Value::embedding(filed[row_id].back()));
                    it->second.emplace_back(epoch, true);
                } else {
                    ASSERT_TRUE(apply_deletion(f.table, row_id, epoch, std::nullopt));
                    it->second.emplace_back(epoch, false);
                }
            }
            if (rng() % 7 == 0) {
                drain_memtable_to_mutable_run(f.table);
                ASSERT_TRUE(flush_mutable_run(f.table, epoch));
            }
            if (rng() % 4 == 0) freeze_for_sharing(f.table);
        }
        ASSERT_TRUE(f.table.mutable_changes(table_internal).indexes_ready);
        EXPECT_EQ(ann_indexes(f.table.mutable_memory(table_internal).indexes).at(kVec).omitted_count(), 0u);

        for (int trial = 0; trial < 60; ++trial) {
            const uint64_t epoch = 1 + rng() % last_epoch;
            const uint64_t k = std::vector<uint64_t>{1, 3, 10, 100}[trial % 4];
            const std::vector<float> query = random_vector(rng);
            std::unordered_set<uint64_t> allow;
            for (uint64_t id = 1; id < next_id; id += 2) allow.insert(id);
            const bool filtered = trial % 3 == 0;

            std::vector<std::pair<float, uint64_t>> expected;
            for (const auto& [row_id, versions] : history) {
                bool live = false;
                for (const auto& [when, alive] : versions) {
                    if (when <= epoch) live = alive;
                }
                if (!live || (filtered && !allow.contains(row_id))) continue;
                float best = std::numeric_limits<float>::infinity();
                for (const auto& vector : filed[row_id]) best = std::min(best, index::cosine_distance(query, vector));
                expected.emplace_back(best, row_id);
            }
            std::sort(expected.begin(), expected.end());
            if (expected.size() > k) expected.resize(k);

            auto got = search(f.table, query, k, epoch, filtered ? &allow : nullptr);
            ASSERT_TRUE(got) << describe(got.error());
            ASSERT_EQ(got->size(), expected.size()) << "epoch " << epoch << " trial " << trial;
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ((*got)[i].row_id, expected[i].second) << "epoch " << epoch << " trial " << trial;
                EXPECT_EQ((*got)[i].score, index::RawScore::ann_cosine_distance(expected[i].first));
            }
        }
    }
}

TEST(AnnTableSearchTest, RequestChecksAndEmptyAnswers) {
    TableFixture f;
    add_embedding_column(f, std::nullopt);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    auto empty = search(f.table, {1, 0, 0, 0}, 5, 1);
    ASSERT_TRUE(empty) << describe(empty.error());
    EXPECT_TRUE(empty->empty());
    write(f, 1, 1, Value::embedding({1, 1, 1, 1}));

    struct Case {
        const char* name;
        uint16_t column;
        std::vector<float> query;
        uint64_t k;
        std::optional<std::string> message;  // none: an empty answer
    };
    const std::vector<Case> cases = {
        {"no such index", 2, {1, 0, 0, 0}, 3, "invalid argument: column 2 has no ANN index"},
        {"short query", kVec, {1, 0, 0}, 3, "invalid argument: embedding dimension must be 4, got 3"},
        {"infinity", kVec, {1, inf, 0, 0}, 3, "invalid argument: embedding values must be finite"},
        {"NaN", kVec, {1, nan, 0, 0}, 3, "invalid argument: embedding values must be finite"},
        {"short query and k 0", kVec, {1, 0, 0}, 0, "invalid argument: embedding dimension must be 4, got 3"},
        {"k 0", kVec, {1, 0, 0, 0}, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = ann_table_search(f.table, AnnTableQuery{c.column, c.query, c.k}, at(1), kNow, nullptr, nullptr);
        if (c.message) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), *c.message);
        } else {
            ASSERT_TRUE(got) << describe(got.error());
            EXPECT_TRUE(got->empty());
        }
    }
    // A binary-sign index: whole Hamming counts.
    auto hits = search(f.table, {1, -1, 1, 1}, 3, 1);
    ASSERT_TRUE(hits) << describe(hits.error());
    ASSERT_EQ(hits->size(), 1u);
    EXPECT_EQ((*hits)[0].score, index::RawScore::ann_hamming_distance(1));

    f.table.mutable_changes(table_internal).indexes_ready = false;
    auto refused = search(f.table, {1, 0, 0, 0}, 3, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "ANN index of column 3 is not loaded");
}

TEST(AnnTableSearchTest, EqualDistancesComeBackByRowIdAndDeadRowsMakeTheSearchWiden) {
    TableFixture f;
    add_embedding_column(f, dense());
    // Thirty rows nearer to the query than the two that stay, all deleted.
    for (uint64_t id = 1; id <= 30; ++id) {
        write(f, id, 1, Value::embedding({1, 0.01f * static_cast<float>(id), 0, 0}));
    }
    write(f, 50, 1, Value::embedding({0, 1, 0, 0}));
    write(f, 45, 1, Value::embedding({0, 1, 0, 0}));
    for (uint64_t id = 1; id <= 30; ++id) ASSERT_TRUE(apply_deletion(f.table, id, 2, std::nullopt));
    auto hits = search(f.table, {1, 0, 0, 0}, 2, 2);
    ASSERT_TRUE(hits) << describe(hits.error());
    EXPECT_EQ(candidate_row_ids(*hits), (std::vector<uint64_t>{45, 50}));
    auto before = search(f.table, {1, 0, 0, 0}, 3, 1);
    ASSERT_TRUE(before);
    EXPECT_EQ(candidate_row_ids(*before), (std::vector<uint64_t>{1, 2, 3}));
}

TEST(AnnTableSearchTest, ReadViewsKeepTheirIndexAndARebuildFillsItFromTheRows) {
    TableFixture f;
    add_embedding_column(f, dense());
    std::mt19937_64 rng(7);
    for (uint64_t id = 1; id <= 30; ++id) write(f, id, 1, Value::embedding(random_vector(rng)));
    drain_memtable_to_mutable_run(f.table);
    ASSERT_TRUE(flush_mutable_run(f.table, 1));
    write(f, 31, 1, Value::embedding({1, 2, 3}));  // omitted: the wrong length
    write(f, 32, 2, Value::embedding(random_vector(rng)));
    freeze_for_sharing(f.table);
    const TableEngine view = f.table;
    write(f, 33, 3, Value::embedding({0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(ann_indexes(view.memory().indexes).at(kVec).vector_count(), 31u);
    EXPECT_EQ(ann_indexes(f.table.mutable_memory(table_internal).indexes).at(kVec).vector_count(), 32u);
    EXPECT_EQ(ann_indexes(f.table.mutable_memory(table_internal).indexes).at(kVec).omitted_count(), 1u);

    const std::vector<float> query = {0.5f, 0.5f, 0.5f, 0.4f};
    auto seen_by_view = search(view, query, 1, 3);
    ASSERT_TRUE(seen_by_view) << describe(seen_by_view.error());
    ASSERT_EQ(seen_by_view->size(), 1u);
    EXPECT_NE((*seen_by_view)[0].row_id, 33u);

    auto before = search(f.table, query, 10, 3);
    ASSERT_TRUE(before);
    EXPECT_EQ((*before)[0].row_id, 33u);
    auto rebuilt = rebuild_row_indexes(f.table, [](uint64_t, const Row*) {}, false);
    ASSERT_TRUE(rebuilt) << describe(rebuilt.error());
    EXPECT_EQ(ann_indexes(f.table.mutable_memory(table_internal).indexes).at(kVec).vector_count(), 32u);
    EXPECT_EQ(ann_indexes(f.table.mutable_memory(table_internal).indexes).at(kVec).omitted_count(), 1u);
    auto after = search(f.table, query, 10, 3);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, *before);
}

// A row that takes over another row's key leaves the old row id's vector in
// the index; the old row is dead from then on, so only the new one is found.
TEST(AnnTableSearchTest, AKeyTakeoverAnswersWithTheRowThatOwnsTheKeyAtTheReadPoint) {
    TableFixture f(true);
    add_embedding_column(f, dense());
    write(f, 1, 1, Value::embedding({1, 0, 0, 0}));
    AppliedRow takeover;
    takeover.row.row_id = RowId{2};
    takeover.row.committed_epoch = 2;
    takeover.row.columns[1] = Value::int64(1);  // row 1's key
    takeover.row.columns[kVec] = Value::embedding({0, 1, 0, 0});
    std::vector<AppliedRow> rows;
    rows.push_back(std::move(takeover));
    apply_write_set(f.table, std::move(rows), true);
    f.table.mutable_memory(table_internal).next_row_id = 3;
    EXPECT_EQ(ann_indexes(f.table.mutable_memory(table_internal).indexes).at(kVec).vector_count(), 2u);
    for (const auto& [epoch, owner] : std::vector<std::pair<uint64_t, uint64_t>>{{1, 1}, {2, 2}}) {
        auto hits = search(f.table, {1, 0, 0, 0}, 5, epoch);
        ASSERT_TRUE(hits) << describe(hits.error());
        EXPECT_EQ(candidate_row_ids(*hits), std::vector<uint64_t>{owner}) << "epoch " << epoch;
    }
}

// A published checkpoint is what the mount restores, instead of a rebuild.
TEST(AnnTableSearchTest, AMountRestoresThePublishedIndex) {
    for (bool keyed : {false, true}) {
        SCOPED_TRACE(keyed);
        TableDirFixture f(keyed);
        TableFixture shape;
        add_embedding_column(shape, dense());
        auto made = create_table_storage(shape.table.schema(), TableDirFixture::kTableId, f.context());
        ASSERT_TRUE(made) << describe(made.error());
        TableEngine table = std::move(*made);
        const index::RowIndexing context(table.schema(), nullptr);
        std::mt19937_64 rng(3);
        for (uint64_t id = 1; id <= 20; ++id) {
            Row row;
            row.row_id = RowId{id};
            row.committed_epoch = 1;
            row.columns[1] = Value::int64(static_cast<int64_t>(id));
            row.columns[kVec] = Value::embedding(random_vector(rng));
            index::index_new_row(context, table.mutable_memory(table_internal).indexes, row);
        }
        f.visibility->raise_to(2);
        ASSERT_TRUE(publish_table_global_index(table));

        auto mounted = load_table_dir(f.context());
        ASSERT_TRUE(mounted) << describe(mounted.error());
        EXPECT_EQ(f.maintenance->rebuilds, 0);
        const index::AnnIndex& restored = ann_indexes(mounted->mutable_memory(table_internal).indexes).at(kVec);
        EXPECT_EQ(restored.vector_count(), 20u);
        EXPECT_EQ(restored.freeze(), ann_indexes(table.mutable_memory(table_internal).indexes).at(kVec).freeze());
        const std::vector<float> query = random_vector(rng);
        auto want = ann_indexes(table.mutable_memory(table_internal).indexes).at(kVec).search(query, 5, nullptr);
        auto got = restored.search(query, 5, nullptr);
        ASSERT_TRUE(want && got);
        EXPECT_EQ(*got, *want);
    }
}

}  // namespace
}  // namespace rerazuder::core::testing
