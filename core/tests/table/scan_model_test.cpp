// The column-wise and limited reads must answer what a brute-force model of
// the table's versions answers, whichever path they take: one run with
// nothing in memory, several runs with rows in memory, several runs alone.
// Row ids above 2^32 take part in every table.

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/execution/clock.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/aggregates.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/column_reads.h"
#include "core/src/table/condition_reads.h"
#include "core/src/table/row_queries.h"
#include "core/src/table/scan_cursors.h"
#include "core/src/table/visible_scan.h"
#include "core/tests/table/table_doubles.h"
#include "core/tests/table/table_fixture.h"
#include "core/tests/table/unavailable_index_maintenance.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core::testing {
namespace {

constexpr uint64_t kHigh = uint64_t{1} << 32;

// One version of the model: a value, a Null cell, or a deletion marker.
struct ModelVersion {
    uint64_t epoch = 0;
    bool deleted = false;
    std::optional<int64_t> value;  // column 2; none: a Null cell
};

RowVersion row_version(uint64_t id, const ModelVersion& v) {
    RowVersion out;
    out.row.row_id = RowId{id};
    out.row.committed_epoch = v.epoch;
    out.row.deleted = v.deleted;
    if (!v.deleted) {
        out.row.columns[1] = Value::int64(static_cast<int64_t>(id));
        out.row.columns[2] = v.value ? Value::int64(*v.value) : Value::null();
    }
    return out;
}

// MemtableAlone: every version in the memtable, frozen a few at a time so
// that several layers and the active tree share row ids. OneRunThenMemory:
// the low ids in one run, the high ones in the mutable run and the
// memtable, as rows written since a flush lie. TreeInOrder: every version in
// the writable tree, written in key order (no node buffers one);
// TreeShuffled: the same written in no order (nodes buffer versions).
// MemoryApart: the low ids in the mutable run, the high ones in the
// memtable, as rows bulk loaded and then written one by one lie;
// MemoryMeeting: the same with the lowest high id's first version in the
// mutable run, so one row id is in both; MemoryApartInLayers: as
// MemoryApart with the mutable run frozen halfway, so it has two layers
// (one row id's versions in both where the halfway point falls among them);
// MemoryApartInOrderedLayers: frozen at a row id's first version instead, so
// each layer's row ids lie above the one before. MutableRunAlone: every
// version in the mutable run with the memtable empty, as a drain leaves it;
// MutableRunAloneInLayers and MutableRunAloneInOrderedLayers: the same,
// frozen halfway as the two MemoryApart layouts above.
enum class Layout {
    OneRun,
    RunsAndMemory,
    RunsOnly,
    MemoryOnly,
    MemtableAlone,
    OneRunThenMemory,
    TreeInOrder,
    TreeShuffled,
    MemoryApart,
    MemoryMeeting,
    MemoryApartInLayers,
    MemoryApartInOrderedLayers,
    MutableRunAlone,
    MutableRunAloneInLayers,
    MutableRunAloneInOrderedLayers
};

// The versions of every row id, oldest first, and a table holding them.
struct ModelTable {
    std::map<uint64_t, std::vector<ModelVersion>> versions;
    TableFixture fixture;

    // The newest version at or below the epoch, deleted or not.
    const ModelVersion* newest(uint64_t id, uint64_t epoch) const {
        const ModelVersion* best = nullptr;
        for (const ModelVersion& v : versions.at(id)) {
            if (v.epoch <= epoch) best = &v;
        }
        return best;
    }
    // Live row id -> value of column 2 (none: Null), ascending.
    std::map<uint64_t, std::optional<int64_t>> live(uint64_t epoch) const {
        std::map<uint64_t, std::optional<int64_t>> out;
        for (const auto& [id, list] : versions) {
            const ModelVersion* v = newest(id, epoch);
            if (v != nullptr && !v->deleted) out[id] = v->value;
        }
        return out;
    }
};

// `per_range` row ids below 2^32 and as many above; the memtable of
// MemtableAlone is frozen once per `per_range / 8` versions.
void build(ModelTable& m, Layout layout, uint64_t seed, uint64_t per_range = 40) {
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> ids;
    for (uint64_t i = 0; i < per_range; ++i) ids.push_back(1 + i * 3);
    for (uint64_t i = 0; i < per_range; ++i) ids.push_back(kHigh + i * 5);
    std::vector<std::vector<RowVersion>> stores(4);  // run 0, run 1, mutable run, memtable
    for (uint64_t id : ids) {
        uint64_t epoch = 0;
        const uint64_t count = 1 + rng() % 3;
        for (uint64_t k = 0; k < count; ++k) {
            epoch += 1 + rng() % 12;
            ModelVersion v;
            v.epoch = epoch;
            v.deleted = rng() % 6 == 0;
            if (rng() % 7 != 0) v.value = static_cast<int64_t>(rng() % 101) - 50;
            m.versions[id].push_back(v);
            std::size_t store = 0;
            switch (layout) {
                case Layout::OneRun: store = 0; break;
                case Layout::RunsAndMemory: store = std::min<std::size_t>(k + rng() % 2, 3); break;
                case Layout::RunsOnly: store = std::min<std::size_t>(k, 1); break;
                case Layout::MemoryOnly: store = 2 + (k + rng() % 2) % 2; break;
                case Layout::MemtableAlone: store = 3; break;
                case Layout::OneRunThenMemory: store = id < kHigh ? 0 : 2 + (k + rng() % 2) % 2; break;
                case Layout::TreeInOrder:
                case Layout::TreeShuffled: store = 3; break;
                case Layout::MemoryApart:
                case Layout::MemoryApartInLayers:
                case Layout::MemoryApartInOrderedLayers: store = id < kHigh ? 2 : 3; break;
                case Layout::MemoryMeeting: store = id < kHigh || (id == kHigh && k == 0) ? 2 : 3; break;
                case Layout::MutableRunAlone:
                case Layout::MutableRunAloneInLayers:
                case Layout::MutableRunAloneInOrderedLayers: store = 2; break;
            }
            stores[store].push_back(row_version(id, v));
        }
    }
    TableEngine& table = m.fixture.table;
    for (std::size_t run = 0; run < 2; ++run) {
        if (stores[run].empty()) continue;
        std::sort(stores[run].begin(), stores[run].end(),
                  [](const RowVersion& a, const RowVersion& b) { return a.key() < b.key(); });
        mutable_run_insert_sorted(table.mutable_memory(table_internal).mutable_run, std::move(stores[run]));
        auto flushed = flush_mutable_run(table, 1);
        ASSERT_TRUE(flushed) << describe(flushed.error());
    }
    std::sort(stores[2].begin(), stores[2].end(),
              [](const RowVersion& a, const RowVersion& b) { return a.key() < b.key(); });
    MutableRun& mutable_run = table.mutable_memory(table_internal).mutable_run;
    const bool straddling = layout == Layout::MemoryApartInLayers || layout == Layout::MutableRunAloneInLayers;
    if (straddling || layout == Layout::MemoryApartInOrderedLayers || layout == Layout::MutableRunAloneInOrderedLayers) {
        auto half = stores[2].begin() + static_cast<std::ptrdiff_t>(stores[2].size() / 2);
        if (straddling) {
            // One row id's versions on both sides of the freeze.
            while (half != stores[2].end() && half != stores[2].begin() && half->row_id() != (half - 1)->row_id()) ++half;
        } else {
            while (half != stores[2].end() && half != stores[2].begin() && half->row_id() == (half - 1)->row_id()) ++half;
        }
        mutable_run_insert_sorted(mutable_run, std::vector<RowVersion>(stores[2].begin(), half));
        mutable_run_freeze(mutable_run);
        stores[2].erase(stores[2].begin(), half);
    }
    mutable_run_insert_sorted(mutable_run, std::move(stores[2]));
    Memtable& memtable = table.mutable_memory(table_internal).memtable;
    if (layout == Layout::TreeShuffled) std::shuffle(stores[3].begin(), stores[3].end(), rng);
    for (std::size_t i = 0; i < stores[3].size(); ++i) {
        memtable_put(memtable, std::move(stores[3][i]));
        if (layout == Layout::MemtableAlone && i % (per_range / 8) == per_range / 8 - 1) memtable_freeze(memtable);
    }
}

// Resolves conditions from the model: the live rows that satisfy them, plus
// the row ids whose newest version is deleted while an older one satisfied
// them (a stale index entry), in alternating set forms. Logs every call.
class ModelResolver final : public ConditionResolver {
public:
    explicit ModelResolver(const ModelTable& m) : m_(m) {}

    Result<RowIdSet> condition_row_ids(const TableEngine& table, const QueryCondition& condition,
                                       const SnapshotStamp& at) const override {
        calls.push_back(condition.condition.index());
        std::vector<uint64_t> ids;
        for (const auto& [id, list] : m_.versions) {
            const ModelVersion* newest = m_.newest(id, at.epoch);
            if (newest == nullptr) continue;
            bool matched = false;
            for (const ModelVersion& v : list) {
                if (v.epoch > at.epoch || v.deleted) continue;
                if (newest->deleted || &v == newest) {
                    matched = matched || condition.matches_row(row_version(id, v).row.columns, table.schema());
                }
            }
            if (matched) ids.push_back(id);
        }
        if (ids.size() >= 2 && calls.size() % 2 == 0) {
            RowIdBitmap bitmap;
            for (uint64_t id : ids) bitmap.add(id);
            return RowIdSet::bitmap(std::move(bitmap));
        }
        return RowIdSet::sorted(std::move(ids));
    }

    mutable std::vector<std::size_t> calls;  // variant index of each condition resolved

private:
    const ModelTable& m_;
};

QueryCondition range(int64_t lo, int64_t hi) { return {QueryCondition::Range{2, lo, hi}}; }
QueryCondition equals(int64_t v) { return {QueryCondition::BitmapEq{2, value_key_bytes(Value::int64(v))}}; }
QueryCondition not_null() { return {QueryCondition::IsNotNull{2}}; }
QueryCondition ann() { return {QueryCondition::Ann{2, {1.0F}, 5}}; }

std::vector<QueryCondition> random_conditions(std::mt19937_64& rng) {
    std::vector<QueryCondition> out;
    const int n = static_cast<int>(rng() % 3);
    for (int i = 0; i < n; ++i) {
        switch (rng() % 3) {
            case 0: {
                const int64_t lo = static_cast<int64_t>(rng() % 101) - 50;
                out.push_back(range(lo, lo + static_cast<int64_t>(rng() % 60)));
                break;
            }
            case 1: out.push_back(equals(static_cast<int64_t>(rng() % 101) - 50)); break;
            default: out.push_back(not_null()); break;
        }
    }
    return out;
}

// Row id -> column 2 of a column set projecting {1, 2}; with `ascending` the
// rows must come in ascending row id.
std::map<uint64_t, std::optional<int64_t>> rows_of(const ColumnSet& set, bool ascending) {
    std::map<uint64_t, std::optional<int64_t>> out;
    EXPECT_EQ(set.size(), 2u);
    if (set.size() != 2) return out;
    uint64_t previous = 0;
    for (std::size_t i = 0; i < set[0].second.rows(); ++i) {
        const auto id = static_cast<uint64_t>(set[0].second.get(i)->as_int64());
        EXPECT_TRUE(!ascending || i == 0 || id > previous);
        previous = id;
        auto value = set[1].second.get(i);
        out[id] = value ? std::optional<int64_t>(value->as_int64()) : std::nullopt;
    }
    return out;
}

std::map<uint64_t, std::optional<int64_t>> rows_of(const std::vector<Row>& rows) {
    std::map<uint64_t, std::optional<int64_t>> out;
    for (const Row& row : rows) {
        // Each row once, in row-id order.
        EXPECT_TRUE(out.empty() || row.row_id.value > out.rbegin()->first) << row.row_id.value;
        out[row.row_id.value] = value_of(row);
    }
    return out;
}

// The live rows among the ids that every condition's set holds.
std::map<uint64_t, std::optional<int64_t>> model_matches(const ModelTable& m, const ModelResolver& resolver,
                                                         const std::vector<QueryCondition>& conditions,
                                                         uint64_t epoch) {
    auto out = m.live(epoch);
    for (const QueryCondition& condition : conditions) {
        auto set = resolver.condition_row_ids(m.fixture.table, condition, {{}, epoch});
        std::erase_if(out, [&](const auto& entry) { return !set->contains(entry.first); });
    }
    return out;
}

const Layout kLayouts[] = {Layout::OneRun, Layout::RunsAndMemory, Layout::RunsOnly};
const uint64_t kEpochs[] = {4, 10, 18, 40};

TEST(ScanModelTest, ProjectionAndDirectScanMatchTheModel) {
    for (Layout layout : kLayouts) {
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(::testing::Message() << "layout " << static_cast<int>(layout) << " seed " << seed);
            ModelTable m;
            build(m, layout, seed);
            ModelResolver resolver(m);
            std::mt19937_64 rng(seed * 31);
            for (uint64_t epoch : kEpochs) {
                SCOPED_TRACE(epoch);
                auto projected = project_visible_columns(m.fixture.table, {{}, epoch}, std::vector<uint16_t>{1, 2},
                                                         nullptr);
                ASSERT_TRUE(projected) << describe(projected.error());
                EXPECT_EQ(rows_of(*projected, true), m.live(epoch));

                const auto conditions = random_conditions(rng);
                const auto columns = projected_column_types({1, 2}, m.fixture.table.schema());
                auto cursor = scan_batches_direct(m.fixture.table, resolver, {{}, epoch}, columns, conditions);
                ASSERT_TRUE(cursor) << describe(cursor.error());
                ASSERT_TRUE(cursor->has_value());
                auto drained = drain_cursor(***cursor, columns, nullptr);
                ASSERT_TRUE(drained) << describe(drained.error());
                auto expected = model_matches(m, resolver, conditions, epoch);
                auto got = rows_of(*drained, false);  // run rows come first, memory rows last
                EXPECT_EQ(got, expected);
            }
        }
    }
}

TEST(ScanModelTest, ColumnReadsMatchTheModelOnEveryPath) {
    for (Layout layout : kLayouts) {
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(::testing::Message() << "layout " << static_cast<int>(layout) << " seed " << seed);
            ModelTable m;
            build(m, layout, seed);
            std::mt19937_64 rng(seed * 17);
            std::vector<uint64_t> all;
            for (const auto& [id, list] : m.versions) all.push_back(id);
            for (uint64_t epoch : kEpochs) {
                // A few ids (point reads on one run) and many, with repeats and unknown ids (one scan).
                for (std::size_t count : {std::size_t{2}, std::size_t{120}}) {
                    std::vector<uint64_t> ids;
                    for (std::size_t i = 0; i < count; ++i) {
                        ids.push_back(rng() % 8 == 0 ? kHigh - 1 - i : all[rng() % all.size()]);
                    }
                    auto got = read_column_for_row_ids(m.fixture.table, ids, 2, {{}, epoch}, 0);
                    ASSERT_TRUE(got) << describe(got.error());
                    const auto live = m.live(epoch);
                    RowValues expected;
                    for (uint64_t id : ids) {
                        auto it = live.find(id);
                        if (it == live.end()) continue;
                        expected.emplace_back(id, it->second ? Value::int64(*it->second) : Value::null());
                    }
                    EXPECT_EQ(*got, expected) << "epoch " << epoch << " ids " << count;
                }
            }
        }
    }
}

TEST(ScanModelTest, LimitedQueriesMatchTheModel) {
    for (Layout layout : kLayouts) {
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(::testing::Message() << "layout " << static_cast<int>(layout) << " seed " << seed);
            ModelTable m;
            build(m, layout, seed);
            ModelResolver resolver(m);
            std::mt19937_64 rng(seed * 7);
            for (uint64_t epoch : kEpochs) {
                for (int round = 0; round < 4; ++round) {
                    RowQuery query;
                    query.conditions = random_conditions(rng);
                    if (rng() % 2 == 0) query.limit = 1 + rng() % 15;
                    query.offset = rng() % 10;
                    std::optional<uint64_t> after;
                    if (rng() % 2 == 0) after = rng() % 2 == 0 ? 40 : kHigh + 50;
                    AllowSet allow;
                    const bool with_allow = rng() % 3 == 0;
                    for (const auto& [id, list] : m.versions) {
                        if (rng() % 2 == 0) allow.insert(id);
                    }
                    auto got = query_rows_limited_at(m.fixture.table, *unavailable_index_maintenance(), resolver,
                                                     query, {{}, epoch}, with_allow ? &allow : nullptr, after, 0);
                    ASSERT_TRUE(got) << describe(got.error());

                    // The candidates in row-id order: with conditions every id their sets hold (a
                    // deleted row keeps its place until the fetch), without them the live rows.
                    std::vector<uint64_t> candidates;
                    const auto live = m.live(epoch);
                    if (query.conditions.empty()) {
                        for (const auto& [id, value] : live) candidates.push_back(id);
                    } else {
                        for (const auto& [id, list] : m.versions) {
                            bool all = true;
                            for (const QueryCondition& c : query.conditions) {
                                all = all && resolver.condition_row_ids(m.fixture.table, c, {{}, epoch})->contains(id);
                            }
                            if (all) candidates.push_back(id);
                        }
                    }
                    std::erase_if(candidates, [&](uint64_t id) {
                        return (with_allow && !allow.contains(id)) || (after && id <= *after);
                    });
                    candidates.erase(candidates.begin(),
                                     candidates.begin() + static_cast<std::ptrdiff_t>(
                                                              std::min<uint64_t>(query.offset, candidates.size())));
                    if (query.limit && candidates.size() > *query.limit) candidates.resize(*query.limit);
                    std::map<uint64_t, std::optional<int64_t>> expected;
                    for (uint64_t id : candidates) {
                        if (auto it = live.find(id); it != live.end()) expected.insert(*it);
                    }
                    EXPECT_EQ(rows_of(*got), expected) << "epoch " << epoch << " round " << round;
                    for (std::size_t i = 1; i < got->size(); ++i) {
                        EXPECT_LT((*got)[i - 1].row_id.value, (*got)[i].row_id.value);
                    }
                }
            }
        }
    }
}

TEST(LimitedQueryTest, ResolvesCheapestFirstAndStopsAtTheFirstEmptySet) {
    ModelTable m;
    build(m, Layout::RunsAndMemory, 3);
    ModelResolver resolver(m);
    const std::size_t ann_index = QueryCondition::Variant(QueryCondition::Ann{}).index();
    const std::size_t eq_index = QueryCondition::Variant(QueryCondition::BitmapEq{}).index();
    const std::size_t range_index = QueryCondition::Variant(QueryCondition::Range{}).index();

    RowQuery query;
    query.conditions = {ann(), range(-50, 50), equals(1000)};  // nothing equals 1000
    auto rows = query_rows_limited_at(m.fixture.table, *unavailable_index_maintenance(), resolver, query, {{}, 40},
                                      nullptr, std::nullopt, 0);
    ASSERT_TRUE(rows) << describe(rows.error());
    EXPECT_TRUE(rows->empty());
    EXPECT_EQ(resolver.calls, (std::vector<std::size_t>{eq_index}));

    resolver.calls.clear();
    query.conditions = {ann(), range(-50, 50), not_null()};
    rows = query_rows_limited_at(m.fixture.table, *unavailable_index_maintenance(), resolver, query, {{}, 40},
                                 nullptr, std::nullopt, 0);
    ASSERT_TRUE(rows);
    const std::size_t not_null_index = QueryCondition::Variant(QueryCondition::IsNotNull{}).index();
    EXPECT_EQ(resolver.calls, (std::vector<std::size_t>{not_null_index, range_index, ann_index}));
}

TEST(LimitedQueryTest, RefusesRequestsOutsideTheBoundsBeforeAnyWork) {
    TableFixture f;
    f.in_memtable({{1, 1, 10}});
    f.table.mutable_changes(table_internal).indexes_ready = false;  // a refused request must not try to load them
    struct Case {
        std::size_t conditions;
        std::optional<uint64_t> limit;
        uint64_t offset;
        std::string error;  // the text of an InvalidArgument; empty: accepted
    };
    const Case cases[] = {
        {256, 10000, 100000, ""},
        {257, std::nullopt, 0, "query exceeds 256 conditions"},
        {0, 0, 0, "query limit must be between 1 and 10000"},
        {0, 10001, 0, "query limit must be between 1 and 10000"},
        {0, 1, 0, ""},
        {0, std::nullopt, 100001, "query offset exceeds 100000"},
    };
    for (const Case& c : cases) {
        RowQuery query;
        query.conditions.assign(c.conditions, not_null());
        query.limit = c.limit;
        query.offset = c.offset;
        auto checked = check_row_query(query);
        const std::string expected = c.error.empty() ? "" : "invalid argument: " + c.error;
        EXPECT_EQ(checked ? std::string() : checked.error().message(), expected);
        if (c.error.empty()) continue;
        auto refused = query_rows_limited_at(f.table, *unavailable_index_maintenance(),
                                             *table_condition_resolver(), query, {{}, 1}, nullptr,
                                             std::nullopt, 0);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), ErrorKind::InvalidArgument);
        EXPECT_EQ(refused.error().message(), "invalid argument: " + c.error);
    }
    // An accepted request on a table whose indexes cannot load reports that.
    auto unloadable = query_rows_limited_at(f.table, *unavailable_index_maintenance(),
                                            *table_condition_resolver(), RowQuery{}, {{}, 1}, nullptr,
                                            std::nullopt, 0);
    ASSERT_FALSE(unloadable);
    EXPECT_EQ(unloadable.error().message(), "table index rebuild is not available");
}

TEST(LimitedQueryTest, TheScopedReadLoadsIndexesOnceAndStopsWhenCancelled) {
    TableFixture f;
    f.in_new_run({{1, 1, 10}, {2, 1, 20}, {3, 1, 30}});
    f.in_memtable({{2, 2, std::nullopt}});
    f.table.mutable_changes(table_internal).indexes_ready = false;
    CountingMaintenance maintenance;
    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    RowQuery query;
    query.offset = 1;
    for (int call = 0; call < 2; ++call) {
        auto rows = query_rows_limited(f.table, maintenance, *table_condition_resolver(), query, {{}, 2},
                                       nullptr, scope);
        ASSERT_TRUE(rows) << describe(rows.error());
        ASSERT_EQ(rows->size(), 1u);  // rows 1 and 3 are live; the offset drops 1
        EXPECT_EQ((*rows)[0].row_id.value, 3u);
    }
    EXPECT_TRUE(f.table.mutable_changes(table_internal).indexes_ready);
    EXPECT_EQ(maintenance.rebuilds, 1);
    EXPECT_EQ(maintenance.publications, 1);

    scope.cancel(CancellationReason::ClientRequest);
    auto cancelled = query_rows_limited(f.table, maintenance, *table_condition_resolver(), query, {{}, 2},
                                        nullptr, scope);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
}

TEST(DirectScanTest, DeclinesWhereItCannotAnswerExactly) {
    TableFixture f;
    ModelTable unused;
    ModelResolver resolver(unused);
    const auto columns = projected_column_types({1, 2}, f.table.schema());
    const std::vector<QueryCondition> filtered = {not_null()};
    auto none = scan_batches_direct(f.table, resolver, {{}, 1}, columns, {});  // no runs
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    f.in_new_run({{1, 1, 10}});
    auto served = scan_batches_direct(f.table, resolver, {{}, 1}, columns, {});
    ASSERT_TRUE(served);
    EXPECT_TRUE(served->has_value());
    f.table.mutable_changes(table_internal).indexes_ready = false;
    auto not_ready = scan_batches_direct(f.table, resolver, {{}, 1}, columns, filtered);
    ASSERT_TRUE(not_ready);
    EXPECT_FALSE(not_ready->has_value());
    auto unfiltered = scan_batches_direct(f.table, resolver, {{}, 1}, columns, {});
    ASSERT_TRUE(unfiltered);
    EXPECT_TRUE(unfiltered->has_value());
    f.table.mutable_counters(table_internal).ttl = TtlPolicy{2, 1};
    auto with_ttl = scan_batches_direct(f.table, resolver, {{}, 1}, columns, {});
    ASSERT_TRUE(with_ttl);
    EXPECT_FALSE(with_ttl->has_value());
    EXPECT_TRUE(resolver.calls.empty());
}

TEST(DirectScanTest, InMemoryRowsCountWithoutProjectedColumns) {
    TableFixture f;
    f.in_new_run({{1, 1, 10}, {kHigh + 4, 1, 40}});
    f.in_new_run({{2, 1, 20}});
    f.in_memtable({{kHigh + 9, 2, 90}, {3, 2, 30}});
    for (std::size_t runs : {std::size_t{2}, std::size_t{1}}) {
        f.table.mutable_files(table_internal).run_refs.resize(runs);
        ModelTable unused;
        ModelResolver resolver(unused);
        auto cursor = scan_batches_direct(f.table, resolver, {{}, 2}, {}, {});
        ASSERT_TRUE(cursor && *cursor);
        EXPECT_EQ((**cursor)->remaining_rows(), runs == 2 ? 5u : 4u);
        uint64_t last_rows = 0;
        for (;;) {
            auto batch = (**cursor)->next_batch();
            ASSERT_TRUE(batch);
            if (!*batch) break;
            last_rows = (*batch)->empty() ? 0 : (*batch)->front().rows();
        }
        EXPECT_EQ(last_rows, 2u);  // the in-memory batch: one all-null column of its row count
        EXPECT_EQ((**cursor)->remaining_rows(), 0u);
    }
}

TEST(ColumnProjectionTest, RequestOrderOnOneRunSchemaOrderOtherwiseUnknownIdsLeftOut) {
    TableFixture f;
    f.in_new_run({{1, 1, 10}, {2, 1, 20}, {2, 2, std::nullopt}});
    auto one_run = project_visible_columns(f.table, {{}, 2}, std::vector<uint16_t>{2, 9, 1}, nullptr);
    ASSERT_TRUE(one_run) << describe(one_run.error());
    ASSERT_EQ(one_run->size(), 2u);
    EXPECT_EQ((*one_run)[0].first, 2);
    EXPECT_EQ((*one_run)[1].first, 1);
    EXPECT_EQ((*one_run)[0].second.rows(), 1u);  // the tombstoned row is not visible
    f.in_memtable({{5, 3, 50}});
    auto general = project_visible_columns(f.table, {{}, 3}, std::vector<uint16_t>{2, 9, 1}, nullptr);
    ASSERT_TRUE(general);
    ASSERT_EQ(general->size(), 2u);
    EXPECT_EQ((*general)[0].first, 1);
    EXPECT_EQ((*general)[1].first, 2);
    EXPECT_EQ((*general)[1].second.rows(), 2u);

    CancellationScope scope = new_cancellation_scope(std::nullopt);
    scope.cancel(CancellationReason::ClientRequest);
    auto cancelled = project_visible_columns(f.table, {{}, 3}, std::nullopt, &scope);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
}

// The columns the collected rows make, column by column in schema order, of
// the schema's columns among `ids`.
ColumnSet columns_of_rows(const std::vector<Row>& rows, const Schema& schema, const std::set<uint16_t>& ids) {
    ColumnSet out;
    for (const ColumnDef& def : schema.columns) {
        if (!ids.contains(def.id)) continue;
        std::vector<Value> cells;
        for (const Row& row : rows) {
            auto cell = row.columns.find(def.id);
            cells.push_back(cell == row.columns.end() ? Value::null() : cell->second);
        }
        out.emplace_back(def.id, NativeColumn::from_values(def.ty, cells));
    }
    return out;
}

void expect_same_columns(const ColumnSet& got, const ColumnSet& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t c = 0; c < got.size(); ++c) {
        EXPECT_EQ(got[c].first, expected[c].first);
        EXPECT_EQ(got[c].second.storage(), expected[c].second.storage()) << "column " << got[c].first;
    }
}

// Rows past many blocks in every store, superseded, deleted and newer than
// the read point, with and without a TTL that leaves only the rows whose
// stamp cell is Null: the projection is the collected rows' columns, and the
// blocks hand over the collected rows, each whole for its call (a single
// run's rows too, which a scan that only looks refills in place).
TEST(ColumnProjectionTest, ManyRowsAcrossTheStoresProjectAsTheCollectedRows) {
    for (Layout layout : {Layout::OneRun, Layout::RunsAndMemory, Layout::RunsOnly, Layout::MemoryOnly,
                          Layout::MemtableAlone, Layout::OneRunThenMemory, Layout::TreeInOrder,
                          Layout::TreeShuffled, Layout::MemoryApart, Layout::MemoryMeeting,
                          Layout::MemoryApartInLayers, Layout::MemoryApartInOrderedLayers, Layout::MutableRunAlone,
                          Layout::MutableRunAloneInLayers, Layout::MutableRunAloneInOrderedLayers}) {
        for (bool ttl : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "layout " << static_cast<int>(layout) << " ttl " << ttl);
            ModelTable m;
            build(m, layout, 11, 600);
            TableEngine& table = m.fixture.table;
            if (ttl) table.mutable_counters(table_internal).ttl = TtlPolicy{2, 1};
            for (uint64_t epoch : kEpochs) {
                SCOPED_TRACE(epoch);
                const SnapshotStamp at{{}, epoch};
                auto rows = collect_visible_rows(table, at, unix_nanos_now());
                ASSERT_TRUE(rows) << describe(rows.error());
                auto live = m.live(epoch);
                if (ttl) std::erase_if(live, [](const auto& entry) { return entry.second.has_value(); });
                EXPECT_EQ(rows_of(*rows), live);

                auto projected = project_visible_columns(table, at, std::vector<uint16_t>{1, 2}, nullptr);
                ASSERT_TRUE(projected) << describe(projected.error());
                expect_same_columns(*projected, columns_of_rows(*rows, table.schema(), {1, 2}));

                std::vector<Row> seen;
                std::size_t blocks = 0;
                auto scanned = scan_visible_row_blocks(table, at, unix_nanos_now(), nullptr,
                                                       [&](std::span<const Row* const> block) -> Result<void> {
                                                           EXPECT_FALSE(block.empty());
                                                           EXPECT_LE(block.size(), kVisibleRowBlock);
                                                           for (const Row* row : block) seen.push_back(*row);
                                                           ++blocks;
                                                           return {};
                                                       });
                ASSERT_TRUE(scanned) << describe(scanned.error());
                EXPECT_EQ(seen, *rows);
                EXPECT_EQ(blocks, (rows->size() + kVisibleRowBlock - 1) / kVisibleRowBlock);
            }
        }
    }
}

// A block visitor's error ends the scan with that error.
TEST(ColumnProjectionTest, ABlockVisitorsErrorEndsTheScan) {
    ModelTable m;
    build(m, Layout::RunsAndMemory, 3, 600);
    std::size_t calls = 0;
    auto scanned = scan_visible_row_blocks(m.fixture.table, {{}, 40}, 0, nullptr,
                                           [&](std::span<const Row* const>) -> Result<void> {
                                               ++calls;
                                               return fail(Error::invalid_argument("stop"));
                                           });
    ASSERT_FALSE(scanned);
    EXPECT_EQ(scanned.error().kind(), ErrorKind::InvalidArgument);
    EXPECT_EQ(calls, 1u);
}

TEST(ColumnProjectionTest, StatisticsOnlyWhenTheRunHoldsExactlyTheLiveRows) {
    TableFixture f;
    f.in_new_run({{1, 1, -7}, {2, 1, 20}, {kHigh, 1, 5}});
    f.table.mutable_counters(table_internal).row_count = 3;
    const uint16_t ids[] = {2, 1, 9};
    auto stats = run_column_statistics(f.table, ids);
    ASSERT_TRUE(stats) << describe(stats.error());
    ASSERT_TRUE(stats->has_value());
    ASSERT_EQ((*stats)->size(), 2u);  // 9 is not in the schema
    const SingleRunColumnStats& values = (*stats)->at(2);
    EXPECT_EQ(values.min, Value::int64(-7));
    EXPECT_EQ(values.max, Value::int64(20));
    EXPECT_EQ(values.null_count, 0u);

    f.table.mutable_counters(table_internal).row_count = 2;  // the run holds a superseded version or a tombstone
    auto stale = run_column_statistics(f.table, ids);
    ASSERT_TRUE(stale);
    EXPECT_FALSE(stale->has_value());
    f.table.mutable_counters(table_internal).row_count = 3;
    f.in_memtable({{4, 2, 1}});
    auto with_memory = run_column_statistics(f.table, ids);
    ASSERT_TRUE(with_memory);
    EXPECT_FALSE(with_memory->has_value());
}

TEST(ColumnProjectionTest, AColumnAddedAfterTheRowsReadsAsNullsOnEveryPath) {
    TableFixture f;
    f.in_new_run({{1, 1, 10}, {2, 1, 20}});
    f.table.mutable_counters(table_internal).row_count = 2;
    ColumnDef added;
    added.id = 3;
    added.name = "w";
    added.ty = TypeId(TypeKind::Float64);
    added.flags.bits = ColumnFlags::kNullable;
    f.table.mutable_identity(table_internal).schema.columns.push_back(added);
    const uint16_t ids[] = {3};
    auto stats = run_column_statistics(f.table, ids);
    ASSERT_TRUE(stats && *stats);
    const SingleRunColumnStats& wholly_null = (*stats)->at(3);
    EXPECT_FALSE(wholly_null.min || wholly_null.max);
    EXPECT_EQ(wholly_null.null_count, 2u);
    for (bool in_memory : {false, true}) {
        if (in_memory) f.in_memtable({{7, 2, 70}});
        auto projected = project_visible_columns(f.table, {{}, 2}, std::vector<uint16_t>{3}, nullptr);
        ASSERT_TRUE(projected) << describe(projected.error());
        ASSERT_EQ(projected->size(), 1u);
        const NativeColumn& column = (*projected)[0].second;
        EXPECT_EQ(column.kind(), NativeKind::Float64);
        EXPECT_EQ(column.rows(), in_memory ? 3u : 2u);
        for (std::size_t i = 0; i < column.rows(); ++i) EXPECT_FALSE(column.get(i).has_value());
        auto read = read_column_for_row_ids(f.table, {1, 7}, 3, {{}, 2}, 0);
        ASSERT_TRUE(read) << describe(read.error());
        RowValues expected = {{1, Value::null()}};
        if (in_memory) expected.emplace_back(7, Value::null());
        EXPECT_EQ(*read, expected);
    }
}

TEST(ColumnReadsTest, BudgetIsPolledBeforeEveryChunk) {
    TableFixture f;
    std::vector<V> versions;
    std::vector<uint64_t> ids;
    for (uint64_t id = 1; id <= 300; ++id) {
        versions.push_back({id, 1, static_cast<int64_t>(id)});
        ids.push_back(id);
    }
    f.in_memtable(versions);
    const AiQueryBudget budget(new_cancellation_scope(std::nullopt), 1000, 10);
    auto all = read_column_for_row_ids_budgeted(f.table, ids, 2, {{}, 1}, 0, &budget);
    ASSERT_TRUE(all) << describe(all.error());
    ASSERT_EQ(all->size(), 300u);
    EXPECT_EQ(all->back(), std::make_pair(uint64_t{300}, Value::int64(300)));

    budget.cancel();
    auto cancelled = read_column_for_row_ids_budgeted(f.table, ids, 2, {{}, 1}, 0, &budget);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
    auto nothing = read_column_for_row_ids_budgeted(f.table, {}, 2, {{}, 1}, 0, &budget);
    ASSERT_TRUE(nothing);  // no ids: no chunk, no poll
    EXPECT_TRUE(nothing->empty());
}

TEST(ColumnReadsTest, TtlExpiresAtTheBoundaryAndKeepsRowsWithoutATimestamp) {
    TableFixture f;
    f.in_memtable({{1, 1, 100}, {2, 1, 200}});
    memtable_put(f.table.mutable_memory(table_internal).memtable, row_version(3, ModelVersion{1, false, std::nullopt}));
    f.table.mutable_counters(table_internal).ttl = TtlPolicy{2, 50};  // column 2 as the timestamp, 50 ns
    auto got = read_column_for_row_ids(f.table, {1, 2, 3}, 1, {{}, 1}, 150);
    ASSERT_TRUE(got) << describe(got.error());
    RowValues expected = {{2, Value::int64(2)}, {3, Value::int64(3)}};  // 100 + 50 <= 150: expired
    EXPECT_EQ(*got, expected);
}

// The folds and the row references read the rows where they lie (in memory
// or decoded from a run) instead of copying them; they must still see what
// the model sees at every read point, deletes and superseded versions
// included, and the in-memory references must be the layers' own rows.
TEST(ScanModelTest, VisibleFoldsAndRowReferencesMatchTheModel) {
    using F = AggregateFunction;
    for (Layout layout : {Layout::OneRun, Layout::RunsAndMemory, Layout::RunsOnly, Layout::MemoryOnly,
                          Layout::MemtableAlone, Layout::TreeInOrder, Layout::TreeShuffled, Layout::MutableRunAlone,
                          Layout::MutableRunAloneInLayers, Layout::MutableRunAloneInOrderedLayers}) {
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            SCOPED_TRACE(::testing::Message() << "layout " << static_cast<int>(layout) << " seed " << seed);
            ModelTable m;
            build(m, layout, seed);
            ModelResolver resolver(m);
            for (uint64_t epoch : kEpochs) {
                SCOPED_TRACE(epoch);
                const auto live = m.live(epoch);
                int64_t sum = 0;
                uint64_t values = 0;
                std::optional<int64_t> low, high;
                for (const auto& [id, value] : live) {
                    if (!value) continue;
                    sum += *value;
                    ++values;
                    low = std::min(low.value_or(*value), *value);
                    high = std::max(high.value_or(*value), *value);
                }
                const SnapshotStamp at{{}, epoch};
                auto fold = [&](std::optional<uint16_t> column, F function) {
                    auto out = aggregate_visible_rows(m.fixture.table, resolver, {}, column, function, at, nullptr);
                    EXPECT_TRUE(out) << describe(out.error());
                    return out ? *out : AggregateValue::null();
                };
                EXPECT_EQ(fold(std::nullopt, F::Count),
                          live.empty() ? AggregateValue::null() : AggregateValue::of_count(live.size()));
                EXPECT_EQ(fold(2, F::Count), values == 0 ? AggregateValue::null() : AggregateValue::of_count(values));
                EXPECT_EQ(fold(2, F::Sum), values == 0 ? AggregateValue::null() : AggregateValue::of_int_sum(sum, values));
                EXPECT_EQ(fold(2, F::Min), low ? AggregateValue::of_int(*low) : AggregateValue::null());
                EXPECT_EQ(fold(2, F::Max), high ? AggregateValue::of_int(*high) : AggregateValue::null());

                auto refs = collect_visible_row_refs(m.fixture.table, at, 0);
                ASSERT_TRUE(refs) << describe(refs.error());
                auto copies = collect_visible_rows(m.fixture.table, at, 0);
                ASSERT_TRUE(copies) << describe(copies.error());
                ASSERT_EQ(refs->rows.size(), copies->size());
                for (std::size_t i = 0; i < copies->size(); ++i) EXPECT_EQ(*refs->rows[i], (*copies)[i]);
                EXPECT_EQ(rows_of(*copies), live);
                // The merge's winners read back their own rows, resident or
                // decoded, on every path.
                std::vector<Row> winners;
                auto merged = merge_visible_winners(m.fixture.table, at, nullptr,
                                                    [&](const VisibleWinner& winner) -> Result<void> {
                                                        auto row = winner.row();
                                                        if (!row) return tl::unexpected(std::move(row.error()));
                                                        if (const Row* resident = winner.resident_row()) {
                                                            EXPECT_EQ(*resident, *row);
                                                        }
                                                        winners.push_back(std::move(*row));
                                                        return {};
                                                    });
                ASSERT_TRUE(merged) << describe(merged.error());
                EXPECT_EQ(winners, *copies);
                if (layout != Layout::RunsAndMemory && layout != Layout::RunsOnly && layout != Layout::OneRun) {
                    EXPECT_TRUE(refs->decoded.empty());
                }
                if (layout == Layout::RunsOnly || layout == Layout::OneRun) {
                    EXPECT_EQ(refs->decoded.size(), refs->rows.size());
                }
            }
        }
    }
}

}  // namespace
}  // namespace rerazuder::core::testing

namespace rerazuder::core::testing {
namespace {

// A row of every cell kind a page holds natively or not: a key, bytes (empty
// and long ones too), a real, a flag, a JSON text, a uuid and a timestamp,
// any of them Null.
Schema every_kind_schema() {
    Schema schema;
    schema.schema_id = 3;
    const std::pair<uint16_t, TypeKind> columns[] = {{1, TypeKind::Int64}, {2, TypeKind::Bytes},
                                                     {3, TypeKind::Float64}, {4, TypeKind::Bool},
                                                     {5, TypeKind::Json}, {6, TypeKind::Uuid},
                                                     {7, TypeKind::TimestampNanos}};
    for (const auto& [id, kind] : columns) {
        ColumnDef def;
        def.id = id;
        def.name = "c" + std::to_string(id);
        def.ty = TypeId(kind);
        def.flags.bits = id == 1 ? 0 : ColumnFlags::kNullable;
        schema.columns.push_back(def);
    }
    return schema;
}

RowVersion every_kind_row(uint64_t id, uint64_t epoch, std::size_t bytes, bool nulls, int64_t stamp) {
    RowVersion out;
    out.row.row_id = RowId{id};
    out.row.committed_epoch = epoch;
    out.row.columns[1] = Value::int64(static_cast<int64_t>(id));
    out.row.columns[2] = Value::bytes(std::vector<uint8_t>(bytes, static_cast<uint8_t>('a' + id % 26)));
    out.row.columns[3] = nulls ? Value::null() : Value::float64(static_cast<double>(id) / 4);
    out.row.columns[4] = nulls ? Value::null() : Value::boolean(id % 2 == 0);
    out.row.columns[5] = nulls ? Value::null() : Value::json("{\"k\":" + std::to_string(id) + "}");
    out.row.columns[6] = nulls ? Value::null() : Value::uuid(Uuid{static_cast<uint8_t>(id), 7});
    out.row.columns[7] = Value::int64(stamp);
    return out;
}

// `in_run` as a new run (when there is any), then `in_memory` in the memtable.
void place_versions(TableEngine& table, std::vector<RowVersion> in_run, std::vector<RowVersion> in_memory) {
    if (!in_run.empty()) {
        Memtable staging;
        for (RowVersion& v : in_run) memtable_put(staging, std::move(v));
        table.place_in_mutable_run(memtable_drain(staging));
        auto flushed = flush_mutable_run(table, 1);
        ASSERT_TRUE(flushed) << describe(flushed.error());
    }
    for (RowVersion& v : in_memory) table.place_in_memtable(std::move(v));
}

// Hundreds of rows of every cell kind, texts empty, short and long, any cell
// Null, read from the memtable alone and from a run beside it: the projection
// is the collected rows' columns cell for cell (JSON and uuid cells, not of
// their column's native kind, as nulls), across block boundaries.
TEST(VisibleScanTest, EveryCellKindProjectsAsTheCollectedRows) {
    enum class Place { MemtableAlone, RunAndMemtable };
    for (Place place : {Place::MemtableAlone, Place::RunAndMemtable}) {
        SCOPED_TRACE(static_cast<int>(place));
        ScratchDir dir;
        dir.mkdirs("t/_runs");
        TableEngine table = detached_table(dir.at("t"), 9, "t", every_kind_schema());
        std::vector<RowVersion> in_run;
        std::vector<RowVersion> in_memory;
        for (uint64_t id = 1; id <= 700; ++id) {
            const std::size_t bytes = id % 97 == 0 ? 5000 : id % 7;
            RowVersion row = every_kind_row(id, 1 + id % 3, bytes, id % 5 == 0, 500);
            if (id % 11 == 0) row.row.columns.erase(uint16_t{3});  // a cell the row lacks
            const bool memory = place == Place::MemtableAlone || id % 3 != 0;
            (memory ? in_memory : in_run).push_back(std::move(row));
        }
        place_versions(table, std::move(in_run), std::move(in_memory));
        const SnapshotStamp at{{}, 3};
        auto rows = collect_visible_rows(table, at, unix_nanos_now());
        ASSERT_TRUE(rows) << describe(rows.error());
        ASSERT_EQ(rows->size(), 700u);
        auto projected = project_visible_columns(table, at, std::nullopt, nullptr);
        ASSERT_TRUE(projected) << describe(projected.error());
        expect_same_columns(*projected, columns_of_rows(*rows, table.schema(), {1, 2, 3, 4, 5, 6, 7}));
    }
}

// The collected scan builds a run's rows afresh, the streamed one refills a
// row in place, a run seen whole is walked page by page, the memtable's rows
// are handed over where they lie and the row references go through the
// merge: each must give back the rows as written, in row id order, without
// the deleted and the expired ones.
TEST(VisibleScanTest, EveryCellKindReadsBackAsWrittenOnEveryPath) {
    enum class Place { OneRun, WholeRun, MemtableAlone, RunAndMemtable };
    for (Place place : {Place::OneRun, Place::WholeRun, Place::MemtableAlone, Place::RunAndMemtable}) {
        SCOPED_TRACE(static_cast<int>(place));
        ScratchDir dir;
        dir.mkdirs("t/_runs");
        TableEngine table = detached_table(dir.at("t"), 9, "t", every_kind_schema());
        table.mutable_counters(table_internal).ttl = TtlPolicy{7, 50};
        std::vector<RowVersion> written = {every_kind_row(1, 1, 0, false, 500), every_kind_row(2, 1, 3, true, 500),
                                           every_kind_row(3, 1, 300, false, 100),  // expired at 150
                                           every_kind_row(4, 2, 9, false, 500), every_kind_row(5, 2, 1, true, 500)};
        RowVersion deleted;
        deleted.row.row_id = RowId{4};
        deleted.row.committed_epoch = 3;
        deleted.row.deleted = true;
        std::vector<RowVersion> in_run = written;
        std::vector<RowVersion> in_memory;
        if (place == Place::MemtableAlone) std::swap(in_run, in_memory);
        if (place != Place::WholeRun) (place == Place::OneRun ? in_run : in_memory).push_back(deleted);
        if (place == Place::RunAndMemtable) in_memory.push_back(every_kind_row(6, 3, 4, false, 500));
        place_versions(table, std::move(in_run), std::move(in_memory));

        std::vector<Row> expected = {written[0].row, written[1].row, written[4].row};
        if (place == Place::WholeRun) expected.insert(expected.begin() + 2, written[3].row);
        if (place == Place::RunAndMemtable) expected.push_back(every_kind_row(6, 3, 4, false, 500).row);
        const SnapshotStamp at{{}, 3};
        auto collected = collect_visible_rows(table, at, 150);
        ASSERT_TRUE(collected) << describe(collected.error());
        EXPECT_EQ(*collected, expected);
        std::vector<Row> streamed;
        auto scanned = scan_visible_rows(table, at, 150, nullptr, [&](const Row& row) -> Result<void> {
            streamed.push_back(row);
            return {};
        });
        ASSERT_TRUE(scanned) << describe(scanned.error());
        EXPECT_EQ(streamed, expected);
        auto matching = collect_matching_rows(table, at, 150, {});
        ASSERT_TRUE(matching) << describe(matching.error());
        EXPECT_EQ(*matching, expected);
        auto refs = collect_visible_row_refs(table, at, 150);
        ASSERT_TRUE(refs) << describe(refs.error());
        ASSERT_EQ(refs->rows.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(*refs->rows[i], expected[i]);
    }
}

}  // namespace
}  // namespace rerazuder::core::testing
