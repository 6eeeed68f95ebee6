#include "core/src/table/hidden_index_build.h"

#include <fmt/format.h>

#include <atomic>
#include <utility>
#include <vector>

#include "core/src/index/index_kinds.h"
#include "core/src/index/index_maintenance.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/table/table_storage_handles.h"

namespace rerazuder::core {

namespace {

// The table's schema reduced to the one definition: the private index set
// holds just its index.
Schema hidden_schema(const Schema& table_schema, const IndexDef& definition) {
    Schema schema = table_schema;
    schema.indexes = {definition};
    return schema;
}

Result<BuiltIndex> learned_range_of(const TableEngine& table, const IndexDef& definition,
                                    const std::vector<const Row*>& retained) {
    const uint64_t epsilon = definition.options.learned_range ? definition.options.learned_range->epsilon : 16;
    const ColumnDef* column = table.schema().find_column(definition.column_id);
    if (column == nullptr) {
        return fail(Error::schema(
            fmt::format("index {} references unknown column {}", definition.name, definition.column_id)));
    }
    const TypeKind kind = column->ty.kind();
    const bool integer = kind == TypeKind::Int64 || kind == TypeKind::TimestampNanos || kind == TypeKind::Date32;
    const bool floating = kind == TypeKind::Float32 || kind == TypeKind::Float64;
    if (!integer && !floating) {
        return fail(
            Error::schema(fmt::format("LearnedRange index {} does not support {}", definition.name, column->ty.debug())));
    }
    std::vector<std::pair<uint64_t, uint64_t>> keys;
    for (const Row* row : retained) {
        auto cell = row->columns.find(definition.column_id);
        if (cell == row->columns.end()) continue;
        if (integer && cell->second.kind() == ValueKind::Int64) {
            keys.emplace_back(order_key_i64(cell->second.as_int64()), row->row_id.value);
        } else if (floating && cell->second.kind() == ValueKind::Float64) {
            keys.emplace_back(order_key_f64(cell->second.as_float64()), row->row_id.value);
        }
    }
    return BuiltIndex{definition.column_id, definition.kind, {}, build_learned_range(std::move(keys), epsilon)};
}

}  // namespace

std::vector<uint16_t> build_columns(const Schema& schema, const IndexDef& definition) {
    std::vector<uint16_t> columns{definition.column_id};
    if (definition.predicate) {
        const auto tested = index::partial_index_predicate_column(*definition.predicate, index::column_name_map(schema));
        if (tested && *tested != definition.column_id) columns.push_back(*tested);
    }
    return columns;
}

Row build_row(const Row& row, std::span<const uint16_t> columns) {
    Row out{row.row_id, row.committed_epoch, {}, row.deleted};
    for (const uint16_t column : columns) {
        if (auto cell = row.columns.find(column); cell != row.columns.end()) out.columns.insert_or_assign(column, cell->second);
    }
    return out;
}

Result<BuiltIndex> build_hidden_index(const TableEngine& table, const IndexDef& definition,
                                      const BuildRows& rows, BuildProgressContext& progress) {
    const index::IndexKindRow& kind = index::index_kind_row(definition.kind);
    const Schema schema = hidden_schema(table.schema(), definition);
    index::TableIndexes hidden = index::make_table_indexes(schema);
    const index::ColumnNameMap names = index::column_name_map(table.schema());
    const ColumnKeyMap* keys = table.files().storage && !table.files().storage->column_keys.empty() ? &table.files().storage->column_keys : nullptr;
    const uint64_t count = rows.size();
    std::atomic<uint64_t> done{0};
    std::vector<const Row*> retained;
    for (const Row* const read : rows.rows()) {
        const Row& row = *read;
        // Polls cancellation at every row, reports at multiples of 256.
        if (auto reported = report_build_progress(progress, done, count); !reported) {
            return fail(std::move(reported.error()));
        }
        done.fetch_add(1);
        if (row.deleted) continue;
        if (definition.predicate && !index::partial_index_predicate_matches(*definition.predicate, row.columns, names)) {
            continue;
        }
        retained.push_back(&row);
        if (!kind.row_maintained) continue;
        // Per-row maintenance's own acceptance decides what enters the index,
        // so a built index equals a maintained one over the same rows.
        if (keys != nullptr) {
            index::index_insert_row(definition, index::encrypted_index_key(*keys, row), hidden);
        } else {
            index::index_insert_row(definition, row, hidden);
        }
    }
    if (auto finished = report_build_completion(progress, count); !finished) return fail(std::move(finished.error()));

    if (!kind.row_maintained) return learned_range_of(table, definition, retained);
    if (kind.seal_built) kind.seal_built(hidden, definition.column_id);
    BuiltIndex built{definition.column_id, definition.kind, {}, std::nullopt};
    if (!kind.move_into(hidden, definition.column_id, built.indexes)) {
        return fail(Error::other(fmt::format("failed to construct hidden index {}", definition.name)));
    }
    return built;
}

}  // namespace rerazuder::core
