#include "core/src/changes/change_capture.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/src/database/table_handle.h"
#include "core/src/table/checkpoint.h"
#include "core/src/table/primary_key_rebuild.h"
#include "core/src/table/table_reads.h"
#include "core/src/table/visible_scan.h"
#include "core/src/wal/committed_transactions.h"
#include "core/src/table/table_runs.h"
#include "core/tests/catalog/catalog_test_support.h"
#include "core/tests/database/secure_table_fixture.h"
#include "core/tests/open/open_test_support.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace json = platform::json;
using database_test::CoreOptions;
using database_test::doc;
using database_test::docs_entry;
using database_test::kDocsTableId;
using database_test::MountedDocs;
using database_test::user;

Catalog docs_catalog(bool require_auth = false) {
    Catalog catalog;
    catalog.db_epoch = 0;
    catalog.tables = {docs_entry()};
    catalog.next_table_id = kDocsTableId + 1;
    catalog.security_version = 1;
    catalog.require_auth = require_auth;
    catalog.roles = {RoleEntry{"reader", {Permission::select("docs")}, 1}, RoleEntry{"writer", {Permission::all()}, 1}};
    catalog.users = {user(1, "alice", {"reader"}), user(2, "wendy", {"writer"}), user(3, "root", {}, true)};
    return catalog;
}

CoreOptions docs_options(bool require_auth = false) {
    CoreOptions options;
    options.catalog = docs_catalog(require_auth);
    return options;
}

std::string text_of(const json::JsonValue& value) { return json::to_json_string(value); }

std::uint64_t number(const json::JsonValue& value) {
    const json::JsonNumber* n = value.as_number();
    return n && n->as_u64() ? *n->as_u64() : UINT64_MAX;
}

const json::JsonValue& member(const json::JsonValue& object, std::string_view key) {
    static const json::JsonValue missing;
    const json::JsonValue* found = object.as_object() ? object.as_object()->find(key) : nullptr;
    return found ? *found : missing;
}

// A consumer's copy of the table: row id -> the JSON text of its cells.
class TableModel {
public:
    // Applies `event`; the cells a put replaces are kept as its before.
    void apply(const CdcEvent& event) {
        ASSERT_TRUE(event.data.has_value());
        if (event.op == "put" || event.op == "put_run") {
            const json::JsonValue& rows = event.op == "put" ? *event.data : member(*event.data, "rows");
            ASSERT_TRUE(rows.is_array());
            for (const json::JsonValue& row : *rows.as_array()) {
                const std::uint64_t id = number(member(row, "row_id"));
                if (auto old = rows_.find(id); old != rows_.end()) replaced_[id].push_back(old->second);
                rows_[id] = text_of(member(row, "columns"));
            }
        } else if (event.op == "delete") {
            for (const json::JsonValue& id : *member(*event.data, "row_ids").as_array()) rows_.erase(number(id));
        } else if (event.op == "truncate") {
            rows_.clear();
        } else {
            ADD_FAILURE() << "unknown op " << event.op;
        }
    }

    const std::map<std::uint64_t, std::string>& rows() const { return rows_; }
    // Per row id, the cells each update replaced, oldest first.
    const std::map<std::uint64_t, std::vector<std::string>>& replaced() const { return replaced_; }

private:
    std::map<std::uint64_t, std::string> rows_;
    std::map<std::uint64_t, std::vector<std::string>> replaced_;
};

std::map<std::uint64_t, std::string> visible_rows(const MountedDocs& docs) {
    std::map<std::uint64_t, std::string> out;
    auto rows = collect_visible_rows_now(*lock_table(docs.handle()).share(), kLatestStamp);
    EXPECT_TRUE(rows.has_value());
    if (!rows) return out;
    for (const Row& row : *rows) out[row.row_id.value] = text_of(member(*row.serialize(), "columns"));
    return out;
}

std::vector<std::string> ids_of(const CdcBatch& batch) {
    std::vector<std::string> ids;
    for (const CdcEvent& event : batch.events) ids.push_back(event.id);
    return ids;
}

std::vector<std::uint8_t> encoded_row(const Row& row) {
    platform::BinaryWriter writer(row.encoded_len());
    row.encode(writer);
    return writer.take();
}

// Appends `ops` and, unless `committed` is false, the commit marker naming
// `runs`, under a transaction id and epoch of the core, as a commit writes
// them; makes them durable and publishes the epoch. Returns the epoch.
std::uint64_t log_transaction(const DatabaseCore& core, std::vector<Op> ops, std::vector<AddedRun> runs = {},
                              bool committed = true) {
    const std::uint64_t txn_id = core.next_transaction_id().value();
    const std::uint64_t epoch = core.visibility()->reserve_epoch();
    std::uint64_t position = 0;
    {
        std::lock_guard lock(core.log()->mutex);
        for (Op& op : ops) position = core.log()->wal.append(txn_id, std::move(op)).value();
        if (committed) position = core.log()->wal.write_frame(txn_id, Op{Op::TxnCommit{epoch, std::move(runs)}}).value();
    }
    EXPECT_TRUE(core.sync_log(position).has_value());
    if (committed) {
        core.visibility()->mark_epoch_published(epoch);
    } else {
        core.visibility()->mark_epoch_abandoned(epoch);
    }
    return epoch;
}

AddedRun added_run(std::uint64_t table_id, RunId run_id, std::uint64_t row_count, std::uint64_t min_row_id,
                   std::uint64_t max_row_id) {
    AddedRun run;
    run.table_id = table_id;
    platform::store_le<RunId>(run.run_id, 0, run_id);
    run.row_count = row_count;
    run.min_row_id = min_row_id;
    run.max_row_id = max_row_id;
    return run;
}

class ChangeCaptureTest : public ::testing::Test {
protected:
    explicit ChangeCaptureTest(CoreOptions options = docs_options()) : docs_(std::move(options)) {}

    CdcBatch read(std::optional<std::string_view> since = std::nullopt) {
        auto batch = read_cdc_events(database_, since, scope_);
        EXPECT_TRUE(batch.has_value()) << batch.error().message();
        return batch ? std::move(*batch) : CdcBatch{};
    }
    Result<CdcBatch> try_read(std::optional<std::string_view> since) {
        return read_cdc_events(database_, since, scope_);
    }

    MountedDocs docs_;
    Database database_{docs_.shared(), std::nullopt, true};
    CancellationScope scope_ = new_cancellation_scope(std::nullopt);
};

TEST_F(ChangeCaptureTest, EventsOfInsertsUpdatesDeletesAndTruncatesRebuildTheTable) {
    const std::uint64_t e1 = docs_.commit({doc(1, "ann", "s1", 10), doc(2, "bob", "s2", 20), doc(3, "cy", "s3", 30)});
    // Row 2's update is its deletion and a put under a fresh id.
    const std::uint64_t e2 = docs_.commit({doc(4, "bob", "s2", 21), doc(5, "dee", "s4", 40)}, {2});
    const std::uint64_t e3 = docs_.commit({}, {1, 3});
    {
        TableLockGuard guard = lock_table(docs_.handle());
        TableEngine& table = table_engine_make_mut(guard);
        table.staged_writes().stage_truncate();
        ASSERT_TRUE(commit_staged_writes(table).has_value());
    }
    const std::uint64_t e5 = docs_.commit({doc(6, "eve", "s5", 50), doc(7, "fay", "s6", 60)});
    const std::uint64_t e6 = docs_.commit({doc(8, "fay", "s6", 61)}, {6, 7});

    const CdcBatch batch = read();
    EXPECT_FALSE(batch.history_incomplete);
    EXPECT_EQ(batch.oldest_epoch, e1);
    EXPECT_EQ(batch.highest_epoch, e6);
    const std::vector<std::string> expected_ids = {
        fmt::format("{}:0", e1), fmt::format("{}:0", e2), fmt::format("{}:1", e2), fmt::format("{}:0", e3),
        fmt::format("{}:0", e3 + 1),
        fmt::format("{}:0", e5), fmt::format("{}:0", e6), fmt::format("{}:1", e6)};
    EXPECT_EQ(ids_of(batch), expected_ids);
    std::vector<std::string> ops;
    for (const CdcEvent& event : batch.events) {
        ops.push_back(event.op);
        EXPECT_EQ(event.table_id, kDocsTableId);
        EXPECT_EQ(event.table, "docs");
        EXPECT_EQ(event.stream, "changes");
        EXPECT_TRUE(event.txn_id.has_value());
    }
    EXPECT_EQ(ops, (std::vector<std::string>{"put", "put", "delete", "delete", "truncate", "put", "put", "delete"}));
    EXPECT_EQ(text_of(*batch.events[4].data), "null");
    // The table's own commits log no before-images: the ids stand alone.
    EXPECT_EQ(text_of(*batch.events[2].data), R"({"row_ids":[2],"before":[]})");
    EXPECT_EQ(text_of(*batch.events[3].data), R"({"row_ids":[1,3],"before":[]})");
    EXPECT_EQ(number(member((*batch.events[0].data->as_array())[0], "committed_epoch")), e1);

    TableModel model;
    for (const CdcEvent& event : batch.events) model.apply(event);
    EXPECT_EQ(model.rows(), visible_rows(docs_));
    // No put lands on a row id the table already used.
    EXPECT_TRUE(model.replaced().empty());
}

TEST_F(ChangeCaptureTest, AResumedReadReturnsExactlyTheEventsAfterItsPosition) {
    docs_.commit({doc(1, "a", "s", 1)});
    const std::uint64_t two = docs_.commit({doc(2, "b", "s", 2)}, {1});
    docs_.commit({doc(3, "c", "s", 3)});
    const CdcBatch all = read();
    ASSERT_EQ(all.events.size(), 4u);
    for (std::size_t i = 0; i < all.events.size(); ++i) {
        SCOPED_TRACE(all.events[i].id);
        const CdcBatch rest = read(all.events[i].id);
        const std::vector<std::string> all_ids = ids_of(all);
        EXPECT_EQ(ids_of(rest), std::vector<std::string>(all_ids.begin() + static_cast<std::ptrdiff_t>(i) + 1, all_ids.end()));
    }
    // A position inside a transaction keeps the later event's index.
    const CdcBatch inside = read(fmt::format("{}:0", two));
    ASSERT_FALSE(inside.events.empty());
    EXPECT_EQ(inside.events[0].id, fmt::format("{}:1", two));
    EXPECT_EQ(inside.events[0].op, "delete");
    // A position past the published epochs is not missing history.
    const CdcBatch ahead = read("999:0");
    EXPECT_TRUE(ahead.events.empty());
    EXPECT_FALSE(ahead.history_incomplete);
}

TEST_F(ChangeCaptureTest, MalformedPositionsAreRefused) {
    struct Case {
        const char* since;
        const char* message;
    };
    const Case cases[] = {
        {"12", "invalid CDC event id 12; expected <epoch>:<index>"},
        {"x:1", "invalid CDC epoch: invalid digit found in string"},
        {":1", "invalid CDC epoch: cannot parse integer from empty string"},
        {"1:4294967296", "invalid CDC index: number too large to fit in target type"},
        {"1:-1", "invalid CDC index: invalid digit found in string"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.since);
        auto batch = try_read(c.since);
        ASSERT_FALSE(batch.has_value());
        EXPECT_EQ(batch.error().kind(), ErrorKind::InvalidArgument);
        EXPECT_NE(batch.error().message().find(c.message), std::string::npos) << batch.error().message();
    }
    auto plus = try_read("+1:+4294967295");
    EXPECT_TRUE(plus.has_value());
}

TEST_F(ChangeCaptureTest, DeletesCarryTheBeforeImagesTheirTransactionLogged) {
    Row one = doc(1, "ann", "s1", 10);
    one.committed_epoch = 3;
    Row three = doc(3, "cy", "s3", 30);
    three.committed_epoch = 4;
    Row stale = doc(3, "cy", "old", 1);
    const std::uint64_t epoch = log_transaction(
        docs_.core(), {Op{Op::BeforeImage{kDocsTableId, 1, encoded_row(one)}},
                       Op{Op::BeforeImage{kDocsTableId, 3, encoded_row(stale)}},
                       Op{Op::BeforeImage{kDocsTableId, 3, encoded_row(three)}},
                       Op{Op::Delete{kDocsTableId, {3, 2, 1}}}});
    // An uncommitted transaction's records form no events and lend no images.
    log_transaction(docs_.core(),
                    {Op{Op::BeforeImage{kDocsTableId, 2, encoded_row(doc(2, "x", "y", 0))}},
                     Op{Op::Delete{kDocsTableId, {2}}}},
                    {}, false);

    const CdcBatch batch = read();
    ASSERT_EQ(batch.events.size(), 1u);
    const CdcEvent& event = batch.events[0];
    EXPECT_EQ(event.id, fmt::format("{}:0", epoch));
    EXPECT_EQ(event.op, "delete");
    const json::JsonValue& data = *event.data;
    EXPECT_EQ(text_of(member(data, "row_ids")), "[3,2,1]");
    const json::JsonValue& before = member(data, "before");
    ASSERT_TRUE(before.is_array());
    ASSERT_EQ(before.as_array()->size(), 2u);
    EXPECT_EQ(text_of((*before.as_array())[0]), text_of(*three.serialize()));
    EXPECT_EQ(text_of((*before.as_array())[1]), text_of(*one.serialize()));
}

TEST_F(ChangeCaptureTest, SpilledChunksFormTheRowsOfTheRunTheirCommitAdded) {
    Row a = doc(7, "a", "s", 1);
    Row b = doc(8, "b", "s", 2);
    Row c = doc(9, "c", "s", 3);
    const RunId run_id = (RunId{1} << 64) + 5;  // past the 64-bit range
    const std::uint64_t epoch = log_transaction(
        docs_.core(),
        {Op{Op::SpilledRows{kDocsTableId, Row::encode_list(std::vector<Row>{a, b})}},
         Op{Op::Put{kDocsTableId, Row::encode_list(std::vector<Row>{doc(1, "p", "s", 0)})}},
         Op{Op::SpilledRows{kDocsTableId, Row::encode_list(std::vector<Row>{c})}}},
        {added_run(kDocsTableId, run_id, 3, 7, 9)});

    const CdcBatch batch = read();
    ASSERT_EQ(batch.events.size(), 2u);
    EXPECT_EQ(batch.events[0].op, "put");
    const CdcEvent& run = batch.events[1];
    EXPECT_EQ(run.op, "put_run");
    EXPECT_EQ(run.id, fmt::format("{}:1", epoch));
    EXPECT_EQ(text_of(member(*run.data, "run_id")), "\"18446744073709551621\"");
    EXPECT_EQ(number(member(*run.data, "row_count")), 3u);
    EXPECT_EQ(number(member(*run.data, "min_row_id")), 7u);
    EXPECT_EQ(number(member(*run.data, "max_row_id")), 9u);
    std::vector<Row> expected = {a, b, c};
    for (Row& row : expected) row.committed_epoch = epoch;
    EXPECT_EQ(text_of(member(*run.data, "rows")), text_of(*Row::serialize_list(expected)));

    // Resumed at the put, the run's event keeps its index.
    const CdcBatch rest = read(fmt::format("{}:0", epoch));
    EXPECT_EQ(ids_of(rest), std::vector<std::string>{fmt::format("{}:1", epoch)});
}

TEST_F(ChangeCaptureTest, ARunWithoutSpilledRowsIsReadFromItsFileOrReportedGone) {
    docs_.commit({doc(1, "a", "s", 1), doc(2, "b", "s", 2)});
    RunRef written;
    std::string run_path;
    {
        TableLockGuard guard = lock_table(docs_.handle());
        TableEngine& table = table_engine_make_mut(guard);
        table.set_flush_threshold(1);
        ASSERT_TRUE(checkpoint_table(table, *primary_key_index_maintenance()).has_value());
        ASSERT_EQ(table.files().run_refs.size(), 1u);
        written = table.files().run_refs[0];
        run_path = table_directory_path(table) + "/_runs/" + run_file_name(written.run_id);
    }
    const std::uint64_t epoch =
        log_transaction(docs_.core(), {}, {added_run(kDocsTableId, written.run_id, written.row_count, 1, 2)});
    const CdcBatch batch = read(fmt::format("{}:0", epoch - 1));
    ASSERT_EQ(batch.events.size(), 1u);
    EXPECT_EQ(batch.events[0].op, "put_run");
    const json::JsonValue& rows = member(*batch.events[0].data, "rows");
    ASSERT_TRUE(rows.is_array());
    ASSERT_EQ(rows.as_array()->size(), 2u);
    for (const json::JsonValue& row : *rows.as_array()) EXPECT_EQ(number(member(row, "committed_epoch")), epoch);

    // Compacted away: nothing after the position can be formed.
    std::filesystem::remove(run_path);
    const CdcBatch gone = read(fmt::format("{}:0", epoch - 1));
    EXPECT_TRUE(gone.history_incomplete);
    EXPECT_TRUE(gone.events.empty());
}

TEST_F(ChangeCaptureTest, EventsNameTheTableAsTheCatalogHoldsItNow) {
    log_transaction(docs_.core(), {Op{Op::Truncate{kDocsTableId}}, Op{Op::Truncate{77}}});
    Catalog renamed = docs_.core().catalog().snapshot();
    renamed.tables[0].name = "papers";
    renamed.tables[0].state = DroppedTable{5};
    docs_.core().catalog().install(std::move(renamed));
    const CdcBatch batch = read();
    ASSERT_EQ(batch.events.size(), 2u);
    EXPECT_EQ(batch.events[0].table, "papers");
    EXPECT_EQ(batch.events[1].table, "");
    EXPECT_EQ(batch.events[1].table_id, 77u);
}

TEST_F(ChangeCaptureTest, LimitsAndCancellationFailTheWholeRequest) {
    std::vector<Op> truncates;
    for (int i = 0; i < 100'001; ++i) truncates.push_back(Op{Op::Truncate{kDocsTableId}});
    log_transaction(docs_.core(), std::move(truncates));
    auto over = try_read(std::nullopt);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().kind(), ErrorKind::ResourceLimitExceeded);
    EXPECT_NE(over.error().message().find("CDC events"), std::string::npos) << over.error().message();
    EXPECT_NE(over.error().message().find("100001"), std::string::npos) << over.error().message();

    scope_.cancel();
    auto cancelled = try_read(std::nullopt);
    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().kind(), ErrorKind::Cancelled);
}

TEST(ChangeCaptureRecordTest, OversizedOrUndecodableRecordsFailTheRequest) {
    const std::vector<std::uint8_t> oversized(33'554'433, 0);
    const std::vector<std::uint8_t> garbage = {1, 2, 3};
    struct Case {
        const char* what;
        Op op;
        ErrorKind kind;
        const char* resource;
    };
    const Case cases[] = {
        {"inline rows", Op{Op::Put{kDocsTableId, oversized}}, ErrorKind::ResourceLimitExceeded, "CDC inline row bytes"},
        {"before-image", Op{Op::BeforeImage{kDocsTableId, 1, oversized}}, ErrorKind::ResourceLimitExceeded,
         "CDC before-image bytes"},
        {"spilled chunk", Op{Op::SpilledRows{kDocsTableId, oversized}}, ErrorKind::ResourceLimitExceeded,
         "CDC spilled row bytes"},
        {"undecodable rows", Op{Op::Put{kDocsTableId, garbage}}, ErrorKind::Serialization, ""},
        {"undecodable before-image", Op{Op::BeforeImage{kDocsTableId, 1, garbage}}, ErrorKind::Serialization, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MountedDocs docs(docs_options());
        const bool spilled = c.op.get_if<Op::SpilledRows>() != nullptr;
        log_transaction(docs.core(), {c.op}, spilled ? std::vector<AddedRun>{added_run(kDocsTableId, 1, 1, 1, 1)}
                                                     : std::vector<AddedRun>{});
        Database database(docs.shared(), std::nullopt, true);
        auto batch = read_cdc_events(database, std::nullopt, new_cancellation_scope(std::nullopt));
        ASSERT_FALSE(batch.has_value());
        EXPECT_EQ(batch.error().kind(), c.kind);
        EXPECT_NE(batch.error().message().find(c.resource), std::string::npos) << batch.error().message();
    }
}

class TrimmedLogTest : public ChangeCaptureTest {
protected:
    TrimmedLogTest() : ChangeCaptureTest(options()) {}
    static CoreOptions options() {
        CoreOptions options = docs_options();
        // A new segment at every sync with a frame in it.
        options.wal_options.rotate_frames = 1;
        return options;
    }
};

TEST_F(TrimmedLogTest, APositionTheTrimmedLogNoLongerCoversIsReportedIncomplete) {
    const std::uint64_t e1 = docs_.commit({doc(1, "a", "s", 1)});
    const std::uint64_t e2 = docs_.commit({doc(2, "b", "s", 2)});
    const std::uint64_t e3 = docs_.commit({doc(3, "c", "s", 3)});
    const std::uint64_t e4 = docs_.commit({doc(4, "d", "s", 4)});
    // The log's own trim: the segments before e3's first frame go.
    auto records = Wal::plan_recovery(docs_.core().root(), std::nullopt);
    ASSERT_TRUE(records.has_value());
    const CommitEpochs epochs = committed_epochs(*records);
    std::uint64_t e3_first = UINT64_MAX;
    for (const WalRecord& record : *records) {
        if (epochs.at(record.txn_id) == e3) e3_first = std::min(e3_first, record.sequence);
    }
    std::uint64_t trimmed = 0;
    {
        std::lock_guard lock(docs_.core().log()->mutex);
        auto removed = docs_.core().log()->wal.reclaim_segments(e3_first, 0);
        ASSERT_TRUE(removed.has_value()) << removed.error().message();
        trimmed = *removed;
    }
    ASSERT_GT(trimmed, 0u);

    const CdcBatch rest = read();
    ASSERT_TRUE(rest.oldest_epoch.has_value());
    EXPECT_GT(*rest.oldest_epoch, e1);
    EXPECT_FALSE(rest.history_incomplete);

    for (const std::string& since : {fmt::format("{}:0", e1), fmt::format("0:0"), fmt::format("{}:7", e2)}) {
        SCOPED_TRACE(since);
        const CdcBatch missing = read(since);
        EXPECT_TRUE(missing.history_incomplete);
        EXPECT_TRUE(missing.events.empty());
        EXPECT_EQ(missing.highest_epoch, e4);
    }
    const CdcBatch served = read(fmt::format("{}:0", e3));
    EXPECT_FALSE(served.history_incomplete);
    EXPECT_EQ(ids_of(served), std::vector<std::string>{fmt::format("{}:0", e4)});
}

class ChangeCaptureAuthTest : public ChangeCaptureTest {
protected:
    ChangeCaptureAuthTest() : ChangeCaptureTest(docs_options(true)) {}

    Result<CdcBatch> read_as(const char* name) {
        std::optional<Principal> principal;
        const Catalog catalog = docs_.core().catalog().snapshot();
        for (const UserEntry& entry : catalog.users) {
            if (name != nullptr && entry.username == name) principal = build_principal(entry, catalog.roles);
        }
        Database handle(docs_.shared(), principal, true);
        return read_cdc_events(handle, std::nullopt, scope_);
    }
};

TEST_F(ChangeCaptureAuthTest, OnlyAnAdministratorReadsTheChanges) {
    docs_.commit({doc(1, "a", "secret", 1)});
    struct Case {
        const char* user;
        const char* outcome;
    };
    const Case cases[] = {
        {nullptr, "AuthRequired"},
        {"alice", "PermissionDenied"},  // select on the table is not enough
        {"wendy", "PermissionDenied"},  // nor is every other right
        {"root", "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user ? c.user : "no principal");
        auto batch = read_as(c.user);
        EXPECT_EQ(batch ? std::string("ok") : std::string(error_kind_name(batch.error().kind())), c.outcome);
        if (batch) {
            EXPECT_EQ(batch->events.size(), 1u);
        }
    }
}

TEST(ChangeCaptureReopenTest, EpochsRecoveredAtOpenCountAsPublished) {
    constexpr std::uint64_t kTable = 3;
    open_test::ScratchRoot root;
    auto database = root.create();
    ASSERT_TRUE(database.has_value()) << database.error().message();
    open_test::add_live_table(**database, catalog_testing::live_table(kTable, "t", 0), nullptr);
    std::uint64_t last = 0;
    for (std::int64_t i = 1; i <= 3; ++i) {
        TableLockGuard guard = lock_table(*(*database)->core().mounted_tables().find(kTable));
        TableEngine& table = table_engine_make_mut(guard);
        Row row;
        row.row_id = RowId{static_cast<std::uint64_t>(i)};
        row.columns[1] = Value::int64(i);
        row.columns[2] = Value::int64(i);
        table.staged_writes().stage_row(std::move(row));
        last = commit_staged_writes(table).value();
    }
    open_test::close_or_fail(*database);

    auto reopened = root.open();
    ASSERT_TRUE(reopened.has_value()) << reopened.error().message();
    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    auto batch = read_cdc_events(**reopened, std::nullopt, scope);
    ASSERT_TRUE(batch.has_value()) << batch.error().message();
    EXPECT_EQ(batch->highest_epoch, last);
    ASSERT_EQ(batch->events.size(), 3u);
    EXPECT_EQ(batch->events.back().id, fmt::format("{}:0", last));
    EXPECT_EQ(batch->events.back().table, "t");
    open_test::close_or_fail(*reopened);
}

}  // namespace
}  // namespace rerazuder::core
