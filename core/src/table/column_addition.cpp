/*
 * Plans a new column on a copy of the table's schema, and commits a table's staged writes. Both
 * entry points pass through admit before they look at anything else. Planning takes the table as
 * const and returns the column with the finished schema, so putting that schema in force is left
 * to the caller.
 */
#include "core/src/table/column_addition.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/src/schema/schema_validation.h"
#include "core/src/table/staged_commit.h"
#include "core/src/table/table_poison.h"

namespace rerazuder::core {

namespace {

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
    if (std::any_of(current.columns.begin(), current.columns.end(), [&](const ColumnDef& c) { return c.name == name; })) {
        return fail(Error::schema(fmt::format("column {} already exists", name)));
    }
    // Ids start at 1. The empty case is kept apart because max_element would return the end
    // iterator, which must not be dereferenced. With ids 1, 2 and 5 the new id is 6.
    std::uint16_t id = 1;
    if (!current.columns.empty()) {
        const std::uint16_t largest =
            std::max_element(current.columns.begin(), current.columns.end(),
                             [](const ColumnDef& a, const ColumnDef& b) { return a.id < b.id; })
                ->id;
        if (largest == std::numeric_limits<std::uint16_t>::max()) {
            return fail(Error::schema("column id space exhausted"));
        }
        id = static_cast<std::uint16_t>(largest + 1);
    }
    ColumnDef column{id, name, std::move(type), flags, std::move(default_value), std::nullopt};
    Schema schema = current;
    schema.columns.push_back(column);
    // Tested before the increment, since an unsigned id at its maximum would wrap to 0.
    if (schema.schema_id == std::numeric_limits<std::uint64_t>::max()) {
        return fail(Error::schema("schema id space exhausted"));
    }
    ++schema.schema_id;
    if (auto valid = validate_schema_columns(schema); !valid) return fail(std::move(valid.error()));
    if (auto valid = validate_column_defaults(schema); !valid) return fail(std::move(valid.error()));
    return PlannedColumn{std::move(column), std::move(schema)};
}

Result<std::uint64_t> settle_standalone_changes(TableEngine& table) {
    // Admission comes first, so a replica or poisoned table gets an error even when nothing is
    // staged.
    if (auto admitted = admit(table); !admitted) return fail(std::move(admitted.error()));
    return commit_staged_writes_if_any(table);
}

}  // namespace rerazuder::core
