#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/src/commit/write_set_locks.h"
#include "core/src/database/table_lookup.h"
#include "core/src/memtable/memtable.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/tests/database/database_test_support.h"
#include "core/tests/support/column_fixture.h"
#include "core/tests/table/table_fixture.h"

namespace rerazuder::core {
namespace {

constexpr std::uint64_t kParent = 1;
constexpr std::uint64_t kChild = 2;
constexpr std::uint64_t kCounter = 3;

ColumnDef column(std::uint16_t id, std::string name, std::uint32_t flags = 0) {
    return testing::test_column(id, std::move(name), TypeId(TypeKind::Int64), flags);
}

CatalogEntry entry(std::uint64_t id, std::string name, Schema schema) {
    CatalogEntry out;
    out.table_id = id;
    out.name = std::move(name);
    out.schema = std::move(schema);
    return out;
}

// parent (k primary key, v); child (id primary key, parent_k referencing
// parent.k); counter (id AUTO_INCREMENT, v).
Catalog family_catalog() {
    Schema child;
    child.columns = {column(1, "id", ColumnFlags::kPrimaryKey), column(2, "parent_k", ColumnFlags::kNullable)};
    child.constraints.foreign_keys = {ForeignKey{1, "to_parent", {2}, "parent", {1}}};
    Schema counter;
    counter.columns = {column(1, "id", ColumnFlags::kAutoIncrement), column(2, "v")};
    Catalog catalog;
    catalog.tables = {entry(kParent, "parent", testing::two_int_schema(true)), entry(kChild, "child", child),
                      entry(kCounter, "counter", counter)};
    return catalog;
}

const types::HlcTimestamp kCommitTs{1, 0, 0};

// A core whose parent table holds rows 10 and 20 (k = 10 and 20), committed
// at epoch 1, the visible epoch.
class FamilyCore {
public:
    FamilyCore() : scratch_(options()) {
        TableEngine parent = make_table_engine(kParent, "parent", testing::two_int_schema(true));
        for (const std::uint64_t row : {10u, 20u}) {
            parent.place_in_memtable(testing::version_of(testing::V{row, 1, 0, kCommitTs}));
        }
        (void)mount_on_core(core(), std::move(parent));
        (void)mount_on_core(core(), make_table_engine(kChild, "child", family_catalog().tables[1].schema));
        (void)mount_on_core(core(), make_table_engine(kCounter, "counter", family_catalog().tables[2].schema));
    }

    DatabaseCore& core() const { return scratch_.core(); }
    static SnapshotStamp snapshot() { return SnapshotStamp{kCommitTs, 1}; }

    std::vector<WriteKeyLock> locks_of(const std::vector<StagedWrite>& writes) const {
        auto locks = write_key_locks(core(), writes, snapshot(), nullptr);
        EXPECT_TRUE(locks.has_value()) << locks.error().message();
        return locks.value_or(std::vector<WriteKeyLock>{});
    }

private:
    static database_test::CoreOptions options() {
        database_test::CoreOptions out;
        out.catalog = family_catalog();
        out.visible_epoch = 1;
        out.visible_epoch_timestamp = kCommitTs;
        return out;
    }

    database_test::ScratchCore scratch_;
};

std::vector<std::uint8_t> with_prefix(std::string prefix, const std::vector<std::uint8_t>& key) {
    std::vector<std::uint8_t> out(prefix.begin(), prefix.end());
    out.insert(out.end(), key.begin(), key.end());
    return out;
}

std::vector<std::uint8_t> pk_key(std::int64_t value) { return with_prefix("pk:", value_key_bytes(Value::int64(value))); }

std::vector<std::uint8_t> parent_key(std::int64_t k) {
    return with_prefix("fk1:", *encode_column_key(std::vector<std::uint16_t>{1}, ColumnMap{{1, Value::int64(k)}}));
}

StagedWrite child_insert(std::int64_t id, Value parent_k) {
    return {kChild, staged_op::Insert{{{1, Value::int64(id)}, {2, std::move(parent_k)}}}};
}

StagedWrite parent_update(std::uint64_t row, std::int64_t new_k) {
    return {kParent, staged_op::Update{{{1, Value::int64(new_k)}, {2, Value::int64(0)}}, {1, 2}, row}};
}

TEST(WriteSetLocksTest, KeysAreSortedTakenOnceAndExclusiveWhereAnyWriteNeedsIt) {
    FamilyCore family;
    const std::vector<StagedWrite> writes = {child_insert(7, Value::int64(20)), child_insert(3, Value::int64(10)),
                                             child_insert(7, Value::int64(10)), {kParent, staged_op::Delete{20}}};
    const std::vector<WriteKeyLock> expected = {
        {kParent, parent_key(10), false, true},
        {kParent, parent_key(20), true, true},
        {kChild, pk_key(3), true, false},
        {kChild, pk_key(7), true, false},
    };
    EXPECT_EQ(family.locks_of(writes), expected);
}

// A parent key removed by one transaction and relied upon by another's child
// row is one lock target, exclusive for the remover and shared for the
// child: the two cannot both hold it, so no child is committed against a
// parent being deleted under snapshot isolation.
TEST(WriteSetLocksTest, ParentRemovalAndChildReferenceMeetOnOneKey) {
    FamilyCore family;
    struct Case {
        const char* name;
        std::vector<StagedWrite> writes;
        std::vector<WriteKeyLock> expected;
    };
    const Case cases[] = {
        {"parent delete", {{kParent, staged_op::Delete{10}}}, {{kParent, parent_key(10), true, true}}},
        {"parent key update", {parent_update(10, 11)}, {{kParent, parent_key(10), true, true}, {kParent, pk_key(11), true, false}}},
        {"parent update keeping its key", {parent_update(10, 10)}, {{kParent, pk_key(10), true, false}}},
        {"delete of a row not visible", {{kParent, staged_op::Delete{99}}}, {}},
        {"child insert", {child_insert(1, Value::int64(10))},
         {{kParent, parent_key(10), false, true}, {kChild, pk_key(1), true, false}}},
        {"child without a parent", {child_insert(1, Value::null())}, {{kChild, pk_key(1), true, false}}},
    };
    for (const Case& c : cases) EXPECT_EQ(family.locks_of(c.writes), c.expected) << c.name;

    auto& locks = *family.core().lock_manager();
    ASSERT_TRUE(lock_unique_keys(family.core(), 1, std::vector<StagedWrite>{{kParent, staged_op::Delete{10}}},
                                 FamilyCore::snapshot(), nullptr)
                    .has_value());
    const CancellationScope gave_up = new_cancellation_scope(std::nullopt);
    gave_up.cancel();
    auto child = lock_unique_keys(family.core(), 2, std::vector<StagedWrite>{child_insert(1, Value::int64(10))},
                                  FamilyCore::snapshot(), &gave_up);
    ASSERT_FALSE(child.has_value());
    EXPECT_EQ(child.error().kind(), ErrorKind::Cancelled);
    locks.release_transaction_locks(1);
    locks.release_transaction_locks(2);
    EXPECT_TRUE(locks.idle());
}

// A committer queued behind another's key lock holds no catalog lock, so a
// catalog change completes while it waits.
TEST(WriteSetLocksTest, ACommitterWaitingForAKeyLockDoesNotHoldUpACatalogChange) {
    FamilyCore family;
    LockManager& locks = *family.core().lock_manager();
    const std::vector<StagedWrite> writes = {child_insert(5, Value::null())};
    ASSERT_TRUE(lock_unique_keys(family.core(), 1, writes, FamilyCore::snapshot(), nullptr).has_value());

    Result<std::vector<WriteKeyLock>> waited = {};
    std::thread second([&] { waited = lock_unique_keys(family.core(), 2, writes, FamilyCore::snapshot(), nullptr); });
    while (locks.waiting_count() == 0) std::this_thread::yield();

    Catalog changed = family_catalog();
    changed.db_epoch = 2;
    family.core().catalog().install(std::move(changed));
    EXPECT_EQ(family.core().catalog().snapshot().db_epoch, 2u);

    locks.release_transaction_locks(1);
    second.join();
    EXPECT_TRUE(waited.has_value()) << waited.error().message();
    locks.release_transaction_locks(2);
}

std::optional<std::int64_t> id_of(const StagedWrite& write) {
    for (const Cell& cell : std::get<staged_op::Insert>(write.op).cells) {
        if (cell.column_id == 1 && cell.value.kind() == ValueKind::Int64) return cell.value.as_int64();
    }
    return std::nullopt;
}

TEST(WriteSetLocksTest, AutoIncrementValuesAreHandedOutUnderTheTablesSequenceBarrier) {
    FamilyCore family;
    std::vector<StagedWrite> writes = {
        {kCounter, staged_op::Insert{{{2, Value::int64(1)}}}},
        {kCounter, staged_op::Insert{{{1, Value::null()}, {2, Value::int64(2)}}}},
        {kCounter, staged_op::Insert{{{1, Value::int64(40)}, {2, Value::int64(3)}}}},
        child_insert(1, Value::null()),
    };
    ASSERT_TRUE(assign_auto_increment_values(family.core(), 1, writes, nullptr).has_value());
    EXPECT_EQ(id_of(writes[0]), 1);
    EXPECT_EQ(id_of(writes[1]), 2);
    EXPECT_EQ(id_of(writes[2]), 40);
    // The second pass after the triggers fills only what is still missing.
    writes.push_back({kCounter, staged_op::Insert{{{2, Value::int64(4)}}}});
    ASSERT_TRUE(assign_auto_increment_values(family.core(), 1, writes, nullptr).has_value());
    EXPECT_EQ(id_of(writes[1]), 2);
    EXPECT_EQ(id_of(writes[4]), 41);

    // Another committer of the table waits for the barrier until the first
    // transaction ends.
    LockManager& locks = *family.core().lock_manager();
    const LockTarget barrier = lock_target::Barrier{"sequence:auto_inc:3"};
    const CancellationScope gave_up = new_cancellation_scope(std::nullopt);
    gave_up.cancel();
    auto queued = acquire_transaction_lock(locks, 2, barrier, true, &gave_up);
    ASSERT_FALSE(queued.has_value());
    EXPECT_EQ(queued.error().kind(), ErrorKind::Cancelled);
    locks.release_transaction_locks(1);
    EXPECT_TRUE(acquire_transaction_lock(locks, 2, barrier, true).has_value());
    locks.release_transaction_locks(2);
}

// A write set with more keys on a table than the threshold takes the
// table's key space exclusively and none of its keys: a committer of one key
// of that table waits for it, one of another table does not.
TEST(WriteSetLocksTest, ABulkWriteSetLocksItsTablesKeySpaceInsteadOfEachKey) {
    FamilyCore family;
    LockManager& locks = *family.core().lock_manager();
    std::vector<StagedWrite> bulk;
    for (std::int64_t id = 1; id <= static_cast<std::int64_t>(kKeySpaceLockThreshold) + 1; ++id) {
        bulk.push_back(child_insert(id, Value::null()));
    }
    auto taken = lock_unique_keys(family.core(), 1, bulk, FamilyCore::snapshot(), nullptr);
    ASSERT_TRUE(taken.has_value()) << taken.error().message();
    // Its own keys are not even built.
    EXPECT_TRUE(taken->empty());

    // No key lock of its own: the key is free in the lock manager itself.
    ASSERT_TRUE(acquire_transaction_lock(locks, 2, lock_target::Key{kChild, pk_key(3)}, true).has_value());
    locks.release_transaction_locks(2);
    // Another table's keys are not covered.
    const std::vector<StagedWrite> parent_insert = {{kParent, staged_op::Insert{{{1, Value::int64(30)}}}}};
    ASSERT_TRUE(lock_unique_keys(family.core(), 3, parent_insert, FamilyCore::snapshot(), nullptr).has_value());
    locks.release_transaction_locks(3);

    // A committer of one child key, even one the bulk does not write,
    // queues behind the key space until the bulk ends.
    Result<std::vector<WriteKeyLock>> waited = {};
    std::thread single([&] {
        waited = lock_unique_keys(family.core(), 4, std::vector<StagedWrite>{child_insert(500, Value::null())},
                                  FamilyCore::snapshot(), nullptr);
    });
    while (locks.waiting_count() == 0) std::this_thread::yield();
    locks.release_transaction_locks(1);
    single.join();
    EXPECT_TRUE(waited.has_value()) << waited.error().message();

    // And a bulk committer queues behind that single committer's shared hold.
    Result<std::vector<WriteKeyLock>> bulk_waited = {};
    std::thread second_bulk([&] { bulk_waited = lock_unique_keys(family.core(), 5, bulk, FamilyCore::snapshot(), nullptr); });
    while (locks.waiting_count() == 0) std::this_thread::yield();
    locks.release_transaction_locks(4);
    second_bulk.join();
    EXPECT_TRUE(bulk_waited.has_value()) << bulk_waited.error().message();
    locks.release_transaction_locks(5);
    EXPECT_TRUE(locks.idle());
}

// Locked whole, a table's parent keys are still built and returned: a
// removed one and a referenced one both become conflict keys.
TEST(WriteSetLocksTest, ABulkWriteSetStillReturnsItsParentKeys) {
    FamilyCore family;
    std::vector<StagedWrite> bulk = {{kParent, staged_op::Delete{10}}};
    for (std::int64_t k = 100; k < 100 + static_cast<std::int64_t>(kKeySpaceLockThreshold); ++k) {
        bulk.push_back({kParent, staged_op::Insert{{{1, Value::int64(k)}, {2, Value::int64(0)}}}});
    }
    for (std::int64_t id = 1; id <= static_cast<std::int64_t>(kKeySpaceLockThreshold) + 1; ++id) {
        bulk.push_back(child_insert(id, Value::int64(20)));
    }
    auto taken = lock_unique_keys(family.core(), 1, bulk, FamilyCore::snapshot(), nullptr);
    ASSERT_TRUE(taken.has_value()) << taken.error().message();
    const std::vector<WriteKeyLock> expected = {{kParent, parent_key(10), true, true},
                                                {kParent, parent_key(20), false, true}};
    EXPECT_EQ(*taken, expected);
    family.core().lock_manager()->release_transaction_locks(1);
    EXPECT_TRUE(family.core().lock_manager()->idle());
}

// Writes to a table locked whole interleaved with writes to another: each
// write keeps its own table's rule wherever it stands, so only the other
// table's keys are built.
TEST(WriteSetLocksTest, InterleavedTablesKeepTheirOwnKeyRules) {
    FamilyCore family;
    const auto bulk_rows = static_cast<std::int64_t>(kKeySpaceLockThreshold) + 1;
    std::vector<StagedWrite> writes;
    for (std::int64_t id = 1; id <= bulk_rows; ++id) {
        if (id == 2 || id == 3 || id == bulk_rows) {
            writes.push_back({kParent, staged_op::Insert{{{1, Value::int64(30 + id)}}}});
        }
        writes.push_back(child_insert(id, Value::null()));
    }
    auto taken = lock_unique_keys(family.core(), 1, writes, FamilyCore::snapshot(), nullptr);
    ASSERT_TRUE(taken.has_value()) << taken.error().message();
    std::vector<std::vector<std::uint8_t>> parent_keys;
    for (const WriteKeyLock& lock : *taken) {
        EXPECT_EQ(lock.table_id, kParent);
        EXPECT_TRUE(lock.exclusive);
        parent_keys.push_back(lock.key);
    }
    EXPECT_EQ(parent_keys, (std::vector<std::vector<std::uint8_t>>{pk_key(32), pk_key(33), pk_key(30 + bulk_rows)}));
    family.core().lock_manager()->release_transaction_locks(1);
}

TEST(WriteSetLocksTest, AWriteSetWithoutKeysOrCountersTakesNoLock) {
    FamilyCore family;
    std::vector<StagedWrite> writes = {{kChild, staged_op::Truncate{}}, {kChild, staged_op::Delete{4}}};
    ASSERT_TRUE(assign_auto_increment_values(family.core(), 1, writes, nullptr).has_value());
    ASSERT_TRUE(lock_unique_keys(family.core(), 1, writes, FamilyCore::snapshot(), nullptr).has_value());
    EXPECT_TRUE(family.core().lock_manager()->idle());
}

}  // namespace
}  // namespace rerazuder::core
