#pragma once

// Kit migrations: numbered, named lists of operations. Each operation has
// a canonical text and each migration a checksum over those texts, which
// the migration runner records; views and virtual tables have SQL text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/include/json.h"

namespace rerazuder::kit {

struct ViewSpec {
    std::string name;
    std::string sql;
    friend bool operator==(const ViewSpec&, const ViewSpec&) = default;
};

struct VirtualTableSpec {
    std::string name;
    std::string module;
    std::vector<std::string> args;
    friend bool operator==(const VirtualTableSpec&, const VirtualTableSpec&) = default;
};

// Members keep the order they were read in; the checksum depends on it.
struct TriggerSpec {
    platform::json::JsonValue json;
    friend bool operator==(const TriggerSpec&, const TriggerSpec&) = default;
};

struct ProcedureSpec {
    platform::json::JsonValue json;
    friend bool operator==(const ProcedureSpec&, const ProcedureSpec&) = default;
};

enum class MigrationOpKind : uint8_t {
    CreateTable,
    DropTable,
    AddColumn,
    DropColumn,
    AlterColumn,
    AddIndex,
    DropIndex,
    AddUnique,
    DropUnique,
    AddForeignKey,
    DropForeignKey,
    AddCheck,
    DropCheck,
    CreateProcedure,
    ReplaceProcedure,
    DropProcedure,
    CreateTrigger,
    ReplaceTrigger,
    DropTrigger,
    CreateVirtualTable,
    DropVirtualTable,
    CreateView,
    ReplaceView,
    DropView,
    RawSql,
};

inline constexpr std::array<std::string_view, 25> kMigrationOpTags = {
    "create_table",       "drop_table",         "add_column",       "drop_column",
    "alter_column",       "add_index",          "drop_index",       "add_unique",
    "drop_unique",        "add_foreign_key",    "drop_foreign_key", "add_check",
    "drop_check",         "create_procedure",   "replace_procedure", "drop_procedure",
    "create_trigger",     "replace_trigger",    "drop_trigger",     "create_virtual_table",
    "drop_virtual_table", "create_view",        "replace_view",     "drop_view",
    "raw_sql"};

// One record for the 25 variants; only the variant's fields are used.
struct MigrationOp {
    MigrationOpKind kind = MigrationOpKind::CreateTable;
    // The operation's own name (tables, procedures, triggers, views,
    // virtual tables dropped), or the SQL text of RawSql.
    std::string name;
    // The table a column, index or constraint operation acts on.
    std::string table;
    // The column, index or constraint of `table`.
    std::string member;
    ProcedureSpec procedure;
    TriggerSpec trigger;
    VirtualTableSpec virtual_table;
    ViewSpec view;

    friend bool operator==(const MigrationOp&, const MigrationOp&) = default;
};

struct Migration {
    int64_t version = 0;
    std::string name;
    std::vector<MigrationOp> ops;
    friend bool operator==(const Migration&, const Migration&) = default;
};

// {"op":"create_table","name":"users"}: compact, members in a fixed order.
std::string op_canonical_json(const MigrationOp& op);
// 64 lowercase hex digits of the SHA-256 of the migration's canonical text.
std::string migration_checksum(const Migration& migration);
// The given migrations above the highest applied version, stably sorted by
// version.
std::vector<const Migration*> pending_migrations(const std::vector<int64_t>& applied,
                                                 const std::vector<Migration>& given);

std::string quote_ident(std::string_view name);
std::string create_view_sql(const ViewSpec& view);
std::string create_virtual_table_sql(const VirtualTableSpec& table);

}  // namespace rerazuder::kit
