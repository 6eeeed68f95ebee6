#include "core/src/maintenance/integrity_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/src/durable_file/directories.h"
#include "core/src/manifest/manifest.h"
#include "core/src/sorted_run/sorted_run.h"
#include "core/src/table/table_engine.h"
#include "core/tests/open/open_test_support.h"
#include "core/tests/sorted_run/run_test_support.h"
#include "core/tests/table/table_fixture.h"
#include "core/tests/manifest/manifest_files.h"
#include "platform/include/json.h"

namespace rerazuder::core {
namespace {

namespace fs = std::filesystem;
using open_test::ScratchRoot;

// A created database with one live table "t" whose manifest lists run 1
// (two rows) in its `_runs` directory; encrypted with `key`, the table is
// left as created, without runs.
class SmallDatabase {
public:
    explicit SmallDatabase(RootKeyCell key = nullptr) : key_(std::move(key)) {
        auto created = root_.create(key_);
        if (!created) {
            ADD_FAILURE() << created.error().message();
            return;
        }
        database_ = std::move(*created);
        table_id_ = add_table("t");
        if (key_) return;
        write_run(1, 2);
        rewrite_manifest([](Manifest& manifest) {
            manifest.runs.push_back(RunRef{1, 0, 1, 2});
            manifest.next_row_id = 3;
            manifest.row_count = 2;
        });
    }
    ~SmallDatabase() {
        // The log may have been damaged on purpose: the close may refuse.
        if (database_) (void)close_database(database_);
    }
    SmallDatabase(const SmallDatabase&) = delete;
    SmallDatabase& operator=(const SmallDatabase&) = delete;

    uint64_t add_table(const std::string& name) {
        const uint64_t id = database_->core().catalog().snapshot().next_table_id;
        open_test::add_live_table(*database_, CatalogEntry{id, name, testing::two_int_schema(true), LiveTable{}, 1},
                                  key_);
        return id;
    }

    // A catalog entry that has no storage, installed in memory only.
    void add_entry(CatalogEntry entry) {
        DatabaseCatalog& catalog = database_->core().catalog();
        Catalog changed = catalog.snapshot();
        changed.next_table_id = std::max(changed.next_table_id, entry.table_id + 1);
        changed.tables.push_back(std::move(entry));
        catalog.install(std::move(changed));
    }

    void add_external_table(const std::string& name) {
        DatabaseCatalog& catalog = database_->core().catalog();
        Catalog changed = catalog.snapshot();
        auto record = platform::json::parse_json(R"({"name":")" + name + R"(","module":"csv","created_epoch":1})");
        ASSERT_TRUE(record.has_value());
        changed.external_tables.push_back(ExternalTableEntry{{*record}});
        catalog.install(std::move(changed));
    }

    void write_run(RunId run_id, size_t rows, const std::string& file_name = "") {
        std::vector<Row> written;
        for (size_t i = 0; i < rows; ++i) {
            Row row;
            row.row_id = RowId{i + 1};
            row.committed_epoch = 1;
            row.columns[1] = Value::int64(static_cast<int64_t>(i));
            written.push_back(std::move(row));
        }
        RunWriteOptions options;
        options.run_id = run_id;
        options.schema = run_schema_of(testing::two_int_schema(true));
        options.epoch_created = 1;
        const std::string name = file_name.empty() ? run_file_name(run_id) : file_name;
        auto header = testing::write_run_at(path("_runs/" + name), options, written);
        ASSERT_TRUE(header.has_value()) << header.error().message();
    }

    void rewrite_manifest(const std::function<void(Manifest&)>& change) {
        auto manifest = testing::load_manifest_at(table_dir(), std::nullopt);
        ASSERT_TRUE(manifest.has_value()) << manifest.error().message();
        change(*manifest);
        auto published = Manifest::write(open_durable_root(table_dir()).value(), std::move(*manifest), std::nullopt);
        ASSERT_TRUE(published.has_value()) << published.error().message();
    }

    Manifest manifest() const { return testing::load_manifest_at(table_dir(), std::nullopt).value(); }

    Result<std::vector<IntegrityFinding>> check(const CancellationScope* scope = nullptr) const {
        return check_database(database_->core(), scope);
    }

    std::string table_dir(uint64_t table_id) const { return root_.dir().at("tables/" + std::to_string(table_id)); }
    std::string table_dir() const { return table_dir(table_id_); }
    // A path inside table "t"'s directory.
    std::string path(const std::string& rel) const { return table_dir() + "/" + rel; }
    const ScratchRoot& root() const { return root_; }
    uint64_t table_id() const { return table_id_; }

private:
    RootKeyCell key_;
    ScratchRoot root_;
    std::shared_ptr<Database> database_;
    uint64_t table_id_ = 0;
};

// A finding as expected: the message in full, or, where it ends in ": ",
// its beginning (the rest is the reading component's own text).
struct Expected {
    std::string table_name;
    std::string_view severity;
    std::string message;
    uint64_t table_id;
};

void expect_findings(std::vector<IntegrityFinding> found, std::vector<Expected> expected, const std::string& label) {
    auto by_message = [](const auto& a, const auto& b) { return a.message < b.message; };
    std::sort(found.begin(), found.end(), by_message);
    std::sort(expected.begin(), expected.end(), by_message);
    ASSERT_EQ(found.size(), expected.size()) << label << ": " << (found.empty() ? "" : found.front().message);
    for (size_t i = 0; i < found.size(); ++i) {
        const IntegrityFinding& f = found[i];
        const Expected& e = expected[i];
        EXPECT_EQ(f.table_name, e.table_name) << label;
        EXPECT_EQ(f.severity, e.severity) << label;
        EXPECT_EQ(f.table_id, e.table_id) << label;
        if (e.message.ends_with(": ")) {
            EXPECT_TRUE(f.message.starts_with(e.message) && f.message.size() > e.message.size())
                << label << ": " << f.message;
        } else {
            EXPECT_EQ(f.message, e.message) << label;
        }
    }
}

void truncate_to_half(const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); }

TEST(IntegrityCheckTest, EachKindOfDamageGivesItsFinding) {
    struct Damage {
        std::string name;
        std::function<void(SmallDatabase&)> apply;
        std::function<std::vector<Expected>(const SmallDatabase&)> findings;
    };
    auto error_on_t = [](std::string message) {
        return [message](const SmallDatabase& db) {
            return std::vector<Expected>{{"t", kFindingError, message, db.table_id()}};
        };
    };
    auto orphan_on_t = [](std::vector<std::string> run_numbers) {
        return [run_numbers](const SmallDatabase& db) {
            std::vector<Expected> out;
            for (const std::string& number : run_numbers) {
                out.push_back({"t", kFindingWarning,
                               "orphan run file r-" + number + ".sr not referenced by the manifest", db.table_id()});
            }
            return out;
        };
    };
    const std::vector<Damage> damages = {
        {"none", [](SmallDatabase&) {}, [](const SmallDatabase&) { return std::vector<Expected>{}; }},
        {"truncated run", [](SmallDatabase& db) { truncate_to_half(db.path("_runs/r-1.sr")); },
         error_on_t("run r-1 integrity check failed: ")},
        {"wrong content digest",
         [](SmallDatabase& db) {
             auto bytes = testing::read_file(db.path("_runs/r-1.sr"));
             bytes[testing::kContentHashAt] ^= 0xFF;
             testing::write_file(db.path("_runs/r-1.sr"), bytes);
         },
         error_on_t("run r-1 integrity check failed: ")},
        {"manifest row count disagreeing",
         [](SmallDatabase& db) { db.rewrite_manifest([](Manifest& m) { m.runs[0].row_count = 3; }); },
         error_on_t("run r-1 row count mismatch: manifest 3 vs run 2")},
        {"missing run file", [](SmallDatabase& db) { fs::remove(db.path("_runs/r-1.sr")); },
         error_on_t("missing run file: r-1.sr")},
        {"missing runs directory", [](SmallDatabase& db) { fs::remove_all(db.path("_runs")); },
         error_on_t("missing run file: r-1.sr")},
        {"impossible epochs",
         [](SmallDatabase& db) {
             db.rewrite_manifest([](Manifest& m) {
                 m.current_epoch = 4;
                 m.flushed_epoch = 5;
             });
         },
         error_on_t("flushed_epoch 5 exceeds current_epoch 4 (impossible)")},
        {"unreadable manifest, its orphan not examined",
         [](SmallDatabase& db) {
             testing::write_file(db.path("_mf"), {'n', 'o', 't', ' ', 'a', ' ', 'm', 'f'});
             db.write_run(9, 1);
         },
         error_on_t("manifest read failed: ")},
        {"missing table directory", [](SmallDatabase& db) { fs::remove_all(db.table_dir()); },
         error_on_t("manifest read failed: ")},
        {"orphan run files, in plain decimal",
         [](SmallDatabase& db) {
             db.write_run(7, 1, "r-007.sr");
             db.write_run(12, 1, "r-+12.sr");
             db.write_run(340, 1, "r-340282366920938463463374607431768211455.sr");
         },
         orphan_on_t({"7", "12", "340282366920938463463374607431768211455"})},
        {"files that are not run files",
         [](SmallDatabase& db) {
             for (const char* name : {"r-12.tmp", "x-12.sr", "r-.sr", "r-+.sr", "r-12a.sr", "r--1.sr", "r-1.sr.bak",
                                      "r-340282366920938463463374607431768211456.sr"}) {
                 testing::write_file(db.path(std::string("_runs/") + name), {1});
             }
         },
         [](const SmallDatabase&) { return std::vector<Expected>{}; }},
        {"run file listed only as retired",
         [](SmallDatabase& db) {
             db.write_run(5, 1);
             db.rewrite_manifest([](Manifest& m) { m.retired_runs.push_back(RetiredRun{5, 1}); });
         },
         [](const SmallDatabase&) { return std::vector<Expected>{}; }},
        {"external state unknown to the catalog",
         [](SmallDatabase& db) {
             db.add_external_table("ext");
             for (const char* name : {"ext", "t", "ghost"}) db.root().dir().mkdirs(std::string("_vtab/") + name);
         },
         [](const SmallDatabase& db) {
             std::vector<Expected> out;
             for (const char* name : {"t", "ghost"}) {
                 out.push_back({name, kFindingWarning,
                                "orphan external table state entry " + db.root().path() + "/_vtab/" + name +
                                    " not referenced by the catalog",
                                kExternalStateFindingTableId});
             }
             return out;
         }},
        {"damaged log",
         [](SmallDatabase& db) {
             for (const auto& segment : fs::directory_iterator(db.root().dir().at("_wal"))) {
                 fs::resize_file(segment.path(), 10);
             }
         },
         [](const SmallDatabase&) {
             return std::vector<Expected>{{"<wal>", kFindingError,
                                           "WAL segment seg-18446744073709551615.wal failed integrity check: ",
                                           kWalFindingTableId}};
         }},
    };
    for (const Damage& damage : damages) {
        SmallDatabase db;
        damage.apply(db);
        auto found = db.check();
        ASSERT_TRUE(found.has_value()) << damage.name << ": " << found.error().message();
        expect_findings(std::move(*found), damage.findings(db), damage.name);
    }
}

TEST(IntegrityCheckTest, TablesAreCheckedInCatalogOrderAndOneFailureDoesNotStopTheNext) {
    SmallDatabase db;
    const uint64_t second = db.add_table("u");
    testing::write_file(db.path("_mf"), {'x'});
    db.root().dir().write("tables/" + std::to_string(second) + "/_runs/r-3.sr", "x");

    auto found = db.check();
    ASSERT_TRUE(found.has_value()) << found.error().message();
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[0].table_name, "t");
    EXPECT_TRUE((*found)[0].message.starts_with("manifest read failed: ")) << (*found)[0].message;
    EXPECT_EQ((*found)[1], (IntegrityFinding{"u", std::string(kFindingWarning),
                                             "orphan run file r-3.sr not referenced by the manifest", second}));
}

TEST(IntegrityCheckTest, BuildingAndDroppedTablesArePassedOver) {
    SmallDatabase db;
    db.add_entry(CatalogEntry{90, "gone", testing::two_int_schema(true), DroppedTable{1}, 1});
    db.add_entry(
        CatalogEntry{91, "being_built", testing::two_int_schema(true), BuildingTable{"b", "q", 7, std::nullopt}, 1});
    // Their directories, had they any, would not be read.
    db.root().dir().write("tables/90/_mf", "x");

    auto found = db.check();
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_TRUE(found->empty()) << found->front().message;
}

TEST(IntegrityCheckTest, AnEncryptedDatabaseIsReadWithItsKeys) {
    SmallDatabase db(open_test::test_key(7));
    db.root().dir().write("tables/" + std::to_string(db.table_id()) + "/_runs/r-2.sr", "x");

    auto found = db.check();
    ASSERT_TRUE(found.has_value()) << found.error().message();
    expect_findings(std::move(*found),
                    {{"t", kFindingWarning, "orphan run file r-2.sr not referenced by the manifest", db.table_id()}},
                    "encrypted");
}

TEST(IntegrityCheckTest, CancellationDiscardsTheFindings) {
    SmallDatabase db;
    fs::remove(db.path("_runs/r-1.sr"));
    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    scope.cancel();

    auto found = db.check(&scope);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(found.error().kind(), ErrorKind::Cancelled);
}

TEST(IntegrityCheckTest, ReadsOnly) {
    SmallDatabase db;
    truncate_to_half(db.path("_runs/r-1.sr"));
    db.write_run(4, 1);
    const std::string manifest_bytes = db.root().dir().read("tables/" + std::to_string(db.table_id()) + "/_mf");

    auto found = db.check();
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(found->size(), 2u);
    EXPECT_TRUE(fs::exists(db.path("_runs/r-1.sr")));
    EXPECT_TRUE(fs::exists(db.path("_runs/r-4.sr")));
    EXPECT_EQ(db.root().dir().read("tables/" + std::to_string(db.table_id()) + "/_mf"), manifest_bytes);
}

}  // namespace
}  // namespace rerazuder::core
