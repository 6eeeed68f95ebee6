#pragma once

// A database root in a scratch directory with tables on disk, a catalog
// naming them, and builders for the log records recovery reads.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/catalog/catalog.h"
#include "core/src/catalog/catalog_json.h"
#include "core/src/catalog/log_texts.h"
#include "core/src/durable_file/directories.h"
#include "core/src/manifest/manifest.h"
#include "core/src/recovery/table_storage_reconciliation.h"
#include "core/src/table/schema_publication.h"
#include "core/src/wal/wal_record.h"
#include "platform/include/json.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/durable_file/scratch_dir.h"
#include "core/tests/manifest/manifest_files.h"

namespace rerazuder::core::recovery_testing {

using catalog_testing::catalog_column;
using catalog_testing::catalog_table_schema;
using catalog_testing::live_table;

inline std::vector<uint8_t> text_bytes(const std::string& text) { return {text.begin(), text.end()}; }

inline WalRecord ddl(uint64_t txn_id, DdlOp::Variant op) {
    return WalRecord{0, txn_id, Op{Op::Ddl{DdlOp{std::move(op)}}}};
}

inline WalRecord commit(uint64_t txn_id, uint64_t epoch) { return WalRecord{0, txn_id, Op{Op::TxnCommit{epoch, {}}}}; }

inline DdlOp::CreateTable create_table(uint64_t table_id, std::string name, const Schema& schema) {
    return DdlOp::CreateTable{table_id, std::move(name), text_bytes(schema_to_json_text(schema))};
}

inline DdlOp::AlterTable alter_column(uint64_t table_id, const ColumnDef& column) {
    return DdlOp::AlterTable{table_id, text_bytes(column_to_json_text(column))};
}

inline DdlOp::SetTtl set_ttl(uint64_t table_id, const std::optional<TtlPolicy>& policy) {
    return DdlOp::SetTtl{table_id, text_bytes(ttl_policy_to_json_text(policy))};
}

inline std::string catalog_json(const Catalog& catalog) {
    auto value = catalog_to_json_value(catalog);
    if (!value) return "unwritable: " + value.error().message();
    return platform::json::to_json_string(*value);
}

// Every file and directory beneath a root with the bytes of each file.
inline std::map<std::string, std::string> tree_of(const testing::ScratchDir& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
        const std::string rel = std::filesystem::relative(e.path(), dir.path()).string();
        out[rel] = e.is_regular_file() ? dir.read(rel) : std::string("<dir>");
    }
    return out;
}

class RecoveryRoot : public ::testing::Test {
protected:
    // `tables/<id>` with `_wal`, `_runs`, the schema file and a manifest.
    void lay_out_table(uint64_t table_id, const Schema& schema, std::optional<TtlPolicy> ttl = std::nullopt) {
        auto dir = create_dir_all_durable(root, "tables/" + std::to_string(table_id));
        ASSERT_TRUE(dir.has_value());
        ASSERT_TRUE(create_dir_all_durable(*dir, "_wal").has_value());
        ASSERT_TRUE(create_dir_all_durable(*dir, "_runs").has_value());
        ASSERT_TRUE(publish_schema_json_in(*dir, schema).has_value());
        Manifest manifest;
        manifest.table_id = table_id;
        manifest.schema_id = schema.schema_id;
        manifest.ttl = ttl;
        ASSERT_TRUE(Manifest::write(*dir, std::move(manifest), std::nullopt).has_value());
    }

    Manifest manifest_of(uint64_t table_id) {
        auto manifest = testing::load_manifest_at(scratch.at("tables/" + std::to_string(table_id)), std::nullopt);
        EXPECT_TRUE(manifest.has_value());
        return manifest ? *manifest : Manifest{};
    }

    testing::ScratchDir scratch;
    DurableDir root = scratch.root();
};

}  // namespace rerazuder::core::recovery_testing
