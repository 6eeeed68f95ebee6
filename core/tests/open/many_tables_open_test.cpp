// Opens of a database with more tables than the open plans and mounts one
// after another: every table comes back with its own rows, and of several
// damaged tables the first in catalog order is the one reported.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/src/durable_file/table_fan_out.h"
#include "core/tests/maintenance/maintenance_fixture.h"

namespace rerazuder::core {
namespace {

using maintenance_test::MaintenanceDatabase;

// Enough tables for the open to spread them over its threads.
constexpr std::size_t kTables = kTableFanOutTables + 5;

std::string table_name(std::size_t i) { return fmt::format("t{}", i); }

// Tables t0.. with rows k = 1..3 (v = (i + 1) * k), written out as runs, and
// in every other table rows 4..5 left in the log alone. Returns the ids.
std::vector<std::uint64_t> add_tables(MaintenanceDatabase& db) {
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < kTables; ++i) {
        ids.push_back(db.add_table(table_name(i)));
        const auto factor = static_cast<std::int64_t>(i + 1);
        db.commit_rows(table_name(i), 1, 3, factor);
        db.flush(table_name(i));
        if (i % 2 == 0) db.commit_rows(table_name(i), 4, 5, factor, 4);
    }
    return ids;
}

std::map<std::int64_t, std::int64_t> expected_rows_of(std::size_t i) {
    std::map<std::int64_t, std::int64_t> out;
    const std::int64_t last = i % 2 == 0 ? 5 : 3;
    for (std::int64_t k = 1; k <= last; ++k) out[k] = static_cast<std::int64_t>(i + 1) * k;
    return out;
}

TEST(ManyTablesOpen, EveryTableComesBackWithItsOwnRows) {
    MaintenanceDatabase db;
    add_tables(db);
    for (int reopen = 0; reopen < 2; ++reopen) {
        SCOPED_TRACE(reopen == 0 ? "after a crash" : "after a second crash");
        db.crash_and_reopen();
        for (std::size_t i = 0; i < kTables; ++i) EXPECT_EQ(db.rows(table_name(i)), expected_rows_of(i)) << i;
    }
}

// The mount takes the manifests and schemas the open's check and planning
// read: the tables it builds from them must take new writes, flushes and
// deletions that the next open finds again.
TEST(ManyTablesOpen, TablesMountedFromWhatTheOpenReadTakeNewWrites) {
    MaintenanceDatabase db;
    add_tables(db);
    db.crash_and_reopen();
    for (std::size_t i = 0; i < kTables; ++i) {
        const auto factor = static_cast<std::int64_t>(i + 1);
        db.commit_rows(table_name(i), 6, 7, factor, 6);
        db.delete_rows(table_name(i), {1});
        db.flush(table_name(i));
    }
    for (int reopen = 0; reopen < 2; ++reopen) {
        SCOPED_TRACE(reopen == 0 ? "after a crash" : "after a second crash");
        db.crash_and_reopen();
        for (std::size_t i = 0; i < kTables; ++i) {
            std::map<std::int64_t, std::int64_t> expected = expected_rows_of(i);
            expected.erase(1);
            for (std::int64_t k = 6; k <= 7; ++k) expected[k] = static_cast<std::int64_t>(i + 1) * k;
            EXPECT_EQ(db.rows(table_name(i)), expected) << i;
        }
    }
}

TEST(ManyTablesOpen, TheFirstDamagedTableInCatalogOrderIsReported) {
    struct Case {
        std::string name;
        // The file of a table's directory to damage, by how its name ends.
        std::string ends_with;
        bool remove;
    };
    // Each refused by another step of the open: the storage check (manifest,
    // schema file), the planning (a run the manifest lists).
    const std::vector<Case> cases = {
        {"garbage manifest", "/_mf", false},
        {"garbage schema file", "/schema.json", false},
        {"missing run", ".sr", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MaintenanceDatabase db;
        const std::vector<std::uint64_t> ids = add_tables(db);
        db.close();
        const auto file_of = [&](std::size_t i) {
            const std::string dir = db.root().dir().at(fmt::format("tables/{}", ids[i]));
            for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
                if (entry.is_regular_file() && entry.path().string().ends_with(c.ends_with)) return entry.path();
            }
            return std::filesystem::path();
        };
        // The later table's damage is what a walk from the back would meet
        // first.
        const std::filesystem::path first = file_of(4);
        const std::filesystem::path later = file_of(kTables - 2);
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(later.empty());
        for (const std::filesystem::path& file : {first, later}) {
            if (c.remove) {
                std::filesystem::remove(file);
            } else {
                std::filesystem::resize_file(file, 0);
                std::filesystem::resize_file(file, 64);
            }
        }
        for (int attempt = 0; attempt < 3; ++attempt) {
            auto opened = db.root().open();
            ASSERT_FALSE(opened.has_value());
            ASSERT_NE(opened.error().damage(), nullptr) << opened.error().debug();
            EXPECT_EQ(opened.error().damage()->path, first.string()) << "attempt " << attempt;
            EXPECT_TRUE(db.root().is_free());
        }
    }
}

}  // namespace
}  // namespace rerazuder::core
