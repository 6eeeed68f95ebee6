/*
 * Gives index tests a small committed table and short ways to start a build and look at its
 * outcome. Setup commits the rows (1, 10) and (2, 20). A spec helper reads the schema id from the
 * catalog when it is called, so a spec goes stale once the schema moves on. The jobs handed out
 * share one progress recorder and one cancel flag. Results are read from two sides, the catalog
 * snapshot and the mounted table's engine, and a test usually compares both.
 */
#pragma once

// A database with a two-column table t (k the primary key, v nullable), a
// job double that counts the index-build jobs it is asked to record, and a
// running job whose progress reports are kept.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/src/index/bitmap/bitmap_index.h"
#include "core/src/index_ddl/index_build_work.h"
#include "core/src/index_ddl/index_creation.h"
#include "core/src/sorted_run/search/value_key_bytes.h"
#include "core/src/table/run_range_indexes.h"
#include "core/tests/commit/pipeline_fixture.h"

namespace rerazuder::core::index_ddl_test {

class KeptProgress final : public JobProgressRecorder {
public:
    tl::expected<void, JobError> report_job_progress(uint64_t, uint64_t done, uint64_t total) override {
        reports.emplace_back(done, total);
        return {};
    }
    std::vector<std::pair<uint64_t, uint64_t>> reports;
};

class CountingJobs final : public IndexBuildJobs {
public:
    // The counter is raised before it is used, so the first id is 1. The record is kept in last so
    // that a test can decode the definition the request wrote.
    Result<JobRecord> create_index_build_job(const JobTarget& target, std::vector<std::uint8_t> definition) override {
        JobRecord job;
        job.job_id = ++created;
        job.target = target;
        job.definition = std::move(definition);
        last = job;
        return job;
    }
    // Counts the call and runs nothing, so a test sees the table just as the request left it.
    Result<void> spawn_index_build_job(const JobRecord&) override {
        ++spawned;
        return {};
    }
    std::uint64_t created = 0;
    std::uint64_t spawned = 0;
    std::optional<JobRecord> last;
};

// Column 2 is v. The nullopt sits where a partial index has its predicate, so rows are not
// filtered.
inline IndexDef bitmap_on_v(std::string name = "v_bitmap") {
    return IndexDef{std::move(name), 2, IndexKind::Bitmap, std::nullopt, {}};
}

class IndexDdlFixture : public pipeline_test::PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        table_id_ = create("t");
        commit_or_fail({pipeline_test::insert(table_id_, 1, 10), pipeline_test::insert(table_id_, 2, 20)});
    }

    RunningJob running_job() {
        return RunningJob{progress_, cancel_, 1};
    }

    // The table's schema as the catalog holds it.
    Schema catalog_schema() const {
        const Catalog catalog = core().catalog().snapshot();
        for (const CatalogEntry& entry : catalog.tables) {
            // A missing table fails the test but does not stop it: the caller goes on with an
            // empty schema.
            if (entry.table_id == table_id_) return entry.schema;
        }
        ADD_FAILURE() << "table t not in the catalog";
        return {};
    }
    // The table lock lasts for this statement only; the returned pointer keeps the engine state
    // alive after it.
    std::shared_ptr<const TableEngine> engine() const {
        return lock_table(*core().mounted_tables().find(table_id_)).share();
    }
    std::uint64_t catalog_version() const { return core().catalog().snapshot().catalog_version; }

    IndexBuildSpec create_spec(IndexDef definition) const {
        return IndexBuildSpec{kIndexBuildSpecVersion, "t", catalog_schema().schema_id,
                              IndexBuildKind{IndexBuildKind::Kind::Create, {}, std::move(definition)}};
    }
    IndexBuildWork create_work(IndexDef definition) const { return IndexBuildWork(create_spec(std::move(definition))); }

    // Row ids filed under value v in the bitmap of column 2, the indexes
    // loaded first as every reader loads them.
    std::set<uint64_t> postings(int64_t v) const {
        std::set<uint64_t> out;
        {
            // The guard has to be gone before engine() below locks the same table again, hence the
            // inner block.
            TableLockGuard guard = lock_table(*core().mounted_tables().find(table_id_));
            if (!guard.table().changes().indexes_ready) {
                ++unready_loads_;
                auto loaded = ensure_indexes_loaded(table_engine_make_mut(guard), *core().table_commit_services()->indexes);
                EXPECT_TRUE(loaded.has_value()) << loaded.error().message();
            }
        }
        const auto state = engine();
        auto index = bitmap_indexes(state->memory().indexes).find(2);
        // A missing bitmap and a value without rows both give an empty set, so a test that must
        // tell them apart checks the schema or the index map too.
        if (index == bitmap_indexes(state->memory().indexes).end()) return out;
        for (uint64_t id : index->second.get(value_key_bytes(Value::int64(v))).to_vector()) out.insert(id);
        return out;
    }

    std::shared_ptr<KeptProgress> progress_ = std::make_shared<KeptProgress>();
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    std::uint64_t table_id_ = 0;
    // Loads that found the indexes not ready.
    mutable int unready_loads_ = 0;
};

}  // namespace rerazuder::core::index_ddl_test
