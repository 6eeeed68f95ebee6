#pragma once

// The catalog commands that change tables and their schemas. Each command
// owns copies of the records it carries.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/src/schema/column_def.h"
#include "core/src/schema/index_def.h"
#include "core/src/schema/schema.h"

namespace rerazuder::core::catalog_cmd {

struct CreateTable {
    static constexpr std::string_view variant_name = "CreateTable";
    std::string name{};
    Schema schema{};
    uint64_t created_epoch = 0;
    friend bool operator==(const CreateTable&, const CreateTable&) = default;
};

struct DropTable {
    static constexpr std::string_view variant_name = "DropTable";
    std::string name{};
    uint64_t at_epoch = 0;
    friend bool operator==(const DropTable&, const DropTable&) = default;
};

struct RenameTable {
    static constexpr std::string_view variant_name = "RenameTable";
    std::string name{};
    std::string new_name{};
    uint64_t at_epoch = 0;
    friend bool operator==(const RenameTable&, const RenameTable&) = default;
};

// Replaces the table's column that has the same column id.
struct AlterColumn {
    static constexpr std::string_view variant_name = "AlterColumn";
    std::string table{};
    ColumnDef column{};
    friend bool operator==(const AlterColumn&, const AlterColumn&) = default;
};

struct AddColumn {
    static constexpr std::string_view variant_name = "AddColumn";
    std::string table{};
    ColumnDef column{};
    friend bool operator==(const AddColumn&, const AddColumn&) = default;
};

struct DropColumn {
    static constexpr std::string_view variant_name = "DropColumn";
    std::string table{};
    // The column's name.
    std::string column{};
    friend bool operator==(const DropColumn&, const DropColumn&) = default;
};

struct AddIndex {
    static constexpr std::string_view variant_name = "AddIndex";
    std::string table{};
    IndexDef index{};
    friend bool operator==(const AddIndex&, const AddIndex&) = default;
};

struct RemoveIndex {
    static constexpr std::string_view variant_name = "RemoveIndex";
    std::string table{};
    std::string name{};
    friend bool operator==(const RemoveIndex&, const RemoveIndex&) = default;
};

// Prepared against one schema sequence of the table; refused once the table
// has moved past it. The new definition's name may differ from the old one.
struct ReplaceIndex {
    static constexpr std::string_view variant_name = "ReplaceIndex";
    std::string table{};
    uint64_t expected_schema_sequence = 0;
    std::string expected_old_name{};
    IndexDef new_definition{};
    friend bool operator==(const ReplaceIndex&, const ReplaceIndex&) = default;
};

}  // namespace rerazuder::core::catalog_cmd
