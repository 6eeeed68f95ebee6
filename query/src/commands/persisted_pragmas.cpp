#include "query/src/commands/persisted_pragmas.h"

#include <optional>
#include <utility>
#include <vector>

#include "core/include/database/catalog_access.h"
#include "core/include/database/legacy_pragma_file.h"
#include "core/include/ddl/sql_pragmas.h"
#include "query/src/records/json_values.h"
#include "query/src/session/durable_write.h"
#include "query/src/session/sql_session.h"

namespace rerazuder::query::commands {

namespace {

QueryResult<void> durable_write_sql_pragma(const CatalogWriteTarget& target, std::string_view name,
                                           std::int64_t value) {
    // The engine compares again under its own serialisation: 0 is a value a
    // concurrent statement stored first, nothing written.
    auto written = run_controlled_durable_write(
        target.session.observer, target.query,
        [&](const core::DurableWriteHook& fence) { return core::set_sql_pragma(target.database, name, value, fence); },
        EpochRule::ZeroIsNoChange);
    if (!written) return fail(std::move(written.error()));
    return {};
}

}  // namespace

QueryResult<std::int64_t> read_persistent_pragma(const core::Database& database, std::string_view name) {
    auto stored = core::persistent_pragma(database, name);
    if (!stored) return fail(QueryError::core(std::move(stored.error())));
    if (*stored) return **stored;
    // Read afresh each time: nothing of the older file is cached.
    const std::optional<std::vector<std::uint8_t>> bytes = core::read_legacy_pragma_file(database);
    if (!bytes) return std::int64_t{0};
    auto parsed = parse_json_value_bytes(*bytes);
    if (!parsed) return fail(QueryError::schema(std::move(parsed.error())));
    const platform::json::JsonObject* object = parsed->as_object();
    if (object == nullptr) return std::int64_t{0};
    const platform::json::JsonValue* member = object->find(name);
    if (member == nullptr || !member->is_number()) return std::int64_t{0};
    return member->as_number()->as_i64().value_or(0);
}

QueryResult<void> store_persistent_pragma(const CatalogWriteTarget& target, std::string_view name,
                                          std::int64_t value) {
    auto stored = core::persistent_pragma(target.database, name);
    if (!stored) return fail(QueryError::core(std::move(stored.error())));
    if (*stored == value) return {};
    return name == "user_version" ? durable_write_user_version(target, value)
                                  : durable_write_application_id(target, value);
}

QueryResult<void> durable_write_user_version(const CatalogWriteTarget& target, std::int64_t value) {
    return durable_write_sql_pragma(target, "user_version", value);
}

QueryResult<void> durable_write_application_id(const CatalogWriteTarget& target, std::int64_t value) {
    return durable_write_sql_pragma(target, "application_id", value);
}

}  // namespace rerazuder::query::commands
