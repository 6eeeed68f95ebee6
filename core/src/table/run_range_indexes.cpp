/*
 * Builds learned range indexes, sorted key arrays with a model over them, for the columns of a
 * table that has exactly one run. ensure_indexes_loaded is the entry for readers: it rebuilds the
 * table's other indexes, then calls build_run_range_indexes, and only then marks the indexes
 * ready. Column values pass through the order_key functions, which map them to unsigned integers
 * that sort the same way, so a lookup has to convert its bounds with the same functions.
 */
#include "core/src/table/run_range_indexes.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <variant>

#include "core/src/index/index_kinds.h"
#include "core/src/memtable/read_point.h"
#include "core/src/sorted_run/access/run_scan.h"
#include "core/src/sorted_run/page_cache.h"
#include "core/src/sorted_run/pgm_model.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_runs.h"

namespace rerazuder::core {

namespace {

// Bits count from the lowest of each byte: row 10 is bit 2 of byte 1. A row past the end of the
// bitmap counts as null.
bool is_set(std::span<const uint8_t> validity, std::size_t row) {
    return row / 8 < validity.size() && (validity[row / 8] >> (row % 8) & 1) != 0;
}

// The (key, row id) pairs of the present cells at the given positions; a
// null cell has no value to index.
template <class Native, class ToKey>
std::vector<std::pair<uint64_t, uint64_t>> present_pairs(const Native& column, const RunScan& scan, ToKey to_key) {
    std::vector<std::pair<uint64_t, uint64_t>> pairs;
    // positions and row_ids are parallel, and the shorter one bounds the loop.
    const std::size_t n = std::min(scan.positions.size(), scan.row_ids.size());
    pairs.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto position = static_cast<std::size_t>(scan.positions[i]);
        if (position >= column.data.size() || !is_set(column.validity, position)) continue;
        pairs.emplace_back(to_key(column.data[position]), scan.row_ids[i]);
    }
    return pairs;
}

}  // namespace

// Flipping the sign bit moves negatives below the rest: -1 becomes 0x7FFFFFFFFFFFFFFF, 0 becomes
// 0x8000000000000000 and 1 follows directly.
uint64_t order_key_i64(int64_t value) { return static_cast<uint64_t>(value) ^ (uint64_t{1} << 63); }

// Negative doubles grow in magnitude as their bits grow, so all their bits are inverted; the
// others only get the top bit set. Thus -2.0 gives 0x3FFFFFFFFFFFFFFF, -1.0 gives
// 0x400FFFFFFFFFFFFF and 1.0 gives 0xBFF0000000000000, in ascending order.
uint64_t order_key_f64(double value) {
    const auto bits = std::bit_cast<uint64_t>(value);
    return (bits >> 63) != 0 ? ~bits : bits | (uint64_t{1} << 63);
}

// The model is trained on (key, rank) points, and a rank indexes both output arrays. Pairs (9, 3),
// (5, 1), (9, 2) give keys 5, 9, 9 and row ids 1, 3, 2, with points (5, 0), (9, 1), (9, 2); equal
// keys keep their input order.
ColumnLearnedRangeSnapshot build_learned_range(std::vector<std::pair<uint64_t, uint64_t>> key_row_ids,
                                               uint64_t epsilon) {
    std::stable_sort(key_row_ids.begin(), key_row_ids.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    ColumnLearnedRangeSnapshot out;
    std::vector<std::pair<uint64_t, uint64_t>> points;
    out.keys.reserve(key_row_ids.size());
    out.row_ids.reserve(key_row_ids.size());
    points.reserve(key_row_ids.size());
    for (std::size_t i = 0; i < key_row_ids.size(); ++i) {
        out.keys.push_back(key_row_ids[i].first);
        out.row_ids.push_back(key_row_ids[i].second);
        points.emplace_back(key_row_ids[i].first, i);
    }
    out.model = pgm_build(points, epsilon);
    return out;
}

Result<void> ensure_indexes_loaded(TableEngine& table, const TableIndexMaintenance& maintenance) {
    if (table.mutable_changes(table_internal).indexes_ready) return {};
    if (auto rebuilt = maintenance.rebuild_table_indexes(table); !rebuilt) return rebuilt;
    if (auto built = build_run_range_indexes(table); !built) return built;
    // Set only after both builds succeed, so a failure leaves the flag false and the next call
    // starts over.
    table.mutable_changes(table_internal).indexes_ready = true;
    maintenance.publish_global_index(table);
    return {};
}

Result<void> build_run_range_indexes(TableEngine& table, const CancellationScope* scope) {
    // The old indexes are dropped before anything can fail or return early, so an error leaves an
    // empty map and not one describing earlier runs. Holders of the old shared pointer keep their
    // copy.
    table.mutable_files(table_internal).run_range_indexes = std::make_shared<const std::map<uint16_t, ColumnLearnedRangeSnapshot>>();
    // A table with no run or with several keeps the empty map.
    if (table.mutable_files(table_internal).run_refs.size() != 1) return {};
    std::vector<std::pair<uint16_t, uint64_t>> targets;
    for (const IndexDef& index : table.schema().indexes) {
        if (!index::built_from_run(index.kind)) continue;
        // An index without a learned-range option uses an epsilon of 16.
        targets.emplace_back(index.column_id, index.options.learned_range ? index.options.learned_range->epsilon : 16);
    }
    if (targets.empty()) return {};
    auto run = kept_table_run(table, table.mutable_files(table_internal).run_refs.front().run_id);
    if (!run) return fail(std::move(run.error()));
    // Every stored version qualifies: the newest live one of each row id.
    const SnapshotStamp unbounded{{std::numeric_limits<uint64_t>::max(), std::numeric_limits<uint32_t>::max(),
                               std::numeric_limits<uint32_t>::max()},
                              std::numeric_limits<uint64_t>::max()};
    // One scan serves all target columns, since it yields positions and row ids that apply to each
    // column's decoded data.
    auto scan = scan_run(**run, unbounded);
    if (!scan) return fail(std::move(scan.error()));
    std::map<uint16_t, ColumnLearnedRangeSnapshot> built;
    for (std::size_t t = 0; t < targets.size(); ++t) {
        // The check runs at targets 0, 256, 512 and so on, so even a single target is preceded by
        // one.
        if (scope != nullptr && t % 256 == 0) {
            if (auto r = check_cancellation(*scope); !r) return r;
        }
        const auto [column_id, epsilon] = targets[t];
        const ColumnDef* column = table.schema().find_column(column_id);
        if (column == nullptr) continue;
        const TypeKind kind = column->ty.kind();
        // These three kinds are read through the same signed 64-bit storage and share one key
        // function. Kinds other than these and Float64 get no range index and raise no error.
        const bool integer = kind == TypeKind::Int64 || kind == TypeKind::TimestampNanos || kind == TypeKind::Date32;
        if (!integer && kind != TypeKind::Float64) continue;
        auto decoded = PageCache::read_column_cached(**run, column_id);
        if (!decoded) return fail(std::move(decoded.error()));
        if (integer) {
            const auto* values = std::get_if<NativeInt64>(&decoded->storage());
            if (values == nullptr) continue;
            // If two indexes name the same column, the later one in the schema decides the
            // epsilon.
            built.insert_or_assign(column_id, build_learned_range(present_pairs(*values, *scan, order_key_i64), epsilon));
        } else {
            const auto* values = std::get_if<NativeFloat64>(&decoded->storage());
            if (values == nullptr) continue;
            built.insert_or_assign(column_id, build_learned_range(present_pairs(*values, *scan, order_key_f64), epsilon));
        }
    }
    // The finished map is published in one assignment, so a failure at a later column never
    // exposes a partly built set.
    table.mutable_files(table_internal).run_range_indexes = std::make_shared<const std::map<uint16_t, ColumnLearnedRangeSnapshot>>(std::move(built));
    return {};
}

}  // namespace rerazuder::core
