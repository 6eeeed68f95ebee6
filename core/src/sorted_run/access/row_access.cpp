#include <fmt/format.h>

#include "core/src/sorted_run/page_cache.h"
#include "core/src/sorted_run/sorted_run.h"

namespace rerazuder::core {
namespace {

// Types whose cells are read from one decoded page; the rest come from the
// run's whole-column values.
bool is_page_native(const TypeId& type) {
    switch (type.kind()) {
        case TypeKind::Bool:
        case TypeKind::Int8:
        case TypeKind::Int16:
        case TypeKind::Int32:
        case TypeKind::Int64:
        case TypeKind::UInt8:
        case TypeKind::UInt16:
        case TypeKind::UInt32:
        case TypeKind::UInt64:
        case TypeKind::Float32:
        case TypeKind::Float64:
        case TypeKind::TimestampNanos:
        case TypeKind::Date32:
        case TypeKind::Bytes: return true;
        default: return false;
    }
}

int64_t int_or_zero(const std::vector<Value>& values, uint64_t p) {
    return p < values.size() && values[p].kind() == ValueKind::Int64 ? values[p].as_int64() : 0;
}

}  // namespace

Result<std::vector<uint64_t>> SortedRun::page_row_counts() const {
    const ColumnPageHeader* ids = column(kRowIdColumn);
    if (!ids) return fail(Error::column_not_found(fmt::format("column {}", kRowIdColumn)));
    std::vector<uint64_t> counts;
    counts.reserve(ids->pages.size());
    for (const PageStat& page : ids->pages) counts.push_back(page.row_count);
    return counts;
}

Result<std::optional<Value>> SortedRun::read_cell(uint64_t position, uint64_t page, uint64_t page_rows,
                                                  uint64_t index_in_page, uint16_t column_id) {
    if (!column(column_id)) return std::optional<Value>();
    const TypeId type = column_type(column_id);
    if (is_page_native(type) && !(column_id == kEpochColumn && assigned_epoch_)) {
        auto decoded = PageCache::decode_pages(*this, type, column_id, page, page_rows);
        if (!decoded) return fail(std::move(decoded.error()));
        // Absent only past the page's end: a null cell of a stored column is Null.
        if (index_in_page >= decoded->rows()) return std::optional<Value>();
        return std::optional<Value>(decoded->get(static_cast<std::size_t>(index_in_page)).value_or(Value::null()));
    }
    auto values = column_values(column_id);
    if (!values) return fail(std::move(values.error()));
    if (position >= (*values)->size()) return std::optional<Value>();
    return std::optional<Value>((**values)[position]);
}

Result<RowVersion> SortedRun::row_at(uint64_t position) {
    RowVersion out;
    auto ids = column_values(kRowIdColumn);
    if (!ids) return fail(std::move(ids.error()));
    out.row.row_id = RowId{static_cast<uint64_t>(int_or_zero(**ids, position))};
    auto epochs = column_values(kEpochColumn);
    if (!epochs) return fail(std::move(epochs.error()));
    out.row.committed_epoch = static_cast<uint64_t>(int_or_zero(**epochs, position));
    auto deleted = column_values(kDeletedColumn);
    if (!deleted) return fail(std::move(deleted.error()));
    const auto& flags = **deleted;
    out.row.deleted = position < flags.size() && flags[position].kind() == ValueKind::Bool && flags[position].as_bool();
    if (column(kCommitHlcColumn)) {
        auto hlcs = column_values(kCommitHlcColumn);
        if (!hlcs) return fail(std::move(hlcs.error()));
        if (position < (*hlcs)->size()) out.commit_ts = hlc_from_value((**hlcs)[position]);
    }
    for (const RunColumnDef& def : schema_.columns) {
        Value cell;
        if (column(def.id)) {
            auto values = column_values(def.id);
            if (!values) return fail(std::move(values.error()));
            if (position < (*values)->size()) cell = (**values)[position];
        }
        out.row.columns.insert_or_assign(def.id, std::move(cell));
    }
    return out;
}

}  // namespace rerazuder::core
