/*
 * Answers row reads on one table at a read point: filtered queries with offset and limit, pages,
 * column projections, and the child side of foreign-key joins. Conditions are first resolved to a
 * set of row ids, which is ordered, narrowed and windowed before rows are fetched; without
 * conditions the visible rows are scanned instead. The public entry points validate the request
 * and load indexes, then hand over to shared helpers that take both as done. Join reads test each
 * child key cell against a set built from the parent's encoded keys. Several functions return an
 * empty optional to say that their shortcut does not apply, which is distinct from an error and
 * from an empty result.
 */
#include "core/src/table/row_queries.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/src/columnar/native_cell.h"
#include "core/src/execution/clock.h"
#include "core/src/index/bitmap/bitmap_index.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/column_reads.h"
#include "core/src/table/condition_reads.h"
#include "core/src/table/retriever_candidates.h"
#include "core/src/table/scan_cursors.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/conditions.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/visible_scan.h"
#include "core/src/trace/trace_meters.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core {

namespace {

// The trace stage of a limited row query.
constexpr uint8_t kTraceStageFilteredQuery = 7;

// Drops the first `offset` items, then keeps at most `limit`.
template <class T>
void apply_window(std::vector<T>& items, uint64_t offset, std::optional<uint64_t> limit) {
    // The offset is clamped to the item count so the iterator arithmetic stays in range. With ten
    // items, offset 4 and limit 3, items 4 to 6 remain; with offset 20 all ten are erased and the
    // result is empty.
    const auto skipped = static_cast<std::size_t>(std::min<uint64_t>(offset, items.size()));
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(skipped));
    if (limit && items.size() > *limit) items.resize(static_cast<std::size_t>(*limit));
}

// The window is cut from candidate ids before any row is read, so only one window of rows is
// fetched. A candidate that the fetch does not return is not replaced by a later one. The resume
// id is therefore taken from the ids and not from the rows: a short result still continues after
// the last id examined.
Result<std::vector<Row>> query_by_conditions(const TableEngine& table, const ConditionResolver& resolver,
                                             const std::vector<QueryCondition>& conditions, const SnapshotStamp& at,
                                             const AllowSet* allow_set, std::optional<uint64_t> limit,
                                             uint64_t offset, std::optional<uint64_t> after, int64_t now,
                                             const CancellationScope* scope, std::optional<uint64_t>* resume) {
    auto combined = resolve_conditions_cheapest_first(table, resolver, conditions, at, scope);
    if (!combined) return fail(std::move(combined.error()));
    std::vector<uint64_t> ids = std::move(*combined).to_sorted_vec();
    // Both filters run before the window, so offset and limit count only admitted ids beyond
    // `after`. The bound is exclusive: the id passed as `after` was already delivered.
    std::erase_if(ids, [&](uint64_t id) {
        return (allow_set != nullptr && !allow_set->contains(id)) || (after && id <= *after);
    });
    const std::size_t candidates = ids.size();
    apply_window(ids, offset, limit);
    if (resume != nullptr) {
        *resume = std::nullopt;
        // More remains when the candidates outnumber those skipped plus those kept. Ten candidates
        // with offset 2 and limit 3 leave 10 > 5, so the last kept id is returned; with offset 7
        // it is 10 > 10, and no resume id is set. The clamp on the offset keeps the sum from
        // overflowing.
        if (!ids.empty() && candidates > ids.size() + std::min<uint64_t>(offset, candidates)) *resume = ids.back();
    }
    if (auto r = check_cancellation(scope); !r) return fail(std::move(r.error()));
    return fetch_rows(table, ids, at, now, scope);
}

// The counterpart of query_by_conditions when there is nothing to look up: the whole visible state
// is collected first and windowed afterwards, so a small limit does not reduce the rows read.
// Resuming by the last row's id relies on the collected rows being in ascending row-id order.
Result<std::vector<Row>> query_all_rows(const TableEngine& table, const SnapshotStamp& at, const AllowSet* allow_set,
                                        std::optional<uint64_t> limit, uint64_t offset,
                                        std::optional<uint64_t> after, int64_t now, const CancellationScope* scope,
                                        std::optional<uint64_t>* resume) {
    auto rows = collect_visible_rows(table, at, now, scope);
    if (!rows) return fail(std::move(rows.error()));
    if (allow_set != nullptr) {
        std::vector<Row> admitted;
        for (std::size_t i = 0; i < rows->size(); ++i) {
            if (auto r = cancellation_status(scope, i); !r) return fail(std::move(r.error()));
            // Admitted rows are moved out, which leaves hollow entries in the old vector; the
            // assignment after the loop must replace it before anything reads `rows` again.
            if (allow_set->contains((*rows)[i].row_id.value)) admitted.push_back(std::move((*rows)[i]));
        }
        *rows = std::move(admitted);
    }
    if (after) std::erase_if(*rows, [&](const Row& row) { return row.row_id.value <= *after; });
    const std::size_t candidates = rows->size();
    apply_window(*rows, offset, limit);
    if (resume != nullptr) {
        *resume = std::nullopt;
        // Same test as for ids: a resume id is set only when rows remain behind the window, so a
        // last page that is exactly full does not announce another one.
        if (!rows->empty() && candidates > rows->size() + std::min<uint64_t>(offset, candidates)) {
            *resume = rows->back().row_id.value;
        }
    }
    return rows;
}

}  // namespace

// The maximum itself is accepted; only a greater count is refused. Join reads call this too,
// counting the key condition they add.
Result<void> check_condition_count(std::size_t count) {
    if (count > kMaxQueryConditions) {
        return fail(Error::invalid_argument(fmt::format("query exceeds {} conditions", kMaxQueryConditions)));
    }
    return {};
}

// An absent limit passes and means unlimited, while an explicit 0 is refused. The offset may be
// anything from 0 up to and including its maximum.
Result<void> check_row_query(const RowQuery& query) {
    if (auto counted = check_condition_count(query.conditions.size()); !counted) return counted;
    if (query.limit && (*query.limit < 1 || *query.limit > kMaxQueryLimit)) {
        return fail(Error::invalid_argument(fmt::format("query limit must be between 1 and {}", kMaxQueryLimit)));
    }
    if (query.offset > kMaxQueryOffset) {
        return fail(Error::invalid_argument(fmt::format("query offset exceeds {}", kMaxQueryOffset)));
    }
    return {};
}

// Runs with a cancellation scope and takes the time once, after the index load, so expiry is
// judged at the moment the read starts and by the same instant for every row.
Result<std::vector<Row>> query_rows_limited(TableEngine& table, const TableIndexMaintenance& maintenance,
                                            const ConditionResolver& resolver, const RowQuery& query,
                                            const SnapshotStamp& at, const AllowSet* allow_set,
                                            const CancellationScope& scope) {
    // A refused request costs no index load.
    if (auto checked = check_row_query(query); !checked) return fail(std::move(checked.error()));
    if (!table.mutable_changes(table_internal).indexes_ready) {
        // The index load is not given the scope, so cancellation is checked on both sides of it:
        // before, to avoid starting the work, and after, to notice a cancel that arrived
        // meanwhile.
        if (auto r = check_cancellation(scope); !r) return fail(std::move(r.error()));
        if (auto loaded = ensure_indexes_loaded(table, maintenance); !loaded) return fail(std::move(loaded.error()));
        if (auto r = check_cancellation(scope); !r) return fail(std::move(r.error()));
    }
    return filtered_row_query(table, resolver, query.conditions, at, allow_set, query.limit, query.offset,
                              std::nullopt, unix_nanos_now(), &scope);
}

// The variant for a caller that fixes the time itself and continues after a known row id. It takes
// no scope, so it cannot be cancelled part way.
Result<std::vector<Row>> query_rows_limited_at(TableEngine& table, const TableIndexMaintenance& maintenance,
                                               const ConditionResolver& resolver, const RowQuery& query,
                                               const SnapshotStamp& at, const AllowSet* allow_set,
                                               std::optional<uint64_t> after, int64_t now) {
    if (auto checked = check_row_query(query); !checked) return fail(std::move(checked.error()));
    if (auto loaded = ensure_indexes_loaded(table, maintenance); !loaded) return fail(std::move(loaded.error()));
    return filtered_row_query(table, resolver, query.conditions, at, allow_set, query.limit, query.offset, after,
                              now, nullptr);
}

// The common path below the entry points. It neither checks the limits nor loads indexes, so a
// caller must have done both where they matter. A null `scope` means the read cannot be cancelled.
Result<std::vector<Row>> filtered_row_query(const TableEngine& table, const ConditionResolver& resolver,
                                            const std::vector<QueryCondition>& conditions, const SnapshotStamp& at,
                                            const AllowSet* allow_set, std::optional<uint64_t> limit, uint64_t offset,
                                            std::optional<uint64_t> after, int64_t now,
                                            const CancellationScope* scope) {
    if (auto r = check_cancellation(scope); !r) return fail(std::move(r.error()));
    // Recorded before the two paths part, so scans with and without conditions leave the same kind
    // of trace entry.
    trace_add_scan_stats(table.files().run_refs.size(), memtable_len(table.memory().memtable), mutable_run_len(table.memory().mutable_run),
                         conditions.size(), 0);
    trace_mark_stage(kTraceStageFilteredQuery);
    trace_set_frame_flag();
    if (conditions.empty()) return query_all_rows(table, at, allow_set, limit, offset, after, now, scope, nullptr);
    return query_by_conditions(table, resolver, conditions, at, allow_set, limit, offset, after, now, scope, nullptr);
}

// Reads the requested columns of matching rows straight into columns, without building rows. An
// empty answer means that the table's present shape does not suit this path and the caller has to
// read another way; a failed read is reported as an error.
Result<std::optional<ColumnSet>> project_matching_columns(const TableEngine& table, const ConditionResolver& resolver,
                                                          const std::vector<QueryCondition>& conditions,
                                                          const SnapshotStamp& at,
                                                          const std::vector<uint16_t>& column_ids) {
    using Answer = std::optional<ColumnSet>;
    // No time is passed to the cursor here, so a table with a TTL policy is left to the paths that
    // judge expiry. The size test also makes the `front()` below valid.
    if (table.counters().ttl || table.files().run_refs.size() != 1) return Answer();
    auto run = kept_table_run(table, table.files().run_refs.front().run_id);
    if (!run) return fail(std::move(run.error()));
    // The cursor hands over the run's rows, then the in-memory ones: row-id
    // order only when those all come after the run's.
    auto in_memory = in_memory_newest_versions(table, at);
    if (!in_memory) return fail(std::move(in_memory.error()));
    // The front element is taken as the smallest in-memory id. With a run ending at id 100, a
    // first in-memory id of 101 goes on, while 100 gives up. An in-memory version of a row that
    // the run also holds has an id within the run's range, so updates to old rows give up here as
    // well.
    if (!in_memory->empty() && in_memory->front().row_id <= (*run)->header().max_row_id) return Answer();
    // The projection follows the schema's column order, not that of `column_ids`. A repeated id is
    // projected once, and an id the schema lacks is left out without an error.
    std::vector<ProjectedColumn> projected;
    for (const ColumnDef& def : table.schema().columns) {
        if (std::find(column_ids.begin(), column_ids.end(), def.id) != column_ids.end()) {
            projected.push_back({def.id, def.ty});
        }
    }
    auto candidates = resolve_conditions_cheapest_first(table, resolver, conditions, at, nullptr);
    if (!candidates) return fail(std::move(candidates.error()));
    auto cursor = open_single_run_cursor(table, at, projected, *candidates);
    if (!cursor) return fail(std::move(cursor.error()));
    // The cursor comes wrapped twice: the result may hold an error, and the optional inside may be
    // empty when no single-run cursor can serve this read.
    if (!*cursor) return Answer();
    auto columns = drain_cursor(***cursor, projected, nullptr);
    if (!columns) return fail(std::move(columns.error()));
    return Answer(std::move(*columns));
}

// Pages continue by row id instead of by offset, so the offset passed down is 0 and rows already
// delivered are not counted again. Feed `resume_after` back as `after` for the next page; when it
// is empty nothing is left. The limit is not validated here and should be at least 1, since a
// limit of 0 yields an empty page without a resume id.
Result<RowQueryPage> filtered_row_query_page(const TableEngine& table, const ConditionResolver& resolver,
                                             const std::vector<QueryCondition>& conditions, const SnapshotStamp& at,
                                             const AllowSet* allow_set, uint64_t limit,
                                             std::optional<uint64_t> after, int64_t now,
                                             const CancellationScope* scope) {
    if (auto r = check_cancellation(scope); !r) return fail(std::move(r.error()));
    RowQueryPage page;
    auto rows = conditions.empty()
                    ? query_all_rows(table, at, allow_set, limit, 0, after, now, scope, &page.resume_after)
                    : query_by_conditions(table, resolver, conditions, at, allow_set, limit, 0, after, now, scope,
                                          &page.resume_after);
    if (!rows) return fail(std::move(rows.error()));
    page.rows = std::move(*rows);
    return page;
}

// Without an installed hook the read is allowed. Otherwise the hook's verdict is returned
// unchanged, and a caller must stop on failure.
Result<void> probe_read_hook(const TableEngine& table) {
    if (!table.services().read_hook) return {};
    return table.services().read_hook->check(table.table_id(), table.counters().write_count, false);
}

// Reads every matching row, with no limit, offset or allow set. The hook is asked first, so a read
// it refuses does not load the indexes.
Result<std::vector<Row>> fk_join_rows(TableEngine& table, const TableIndexMaintenance& maintenance,
                                      const ConditionResolver& resolver, const std::vector<QueryCondition>& conditions,
                                      const SnapshotStamp& at) {
    if (auto vetted = probe_read_hook(table); !vetted) return fail(std::move(vetted.error()));
    if (auto loaded = ensure_indexes_loaded(table, maintenance); !loaded) return fail(std::move(loaded.error()));
    if (auto counted = check_condition_count(conditions.size()); !counted) return fail(std::move(counted.error()));
    return filtered_row_query(table, resolver, conditions, at, nullptr, std::nullopt, 0, std::nullopt,
                              unix_nanos_now(), nullptr);
}

namespace {

// Candidates are read in slices, so a large child side never holds every
// row at once.
constexpr std::size_t kChildFetchSlice = 4096;

// The view borrows the key's bytes: it is valid only while the key lives and is not modified.
std::string_view key_view(const KeyBytes& key) {
    return {reinterpret_cast<const char*>(key.data()), key.size()};
}

// The parent key list as a set a cell is tested against. Integer keys (the
// usual ones, eight bytes each) are held as integers, so testing an Int64
// cell encodes nothing.
class ParentKeySet {
public:
    // Picks one of three forms: a bitmap for dense integers, a hash set for sparse ones, or a hash
    // set of byte views. An empty list counts as integers only and leaves everything empty, so
    // nothing matches. The byte form points into `keys`, so the caller's list must outlive this
    // object.
    explicit ParentKeySet(const std::vector<KeyBytes>& keys) {
        // Only the length is tested, so eight-byte keys of another type are held as integers too.
        // That still compares correctly, because their cells are encoded and decoded the same way
        // in `holds`.
        integers_only_ = std::all_of(keys.begin(), keys.end(), [](const KeyBytes& k) { return k.size() == 8; });
        if (integers_only_) {
            std::vector<uint64_t> values;
            values.reserve(keys.size());
            for (const KeyBytes& key : keys) values.push_back(platform::byte_order_detail::decode_be<uint64_t>(key.data()));
            if (values.empty()) return;
            // Keys that fill most of their span (serial ids) are one bit each.
            const auto [low, high] = std::minmax_element(values.begin(), values.end());
            // The bitmap is limited to about one 64-bit word per key plus 64 words. Keys 1 to 100
            // differ by 99, below 64 * 100 + 4096 = 10496, and need two words. The two keys 1 and
            // 1000000 differ by 999999, above 4224, and go to the hash set. The bound also keeps
            // the span's + 1 from wrapping to 0, the value that marks the bitmap as unused.
            if (*high - *low < 64 * static_cast<uint64_t>(values.size()) + 4096) {
                low_ = *low;
                span_ = *high - *low + 1;
                dense_.assign(static_cast<std::size_t>((span_ + 63) / 64), 0);
                // With low_ 1, the value 70 has offset 69, which is bit 5 of word 1. Duplicate
                // keys set the same bit again.
                for (uint64_t value : values) dense_[(value - low_) >> 6] |= uint64_t{1} << ((value - low_) & 63);
                return;
            }
            integers_.reserve(values.size());
            integers_.insert(values.begin(), values.end());
            return;
        }
        bytes_.reserve(keys.size());
        for (const KeyBytes& key : keys) bytes_.insert(key_view(key));
    }

    // A null cell matches no key, whatever the list holds. The method is not const because it
    // encodes into the shared scratch buffer, so one set must not be used from several threads at
    // once.
    bool holds(const Value& value) {
        if (value.is_null()) return false;
        // Skipping the encoding relies on an Int64 key being the value's eight bytes in big-endian
        // order, which is how the constructor decodes the list. A change to that encoding must be
        // matched here.
        if (integers_only_ && value.kind() == ValueKind::Int64) return holds_integer(static_cast<uint64_t>(value.as_int64()));
        value_key_bytes_into(value, scratch_);
        if (integers_only_) {
            // A cell that encodes to another length cannot equal an eight-byte key, and the length
            // test also guards the eight-byte decode.
            return scratch_.size() == 8 && holds_integer(platform::byte_order_detail::decode_be<uint64_t>(scratch_.data()));
        }
        return bytes_.contains(key_view(scratch_));
    }

private:
    bool holds_integer(uint64_t value) const {
        if (span_ == 0) return integers_.contains(value);
        // A value below low_ wraps to a huge unsigned offset and fails the span test, so one
        // comparison covers both ends: with low_ 10, the value 9 becomes 2^64 - 1. The span test
        // must come first, as it keeps the word index inside dense_.
        const uint64_t offset = value - low_;
        return offset < span_ && ((dense_[offset >> 6] >> (offset & 63)) & 1) != 0;
    }

    bool integers_only_ = false;
    // Dense integer keys: a bit per value from low_ over span_ values (span_ 0: unused).
    std::vector<uint64_t> dense_;
    uint64_t low_ = 0;
    uint64_t span_ = 0;
    std::unordered_set<uint64_t> integers_;
    // Views into the key list given to the constructor; no bytes are copied.
    std::unordered_set<std::string_view> bytes_;
    // Reused between calls so that testing a cell need not allocate a new buffer each time.
    KeyBytes scratch_;
};

}  // namespace

// Finds the child rows whose key is in the parent list and which pass the conditions, as ascending
// ids without duplicates. The resolved ids are only candidates: each one's key, and each
// condition, is tested again on the values read at the read point. It does not load the child's
// indexes itself.
Result<std::vector<uint64_t>> child_row_ids(const TableEngine& child, const ConditionResolver& resolver,
                                            uint16_t child_key, const std::vector<KeyBytes>& parent_keys,
                                            const std::vector<QueryCondition>& conditions, const SnapshotStamp& at,
                                            const CancellationScope* scope) {
    if (auto stamped = check_read_point(at); !stamped) return fail(std::move(stamped.error()));
    // The key condition added below takes one place, so a caller may pass at most one condition
    // fewer than the maximum.
    if (auto counted = check_condition_count(conditions.size() + 1); !counted) return fail(std::move(counted.error()));
    if (std::any_of(conditions.begin(), conditions.end(), is_scored_condition)) {
        return fail(Error::invalid_argument("a foreign-key join child read takes no scored condition"));
    }
    // An empty list can match nothing, so no index is touched. This comes after the checks so that
    // an invalid request fails whether or not there are parents.
    if (parent_keys.empty()) return std::vector<uint64_t>();
    // A key list longer than a bitmap IN takes is answered from every row
    // that holds a key, each then tested against the list.
    std::vector<QueryCondition> probed = conditions;
    if (parent_keys.size() <= kMaxBitmapInValues) {
        probed.push_back(QueryCondition{QueryCondition::BitmapIn{child_key, parent_keys}});
    } else {
        probed.push_back(QueryCondition{QueryCondition::IsNotNull{child_key}});
    }
    auto candidates = resolve_conditions_cheapest_first(child, resolver, probed, at, scope);
    if (!candidates) return fail(std::move(candidates.error()));
    const std::vector<uint64_t> ids = std::move(*candidates).to_sorted_vec();

    ParentKeySet keys(parent_keys);
    // Taken once for all slices, so a row's expiry does not depend on which slice it falls into.
    const int64_t now = unix_nanos_now();
    std::vector<uint64_t> out;
    out.reserve(ids.size());
    auto holds_key = [&](const Value& value) { return keys.holds(value); };
    // With 10000 candidates the slices are 0 to 4096, 4096 to 8192 and 8192 to 10000. Cancellation
    // is checked before each slice, and only the matching ids are carried over from one to the
    // next.
    for (std::size_t start = 0; start < ids.size(); start += kChildFetchSlice) {
        if (auto live = check_cancellation(scope); !live) return fail(std::move(live.error()));
        const std::size_t end = std::min(ids.size(), start + kChildFetchSlice);
        const std::vector<uint64_t> slice(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                          ids.begin() + static_cast<std::ptrdiff_t>(end));
        if (conditions.empty()) {
            // Only the key decides: its column is read, not whole rows.
            auto values = read_column_for_row_ids(child, slice, child_key, at, now);
            if (!values) return fail(std::move(values.error()));
            for (const auto& [id, value] : *values) {
                if (holds_key(value)) out.push_back(id);
            }
            continue;
        }
        auto rows = fetch_rows(child, slice, at, now, scope);
        if (!rows) return fail(std::move(rows.error()));
        for (const Row& row : *rows) {
            if (row.deleted) continue;
            const auto cell = row.columns.find(child_key);
            // A row without a cell for the key column counts as having a null key and matches no
            // parent.
            if (cell == row.columns.end() || !holds_key(cell->second)) continue;
            const bool passes = std::all_of(conditions.begin(), conditions.end(), [&](const QueryCondition& c) {
                return c.matches_row(row.columns, child.schema());
            });
            if (passes) out.push_back(row.row_id.value);
        }
    }
    // Makes the result's order and uniqueness independent of the order in which the reads deliver
    // rows. count_child_rows uses the size as its count, so a duplicate would be counted twice.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The anti-join side: keeps rows whose key is absent from the list. Rows with a missing or null
// key belong to the result, because `holds` is false for them, and an empty parent list returns
// every visible row. No index narrows the scan, since a lookup by key finds matches and not their
// absence.
Result<std::vector<Row>> child_rows_without_parent(const TableEngine& child, uint16_t child_key,
                                                   const std::vector<KeyBytes>& parent_keys, const SnapshotStamp& at,
                                                   const CancellationScope* scope) {
    if (auto stamped = check_read_point(at); !stamped) return fail(std::move(stamped.error()));
    ParentKeySet keys(parent_keys);
    return collect_matching_rows(
        child, at, unix_nanos_now(),
        [&](const Row& row) -> Result<bool> {
            const auto cell = row.columns.find(child_key);
            return cell == row.columns.end() || !keys.holds(cell->second);
        },
        scope);
}

// Returns one value vector per entry of `columns`, in that order and of equal length, holding the
// rows whose key is listed. An empty optional asks the caller to read another way, while an empty
// parent list is a real answer: the right number of columns with no rows.
Result<std::optional<std::vector<std::vector<Value>>>> child_columns(const TableEngine& child,
                                                                     const ConditionResolver& resolver,
                                                                     uint16_t child_key,
                                                                     const std::vector<KeyBytes>& parent_keys,
                                                                     const std::vector<uint16_t>& columns,
                                                                     const SnapshotStamp& at,
                                                                     const CancellationScope* scope) {
    using Answer = std::optional<std::vector<std::vector<Value>>>;
    if (auto stamped = check_read_point(at); !stamped) return fail(std::move(stamped.error()));
    // The cursor read below receives no time to judge expiry by, so tables with a TTL policy are
    // declined.
    if (child.counters().ttl) return Answer();
    std::vector<std::vector<Value>> out(columns.size());
    if (parent_keys.empty()) return Answer(std::move(out));
    const std::vector<QueryCondition> probe = {
        parent_keys.size() <= kMaxBitmapInValues ? QueryCondition{QueryCondition::BitmapIn{child_key, parent_keys}}
                                                 : QueryCondition{QueryCondition::IsNotNull{child_key}}};
    // The key first, then each requested column once.
    std::vector<uint16_t> projection{child_key};
    // Asking for the key column itself or naming a column twice adds no further read. The output
    // still has an entry for each request, because `sources` is built from `columns` and may point
    // at one column several times.
    for (uint16_t id : columns) {
        if (std::find(projection.begin(), projection.end(), id) == projection.end()) projection.push_back(id);
    }
    auto read = open_cursor(child, resolver, probe, projection, at, scope);
    if (!read) return fail(std::move(read.error()));
    if (!*read) return Answer();
    const ColumnSet& set = **read;
    auto column_of = [&](uint16_t id) -> const NativeColumn* {
        for (const auto& [column_id, column] : set) {
            if (column_id == id) return &column;
        }
        return nullptr;
    };
    const NativeColumn* key = column_of(child_key);
    if (key == nullptr) return Answer();
    std::vector<const NativeColumn*> sources;
    for (uint16_t id : columns) sources.push_back(column_of(id));
    ParentKeySet keys(parent_keys);
    const std::size_t rows = key->rows();
    for (const NativeColumn* source : sources) {
        // Cells are paired by row position, so columns of different lengths cannot be combined and
        // the shortcut is given up.
        if (source != nullptr && source->rows() != rows) return Answer();
    }
    const NativeCellReader key_cells(*key);
    std::vector<std::optional<NativeCellReader>> cells;
    for (const NativeColumn* source : sources) {
        // A column the cursor did not deliver keeps an empty reader, so `cells` stays aligned with
        // `columns`; its cells come out as null below.
        cells.emplace_back();
        if (source != nullptr) cells.back().emplace(*source);
    }
    for (std::size_t row = 0; row < rows; ++row) {
        if (auto live = cancellation_status(scope, row); !live) return fail(std::move(live.error()));
        // The probe may have been the broad IsNotNull one, so each key is tested against the list
        // before any other cell of its row is read.
        if (!keys.holds(key_cells.get(row))) continue;
        for (std::size_t c = 0; c < cells.size(); ++c) out[c].push_back(cells[c] ? cells[c]->get(row) : Value::null());
    }
    return Answer(std::move(out));
}

// An upper bound that reads no rows: it adds up stored versions, so a row with several versions
// counts more than once. Runs of 100 and 20 rows with 5 in-memory versions give 125. Staged writes
// are not part of that sum, so while there are some no bound is given.
std::optional<uint64_t> visible_row_bound(const TableEngine& table) {
    if (!table.staging().staged.empty()) return std::nullopt;
    uint64_t held = in_memory_version_count(table);
    for (const RunRef& ref : table.files().run_refs) held += ref.row_count;
    return held;
}

// Counts matching child rows by one of three routes. Short key lists, and requests with
// conditions, go through child_row_ids; the other two read only the key, so they cannot evaluate
// conditions. Like the row-id route, they leave out rows whose key is null or missing.
Result<uint64_t> count_child_rows(const TableEngine& child, const ConditionResolver& resolver, uint16_t child_key,
                                  const std::vector<KeyBytes>& parent_keys,
                                  const std::vector<QueryCondition>& conditions, const SnapshotStamp& at,
                                  const CancellationScope* scope) {
    if (!conditions.empty() || parent_keys.size() <= kMaxBitmapInValues) {
        auto ids = child_row_ids(child, resolver, child_key, parent_keys, conditions, at, scope);
        if (!ids) return fail(std::move(ids.error()));
        return static_cast<uint64_t>(ids->size());
    }
    // Most parents take part: the key column of every visible row, counted
    // where its key is listed, costs less than finding the rows by key.
    if (auto stamped = check_read_point(at); !stamped) return fail(std::move(stamped.error()));
    ParentKeySet keys(parent_keys);
    uint64_t count = 0;
    if (!reads_from_single_run(child)) {
        // Rows merged from several stores: each key cell is tested where the
        // scan hands its row over, no column is built.
        auto scanned = scan_visible_row_blocks(child, at, unix_nanos_now(), scope,
                                               [&](std::span<const Row* const> rows) -> Result<void> {
                                                   for (const Row* row : rows) {
                                                       const auto cell = row->columns.find(child_key);
                                                       if (cell != row->columns.end() && keys.holds(cell->second)) {
                                                           ++count;
                                                       }
                                                   }
                                                   return {};
                                               });
        if (!scanned) return fail(std::move(scanned.error()));
        return count;
    }
    // With a single run to read from, the key column is projected on its own and its cells are
    // tested in place, so no rows are assembled.
    auto columns = project_visible_columns(child, at, std::vector<uint16_t>{child_key}, scope);
    if (!columns) return fail(std::move(columns.error()));
    for (const auto& [id, column] : *columns) {
        if (id != child_key) continue;
        const NativeCellReader cells(column);
        for (std::size_t row = 0; row < column.rows(); ++row) {
            if (keys.holds(cells.get(row))) ++count;
        }
    }
    return count;
}

// Lists the keys held by the child column's bitmap index instead of reading rows. The read point
// is checked but not passed to the probe, so the list is not narrowed to rows visible at `at`. An
// empty optional means that the column has no suitable index; an empty list means that the index
// holds no keys.
Result<std::optional<std::vector<KeyBytes>>> referenced_parent_keys(const TableEngine& child,
                                                                    const ConditionIndexProbes& probes,
                                                                    uint16_t child_key, const SnapshotStamp& at) {
    if (auto stamped = check_read_point(at); !stamped) return fail(std::move(stamped.error()));
    const Schema& schema = child.schema();
    if (!index::declares_bitmap_index(schema, child_key, /*whole=*/true)) return std::optional<std::vector<KeyBytes>>();
    auto keys = probes.bitmap_keys(child, child_key);
    if (!keys) return fail(std::move(keys.error()));
    return std::optional<std::vector<KeyBytes>>(std::move(*keys));
}

}  // namespace rerazuder::core
