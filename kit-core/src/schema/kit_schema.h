#pragma once

// The kit's validated schema: its tables in document order and the two
// lookups by table name and id. Built only by Schema::from_tables.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kit-core/src/schema/table.h"
#include "platform/include/expected.h"

namespace rerazuder::kit {

enum class SchemaBuildErrorKind : uint8_t {
    DuplicateTableName,
    DuplicateTableId,
    DuplicateColumnName,
    DuplicateColumnId,
    UnknownPrimaryKeyColumn,
    UnknownIndexColumn,
    UnknownUniqueColumn,
    UnknownForeignKeyColumn,
    UnknownReferencedTable,
    EmbeddingSourceOnNonEmbeddingColumn,
    EmbeddingDimRequired,
    InvalidGeneratedEmbedding,
    // A ':' in a table or unique-constraint name would make two different
    // unique or row-guard keys the same string.
    SeparatorInTableName,
    SeparatorInConstraintName,
    // A `now` default on a column whose storage type has no form of the
    // time (its storage type name in `object`).
    NowDefaultNotKept,
};

// The problem found first, with the names its message needs.
struct SchemaBuildError {
    SchemaBuildErrorKind kind = SchemaBuildErrorKind::DuplicateTableName;
    std::string table;
    // Column, or referenced table for UnknownReferencedTable.
    std::string column;
    // Index, unique-constraint or foreign-key name.
    std::string object;
    uint32_t id = 0;
    // InvalidGeneratedEmbedding.
    std::string reason;

    std::string message() const;

    friend bool operator==(const SchemaBuildError&, const SchemaBuildError&) = default;
};

class Schema {
public:
    Schema() = default;

    // Derives unique constraints from unique indexes, indexes the tables by
    // name and id, and checks the references inside and between tables;
    // the first problem ends the build.
    [[nodiscard]] static tl::expected<Schema, SchemaBuildError> from_tables(std::vector<Table> tables);

    const std::vector<Table>& tables() const { return tables_; }
    const std::unordered_map<std::string, uint64_t>& by_name() const { return by_name_; }
    const std::unordered_map<uint32_t, uint64_t>& by_id() const { return by_id_; }

    // The table of that exact name, or nullptr.
    const Table* table(std::string_view name) const;

    // Renames one table; foreign keys naming the old name are the caller's.
    // False when `from` is missing or `to` is taken (and from != to).
    bool rename_table(std::string_view from, std::string_view to);

private:
    std::vector<Table> tables_;
    std::unordered_map<std::string, uint64_t> by_name_;
    std::unordered_map<uint32_t, uint64_t> by_id_;
};

}  // namespace rerazuder::kit
