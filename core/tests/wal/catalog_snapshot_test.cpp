#include "core/src/wal/catalog_snapshot.h"

#include <gtest/gtest.h>

#include "core/tests/wal/wal_test_support.h"

namespace rerazuder::core {
namespace {

using wal_test::ScratchDir;

TEST(CatalogSnapshotTest, AppendsOneDdlRecordThatReadsBack) {
    ScratchDir dir;
    DurableDir root = dir.root();
    auto wal = Wal::create(root, 0, std::nullopt);
    ASSERT_TRUE(wal.has_value());

    ASSERT_TRUE(append_catalog_snapshot(*wal, 7, {'{', '}'}).has_value());
    ASSERT_TRUE(wal->append(7, Op{Op::TxnCommit{1, {}}}).has_value());
    ASSERT_TRUE(wal->sync().has_value());

    auto plan = Wal::plan_recovery(root, std::nullopt);
    ASSERT_TRUE(plan.has_value()) << plan.error().message();
    std::vector<DdlOp> ddl;
    for (const WalRecord& record : *plan) {
        if (const auto* d = record.op.get_if<Op::Ddl>()) ddl.push_back(d->op);
    }
    ASSERT_EQ(ddl.size(), 1u);
    EXPECT_EQ(ddl[0], (DdlOp{DdlOp::CatalogSnapshot{{'{', '}'}}}));
}

}  // namespace
}  // namespace rerazuder::core
