#include "kit/src/db/index_jobs.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/include/errors.h"
#include "core/include/ddl/index_creation.h"
#include "core/include/ddl/table_index_build_steps.h"
#include "core/include/jobs.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/index.h"
#include "kit-core/include/schema/table.h"
#include "kit/src/db/kit_database.h"

namespace rerazuder::kit {

namespace {

KitError unavailable() {
    return KitError::with_message(KitErrorKind::Unsupported, std::string(kOnlineIndexBuildsUnavailableText));
}

class UnavailableOnlineIndexBuilds final : public OnlineIndexBuilds {
public:
    KitResult<std::uint64_t> start_create(const KitDatabase&, const std::string&, core::IndexDef) const override {
        return kit_fail(unavailable());
    }
    KitResult<std::uint64_t> start_replace(const KitDatabase&, const std::string&, const std::string&,
                                           core::IndexDef) const override {
        return kit_fail(unavailable());
    }
    KitResult<std::optional<core::JobRecord>> get_job(const KitDatabase&, std::uint64_t) const override {
        return kit_fail(unavailable());
    }
    KitResult<core::JobRecord> wait_for_job(const KitDatabase&, std::uint64_t, std::chrono::nanoseconds) const override {
        return kit_fail(unavailable());
    }
    KitResult<void> cancel_job(const KitDatabase&, std::uint64_t) const override { return kit_fail(unavailable()); }
    KitResult<void> resume_build(const KitDatabase&, std::uint64_t) const override { return kit_fail(unavailable()); }
};

// The engine's index-build jobs: the database's registry and build threads.
class EngineOnlineIndexBuilds final : public OnlineIndexBuilds {
public:
    KitResult<std::uint64_t> start_create(const KitDatabase& db, const std::string& table,
                                          core::IndexDef definition) const override {
        auto jobs = core::database_index_build_jobs(*db.engine());
        auto started = core::start_create_index(*db.engine(), *jobs, table, std::move(definition));
        if (!started) return kit_fail(kit_error_from_core_error(started.error()));
        return *started;
    }
    KitResult<std::uint64_t> start_replace(const KitDatabase& db, const std::string& table,
                                           const std::string& expected_old_name,
                                           core::IndexDef definition) const override {
        auto jobs = core::database_index_build_jobs(*db.engine());
        auto started = core::start_replace_index(*db.engine(), *jobs, table, expected_old_name, std::move(definition));
        if (!started) return kit_fail(kit_error_from_core_error(started.error()));
        return *started;
    }
    KitResult<std::optional<core::JobRecord>> get_job(const KitDatabase& db, std::uint64_t job_id) const override {
        auto registry = registry_of(db);
        if (!registry) return kit_fail(std::move(registry.error()));
        return (*registry)->get_job(job_id);
    }
    KitResult<core::JobRecord> wait_for_job(const KitDatabase& db, std::uint64_t job_id,
                                            std::chrono::nanoseconds timeout) const override {
        auto registry = registry_of(db);
        if (!registry) return kit_fail(std::move(registry.error()));
        auto waited = (*registry)->wait_for_job(job_id, timeout);
        if (!waited) return kit_fail(kit_error_from_job_error(std::move(waited.error())));
        return std::move(*waited);
    }
    KitResult<void> cancel_job(const KitDatabase& db, std::uint64_t job_id) const override {
        auto registry = registry_of(db);
        if (!registry) return kit_fail(std::move(registry.error()));
        if (auto cancelled = (*registry)->cancel_job(job_id); !cancelled) {
            return kit_fail(kit_error_from_job_error(std::move(cancelled.error())));
        }
        return {};
    }
    KitResult<void> resume_build(const KitDatabase& db, std::uint64_t job_id) const override {
        const core::OpenServices& services = db.engine()->core().services();
        if (!services.jobs || !services.job_threads) return kit_fail(registry_missing());
        auto resumed = core::resume_index_build(services.jobs, *services.job_threads, job_id,
                                                core::index_build_steps_factory(*db.engine()));
        if (!resumed) return kit_fail(kit_error_from_core_error(resumed.error()));
        return {};
    }

private:
    static KitError registry_missing() {
        return kit_error_from_core_error(core::Error::other("job registry not available"));
    }
    static KitResult<core::JobRegistry*> registry_of(const KitDatabase& db) {
        const core::OpenServices& services = db.engine()->core().services();
        if (!services.jobs) return kit_fail(registry_missing());
        return services.jobs.get();
    }
};

const OnlineIndexBuilds& engine_online_index_builds() {
    static const EngineOnlineIndexBuilds builds;
    return builds;
}

KitResult<const Table*> kit_table(const KitDatabase& db, const std::string& name) {
    const Table* table = db.schema().table(name);
    if (table == nullptr) return kit_fail(KitError::validation(fmt::format("table {} not found", name)));
    return table;
}

}  // namespace

const OnlineIndexBuilds& unavailable_online_index_builds() {
    static const UnavailableOnlineIndexBuilds builds;
    return builds;
}

KitError kit_error_from_job_error(core::JobError error) {
    return kit_error_from_core_error(core::Error::from_job_error(std::move(error)));
}

KitResult<core::IndexDef> index_definition_for_job(const Table& table, const Index& index) {
    auto definitions = engine_index_defs(table, index);
    if (!definitions) return kit_fail(std::move(definitions.error()));
    if (definitions->size() != 1) {
        return kit_fail(KitError::validation(fmt::format("online index jobs require exactly one column; index {} has {}",
                                                         index.name, definitions->size())));
    }
    return std::move(definitions->front());
}

namespace {

// The engine's indexes do not enforce uniqueness: the kit's unique
// constraints do. An online build of a "unique" index over a column the
// table's constraints leave open would report success over duplicates.
KitResult<void> refuse_unenforced_unique(const Table& table, const Index& index) {
    if (!index.unique) return {};
    for (const UniqueConstraint& constraint : table.unique_constraints) {
        if (constraint.columns == index.columns) return {};
    }
    return kit_fail(KitError::validation(
        fmt::format("index {} on {} is unique, but an online index build does not enforce uniqueness; "
                    "declare a unique constraint (a migration's add_unique) instead",
                    index.name, table.name)));
}

}  // namespace

KitResult<std::uint64_t> start_create_index_with(const KitDatabase& db, const std::string& table, const Index& index,
                                                 const OnlineIndexBuilds& builds) {
    auto found = kit_table(db, table);
    if (!found) return kit_fail(std::move(found.error()));
    auto definition = index_definition_for_job(**found, index);
    if (!definition) return kit_fail(std::move(definition.error()));
    if (auto enforced = refuse_unenforced_unique(**found, index); !enforced) return kit_fail(std::move(enforced.error()));
    return builds.start_create(db, table, std::move(*definition));
}

KitResult<std::uint64_t> start_replace_index_with(const KitDatabase& db, const std::string& table,
                                                  const std::string& expected_old_name, const Index& index,
                                                  const OnlineIndexBuilds& builds) {
    auto found = kit_table(db, table);
    if (!found) return kit_fail(std::move(found.error()));
    const Index* old_index = nullptr;
    for (const Index& candidate : (*found)->indexes) {
        if (candidate.name == expected_old_name) {
            old_index = &candidate;
            break;
        }
    }
    if (old_index == nullptr) {
        return kit_fail(KitError::validation(fmt::format("index {} not found on table {}", expected_old_name, table)));
    }
    auto old_definition = index_definition_for_job(**found, *old_index);
    if (!old_definition) return kit_fail(std::move(old_definition.error()));
    auto definition = index_definition_for_job(**found, index);
    if (!definition) return kit_fail(std::move(definition.error()));
    if (auto enforced = refuse_unenforced_unique(**found, index); !enforced) return kit_fail(std::move(enforced.error()));
    return builds.start_replace(db, table, old_definition->name, std::move(*definition));
}

KitResult<core::JobRecord> index_build_with(const KitDatabase& db, std::uint64_t job_id,
                                            const OnlineIndexBuilds& builds) {
    auto job = builds.get_job(db, job_id);
    if (!job) return kit_fail(std::move(job.error()));
    if (!*job) return kit_fail(KitError::validation(fmt::format("job {} not found", job_id)));
    if ((*job)->kind != core::JobKind::IndexBuild) {
        return kit_fail(KitError::validation(fmt::format("job {} is not an index build", job_id)));
    }
    return std::move(**job);
}

KitResult<std::uint64_t> KitDatabase::start_create_index(const std::string& table, const Index& index) const {
    return start_create_index_with(*this, table, index, engine_online_index_builds());
}

KitResult<std::uint64_t> KitDatabase::start_replace_index(const std::string& table,
                                                          const std::string& expected_old_name,
                                                          const Index& index) const {
    return start_replace_index_with(*this, table, expected_old_name, index, engine_online_index_builds());
}

KitResult<core::JobRecord> KitDatabase::index_build(std::uint64_t job_id) const {
    return index_build_with(*this, job_id, engine_online_index_builds());
}

KitResult<core::JobRecord> wait_index_build_with(const KitDatabase& db, std::uint64_t job_id,
                                                 std::uint64_t timeout_seconds, std::uint32_t timeout_nanos,
                                                 const OnlineIndexBuilds& builds) {
    // Saturates rather than wrapping: a day is the binding's default, a
    // caller's huge value means "wait for as long as it takes".
    constexpr std::uint64_t kMaxSeconds = std::chrono::nanoseconds::max().count() / 1'000'000'000 - 1;
    const auto timeout = std::chrono::seconds(std::min(timeout_seconds, kMaxSeconds)) +
                         std::chrono::nanoseconds(timeout_nanos);
    return builds.wait_for_job(db, job_id, timeout);
}

KitResult<core::JobRecord> KitDatabase::wait_index_build(std::uint64_t job_id, std::uint64_t timeout_seconds,
                                                         std::uint32_t timeout_nanos) const {
    return wait_index_build_with(*this, job_id, timeout_seconds, timeout_nanos, engine_online_index_builds());
}

KitResult<void> KitDatabase::cancel_index_build(std::uint64_t job_id) const {
    return engine_online_index_builds().cancel_job(*this, job_id);
}

KitResult<void> KitDatabase::resume_index_build(std::uint64_t job_id) const {
    return engine_online_index_builds().resume_build(*this, job_id);
}

}  // namespace rerazuder::kit
