// Primary-key lookups: the index answers only what it can prove at the read
// point, every other case falls back to a scan with its reason counted, and
// the scan finds keys of every type in the runs.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/primary_key_lookup.h"
#include "core/src/table/table_writes.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "core/tests/sorted_run/run_test_support.h"
#include "core/src/table/table_internals.h"
#include "core/tests/table/detached_table.h"

namespace rerazuder::core::testing {
namespace {

constexpr uint64_t kHigh = (uint64_t{1} << 32) + 7;  // row ids past 32 bits
constexpr int64_t kNow = 1000;

SnapshotStamp at(uint64_t epoch) { return {{epoch * 10, 0, 0}, epoch}; }

class KeyedTable {
public:
    explicit KeyedTable(TypeKind key_type = TypeKind::Int64) {
        dir_.mkdirs("t/_runs");
        Schema schema;
        schema.schema_id = 2;
        ColumnDef key;
        key.id = 1;
        key.name = "k";
        key.ty = TypeId(key_type);
        key.flags.bits = ColumnFlags::kPrimaryKey;
        ColumnDef value;
        value.id = 2;
        value.name = "v";
        value.ty = TypeId(TypeKind::Int64);
        value.flags.bits = ColumnFlags::kNullable;
        schema.columns = {key, value};
        table = testing::detached_table(dir_.at("t"), 3, "t", schema);
    }

    static Row row(uint64_t id, uint64_t epoch, Value key, int64_t v) {
        Row out;
        out.row_id = RowId{id};
        out.committed_epoch = epoch;
        out.columns[1] = std::move(key);
        out.columns[2] = Value::int64(v);
        return out;
    }
    // Through the commit path, which keeps the key index.
    void commit(uint64_t id, uint64_t epoch, Value key, int64_t v = 0) {
        apply_write_set(table, {AppliedRow{row(id, epoch, std::move(key), v), at(epoch).ts}}, true);
    }
    // Around the key index, as rows recovered before it is rebuilt.
    void unindexed(uint64_t id, uint64_t epoch, Value key, int64_t v = 0) {
        memtable_put(table.mutable_memory(table_internal).memtable, RowVersion{row(id, epoch, std::move(key), v), at(epoch).ts});
    }
    void flush(uint64_t epoch) {
        drain_memtable_to_mutable_run(table);
        auto flushed = flush_mutable_run(table, epoch);
        ASSERT_TRUE(flushed) << describe(flushed.error());
    }
    Result<PkLookupOutcome> lookup(const Value& key, uint64_t epoch) const {
        return pk_lookup(table, table.schema().columns[0], value_key_bytes(key), at(epoch), kNow);
    }

    TableEngine table;

private:
    ScratchDir dir_;
};

struct Expected {
    std::vector<uint64_t> rows;
    std::optional<PkFallbackReason> fallback;
};

void expect_outcome(const Result<PkLookupOutcome>& got, const Expected& expected) {
    ASSERT_TRUE(got) << describe(got.error());
    EXPECT_EQ(RowIdSet(got->rows).to_sorted_vec(), expected.rows);
    EXPECT_EQ(got->fallback, expected.fallback);
}

TEST(PrimaryKeyLookupTest, IndexServesOnlyWhatItProvesAndCountsEveryFallback) {
    using R = PkFallbackReason;
    const Value five = Value::int64(5), seven = Value::int64(7);
    struct Case {
        const char* name;
        void (*build)(KeyedTable&);
        Value key;
        uint64_t epoch;
        Expected expected;
    };
    const std::vector<Case> cases = {
        {"proven entry", [](KeyedTable& t) { t.commit(kHigh, 1, Value::int64(5)); }, five, 1, {{kHigh}, std::nullopt}},
        {"proven entry in a run",
         [](KeyedTable& t) {
             t.commit(kHigh, 1, Value::int64(5));
             t.flush(1);
         },
         five, 2, {{kHigh}, std::nullopt}},
        {"no entry, row only in memory", [](KeyedTable& t) { t.unindexed(kHigh, 1, Value::int64(5)); }, five, 1,
         {{kHigh}, R::MissingMapping}},
        {"no entry, no row", [](KeyedTable& t) { t.commit(kHigh, 1, Value::int64(7)); }, five, 1,
         {{}, R::MissingMapping}},
        {"deleted row",
         [](KeyedTable& t) {
             t.commit(kHigh, 1, Value::int64(5));
             put_tombstone(t.table, kHigh, 2, at(2).ts, true);
         },
         five, 2, {{}, R::Tombstone}},
        {"read point before the deletion",
         [](KeyedTable& t) {
             t.commit(kHigh, 1, Value::int64(5));
             put_tombstone(t.table, kHigh, 2, at(2).ts, true);
         },
         five, 1, {{kHigh}, std::nullopt}},
        {"expired row",
         [](KeyedTable& t) {
             t.table.mutable_counters(table_internal).ttl = TtlPolicy{2, 100};
             t.commit(kHigh, 1, Value::int64(5), 900);
         },
         five, 1, {{}, R::TtlExpired}},
        {"key changed by an update",
         [](KeyedTable& t) {
             t.commit(kHigh, 1, Value::int64(5));
             t.commit(kHigh, 2, Value::int64(7));
         },
         five, 2, {{}, R::PrimaryKeyMismatch}},
        {"new key after the update",
         [](KeyedTable& t) {
             t.commit(kHigh, 1, Value::int64(5));
             t.commit(kHigh, 2, Value::int64(7));
         },
         seven, 2, {{kHigh}, std::nullopt}},
        {"old key at the read point before the update",
         [](KeyedTable& t) {
             t.commit(kHigh, 1, Value::int64(5));
             t.commit(kHigh, 2, Value::int64(7));
         },
         five, 1, {{kHigh}, std::nullopt}},
        {"key moved to a newer row, read before the move",
         [](KeyedTable& t) {
             t.commit(kHigh, 1, Value::int64(5));
             t.flush(1);
             t.commit(kHigh + 1, 2, Value::int64(5));
         },
         five, 1, {{kHigh}, R::Tombstone}},
        {"indexes not ready",
         [](KeyedTable& t) {
             t.commit(kHigh, 1, Value::int64(5));
             t.table.mutable_changes(table_internal).indexes_ready = false;
         },
         five, 1, {{kHigh}, R::IndexIncomplete}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedTable t;
        c.build(t);
        expect_outcome(t.lookup(c.key, c.epoch), c.expected);
        const PkLookupCounters& counters = *t.table.mutable_services(table_internal).pk_lookup_counters;
        if (c.expected.fallback) {
            EXPECT_EQ(counters.fallbacks(), 1u);
            EXPECT_EQ(counters.fallbacks_for(*c.expected.fallback), 1u);
            EXPECT_EQ(counters.index_hits(), 0u);
        } else {
            EXPECT_EQ(counters.fallbacks(), 0u);
            EXPECT_EQ(counters.index_hits(), 1u);
        }
    }
}

// The scan's range read of the key column finds an Int64 key; an 8-byte key
// of another type must be found as well, by its bytes.
TEST(PrimaryKeyLookupTest, EightByteKeysOfEveryTypeAreFoundInRuns) {
    struct Case {
        const char* name;
        TypeKind type;
        Value key;
        Value other;
    };
    const std::vector<Case> cases = {
        {"int64", TypeKind::Int64, Value::int64(-3), Value::int64(3)},
        {"bytes", TypeKind::Bytes, Value::bytes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}),
         Value::bytes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'i'})},
        {"float64", TypeKind::Float64, Value::float64(-0.0), Value::float64(0.0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedTable t(c.type);
        t.unindexed(kHigh, 1, c.key);
        t.unindexed(kHigh + 1, 1, c.other);
        t.flush(1);
        t.unindexed(kHigh + 2, 2, c.other);  // a second run
        t.flush(2);
        ASSERT_EQ(t.table.mutable_files(table_internal).run_refs.size(), 2u);
        ASSERT_EQ(value_key_bytes(c.key).size(), 8u);
        expect_outcome(t.lookup(c.key, 2), {{kHigh}, PkFallbackReason::MissingMapping});
        EXPECT_EQ(t.table.mutable_services(table_internal).pk_lookup_counters->scan_runs(), 2u);
    }
}

TEST(PrimaryKeyLookupTest, LabelsNameEveryReason) {
    const std::vector<std::string> labels = {"missing_mapping",  "stale_row_id", "invisible_at_snapshot",
                                             "historical_snapshot", "tombstone",   "ttl_expired",
                                             "primary_key_mismatch", "index_incomplete", "checkpoint_rejected"};
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(pk_fallback_label(static_cast<PkFallbackReason>(i)), labels[i]);
    }
}

}  // namespace
}  // namespace rerazuder::core::testing
