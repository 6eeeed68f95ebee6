#pragma once

// A scratch database root handed to the open through a lease double: it pins
// the root as a registered lease would and records whether the open released
// it and whether its confirmation is to be refused.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/src/open/database_assembly.h"
#include "core/src/open/open_front_ends.h"
#include "core/src/open/root_lease.h"
#include "core/tests/durable_file/scratch_dir.h"

namespace rerazuder::core::open_test {

struct LeaseRecord {
    bool released = false;
    bool refuse_confirm = false;
};

class PinnedLease final : public RootLease {
public:
    PinnedLease(std::shared_ptr<const DurableDir> root, std::shared_ptr<LeaseRecord> record)
        : root_(std::move(root)), record_(std::move(record)) {}
    ~PinnedLease() override { record_->released = true; }

    std::shared_ptr<const DurableDir> pinned_root() const override { return root_; }
    Result<void> confirm() const override {
        if (record_->refuse_confirm) {
            return fail(Error::conflict("database-open reservation changed during initialization"));
        }
        return {};
    }

private:
    std::shared_ptr<const DurableDir> root_;
    std::shared_ptr<LeaseRecord> record_;
};

// A root with _meta, as the callers leave it before they call a front end.
class ScratchRoot {
public:
    ScratchRoot() { dir_.mkdirs("_meta"); }

    // A fresh lease on the root; `record` tells what became of it.
    RootLeasePtr lease() {
        record_ = std::make_shared<LeaseRecord>();
        DurableDir root = dir_.root();
        root.sync = false;
        return std::make_unique<PinnedLease>(std::make_shared<const DurableDir>(std::move(root)), record_);
    }
    LeaseRecord& record() const { return *record_; }

    const std::string& path() const { return dir_.path(); }
    const testing::ScratchDir& dir() const { return dir_; }

    Result<std::shared_ptr<Database>> create(RootKeyCell key = nullptr) {
        return create_database(path(), std::move(key), lease(), StandaloneMode{});
    }
    Result<std::shared_ptr<Database>> open(RootKeyCell key = nullptr) {
        return open_database(path(), std::move(key), lease(), kDefaultMemoryBudget, kDefaultSpillBudget,
                             std::nullopt);
    }

private:
    testing::ScratchDir dir_;
    std::shared_ptr<LeaseRecord> record_ = std::make_shared<LeaseRecord>();
};

inline RootKeyCell test_key(std::uint8_t fill) {
    std::array<std::uint8_t, kKeySize> bytes{};
    bytes.fill(fill);
    return std::make_shared<const SecretKey>(KeyView(bytes));
}

// Closes `database`, failing the test when the close is refused.
inline void close_or_fail(std::shared_ptr<Database>& database) {
    auto closed = close_database(database);
    ASSERT_TRUE(closed.has_value()) << closed.error().message();
}

}  // namespace rerazuder::core::open_test
