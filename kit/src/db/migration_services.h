#pragma once

// What migration ops need from components built elsewhere: SQL statements
// on the SQL worker (views, virtual tables, raw SQL), the engine's column
// addition, and stored triggers and procedures. The production services
// run SQL on the worker, add columns and run routines through the engine;
// tests pass doubles.

#include <string>

#include "core/include/schema.h"
#include "core/include/values.h"
#include "kit-core/include/errors.h"
#include "kit-core/include/schema/kit_schema.h"
#include "platform/include/json.h"

namespace rerazuder::kit {

class KitDatabase;
}  // namespace rerazuder::kit
namespace rerazuder::core {
class Database;
}  // namespace rerazuder::core
namespace rerazuder::kit {

class MigrationServices {
public:
    virtual ~MigrationServices() = default;

    // One statement on the SQL worker; with `fresh_session` the database's
    // SQL session is replaced after it succeeds.
    [[nodiscard]] virtual KitResult<void> run_sql(KitDatabase& db, const std::string& sql, bool fresh_session) const = 0;
    // The engine assigns the new column's id.
    [[nodiscard]] virtual KitResult<void> add_column(KitDatabase& db, const std::string& table,
                                                     const std::string& column, core::TypeId type,
                                                     core::ColumnFlags flags) const = 0;
    // The JSON of a stored trigger or procedure, created or replaced.
    [[nodiscard]] virtual KitResult<void> put_trigger(KitDatabase& db, const platform::json::JsonValue& trigger,
                                                      bool replace) const = 0;
    [[nodiscard]] virtual KitResult<void> put_procedure(KitDatabase& db, const platform::json::JsonValue& procedure,
                                                        bool replace) const = 0;
    // The outer error is the service's refusal; the inner result is the
    // engine's answer, which a drop op ignores.
    [[nodiscard]] virtual KitResult<KitResult<void>> drop_trigger(KitDatabase& db, const std::string& name) const = 0;
    [[nodiscard]] virtual KitResult<KitResult<void>> drop_procedure(KitDatabase& db,
                                                                    const std::string& name) const = 0;
};

inline constexpr std::string_view kSqlUnavailableText = "SQL statements are not available";
inline constexpr std::string_view kAddColumnUnavailableText = "adding a column is not available";
inline constexpr std::string_view kTriggersUnavailableText = "stored triggers are not available";
inline constexpr std::string_view kProceduresUnavailableText = "stored procedures are not available";

// Every call refused with its "... not available" text (kind Unsupported).
const MigrationServices& unavailable_migration_services();

// What migrations use: SQL on the worker (a fresh session after DDL that
// asks for one); the other services still refuse as above.
const MigrationServices& kit_migration_services();

// The schema with each column of a table the engine holds given the id of
// the engine's column of its name, whatever id the document gave it: the
// engine numbers added columns itself. A column it lacks keeps its id
// unless a column taken by name has that id. Migration when the result is
// not a valid schema.
[[nodiscard]] KitResult<Schema> schema_on_engine_column_ids(const core::Database& engine, const Schema& schema);

}  // namespace rerazuder::kit
