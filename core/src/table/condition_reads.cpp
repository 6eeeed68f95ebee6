#include "core/src/table/condition_reads.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include "core/src/sorted_run/access/run_scan.h"
#include "core/src/sorted_run/page_cache.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/table/conditions.h"
#include "core/src/table/mutable_run.h"
#include "core/src/table/primary_key_lookup.h"
#include "core/src/table/retriever_candidates.h"
#include "core/src/table/scan_cursors.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/visible_scan.h"
#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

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

Result<RowIdSet> prefix_rows(const TableEngine& table, uint16_t column_id, const KeyBytes& prefix,
                             const ConditionIndexProbes& probes) {
    auto keys = probes.bitmap_keys(table, column_id);
    if (!keys) return fail(std::move(keys.error()));
    std::erase_if(*keys, [&](const KeyBytes& key) {
        return key.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), key.begin());
    });
    return bitmap_union(table, column_id, *keys, probes);
}

// ---- FM conditions. The FM index never forgets a document, so its rows
// are candidates: each is kept only when its row, as the reader sees it at
// the read point, holds the text (expiry is judged by the caller, as for
// the other index conditions). ----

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

// The text search's own rule: a Bytes cell holds the empty pattern and
// every pattern found in it.
bool holds_text(const Row& row, uint16_t column_id, std::span<const std::vector<uint8_t>> patterns) {
    auto cell = row.columns.find(column_id);
    if (cell == row.columns.end() || cell->second.kind() != ValueKind::Bytes) return false;
    const std::vector<uint8_t>& text = cell->second.as_bytes();
    return std::all_of(patterns.begin(), patterns.end(), [&](const std::vector<uint8_t>& pattern) {
        return std::search(text.begin(), text.end(), pattern.begin(), pattern.end()) != text.end();
    });
}

Result<RowIdSet> verified_fm_rows(const TableEngine& table, uint16_t column_id,
                                  std::span<const std::vector<uint8_t>> patterns, Result<RowIdSet> found,
                                  const SnapshotStamp& at) {
    if (!found) return found;
    auto kept = verified_live_rows(table, std::move(*found).to_sorted_vec(), at, std::numeric_limits<int64_t>::min(),
                                   [&](const Row& row) { return holds_text(row, column_id, patterns); });
    if (!kept) return fail(std::move(kept.error()));
    return RowIdSet::sorted(std::move(*kept));
}

// ---- end of FM conditions ----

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
    const Schema& schema = table.schema();
    auto ranked = [&]() -> Result<RowIdSet> {
        auto ids = probes.ranked_rows(table, condition, at, allow);
        if (!ids) return fail(std::move(ids.error()));
        return RowIdSet::from_ids(std::move(*ids));
    };
    return std::visit(
        platform::Overloaded{
            [&](const Q::BitmapEq& c) -> Result<RowIdSet> {
                if (!has_answering_index(schema, c.column_id, condition)) return RowIdSet();
                return bitmap_union(table, c.column_id, {c.value}, probes);
            },
            [&](const Q::BitmapIn& c) -> Result<RowIdSet> {
                if (!has_answering_index(schema, c.column_id, condition)) return RowIdSet();
                return bitmap_union(table, c.column_id, c.values, probes);
            },
            [&](const Q::BytesPrefix& c) -> Result<RowIdSet> {
                if (!has_answering_index(schema, c.column_id, condition)) return RowIdSet();
                return prefix_rows(table, c.column_id, c.prefix, probes);
            },
            [&](const Q::FmContains& c) -> Result<RowIdSet> {
                if (!has_answering_index(schema, c.column_id, condition)) return RowIdSet();
                return verified_fm_rows(table, c.column_id, std::span(&c.pattern, 1),
                                        fm_rows(table, c.column_id, c.pattern, probes), at);
            },
            [&](const Q::FmContainsAll& c) -> Result<RowIdSet> {
                if (!has_answering_index(schema, c.column_id, condition)) return RowIdSet();
                return verified_fm_rows(table, c.column_id, c.patterns, fm_all_rows(table, c.column_id, c.patterns, probes),
                                        at);
            },
            [&](const Q::Ann&) { return ranked(); },
            [&](const Q::SparseMatch&) { return ranked(); },
            [&](const Q::MinHashSimilar&) { return ranked(); },
            [](const auto&) -> Result<RowIdSet> {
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
        const ColumnDef* key_column = table.schema().primary_key_column();
        if (key_column == nullptr) return RowIdSet();
        auto found = pk_lookup(table, *key_column, pk->value, at, now);
        if (!found) return fail(std::move(found.error()));
        return std::move(found->rows);
    }
    return index_condition_row_ids(table, condition, at, probes, allow);
}

Result<std::optional<std::vector<Row>>> primary_key_condition_rows(const TableEngine& table,
                                                                   const QueryCondition& condition,
                                                                   const SnapshotStamp& at, int64_t now) {
    using Answer = std::optional<std::vector<Row>>;
    const auto* pk = std::get_if<QueryCondition::Pk>(&condition.condition);
    // Wherever the row lies, the lookup proves the version it answers with:
    // read once, not looked up again by id.
    if (pk == nullptr) return Answer();
    if (auto stamped = check_read_point(at); !stamped) return fail(std::move(stamped.error()));
    if (auto checked = check_condition(table, condition); !checked) return fail(std::move(checked.error()));
    const ColumnDef* key_column = table.schema().primary_key_column();
    if (key_column == nullptr) return Answer(std::vector<Row>());
    auto found = pk_lookup(table, *key_column, pk->value, at, now);
    if (!found) return fail(std::move(found.error()));
    if (found->version) {
        std::vector<Row> rows;
        rows.push_back(std::move(found->version->row));
        return Answer(std::move(rows));
    }
    // The fallback scan proved its rows at `at` without keeping them.
    auto rows = fetch_rows(table, std::move(found->rows).to_sorted_vec(), at, now);
    if (!rows) return fail(std::move(rows.error()));
    return Answer(std::move(*rows));
}

Result<std::optional<ColumnSet>> primary_key_condition_columns(const TableEngine& table,
                                                               const QueryCondition& condition,
                                                               std::span<const ProjectedColumn> projected,
                                                               const SnapshotStamp& at) {
    using Answer = std::optional<ColumnSet>;
    const auto* pk = std::get_if<QueryCondition::Pk>(&condition.condition);
    if (pk == nullptr) return Answer();
    if (auto stamped = check_read_point(at); !stamped) return fail(std::move(stamped.error()));
    if (auto checked = check_condition(table, condition); !checked) return fail(std::move(checked.error()));
    const ColumnDef* key_column = table.schema().primary_key_column();
    if (key_column == nullptr) return Answer();
    std::optional<ColumnSet> out = pk_columns(table, *key_column, pk->value, projected, at);
    if (!out) return Answer();
    table.services().pk_lookup_counters->add_index_hit();
    return Answer(std::move(*out));
}

}  // namespace rerazuder::core

namespace rerazuder::core {
namespace {

RowIdSet indexed_key_rows(const TableEngine& table, const KeyBytes& key) {
    const std::optional<uint64_t> owner = table.keys().primary_key_index.lookup(key);
    return owner ? RowIdSet::single(*owner) : RowIdSet();
}

Result<RowIdSet> one_condition(const TableEngine& table, const QueryCondition& condition, const SortedRun& run,
                               const SnapshotStamp& at, const ConditionIndexProbes& probes) {
    if (auto checked = check_condition(table, condition); !checked) return fail(std::move(checked.error()));
    if (const auto* pk = std::get_if<QueryCondition::Pk>(&condition.condition)) {
        return indexed_key_rows(table, pk->value);
    }
    if (is_column_value_condition(condition)) {
        auto ids = run_column_candidates(table, run, condition, at);
        if (!ids) return fail(std::move(ids.error()));
        return RowIdSet::from_ids(std::move(*ids));
    }
    return index_condition_row_ids(table, condition, at, probes);
}

}  // namespace

Result<RowIdSet> run_condition_row_ids(const TableEngine& table, const std::vector<QueryCondition>& conditions,
                                       const SortedRun& run, const SnapshotStamp& at,
                                       const ConditionIndexProbes& probes) {
    if (auto stamped = check_read_point(at); !stamped) return fail(std::move(stamped.error()));
    std::vector<RowIdSet> sets;
    sets.reserve(conditions.size());
    for (const QueryCondition& condition : conditions) {
        auto set = one_condition(table, condition, run, at, probes);
        if (!set) return fail(std::move(set.error()));
        sets.push_back(std::move(*set));
    }
    return RowIdSet::combine(std::move(sets));
}

}  // namespace rerazuder::core

namespace rerazuder::core {

namespace {

// The selected rows of the run, column by column, reading only the pages
// that hold them.
Result<ColumnSet> read_selected_rows(const SortedRun& run, std::vector<PageSelection> pages,
                                     const std::vector<ProjectedColumn>& projected, const CancellationScope* scope) {
    RunBatchIter batches(run, projected, std::move(pages));
    // A short selection mostly comes as one batch: its columns are then the
    // answer as they are, with no list gathered per column.
    std::optional<std::vector<NativeColumn>> only;
    std::vector<std::vector<NativeColumn>> parts;
    const auto gather = [&](std::vector<NativeColumn>& batch) {
        for (std::size_t c = 0; c < projected.size() && c < batch.size(); ++c) parts[c].push_back(std::move(batch[c]));
    };
    for (uint64_t i = 0;; ++i) {
        if (auto r = cancellation_status(scope, i); !r) return fail(std::move(r.error()));
        auto batch = batches.next();
        if (!batch) return fail(std::move(batch.error()));
        if (!*batch) break;
        if (!only && parts.empty()) {
            only = std::move(**batch);
            continue;
        }
        if (only) {
            parts.resize(projected.size());
            gather(*only);
            only.reset();
        }
        gather(**batch);
    }
    ColumnSet out;
    out.reserve(projected.size());
    if (only) {
        for (std::size_t c = 0; c < projected.size(); ++c) {
            out.emplace_back(projected[c].column_id, c < only->size() ? std::move((*only)[c])
                                                                       : NativeColumn::all_null(
                                                                             native_kind_of(projected[c].type), 0));
        }
        return out;
    }
    parts.resize(projected.size());
    for (std::size_t c = 0; c < projected.size(); ++c) {
        if (parts[c].size() == 1) {
            out.emplace_back(projected[c].column_id, std::move(parts[c].front()));
            continue;
        }
        if (parts[c].empty()) {
            out.emplace_back(projected[c].column_id, NativeColumn::all_null(native_kind_of(projected[c].type), 0));
            continue;
        }
        auto joined = NativeColumn::concat(parts[c]);
        if (!joined) return fail(std::move(joined.error()));
        out.emplace_back(projected[c].column_id, std::move(*joined));
    }
    return out;
}

// The rows a lone range selects in the table's one run, read by position.
Result<std::optional<ColumnSet>> single_run_range_columns(const TableEngine& table, const ConditionResolver& resolver,
                                                          const QueryCondition& condition,
                                                          const std::vector<ProjectedColumn>& projected,
                                                          const SnapshotStamp& at, const CancellationScope* scope) {
    using Answer = std::optional<ColumnSet>;
    auto selected = resolver.single_run_range_selection(table, condition, at);
    if (!selected) return fail(std::move(selected.error()));
    if (!*selected) return Answer();
    auto run = kept_table_run(table, table.files().run_refs.front().run_id);
    if (!run) return fail(std::move(run.error()));
    auto read = read_selected_rows(**run, std::move((*selected)->pages), projected, scope);
    if (!read) return fail(std::move(read.error()));
    return Answer(std::move(*read));
}

// The run's visible rows among the candidates, gathered column by column. The
// caller has proved the run holds one live version per row id; the read
// point still decides which of them exist. A run written at or before the
// read point is read only on the pages that hold candidates.
Result<ColumnSet> read_run_directly(const SortedRun& run, const RowIdSet& candidates,
                                    const std::vector<ProjectedColumn>& projected, const SnapshotStamp& at,
                                    const CancellationScope* scope) {
    {
        std::vector<uint64_t> ids = RowIdSet(candidates).to_sorted_vec();
        auto selected = select_unique_run_rows(run, ids, at);
        if (!selected) return fail(std::move(selected.error()));
        if (*selected) return read_selected_rows(run, std::move((*selected)->pages), projected, scope);
    }
    auto scan = scan_run(run, at);
    if (!scan) return fail(std::move(scan.error()));
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < scan->row_ids.size(); ++i) {
        if (auto r = cancellation_status(scope, i); !r) return fail(std::move(r.error()));
        if (candidates.contains(scan->row_ids[i])) positions.push_back(static_cast<std::size_t>(scan->positions[i]));
    }
    ColumnSet out;
    out.reserve(projected.size());
    for (std::size_t c = 0; c < projected.size(); ++c) {
        if (auto r = cancellation_status(scope, c); !r) return fail(std::move(r.error()));
        const ProjectedColumn& column = projected[c];
        if (!run.column(column.column_id)) {
            out.emplace_back(column.column_id, NativeColumn::all_null(native_kind_of(column.type), positions.size()));
            continue;
        }
        // Whole columns decode their pages on the data-parallel pool.
        auto whole = PageCache::read_column_cached(run, column.column_id);
        if (!whole) return fail(std::move(whole.error()));
        auto taken = whole->take(positions);
        if (!taken) return fail(std::move(taken.error()));
        out.emplace_back(column.column_id, std::move(*taken));
    }
    return out;
}

// The ratio of rows held to candidates below which one pass over the stores
// is cheaper than a look-up per candidate.
constexpr uint64_t kPointLookupRatio = 24;

// Below this many candidates, reading whole pages of each column costs more
// than reading the candidates' rows one by one.
constexpr uint64_t kDirectReadMinimum = 32;

// The projected cells of in-memory rows, gathered where they lie.
std::vector<NativeColumn> gather_in_place(const std::vector<const Row*>& rows,
                                          const std::vector<ProjectedColumn>& projected) {
    RowColumnsGather gather(projected, rows.size());
    gather.append(rows);
    return std::move(gather).finish();
}

ColumnSet column_set_of(std::vector<NativeColumn> columns, const std::vector<ProjectedColumn>& projected) {
    ColumnSet out;
    out.reserve(projected.size());
    for (std::size_t i = 0; i < projected.size(); ++i) out.emplace_back(projected[i].column_id, std::move(columns[i]));
    return out;
}

// The columns a lone key read holds in place; a wider projection is built
// on the heap.
constexpr std::size_t kInlineProjected = 8;

// Room in place for up to kInlineProjected projected columns, of which only
// the `count` a read lists are made (and unmade): a point read of one
// column pays for one.
class InlineProjection {
public:
    explicit InlineProjection(std::size_t count) : count_(std::min(count, kInlineProjected)) {
        std::uninitialized_default_construct_n(first(), count_);
    }
    ~InlineProjection() { std::destroy_n(first(), count_); }
    InlineProjection(const InlineProjection&) = delete;
    InlineProjection& operator=(const InlineProjection&) = delete;

    std::span<ProjectedColumn> columns() { return {first(), count_}; }

private:
    ProjectedColumn* first() { return std::launder(reinterpret_cast<ProjectedColumn*>(storage_)); }

    alignas(ProjectedColumn) std::byte storage_[kInlineProjected * sizeof(ProjectedColumn)];
    std::size_t count_;
};

// The projected ids' columns (every schema column, in its order, without
// ids) with their types, into `out`, which holds one entry per id or
// column; an id the schema lacks is read as bytes.
void project_into(const std::vector<uint16_t>* ids, const Schema& schema, std::span<ProjectedColumn> out) {
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (ids == nullptr) {
            out[i] = {schema.columns[i].id, schema.columns[i].ty};
            continue;
        }
        const uint16_t id = (*ids)[i];
        const ColumnDef* column = schema.find_column(id);
        out[i] = {id, column ? column->ty : TypeId(TypeKind::Bytes)};
    }
}

}  // namespace

std::vector<ProjectedColumn> projected_column_types(const std::vector<uint16_t>& ids, const Schema& schema) {
    std::vector<ProjectedColumn> out(ids.size());
    project_into(&ids, schema, out);
    return out;
}

bool run_has_one_live_version_per_row(const SortedRun& run) {
    return (run.header().flags & kRunFlagUniqueRowIds) != 0;
}

Result<std::optional<ColumnSet>> open_cursor(const TableEngine& table, const ConditionResolver& resolver,
                                             const std::vector<QueryCondition>& conditions,
                                             const std::optional<std::vector<uint16_t>>& projection,
                                             const SnapshotStamp& at, const CancellationScope* scope) {
    using Answer = std::optional<ColumnSet>;
    if (scope != nullptr) {
        if (auto r = check_cancellation(*scope); !r) return fail(std::move(r.error()));
    }
    if (table.counters().ttl || conditions.empty()) return Answer();
    // The projected columns, every schema column without a projection. A
    // lone key condition holds them in place for a table of a few columns,
    // so that a point read allocates nothing for them; a read that goes on
    // past the key lookup lists them.
    const bool lone = conditions.size() == 1;
    const std::size_t count = projection ? projection->size() : table.schema().columns.size();
    const bool held_in_place = lone && count <= kInlineProjected;
    InlineProjection in_place(held_in_place ? count : 0);
    std::vector<ProjectedColumn> projected;
    std::span<ProjectedColumn> listed;
    if (held_in_place) {
        listed = in_place.columns();
    } else {
        projected.resize(count);
        listed = projected;
    }
    project_into(projection ? &*projection : nullptr, table.schema(), listed);
    if (lone) {
        // A lone key condition: its row as the resolution proved it, read once.
        auto columns = resolver.primary_key_columns(table, conditions.front(), listed, at);
        if (!columns) return fail(std::move(columns.error()));
        if (*columns) return Answer(std::move(**columns));
        if (held_in_place) projected.assign(listed.begin(), listed.end());
        auto keyed = resolver.primary_key_rows(table, conditions.front(), at);
        if (!keyed) return fail(std::move(keyed.error()));
        if (*keyed) return Answer(column_set_of(gather_columns(**keyed, projected), projected));
        auto in_run = single_run_range_columns(table, resolver, conditions.front(), projected, at, scope);
        if (!in_run) return fail(std::move(in_run.error()));
        if (*in_run) return Answer(std::move(**in_run));
        // A lone key range over the memtable alone: its versions as found.
        auto ranged = resolver.memtable_key_range_versions(table, conditions.front(), at);
        if (!ranged) return fail(std::move(ranged.error()));
        if (*ranged) {
            std::vector<const Row*> rows;
            rows.reserve((*ranged)->size());
            for (const InMemoryVersion& entry : **ranged) rows.push_back(&entry.version->row);
            return Answer(column_set_of(gather_in_place(rows, projected), projected));
        }
    }
    auto candidates = resolve_all_conditions(table, resolver, conditions, at, scope);
    if (!candidates) return fail(std::move(candidates.error()));

    // Few candidates against the rows held are looked up one by one rather
    // than found by a pass over the stores.
    uint64_t held = in_memory_version_count(table);
    for (const RunRef& ref : table.files().run_refs) held += ref.row_count;
    if (table.files().run_refs.empty() && mutable_run_len(table.memory().mutable_run) == 0) {
        // Every row is in the memtable: its chosen versions are read in place.
        auto versions = memtable_versions_of(table.memory().memtable, std::move(*candidates).to_sorted_vec(), at, scope);
        if (!versions) return fail(std::move(versions.error()));
        std::vector<const Row*> rows;
        rows.reserve(versions->size());
        for (const InMemoryVersion& entry : *versions) {
            if (!entry.version->row.deleted) rows.push_back(&entry.version->row);
        }
        return Answer(column_set_of(gather_in_place(rows, projected), projected));
    }
    // A slice of the table's one run of single live versions, nothing in
    // memory: only the pages holding the candidates are read, column by
    // column, rather than each candidate row by row.
    if (candidates->cardinality() >= kDirectReadMinimum && in_memory_version_count(table) == 0 &&
        table.files().run_refs.size() == 1) {
        auto run = kept_table_run(table, table.files().run_refs.front().run_id);
        if (!run) return fail(std::move(run.error()));
        if (run_has_one_live_version_per_row(**run)) {
            const std::vector<uint64_t> ids = RowIdSet(*candidates).to_sorted_vec();
            auto selected = select_unique_run_rows(**run, ids, at);
            if (!selected) return fail(std::move(selected.error()));
            if (*selected) {
                auto direct = read_selected_rows(**run, std::move((*selected)->pages), projected, scope);
                if (!direct) return fail(std::move(direct.error()));
                return Answer(std::move(*direct));
            }
        }
    }
    if (table.files().run_refs.empty() || kPointLookupRatio * candidates->cardinality() < held) {
        auto rows = fetch_rows(table, std::move(*candidates).to_sorted_vec(), at, 0, scope);
        if (!rows) return fail(std::move(rows.error()));
        return Answer(column_set_of(gather_columns(*rows, projected), projected));
    }
    if (in_memory_version_count(table) == 0 && table.files().run_refs.size() == 1) {
        auto run = kept_table_run(table, table.files().run_refs.front().run_id);
        if (!run) return fail(std::move(run.error()));
        // A run holding older versions or tombstones needs the cursor's
        // version choice; only a run of single live versions is read as is,
        // and only when it is the table's one run (another run may hold newer
        // versions of its rows, or rows of its own).
        if (run_has_one_live_version_per_row(**run)) {
            auto direct = read_run_directly(**run, *candidates, projected, at, scope);
            if (!direct) return fail(std::move(direct.error()));
            return Answer(std::move(*direct));
        }
    }
    std::unique_ptr<ScanCursor> cursor;
    if (table.files().run_refs.size() == 1) {
        auto single = open_single_run_cursor(table, at, projected, *candidates);
        if (!single) return fail(std::move(single.error()));
        if (!*single) platform::invariant_failed("single-run cursor should build when run_refs.len() == 1");
        cursor = std::move(**single);
    } else {
        auto multi = open_multi_run_cursor(table, at, projected, *candidates);
        if (!multi) return fail(std::move(multi.error()));
        if (!*multi) platform::invariant_failed("multi-run cursor should build when run_refs.len() >= 1");
        cursor = std::move(**multi);
    }
    auto drained = drain_cursor(*cursor, projected, scope);
    if (!drained) return fail(std::move(drained.error()));
    return Answer(std::move(*drained));
}

}  // namespace rerazuder::core

namespace rerazuder::core {

bool reads_from_single_run(const TableEngine& table) {
    return !table.counters().ttl && in_memory_version_count(table) == 0 && table.files().run_refs.size() == 1;
}

RowIdBitmap single_run_condition_bitmap(const TableEngine& table, const ConditionResolver& resolver,
                                        const std::vector<QueryCondition>& conditions, const SnapshotStamp& at) {
    RowIdBitmap out;
    if (table.files().run_refs.size() != 1 || in_memory_version_count(table) != 0) return out;
    // With nothing in memory the table's candidates are the run's.
    auto candidates = resolve_all_conditions(table, resolver, conditions, at, nullptr);
    if (!candidates) return out;
    for (uint64_t id : std::move(*candidates).to_sorted_vec()) out.add(id);
    return out;
}

bool single_run_has_unique_row_ids(const TableEngine& table) {
    if (table.counters().ttl || table.files().run_refs.size() != 1) return false;
    auto run = kept_table_run(table, table.files().run_refs.front().run_id);
    return run && ((*run)->header().flags & kRunFlagUniqueRowIds) != 0;
}

}  // namespace rerazuder::core
