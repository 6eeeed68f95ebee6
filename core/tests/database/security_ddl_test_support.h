#pragma once

// A database whose catalog requires authentication, with one principal of
// each kind the security changes tell apart, and what the tests read back
// of a change: the catalog in memory, the CATALOG file and the log.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/src/catalog/catalog_file.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/reading.h"
#include "core/src/wal/wal.h"
#include "core/src/wal/wal_record.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/database/database_test_support.h"

namespace rerazuder::core::security_ddl_test {

using database_test::CoreOptions;
using database_test::ScratchCore;

// Table t (k int64, owner bytes); root administers; carol holds `ddl`
// through the role builder; alice only reads t; the role spare is unheld.
inline Schema owner_schema() {
    Schema schema;
    schema.schema_id = 1;
    schema.columns = {catalog_testing::catalog_column(1, "k", TypeId(TypeKind::Int64)),
                      catalog_testing::catalog_column(2, "owner", TypeId(TypeKind::Bytes))};
    return schema;
}

inline CoreOptions secured(bool replica = false) {
    CoreOptions options;
    options.catalog.db_epoch = 1;
    options.catalog.security_version = 1;
    options.catalog.require_auth = true;
    options.catalog.roles = {RoleEntry{"reader", {Permission::select("t")}, 1},
                             RoleEntry{"builder", {Permission::ddl()}, 1}, RoleEntry{"spare", {}, 1}};
    options.catalog.users = {database_test::user(1, "alice", {"reader"}), database_test::user(2, "root", {}, true),
                             database_test::user(3, "carol", {"builder"})};
    for (UserEntry& entry : options.catalog.users) entry.password_hash = "$argon2id$v=19$m=8,t=1,p=1$c2FsdA$aGFzaA";
    options.catalog.next_user_id = 4;
    options.catalog.tables = {CatalogEntry{1, "t", owner_schema(), LiveTable{}, 1}};
    options.catalog.next_table_id = 2;
    options.read_only_replica = replica;
    return options;
}

inline std::optional<Principal> principal_of(const Catalog& catalog, const std::string& name) {
    for (const UserEntry& entry : catalog.users) {
        if (entry.username == name) return build_principal(entry, catalog.roles);
    }
    return std::nullopt;
}

inline const UserEntry* find_user(const Catalog& catalog, const std::string& name) {
    auto it = std::find_if(catalog.users.begin(), catalog.users.end(),
                           [&](const UserEntry& u) { return u.username == name; });
    return it == catalog.users.end() ? nullptr : &*it;
}

inline std::string catalog_text(const Catalog& catalog) {
    auto text = encode_catalog_envelope(catalog);
    return text ? *text : text.error().message();
}

// The CATALOG file's catalog as text, or what went wrong.
inline std::string catalog_file_text(const ScratchCore& scratch) {
    auto root = open_durable_root(scratch.dir().path());
    if (!root) return "no root";
    auto file = open_durable_file_for_read(*root, kCatalogFileName);
    if (!file) return "no file";
    auto loaded = load_catalog(std::move(*file), nullptr);
    if (!loaded || !*loaded) return "unreadable";
    return catalog_text(**loaded);
}

// The committed log records, in order.
inline std::vector<WalRecord> logged(const ScratchCore& scratch) {
    auto records = Wal::plan_recovery(scratch.core().root(), std::nullopt);
    EXPECT_TRUE(records.has_value()) << records.error().message();
    return records ? *records : std::vector<WalRecord>{};
}

// What a refused or empty change leaves: the same catalog in memory, no
// file, an empty log and no epoch spent.
inline void expect_untouched(const ScratchCore& scratch, const Catalog& before) {
    EXPECT_EQ(catalog_text(scratch.core().catalog().snapshot()), catalog_text(before));
    EXPECT_EQ(catalog_file_text(scratch), "no file");
    EXPECT_TRUE(logged(scratch).empty());
    EXPECT_EQ(scratch.core().data_version(), 0u);
}

// The DDL record a change logged ahead of its catalog snapshot, or nullptr.
template <typename Record>
const Record* own_record(const WalRecord& record) {
    const auto* ddl = record.op.get_if<Op::Ddl>();
    return ddl == nullptr ? nullptr : std::get_if<Record>(&ddl->op.value);
}

}  // namespace rerazuder::core::security_ddl_test
