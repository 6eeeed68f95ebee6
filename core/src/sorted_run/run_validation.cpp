/*
 * Checks a sorted run's decoded contents against its header, its column directory and its schema,
 * and stops at the first disagreement. validate_rows begins with the row-id column, whose page row
 * counts and bounds become the reference for the pages of the other columns. Then each directory
 * column is decoded page by page and its statistics are rebuilt and compared with the stored ones.
 * Only after these structural checks does a row loop look at commit epochs, tombstones and the
 * schema's row check. Decoding failures keep their own error, while disagreements found here
 * become invalid-argument errors.
 */
#include "core/src/sorted_run/sorted_run.h"

#include <set>

#include <fmt/format.h>

#include "core/src/columnar/page_codec.h"
#include "core/src/sorted_run/page_cache.h"

namespace rerazuder::core {
namespace {

Error invalid(std::string text) { return Error::invalid_argument(std::move(text)); }

// Both lists hold one entry per row-id page, in page order, so a page index valid for one is valid
// for the other.
struct RowIdPages {
    std::vector<uint32_t> row_counts;
    std::vector<std::pair<uint64_t, uint64_t>> bounds;
};

// Tries the native decoder first and falls back to decoding into values only when that decoder
// reports the type as unsupported; both routes end in a NativeColumn, so the caller computes
// statistics one way.
Result<NativeColumn> decode_for_validation(const SortedRun& run, const TypeId& type, uint16_t column_id,
                                           std::size_t page, uint64_t rows) {
    auto bytes = PageCache::decode_page(run, column_id, page);
    if (!bytes) return fail(std::move(bytes.error()));
    // The writer's statistics of a Json column come from its Json values,
    // which a native column holds as nulls; decoding the page natively would
    // read them as bytes and refuse every sound run that has one.
    if (type.kind() != TypeKind::Json) {
        auto native = decode_page_native_detailed(type, *bytes, rows);
        if (native) return std::move(*native);
        // Any other native failure means the page itself could not be decoded, so it is returned
        // instead of being retried through values.
        if (native.error().kind != PageDecodeErrorKind::UnsupportedType) return fail(std::move(native.error().error));
    }
    auto values = decode_page_values(type, *bytes, rows);
    if (!values) return fail(std::move(values.error()));
    return NativeColumn::from_values(type, *values);
}

// Proves the row ids sound before anything relies on them: no nulls, no negatives, in order over
// the whole run, and in agreement with the page statistics and the header.
Result<RowIdPages> check_row_id_pages(const SortedRun& run) {
    const RunHeader& h = run.header();
    const ColumnPageHeader* row_ids = run.column(kRowIdColumn);
    if (!row_ids) return fail(Error::column_not_found(fmt::format("column {}", kRowIdColumn)));
    RowIdPages out;
    const bool unique = (h.flags & kRunFlagUniqueRowIds) != 0;
    // Kept across pages, so the first id of a page is also compared with the last id of the page
    // before it.
    std::optional<int64_t> previous;
    std::optional<uint64_t> first_id;
    uint64_t last_id = 0;
    uint64_t total = 0;
    for (std::size_t i = 0; i < row_ids->pages.size(); ++i) {
        const PageStat& stat = row_ids->pages[i];
        out.row_counts.push_back(stat.row_count);
        auto bytes = PageCache::decode_page(run, kRowIdColumn, i);
        if (!bytes) return fail(std::move(bytes.error()));
        auto column = decode_page_native(TypeId(TypeKind::Int64), *bytes, stat.row_count);
        if (!column) return fail(std::move(column.error()));
        if (column_stats(*column).null_count != 0) return fail(invalid("sorted run row-id page contains nulls"));
        const auto* ints = std::get_if<NativeInt64>(&column->storage());
        if (!ints) return fail(invalid("sorted run row-id page has the wrong type"));
        // An empty page is accepted only in a run of zero rows. It still gets a (0, 0) entry,
        // which keeps the bounds aligned with the row counts.
        if (ints->data.empty()) {
            if (stat.row_count != 0 || h.row_count != 0) return fail(invalid("sorted run row-id page is unexpectedly empty"));
            out.bounds.emplace_back(0, 0);
            continue;
        }
        // Negatives are refused before the casts to unsigned below, which would turn -1 into the
        // largest 64-bit id.
        for (int64_t v : ints->data) {
            if (v < 0) return fail(invalid("sorted run contains a negative row id"));
        }
        for (int64_t v : ints->data) {
            // Ids 5, 7, 7 pass in a run without the unique flag, where a row may have several
            // versions, but fail with it, since each id must then exceed the one before.
            if (previous && (unique ? v <= *previous : v < *previous)) {
                return fail(invalid("sorted run row ids are not ordered"));
            }
            previous = v;
        }
        const auto first = static_cast<uint64_t>(ints->data.front());
        const auto last = static_cast<uint64_t>(ints->data.back());
        if (stat.first_row_id != first || stat.last_row_id != last) {
            return fail(invalid("sorted run row-id page bounds are stale"));
        }
        out.bounds.emplace_back(first, last);
        total += ints->data.size();
        if (!first_id) first_id = first;
        last_id = last;
    }
    // Because the ids ascend across pages, the first and last ones seen are the minimum and
    // maximum. A run without rows must state 0 for both.
    if (total != h.row_count || h.min_row_id != first_id.value_or(0) || h.max_row_id != (first_id ? last_id : 0)) {
        return fail(invalid("sorted run header row bounds differ from its pages"));
    }
    return out;
}

bool schema_declares(const RunSchema& schema, uint16_t id) {
    for (const RunColumnDef& c : schema.columns) {
        if (c.id == id) return true;
    }
    return false;
}

}  // namespace

Result<void> SortedRun::validate_rows() {
    auto row_id_pages = check_row_id_pages(*this);
    if (!row_id_pages) return fail(std::move(row_id_pages.error()));
    const std::vector<uint32_t>& reference = row_id_pages->row_counts;

    // Catches duplicates here and later tells which required columns the directory lacked.
    std::set<uint16_t> seen;
    for (const ColumnPageHeader& entry : directory_) {
        if (!seen.insert(entry.column_id).second) {
            return fail(invalid(fmt::format("sorted run contains duplicate column {}", entry.column_id)));
        }
        // The page counts must match before the loop below indexes this column's pages by the
        // reference's positions.
        if (entry.pages.size() != reference.size()) {
            return fail(invalid("sorted run columns have inconsistent page row counts"));
        }
        for (std::size_t p = 0; p < reference.size(); ++p) {
            if (entry.pages[p].row_count != reference[p]) {
                return fail(invalid("sorted run columns have inconsistent page row counts"));
            }
        }
        const TypeId& type = column_type(entry.column_id);
        // A column that is neither a system column nor declared by the schema is refused, even
        // when the run carries another schema id.
        if (entry.type_code != storage_type_code(type) || entry.encoding > kMaxColumnEncoding ||
            (!is_system_column(entry.column_id) && !schema_declares(schema_, entry.column_id))) {
            return fail(invalid("sorted run column type or encoding is invalid"));
        }
        for (std::size_t p = 0; p < entry.pages.size(); ++p) {
            const PageStat& stored = entry.pages[p];
            auto column = decode_for_validation(*this, type, entry.column_id, p, stored.row_count);
            if (!column) return fail(std::move(column.error()));
            const auto [first, last] = row_id_pages->bounds[p];
            // The bounds passed in come from the row-id pages, so every column's page must repeat
            // the row-id range of the page at the same position.
            const PageStat built = page_stat(*column, first, last);
            if (stored.first_row_id != built.first_row_id || stored.last_row_id != built.last_row_id ||
                stored.null_count != built.null_count || stored.min != built.min || stored.max != built.max) {
                return fail(invalid("sorted run page statistics differ from decoded values"));
            }
        }
    }

    uint64_t reference_rows = 0;
    for (uint32_t n : reference) reference_rows += n;
    if (!seen.count(kRowIdColumn) || !seen.count(kEpochColumn) || !seen.count(kDeletedColumn) ||
        reference_rows != header_.row_count) {
        return fail(invalid("sorted run system columns or row count are invalid"));
    }
    // Under a different schema id a declared column may be absent; the row loop then gives its
    // cells as null.
    if (header_.schema_id == schema_.schema_id) {
        for (const RunColumnDef& c : schema_.columns) {
            if (!seen.count(c.id)) return fail(invalid("sorted run is missing a column from its declared schema"));
        }
    }

    auto epochs = column_values(kEpochColumn);
    if (!epochs) return fail(std::move(epochs.error()));
    auto deleted = column_values(kDeletedColumn);
    if (!deleted) return fail(std::move(deleted.error()));
    // Parallel to the schema's columns; a null pointer marks a column this run does not hold.
    std::vector<const std::vector<Value>*> schema_values;
    for (const RunColumnDef& c : schema_.columns) {
        if (!column(c.id)) {
            schema_values.push_back(nullptr);
            continue;
        }
        auto values = column_values(c.id);
        if (!values) return fail(std::move(values.error()));
        schema_values.push_back(*values);
    }
    // Fast paths over unique-row-id runs take each row as the row's only
    // version, which a tombstone would contradict.
    const bool unique = (header_.flags & kRunFlagUniqueRowIds) != 0;
    const bool deferred = (header_.flags & kRunFlagDeferredEpoch) != 0;
    const std::vector<Value>& epoch_values = **epochs;
    const std::vector<Value>& deleted_values = **deleted;
    RowCells cells;
    for (uint64_t r = 0; r < header_.row_count; ++r) {
        // The size test comes first, so a column shorter than the header's row count is refused
        // rather than read past its end.
        if (r >= epoch_values.size() || epoch_values[r].kind() != ValueKind::Int64 || epoch_values[r].as_int64() < 0) {
            return fail(invalid("sorted run contains an invalid commit epoch"));
        }
        const auto epoch = static_cast<uint64_t>(epoch_values[r].as_int64());
        // With a creation epoch of 10, a row at epoch 10 passes and one at 11 fails; in a
        // deferred-epoch run only 0 passes.
        if (epoch > header_.epoch_created || (deferred && epoch != 0)) {
            return fail(invalid("sorted run commit epoch exceeds its creation epoch"));
        }
        if (r >= deleted_values.size() || deleted_values[r].kind() != ValueKind::Bool) {
            return fail(invalid("sorted run contains an invalid tombstone marker"));
        }
        // A tombstone has had its epoch checked by now but skips the schema check, which applies
        // to live rows only.
        if (deleted_values[r].as_bool()) {
            if (unique) return fail(invalid("sorted run with unique row ids contains a tombstone"));
            continue;
        }
        if (!schema_.check_row) continue;
        // Refilled with copies for each row, so whatever the check changes in the cells reaches
        // neither the run's values nor the next row.
        cells.clear();
        cells.reserve(schema_.columns.size());
        for (std::size_t c = 0; c < schema_.columns.size(); ++c) {
            const std::vector<Value>* values = schema_values[c];
            cells.emplace_back(schema_.columns[c].id, values && r < values->size() ? (*values)[r] : Value::null());
        }
        if (auto checked = schema_.check_row(cells); !checked) {
            return fail(invalid(fmt::format("sorted run row violates its schema: {}", checked.error().message())));
        }
    }
    return {};
}

}  // namespace rerazuder::core
