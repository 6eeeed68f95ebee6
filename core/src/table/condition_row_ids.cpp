/*
 * Turns one query condition into the set of row ids it selects. condition_row_ids checks the read
 * point and the condition first, then picks a route: column-value conditions go to
 * resolve_column_condition, a primary-key condition to pk_lookup, and the rest to
 * index_condition_row_ids, which asks the probes. The helpers in the unnamed namespace reshape the
 * bitmaps, key lists and id lists of the probes into a RowIdSet. Nothing is kept between calls,
 * and the error of the first failing step is handed to the caller.
 */
#include "core/src/table/condition_row_ids.h"

#include <algorithm>
#include <utility>

#include "core/src/table/column_condition_resolution.h"
#include "core/src/table/primary_key_lookup.h"
#include "core/src/table/search_request_checks.h"
#include "core/src/table/snapshot_stamp.h"
#include "platform/src/invariant.h"
#include "platform/src/overloaded.h"

namespace rerazuder::core {
namespace {

// Rows filed under at least one of the keys: with {1, 4} under one key and {4, 7} under another
// the result is {1, 4, 7}. A repeated key adds nothing and an empty key list gives an empty set.
// One failed probe discards what was gathered before it.
Result<RowIdSet> bitmap_union(const TableEngine& table, uint16_t column_id, const std::vector<KeyBytes>& keys,
                              const ConditionIndexProbes& probes) {
    RowIdBitmap united;
    for (const KeyBytes& key : keys) {
        auto rows = probes.bitmap_rows(table, column_id, key);
        if (!rows) return fail(std::move(rows.error()));
        united |= *rows;
    }
    return RowIdSet::from_bitmap(std::move(united));
}

// A prefix is answered by listing the index's keys, dropping those that do not start with it and
// uniting the rows of the others, so the cost grows with the number of keys in the index. An empty
// prefix keeps every key.
Result<RowIdSet> prefix_rows(const TableEngine& table, uint16_t column_id, const KeyBytes& prefix,
                             const ConditionIndexProbes& probes) {
    auto keys = probes.bitmap_keys(table, column_id);
    if (!keys) return fail(std::move(keys.error()));
    std::erase_if(*keys, [&](const KeyBytes& key) {
        // The size test has to come first: std::equal walks the whole prefix and would read past
        // the end of a shorter key.
        return key.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), key.begin());
    });
    return bitmap_union(table, column_id, *keys, probes);
}

Result<RowIdSet> fm_rows(const TableEngine& table, uint16_t column_id, const std::vector<uint8_t>& pattern,
                         const ConditionIndexProbes& probes) {
    auto ids = probes.fm_rows(table, column_id, pattern);
    if (!ids) return fail(std::move(ids.error()));
    return RowIdSet::from_ids(std::move(*ids));
}

// Every pattern must be found; an empty list names no text and selects
// nothing.
Result<RowIdSet> fm_all_rows(const TableEngine& table, uint16_t column_id,
                             const std::vector<std::vector<uint8_t>>& patterns, const ConditionIndexProbes& probes) {
    if (patterns.empty()) return RowIdSet();
    auto running = fm_rows(table, column_id, patterns.front(), probes);
    if (!running) return running;
    // Each further pattern can only narrow the running set, so the loop ends once it is empty. For
    // example {2, 5, 9} met with {5, 9, 11} leaves {5, 9} for the third pattern.
    for (std::size_t i = 1; i < patterns.size() && running->cardinality() != 0; ++i) {
        auto next = fm_rows(table, column_id, patterns[i], probes);
        if (!next) return next;
        std::vector<RowIdSet> both;
        both.push_back(std::move(*running));
        both.push_back(std::move(*next));
        *running = RowIdSet::combine(std::move(both));
    }
    return running;
}

}  // namespace

Result<void> check_read_point(const SnapshotStamp& at) {
    if (!at.has_ts()) {
        return fail(Error::invalid_argument(unrecorded_commit_timestamp_text(at.epoch)));
    }
    return {};
}

Result<RowIdSet> index_condition_row_ids(const TableEngine& table, const QueryCondition& condition,
                                         const SnapshotStamp& at, const ConditionIndexProbes& probes,
                                         const AllowSet* allow) {
    using Q = QueryCondition;
    const Schema& schema = table.schema;
    // Called only from the three ranked alternatives, the only ones here that use `at` and
    // `allow`; the bitmap and FM probes are given neither.
    auto ranked = [&]() -> Result<RowIdSet> {
        auto ids = probes.ranked_rows(table, condition, at, allow);
        if (!ids) return fail(std::move(ids.error()));
        return RowIdSet::from_ids(std::move(*ids));
    };
    return std::visit(
        platform::Overloaded{
            [&](const Q::BitmapEq& c) -> Result<RowIdSet> {
                if (!has_declared_index(schema, c.column_id, IndexKind::Bitmap)) return RowIdSet();
                return bitmap_union(table, c.column_id, {c.value}, probes);
            },
            [&](const Q::BitmapIn& c) -> Result<RowIdSet> {
                if (!has_declared_index(schema, c.column_id, IndexKind::Bitmap)) return RowIdSet();
                return bitmap_union(table, c.column_id, c.values, probes);
            },
            [&](const Q::BytesPrefix& c) -> Result<RowIdSet> {
                if (!has_declared_index(schema, c.column_id, IndexKind::Bitmap)) return RowIdSet();
                return prefix_rows(table, c.column_id, c.prefix, probes);
            },
            [&](const Q::FmContains& c) -> Result<RowIdSet> {
                if (!has_declared_index(schema, c.column_id, IndexKind::FmIndex)) return RowIdSet();
                return fm_rows(table, c.column_id, c.pattern, probes);
            },
            [&](const Q::FmContainsAll& c) -> Result<RowIdSet> {
                if (!has_declared_index(schema, c.column_id, IndexKind::FmIndex)) return RowIdSet();
                return fm_all_rows(table, c.column_id, c.patterns, probes);
            },
            [&](const Q::Ann&) { return ranked(); },
            [&](const Q::SparseMatch&) { return ranked(); },
            [&](const Q::MinHashSimilar&) { return ranked(); },
            [](const auto&) -> Result<RowIdSet> {
                // The typed lambdas win over this generic one, so a condition kind added to the
                // variant still compiles and ends here at run time until it gets its own lambda.
                platform::invariant_failed("index probe asked for a condition its indexes do not answer");
            },
        },
        condition.condition);
}

Result<RowIdSet> condition_row_ids(const TableEngine& table, const QueryCondition& condition,
                                   const SnapshotStamp& at, const ConditionIndexProbes& probes, int64_t now,
                                   const AllowSet* allow) {
    if (auto stamped = check_read_point(at); !stamped) return fail(std::move(stamped.error()));
    if (auto checked = check_condition(table, condition); !checked) return fail(std::move(checked.error()));
    if (is_column_value_condition(condition)) return resolve_column_condition(table, condition, at, now);
    if (const auto* pk = std::get_if<QueryCondition::Pk>(&condition.condition)) {
        const ColumnDef* key_column = table.schema.primary_key_column();
        // A table without a primary key selects nothing for a key condition instead of failing.
        if (key_column == nullptr) return RowIdSet();
        auto found = pk_lookup(table, *key_column, pk->value, at, now);
        if (!found) return fail(std::move(found.error()));
        return std::move(found->rows);
    }
    return index_condition_row_ids(table, condition, at, probes, allow);
}

}  // namespace rerazuder::core
