#pragma once

// One open database directory with the kit schema of its application
// tables. Opened or created through the engine's root entry points (plain,
// encrypted, with credentials, or both); shared by the binding, the
// transactions begun on it and its SQL statements.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/database/database.h"
#include "core/src/memtable/read_point.h"
#include "core/src/row.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "kit-core/src/kit_error.h"
#include "kit-core/src/schema/kit_schema.h"
#include "kit-core/src/schema/migration.h"
#include "platform/src/json/json_value.h"

namespace rerazuder::kit {

class KitTransaction;

// The passphrase and credentials a caller reaches a root with.
struct KitRootAccess {
    std::optional<std::string> passphrase;
    std::optional<std::string> username;
    std::optional<std::string> password;
};

// The shared SQL session of a database. Filled by the SQL path; until then
// the slot stays empty.
class KitSqlSession {
public:
    virtual ~KitSqlSession() = default;
};

using CustomDefaultProvider = std::function<platform::json::JsonValue()>;

class KitDatabase : public std::enable_shared_from_this<KitDatabase> {
public:
    [[nodiscard]] static KitResult<std::shared_ptr<KitDatabase>> open(const std::string& path);
    [[nodiscard]] static KitResult<std::shared_ptr<KitDatabase>> open_encrypted(const std::string& path,
                                                                             const std::string& passphrase);
    [[nodiscard]] static KitResult<std::shared_ptr<KitDatabase>> open_with_credentials(
        const std::string& path, const std::string& username, const std::string& password);
    [[nodiscard]] static KitResult<std::shared_ptr<KitDatabase>> open_encrypted_with_credentials(
        const std::string& path, const std::string& passphrase, const std::string& username,
        const std::string& password);
    [[nodiscard]] static KitResult<std::shared_ptr<KitDatabase>> open_at(const std::string& path,
                                                                      const KitRootAccess& access);

    // Every table is converted before anything is written; a failure after
    // the engine database exists removes what this create made (when it made
    // the root or found it empty), so the same call can be retried.
    [[nodiscard]] static KitResult<std::shared_ptr<KitDatabase>> create(const std::string& path, Schema schema);
    [[nodiscard]] static KitResult<std::shared_ptr<KitDatabase>> create_encrypted(const std::string& path,
                                                                               Schema schema,
                                                                               const std::string& passphrase);
    [[nodiscard]] static KitResult<std::shared_ptr<KitDatabase>> create_with_credentials(
        const std::string& path, Schema schema, const std::string& admin_username, const std::string& admin_password);
    [[nodiscard]] static KitResult<std::shared_ptr<KitDatabase>> create_encrypted_with_credentials(
        const std::string& path, Schema schema, const std::string& passphrase, const std::string& admin_username,
        const std::string& admin_password);
    [[nodiscard]] static KitResult<std::shared_ptr<KitDatabase>> create_at(const std::string& path, Schema schema,
                                                                        const KitRootAccess& access);

    KitDatabase(const KitDatabase&) = delete;
    KitDatabase& operator=(const KitDatabase&) = delete;

    const Schema& schema() const { return schema_; }
    // As the caller passed it.
    const std::string& root() const { return root_; }
    const std::shared_ptr<core::Database>& engine() const { return engine_; }
    const std::map<std::string, CustomDefaultProvider>& custom_defaults() const { return custom_defaults_; }
    std::mutex& sequence_lock() const { return sequence_lock_; }

    // The SQL session slot, under its own reader-writer lock.
    std::shared_ptr<KitSqlSession> sql_session() const;
    void set_sql_session(std::shared_ptr<KitSqlSession> session);

    // Re-resolves the engine's cached principal; on success the SQL session
    // is dropped so the next SQL call builds one under the new principal.
    [[nodiscard]] KitResult<void> refresh_principal();
    bool require_auth_enabled() const;
    // The kit tables in declaration order, internal names left out.
    std::vector<std::string> table_names() const;
    // Swaps the in-memory schema only; the caller holds the database alone.
    void replace_schema(Schema schema) { schema_ = std::move(schema); }

    KitTransaction begin();

    // --- table reads, lookups and flushes; one table lock at a time ---

    // The rows visible at `at`, ascending by row id, as stored (no read gate).
    [[nodiscard]] KitResult<std::vector<core::Row>> scan_rows(std::string_view table, const core::SnapshotStamp& at) const;
    // The rows at `at` that satisfy every condition (all rows for none),
    // resolved through the table's indexes.
    [[nodiscard]] KitResult<std::vector<core::Row>> scan_rows_where(
        std::string_view table, const std::vector<core::QueryCondition>& conditions, const core::SnapshotStamp& at) const;
    // The row id of the current row with that encoded key.
    [[nodiscard]] KitResult<std::optional<uint64_t>> lookup_row_by_pk(std::string_view table,
                                                                     const core::KeyBytes& key) const;
    // Table maintenance on every table of the catalog (internal ones
    // included), stopping at the first failure.
    [[nodiscard]] KitResult<void> flush() const;
    [[nodiscard]] KitResult<void> flush_table(std::string_view table) const;

    // --- sequences, auto-increment reservation and migrations ---

    // The first of `count` consecutive values of the named sequence, taken
    // in an engine transaction of its own (retried on write conflicts).
    // Validation for a negative count or a block past 2^63-1.
    [[nodiscard]] KitResult<int64_t> allocate_sequence(std::string_view name, int64_t count = 1) const;
    // The table's next engine AUTO_INCREMENT value; none without such a column.
    [[nodiscard]] KitResult<std::optional<int64_t>> reserve_auto_inc(std::string_view table) const;
    // Runs the migrations above the highest recorded version, each recorded
    // in its own commit after its ops.
    [[nodiscard]] KitResult<void> migrate(const std::vector<Migration>& migrations);

private:
    KitDatabase(Schema schema, std::string root, std::shared_ptr<core::Database> engine);

    Schema schema_;
    std::string root_;
    std::shared_ptr<core::Database> engine_;
    std::map<std::string, CustomDefaultProvider> custom_defaults_;
    mutable std::shared_mutex sql_session_lock_;
    std::shared_ptr<KitSqlSession> sql_session_;
    mutable std::mutex sequence_lock_;
};

// The text of a cell that holds UTF-8 bytes; none otherwise.
std::optional<std::string> row_text(const core::Row& row, uint16_t column_id);

}  // namespace rerazuder::kit
