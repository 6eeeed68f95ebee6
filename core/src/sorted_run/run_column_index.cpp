#include "core/src/sorted_run/run_column_index.h"

#include <algorithm>

namespace rerazuder::core {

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

RunColumnIndex::RunColumnIndex(const ColumnDirectory& directory, const RunSchema& schema) {
    std::size_t dense = 0;
    auto widen = [&](uint16_t id) {
        if (!is_system_column(id) && id < kDenseIds) dense = std::max<std::size_t>(dense, std::size_t{id} + 1);
    };
    for (const ColumnPageHeader& column : directory) widen(column.column_id);
    for (const RunColumnDef& column : schema.columns) widen(column.id);
    dense_.resize(dense);
    // The first of repeated ids wins, as a walk from the front finds it.
    for (std::size_t i = 0; i < directory.size(); ++i) {
        Slot& s = slot_for(directory[i].column_id);
        if (s.entry == kAbsent) s.entry = static_cast<uint32_t>(i);
    }
    for (std::size_t i = 0; i < schema.columns.size(); ++i) {
        Slot& s = slot_for(schema.columns[i].id);
        if (s.schema != kAbsent) continue;
        s.schema = static_cast<uint32_t>(i);
        // A system column keeps its own type whatever the schema says.
        if (!is_system_column(schema.columns[i].id)) s.page_native = is_page_native(schema.columns[i].ty);
    }
}

const RunColumnIndex::Slot& RunColumnIndex::far(uint16_t column_id) const {
    static constexpr Slot kNone{};
    for (const auto& [id, s] : sparse_) {
        if (id == column_id) return s;
    }
    return kNone;
}

RunColumnIndex::Slot& RunColumnIndex::slot_for(uint16_t column_id) {
    if (column_id < dense_.size()) return dense_[column_id];
    if (is_system_column(column_id)) return system_[column_id - kCommitHlcColumn];
    for (auto& [id, s] : sparse_) {
        if (id == column_id) return s;
    }
    return sparse_.emplace_back(column_id, Slot{}).second;
}

}  // namespace rerazuder::core
