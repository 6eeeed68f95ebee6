/*
 * Checks and plans changes to a table's columns without applying them. An alteration edits a copy
 * of the stored column, checks the type and nullability changes against the table's contents, and
 * only then builds a schema copy with the next schema id. An addition works on a schema copy in
 * the same way. Both take the table as const and hand the result back to the caller; only
 * settle_standalone_changes takes a mutable table, to commit its staged writes.
 */
#include "core/src/table/column_changes.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/src/schema/schema_validation.h"
#include "core/src/table/staged_commit.h"
#include "core/src/table/table_writes.h"
#include "core/src/table/visible_scan.h"
#include "core/src/unicode_text.h"

namespace rerazuder::core {

namespace {

// Every flag but NULLABLE describes how the column is stored or keyed.
constexpr uint32_t kImmutableFlags = ColumnFlags::kPrimaryKey | 0x04 | ColumnFlags::kEncrypted | 0x10 |
                                     ColumnFlags::kAutoIncrement;

// Looks for stored row versions in memory and in runs, not for visible rows, so a table whose rows
// were all deleted can still count as holding some. A retired run counts whatever its row count.
bool holds_rows(const TableEngine& table) {
    return memtable_len(table.memory().memtable) > 0 || !table.memory().memtable.frozen->empty() ||
           table.memory().mutable_run.active.slots.len() > 0 || !table.memory().mutable_run.frozen->empty() ||
           std::any_of(table.files().run_refs.begin(), table.files().run_refs.end(), [](const RunRef& r) { return r.row_count > 0; }) ||
           !table.files().retired_runs.empty();
}

// Int64 and TimestampNanos cells are the same Int64 values.
bool representation_compatible(const TypeId& from, const TypeId& to) {
    // Two different types pass only as Int64 to TimestampNanos or back, because the stored cells
    // then need no rewriting.
    const auto int64_like = [](const TypeId& t) {
        return t.kind() == TypeKind::Int64 || t.kind() == TypeKind::TimestampNanos;
    };
    return int64_like(from) && int64_like(to);
}

// Changes only the caller's copy of the column. A request that trims to the current name succeeds
// without touching it, so renaming "a" to " a " can still end as an unchanged column.
Result<void> rename(ColumnDef& column, const Schema& schema, const std::string& requested) {
    const std::string_view trimmed = trim_unicode_whitespace(requested);
    if (trimmed.empty()) return fail(Error::invalid_argument("ALTER COLUMN name must not be empty"));
    if (trimmed == column.name) return {};
    const bool taken = std::any_of(schema.columns.begin(), schema.columns.end(), [&](const ColumnDef& other) {
        return other.id != column.id && other.name == trimmed;
    });
    if (taken) return fail(Error::schema(fmt::format("column {} already exists", trimmed)));
    column.name = std::string(trimmed);
    return {};
}

// Called only when the type really differs. An index on the column refuses the change even if the
// table is empty or the types are compatible; otherwise an empty table accepts a change to another
// type, subject to the later schema validation.
Result<void> check_type_change(const TableEngine& table, const ColumnDef& old_column, const TypeId& new_type) {
    const bool indexed = std::any_of(table.schema().indexes.begin(), table.schema().indexes.end(),
                                     [&](const IndexDef& index) { return index.column_id == old_column.id; });
    if (indexed) {
        return fail(Error::schema(
            fmt::format("ALTER COLUMN TYPE is not supported for indexed column '{}'", old_column.name)));
    }
    if (holds_rows(table) && !representation_compatible(old_column.ty, new_type)) {
        return fail(Error::schema(fmt::format(
            "ALTER COLUMN TYPE from {} to {} requires an empty column or a representation-compatible type",
            old_column.ty.debug(), new_type.debug())));
    }
    return {};
}

}  // namespace

Result<AlterColumnOutcome> alter_column_def(const TableEngine& table, std::string_view column_name,
                                            const ColumnChange& change, const SnapshotStamp& at,
                                            const CancellationScope* scope) {
    // Staged rows and deletions are not part of what holds_rows and the NULL scan look at, so they
    // must be committed before the checks below can speak for the whole table.
    if (!table.staging().staged.rows().empty() || !table.staging().staged.deletions().empty()) {
        return fail(Error::invalid_argument("ALTER COLUMN requires committing staged writes first"));
    }
    const Schema& schema = table.schema();
    auto stored = std::find_if(schema.columns.begin(), schema.columns.end(),
                               [&](const ColumnDef& c) { return c.name == column_name; });
    if (stored == schema.columns.end()) return fail(Error::schema(fmt::format("unknown column {}", column_name)));

    // The edits go to this copy while `stored` keeps pointing at the table's own definition, which
    // the checks below use as the state before the change.
    ColumnDef column = *stored;
    if (change.name) {
        if (auto renamed = rename(column, schema, *change.name); !renamed) return fail(std::move(renamed.error()));
    }
    if (change.ty) column.ty = *change.ty;
    if (change.flags) {
        // XOR leaves the bits that differ, and the mask drops NULLABLE. Going from primary key
        // plus NULLABLE to primary key alone leaves 0 and passes; adding the primary key flag
        // leaves its bit set and is refused.
        if (((change.flags->bits ^ stored->flags.bits) & kImmutableFlags) != 0) {
            return fail(Error::schema("ALTER COLUMN may only change NULLABLE; primary key, auto-increment, "
                                      "encryption, and embedding flags are immutable"));
        }
        column.flags = *change.flags;
    }
    if (change.default_value) column.default_value = *change.default_value;
    if (change.embedding_source) column.embedding_source = *change.embedding_source;

    if (column.ty != stored->ty) {
        if (auto allowed = check_type_change(table, *stored, column.ty); !allowed) {
            return fail(std::move(allowed.error()));
        }
    }
    // Only a change from nullable to not nullable needs the rows read. It comes after the cheaper
    // checks, and the error names the column as stored, even when the same change renames it.
    if (stored->flags.nullable() && !column.flags.nullable()) {
        auto nulls = column_has_nulls(table, stored->id, at, scope);
        if (!nulls) return fail(std::move(nulls.error()));
        if (*nulls) return fail(Error::invalid_argument(fmt::format("column '{}' contains NULL values", stored->name)));
    }
    // Compared after all edits, so a change that amounts to nothing uses up no schema id.
    if (column == *stored) return AlterColumnOutcome(ColumnUnchanged{std::move(column)});

    if (schema.schema_id == std::numeric_limits<uint64_t>::max()) {
        return fail(schema_id_exhausted());
    }
    Schema altered = schema;
    altered.schema_id = schema.schema_id + 1;
    // The copy keeps the column order, so the offset of `stored` in the old schema finds the same
    // column here and its position stays as it was.
    altered.columns[static_cast<std::size_t>(stored - schema.columns.begin())] = column;
    if (auto valid = validate_schema(altered); !valid) return fail(std::move(valid.error()));
    return AlterColumnOutcome(ColumnChanged{std::move(column), std::move(altered)});
}

Result<bool> column_has_nulls(const TableEngine& table, uint16_t column_id, const SnapshotStamp& at,
                              const CancellationScope* scope) {
    // With no live rows counted there is nothing to scan.
    if (table.counters().row_count == 0) return false;
    bool found = false;
    auto scanned = merge_visible_winners(table, at, scope, [&](const VisibleWinner& winner) -> Result<void> {
        // Returning success does not stop the merge; it only spares the remaining winners from
        // having their rows loaded.
        if (found) return {};
        auto row = winner.row();
        if (!row) return fail(std::move(row.error()));
        auto cell = row->columns.find(column_id);
        // A row without a cell for this column counts as NULL, just like one holding an explicit
        // NULL.
        found = cell == row->columns.end() || cell->second.is_null();
        return {};
    });
    if (!scanned) return fail(std::move(scanned.error()));
    return found;
}

namespace {

// The replica test runs first, so a table that is both detached and poisoned reports the replica
// error.
Result<void> admit(const TableEngine& table) {
    if (table.counters().read_only || table.staging().commit_sink.is_detached()) return fail(Error::read_only_replica());
    if (table.counters().poisoned) return fail(Error::other(kTablePoisonedText));
    return {};
}

}  // namespace

Result<PlannedColumn> plan_added_column(const TableEngine& table, const std::string& name, TypeId type,
                                        ColumnFlags flags, std::optional<DefaultExpr> default_value) {
    if (auto admitted = admit(table); !admitted) return fail(std::move(admitted.error()));
    const Schema& current = table.schema();
    // The name is compared exactly as given; unlike rename, nothing is trimmed here.
    if (std::any_of(current.columns.begin(), current.columns.end(), [&](const ColumnDef& c) { return c.name == name; })) {
        return fail(Error::schema(fmt::format("column {} already exists", name)));
    }
    std::uint16_t id = 1;
    if (!current.columns.empty()) {
        const std::uint16_t largest =
            std::max_element(current.columns.begin(), current.columns.end(),
                             [](const ColumnDef& a, const ColumnDef& b) { return a.id < b.id; })
                ->id;
        // Ids are 16 bits wide, so a largest id of 65535 leaves no next one, even if lower ids are
        // free.
        if (largest == std::numeric_limits<std::uint16_t>::max()) {
            return fail(Error::schema("column id space exhausted"));
        }
        id = static_cast<std::uint16_t>(largest + 1);
    }
    ColumnDef column{id, name, std::move(type), flags, std::move(default_value), std::nullopt};
    Schema schema = current;
    // Pushed as a copy, because the column itself is moved into the result at the end.
    schema.columns.push_back(column);
    if (schema.schema_id == std::numeric_limits<std::uint64_t>::max()) {
        return fail(Error::schema("schema id space exhausted"));
    }
    ++schema.schema_id;
    // Validation sees the whole new schema, so the added column is checked together with the
    // existing ones.
    if (auto valid = validate_schema_columns(schema); !valid) return fail(std::move(valid.error()));
    if (auto valid = validate_column_defaults(schema); !valid) return fail(std::move(valid.error()));
    return PlannedColumn{std::move(column), std::move(schema)};
}

Result<std::uint64_t> settle_standalone_changes(TableEngine& table) {
    if (auto admitted = admit(table); !admitted) return fail(std::move(admitted.error()));
    return commit_staged_writes_if_any(table);
}

}  // namespace rerazuder::core
