/*
 * Checks that validate_table_recovery() accepts a consistent table and refuses damaged ones with
 * the right error, and covers the choice of the next run id and the reading of the schema file.
 * RecoveryFixture builds a good table with its manifest, schema and private log. A Damage case
 * then edits those copies or files on disk, and validate() checks them as they stand at the call,
 * so edits must come first. The same case type drives a second suite, of edges that must pass.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/src/catalog/log_texts.h"
#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/table_fan_out.h"
#include "core/src/table/table_internals.h"
#include "core/src/table/table_recovery.h"
#include "core/src/table/table_runs.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core::testing {
namespace {

constexpr uint64_t kMaxU64 = std::numeric_limits<uint64_t>::max();

class StubGlobalIndexCheck final : public GlobalIndexCheck {
public:
    Result<void> check_readable(const DurableDir&, uint64_t table_id, const Schema&, std::optional<KeyView>,
                                const DurableDir*) const override {
        checked_table = table_id;
        if (failure) return fail(*failure);
        return {};
    }
    std::optional<Error> failure;
    // Mutable because check_readable() is const. It starts at 0 and the fixture's table has id 9,
    // so a check that was skipped can't look like one that ran.
    mutable uint64_t checked_table = 0;
};

Row live_row(uint64_t row_id, std::vector<std::pair<uint16_t, Value>> cells) {
    Row row;
    row.row_id = RowId{row_id};
    for (auto& [column_id, value] : cells) row.columns[column_id] = std::move(value);
    return row;
}

Op put_of(uint64_t table_id, const std::vector<Row>& rows) { return Op{Op::Put{table_id, Row::encode_list(rows)}}; }

// A consistent table: run 1 holds rows 1 to 3, the manifest is at epoch 2,
// and the private log holds one committed transaction (id 5, epoch 3).
class RecoveryFixture {
public:
    RecoveryFixture() {
        // Makes the run written next get id 1, the id that the cases and the expected messages
        // name.
        f.table.mutable_files(table_internal).next_run_id = 1;
        f.in_new_run({{1, 1, 10}, {2, 1, 20}, {3, 1, 30}}, 1);
        manifest = table_manifest(f.table, 2);
        // One above the largest row id in run 1. A value of 3 would be refused, since row 3 is
        // already stored.
        manifest.next_row_id = 4;
        schema = f.table.schema();
        // The records have sequence numbers 1 and 2 and share transaction 5, so the commit makes
        // the Put count. The row takes id 4, the first one free after the run, and the commit is
        // at epoch 3, one past the manifest's 2.
        log = {WalRecord{1, 5, put_of(9, {live_row(4, {{1, Value::int64(4)}, {2, Value::int64(40)}})})},
               WalRecord{2, 5, Op{Op::TxnCommit{3, {}}}}};
    }

    Result<void> validate() const {
        return validate_table_recovery(table_directory(f.table).value(), manifest, schema, log, std::nullopt, global_index);
    }

    // Writes another run file, not in the manifest: one row, or `rows` of
    // values that do not compress.
    void write_run(RunId run_id, uint64_t epoch_created, bool deferred, uint64_t rows = 1) {
        // The epoch and the deferred flag go into the run file. The manifest is left to the
        // caller, who can add a RunRef that agrees or one that differs.
        RunWriteOptions options;
        options.run_id = run_id;
        options.schema = run_schema_of(schema);
        options.epoch_created = epoch_created;
        options.deferred_epoch = deferred;
        std::vector<Row> written;
        for (uint64_t i = 0; i < rows; ++i) {
            // The product is taken in uint64_t, where overflow wraps by definition, and is then
            // viewed as signed. Starting from i + 1 keeps the first value from being 0.
            const auto scattered = static_cast<int64_t>((i + 1) * 0x9E3779B97F4A7C15ULL);
            written.push_back(live_row(9 + i, {{1, Value::int64(scattered)}, {2, Value::int64(scattered ^ 90)}}));
        }
        auto header = write_table_run(f.table, run_id, options, written, {});
        ASSERT_TRUE(header) << describe(header.error());
    }

    // Runs `first` on, `count` of them, named in the manifest after run 1:
    // enough bytes for their opens to share threads.
    void add_runs(RunId first, std::size_t count) {
        // The runs share row ids 9 to 8008, because write_run() starts at 9 for each file, so
        // next_row_id becomes 8009 whatever the count. Their epoch is 2, the newest that the
        // manifest's own epoch allows.
        constexpr uint64_t kRows = 8000;
        uint64_t bytes = 0;
        for (std::size_t i = 0; i < count; ++i) {
            write_run(first + i, 2, false, kRows);
            manifest.runs.push_back(RunRef{first + i, 0, 2, kRows});
            bytes += std::filesystem::file_size(run_file_at(f.table, first + i));
        }
        // Guards the setup. If better compression or a larger threshold left the files too small,
        // the many-run cases could still pass but would no longer exercise opens on several
        // threads.
        EXPECT_GE(bytes, kRunFanOutBytes);
        manifest.next_row_id = 9 + kRows;
    }

    void with_auto_increment() { schema.columns[0].flags.bits |= ColumnFlags::kAutoIncrement; }

    TableFixture f;
    Manifest manifest;
    Schema schema;
    std::vector<WalRecord> log;
    StubGlobalIndexCheck global_index;
};

// The baseline for the cases below: the untouched fixture passes, so a refusal there comes from
// the case's edit.
TEST(TableRecoveryTest, AConsistentTablePassesAndItsGlobalIndexIsRead) {
    RecoveryFixture r;
    auto ok = r.validate();
    ASSERT_TRUE(ok) << describe(ok.error());
    EXPECT_EQ(r.global_index.checked_table, 9u);
}

// One edit to a fresh fixture and the refusal expected from it.
struct Damage {
    const char* name;
    std::function<void(RecoveryFixture&)> damage;
    ErrorKind kind;
    std::string message;  // a prefix for the messages that carry another's text
    // What the number means depends on the error. A record-level error gives the record's sequence
    // number, such as 1 for the Put; an error about a decoded row gives its row id, such as 4.
    // Left empty, it isn't compared.
    std::optional<uint64_t> offset = std::nullopt;
};

class TableRecoveryDamageTest : public ::testing::TestWithParam<Damage> {};

const std::string kCounters = "table 9 manifest counters or schema identity are invalid";
const std::string kActiveRun = "table 9 manifest contains an invalid or duplicate run id";
const std::string kRetiredRun = "table 9 manifest contains an invalid or aliased retired run";

// Several short cases sit one step past a limit set by the fixture. The manifest is at epoch 2, so
// an epoch of 3 in flushed_epoch, global_index_epoch, a run or a retired run is refused. An empty
// message matches any text, so the Io cases check just the kind.
INSTANTIATE_TEST_SUITE_P(
    Damages, TableRecoveryDamageTest,
    ::testing::Values(
        // The manifest's counters.
        Damage{"ManifestSchemaNewerThanTheTable", [](auto& r) { r.manifest.schema_id = 4; }, ErrorKind::InvalidArgument,
               kCounters},
        Damage{"FlushedEpochAhead", [](auto& r) { r.manifest.flushed_epoch = 3; }, ErrorKind::InvalidArgument,
               kCounters},
        Damage{"GlobalIndexEpochAhead", [](auto& r) { r.manifest.global_index_epoch = 3; },
               ErrorKind::InvalidArgument, kCounters},
        Damage{"NextRowIdAtTheEnd", [](auto& r) { r.manifest.next_row_id = kMaxU64; }, ErrorKind::InvalidArgument,
               kCounters},
        Damage{"AutoIncrementWithoutItsColumn", [](auto& r) { r.manifest.next_auto_increment = 3; },
               ErrorKind::InvalidArgument, kCounters},
        Damage{"AutoIncrementPastItsLast",
               [](auto& r) {
                   // Comes first because a nonzero counter without such a column is refused with
                   // the same message, which would hide the limit tried here. That limit is 2^63 -
                   // 1, the largest int64_t; one less passes among the edges below.
                   r.with_auto_increment();
                   r.manifest.next_auto_increment = 9223372036854775807ULL;
               },
               ErrorKind::InvalidArgument, kCounters},
        // The runs.
        Damage{"DuplicateActiveRun", [](auto& r) { r.manifest.runs.push_back(r.manifest.runs[0]); },
               ErrorKind::InvalidArgument, kActiveRun},
        Damage{"ActiveRunFromTheFuture", [](auto& r) { r.manifest.runs[0].epoch_created = 3; },
               ErrorKind::InvalidArgument, kActiveRun},
        Damage{"ActiveRunIdOutOfRange", [](auto& r) { r.manifest.runs[0].run_id = RunId{kMaxU64}; },
               ErrorKind::InvalidArgument, kActiveRun},
        Damage{"RunRowCountDiffers", [](auto& r) { r.manifest.runs[0].row_count = 4; }, ErrorKind::InvalidArgument,
               "table 9 run 1 differs from its manifest: "},
        Damage{"RunLevelDiffers", [](auto& r) { r.manifest.runs[0].level = 1; }, ErrorKind::InvalidArgument,
               "table 9 run 1 differs from its manifest: "},
        Damage{"RunEpochDiffers", [](auto& r) { r.manifest.runs[0].epoch_created = 2; }, ErrorKind::InvalidArgument,
               "table 9 run 1 differs from its manifest: "},
        Damage{"RunNewerSchemaThanTheTable", [](auto& r) { r.schema.schema_id = 2; r.manifest.schema_id = 2; },
               ErrorKind::InvalidArgument, "table 9 run 1 differs from its manifest: "},
        Damage{"DeferredRunWithAnEpoch",
               [](auto& r) {
                   // The file is marked as deferred but also carries epoch 5. Its twin in the
                   // accepting suite has epoch 0 and passes, so it's the nonzero epoch that is
                   // refused.
                   r.write_run(2, 5, true);
                   r.manifest.runs.push_back(RunRef{2, 0, 1, 1});
                   r.manifest.next_row_id = 10;
               },
               ErrorKind::InvalidArgument, "table 9 run 2 differs from its manifest: "},
        Damage{"MissingRunFile", [](auto& r) { std::filesystem::remove(run_file_at(r.f.table, 1)); }, ErrorKind::Io,
               ""},
        Damage{"NextRowIdBehindTheRuns", [](auto& r) { r.manifest.next_row_id = 3; }, ErrorKind::InvalidArgument,
               "table 9 next_row_id does not advance beyond persisted rows"},
        Damage{"RetiredRunNamesAnActiveOne", [](auto& r) { r.manifest.retired_runs.push_back({1, 2}); },
               ErrorKind::InvalidArgument, kRetiredRun},
        Damage{"RetiredRunFromTheFuture", [](auto& r) { r.manifest.retired_runs.push_back({7, 3}); },
               ErrorKind::InvalidArgument, kRetiredRun},
        // Among many runs, the first fault in the manifest's order is the
        // one reported, whichever open ends first.
        Damage{"ManyRunsTwoDifferBeforeAnInvalidReference",
               [](auto& r) {
                   r.add_runs(2, 5);
                   // Runs 2 to 6 sit at indexes 1 to 5. Run 6 gets an epoch past the manifest's,
                   // and runs 5 and 4 a wrong row count. Run 4 stands first in the manifest, so
                   // its message is expected even if run 5 is opened sooner or the bad reference
                   // is noticed without opening a file.
                   r.manifest.runs[5].epoch_created = 3;
                   r.manifest.runs[4].row_count = 2;
                   r.manifest.runs[3].row_count = 2;
               },
               ErrorKind::InvalidArgument, "table 9 run 4 differs from its manifest: "},
        Damage{"ManyRunsOneFileMissing",
               [](auto& r) {
                   r.add_runs(2, 5);
                   std::filesystem::remove(run_file_at(r.f.table, 4));
               },
               ErrorKind::Io, ""},
        Damage{"ManyRunsThenADuplicate",
               [](auto& r) {
                   r.add_runs(2, 5);
                   r.manifest.runs.push_back(r.manifest.runs[2]);
               },
               ErrorKind::InvalidArgument, kActiveRun},
        Damage{"ManyRunsAndAnUnreadableGlobalIndex",
               [](auto& r) {
                   r.add_runs(2, 5);
                   // Two things are wrong at once. Run 3 alone would give InvalidArgument, but the
                   // expected kind is Io, so the index check's error takes precedence over a
                   // run's.
                   r.manifest.runs[2].row_count = 2;
                   r.global_index.failure =
                       Error::io(platform::IoError::with_kind(platform::IoErrorKind::Other, "unreadable"));
               },
               ErrorKind::Io, ""},
        // The global index file.
        Damage{"UnreadableGlobalIndex",
               [](auto& r) {
                   r.global_index.failure =
                       Error::io(platform::IoError::with_kind(platform::IoErrorKind::Other, "unreadable"));
               },
               ErrorKind::Io, ""},
        // The private log.
        Damage{"CommitAtEpochZero", [](auto& r) { r.log[1].op = Op{Op::TxnCommit{0, {}}}; }, ErrorKind::CorruptWal,
               "transaction 5 commits at epoch 0", 2},
        Damage{"PutOfAnotherTable",
               [](auto& r) { r.log[0].op = put_of(8, {live_row(4, {{1, Value::int64(4)}})}); },
               ErrorKind::CorruptWal, "private WAL record references table 8, expected 9", 1},
        Damage{"DeleteOfAnotherTable", [](auto& r) { r.log[0].op = Op{Op::Delete{8, {1}}}; }, ErrorKind::CorruptWal,
               "private WAL record references table 8, expected 9", 1},
        Damage{"TruncateOfAnotherTable", [](auto& r) { r.log[0].op = Op{Op::Truncate{8}}; }, ErrorKind::CorruptWal,
               "private WAL record references table 8, expected 9", 1},
        Damage{"UndecodablePut", [](auto& r) { r.log[0].op = Op{Op::Put{9, {1, 2, 3}}}; }, ErrorKind::CorruptWal,
               "committed Put payload for transaction 5 could not be decoded: ", 1},
        Damage{"PutOfATombstone",
               [](auto& r) {
                   Row row = live_row(4, {{1, Value::int64(4)}});
                   row.deleted = true;
                   r.log[0].op = put_of(9, {row});
               },
               ErrorKind::CorruptWal, "committed Put payload contains a tombstone or exhausted row id", 4},
        Damage{"PutOfTheLastRowId",
               [](auto& r) { r.log[0].op = put_of(9, {live_row(kMaxU64, {{1, Value::int64(4)}})}); },
               ErrorKind::CorruptWal, "committed Put payload contains a tombstone or exhausted row id", kMaxU64},
        Damage{"PutOutsideTheSchema",
               [](auto& r) { r.log[0].op = put_of(9, {live_row(4, {{1, Value::int64(4)}, {7, Value::int64(1)}})}); },
               ErrorKind::CorruptWal, "recovered row violates table schema: ", 4},
        Damage{"PutExhaustingAutoIncrement",
               [](auto& r) {
                   r.with_auto_increment();
                   r.log[0].op = put_of(9, {live_row(4, {{1, Value::int64(std::numeric_limits<int64_t>::max())}})});
               },
               ErrorKind::CorruptWal, "recovered AUTO_INCREMENT value exhausts i64", 4},
        Damage{"CommitWithSharedRuns",
               [](auto& r) { r.log[1].op = Op{Op::TxnCommit{3, {AddedRun{}}}}; }, ErrorKind::CorruptWal,
               "private WAL contains shared spilled-run metadata", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(TableRecoveryDamageTest, IsRefusedWithItsMessage) {
    RecoveryFixture r;
    GetParam().damage(r);
    auto refused = r.validate();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), GetParam().kind) << describe(refused.error());
    EXPECT_TRUE(refused.error().text().starts_with(GetParam().message)) << refused.error().message();
    if (GetParam().offset) {
        EXPECT_EQ(refused.error().offset(), *GetParam().offset);
    }
}

// Edges that must still pass.
class TableRecoveryAcceptTest : public ::testing::TestWithParam<Damage> {};

// Near neighbours of refused cases. Passes doesn't read kind and message, so they hold fillers.
// UncommittedGarbage puts a record of transaction 6 in front of the log, with another table's id
// and an undecodable payload. It has no commit, so it's passed over; in transaction 5 either flaw
// would be refused.
INSTANTIATE_TEST_SUITE_P(
    Edges, TableRecoveryAcceptTest,
    ::testing::Values(
        Damage{"OlderManifestSchema", [](auto& r) { r.manifest.schema_id = 2; }, ErrorKind::Other, ""},
        Damage{"LastAutoIncrementValue",
               [](auto& r) {
                   r.with_auto_increment();
                   // 2^63 - 2, in both the manifest and the log. One value, the largest int64_t,
                   // still follows it, so neither check may refuse.
                   r.manifest.next_auto_increment = 9223372036854775806ULL;
                   r.log[0].op = put_of(9, {live_row(4, {{1, Value::int64(9223372036854775806LL)}})});
               },
               ErrorKind::Other, ""},
        Damage{"DeferredRunWithoutAnEpoch",
               [](auto& r) {
                   // The file holds epoch 0 and the manifest says 2. For a run not marked as
                   // deferred, such a difference would be refused.
                   r.write_run(2, 0, true);
                   r.manifest.runs.push_back(RunRef{2, 0, 2, 1});
                   r.manifest.next_row_id = 10;
               },
               ErrorKind::Other, ""},
        // Written at a visible epoch that lags what the table records.
        Damage{"ManifestWrittenBelowItsRunsAndCheckpoint",
               [](auto& r) {
                   // Gives the table a run at epoch 6, a retired run at 5 and a flushed epoch of
                   // 4, then asks for a manifest at epoch 2. table_manifest() must raise
                   // current_epoch to 6, the largest of them; at 2, run 2 would count as coming
                   // from the future.
                   r.write_run(2, 6, false);
                   r.f.table.mutable_files(table_internal).run_refs.push_back(RunRef{2, 0, 6, 1});
                   r.f.table.mutable_files(table_internal).retired_runs.push_back(RetiredRun{7, 5});
                   r.f.table.mutable_files(table_internal).flushed_epoch = 4;
                   r.manifest = table_manifest(r.f.table, 2);
                   r.manifest.next_row_id = 10;
                   EXPECT_EQ(r.manifest.current_epoch, 6u);
               },
               ErrorKind::Other, ""},
        Damage{"ManyRuns", [](auto& r) { r.add_runs(2, 5); }, ErrorKind::Other, ""},
        Damage{"EmptyTableWithAnyNextRowId",
               [](auto& r) {
                   // next_row_id has to pass the rows held in runs. Without runs even 0 is
                   // accepted, although the log still holds row 4.
                   r.manifest.runs.clear();
                   r.manifest.next_row_id = 0;
               },
               ErrorKind::Other, ""},
        Damage{"UncommittedGarbage",
               [](auto& r) { r.log.insert(r.log.begin(), WalRecord{0, 6, Op{Op::Put{8, {1, 2, 3}}}}); },
               ErrorKind::Other, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(TableRecoveryAcceptTest, Passes) {
    RecoveryFixture r;
    GetParam().damage(r);
    auto ok = r.validate();
    EXPECT_TRUE(ok) << describe(ok.error());
}

TEST(TableRecoveryTest, TheProductionGlobalIndexCheckIgnoresAnUnusableFileAndRefusesADirectory) {
    RecoveryFixture r;
    auto validate = [&] {
        return validate_table_recovery(table_directory(r.f.table).value(), r.manifest, r.schema, r.log, std::nullopt,
                                       *global_index_file_check());
    };
    auto accepted = validate();
    EXPECT_TRUE(accepted) << describe(accepted.error());
    std::filesystem::create_directories(table_directory_path(r.f.table) + "/_idx");
    // The temporary stream closes at the end of the statement, so the byte is in the file before
    // validation looks at it.
    std::ofstream(table_directory_path(r.f.table) + "/_idx/global.idx") << "x";
    auto damaged = validate();
    EXPECT_TRUE(damaged) << describe(damaged.error());
    std::filesystem::remove(table_directory_path(r.f.table) + "/_idx/global.idx");
    std::filesystem::create_directories(table_directory_path(r.f.table) + "/_idx/global.idx");
    auto refused = validate();
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("refuses non-regular file"), std::string::npos) << refused.error().text();
}

// The runs are opened beneath the table directory's handle: a `_runs` that
// is a link is refused, not followed, and a run file that is not there is
// named, also when its whole directory is missing.
TEST(TableRecoveryTest, RunsAreReachedThroughTheTableDirectoryOnly) {
    RecoveryFixture r;
    const std::string table_dir = table_directory_path(r.f.table);
    const std::string runs = table_dir + "/_runs";
    // ASSERT macros need a function that returns void, so the lambda uses EXPECT. If validation
    // passes unexpectedly, it returns an error of its own, as a success has none to read.
    auto refusal = [&] {
        auto refused = r.validate();
        EXPECT_FALSE(refused);
        return refused ? Error::other("accepted") : refused.error();
    };

    std::filesystem::rename(runs + "/r-1.sr", table_dir + "/r-1.sr");
    Error missing = refusal();
    EXPECT_EQ(missing.kind(), ErrorKind::Io) << describe(missing);
    ASSERT_NE(missing.damage(), nullptr) << describe(missing);
    EXPECT_EQ(missing.damage()->path, runs + "/r-1.sr");
    std::filesystem::rename(table_dir + "/r-1.sr", runs + "/r-1.sr");

    std::filesystem::rename(runs, table_dir + "/elsewhere");
    Error no_directory = refusal();
    EXPECT_EQ(no_directory.kind(), ErrorKind::Io) << describe(no_directory);
    ASSERT_NE(no_directory.damage(), nullptr) << describe(no_directory);
    EXPECT_EQ(no_directory.damage()->path, runs + "/r-1.sr");

    // The link leads to the directory with run 1 intact. Following it would succeed, so the
    // refusal can come from nothing but the link.
    std::filesystem::create_directory_symlink(table_dir + "/elsewhere", runs);
    Error linked = refusal();
    EXPECT_EQ(linked.kind(), ErrorKind::Io) << describe(linked);
    EXPECT_NE(linked.message().find("refuses reparse point " + runs), std::string::npos) << linked.message();
}

TEST(RecoverNextRunIdTest, FollowsTheLargestIdOfTheManifestAndTheCanonicalRunFiles) {
    auto next = recover_next_run_id({}, {}, {});
    ASSERT_TRUE(next) << describe(next.error());
    EXPECT_EQ(*next, 1u);

    // Of these names, r-5.sr alone counts. Had the others been read, the leading zeros would give
    // 8, the plus sign 10 and the .tmp name 13. The answer is 6, one above the largest of file 5,
    // live run 3 and retired run 2.
    const std::vector<std::string> listed{"r-5.sr", "r-007.sr", "r-+9.sr", "r-.sr", "r-12.tmp", "other.txt"};
    const std::vector<RunRef> live{{3, 0, 1, 1}};
    next = recover_next_run_id(listed, live, std::vector<RetiredRun>{{2, 1}});
    ASSERT_TRUE(next) << describe(next.error());
    EXPECT_EQ(*next, 6u);
    next = recover_next_run_id(listed, live, std::vector<RetiredRun>{{40, 1}});
    ASSERT_TRUE(next);
    EXPECT_EQ(*next, 41u);
}

TEST(RecoverNextRunIdTest, RefusesWhenNoIdIsLeft) {
    // RunId is wider than 64 bits. The maximum is converted before 1 is added, so the sum is 2^64
    // and doesn't wrap to 0.
    auto wide = recover_next_run_id({}, std::vector<RunRef>{{RunId{kMaxU64} + 1, 0, 1, 1}}, {});
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().text(), "run-id namespace exhausted");
    // 2^64 - 1 is still a readable id, but the next one wouldn't fit in 64 bits.
    const std::vector<std::string> listed{"r-18446744073709551615.sr"};
    auto last = recover_next_run_id(listed, {}, {});
    ASSERT_FALSE(last);
    EXPECT_EQ(last.error().kind(), ErrorKind::Full);
    EXPECT_EQ(last.error().text(), "run-id namespace exhausted");
}

class SchemaFileTest : public ::testing::Test {
protected:
    Result<Schema> read(const std::string& content) {
        dir_.write("schema.json", content);
        auto file = open_regular_file(dir_.at("schema.json"));
        EXPECT_TRUE(file);
        return read_schema_file(*file);
    }

    ScratchDir dir_;
};

TEST_F(SchemaFileTest, ReadsUpToSixteenMebibytesAndNoMore) {
    const Schema schema = two_int_schema(true);
    std::string text = schema_to_json_text(schema);
    // JSON allows white space after the value, so the padding brings the file to exactly the limit
    // without changing the schema. One more space then makes size the sole reason to refuse.
    text.resize(kMaxSchemaFileBytes, ' ');
    auto read_back = read(text);
    ASSERT_TRUE(read_back) << describe(read_back.error());
    EXPECT_EQ(read_back->schema_id, schema.schema_id);
    EXPECT_EQ(read_back->columns.size(), 2u);

    text.push_back(' ');
    auto refused = read(text);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::ResourceLimitExceeded);
    EXPECT_EQ(refused.error().requested(), kMaxSchemaFileBytes + 1);
    EXPECT_EQ(refused.error().limit(), kMaxSchemaFileBytes);
}

TEST_F(SchemaFileTest, UndecodableSchemaIsASchemaError) {
    // The text is wrong in two ways, and just the prefix is compared, so it doesn't matter which
    // one the decoder meets first.
    auto refused = read("{\"columns\": 1} trailing");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ErrorKind::Schema);
    EXPECT_TRUE(refused.error().text().starts_with("decode schema: ")) << refused.error().message();
}

}  // namespace
}  // namespace rerazuder::core::testing
