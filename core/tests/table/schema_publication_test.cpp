// `schema.json` and its manifest: what reads back, and what a failure of
// either publication leaves in the table and on disk.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/src/durable_file/reading.h"
#include "core/src/table/schema_publication.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_recovery.h"
#include "core/src/table/table_runs.h"
#include "core/tests/table/table_fixture.h"
#include "core/tests/manifest/manifest_files.h"
#include "platform/include/files.h"

namespace rerazuder::core::testing {
namespace {

Schema widened(Schema schema) {
    schema.schema_id += 1;
    ColumnDef extra;
    extra.id = 3;
    extra.name = "w";
    extra.ty = TypeId(TypeKind::Int64);
    extra.flags.bits = ColumnFlags::kNullable;
    schema.columns.push_back(extra);
    return schema;
}

Result<Schema> schema_on_disk(const std::string& table_dir) {
    auto file = platform::fs::open_file(table_dir + "/schema.json", platform::fs::FileOpen::Read);
    if (!file) return fail(Error::io(file.error()));
    return read_schema_file(*file);
}

class SchemaPublicationTest : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return table_directory_path(f.table) + "/" + name; }
    // A directory where a file is published makes its rename fail.
    void block(const std::string& name) const { std::filesystem::create_directories(path(name) + "/x"); }

    TableFixture f;
};

TEST_F(SchemaPublicationTest, PublishesASchemaTheReaderReadsBackAndTheManifestFollows) {
    f.table.mutable_identity(table_internal).schema = widened(f.table.schema());
    ASSERT_TRUE(publish_schema_file(f.table));
    auto read = schema_on_disk(table_directory_path(f.table));
    ASSERT_TRUE(read) << describe(read.error());
    EXPECT_EQ(*read, f.table.schema());
    auto manifest = testing::load_manifest_at(table_directory_path(f.table), std::nullopt);
    ASSERT_TRUE(manifest) << describe(manifest.error());
    EXPECT_EQ(manifest->schema_id, f.table.schema().schema_id);
    // Indented by two spaces, as the file is kept.
    auto text = encode_schema_json(f.table.schema());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\n  \""), std::string::npos);
}

TEST_F(SchemaPublicationTest, ASchemaFileNotReplacedChangesNothing) {
    block("schema.json");
    auto failed = publish_schema_file(f.table);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
    EXPECT_FALSE(std::filesystem::exists(path("_mf")));

    const Schema previous = f.table.schema();
    f.table.mutable_identity(table_internal).schema = widened(previous);
    auto refused = publish_schema_for_commit(f.table, previous);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Io);
    EXPECT_EQ(f.table.schema(), previous);
    EXPECT_FALSE(f.table.mutable_counters(table_internal).poisoned);
}

TEST_F(SchemaPublicationTest, AManifestFailureAfterTheSchemaIsDurableIsReportedAndAtCommitPoisons) {
    block("_mf");
    auto failed = publish_schema_file(f.table);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
    EXPECT_FALSE(f.table.mutable_counters(table_internal).poisoned);

    const Schema previous = f.table.schema();
    f.table.mutable_identity(table_internal).schema = widened(previous);
    auto durable = publish_schema_for_commit(f.table, previous);
    ASSERT_FALSE(durable);
    EXPECT_EQ(durable.error().kind(), ErrorKind::DurableCommit);
    EXPECT_EQ(durable.error().message().rfind("commit 0 is durable: schema is durable but matching manifest "
                                              "publication failed: ",
                                              0),
              0u)
        << durable.error().message();
    EXPECT_TRUE(f.table.mutable_counters(table_internal).poisoned);
    // The new schema stays installed: it is what the file now says.
    EXPECT_EQ(f.table.schema().schema_id, previous.schema_id + 1);
    auto read = schema_on_disk(table_directory_path(f.table));
    ASSERT_TRUE(read) << describe(read.error());
    EXPECT_EQ(*read, f.table.schema());
}

TEST_F(SchemaPublicationTest, ASchemaTheReaderWouldRefuseIsNeverWritten) {
    const Schema previous = f.table.schema();
    Schema deep = previous;
    CheckExpr expr = CheckExpr::col(1);
    for (int i = 0; i < 200; ++i) expr = CheckExpr::negate(std::move(expr));
    deep.constraints.checks = {{1, "deep", std::move(expr)}};
    f.table.mutable_identity(table_internal).schema = deep;
    auto refused = publish_schema_for_commit(f.table, previous);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Schema);
    EXPECT_NE(refused.error().message().find("encode schema: "), std::string::npos) << refused.error().message();
    EXPECT_EQ(f.table.schema(), previous);
    EXPECT_FALSE(std::filesystem::exists(path("schema.json")));
}

}  // namespace
}  // namespace rerazuder::core::testing
