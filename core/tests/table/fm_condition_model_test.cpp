// Text conditions answered from the table's FM index against a brute-force
// filter of the rows each read point sees: new rows, same-id rewrites that
// drop the text, deletions, flushes into runs and freezes of the index, with
// texts made of the bytes an FM text once used as its own marks.

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/index/fm/fm_index.h"
#include "core/src/index/table_indexes.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/condition_reads.h"
#include "core/src/table/conditions.h"
#include "core/tests/table/table_fixture.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

using Q = QueryCondition;

constexpr uint16_t kText = 3;

SnapshotStamp stamp(uint64_t epoch) { return {{epoch * 10, 0, 0}, epoch}; }

// The FM answers come from the table's own index; nothing else is asked.
class FmOnlyProbes final : public ConditionIndexProbes {
public:
    Result<RowIdBitmap> bitmap_rows(const TableEngine&, uint16_t, const KeyBytes&) const override {
        return fail(Error::other("not asked"));
    }
    Result<std::vector<KeyBytes>> bitmap_keys(const TableEngine&, uint16_t) const override {
        return fail(Error::other("not asked"));
    }
    Result<std::vector<uint64_t>> fm_rows(const TableEngine& table, uint16_t column_id,
                                          const std::vector<uint8_t>& pattern) const override {
        return fm_index_rows(table, column_id, pattern);
    }
    Result<std::vector<uint64_t>> ranked_rows(const TableEngine&, const QueryCondition&, const SnapshotStamp&,
                                              const AllowSet*) const override {
        return fail(Error::other("not asked"));
    }
};

std::vector<uint8_t> random_text(std::mt19937_64& rng, std::size_t max_len) {
    static const uint8_t alphabet[] = {'a', 'b', 0x00, 0x01};
    std::vector<uint8_t> out(rng() % (max_len + 1));
    for (auto& b : out) b = alphabet[rng() % 4];
    return out;
}

bool contains(const std::vector<uint8_t>& text, const std::vector<uint8_t>& pattern) {
    return std::search(text.begin(), text.end(), pattern.begin(), pattern.end()) != text.end();
}

TEST(FmConditionModelTest, TextConditionsAgreeWithABruteForceFilterAtEveryReadPoint) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 rng(seed);
        TableFixture f;
        ColumnDef text;
        text.id = kText;
        text.name = "s";
        text.ty = TypeId(TypeKind::Bytes);
        text.flags.bits = ColumnFlags::kNullable;
        f.table.mutable_identity(table_internal).schema.columns.push_back(text);
        f.table.mutable_identity(table_internal).schema.indexes = {IndexDef{"f", kText, IndexKind::FmIndex, std::nullopt, {}}};
        f.table.mutable_memory(table_internal).indexes = index::make_table_indexes(f.table.schema());
        FmIndex& fm = fm_indexes(f.table.mutable_memory(table_internal).indexes).at(kText);

        // Per row id, its versions: (epoch, text or none for a deletion).
        std::map<uint64_t, std::vector<std::pair<uint64_t, std::optional<std::vector<uint8_t>>>>> history;
        uint64_t next_id = (uint64_t{1} << 32) - 3;  // across the 32-bit boundary
        const uint64_t last_epoch = 60;
        for (uint64_t epoch = 1; epoch <= last_epoch; ++epoch) {
            const uint64_t op = rng() % 10;
            std::optional<std::vector<uint8_t>> value;
            uint64_t row_id = next_id;
            if (op < 5 || history.empty()) {
                ++next_id;
                value = random_text(rng, 6);
            } else {
                auto it = history.begin();
                std::advance(it, static_cast<long>(rng() % history.size()));
                row_id = it->first;
                if (op < 8) value = random_text(rng, 6);  // rewritten under the same id
            }
            history[row_id].emplace_back(epoch, value);
            RowVersion version = version_of({row_id, epoch, value ? std::optional<int64_t>(1) : std::nullopt});
            if (value) {
                version.row.columns[kText] = Value::bytes(*value);
                fm.insert(*value, row_id);
            }
            memtable_put(f.table.mutable_memory(table_internal).memtable, std::move(version));
            if (rng() % 9 == 0) {
                drain_memtable_to_mutable_run(f.table);
                ASSERT_TRUE(flush_mutable_run(f.table, epoch));
            }
            if (rng() % 5 == 0) fm.freeze();
        }

        const FmOnlyProbes probes;
        for (int trial = 0; trial < 80; ++trial) {
            const uint64_t epoch = 1 + rng() % last_epoch;
            std::vector<std::vector<uint8_t>> patterns = {random_text(rng, 3)};
            if (trial % 2 == 1) patterns.push_back(random_text(rng, 2));
            const QueryCondition condition = patterns.size() == 1 ? QueryCondition{Q::FmContains{kText, patterns[0]}}
                                                                  : QueryCondition{Q::FmContainsAll{kText, patterns}};
            std::vector<uint64_t> expected;
            for (const auto& [row_id, versions] : history) {
                std::optional<std::vector<uint8_t>> seen;
                for (const auto& [at, value] : versions) {
                    if (at <= epoch) seen = value;
                }
                if (seen && std::all_of(patterns.begin(), patterns.end(),
                                        [&](const auto& pattern) { return contains(*seen, pattern); })) {
                    expected.push_back(row_id);
                }
            }
            auto got = condition_row_ids(f.table, condition, stamp(epoch), probes, 0);
            ASSERT_TRUE(got) << describe(got.error());
            EXPECT_EQ(std::move(*got).to_sorted_vec(), expected) << "epoch " << epoch << " trial " << trial;
        }
    }
}

TEST(FmConditionModelTest, IndexesNotLoadedAreRefusedNotAnsweredEmpty) {
    TableFixture f;
    f.table.mutable_changes(table_internal).indexes_ready = false;
    auto refused = fm_index_rows(f.table, kText, {'a'});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "FM index of column 3 is not loaded");
}

}  // namespace
}  // namespace rerazuder::core::testing
