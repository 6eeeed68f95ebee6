/*
 * Builds a DatabaseCore directly from its parts, without running the real open. A test sets what
 * it cares about in CoreOptions, and ScratchCore turns that into a log on disk, an in-memory
 * catalog and an open lifecycle. Tests then use the core itself or wrap the shared pointer in a
 * Database.
 */
#pragma once

// A database core over a scratch root: a fresh log, a catalog in memory and
// the lifecycle already open, as the open would leave it.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/src/database/database.h"
#include "core/src/wal/wal.h"
#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core::database_test {

struct CoreOptions {
    Catalog catalog{};
    bool read_only_replica = false;
    // Defaults to the running process, so the core counts as owned by the test unless a test sets
    // another pid or none.
    std::optional<std::uint32_t> owner_pid = current_process_id();
    std::uint64_t visible_epoch = 0;
    types::HlcTimestamp visible_epoch_timestamp{1, 0, 0};
    std::uint64_t history_retention = 0;
    std::uint64_t retention_floor = 0;
    WalOptions wal_options{};
};

class ScratchCore {
public:
    explicit ScratchCore(CoreOptions options = {}) {
        dir_.mkdirs("_meta");
        DurableDir root = dir_.root();
        // Set before the root is used for the log and moved into the parts, so both get the
        // setting.
        root.sync = false;
        auto wal = Wal::create(root, 0, std::nullopt, options.wal_options);
        if (!wal) ADD_FAILURE() << wal.error().message();
        DatabaseCoreParts parts;
        parts.root = std::move(root);
        // Read before the next statement moves the catalog out of the options; afterwards the
        // value could no longer be relied on.
        const uint64_t security_version = options.catalog.security_version;
        parts.catalog = std::make_shared<DatabaseCatalog>(std::nullopt, std::move(options.catalog));
        // As a publisher leaves it: the catalog in memory is the one on file.
        parts.catalog->set_published_security_version(security_version);
        parts.log = std::make_shared<WalLock>(std::move(*wal));
        parts.clock = std::make_shared<types::Hlc>(0, types::Hlc::kDefaultMaxSkew);
        parts.open_number = 3;
        parts.visible_epoch = options.visible_epoch;
        parts.visible_epoch_timestamp = options.visible_epoch_timestamp;
        parts.history_retention = options.history_retention;
        parts.retention_floor = options.retention_floor;
        parts.read_only_replica = options.read_only_replica;
        parts.owner_pid = options.owner_pid;
        core_ = std::make_shared<DatabaseCore>(std::move(parts));
        // Comes last, once the core has all its parts, since the lifecycle belongs to the core.
        mark_open(*core_->lifecycle());
    }

    DatabaseCore& core() const { return *core_; }
    const std::shared_ptr<DatabaseCore>& shared() const { return core_; }
    const testing::ScratchDir& dir() const { return dir_; }

private:
    // Declared before core_, so it is destroyed after it: the core lets go of its log while the
    // directory still exists. A copy of shared() that outlives this object loses that order.
    testing::ScratchDir dir_;
    std::shared_ptr<DatabaseCore> core_;
};

// A user holding `roles`, created at epoch 1.
inline UserEntry user(std::uint64_t id, std::string name, std::vector<std::string> roles, bool admin = false) {
    UserEntry entry;
    entry.id = id;
    entry.username = std::move(name);
    entry.roles = std::move(roles);
    entry.is_admin = admin;
    entry.created_epoch = 1;
    return entry;
}

}  // namespace rerazuder::core::database_test
