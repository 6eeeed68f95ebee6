// The table's global index file end to end: what a checkpoint publishes,
// what a mount adopts instead of rebuilding, and every damaged, foreign or
// untrusted file the mount passes over.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/index/bitmap/bitmap_index.h"
#include "core/src/index/fm/fm_index.h"
#include "core/src/index/index_maintenance.h"
#include "core/src/index/sparse/sparse_index.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/global_index_publication.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_mount.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_storage_creation.h"
#include "core/tests/table/table_fixture.h"
#include "core/tests/table/table_storage_support.h"
#include "core/tests/manifest/manifest_files.h"
#include "platform/include/hashing.h"

namespace rerazuder::core::testing {
namespace {

// Rows, index definitions and index lookups below address the two added byte columns by these ids,
// not by their position in the schema.
constexpr uint16_t kText = 3;
constexpr uint16_t kSparse = 4;

// The text column carries two indexes, bitmap and FM, and the other byte column a sparse one, so
// one published file has to cover three index kinds besides the primary key. A new index kind
// needs a definition here and a matching section in answers(), or the mounts are not compared on
// it.
Schema indexed_schema() {
    Schema schema = two_int_schema(true);
    ColumnDef text;
    text.id = kText;
    text.name = "s";
    text.ty = TypeId(TypeKind::Bytes);
    text.flags.bits = ColumnFlags::kNullable;
    // The copy is taken once type and nullable flag are set, so both columns share them; the
    // sparse column is of type Bytes because text_row stores the encoded terms as bytes.
    ColumnDef sparse = text;
    sparse.id = kSparse;
    sparse.name = "w";
    schema.columns.push_back(text);
    schema.columns.push_back(sparse);
    schema.indexes = {IndexDef{"b", kText, IndexKind::Bitmap, std::nullopt, {}},
                      IndexDef{"f", kText, IndexKind::FmIndex, std::nullopt, {}},
                      IndexDef{"sp", kSparse, IndexKind::Sparse, std::nullopt, {}}};
    return schema;
}

std::vector<uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// The row's one sparse term depends on its id: token row_id % 3, weight 0.5. Rows 1, 2 and 5 get
// tokens 1, 2 and 2, so the posting counts for tokens 0, 1 and 2 are 0, 1 and 2.
Row text_row(uint64_t row_id, std::string_view text) {
    Row row;
    row.row_id = RowId{row_id};
    row.committed_epoch = 1;
    row.columns[1] = Value::int64(static_cast<int64_t>(row_id));
    row.columns[kText] = Value::bytes(bytes_of(text));
    const std::vector<SparseEntry> vector = {{static_cast<uint32_t>(row_id % 3), 0.5f}};
    auto cell = encode_sparse_terms(vector);
    // EXPECT is used because ASSERT returns without a value and does not compile in a function
    // that returns a Row.
    EXPECT_TRUE(cell);
    row.columns[kSparse] = Value::bytes(*cell);
    return row;
}

// What the table's indexes answer, as one text to compare across mounts.
std::string answers(const TableEngine& table) {
    // Labels are written even when an index has no match or is absent, so texts from two tables
    // line up. The fixture's three rows give, among other parts, "fm fox: 1 5" and "sparse: 0 1
    // 2".
    std::string out = "pk";
    for (const auto& [key, row_id] : table.keys().primary_key_index.entries()) out += " " + std::to_string(row_id);
    for (const char* key : {"red fox", "blue whale", "nothing"}) {
        auto bitmap = bitmap_indexes(table.memory().indexes).find(kText);
        out += " | eq " + std::string(key) + ":";
        // A table without this index leaves the label bare instead of dereferencing end(), so the
        // difference shows up in the comparison.
        if (bitmap != bitmap_indexes(table.memory().indexes).end()) {
            for (uint64_t id : bitmap->second.get(bytes_of(key)).to_vector()) out += " " + std::to_string(id);
        }
    }
    for (const char* pattern : {"e", "fox", "wha"}) {
        auto fm = fm_indexes(table.memory().indexes).find(kText);
        out += " | fm " + std::string(pattern) + ":";
        if (fm != fm_indexes(table.memory().indexes).end()) {
            std::vector<uint64_t> ids = fm->second.search_all(bytes_of(pattern));
            // Sorting keeps the text independent of the order in which the search finds its
            // matches.
            std::sort(ids.begin(), ids.end());
            for (uint64_t id : ids) out += " " + std::to_string(id);
        }
    }
    auto sparse = sparse_indexes(table.memory().indexes).find(kSparse);
    out += " | sparse:";
    if (sparse != sparse_indexes(table.memory().indexes).end()) {
        // Only the number of postings per token is compared, not their row ids or weights.
        for (uint32_t token : {0u, 1u, 2u}) out += " " + std::to_string(sparse->second.postings(token).size());
    }
    return out;
}

// Each test changes the in-memory table, publishes or writes its manifest, and then mounts the
// same directory as a second engine. What the mount knows of the rows must therefore come from
// disk. The parameter chooses between a plain and a keyed directory.
class GlobalIndexPublicationTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        auto made = create_table_storage(indexed_schema(), TableDirFixture::kTableId, f.context());
        ASSERT_TRUE(made) << describe(made.error());
        table = std::move(*made);
        fill({{1, "red fox"}, {2, "blue whale"}, {5, "red fox"}});
        // Visibility is raised after the rows are in, and this 4 is the epoch that the tests
        // expect a publication to record.
        f.visibility->raise_to(4);
    }

    // Rows enter the primary key index and the secondary indexes but no memtable or run. A mount
    // that does not adopt the file has no stored rows to index again, which is how the tests tell
    // adoption from passing over.
    void fill(const std::vector<std::pair<uint64_t, std::string>>& rows) {
        const index::RowIndexing context(table.schema(), nullptr);
        for (const auto& [row_id, text] : rows) {
            // The row id serves as the integer key too, so key 5 is owned by row 5.
            table.mutable_keys(table_internal).primary_key_index.insert(
                value_key_bytes(Value::int64(static_cast<int64_t>(row_id))), row_id);
            index::index_new_row(context, table.mutable_memory(table_internal).indexes, text_row(row_id, text));
        }
    }

    // Each mount goes through the one fixture context, so the rebuild count in f.maintenance adds
    // up over the mounts of a test.
    Result<TableEngine> mount() { return load_table_dir(f.context()); }
    std::string file() const { return f.path() + "/_idx/global.idx"; }
    std::vector<uint8_t> file_bytes() const {
        std::ifstream in(file(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // the next mount reads them. Truncation matters for the shortened files, which would otherwise
    // keep the old tail.
    void put_file(std::span<const uint8_t> bytes) const {
        std::ofstream(file(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Declared before the table, so it is built first and outlives the engine that was created
    // from its context.
    TableDirFixture f{GetParam()};
    TableEngine table;
};

TEST_P(GlobalIndexPublicationTest, APublishedFileIsAdoptedAtMountInsteadOfARebuild) {
    ASSERT_TRUE(publish_table_global_index(table));
    EXPECT_EQ(table.mutable_files(table_internal).global_index_epoch, 4u);
    auto manifest = testing::load_manifest_at(f.path(), f.metadata_key_view());
    ASSERT_TRUE(manifest) << describe(manifest.error());
    // The epoch is checked in memory and on disk, because the mount learns from the manifest which
    // file epoch to accept.
    EXPECT_EQ(manifest->global_index_epoch, 4u);

    const std::vector<uint8_t> bytes = file_bytes();
    const std::string text(bytes.begin(), bytes.end());
    // The tag is readable in a plain file and must not be found in a keyed one, so its absence has
    // to equal the parameter.
    EXPECT_EQ(text.find("TERVAIDX") == std::string::npos, GetParam()) << "sealed exactly when keyed";
    if (GetParam()) {
        EXPECT_EQ(text.find("whale"), std::string::npos);
    }

    auto mounted = mount();
    ASSERT_TRUE(mounted) << describe(mounted.error());
    // With no runs this count stays 0 even when the file is passed over, so adoption is proved by
    // the equal answers below.
    EXPECT_EQ(f.maintenance->rebuilds, 0);
    EXPECT_TRUE(mounted->mutable_changes(table_internal).indexes_ready);
    EXPECT_EQ(answers(*mounted), answers(table));
    // One known answer is pinned so that two empty sets of indexes cannot pass as equal.
    EXPECT_NE(answers(*mounted).find("fm fox: 1 5"), std::string::npos) << answers(*mounted);
}

TEST_P(GlobalIndexPublicationTest, EveryDamagedForeignOrUntrustedFileIsPassedOver) {
    ASSERT_TRUE(publish_table_global_index(table));
    const std::vector<uint8_t> good = file_bytes();
    const std::string trusted = answers(table);
    int rebuilds = 0;
    // A file passed over must not fail the mount: it succeeds, reports ready indexes and answers
    // differently from the published table. A failed ASSERT leaves just this lambda, so the loops
    // go on to the next damage.
    auto expect_rebuilt = [&](const std::string& what) {
        auto mounted = mount();
        ASSERT_TRUE(mounted) << what << ": " << describe(mounted.error());
        ASSERT_EQ(f.maintenance->rebuilds, rebuilds) << what;  // no runs: nothing to rebuild from
        ASSERT_TRUE(mounted->mutable_changes(table_internal).indexes_ready) << what;
        ASSERT_NE(answers(*mounted), trusted) << what << " was adopted";
    };
    // The stride widens with the offset to bound the number of mounts: each of the first 64 bytes
    // is flipped, then every second one from 64, every third from 128.
    for (std::size_t at = 0; at < good.size(); at += 1 + at / 64) {
        std::vector<uint8_t> flipped = good;
        // XOR with a nonzero mask changes the byte whatever its value, so no flip leaves the file
        // intact.
        flipped[at] ^= 0x20;
        put_file(flipped);
        expect_rebuilt("flip at " + std::to_string(at));
    }
    // Lengths start at 0, the empty file, and stay below the full size, so the intact file is
    // never among them.
    for (std::size_t cut = 0; cut < good.size(); cut += 1 + cut / 32) {
        put_file(std::span(good).first(cut));
        expect_rebuilt("cut at " + std::to_string(cut));
    }
    // Another table's file, however well formed.
    auto records = table_global_index_records(table);
    ASSERT_TRUE(records);
    // The key stays in a local because the view passed to the writer refers to it.
    const std::optional<SecretKey> key = table_global_index_key(table);
    auto table_dir = open_durable_root(f.path());
    ASSERT_TRUE(table_dir);
    auto index_dir = create_dir_all_durable(*table_dir, kGlobalIndexDirName);
    ASSERT_TRUE(index_dir);
    // Only the table id is foreign; the records, epoch 4 and the key are the table's own, so
    // nothing but the id can cause the refusal.
    ASSERT_TRUE(write_global_index(*index_dir, TableDirFixture::kTableId + 1, 4, *records,
                                   key ? std::optional<KeyView>(key->view()) : std::nullopt));
    expect_rebuilt("another table's file");
    // The right file at an epoch the manifest does not name.
    put_file(good);
    // The restored file is adopted first, which shows that the next refusal comes from the
    // manifest's epoch and not from leftover damage.
    auto mounted = mount();
    ASSERT_TRUE(mounted);
    EXPECT_EQ(answers(*mounted), trusted);
    // The manifest now names epoch 3 while the file on disk still carries 4.
    table.mutable_files(table_internal).global_index_epoch = 3;
    ASSERT_TRUE(write_table_manifest(table, 4));
    expect_rebuilt("an epoch the manifest does not name");
}

TEST_P(GlobalIndexPublicationTest, ARunCreatedAfterTheFilesEpochMakesTheMountRebuild) {
    // Puts one row through a staging memtable and the mutable run into a flushed run at the given
    // epoch. For epoch 3 that is row 300, with next_row_id moved to 301 so that the id is not
    // handed out again.
    auto add_run = [&](uint64_t epoch) {
        Memtable staging;
        memtable_put(staging, version_of({epoch * 100, epoch, 1}));
        mutable_run_insert_sorted(table.mutable_memory(table_internal).mutable_run, memtable_drain(staging));
        ASSERT_TRUE(flush_mutable_run(table, epoch));
        table.mutable_memory(table_internal).next_row_id = epoch * 100 + 1;
        // The manifest goes out at 4 for the run of epoch 3 and at 5 for the run of epoch 5, never
        // below the visible epoch 4.
        ASSERT_TRUE(write_table_manifest(table, std::max<uint64_t>(epoch, 4)));
    };
    add_run(3);
    ASSERT_TRUE(publish_table_global_index(table));
    auto adopted = mount();
    ASSERT_TRUE(adopted) << describe(adopted.error());
    // Here a run exists, so a rebuild would have been counted; 0 shows that a run older than the
    // file does not prevent adoption.
    EXPECT_EQ(f.maintenance->rebuilds, 0);
    EXPECT_EQ(answers(*adopted), answers(table));

    add_run(5);  // the manifest still names the file's epoch 4
    auto rebuilt = mount();
    ASSERT_TRUE(rebuilt) << describe(rebuilt.error());
    EXPECT_EQ(rebuilt->mutable_files(table_internal).global_index_epoch, 4u);
    // The run of epoch 5 is newer than the file of epoch 4, so the file cannot cover it, although
    // its epoch matches the manifest.
    EXPECT_EQ(f.maintenance->rebuilds, 1);
}

TEST_P(GlobalIndexPublicationTest, InvalidationRemovesTheFileAndMarksTheIndexesNotReady) {
    ASSERT_TRUE(publish_table_global_index(table));
    ASSERT_TRUE(std::filesystem::exists(file()));
    invalidate_global_index(table);
    EXPECT_FALSE(std::filesystem::exists(file()));
    // Epoch 0 stands for no published file.
    EXPECT_EQ(table.mutable_files(table_internal).global_index_epoch, 0u);
    EXPECT_FALSE(table.mutable_changes(table_internal).indexes_ready);
    invalidate_global_index(table);  // nothing left to remove is no failure
    EXPECT_FALSE(std::filesystem::exists(file()));
}

TEST_P(GlobalIndexPublicationTest, ADirectoryInTheFilesPlaceFailsTheMount) {
    // This creates a directory named global.idx. Unlike a damaged file, which is passed over, it
    // must surface as an error once the manifest names an epoch.
    std::filesystem::create_directories(file());
    table.mutable_files(table_internal).global_index_epoch = 4;
    ASSERT_TRUE(write_table_manifest(table, 4));
    auto mounted = mount();
    ASSERT_FALSE(mounted);
    EXPECT_NE(mounted.error().message().find("refuses non-regular file"), std::string::npos)
        << mounted.error().message();
    // Publication fails too, and the manifest keeps naming no new file.
    table.mutable_files(table_internal).global_index_epoch = 0;
    EXPECT_FALSE(publish_table_global_index(table));
    // The epoch was set to 0 just before, so a publication that recorded its epoch ahead of a
    // successful write would show here.
    EXPECT_EQ(table.mutable_files(table_internal).global_index_epoch, 0u);
}

TEST_P(GlobalIndexPublicationTest, BitmapRowIdsPastThirtyTwoBitsWriteNoFile) {
    struct Case {
        uint64_t row_id;
        bool written;
    };
    // The two ids sit on either side of the limit: 4294967295 still fits in 32 bits, 4294967296
    // does not.
    for (const Case& c : {Case{(uint64_t{1} << 32) - 1, true}, Case{uint64_t{1} << 32, false}}) {
        SCOPED_TRACE(c.row_id);
        // Directory and epoch are cleared so that the checks below report this case and not the
        // one before it.
        std::filesystem::remove_all(f.path() + "/_idx");
        table.mutable_files(table_internal).global_index_epoch = 0;
        // The row is indexed into a copy, which keeps the first case's id out of the second.
        TableEngine copy = table;
        const index::RowIndexing context(copy.schema(), nullptr);
        index::index_new_row(context, copy.mutable_memory(table_internal).indexes, text_row(c.row_id, "red fox"));
        EXPECT_EQ(table_global_index_records(copy).has_value(), c.written);
        // Publication succeeds in both cases: indexes that cannot be recorded are skipped without
        // an error, and the epoch stays 0.
        ASSERT_TRUE(publish_table_global_index(copy));
        EXPECT_EQ(std::filesystem::exists(file()), c.written);
        EXPECT_EQ(copy.mutable_files(table_internal).global_index_epoch, c.written ? 4u : 0u);
    }
}

TEST_P(GlobalIndexPublicationTest, EmptyIndexesWriteTheSeventyFourByteFile) {
    // The copy keeps the fixture's directory, so its file is the one that mount() reads. Empty
    // indexes are still published, not skipped.
    TableEngine empty = table;
    empty.mutable_keys(table_internal).primary_key_index = PrimaryKeyIndex{};
    empty.mutable_memory(table_internal).indexes = index::make_table_indexes(empty.schema());
    ASSERT_TRUE(publish_table_global_index(empty));
    // A keyed file is 28 bytes longer than the plain one, 102 in all.
    EXPECT_EQ(file_bytes().size(), GetParam() ? 74u + 28u : 74u);
    auto mounted = mount();
    ASSERT_TRUE(mounted) << describe(mounted.error());
    EXPECT_EQ(answers(*mounted), answers(empty));
}

// The primary-key record is the one the keys merged over every layer give,
// whatever layers hold them, and a mount of it finds each key's owner and
// none of a removed key.
TEST_P(GlobalIndexPublicationTest, ThePrimaryKeyRecordHoldsTheLiveKeysOfEveryLayer) {
    using Build = std::function<void(PrimaryKeyIndex&)>;
    const auto integer = [](int64_t key) { return value_key_bytes(Value::int64(key)); };
    const auto put = [&](PrimaryKeyIndex& index, std::initializer_list<int64_t> keys) {
        // The owner is the key plus 100, so key 5 gives 105 and a mix-up of key and owner cannot
        // go unnoticed.
        for (int64_t key : keys) index.insert(integer(key), static_cast<uint64_t>(key) + 100);
    };
    struct Case {
        const char* name;
        Build build;
        // Each live key's owner, in key order.
        std::vector<uint64_t> owners;
    };
    const Case cases[] = {
        {"unfrozen keys", [&](PrimaryKeyIndex& index) { put(index, {1, 2, 5}); }, {101, 102, 105}},
        {"unfrozen keys holding a removal",
         [&](PrimaryKeyIndex& index) {
             put(index, {1, 2, 5});
             // The removal and the insert it cancels are in the same unfrozen layer; key 5 must
             // leave no owner behind.
             index.remove(integer(5));
         },
         {101, 102}},
        {"one frozen layer",
         [&](PrimaryKeyIndex& index) {
             put(index, {1, 2, 5});
             index.freeze();
         },
         {101, 102, 105}},
        {"one frozen layer holding a removal",
         [&](PrimaryKeyIndex& index) {
             put(index, {1, 2, 5});
             index.remove(integer(2));
             index.freeze();
         },
         {101, 105}},
        {"two frozen layers",
         [&](PrimaryKeyIndex& index) {
             put(index, {1, 2, 3, 4, 5, 6, 7, 8});
             index.freeze();
             // The second layer writes key 2 again, adds 9 and removes 4 from the layer below. The
             // merge must list 102 once, drop 104 and end with 109.
             put(index, {2, 9});
             index.remove(integer(4));
             index.freeze();
         },
         {101, 102, 103, 105, 106, 107, 108, 109}},
        {"a frozen layer and later writes",
         [&](PrimaryKeyIndex& index) {
             put(index, {1, 2, 5});
             index.freeze();
             // Key 3 is unfrozen and falls between the frozen keys 2 and 5, so the layers must be
             // merged by key and not appended.
             put(index, {3});
         },
         {101, 102, 103, 105}},
        {"keys of several lengths in one frozen layer",
         [&](PrimaryKeyIndex& index) {
             // The owner is the key's length. Byte order gives 1, 10, 7, whereas sorting by length
             // would give 1, 7, 10.
             for (std::string_view key : {"a", "blue whale", "red fox"}) index.insert(bytes_of(key), key.size());
             index.freeze();
         },
         {1, 10, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrimaryKeyIndex& index = table.mutable_keys(table_internal).primary_key_index;
        // Starting from an empty index drops the frozen layers and removals of the previous case;
        // the text and sparse indexes stay as SetUp filled them.
        index = PrimaryKeyIndex{};
        c.build(index);
        auto records = table_global_index_records(table);
        ASSERT_TRUE(records);
        // Either record kind is accepted, since the cases include both integer keys and byte
        // strings of several lengths.
        const auto primary = std::find_if(records->begin(), records->end(), [](const GlobalIdxBody::Record& r) {
            return r.kind == kPrimaryKeyRecordKind || r.kind == kEightBytePrimaryKeyRecordKind;
        });
        ASSERT_NE(primary, records->end());
        EXPECT_EQ(*primary, primary_key_record(index.live_keys()));

        ASSERT_TRUE(publish_table_global_index(table));
        auto mounted = mount();
        ASSERT_TRUE(mounted) << describe(mounted.error());
        EXPECT_EQ(f.maintenance->rebuilds, 0);
        std::vector<uint64_t> owners;
        // The owners are read from the mounted table, so this covers writing and reading back,
        // while the record comparison above covers writing alone.
        for (const auto& [key, owner] : mounted->keys().primary_key_index.entries()) owners.push_back(owner);
        EXPECT_EQ(owners, c.owners);
    }
}

// Bool() yields false and true, so each test runs once on a plain directory and once on a keyed
// one.
INSTANTIATE_TEST_SUITE_P(PlainAndKeyed, GlobalIndexPublicationTest, ::testing::Bool());

}  // namespace
}  // namespace rerazuder::core::testing
