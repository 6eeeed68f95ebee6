#include "query/src/commands/persisted_pragmas.h"

#include <memory>
#include <mutex>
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

using LegacyBytes = std::shared_ptr<const std::optional<std::vector<std::uint8_t>>>;

// The older file's bytes for each open handle, read by the handle's first
// read: the system never writes that file. An entry is known by the
// handle's ownership, so a later handle at the same address is a new one;
// entries of handles that are gone are dropped as others arrive.
class LegacyPragmaFiles {
public:
    LegacyBytes bytes_for(const std::shared_ptr<const core::Database>& handle) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [](const Entry& entry) { return entry.handle.expired(); });
        for (const Entry& entry : entries_) {
            if (!entry.handle.owner_before(handle) && !handle.owner_before(entry.handle)) return entry.bytes;
        }
        auto bytes = std::make_shared<const std::optional<std::vector<std::uint8_t>>>(
            core::read_legacy_pragma_file(*handle));
        entries_.push_back(Entry{.handle = handle, .bytes = bytes});
        return bytes;
    }

private:
    struct Entry {
        std::weak_ptr<const core::Database> handle;
        LegacyBytes bytes;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

LegacyPragmaFiles& legacy_pragma_files() {
    static LegacyPragmaFiles files;
    return files;
}

}  // namespace

QueryResult<std::int64_t> read_persistent_pragma(const std::shared_ptr<const core::Database>& database,
                                                 std::string_view name) {
    auto stored = core::persistent_pragma(*database, name);
    if (!stored) return fail(QueryError::core(std::move(stored.error())));
    if (*stored) return **stored;
    const LegacyBytes legacy = legacy_pragma_files().bytes_for(database);
    const std::optional<std::vector<std::uint8_t>>& bytes = *legacy;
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
