#pragma once

// The commit pipeline's database with what the tests of external-table
// state and materialized-view entries at commit share: external tables
// registered through the catalog, the log's records of the last commit, the
// files of a table's state directory, and a fault point that runs an action
// once.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/commit/commit_pipeline.h"
#include "core/src/ddl/table_creation.h"
#include "core/src/wal/wal.h"
#include "core/tests/commit/pipeline_fixture.h"
#include "fault/include/fault_points.h"
#include "fault/include/testing.h"
#include "platform/include/json.h"

namespace rerazuder::core::pipeline_test {

// Runs `action` the first time `point` is reached.
inline void on_point(const std::string& point, std::function<void()> action) {
    auto callback = std::make_shared<const std::function<void(std::string_view)>>(
        [action = std::move(action)](std::string_view) { action(); });
    fault::testing::arm(point, fault::CallbackAction{callback}, 1);
}

class CatalogObjectsFixture : public PipelineFixture {
protected:
    // Registers the external table `name`.
    void register_external(const std::string& name) {
        auto parsed = platform::json::parse_json(R"({"name":")" + name +
                                                 R"(","module":"csv","args":[],"declared_schema":null,)"
                                                 R"("hidden_columns":[],"options":{},"capabilities":null,)"
                                                 R"("created_epoch":0})");
        ASSERT_TRUE(parsed.has_value());
        ExternalTableEntry entry;
        entry.value = std::move(*parsed);
        auto registered = create_external_table(*database_, std::move(entry));
        ASSERT_TRUE(registered.has_value()) << registered.error().message();
    }

    // Every record of the log.
    std::vector<WalRecord> log() const {
        auto records = Wal::plan_recovery(core().root(), std::nullopt);
        EXPECT_TRUE(records.has_value()) << records.error().message();
        return records ? *records : std::vector<WalRecord>{};
    }

    // The operations of the log's last transaction, in order.
    std::vector<Op> last_commit_ops() const {
        const std::vector<WalRecord> records = log();
        std::vector<Op> out;
        if (records.empty()) return out;
        for (const WalRecord& record : records) {
            if (record.txn_id == records.back().txn_id) out.push_back(record.op);
        }
        return out;
    }

    // The names in the state directory of `name`; none when it is missing.
    std::vector<std::string> state_files(const std::string& name) const {
        const std::string dir = "_vtab/" + name;
        return root_.dir().has(dir) ? root_.dir().names(dir) : std::vector<std::string>{};
    }

    std::string state_of(const std::string& name) const { return root_.dir().read("_vtab/" + name + "/state.json"); }

    // An execution whose hook, just before the commit point, removes the file
    // `txn` staged for the external table `name`, so its publication after
    // the commit point fails.
    CommitExecution losing_staged_state(const CoreTransaction& txn, const std::string& name) {
        const std::string staged = fmt::format("_vtab/{}/state.json.{}.tmp", name, *txn.txn_id);
        CommitExecution execution;
        execution.durable_write_hook = [this, staged]() -> Result<void> {
            std::filesystem::remove(root_.dir().at(staged));
            return {};
        };
        return execution;
    }

    fault::testing::InjectionScope injection_;
};

}  // namespace rerazuder::core::pipeline_test
