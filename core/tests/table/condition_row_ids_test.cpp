// Condition resolution beyond the model test: the learned-range path over a
// run of single live versions, ranked and index kinds through the probes
// (row ids past 32 bits kept, repeats removed), the refusals of probes not
// yet available, and the probes of one run.

#include <limits>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/index/learned_range/learned_range_lookup.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/condition_reads.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_runs.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core::testing {
namespace {

using Q = QueryCondition;

// Ids at and above 2^32 are what the tests in this file lean on: a path that cut a row id to 32
// bits would turn kHigh + 3 into 3, and kHigh, kHigh * 5 and kHigh * 7 all into 0, so the expected
// lists would no longer match.
constexpr uint64_t kHigh = uint64_t{1} << 32;

// Builds a read point that carries a commit timestamp beside its epoch, for example {30, 0, 0} for
// epoch 3. Condition resolution refuses an epoch whose timestamp is left empty, as a later test
// shows.
SnapshotStamp stamp(uint64_t epoch) { return {{epoch * 10, 0, 0}, epoch}; }

// Unwraps a result into ascending ids, so callers can compare with a plain sorted list. A failed
// result records a test failure and then yields an empty list. The failure matters because some
// cases expect an empty answer, and an error must not pass for one.
std::vector<uint64_t> ids_of(Result<RowIdSet> set) {
    EXPECT_TRUE(set) << describe(set.error());
    return set ? std::move(*set).to_sorted_vec() : std::vector<uint64_t>{};
}

// A run of single live versions, as compaction writes it.
void add_unique_run(TableFixture& f, const std::vector<V>& versions, uint64_t epoch_created) {
    std::vector<Row> rows;
    for (const V& v : versions) rows.push_back(version_of(v).row);
    RunWriteOptions options;
    // Takes the current id and advances the counter, so a run added later to the same table gets a
    // different id.
    options.run_id = f.table.mutable_files(table_internal).next_run_id++;
    options.schema = run_schema_of(f.table.schema());
    options.epoch_created = epoch_created;
    // Declares that no row id occurs twice and none is deleted. This helper does not check it, so
    // the caller must pass one live version per id.
    options.unique_row_ids = true;
    auto header = write_table_run(f.table, options.run_id, options, rows, {});
    // A fatal assertion returns from this helper only, not from the calling test. It stands before
    // the push so that a failed write leaves no reference to the run in the table.
    ASSERT_TRUE(header) << describe(header.error());
    f.table.mutable_files(table_internal).run_refs.push_back({options.run_id, 1, epoch_created, header->row_count});
}

// Compares the learned-range answer with point reads at each epoch. The run's index knows nothing
// of later writes, so resolution has to take out rows that memory has changed or deleted and add
// the new rows that match.
TEST(ConditionRowIdsTest, LearnedRangeOverASingleRunIsCorrectedByTheUnflushedRows) {
    TableFixture f;
    f.table.mutable_identity(table_internal).schema.indexes.push_back(IndexDef{"lr", 2, IndexKind::LearnedRange, std::nullopt, {}});
    std::vector<V> run;
    // The 40 ids run from kHigh - 20 to kHigh + 19 and so cross the 32-bit border, while the value
    // is simply i. The epochs cycle through 1, 2 and 3, so a read at epoch 1 may see only every
    // third row of the run.
    for (uint64_t i = 0; i < 40; ++i) run.push_back({kHigh - 20 + i, 1 + i % 3, static_cast<int64_t>(i)});
    add_unique_run(f, run, 3);
    ASSERT_TRUE(build_run_range_indexes(f.table));
    // Without a built index for column 2 the ranges below could be answered some other way, and
    // the test would say nothing about the learned-range path.
    ASSERT_EQ(f.table.mutable_files(table_internal).run_range_indexes->count(2), 1u);
    // This row has i = 10, so its value in the run is 10, inside 8..30. From epoch 4 on its value
    // is 500 and it must drop out, although the run's index still lists it.
    f.in_mutable_run({{kHigh - 10, 4, 500}});                        // leaves the range
    f.in_memtable({{kHigh + 5, 5, std::nullopt}, {kHigh + 90, 5, 12}});  // a deletion, a new row
    // A range condition needs none of these probes, so it must resolve even though each index
    // search behind them is refused.
    const auto probes = unavailable_condition_index_probes();
    for (uint64_t epoch : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(epoch);
        auto got = ids_of(condition_row_ids(f.table, {Q::Range{2, 8, 30}}, stamp(epoch), *probes, 0));
        std::vector<uint64_t> expected;
        std::vector<uint64_t> every;
        for (uint64_t i = 0; i < 40; ++i) every.push_back(kHigh - 20 + i);
        every.push_back(kHigh + 90);
        // The reference answer comes from point reads at the same read point, which use no
        // condition index. Row kHigh + 90 is asked for at every epoch but is written only at epoch
        // 5.
        auto rows = fetch_rows(f.table, every, stamp(epoch), 0);
        ASSERT_TRUE(rows);
        for (const Row& row : *rows) {
            // Both bounds are inclusive. The list is not sorted afterwards: the ids asked for are
            // ascending, and the comparison relies on the rows coming back in that order.
            if (auto v = value_of(row); v && *v >= 8 && *v <= 30) expected.push_back(row.row_id.value);
        }
        EXPECT_EQ(got, expected);
    }
    // A range of a single value must join both sources: i = 12 gives kHigh - 8 from the run, and
    // kHigh + 90 with value 12 comes from the memtable.
    EXPECT_EQ(ids_of(condition_row_ids(f.table, {Q::Range{2, 12, 12}}, stamp(5), *probes, 0)),
              (std::vector<uint64_t>{kHigh - 8, kHigh + 90}));
}

TEST(ConditionRowIdsTest, LearnedRangeLookupEqualsASortedScanWhateverTheModel) {
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    // 37 and 101 share no factor, so the keys go through 0..100 in scattered order, and 300 pairs
    // give each key two or three ids. Key 0, for instance, belongs to i = 0, 101 and 202.
    for (uint64_t i = 0; i < 300; ++i) pairs.emplace_back((i * 37) % 101, kHigh + i);  // repeated keys
    ColumnLearnedRangeSnapshot index = build_learned_range(pairs, 4);
    ColumnLearnedRangeSnapshot misled = index;
    // Moves the predictions of every segment while the stored entries stay as they were. The
    // lookup must still find the exact bounds, so a prediction may serve only as a starting point
    // and never decide the answer.
    for (auto& segment : misled.model.segments) segment.intercept += 40;  // predicts far off
    // The bounds include the edges: lo = 101 lies above every key, hi = 200 runs past the last
    // one, and pairs such as 50..3 are reversed and must give nothing.
    for (uint64_t lo : {0, 1, 50, 100, 101}) {
        for (uint64_t hi : {0, 3, 50, 99, 100, 200}) {
            std::vector<uint64_t> expected;
            for (const auto& [key, id] : pairs) {
                if (key >= lo && key <= hi) expected.push_back(id);
            }
            // The lookup has to answer in row id order without repeats, not in the key order of
            // the index.
            expected = sort_dedup_u64(std::move(expected));
            EXPECT_EQ(learned_range_row_ids(index, lo, hi), expected) << lo << ".." << hi;
            EXPECT_EQ(learned_range_row_ids(misled, lo, hi), expected) << lo << ".." << hi;
        }
    }
}

// Index answers as given: unordered, repeated, past 32 bits.
class FixedProbes final : public ConditionIndexProbes {
public:
    // The column is ignored, so this answers even for a column that has no bitmap index. A case
    // that expects nothing for such a column therefore shows that the schema is checked before the
    // answer is used. An unknown key gives an empty bitmap, not an error.
    Result<RowIdBitmap> bitmap_rows(const TableEngine&, uint16_t, const KeyBytes& key) const override {
        if (key == KeyBytes{'a'}) return RowIdBitmap::of({kHigh + 3, 2});
        if (key == KeyBytes{'a', 'b'}) return RowIdBitmap::of({kHigh + 3, kHigh * 5});
        return RowIdBitmap();
    }
    // A prefix condition is resolved through this key list: prefix 'a' picks the first two keys
    // and joins their rows. Key 'b' has no rows, so the empty prefix, which matches all three
    // keys, ends up with the same set.
    Result<std::vector<KeyBytes>> bitmap_keys(const TableEngine&, uint16_t) const override {
        return std::vector<KeyBytes>{{'a'}, {'a', 'b'}, {'b'}};
    }
    // Pattern 'x' names one row twice and out of order. Every other pattern gets the same two
    // candidates, whether or not the rows hold it, which lets a case check that wrong candidates
    // are dropped.
    Result<std::vector<uint64_t>> fm_rows(const TableEngine&, uint16_t, const std::vector<uint8_t>& pattern) const override {
        if (pattern == std::vector<uint8_t>{'x'}) return std::vector<uint64_t>{kHigh * 7, 4, kHigh * 7, kHigh + 1};
        return std::vector<uint64_t>{kHigh + 1, 9};
    }
    // As retrieval answers: candidates outside the allow set are dropped.
    Result<std::vector<uint64_t>> ranked_rows(const TableEngine&, const QueryCondition&, const SnapshotStamp&,
                                              const AllowSet* allow) const override {
        std::vector<uint64_t> ids = {kHigh + 9, 3, kHigh + 9, kHigh};
        // A null allow set means no restriction, while a set that is present but empty would drop
        // every candidate.
        if (allow != nullptr) std::erase_if(ids, [&](uint64_t id) { return !allow->contains(id); });
        return ids;
    }
};

// Gives the table a bytes column 3 and an embedding column 4 of dimension 2, and one index of each
// probed kind. Column 2 is left without an index, which the cases for a missing index depend on.
void add_indexed_columns(TableFixture& f) {
    ColumnDef text;
    text.id = 3;
    text.name = "s";
    text.ty = TypeId(TypeKind::Bytes);
    ColumnDef vector;
    vector.id = 4;
    vector.name = "e";
    vector.ty = TypeId::embedding(2);
    f.table.mutable_identity(table_internal).schema.columns.push_back(text);
    f.table.mutable_identity(table_internal).schema.columns.push_back(vector);
    // This assignment replaces the whole index list, whereas the two columns above are appended to
    // the existing ones.
    f.table.mutable_identity(table_internal).schema.indexes = {IndexDef{"b", 3, IndexKind::Bitmap, std::nullopt, {}},
                              IndexDef{"f", 3, IndexKind::FmIndex, std::nullopt, {}},
                              IndexDef{"a", 4, IndexKind::Ann, std::nullopt, {}},
                              IndexDef{"s", 3, IndexKind::Sparse, std::nullopt, {}},
                              IndexDef{"m", 3, IndexKind::MinHash, std::nullopt, {}}};
}

// Each condition kind has to turn the raw probe answers into a sorted set without repeats. The
// bitmap and ranked answers name rows such as 2 and 3 that the table does not hold, and they are
// still expected: unlike the text candidates, they are not checked against stored rows.
TEST(ConditionRowIdsTest, IndexKindsKeepEveryRowIdOnceAndInOrder) {
    TableFixture f;
    add_indexed_columns(f);
    // Text search answers candidates that are checked against the rows, so
    // the rows the FM probe names hold its texts.
    for (const auto& [row_id, text] : std::vector<std::pair<uint64_t, std::string>>{
             {4, "x"}, {kHigh + 1, "xy"}, {kHigh * 7, "zx"}, {9, "y"}}) {
        // Written at epoch 1 so that the row is visible at the read point the cases use. The text
        // is then set on column 3, the column the FM index covers.
        RowVersion version = version_of({row_id, 1, 0});
        version.row.columns[3] = Value::bytes(std::vector<uint8_t>(text.begin(), text.end()));
        memtable_put(f.table.mutable_memory(table_internal).memtable, std::move(version));
    }
    const FixedProbes probes;
    struct Case {
        const char* name;
        Q::Variant condition;
        std::vector<uint64_t> expected;
    };
    // Lists join and conjunctions intersect. 'x' leaves {4, kHigh + 1, kHigh * 7} and 'y' leaves
    // {9, kHigh + 1}, so asking for both gives only kHigh + 1. For 'q' the probe offers kHigh + 1
    // and 9, but their texts are "xy" and "y", so nothing remains.
    const std::vector<Case> cases = {
        {"bitmap eq", Q::BitmapEq{3, {'a'}}, {2, kHigh + 3}},
        {"bitmap in, repeats", Q::BitmapIn{3, {{'a'}, {'a', 'b'}, {'a'}}}, {2, kHigh + 3, kHigh * 5}},
        {"bitmap in, empty", Q::BitmapIn{3, {}}, {}},
        {"prefix", Q::BytesPrefix{3, {'a'}}, {2, kHigh + 3, kHigh * 5}},
        {"prefix longer than every key", Q::BytesPrefix{3, {'a', 'b', 'c'}}, {}},
        {"empty prefix", Q::BytesPrefix{3, {}}, {2, kHigh + 3, kHigh * 5}},
        {"bitmap on a column without the index", Q::BitmapEq{2, {'a'}}, {}},
        {"fm contains", Q::FmContains{3, {'x'}}, {4, kHigh + 1, kHigh * 7}},
        {"fm contains all", Q::FmContainsAll{3, {{'x'}, {'y'}}}, {kHigh + 1}},
        {"fm contains all of one", Q::FmContainsAll{3, {{'x'}}}, {4, kHigh + 1, kHigh * 7}},
        {"fm on a column without the index", Q::FmContains{2, {'x'}}, {}},
        {"fm candidates whose rows lack the text", Q::FmContains{3, {'q'}}, {}},
        {"ann", Q::Ann{4, {1, 2}, 3}, {3, kHigh, kHigh + 9}},
        {"sparse", Q::SparseMatch{3, {{1, 0.5f}}, 3}, {3, kHigh, kHigh + 9}},
        {"minhash", Q::MinHashSimilar{3, {11, 12}, 3}, {3, kHigh, kHigh + 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Ranked kinds are compared in id order as well, because a row id set does not carry the
        // ranking.
        EXPECT_EQ(ids_of(condition_row_ids(f.table, {c.condition}, stamp(1), probes, 0)), c.expected);
    }
    // The allow set must reach the probe through the resolver: of the candidates kHigh + 9, 3 and
    // kHigh, the last is not allowed and falls away.
    const AllowSet allow = {kHigh + 9, 3};
    EXPECT_EQ(ids_of(condition_row_ids(f.table, {Q::Ann{4, {1, 2}, 3}}, stamp(1), probes, 0, &allow)),
              (std::vector<uint64_t>{3, kHigh + 9}));
}

// An empty set would read as "no row matches", which is a wrong answer when the index was never
// searched. Each kind must fail with its own message, and a prefix condition reports the bitmap
// index because it is resolved through that one.
TEST(ConditionRowIdsTest, IndexesNotYetAvailableAreRefusedNotAnsweredEmpty) {
    TableFixture f;
    add_indexed_columns(f);
    const auto probes = unavailable_condition_index_probes();
    struct Case {
        Q::Variant condition;
        std::string message;
    };
    const std::vector<Case> cases = {
        {Q::BitmapEq{3, {'a'}}, "bitmap index search is not available"},
        {Q::BytesPrefix{3, {'a'}}, "bitmap index search is not available"},
        {Q::FmContains{3, {'x'}}, "FM index search is not available"},
        {Q::Ann{4, {1, 2}, 3}, "ANN index search is not available"},
        {Q::SparseMatch{3, {{1, 0.5f}}, 3}, "Sparse index search is not available"},
        {Q::MinHashSimilar{3, {11}, 3}, "MinHash index search is not available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto set = condition_row_ids(f.table, {c.condition}, stamp(1), *probes, 0);
        // Fatal, since the checks below read the error, and a successful result has none.
        ASSERT_FALSE(set);
        EXPECT_EQ(set.error().kind(), ErrorKind::Other);
        EXPECT_EQ(set.error().message(), c.message);
    }
}

// Both entry points, the one over the whole table and the one over a single run, must refuse an
// epoch that comes with an empty commit timestamp. The run is written and opened first so that the
// second call has a real run to work on.
TEST(ConditionRowIdsTest, ReadPointWithoutItsCommitTimestampIsRefused) {
    TableFixture f;
    f.in_new_run({{kHigh, 1, 5}});
    auto run = open_table_run(f.table, f.table.mutable_files(table_internal).run_refs.front().run_id);
    ASSERT_TRUE(run);
    const auto probes = unavailable_condition_index_probes();
    auto set = condition_row_ids(f.table, {Q::IsNotNull{2}}, SnapshotStamp{{}, 1}, *probes, 0);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind(), ErrorKind::InvalidArgument);
    auto run_set = run_condition_row_ids(f.table, {{Q::IsNotNull{2}}}, *run, SnapshotStamp{{}, 1}, *probes);
    ASSERT_FALSE(run_set);
    EXPECT_EQ(run_set.error().kind(), ErrorKind::InvalidArgument);
}

// Resolving against one run intersects the answers of its conditions and sees only that run. The
// rows in memory are chosen so that consulting them would change the result.
TEST(ConditionRowIdsTest, ProbesOfOneRunIntersectAndNeverLookAtUnflushedRows) {
    TableFixture f(true);
    // The run has no row kHigh + 77. A key condition is answered from the primary key index alone,
    // so this id is expected back even though the run cannot confirm it.
    f.table.mutable_keys(table_internal).primary_key_index.insert(value_key_bytes(Value::int64(77)), kHigh + 77);
    f.in_new_run({{kHigh + 1, 1, 10}, {kHigh + 2, 1, std::nullopt}, {kHigh + 3, 1, 30}, {kHigh + 4, 2, 40}});
    // Row kHigh + 9 has value 35, inside the range 20..45, but it exists only in memory and must
    // not appear. Row kHigh + 3 is expected because of its value 30 in the run.
    f.in_memtable({{kHigh + 3, 3, 31}, {kHigh + 9, 3, 35}});
    auto run = open_table_run(f.table, f.table.mutable_files(table_internal).run_refs.front().run_id);
    ASSERT_TRUE(run);
    const auto probes = unavailable_condition_index_probes();
    struct Case {
        const char* name;
        std::vector<QueryCondition> conditions;
        uint64_t epoch;
        std::vector<uint64_t> expected;
    };
    // At epoch 1 the deleted kHigh + 2 and the later kHigh + 4 are both missing. The bitmap case
    // returns nothing instead of the probe's refusal, because the missing index is noticed first.
    // An empty condition list selects no rows, not all of them.
    const std::vector<Case> cases = {
        {"range and not null", {{Q::Range{2, 20, 45}}, {Q::IsNotNull{2}}}, 3, {kHigh + 3, kHigh + 4}},
        {"null test at an earlier read point", {{Q::IsNotNull{2}}}, 1, {kHigh + 1, kHigh + 3}},
        {"key from the index as it stands", {{Q::Pk{value_key_bytes(Value::int64(77))}}}, 3, {kHigh + 77}},
        {"key absent from the index", {{Q::Pk{value_key_bytes(Value::int64(10))}}}, 3, {}},
        {"a column without a bitmap index empties the list",
         {{Q::Range{2, 0, 100}}, {Q::BitmapEq{2, value_key_bytes(Value::int64(10))}}}, 3, {}},
        {"no conditions", {}, 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ids_of(run_condition_row_ids(f.table, c.conditions, *run, stamp(c.epoch), *probes)), c.expected);
    }
}

}  // namespace
}  // namespace rerazuder::core::testing
