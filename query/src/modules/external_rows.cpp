#include "query/src/modules/external_rows.h"

#include <unordered_set>

#include <fmt/format.h>

#include "core/include/reads.h"
#include "core/include/values.h"
#include "query/src/arrow/engine_to_arrow.h"
#include "query/src/modules/connector_state.h"
#include "query/src/providers/source_limits.h"
#include "query/src/records/external_row_state.h"
#include "query/src/session/query_control.h"

namespace rerazuder::query::external {

namespace {

using core::saturating_add_u64;


// The budgets without checkpoints: the count, then the running estimate.
QueryResult<void> check_row_budgets(std::span<const ExternalRow> rows) {
    if (rows.size() > kExternalRowsLimit) {
        return fail(external_budget_error("external table rows", rows.size(), kExternalRowsLimit));
    }
    std::uint64_t total = 0;
    for (const ExternalRow& row : rows) {
        total = saturating_add_u64(total, external_row_bytes(row));
        if (total > kExternalBytesLimit) {
            return fail(external_budget_error("external table row bytes", total, kExternalBytesLimit));
        }
    }
    return {};
}

// A row's primary-key identity: per key column, its id big-endian, the
// value's key bytes and a 0 byte.
std::string key_identity(const ExternalRow& row, std::span<const std::uint16_t> key_columns) {
    std::string identity;
    for (const std::uint16_t id : key_columns) {
        identity.push_back(static_cast<char>(id >> 8));
        identity.push_back(static_cast<char>(id & 0xFF));
        const core::Value& value = row.at(id);
        if (!value.is_null()) {
            const std::vector<std::uint8_t> bytes = core::value_key_bytes(value);
            identity.append(bytes.begin(), bytes.end());
        }
        identity.push_back('\0');
    }
    return identity;
}

}  // namespace

QueryError external_budget_error(const char* resource, std::uint64_t requested, std::uint64_t limit) {
    return QueryError::core(core::Error::resource_limit_exceeded(resource, requested, limit));
}

QueryResult<void> check_state_bytes(std::uint64_t length) {
    if (length > kExternalBytesLimit) {
        return fail(external_budget_error("external table state bytes", length, kExternalBytesLimit));
    }
    return {};
}

std::uint64_t external_row_bytes(const ExternalRow& row) {
    // Every slot of the row's storage counts, spare ones included.
    std::uint64_t total = static_cast<std::uint64_t>(row.cells().capacity()) * 64;
    for (const auto& [id, value] : row) total = saturating_add_u64(total, providers::payload_bytes(value));
    return total;
}

QueryResult<void> check_external_row_budget(std::span<const ExternalRow> rows, QueryControl* query) {
    if (rows.size() > kExternalRowsLimit) {
        return fail(external_budget_error("external table rows", rows.size(), kExternalRowsLimit));
    }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i <= rows.size(); ++i) {
        if (total > kExternalBytesLimit) {
            return fail(external_budget_error("external table row bytes", total, kExternalBytesLimit));
        }
        if (i == rows.size()) break;
        if (query != nullptr && i % 256 == 0) {
            if (auto checked = query->query_checkpoint(); !checked) return checked;
        }
        total = saturating_add_u64(total, external_row_bytes(rows[i]));
    }
    return {};
}

QueryResult<std::vector<ExternalRow>> decode_external_rows(std::string_view bytes) {
    if (auto within = check_state_bytes(bytes.size()); !within) return fail(std::move(within.error()));
    auto parsed = parse_json_external_rows_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!parsed) return fail(QueryError::schema("decode external state: " + parsed.error()));
    std::vector<ExternalRow> rows;
    rows.reserve(parsed->size());
    for (ExternalRowState& state : *parsed) {
        ExternalRow row;
        for (ExternalRowCell& cell : state.cells) row.insert_or_assign(cell.first, std::move(cell.second));
        rows.push_back(std::move(row));
    }
    if (auto within = check_row_budgets(rows); !within) return fail(std::move(within.error()));
    return rows;
}

QueryResult<void> validate_external_rows(std::span<const core::ColumnDef> columns, std::span<const ExternalRow> rows) {
    if (auto within = check_row_budgets(rows); !within) return within;
    std::unordered_set<std::uint16_t> declared;
    std::vector<std::uint16_t> key_columns;
    for (const core::ColumnDef& column : columns) {
        declared.insert(column.id);
        if (column.flags.primary_key()) key_columns.push_back(column.id);
    }
    std::unordered_set<std::string> keys;
    for (const ExternalRow& row : rows) {
        for (const auto& [id, value] : row) {
            if (!declared.contains(id)) {
                return fail(QueryError::schema(fmt::format("external row contains unknown column id {}", id)));
            }
            // What the state's reader refuses must never be written: the
            // whole table would stop reading.
            if (auto persistable = value.check_persistable_in_json(); !persistable) {
                return fail(QueryError::core(std::move(persistable.error())));
            }
        }
        if (key_columns.empty()) continue;
        for (const std::uint16_t id : key_columns) {
            if (!row.contains(id)) {
                return fail(QueryError::schema(fmt::format("external row is missing primary key column {}", id)));
            }
        }
        if (!keys.insert(key_identity(row, key_columns)).second) {
            return fail(QueryError::schema("external table primary key conflict"));
        }
    }
    return {};
}

QueryResult<std::string> encode_external_rows(std::span<const ExternalRow> rows) {
    if (auto within = check_row_budgets(rows); !within) return fail(std::move(within.error()));
    std::vector<ExternalRowState> states;
    states.reserve(rows.size());
    for (const ExternalRow& row : rows) {
        // The map keeps its cells in ascending column id.
        ExternalRowState state;
        state.cells.assign(row.begin(), row.end());
        states.push_back(std::move(state));
    }
    return encode_external_row_states(states);
}

QueryResult<std::vector<std::shared_ptr<const arrow::RecordBatch>>> external_rows_to_batch(
    std::span<const core::ColumnDef> columns, std::span<const ExternalRow> rows) {
    const arrow::SchemaRef schema = arrow::arrow_schema_for_columns(columns);
    std::vector<arrow::ArrayRef> arrays;
    arrays.reserve(columns.size());
    std::vector<core::Value> values(rows.size());
    for (const core::ColumnDef& column : columns) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto found = rows[i].find(column.id);
            values[i] = found == rows[i].end() ? core::Value::null() : found->second;
        }
        auto array = arrow::values_to_array(column.ty, values);
        if (!array) return fail(std::move(array.error()));
        arrays.push_back(std::move(*array));
    }
    auto batch = arrow::RecordBatch::make(schema, std::move(arrays), rows.size());
    if (!batch) return fail(QueryError::arrow(to_string(batch.error())));
    return std::vector<std::shared_ptr<const arrow::RecordBatch>>{
        std::make_shared<const arrow::RecordBatch>(std::move(*batch))};
}

QueryResult<std::vector<ExternalRow>> load_external_rows(const ModuleContext& context, const ExternalTableEntry& entry) {
    auto bytes = read_connector_state(*context.database, entry);
    if (!bytes) return fail(std::move(bytes.error()));
    if (bytes->empty()) return std::vector<ExternalRow>{};
    return decode_external_rows(*bytes);
}

}  // namespace rerazuder::query::external
