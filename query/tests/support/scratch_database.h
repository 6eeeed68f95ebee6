#pragma once

// A database in a fresh temporary directory, removed afterwards.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/include/database/database.h"
#include "core/include/database/open_front_ends.h"
#include "core/include/schema.h"
#include "core/tests/support/scratch_dir.h"

namespace rerazuder::query::test {

using core::testing::ScratchDir;

// Two Int64 columns, k and v.
inline core::Schema two_int_columns() {
    core::Schema schema;
    schema.schema_id = 1;
    for (std::uint16_t id : {1, 2}) {
        core::ColumnDef column;
        column.id = id;
        column.name = id == 1 ? "k" : "v";
        column.ty = core::TypeId(core::TypeKind::Int64);
        schema.columns.push_back(std::move(column));
    }
    return schema;
}

struct ScratchDatabase {
    ScratchDir dir;
    std::shared_ptr<core::Database> db;

    ScratchDatabase() {
        auto created = core::create_database_at(dir.at("db"), {});
        EXPECT_TRUE(created.has_value()) << (created ? "" : created.error().message());
        if (created) db = *created;
    }
};

}  // namespace rerazuder::query::test
