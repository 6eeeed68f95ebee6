#pragma once

// What the tests of commits that leave a table's manifest behind share: the
// stored manifest, the integrity check's findings, and a writer run in a
// child process that reports its table's counters and is then killed with
// SIGKILL, so that only the log holds its commits.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/src/maintenance/integrity_check.h"
#include "core/src/manifest/manifest.h"
#include "core/tests/child_process.h"
#include "core/tests/commit/pipeline_fixture.h"
#include "core/tests/manifest/manifest_files.h"

namespace rerazuder::core::pipeline_test {

// What the writer's table held in memory just before it was killed.
struct TableCounters {
    std::uint64_t next_row_id = 0;
    std::uint64_t row_count = 0;
    // 0 while the table's AUTO_INCREMENT is not seeded.
    std::uint64_t next_auto_increment = 0;
    std::uint64_t last_epoch = 0;
};

inline TableCounters counters_of(const Database& database, std::uint64_t table_id) {
    const TableLockGuard guard = lock_table(*database.core().mounted_tables().find(table_id));
    const TableEngine& table = guard.table();
    const std::uint64_t next_auto_increment =
        table.keys().auto_increment.state == AutoIncState::Seeded ? static_cast<std::uint64_t>(table.keys().auto_increment.next) : 0;
    return TableCounters{table.memory().next_row_id, table.counters().row_count, next_auto_increment, database.core().data_version()};
}

class KilledWriterFixture : public PipelineFixture {
protected:
    std::string manifest_path(std::uint64_t table_id) const {
        return "tables/" + std::to_string(table_id) + "/" + kManifestFileName;
    }

    Manifest stored_manifest(std::uint64_t table_id) const {
        auto manifest = testing::load_manifest_at(root_.dir().at("tables/" + std::to_string(table_id)), std::nullopt);
        EXPECT_TRUE(manifest.has_value()) << manifest.error().message();
        return manifest.value_or(Manifest{});
    }

    std::vector<IntegrityFinding> findings() const {
        auto found = check_database(core(), nullptr);
        EXPECT_TRUE(found.has_value()) << found.error().message();
        return found.value_or(std::vector<IntegrityFinding>{});
    }

    // Checks that nothing but the log holds the killed writer's commits (the
    // table's manifest is still the one it was created with), then opens
    // the root again in this process.
    void open_after_kill(std::uint64_t table_id, const TableCounters& before_crash) {
        const Manifest lagging = stored_manifest(table_id);
        EXPECT_LT(lagging.current_epoch, before_crash.last_epoch);
        EXPECT_LT(lagging.next_row_id, before_crash.next_row_id);
        EXPECT_EQ(lagging.flushed_epoch, 0u);
        auto opened = root_.open();
        ASSERT_TRUE(opened.has_value()) << opened.error().message();
        database_ = *opened;
    }

    // Drops this process's database (without a close, whose checkpoint would
    // flush the table), runs `write` on the root opened in a
    // child process, which reports the counters of `table_id` and is killed;
    // returns those counters. A child that fails ends with an exit status
    // instead, and the test fails.
    TableCounters run_killed_writer(std::uint64_t table_id,
                                    const std::function<bool(const std::shared_ptr<Database>&)>& write) {
        database_.reset();
        const testing::ChildEnd end = testing::run_in_child([&](int report_fd) {
            auto opened = root_.open();
            if (!opened || !write(*opened)) ::_exit(2);
            testing::report(report_fd, counters_of(**opened, table_id));
            ::raise(SIGKILL);
            ::_exit(4);
        });
        EXPECT_TRUE(end.killed()) << "child status " << end.status;
        const std::vector<TableCounters> reported = end.reports<TableCounters>();
        EXPECT_EQ(reported.size(), 1u);
        return reported.empty() ? TableCounters{} : reported[0];
    }
};

}  // namespace rerazuder::core::pipeline_test
