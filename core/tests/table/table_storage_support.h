#pragma once

// A table directory under a scratch root, opened as the create-table path
// opens it, and the context the database hands a table: plain or keyed,
// with a counting index maintenance among its services.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/src/durable_file/directories.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/table/table_keys.h"
#include "core/src/table/table_open_context.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "core/tests/table/table_doubles.h"

namespace rerazuder::core::testing {

inline std::shared_ptr<const SecretKey> test_database_key(uint8_t fill = 0x5A) {
    std::array<uint8_t, kKeySize> bytes{};
    bytes.fill(fill);
    return std::make_shared<const SecretKey>(KeyView(bytes));
}

class TableDirFixture {
public:
    static constexpr uint64_t kTableId = 7;

    explicit TableDirFixture(bool keyed) {
        if (keyed) database_key = test_database_key();
        scratch.mkdirs("tables/7");
        services->indexes = maintenance;
    }

    std::string path() const { return scratch.at("tables/7"); }

    // A fresh context on the table directory, sharing one visibility.
    TableOpenContext context() const {
        auto dir = open_durable_root(path());
        EXPECT_TRUE(dir.has_value());
        TableOpenContext context;
        context.name = "t";
        context.visibility = visibility;
        context.table_dir = std::make_shared<const DurableDir>(std::move(*dir));
        context.database_key = database_key;
        context.services = services;
        return context;
    }

    std::optional<KeyView> metadata_key_view() {
        metadata_key = table_metadata_key(database_key);
        return metadata_key ? std::optional<KeyView>(metadata_key->view()) : std::nullopt;
    }

    ScratchDir scratch;
    std::shared_ptr<const SecretKey> database_key;
    std::optional<SecretKey> metadata_key;
    std::shared_ptr<CommitVisibility> visibility = std::make_shared<CommitVisibility>(0);
    std::shared_ptr<CountingMaintenance> maintenance = std::make_shared<CountingMaintenance>();
    std::shared_ptr<TableCommitServices> services = std::make_shared<TableCommitServices>();
};

}  // namespace rerazuder::core::testing
