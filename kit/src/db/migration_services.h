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
#include "platform/include/json.h"

namespace rerazuder::kit {

class KitDatabase;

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

}  // namespace rerazuder::kit
