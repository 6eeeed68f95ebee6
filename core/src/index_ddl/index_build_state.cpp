#include "core/src/index_ddl/index_build_state.h"

#include <fmt/format.h>

#include "core/src/catalog/command_validation.h"
#include "core/src/catalog/table_entry.h"
#include "core/src/database/database.h"

namespace rerazuder::core {

namespace {

void put_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t get_u64(std::span<const std::uint8_t> bytes, std::size_t at) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value |= std::uint64_t{bytes[at + i]} << (8 * i);
    return value;
}

enum class CheckPoint { BeforeBuild, DuringBuild };

tl::expected<void, JobError> check_schema(const Database& database, const IndexBuildState& state,
                                          const std::atomic<bool>* cancel_requested, CheckPoint when) {
    if (cancel_requested != nullptr && cancel_requested->load()) return tl::unexpected(JobError::cancelled());
    tl::expected<void, JobError> outcome;
    database.core().catalog().read([&](const Catalog& catalog) {
        const CatalogEntry* entry = find_live_table(catalog.tables, state.spec.table);
        if (entry == nullptr) {
            outcome = tl::unexpected(JobError::phase_failed(fmt::format("table {} not found", state.spec.table)));
            return;
        }
        const std::uint64_t found = entry->schema.schema_id;
        if (found != state.expected_schema_sequence) {
            outcome = tl::unexpected(JobError::phase_failed(
                when == CheckPoint::BeforeBuild
                    ? "schema sequence changed before index build started on " + state.spec.table
                    : fmt::format("schema sequence conflict during index build on {}: expected {}, found {}",
                                  state.spec.table, state.expected_schema_sequence, found)));
            return;
        }
        auto tried = apply_catalog_command(catalog, index_build_command(state.spec, state.expected_schema_sequence));
        if (!tried) outcome = tl::unexpected(job_error_of(tried.error()));
    });
    return outcome;
}

}  // namespace

std::vector<std::uint8_t> encode_build_checkpoint(const IndexBuildState& state) {
    std::vector<std::uint8_t> out;
    out.reserve(kIndexBuildCheckpointBytes);
    put_u64(out, state.pinned_epoch.value_or(0));
    put_u64(out, state.build_counter);
    put_u64(out, state.caught_up_epoch.value_or(0));
    put_u64(out, state.content_watermark.value_or(0));
    out.push_back(state.published ? 1 : 0);
    return out;
}

tl::expected<void, JobError> restore_build_checkpoint(IndexBuildState& state, std::span<const std::uint8_t> bytes) {
    const std::size_t n = bytes.size();
    if (n <= 16) return tl::unexpected(JobError::phase_failed("index-build checkpoint is truncated"));
    if (const std::uint64_t pinned = get_u64(bytes, 0); pinned != 0) state.pinned_epoch = pinned;
    state.build_counter = get_u64(bytes, 8);
    std::size_t flag_at = 16;
    if (n >= 25) {
        if (const std::uint64_t caught_up = get_u64(bytes, 16); caught_up != 0) state.caught_up_epoch = caught_up;
        flag_at = 24;
    }
    if (n >= 33) {
        // A stored 0 is a watermark all the same: older layouts had none.
        state.content_watermark = get_u64(bytes, 24);
        flag_at = 32;
    }
    state.published = bytes[flag_at] != 0;
    return {};
}

tl::expected<void, JobError> check_schema_before_build(const Database& database, const IndexBuildState& state,
                                                       const std::atomic<bool>* cancel_requested) {
    return check_schema(database, state, cancel_requested, CheckPoint::BeforeBuild);
}

tl::expected<void, JobError> check_schema_during_build(const Database& database, const IndexBuildState& state,
                                                       const std::atomic<bool>* cancel_requested) {
    return check_schema(database, state, cancel_requested, CheckPoint::DuringBuild);
}

JobError job_error_of(const Error& error) {
    if (error.is(ErrorKind::Cancelled)) return JobError::cancelled();
    if (error.is(ErrorKind::Conflict)) return JobError::phase_failed(error.text());
    return JobError::phase_failed(error.message());
}

}  // namespace rerazuder::core
