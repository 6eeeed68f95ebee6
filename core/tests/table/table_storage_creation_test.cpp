// A new table's storage: what creation writes and builds, plain and keyed;
// what a refused schema or a failure part-way leaves; and that mounting what
// creation wrote gives the same table.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/encryption/encryption_descriptor.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_mount.h"
#include "core/src/table/table_recovery.h"
#include "core/src/table/table_storage_creation.h"
#include "core/src/table/table_storage_handles.h"
#include "core/tests/table/table_fixture.h"
#include "core/tests/table/table_storage_support.h"
#include "core/tests/manifest/manifest_files.h"
#include "fault/include/testing.h"
#include "platform/include/files.h"

namespace rerazuder::core::testing {
namespace {

// Column 2 encrypted under a learned-range index, column 3 encrypted alone.
Schema encrypted_schema() {
    // Position 0 holds column id 1 and position 1 holds id 2. Flags are set by position, while the
    // index names its column by id.
    Schema schema = two_int_schema(true);
    schema.columns[1].flags.bits |= ColumnFlags::kEncrypted;
    ColumnDef extra;
    extra.id = 3;
    extra.name = "e";
    extra.ty = TypeId(TypeKind::Int64);
    extra.flags.bits = ColumnFlags::kNullable | ColumnFlags::kEncrypted;
    schema.columns.push_back(extra);
    IndexDef index;
    index.name = "v_range";
    index.column_id = 2;
    index.kind = IndexKind::LearnedRange;
    // Of the two encrypted columns only column 2 is indexed, and the creation test expects a
    // different key scheme for each.
    schema.indexes.push_back(index);
    return schema;
}

// Marks column id 1. It has neither the extra column nor the index of encrypted_schema(), so the
// fault test can tell which of the two schemas a table was made from.
Schema auto_increment_schema() {
    Schema schema = two_int_schema(true);
    schema.columns[0].flags.bits |= ColumnFlags::kAutoIncrement;
    return schema;
}

// The iterator gives names in no set order, so they are sorted to compare with a fixed list. It
// lists one level only and throws if the directory does not exist.
std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Reads the file without mounting the table, so a test sees what creation wrote and not what the
// engine holds in memory.
Result<Schema> schema_on_disk(const std::string& table_dir) {
    auto file = platform::fs::open_file(table_dir + "/schema.json", platform::fs::FileOpen::Read);
    if (!file) return fail(Error::io(file.error()));
    return read_schema_file(*file);
}

class TableStorageCreationTest : public ::testing::TestWithParam<bool> {
protected:
    // The fixture below is built from the same parameter, so this always agrees with how the
    // directory was set up.
    bool keyed() const { return GetParam(); }
    TableDirFixture f{GetParam()};
};

TEST_P(TableStorageCreationTest, WritesTheDirectoryAndBuildsAnEmptyEngine) {
    const Schema schema = keyed() ? encrypted_schema() : two_int_schema(true);
    auto table = create_table_storage(schema, TableDirFixture::kTableId, f.context());
    ASSERT_TRUE(table) << describe(table.error());

    // The result cache makes `_rcache` at its first persisted entry.
    EXPECT_EQ(entries(f.path()), (std::vector<std::string>{"_mf", "_runs", "schema.json"}));
    EXPECT_TRUE(entries(f.path() + "/_runs").empty());
    // The cache object is there from the start even though its directory is not.
    EXPECT_NE(table->mutable_services(table_internal).result_cache, nullptr);
    auto written_schema = schema_on_disk(f.path());
    ASSERT_TRUE(written_schema) << describe(written_schema.error());
    EXPECT_EQ(*written_schema, schema);
    auto manifest = testing::load_manifest_at(f.path(), f.metadata_key_view());
    ASSERT_TRUE(manifest) << describe(manifest.error());
    // The ids are filled in and the other fields keep their defaults, so a new table's manifest
    // must hold nothing else. The checksum is copied from the manifest just read, so this
    // comparison does not test it.
    Manifest first;
    first.table_id = TableDirFixture::kTableId;
    first.schema_id = schema.schema_id;
    first.checksum = manifest->checksum;
    EXPECT_EQ(*manifest, first);
    // A keyed database's manifest is sealed: without the key it does not read.
    EXPECT_EQ(testing::load_manifest_at(f.path(), std::nullopt).has_value(), !keyed());

    EXPECT_EQ(table->table_id(), TableDirFixture::kTableId);
    EXPECT_EQ(table->name(), "t");
    EXPECT_EQ(table->schema(), schema);
    EXPECT_EQ(table->mutable_memory(table_internal).next_row_id, 0u);
    // Run ids start at 1, while row ids start at 0.
    EXPECT_EQ(table->mutable_files(table_internal).next_run_id, 1u);
    EXPECT_EQ(table->mutable_counters(table_internal).row_count, 0u);
    EXPECT_TRUE(table->mutable_files(table_internal).run_refs.empty());
    EXPECT_TRUE(table->mutable_changes(table_internal).indexes_ready);
    // Room for the sample is set aside at creation, before there is a row to put in it.
    EXPECT_EQ(table->mutable_changes(table_internal).sample.reservoir().row_ids.capacity(), kReservoirCapacity);
    EXPECT_EQ(table->mutable_staging(table_internal).epoch_state, f.visibility);
    // Two null pointers would compare equal below, so null is ruled out first. The address then
    // shows that the engine uses the fixture's own services.
    ASSERT_NE(table->mutable_staging(table_internal).commit_sink.shared_services(), nullptr);
    EXPECT_EQ(table->mutable_staging(table_internal).commit_sink.shared_services(), f.services.get());

    ASSERT_NE(table->mutable_files(table_internal).storage, nullptr);
    const TableStorageHandles& storage = *table->mutable_files(table_internal).storage;
    ASSERT_NE(storage.runs_dir, nullptr);
    EXPECT_EQ(storage.runs_dir->path, f.path() + "/_runs");
    // Null for the keyed schema too, although that one has an index; the directory listing above
    // shows none either.
    EXPECT_EQ(storage.index_dir, nullptr);
    EXPECT_EQ(storage.table_log_key.has_value(), keyed());
    if (keyed()) {
        // Keys are held by column id: 2 and 3 are encrypted, 1 is not. The size is asserted first,
        // as at() throws on an id that is not there.
        ASSERT_EQ(storage.column_keys.size(), 2u);
        EXPECT_EQ(storage.column_keys.at(2).scheme, kColumnKeySchemeOrderPreserving);
        EXPECT_EQ(storage.column_keys.at(3).scheme, kColumnKeySchemeEquality);
    } else {
        EXPECT_TRUE(storage.column_keys.empty());
    }
}

TEST_P(TableStorageCreationTest, AutoIncrementStateFollowsTheSchema) {
    auto with = create_table_storage(auto_increment_schema(), TableDirFixture::kTableId, f.context());
    ASSERT_TRUE(with) << describe(with.error());
    // Unseeded means that the schema has such a column but no value has been settled yet; a schema
    // without one gives Absent.
    EXPECT_EQ(with->mutable_keys(table_internal).auto_increment.state, AutoIncState::Unseeded);
    EXPECT_EQ(with->mutable_keys(table_internal).auto_increment.column_id, 1);
    EXPECT_EQ(with->mutable_keys(table_internal).auto_increment.next, 0);

    // Creation refuses a directory that holds anything, so the second table needs a fixture of its
    // own, keyed like the first.
    TableDirFixture other(keyed());
    auto without = create_table_storage(two_int_schema(true), TableDirFixture::kTableId, other.context());
    ASSERT_TRUE(without) << describe(without.error());
    EXPECT_EQ(without->mutable_keys(table_internal).auto_increment.state, AutoIncState::Absent);
}

TEST_P(TableStorageCreationTest, RefusedSchemaLeavesTheDirectoryAsGiven) {
    Schema schema = two_int_schema(true);
    // Both columns now have id 1, which makes the schema invalid.
    schema.columns[1].id = schema.columns[0].id;
    auto table = create_table_storage(schema, TableDirFixture::kTableId, f.context());
    ASSERT_FALSE(table);
    EXPECT_TRUE(entries(f.path()).empty());
}

TEST_P(TableStorageCreationTest, RefusesADirectoryThatHoldsAnything) {
    // Takes a name that creation itself uses, where old content would be the easiest to overwrite.
    f.scratch.write("tables/7/_mf", "left over");
    auto table = create_table_storage(two_int_schema(true), TableDirFixture::kTableId, f.context());
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error().kind(), ErrorKind::InvalidArgument);
    // A failed creation empties the directory of its own work, so this also shows that the
    // clean-up spares what it did not make.
    EXPECT_EQ(f.scratch.read("tables/7/_mf"), "left over");
}

TEST_P(TableStorageCreationTest, MountingWhatCreationWroteGivesTheSameTable) {
    // The auto-increment schema gives the comparison below a real column id and state to carry
    // over, where a plain one would give Absent.
    auto created = create_table_storage(auto_increment_schema(), TableDirFixture::kTableId, f.context());
    ASSERT_TRUE(created) << describe(created.error());
    // Only the context is passed, not the schema, so the schema compared below has to come from
    // the directory.
    auto mounted = load_table_dir(f.context());
    ASSERT_TRUE(mounted) << describe(mounted.error());
    EXPECT_EQ(mounted->table_id(), created->table_id());
    EXPECT_EQ(mounted->name(), created->name());
    EXPECT_EQ(mounted->schema(), created->schema());
    EXPECT_EQ(mounted->mutable_memory(table_internal).next_row_id, created->mutable_memory(table_internal).next_row_id);
    EXPECT_EQ(mounted->mutable_files(table_internal).next_run_id, created->mutable_files(table_internal).next_run_id);
    EXPECT_EQ(mounted->mutable_counters(table_internal).row_count, created->mutable_counters(table_internal).row_count);
    EXPECT_EQ(mounted->mutable_files(table_internal).run_refs, created->mutable_files(table_internal).run_refs);
    EXPECT_EQ(mounted->mutable_files(table_internal).global_index_epoch, created->mutable_files(table_internal).global_index_epoch);
    EXPECT_EQ(mounted->mutable_keys(table_internal).auto_increment.state, created->mutable_keys(table_internal).auto_increment.state);
    EXPECT_EQ(mounted->mutable_keys(table_internal).auto_increment.column_id, created->mutable_keys(table_internal).auto_increment.column_id);
    EXPECT_EQ(mounted->mutable_changes(table_internal).has_deletes, created->mutable_changes(table_internal).has_deletes);
    EXPECT_TRUE(mounted->mutable_changes(table_internal).indexes_ready);
    // Compares only whether there is a key, not its bytes.
    EXPECT_EQ(mounted->mutable_files(table_internal).storage->table_log_key.has_value(), keyed());
}

INSTANTIATE_TEST_SUITE_P(PlainAndKeyed, TableStorageCreationTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Keyed" : "Plain"; });

// A failure at each step of laying out the directory: the attempt reports
// it, leaves the directory empty, and a new attempt with another schema
// holds nothing of the failed one.
class TableCreationFaultTest : public ::testing::TestWithParam<const char*> {};

TEST_P(TableCreationFaultTest, FailedCreationLeavesNothingForTheNextOne) {
    TableDirFixture f(true);
    {
        // The inner block ends the injection before the second attempt, which must succeed.
        fault::testing::InjectionScope injection;
        fault::testing::arm(GetParam(), fault::FailAction{});
        auto failed = create_table_storage(encrypted_schema(), TableDirFixture::kTableId, f.context());
        ASSERT_FALSE(failed);
        // An Io error shows that the injected step failed; a directory refused for its contents
        // gives InvalidArgument.
        EXPECT_EQ(failed.error().kind(), ErrorKind::Io);
    }
    // The retry depends on this too, since a single leftover entry would get it refused.
    EXPECT_TRUE(entries(f.path()).empty());

    const Schema second = auto_increment_schema();
    auto created = create_table_storage(second, TableDirFixture::kTableId, f.context());
    ASSERT_TRUE(created) << describe(created.error());
    // Mounts from disk, so a schema file or manifest left from the first attempt would show up as
    // a difference.
    auto mounted = load_table_dir(f.context());
    ASSERT_TRUE(mounted) << describe(mounted.error());
    EXPECT_EQ(mounted->schema(), second);
    EXPECT_TRUE(mounted->mutable_files(table_internal).run_refs.empty());
    EXPECT_EQ(mounted->mutable_memory(table_internal).next_row_id, 0u);
}

INSTANTIATE_TEST_SUITE_P(EachStep, TableCreationFaultTest,
                         ::testing::Values("table.create.runs_dir", "table.create.schema_file",
                                           "table.create.manifest"),
                         [](const auto& info) {
                             // Test names may hold only letters, digits and underscores, so
                             // "table.create.runs_dir" becomes "table_create_runs_dir".
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

}  // namespace
}  // namespace rerazuder::core::testing
