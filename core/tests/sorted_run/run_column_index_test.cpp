// The column index of an opened run answers as a walk of the directory and
// the schema from the front would: for ids held densely, ids far apart, the
// system columns, ids one side lacks, and repeated ids (the first wins).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/sorted_run/run_column_index.h"
#include "core/src/sorted_run/run_format.h"

namespace rerazuder::core {
namespace {

uint32_t walk_directory(const ColumnDirectory& directory, uint16_t id) {
    for (std::size_t i = 0; i < directory.size(); ++i) {
        if (directory[i].column_id == id) return static_cast<uint32_t>(i);
    }
    return RunColumnIndex::kAbsent;
}

uint32_t walk_schema(const RunSchema& schema, uint16_t id) {
    for (std::size_t i = 0; i < schema.columns.size(); ++i) {
        if (schema.columns[i].id == id) return static_cast<uint32_t>(i);
    }
    return RunColumnIndex::kAbsent;
}

struct Case {
    std::string name;
    std::vector<uint16_t> directory_ids;
    std::vector<uint16_t> schema_ids;
};

TEST(RunColumnIndex, FindsWhatAWalkFromTheFrontFinds) {
    const std::vector<Case> cases = {
        {"empty", {}, {}},
        {"user and system columns",
         {kRowIdColumn, kEpochColumn, kDeletedColumn, kCommitHlcColumn, 1, 2, 3, 4},
         {1, 2, 3, 4}},
        {"ids far apart and at the top of the user range",
         {kRowIdColumn, 0, 5, 1023, 1024, 40000, 0xFFFA, 0xFFFF},
         {0xFFFF, 40000, 5, 1024, 7}},
        {"schema columns the run lacks and run columns the schema lacks", {kRowIdColumn, 9, 2000}, {3, 9, 3000}},
        {"repeated ids", {3, kEpochColumn, 3, 2000, 2000}, {3, 3, 2000, 2000}},
    };
    std::vector<uint16_t> probes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1022, 1023, 1024, 1025, 2000, 3000, 40000,
                                    0xFFF9, 0xFFFA, 0xFFFF};
    for (uint16_t id = kCommitHlcColumn; id <= kRowIdColumn; ++id) probes.push_back(id);
    // A run not yet opened holds an index made of nothing.
    const RunColumnIndex unbuilt;
    for (uint16_t id : probes) {
        EXPECT_EQ(unbuilt.entry(id), RunColumnIndex::kAbsent) << id;
        EXPECT_EQ(unbuilt.schema_position(id), RunColumnIndex::kAbsent) << id;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColumnDirectory directory;
        for (uint16_t id : c.directory_ids) directory.push_back(ColumnPageHeader{.column_id = id});
        RunSchema schema;
        for (uint16_t id : c.schema_ids) schema.columns.push_back({id, TypeId(TypeKind::Int64)});
        const RunColumnIndex index(directory, schema);
        for (uint16_t id : probes) {
            SCOPED_TRACE(id);
            EXPECT_EQ(index.entry(id), walk_directory(directory, id));
            EXPECT_EQ(index.schema_position(id), walk_schema(schema, id));
        }
    }
}

// Whether a column's cells come from one page follows the type the run reads
// the column as: the first schema entry's type, Bytes where the schema lacks
// the column, and a system column's own type whatever the schema lists.
TEST(RunColumnIndex, JudgesPageCellsByTheTypeTheColumnIsReadAs) {
    struct Listed {
        uint16_t id;
        TypeId type;
    };
    struct Expect {
        uint16_t id;
        bool page_native;
    };
    const std::vector<Listed> listed = {
        {1, TypeId(TypeKind::Int64)},  {2, TypeId(TypeKind::Json)},   {3, TypeId(TypeKind::Bytes)},
        {2, TypeId(TypeKind::Int64)},  {4, TypeId(TypeKind::Uuid)},   {4000, TypeId::decimal128(10, 2)},
        {5, TypeId(TypeKind::Date32)}, {kEpochColumn, TypeId(TypeKind::Json)},
    };
    const std::vector<Expect> expected = {
        {1, true},     {2, false},           {3, true},           {4, false},          {4000, false},
        {5, true},     {9, true},            {5000, true},        {kEpochColumn, true}, {kRowIdColumn, true},
        {kDeletedColumn, true}, {kCommitHlcColumn, true},
    };
    ColumnDirectory directory;
    RunSchema schema;
    for (const Listed& column : listed) {
        directory.push_back(ColumnPageHeader{.column_id = column.id});
        schema.columns.push_back({column.id, column.type});
    }
    directory.push_back(ColumnPageHeader{.column_id = 9});
    const RunColumnIndex index(directory, schema);
    for (const Expect& e : expected) EXPECT_EQ(index.page_native(e.id), e.page_native) << e.id;
}

}  // namespace
}  // namespace rerazuder::core
