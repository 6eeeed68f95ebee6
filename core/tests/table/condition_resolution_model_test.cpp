// Condition resolution against a brute-force model: random writes, updates,
// deletions and flushes (row ids straddling 2^32), then every condition kind
// and combinations of them resolved at random read points and compared with
// a filter over the rows the model says are visible there.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/condition_reads.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_writes.h"
#include "core/src/table/ttl.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "core/tests/sorted_run/run_test_support.h"
#include "core/src/table/table_internals.h"
#include "core/tests/table/detached_table.h"
#include "platform/include/expected.h"

namespace rerazuder::core::testing {
namespace {

using Q = QueryCondition;

constexpr uint64_t kFirstRowId = (uint64_t{1} << 32) - 12;
constexpr uint16_t kKey = 1, kInt = 2, kFloat = 3, kBytes = 4;

SnapshotStamp stamp(uint64_t epoch) { return {{epoch * 10, 0, 0}, epoch}; }

// Key, Int64 and Float64 values under learned-range indexes, Bytes under
// bitmap and FM indexes.
Schema model_schema() {
    auto column = [](uint16_t id, TypeKind kind, uint32_t flags) {
        ColumnDef def;
        def.id = id;
        def.name = "c" + std::to_string(id);
        def.ty = TypeId(kind);
        def.flags.bits = flags;
        return def;
    };
    Schema schema;
    schema.schema_id = 4;
    schema.columns = {column(kKey, TypeKind::Int64, ColumnFlags::kPrimaryKey),
                      column(kInt, TypeKind::Int64, ColumnFlags::kNullable),
                      column(kFloat, TypeKind::Float64, ColumnFlags::kNullable),
                      column(kBytes, TypeKind::Bytes, ColumnFlags::kNullable)};
    schema.indexes = {IndexDef{"li", kInt, IndexKind::LearnedRange, std::nullopt, {}},
                      IndexDef{"lf", kFloat, IndexKind::LearnedRange, std::nullopt, {}},
                      IndexDef{"bb", kBytes, IndexKind::Bitmap, std::nullopt, {}},
                      IndexDef{"fb", kBytes, IndexKind::FmIndex, std::nullopt, {}}};
    return schema;
}

// Every version ever written, per row id, in epoch order; none is a deletion.
using History = std::map<uint64_t, std::vector<std::pair<uint64_t, std::optional<ColumnMap>>>>;

struct Model {
    History history;
    std::optional<TtlPolicy> ttl;
    int64_t now = 0;

    // Row id to cells of every row live and unexpired at the epoch.
    std::map<uint64_t, ColumnMap> visible(uint64_t epoch) const {
        std::map<uint64_t, ColumnMap> out;
        for (const auto& [id, versions] : history) {
            const std::optional<ColumnMap>* newest = nullptr;
            for (const auto& [e, cells] : versions) {
                if (e <= epoch) newest = &cells;
            }
            if (newest == nullptr || !*newest) continue;
            Row row;
            row.columns = **newest;
            if (!is_expired(ttl, row, now)) out.emplace(id, **newest);
        }
        return out;
    }
};

const Value* cell(const ColumnMap& cells, uint16_t id) {
    auto it = cells.find(id);
    return it == cells.end() || it->second.is_null() ? nullptr : &it->second;
}

std::optional<std::vector<uint8_t>> bytes_cell(const ColumnMap& cells) {
    const Value* v = cell(cells, kBytes);
    if (v == nullptr) return std::nullopt;
    return v->as_bytes();
}

// The test's bitmap and FM indexes: postings of the Bytes column over the
// rows visible at the newest epoch, as index maintenance would keep them.
class ModelIndexes final : public ConditionIndexProbes {
public:
    explicit ModelIndexes(std::map<uint64_t, ColumnMap> rows) : rows_(std::move(rows)) {}

    Result<RowIdBitmap> bitmap_rows(const TableEngine&, uint16_t column_id, const KeyBytes& key) const override {
        EXPECT_EQ(column_id, kBytes);
        RowIdBitmap out;
        for (const auto& [id, cells] : rows_) {
            if (bytes_cell(cells) == key) out.add(id);
        }
        return out;
    }
    Result<std::vector<KeyBytes>> bitmap_keys(const TableEngine&, uint16_t) const override {
        std::vector<KeyBytes> keys;
        for (const auto& [id, cells] : rows_) {
            if (auto b = bytes_cell(cells); b && std::find(keys.begin(), keys.end(), *b) == keys.end()) {
                keys.push_back(*b);
            }
        }
        return keys;
    }
    Result<std::vector<uint64_t>> fm_rows(const TableEngine&, uint16_t, const std::vector<uint8_t>& pattern) const override {
        std::vector<uint64_t> ids;
        for (auto it = rows_.rbegin(); it != rows_.rend(); ++it) {  // any order
            auto b = bytes_cell(it->second);
            if (b && std::search(b->begin(), b->end(), pattern.begin(), pattern.end()) != b->end()) {
                ids.push_back(it->first);
            }
        }
        return ids;
    }
    Result<std::vector<uint64_t>> ranked_rows(const TableEngine&, const QueryCondition&, const SnapshotStamp&,
                                              const AllowSet*) const override {
        ADD_FAILURE() << "no ranked condition in this model";
        return std::vector<uint64_t>{};
    }

private:
    std::map<uint64_t, ColumnMap> rows_;
};

bool contains(const std::vector<uint8_t>& text, const std::vector<uint8_t>& pattern) {
    return std::search(text.begin(), text.end(), pattern.begin(), pattern.end()) != text.end();
}

// The brute-force meaning of each condition on one visible row.
bool holds(const QueryCondition& condition, const ColumnMap& cells) {
    return std::visit(
        platform::Overloaded{
            [&](const Q::Pk& c) {
                const Value* v = cell(cells, kKey);
                return v != nullptr && value_key_bytes(*v) == c.value;
            },
            [&](const Q::Range& c) {
                const Value* v = cell(cells, c.column_id);
                return v != nullptr && v->kind() == ValueKind::Int64 && c.lo <= v->as_int64() && v->as_int64() <= c.hi;
            },
            [&](const Q::RangeF64& c) {
                const Value* v = cell(cells, c.column_id);
                if (v == nullptr || v->kind() != ValueKind::Float64) return false;
                const double x = v->as_float64();
                return (c.lo < x || (c.lo_inclusive && x == c.lo)) && (x < c.hi || (c.hi_inclusive && x == c.hi));
            },
            [&](const Q::IsNull& c) { return cell(cells, c.column_id) == nullptr; },
            [&](const Q::IsNotNull& c) { return cell(cells, c.column_id) != nullptr; },
            [&](const Q::BitmapEq& c) { return c.column_id == kBytes && bytes_cell(cells) == c.value; },
            [&](const Q::BitmapIn& c) {
                auto b = bytes_cell(cells);
                return c.column_id == kBytes && b && std::find(c.values.begin(), c.values.end(), *b) != c.values.end();
            },
            [&](const Q::BytesPrefix& c) {
                auto b = bytes_cell(cells);
                return b && b->size() >= c.prefix.size() && std::equal(c.prefix.begin(), c.prefix.end(), b->begin());
            },
            [&](const Q::FmContains& c) {
                auto b = bytes_cell(cells);
                return b && contains(*b, c.pattern);
            },
            [&](const Q::FmContainsAll& c) {
                auto b = bytes_cell(cells);
                return b && !c.patterns.empty() &&
                       std::all_of(c.patterns.begin(), c.patterns.end(), [&](const auto& p) { return contains(*b, p); });
            },
            [](const auto&) {
                ADD_FAILURE() << "no ranked condition in this model";
                return false;
            },
        },
        condition.condition);
}

const std::vector<double> kFloats = {-std::numeric_limits<double>::infinity(), -1.5, -0.0, 0.0, 0.5, 2.25, 7.0,
                                     std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()};

std::vector<uint8_t> random_bytes(std::mt19937_64& rng, std::size_t max_len) {
    std::vector<uint8_t> out(rng() % (max_len + 1));
    for (auto& b : out) b = static_cast<uint8_t>('a' + rng() % 3);
    return out;
}

ColumnMap random_cells(std::mt19937_64& rng, int64_t key) {
    ColumnMap cells;
    cells[kKey] = Value::int64(key);
    switch (rng() % 5) {
        case 0: break;                                     // absent
        case 1: cells[kInt] = Value::null(); break;       // explicit null
        default: cells[kInt] = Value::int64(static_cast<int64_t>(rng() % 1000));
    }
    if (rng() % 5 != 0) cells[kFloat] = Value::float64(kFloats[rng() % kFloats.size()]);
    if (rng() % 4 != 0) cells[kBytes] = Value::bytes(random_bytes(rng, 3));
    return cells;
}

QueryCondition random_condition(std::mt19937_64& rng, bool index_kinds) {
    const uint16_t columns[] = {kInt, kFloat, kBytes, 9};
    if (rng() % 5 == 0) {  // a range of primary keys, read through the memtable's key order
        const auto lo = static_cast<int64_t>(rng() % 40) - 5;
        return {Q::Range{kKey, lo, lo + static_cast<int64_t>(rng() % 15) - 2}};
    }
    const uint64_t kinds = index_kinds ? 12 : 6;
    switch (rng() % kinds) {
        case 0: return {Q::Pk{value_key_bytes(Value::int64(static_cast<int64_t>(rng() % 33)))}};
        case 1: {
            const auto lo = static_cast<int64_t>(rng() % 1100) - 50;
            const int64_t hi = rng() % 3 == 0 ? lo : lo + static_cast<int64_t>(rng() % 400) - 20;
            return {Q::Range{kInt, lo, hi}};
        }
        case 2:
            return {Q::RangeF64{kFloat, kFloats[rng() % kFloats.size()], kFloats[rng() % kFloats.size()],
                                rng() % 2 == 0, rng() % 2 == 0}};
        case 3: return {Q::IsNull{columns[rng() % 4]}};
        case 4: return {Q::IsNotNull{columns[rng() % 4]}};
        case 5: return {Q::Range{kFloat, -5, 5}};  // an Int64 range over Float64 values selects nothing
        case 6: return {Q::BitmapEq{kBytes, random_bytes(rng, 3)}};
        case 7: return {Q::BitmapIn{kBytes, {random_bytes(rng, 2), random_bytes(rng, 3), random_bytes(rng, 2)}}};
        case 8: return {Q::BytesPrefix{kBytes, random_bytes(rng, 2)}};
        case 9: return {Q::FmContains{kBytes, random_bytes(rng, 2)}};
        case 10: return {Q::FmContainsAll{kBytes, {random_bytes(rng, 1), random_bytes(rng, 2)}}};
        default: return {Q::BitmapEq{kInt, value_key_bytes(Value::int64(5))}};  // no bitmap index there
    }
}

std::string describe_condition(const QueryCondition& c) { return "variant " + std::to_string(c.condition.index()); }

// `mutable_layer`: some writes also wait in the mutable run; without it the
// in-memory rows are all in the memtable, its trees frozen now and then.
// `runs`: some writes are flushed into runs; without it every row stays in
// memory.
void run_seed(uint64_t seed, bool with_ttl, bool mutable_layer = true, bool runs = true) {
    std::mt19937_64 rng(seed);
    ScratchDir dir;
    dir.mkdirs("t/_runs");
    TableEngine table = testing::detached_table(dir.at("t"), 5, "t", model_schema());
    Model model;
    if (with_ttl) {
        // Rows whose Int64 value is at most 100 have expired.
        table.mutable_counters(table_internal).ttl = TtlPolicy{kInt, 400};
        model.ttl = table.mutable_counters(table_internal).ttl;
    }
    model.now = 500;
    std::map<int64_t, uint64_t> key_owner;
    std::map<uint64_t, int64_t> key_of;
    // The commit deletes the row the key index names as the key's owner.
    auto take_key = [&](int64_t key, uint64_t id, uint64_t epoch) {
        if (auto owner = key_owner.find(key); owner != key_owner.end() && owner->second != id) {
            model.history[owner->second].emplace_back(epoch, std::nullopt);
        }
        key_owner[key] = id;
    };
    uint64_t next_id = kFirstRowId;
    const uint64_t last_epoch = 140;
    for (uint64_t epoch = 1; epoch <= last_epoch; ++epoch) {
        const types::HlcTimestamp ts = stamp(epoch).ts;
        const uint64_t op = rng() % 20;
        if (op < 9 || key_of.empty()) {  // insert; a key owned by another row moves
            const auto key = static_cast<int64_t>(rng() % 30);
            const uint64_t id = next_id++;
            take_key(key, id, epoch);
            key_of[id] = key;
            ColumnMap cells = random_cells(rng, key);
            model.history[id].emplace_back(epoch, cells);
            Row row;
            row.row_id = RowId{id};
            row.committed_epoch = epoch;
            row.columns = std::move(cells);
            apply_write_set(table, {AppliedRow{std::move(row), ts}}, true);
        } else {
            auto it = key_of.begin();
            std::advance(it, static_cast<long>(rng() % key_of.size()));
            const uint64_t id = it->first;
            if (op < 15) {  // update in place, key kept
                ColumnMap cells = random_cells(rng, it->second);
                model.history[id].emplace_back(epoch, cells);
                Row row;
                row.row_id = RowId{id};
                row.committed_epoch = epoch;
                row.columns = std::move(cells);
                take_key(it->second, id, epoch);
                apply_write_set(table, {AppliedRow{std::move(row), ts}}, true);
            } else {
                model.history[id].emplace_back(epoch, std::nullopt);
                put_tombstone(table, id, epoch, ts, true);
            }
        }
        const uint64_t layer = rng() % 12;
        if (layer == 0 && runs) {
            drain_memtable_to_mutable_run(table);
            ASSERT_TRUE(flush_mutable_run(table, epoch));
            ASSERT_TRUE(build_run_range_indexes(table));
        } else if (layer == 1 && mutable_layer) {
            drain_memtable_to_mutable_run(table);
        } else if (layer <= 4) {
            freeze_for_sharing(table);
        }
    }
    if (runs) ASSERT_GE(table.mutable_files(table_internal).run_refs.size(), 2u) << "the model should span several runs";

    const ModelIndexes indexes(model.visible(last_epoch));
    for (int trial = 0; trial < 120; ++trial) {
        const bool latest = trial % 3 == 0;
        const uint64_t epoch = latest ? last_epoch : 1 + rng() % last_epoch;
        const std::map<uint64_t, ColumnMap> rows = model.visible(epoch);
        std::vector<QueryCondition> conditions(1 + rng() % 3);
        for (auto& c : conditions) c = random_condition(rng, latest);

        std::vector<RowIdSet> sets;
        std::string named;
        for (const QueryCondition& c : conditions) {
            named += describe_condition(c) + " ";
            auto set = condition_row_ids(table, c, stamp(epoch), indexes, model.now);
            ASSERT_TRUE(set) << describe(set.error());
            std::vector<uint64_t> expected_one;
            for (const auto& [id, cells] : rows) {
                if (holds(c, cells)) expected_one.push_back(id);
            }
            EXPECT_EQ(RowIdSet(*set).to_sorted_vec(), expected_one)
                << "seed " << seed << " epoch " << epoch << " " << describe_condition(c);
            sets.push_back(std::move(*set));
        }
        std::vector<uint64_t> expected;
        for (const auto& [id, cells] : rows) {
            if (std::all_of(conditions.begin(), conditions.end(), [&](const auto& c) { return holds(c, cells); })) {
                expected.push_back(id);
            }
        }
        EXPECT_EQ(RowIdSet::combine(std::move(sets)).to_sorted_vec(), expected)
            << "seed " << seed << " epoch " << epoch << " " << named;
    }
}

TEST(ConditionResolutionModelTest, RandomTablesAgreeWithBruteForceAtRandomReadPoints) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(seed);
        run_seed(seed, seed % 2 == 0);
    }
}

TEST(ConditionResolutionModelTest, KeyRangesOverAMemtableAloneAgreeWithBruteForce) {
    for (uint64_t seed = 31; seed <= 34; ++seed) {
        SCOPED_TRACE(seed);
        run_seed(seed, seed % 2 == 0, false, false);
    }
}

TEST(ConditionResolutionModelTest, KeyRangesOverFrozenMemtableTreesAgreeWithBruteForce) {
    for (uint64_t seed = 21; seed <= 26; ++seed) {
        SCOPED_TRACE(seed);
        run_seed(seed, seed % 3 == 0, false);
    }
}

}  // namespace
}  // namespace rerazuder::core::testing
