#include "core/src/wal/catalog_snapshot.h"

#include <gtest/gtest.h>

#include "core/tests/wal/wal_test_support.h"

namespace rerazuder::core {
namespace snapshot_test {

// A stand-in catalog whose encoder can be told to fail.
struct FakeCatalog {
    std::vector<uint8_t> json;
    bool fail = false;
};

Result<std::vector<uint8_t>> encode_catalog_envelope(const FakeCatalog& catalog) {
    if (catalog.fail) return tl::unexpected(Error::invalid_argument("catalog too deep"));
    return catalog.json;
}

}  // namespace snapshot_test

namespace {

using wal_test::ScratchDir;

TEST(CatalogSnapshotTest, AppendsOneDdlRecordOrNothing) {
    ScratchDir dir;
    DurableDir root = dir.root();
    auto wal = Wal::create(root, 0, std::nullopt);
    ASSERT_TRUE(wal.has_value());

    snapshot_test::FakeCatalog broken{{}, true};
    auto refused = append_catalog_snapshot(*wal, 7, broken);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "invalid argument: catalog too deep");

    snapshot_test::FakeCatalog catalog{{'{', '}'}, false};
    ASSERT_TRUE(append_catalog_snapshot(*wal, 7, catalog).has_value());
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
