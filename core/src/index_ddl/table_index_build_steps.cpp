#include "core/src/index_ddl/table_index_build_steps.h"

#include <fmt/format.h>

#include "core/src/catalog/table_entry.h"
#include "core/src/index_ddl/index_publication.h"

namespace rerazuder::core {

namespace {

// The registry the open loaded and the threads builds run on.
class DatabaseIndexBuildJobs final : public IndexBuildJobs {
public:
    // `creation`: when a new job reaches the registry's file.
    explicit DatabaseIndexBuildJobs(const Database& database, JobRegistry::Save creation = JobRegistry::Save::Now)
        : database_(&database), creation_(creation) {}

    Result<JobRecord> create_index_build_job(const JobTarget& target, std::vector<std::uint8_t> definition) override {
        const auto& registry = database_->core().services().jobs;
        if (!registry) return fail(Error::other("job registry not available"));
        auto created = registry->create_job(JobKind::IndexBuild, target, std::move(definition), creation_);
        if (!created) return fail(Error::from_job_error(std::move(created.error())));
        auto job = registry->get_job(*created);
        if (!job) return fail(Error::not_found(fmt::format("job {}", *created)));
        return std::move(*job);
    }

    Result<void> spawn_index_build_job(const JobRecord& job) override {
        const OpenServices& services = database_->core().services();
        if (!services.jobs || !services.job_threads) return fail(Error::other("job registry not available"));
        auto steps = index_build_steps_factory(*database_)(job);
        if (!steps) return fail(std::move(steps.error()));
        return core::spawn_index_build_job(services.jobs, *services.job_threads, job.job_id, std::move(*steps));
    }

private:
    const Database* database_;
    JobRegistry::Save creation_;
};

}  // namespace

Result<void> TableIndexBuildSteps::record_pending(IndexBuildState&, const RunningJob& job) {
    return check_schema_before_build(*database_, work_, job.cancel_requested.get());
}

Result<void> TableIndexBuildSteps::pin_snapshot(IndexBuildState& state, const RunningJob& job) {
    if (job.cancel_requested && job.cancel_requested->load()) return fail(Error::cancelled());
    if (work_.cursor) return {};
    return pin_build_snapshot(*database_, work_, state);
}

Result<void> TableIndexBuildSteps::build_step(IndexBuildState& state, const RunningJob& job) {
    return build_index_step(*database_, work_, state, job);
}

Result<void> TableIndexBuildSteps::validate(IndexBuildState&, const RunningJob& job) {
    return check_schema_during_build(*database_, work_, job.cancel_requested.get());
}

Result<void> TableIndexBuildSteps::publish(IndexBuildState& state, const RunningJob& job) {
    if (state.published) return {};
    auto published = publish_built_index(*database_, work_, state, job, &published_epoch_);
    if (published) return {};
    if (published.error().is(ErrorKind::DurableCommit)) {
        // Durable: the catalog tells whether the index made it in.
        bool there = false;
        database_->core().catalog().read([&](const Catalog& catalog) {
            if (const CatalogEntry* entry = find_live_table(catalog.tables, work_.spec.table)) {
                there = index_already_published(work_, entry->schema);
            }
        });
        if (there) {
            state.published = true;
            return {};
        }
    }
    return published;
}

void TableIndexBuildSteps::release(IndexBuildState&) { work_.release(); }

IndexBuildStepsFactory index_build_steps_factory(const Database& database) {
    return [database = &database](const JobRecord& job) -> Result<std::shared_ptr<IndexBuildSteps>> {
        if (!job.definition) {
            return fail(Error::other(fmt::format("index build job {} has no reconstructible definition", job.job_id)));
        }
        auto spec = decode_index_build_spec(*job.definition);
        if (!spec) return fail(std::move(spec.error()));
        return std::shared_ptr<IndexBuildSteps>(std::make_shared<TableIndexBuildSteps>(*database, std::move(*spec)));
    };
}

std::shared_ptr<IndexBuildJobs> database_index_build_jobs(const Database& database) {
    return std::make_shared<DatabaseIndexBuildJobs>(database);
}

Result<std::uint64_t> create_index(const Database& database, const std::string& table, IndexDef definition,
                                   PublishedWithIndex beside) {
    // The caller learns the job's id only once the build has ended, so a
    // crash before the end leaves nothing anyone could resume: the build
    // had changed nothing on disk, or its index is published.
    DatabaseIndexBuildJobs jobs(database, JobRegistry::Save::WithNext);
    auto job = create_index_build_job(database, jobs, table,
                                      IndexBuildKind{IndexBuildKind::Kind::Create, {}, std::move(definition)});
    if (!job) return fail(std::move(job.error()));
    const std::shared_ptr<JobRegistry>& registry = database.core().services().jobs;
    if (!registry) return fail(Error::other("job registry not available"));
    auto spec = decode_index_build_spec(*job->definition);
    if (!spec) return fail(std::move(spec.error()));
    TableIndexBuildSteps steps(database, std::move(*spec), std::move(beside));
    if (auto driven = run_index_build_job(*registry, job->job_id, steps, IndexBuildDrive::InCall); !driven) {
        return fail(std::move(driven.error()));
    }
    if (const auto epoch = steps.published_epoch()) return *epoch;
    return database.core().data_version();
}

}  // namespace rerazuder::core
