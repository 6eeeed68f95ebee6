/*
 * Hands each phase of an index-build job to the shared check, build and publication functions,
 * passing the one state object and running job given at construction. Building and catching up
 * make the same call, so the second finds in the state what the first left there. The final phase
 * lets go of what the earlier ones stored in that state.
 */
#include "core/src/index_ddl/index_build_steps.h"

#include "core/src/catalog/table_entry.h"
#include "core/src/index_ddl/index_publication.h"

namespace rerazuder::core {

tl::expected<void, JobError> IndexBuildSteps::record_pending() {
    return check_schema_before_build(*database_, *state_, job_.cancel_requested.get());
}

tl::expected<void, JobError> IndexBuildSteps::pin_snapshot() {
    if (job_.cancel_requested && job_.cancel_requested->load()) return tl::unexpected(JobError::cancelled());
    // An epoch already set is kept, so repeating the phase does not move it: with 40 pinned and 45
    // now visible, it stays 40.
    if (!state_->pinned_epoch) state_->pinned_epoch = database_->core().visibility()->visible_epoch();
    return {};
}

tl::expected<void, JobError> IndexBuildSteps::build_hidden() { return build_index_step(*database_, *state_, job_); }

tl::expected<void, JobError> IndexBuildSteps::catch_up() { return build_index_step(*database_, *state_, job_); }

tl::expected<void, JobError> IndexBuildSteps::validate() {
    return check_schema_during_build(*database_, *state_, job_.cancel_requested.get());
}

tl::expected<void, JobError> IndexBuildSteps::publish() {
    // A repeated call after success ends here, so the same index is not published twice.
    if (state_->published) return {};
    auto published = publish_built_index(*database_, *state_, job_);
    if (published) return {};
    if (published.error().is(ErrorKind::DurableCommit)) {
        // Durable: the catalog tells whether the index made it in.
        bool there = false;
        database_->core().catalog().read([&](const Catalog& catalog) {
            if (const CatalogEntry* entry = find_live_table(catalog.tables, state_->spec.table)) {
                there = index_already_published(*state_, entry->schema);
            }
        });
        if (there) {
            state_->published = true;
            return {};
        }
    }
    return tl::unexpected(job_error_of(published.error()));
}

tl::expected<void, JobError> IndexBuildSteps::release_old() {
    // Drops only what the build held; the pinned epoch and the published flag stay as they are.
    state_->cursor.reset();
    state_->registration.reset();
    state_->memory_reservation.reset();
    state_->rows.clear();
    state_->hidden_index.reset();
    return {};
}

}  // namespace rerazuder::core
