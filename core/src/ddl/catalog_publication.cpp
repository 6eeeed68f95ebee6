/*
 * Carries a finished catalog from memory to the log, to its file and finally to a published epoch.
 * publish_catalog is the full path: it validates the catalog, encodes it, logs it and installs it.
 * The smaller steps are separate so that a caller with work between them, such as a table
 * replacement, can run them itself. The order is fixed: the epoch is reserved first, the log write
 * precedes persisting, and the epoch is published last with the outcome of persisting.
 */
#include "core/src/ddl/catalog_publication.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/src/catalog/catalog_file.h"
#include "core/src/catalog/catalog_validation.h"
#include "core/src/catalog/external_table_record.h"
#include "core/src/epochs/commit_durability.h"
#include "core/src/epochs/commit_routine.h"
#include "core/src/security/security_validation.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

// Takes the reservation and transaction id directly, so it does not depend on a DdlFrame; the
// overload below supplies them from one.
Result<void> log_catalog_change(const DatabaseCore& core, const EpochReservation& reservation, std::uint64_t txn_id,
                                std::vector<std::uint8_t> catalog_envelope, std::vector<Op> own_records,
                                const DurableWriteHook& hook) {
    CommitSteps steps;
    steps.txn_id = txn_id;
    // Drawn under the sequencer the caller holds, so the change's timestamp
    // falls in epoch order among every other commit's.
    auto commit_ts = draw_commit_timestamp(*core.clock(), std::nullopt);
    if (!commit_ts) return fail(std::move(commit_ts.error()));
    steps.commit_ts = *commit_ts;
    // Moves the caller's records and the envelope out of the parameters, so it can produce them
    // only once. The snapshot goes last: a table replacement with a view logs the replacement, the
    // view definition and then the catalog.
    steps.records = [&](std::uint64_t) -> Result<TransactionRecords> {
        TransactionRecords records;
        records.ops = std::move(own_records);
        records.ops.push_back(Op{Op::Ddl{DdlOp{DdlOp::CatalogSnapshot{std::move(catalog_envelope)}}}});
        return records;
    };
    // An empty hook lets the append go ahead; an error from the hook is handed back as this step's
    // error.
    steps.before_append = [&hook](std::uint64_t) -> Result<void> {
        if (hook) return hook();
        return {};
    };
    // Some records may be on disk without their markers.
    steps.failed_append = FailedAppend::PoisonsTheLog;
    auto committed = make_reserved_commit_durable(core.commit_services(), reservation, steps);
    if (!committed) return fail(std::move(committed.error()));
    return {};
}

Result<void> log_catalog_change(DdlFrame& frame, std::vector<std::uint8_t> catalog_envelope,
                                std::vector<Op> own_records, const DurableWriteHook& hook) {
    // A missing epoch is a mistake in the calling code and not a condition a user can cause, so it
    // fails as a broken invariant instead of returning an error.
    if (frame.epoch() == 0) platform::invariant_failed("a catalog change logged before its epoch was reserved");
    auto txn_id = frame.transaction_id();
    if (!txn_id) return fail(std::move(txn_id.error()));
    return log_catalog_change(frame.core(), frame.reservation(), *txn_id, std::move(catalog_envelope),
                              std::move(own_records), hook);
}

Result<std::uint64_t> install_catalog_change(DdlFrame& frame, Catalog catalog) {
    return publish_catalog_epoch(frame, persist_catalog(frame.database(), std::move(catalog)));
}

// `envelope` must be the encoding of this same catalog, as it is handed to persist_catalog along
// with it.
Result<std::uint64_t> install_catalog_change(DdlFrame& frame, Catalog catalog,
                                             std::span<const std::uint8_t> envelope) {
    return publish_catalog_epoch(frame, persist_catalog(frame.database(), std::move(catalog), envelope));
}

// A failed `persisted` is passed on, not returned early, because the change is already in the log
// and publish_durable_commit has to settle the reserved epoch with that outcome.
Result<std::uint64_t> publish_catalog_epoch(DdlFrame& frame, Result<void> persisted) {
    const DatabaseCore& core = frame.core();
    if (auto published = publish_durable_commit(core.commit_services(), frame.reservation(), std::move(persisted));
        !published) {
        return fail(std::move(published.error()));
    }
    return frame.epoch();
}

// All checks and the encoding come before the log write, so a refusal from them writes nothing.
// The hook runs here, ahead of the checks, and is not passed on to log_catalog_change, which keeps
// it from running twice; replace_table_with_rebuilt hands its hook to the log step instead.
Result<std::uint64_t> publish_catalog(DdlFrame& frame, Catalog catalog, const DurableWriteHook& hook,
                                      std::vector<Op> own_records) {
    const DatabaseCore& core = frame.core();
    if (core.poison()->is_set()) return fail(core.poison()->refusal());
    if (hook) {
        if (auto ready = hook(); !ready) return fail(std::move(ready.error()));
    }
    const std::uint64_t epoch = frame.epoch();
    // Catches a caller that forgot to stamp its copy: a catalog still at 41 under a reserved epoch
    // of 42 is refused.
    if (catalog.db_epoch != epoch) {
        return fail(Error::invalid_argument(
            fmt::format("catalog epoch {} does not match commit epoch {}", catalog.db_epoch, epoch)));
    }
    Result<void> monotonic;
    // Compares the new catalog's security state with the one currently installed. Callers that
    // edit the catalog directly, such as enable_auth, raise the security version on their copy
    // beforehand.
    core.catalog().read([&](const Catalog& current) {
        monotonic = check_snapshot_monotonic(CatalogSecurityReader(current), CatalogSecurityReader(catalog));
    });
    if (!monotonic) return fail(std::move(monotonic.error()));
    if (auto valid = validate_catalog(catalog, engine_record_checks()); !valid) return fail(std::move(valid.error()));
    auto envelope = catalog_snapshot_bytes(catalog);
    if (!envelope) return fail(std::move(envelope.error()));
    if (auto txn_id = frame.transaction_id(); !txn_id) return fail(std::move(txn_id.error()));

    // The log record and the file carry the same text, encoded once.
    std::vector<std::uint8_t> file_text = *envelope;
    // The envelope is moved into the log record, so the file needs the copy taken just above.
    if (auto logged = log_catalog_change(frame, std::move(*envelope), std::move(own_records)); !logged) {
        return fail(std::move(logged.error()));
    }
    return install_catalog_change(frame, std::move(catalog), file_text);
}

}  // namespace rerazuder::core
