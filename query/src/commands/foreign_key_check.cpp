/*
 * Finds child rows whose foreign key has no matching parent row, in one table or across the
 * catalog. After the authorization, each foreign key takes two scans: the first encodes the
 * parent's keys into a set, the second encodes each child row's key and looks it up there. One
 * state object lives through the whole run and holds the set, the meters and the violations found.
 * For each key the order is begin_key, then the parent rows, then the child rows; answer comes
 * once, at the end. A limit that is passed fails the whole check, with no partial answer.
 */
#include "query/src/commands/foreign_key_check.h"

#include <unordered_set>
#include <utility>

#include "core/include/database/catalog_access.h"
#include "core/include/database/table_lookup.h"
#include "core/include/reads/value_key_bytes.h"
#include "core/include/reads/visible_scan.h"
#include "core/include/security/authorization.h"
#include "query/src/arrow/engine_to_arrow.h"
#include "query/src/binder/type_rules.h"
#include "query/src/commands/result_batches.h"
#include "query/src/ddl/view_state.h"
#include "query/src/functions/sql_value.h"
#include "query/src/router/name_resolution.h"
#include "query/src/session/query_control.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::commands {

namespace {

using core::TypeKind;

QueryError over_limit(const char* resource, std::uint64_t requested, std::uint64_t limit) {
    return QueryError::core(core::Error::resource_limit_exceeded(resource, requested, limit));
}

// Adds without wrapping: a sum past the range stays at UINT64_MAX, so a meter can't fall back to a
// small number and slip under its limit.
std::uint64_t add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Numbers by the binder's rule: integers, floats and decimals (temporal
// columns are not).
bool numeric_kind(const core::TypeId& type) { return plan::is_numeric(arrow::arrow_type_for_column(type)); }

// A number of one column's type in the other's, by the rule the binder
// applies to a literal compared with a column; none when it has no exact
// form there.
std::optional<core::Value> converted_number(const core::Value& value, const core::TypeId& from,
                                            const core::TypeId& to) {
    // The engine value is first put into the binder's literal form, where a decimal travels as a
    // blob. Kinds other than these three give no value.
    plan::Value literal;
    switch (value.kind()) {
        case core::ValueKind::Int64:
            literal.v = value.as_int64();
            break;
        case core::ValueKind::Float64:
            literal.v = value.as_float64();
            break;
        case core::ValueKind::Decimal:
            literal.v = plan::Blob{functions::decimal_blob(value.as_decimal())};
            break;
        default:
            return std::nullopt;
    }
    auto converted = binder::convert_literal(literal, arrow::arrow_type_for_column(from), arrow::arrow_type_for_column(to));
    if (!converted) return std::nullopt;
    // The target type decides which alternative the converted literal must hold. Another
    // alternative counts as no exact form, so a value of the wrong kind never reaches the key
    // encoder.
    if (to.kind() == TypeKind::Decimal128) {
        const auto* blob = std::get_if<plan::Blob>(&converted->v);
        if (blob == nullptr) return std::nullopt;
        auto unscaled = functions::decimal_from_blob(blob->bytes);
        if (!unscaled) return std::nullopt;
        return core::Value::decimal(*unscaled);
    }
    // Both float widths are carried as a float64 value.
    if (to.kind() == TypeKind::Float32 || to.kind() == TypeKind::Float64) {
        const auto* real = std::get_if<double>(&converted->v);
        if (real == nullptr) return std::nullopt;
        return core::Value::float64(*real);
    }
    const auto* integer = std::get_if<std::int64_t>(&converted->v);
    if (integer == nullptr) return std::nullopt;
    return core::Value::int64(*integer);
}

// An id the schema lacks gives Bytes, which is not a number, so no conversion is tried for that
// column.
core::TypeId column_type(const core::Schema& schema, std::uint16_t id) {
    for (const core::ColumnDef& column : schema.columns) {
        if (column.id == id) return column.ty;
    }
    return core::TypeId(TypeKind::Bytes);
}

}  // namespace

ForeignKeyTypes foreign_key_types(const core::Schema& child, const std::optional<core::Schema>& parent,
                                  const core::ForeignKey& key) {
    // A column the parent lacks keeps the child's type; its key then
    // matches nothing anyway.
    ForeignKeyTypes types;
    // Both lists grow together, so each ends with one type per key column and can be indexed by
    // the same i as the key's columns.
    for (std::size_t i = 0; i < key.columns.size(); ++i) {
        const core::TypeId own = column_type(child, key.columns[i]);
        types.from.push_back(own);
        types.to.push_back(parent && i < key.ref_columns.size() ? column_type(*parent, key.ref_columns[i]) : own);
    }
    return types;
}

// Restarts only what belongs to one foreign key. Keys left from the last parent could match a
// child of this one and hide a violation. The row, total key and output meters run on, since they
// bound the whole check.
void ForeignKeyCheckState::begin_key() {
    parent_keys_.clear();
    parent_key_bytes_ = 0;
}

QueryResult<RecordBatches> ForeignKeyCheckState::answer() {
    std::vector<AnswerColumn> columns;
    columns.push_back({"table", std::move(tables_)});
    columns.push_back({"rowid", std::move(row_ids_)});
    columns.push_back({"parent", std::move(parents_)});
    columns.push_back({"fkid", std::move(key_ids_)});
    return answer_batch(std::move(columns));
}

// Parent and child rows share this meter, and reaching the limit exactly is still allowed. A table
// of 1,000 rows that references itself costs 2,000 visits for that one key.
QueryResult<void> ForeignKeyCheckState::visit_row() {
    row_visits_ = add(row_visits_, 1);
    if (row_visits_ > limits_.row_visits) {
        return fail(over_limit("foreign key check row visits", row_visits_, limits_.row_visits));
    }
    return {};
}

// Counts each key that is encoded, repeated parent keys and child lookups included, so it bounds
// work done and not memory held.
QueryResult<void> ForeignKeyCheckState::charge_key(std::size_t length) {
    total_key_bytes_ = add(total_key_bytes_, length);
    if (total_key_bytes_ > limits_.total_key_bytes) {
        return fail(over_limit("foreign key check total key bytes", total_key_bytes_, limits_.total_key_bytes));
    }
    return {};
}

QueryResult<void> ForeignKeyCheckState::parent_row(const core::Row& row, const core::ForeignKey& key) {
    if (auto visited = visit_row(); !visited) return visited;
    // The empty type lists mean no conversion: parent keys are encoded in their own types, and
    // child keys are brought to those types instead.
    auto encoded = encode_fk_composite_key(row.columns, key.ref_columns, {}, {}, limits_.composite_key_bytes);
    if (!encoded) return fail(std::move(encoded.error()));
    // A parent row with a NULL or absent key column can't be referenced, so it stays out of the
    // set.
    if (!encoded->bytes) return {};
    std::string bytes(encoded->bytes->begin(), encoded->bytes->end());
    if (auto charged = charge_key(bytes.size()); !charged) return charged;
    // A repeated key has paid for its encoding above but takes no new room, so it returns before
    // the memory meter grows.
    if (parent_keys_.contains(bytes)) return {};
    // Each stored key is charged its length plus a flat 40, so a key of 12 bytes costs 52.
    parent_key_bytes_ = add(parent_key_bytes_, add(bytes.size(), 40));
    if (parent_key_bytes_ > limits_.parent_key_bytes) {
        return fail(over_limit("foreign key check parent key bytes", parent_key_bytes_, limits_.parent_key_bytes));
    }
    parent_keys_.insert(std::move(bytes));
    return {};
}

QueryResult<void> ForeignKeyCheckState::child_row(const core::Row& row, const std::string& child,
                                                  const core::ForeignKey& key, const ForeignKeyTypes& types,
                                                  bool parent_present) {
    if (auto visited = visit_row(); !visited) return visited;
    auto encoded = encode_fk_composite_key(row.columns, key.columns, types.from, types.to, limits_.composite_key_bytes);
    if (!encoded) return fail(std::move(encoded.error()));
    // Neither bytes nor `unmatched` means a key column is NULL or absent, and such a row breaks no
    // foreign key. An unmatched row goes on, skips the lookup and is recorded as a violation.
    if (!encoded->bytes && !encoded->unmatched) return {};
    if (encoded->bytes) {
        if (auto charged = charge_key(encoded->bytes->size()); !charged) return charged;
        const std::string bytes(encoded->bytes->begin(), encoded->bytes->end());
        // Without a parent table, every child row that has a full key becomes a violation.
        if (parent_present && parent_keys_.contains(bytes)) return {};
    }
    // Tested before the push: with a limit of 100 the 100th violation is kept and the 101st fails
    // the check.
    if (key_ids_.size() >= limits_.violations) {
        return fail(over_limit("foreign key check violations", add(key_ids_.size(), 1), limits_.violations));
    }
    // For a child name of 6 bytes and a parent name of 5 this charges 2 * (6 + 64 + 5) = 150.
    output_bytes_ = add(output_bytes_, 2 * add(add(child.size(), 64), key.ref_table.size()));
    if (output_bytes_ > limits_.output_bytes) {
        return fail(over_limit("foreign key check output bytes", output_bytes_, limits_.output_bytes));
    }
    // Nothing can fail between these four pushes by a limit, so the columns keep equal lengths.
    tables_.push_back(child);
    row_ids_.push_back(static_cast<std::int64_t>(row.row_id.value));
    parents_.push_back(key.ref_table);
    key_ids_.push_back(key.id);
    return {};
}

namespace {

// The scans of one check: each foreign key's parent table, then its child.
class ForeignKeyCheck {
public:
    ForeignKeyCheck(SqlSession& session, const RegisteredQuery& query, const ForeignKeyCheckLimits& limits)
        : session_(session), query_(query), state_(limits) {}

    QueryResult<void> check_table(const core::Database& database, const std::string& name) {
        if (auto checked = query_.control->query_checkpoint(); !checked) return checked;
        auto schema = resolve_table_entry(database, name);
        if (!schema) return fail(std::move(schema.error()));
        for (const core::ForeignKey& key : schema->constraints.foreign_keys) {
            // Asked again for each key, because the scans look for an interrupt only when they
            // meet a row, and empty tables have none.
            if (auto checked = query_.control->query_checkpoint(); !checked) return checked;
            if (auto checked = check_key(database, name, *schema, key); !checked) return checked;
        }
        return {};
    }

    QueryResult<RecordBatches> answer() { return state_.answer(); }

private:
    using RowStep = std::function<QueryResult<void>(const core::Row&)>;

    QueryResult<void> check_key(const core::Database& database, const std::string& child,
                                const core::Schema& child_schema, const core::ForeignKey& key) {
        state_.begin_key();
        std::optional<core::Schema> parent_schema;
        auto parent = core::table_handle(database, key.ref_table);
        if (parent) {
            parent_schema = resolve_table_entry(database, key.ref_table).value_or(core::Schema{});
            auto scanned = scan(database, *parent, [&](const core::Row& row) { return state_.parent_row(row, key); });
            if (!scanned) return scanned;
        } else if (parent.error().kind() != core::ErrorKind::NotFound) {
            // Only NotFound counts as a missing parent. Taking another error for one would report
            // every child row with a full key as a violation.
            return fail(QueryError::core(std::move(parent.error())));
        }
        const ForeignKeyTypes types = foreign_key_types(child_schema, parent_schema, key);
        // The parent's scan has let go of its table lock by now, so a table that references itself
        // is not locked twice at once.
        auto handle = core::table_handle(database, child);
        if (!handle) return fail(QueryError::core(std::move(handle.error())));
        return scan(database, *handle, [&](const core::Row& row) {
            return state_.child_row(row, child, key, types, parent.has_value());
        });
    }

    QueryResult<void> scan(const core::Database& database, const core::TableHandle& handle, const RowStep& step) {
        auto pin = core::begin_snapshot(database.core());
        if (!pin) return fail(QueryError::core(std::move(pin.error())));
        // The scan's callback can only return an engine error, so the query error that stopped it
        // is kept here.
        std::optional<QueryError> stopped;
        std::uint64_t seen = 0;
        core::Result<void> scanned;
        {
            // The lock is held for the scan alone; the inner block ends it before the errors are
            // sorted out below.
            core::TableLockGuard guard = core::lock_table(handle);
            scanned = core::scan_visible_rows(
                guard.table(), pin->read_point(), ddl::wall_clock_nanos(), &query_.control->scope(),
                [&](const core::Row& row) -> core::Result<void> {
                    auto done = check_query_interrupt(session_, query_, seen++);
                    if (done) done = step(row);
                    if (done) return {};
                    stopped = std::move(done.error());
                    // This error only ends the scan. The caller gets `stopped`, which is looked at
                    // before the scan's own result.
                    return core::fail(core::Error::other("foreign key check stopped"));
                });
        }
        if (stopped) return fail(std::move(*stopped));
        if (!scanned) {
            if (auto checked = query_.control->query_checkpoint(); !checked) return checked;
            return fail(QueryError::core(std::move(scanned.error())));
        }
        return {};
    }

    SqlSession& session_;
    const RegisteredQuery& query_;
    ForeignKeyCheckState state_;
};

}  // namespace

QueryResult<FkKey> encode_fk_composite_key(const core::ColumnMap& cells, std::span<const std::uint16_t> columns,
                                           std::span<const core::TypeId> from_types,
                                           std::span<const core::TypeId> to_types, std::uint64_t limit) {
    // The values already sit in the row, so the key is at most about the
    // row's size; the limit bounds what is kept of it.
    const auto bounded = [&](std::optional<std::vector<std::uint8_t>> key) -> QueryResult<FkKey> {
        if (key && key->size() > limit) {
            return fail(over_limit("foreign key check composite key bytes", key->size(), limit));
        }
        return FkKey{.bytes = std::move(key), .unmatched = false};
    };
    // Conversion is needed only where a pair of types differs and both are numbers. All other keys
    // take the short path and are encoded straight from the row.
    bool converts = false;
    for (std::size_t i = 0; i < columns.size() && i < from_types.size() && i < to_types.size(); ++i) {
        converts = converts || (!(from_types[i] == to_types[i]) && numeric_kind(from_types[i]) &&
                                numeric_kind(to_types[i]));
    }
    if (!converts) return bounded(core::encode_column_key(columns, cells));
    core::ColumnMap converted;
    bool unmatched = false;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto cell = cells.find(columns[i]);
        // A key with neither bytes nor `unmatched`, which child_row reads as nothing to check.
        if (cell == cells.end() || cell->second.is_null()) return FkKey{};
        if (i >= from_types.size() || i >= to_types.size() || from_types[i] == to_types[i] ||
            !numeric_kind(from_types[i]) || !numeric_kind(to_types[i])) {
            // Columns that need no conversion are copied too, since the encoder reads the whole
            // key from `converted`, under the child's column ids.
            converted[columns[i]] = cell->second;
            continue;
        }
        auto value = converted_number(cell->second, from_types[i], to_types[i]);
        // A NULL further on still makes the row keyless.
        unmatched = unmatched || !value;
        if (value) converted[columns[i]] = std::move(*value);
    }
    // Decided only after the loop. With two integer parent columns, the child key (2.5, 7) is
    // unmatched, while (2.5, NULL) has already returned as keyless.
    if (unmatched) return FkKey{.bytes = std::nullopt, .unmatched = true};
    return bounded(core::encode_column_key(columns, converted));
}

QueryResult<RecordBatches> pragma_foreign_key_check(SqlSession& session, const core::Database& database,
                                                    const std::optional<std::string>& table,
                                                    const RegisteredQuery& query,
                                                    const ForeignKeyCheckLimits& limits) {
    // Before any row is read: the check sees rows that grants and row
    // policies would hide.
    if (auto granted = core::authorize_principal(database, session_principal(session), core::Permission::admin());
        !granted) {
        return fail(QueryError::core(std::move(granted.error())));
    }
    const std::vector<std::string> names =
        table ? std::vector<std::string>{*table} : core::catalog_entry_names(database);
    // One checker serves all the names, so its meters and violations add up over every table.
    ForeignKeyCheck check(session, query, limits);
    for (const std::string& name : names) {
        if (auto checked = check.check_table(database, name); !checked) return fail(std::move(checked.error()));
    }
    return check.answer();
}

}  // namespace rerazuder::query::commands
