// A model of one table's rows against random transactions of inserts (one
// at a time and in batches), updates, deletes and upserts staged through the
// staging calls, committed under spill thresholds that send the inserts to
// the memtable or to a staged run: the rows read back after every commit, a
// reopen and a crash are the model's.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <vector>

#include "core/src/commit/upserts.h"
#include "core/src/commit/write_staging.h"
#include "core/tests/commit/pipeline_fixture.h"

namespace rerazuder::core {
namespace {

using pipeline_test::cell;
using pipeline_test::PipelineFixture;
using pipeline_test::VisibleRows;

using Model = std::map<std::int64_t, std::int64_t>;

Model values_of(const VisibleRows& rows) {
    Model out;
    for (const auto& [key, row] : rows) out[key] = row.second;
    return out;
}

class StagedWriteModel : public PipelineFixture {
protected:
    std::size_t run_count(std::uint64_t table_id) const {
        const std::optional<TableHandle> handle = core().mounted_tables().find(table_id);
        EXPECT_TRUE(handle.has_value());
        return handle ? lock_table(*handle).table().files().run_refs.size() : 0;
    }
};

TEST_F(StagedWriteModel, RandomTransactionsReadBackAsTheModelOnBothInsertRoads) {
    const std::uint64_t table = create("t");
    std::mt19937_64 random(38);
    Model model;
    std::int64_t next_key = 1;
    std::size_t spilled_rounds = 0;
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        // Even rounds keep every insert in memory, odd ones spill a table's
        // inserts once they are a few dozen. An update (or an upsert over a
        // standing row) stages the insert of a standing key, which keeps the
        // table's inserts off the run road: every other odd round stages none.
        const bool spill = round % 2 == 1;
        const bool fresh_keys_only = round % 4 == 1;
        database_->set_spill_threshold(spill ? 4096 : std::uint64_t{1} << 40);
        const VisibleRows before = rows(table);
        CoreTransaction txn = begin();
        const std::int64_t first_key = next_key;
        Model after = model;
        // Each row that stood before is touched at most once.
        std::set<std::int64_t> touched;
        std::vector<std::int64_t> standing;
        for (const auto& [key, row] : before) standing.push_back(key);
        const auto pick_standing = [&]() -> std::optional<std::int64_t> {
            for (int tries = 0; tries < 4 && !standing.empty(); ++tries) {
                const std::int64_t key = standing[random() % standing.size()];
                if (touched.insert(key).second) return key;
            }
            return std::nullopt;
        };
        const int ops = 20 + static_cast<int>(random() % 40);
        for (int op = 0; op < ops; ++op) {
            const std::int64_t value = static_cast<std::int64_t>(random() % 1000);
            const auto kind = random() % 6;
            if (fresh_keys_only && (kind == 2 || kind == 4)) continue;
            switch (kind) {
                case 0: {
                    ASSERT_TRUE(stage_insert(txn, "t", {cell(1, next_key), cell(2, value)}));
                    after[next_key++] = value;
                    break;
                }
                case 1: {
                    std::vector<std::vector<Cell>> batch;
                    const std::size_t count = 1 + random() % 200;
                    for (std::size_t i = 0; i < count; ++i, ++next_key) {
                        // Cells out of column order, as a caller may give them.
                        batch.push_back({cell(2, value + static_cast<std::int64_t>(i)), cell(1, next_key)});
                        after[next_key] = value + static_cast<std::int64_t>(i);
                    }
                    ASSERT_TRUE(stage_inserts(txn, "t", std::move(batch)));
                    break;
                }
                case 2: {
                    const auto key = pick_standing();
                    if (!key) break;
                    auto updated = stage_row_updates(txn, "t", {RowUpdate{before.at(*key).first, {cell(2, value)}}});
                    ASSERT_TRUE(updated) << updated.error().message();
                    after[*key] = value;
                    break;
                }
                case 3: {
                    const auto key = pick_standing();
                    if (!key) break;
                    ASSERT_TRUE(stage_delete_rows(txn, "t", {before.at(*key).first}));
                    after.erase(*key);
                    break;
                }
                case 4: {
                    // An upsert of a standing key overlays its value.
                    const auto key = pick_standing();
                    if (!key) break;
                    auto upserted = stage_upsert(txn, "t", {cell(1, *key), cell(2, -1)},
                                                 std::vector<Cell>{cell(2, value)});
                    ASSERT_TRUE(upserted) << upserted.error().message();
                    EXPECT_EQ(upserted->outcome, value == model.at(*key) ? UpsertOutcome::Unchanged
                                                                          : UpsertOutcome::Updated);
                    after[*key] = value;
                    break;
                }
                default: {
                    // An upsert of a new key inserts it.
                    auto upserted = stage_upsert(txn, "t", {cell(1, next_key), cell(2, value)}, std::nullopt);
                    ASSERT_TRUE(upserted) << upserted.error().message();
                    EXPECT_EQ(upserted->outcome, UpsertOutcome::Inserted);
                    after[next_key++] = value;
                    break;
                }
            }
        }
        const std::size_t runs = run_count(table);
        auto committed = commit_transaction(txn);
        ASSERT_TRUE(committed) << committed.error().message();
        model = std::move(after);
        EXPECT_EQ(values_of(rows(table)), model);
        // A few dozen inserts are well past the threshold; a round that
        // mixes in updates may or may not stage one.
        const bool spills = fresh_keys_only && next_key - first_key > 40;
        if (!spill || fresh_keys_only) EXPECT_EQ(run_count(table), spills ? runs + 1 : runs);
        if (spills) ++spilled_rounds;
    }
    // The run road was taken, not only the memtable's.
    EXPECT_GE(spilled_rounds, 3u);
    reopen();
    EXPECT_EQ(values_of(rows(table)), model);
    reopen_after_crash();
    EXPECT_EQ(values_of(rows(table)), model);
}

}  // namespace
}  // namespace rerazuder::core
