/*
 * Builds one index from the rows handed in and leaves the table's own index set alone. A live row
 * that passes the definition's predicate goes one of two ways: a row-maintained kind files it at
 * once into a private index set, any other kind gathers key and row id pairs that become a
 * learned-range model when the walk is over. Both ways end in a BuiltIndex, with either its index
 * set or its model filled. Two helpers beside the build name the columns it needs and cut a row
 * down to them.
 */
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
    // The columns stay as they are, so the definition's column ids still resolve; just the index
    // list is replaced.
    Schema schema = table_schema;
    schema.indexes = {definition};
    return schema;
}

// The keys a learned-range model is built from, gathered row by row: an
// integer or floating column's values beside their row ids.
class LearnedRangeKeys {
public:
    // An unknown column or an unsupported type leaves both flags false: add then gathers nothing,
    // and build returns the error.
    LearnedRangeKeys(const TableEngine& table, const IndexDef& definition)
        : definition_(definition), column_(table.schema().find_column(definition.column_id)) {
        if (column_ != nullptr) {
            const TypeKind kind = column_->ty.kind();
            integer_ = kind == TypeKind::Int64 || kind == TypeKind::TimestampNanos || kind == TypeKind::Date32;
            floating_ = kind == TypeKind::Float32 || kind == TypeKind::Float64;
        }
    }

    void add(const Row& row) {
        auto cell = row.columns.find(definition_.column_id);
        if (cell == row.columns.end()) return;
        // The cell's kind is tested beside the column's, so a null or a value of another kind is
        // left out rather than read as the wrong type. Float32 columns, too, are taken from
        // Float64 cells.
        if (integer_ && cell->second.kind() == ValueKind::Int64) {
            keys_.emplace_back(order_key_i64(cell->second.as_int64()), row.row_id.value);
        } else if (floating_ && cell->second.kind() == ValueKind::Float64) {
            keys_.emplace_back(order_key_f64(cell->second.as_float64()), row.row_id.value);
        }
    }

    // Callable on an rvalue only, since the gathered keys are moved into the model and cannot
    // serve a second build.
    Result<BuiltIndex> build() && {
        const uint64_t epsilon =
            definition_.options.learned_range ? definition_.options.learned_range->epsilon : 16;
        if (column_ == nullptr) {
            return fail(Error::schema(
                fmt::format("index {} references unknown column {}", definition_.name, definition_.column_id)));
        }
        if (!integer_ && !floating_) {
            return fail(Error::schema(
                fmt::format("LearnedRange index {} does not support {}", definition_.name, column_->ty.debug())));
        }
        return BuiltIndex{definition_.column_id, definition_.kind, {},
                          build_learned_range(std::move(keys_), epsilon)};
    }

private:
    // Held by reference, so the definition must outlive this object.
    const IndexDef& definition_;
    // The table's schema outlives the build that reads it.
    const ColumnDef* column_ = nullptr;
    bool integer_ = false;
    bool floating_ = false;
    std::vector<std::pair<uint64_t, uint64_t>> keys_;
};

}  // namespace

std::vector<uint16_t> build_columns(const Schema& schema, const IndexDef& definition) {
    std::vector<uint16_t> columns{definition.column_id};
    if (definition.predicate) {
        const auto tested = index::partial_index_predicate_column(*definition.predicate, index::column_name_map(schema));
        // A predicate on the indexed column itself adds nothing. An index on column 3 with a
        // predicate on column 5 reads 3 and 5; with a predicate on 3 it reads 3 alone.
        if (tested && *tested != definition.column_id) columns.push_back(*tested);
    }
    return columns;
}

Row build_row(const Row& row, std::span<const uint16_t> columns) {
    Row out{row.row_id, row.committed_epoch, {}, row.deleted};
    for (const uint16_t column : columns) {
        // A cell the row lacks stays absent; no null is put in its place.
        if (auto cell = row.columns.find(column); cell != row.columns.end()) out.columns.insert_or_assign(column, cell->second);
    }
    return out;
}

Result<BuiltIndex> build_hidden_index(const TableEngine& table, const IndexDef& definition,
                                      BuildRows& rows, BuildProgressContext& progress) {
    const index::IndexKindRow& kind = index::index_kind_row(definition.kind);
    const Schema schema = hidden_schema(table.schema(), definition);
    index::TableIndexes hidden = index::make_table_indexes(schema);
    const index::ColumnNameMap names = index::column_name_map(table.schema());
    const ColumnKeyMap* keys = table.files().storage && !table.files().storage->column_keys.empty() ? &table.files().storage->column_keys : nullptr;
    const uint64_t count = rows.size();
    std::atomic<uint64_t> done{0};
    LearnedRangeKeys learned(table, definition);
    auto filed = rows.for_each([&](const Row& row) -> Result<void> {
        // Polls cancellation at every row, reports at multiples of 256.
        if (auto reported = report_build_progress(progress, done, count); !reported) {
            return fail(std::move(reported.error()));
        }
        // Counted before the deleted and predicate tests, so progress measures rows walked, not
        // rows indexed: 1000 rows of which 900 are deleted still count up to 1000.
        done.fetch_add(1);
        if (row.deleted) return {};
        // Tested on the row as read; the keyed form made further down serves the insert alone.
        if (definition.predicate && !index::partial_index_predicate_matches(*definition.predicate, row.columns, names)) {
            return {};
        }
        if (!kind.row_maintained) {
            learned.add(row);
            return {};
        }
        // Per-row maintenance's own acceptance decides what enters the index,
        // so a built index equals a maintained one over the same rows.
        if (keys != nullptr) {
            index::index_insert_row(definition, index::encrypted_index_key(*keys, row), hidden);
        } else {
            index::index_insert_row(definition, row, hidden);
        }
        return {};
    });
    if (!filed) return fail(std::move(filed.error()));
    if (auto finished = report_build_completion(progress, count); !finished) return fail(std::move(finished.error()));

    // Errors about the column or its type come out here, after the whole walk.
    if (!kind.row_maintained) return std::move(learned).build();
    // Sealing has to come before move_into, which takes the index out of the set being sealed.
    if (kind.seal_built) kind.seal_built(hidden, definition.column_id);
    BuiltIndex built{definition.column_id, definition.kind, {}, std::nullopt};
    if (!kind.move_into(hidden, definition.column_id, built.indexes)) {
        return fail(Error::other(fmt::format("failed to construct hidden index {}", definition.name)));
    }
    return built;
}

}  // namespace rerazuder::core
