#include "core/src/ddl/catalog_publication.h"

#include <fmt/format.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/src/catalog/catalog_file.h"
#include "core/src/catalog/catalog_validation.h"
#include "core/src/catalog/external_table_record.h"
#include "core/src/catalog/principal_refresh.h"
#include "core/src/epochs/commit_durability.h"
#include "core/src/epochs/commit_publication.h"
#include "core/src/fault_point_error.h"
#include "core/src/security/security_validation.h"
#include "core/src/wal/catalog_snapshot.h"

namespace rerazuder::core {

namespace {

// A failure once the change may be durable: nothing may apply it twice or
// lose it silently before the next open.
// The session's principal as the new catalog has it: rebuilt from the same
// user incarnation, or none when it is gone. An unbound principal (user id
// 0) and a catalog without authentication leave it as it is.
void refresh_session_principal_from(const Database& database) {
    DatabaseCatalog& catalog = database.core().catalog();
    const bool require_auth = catalog.require_auth();
    database.auth_state()->set_require_auth(require_auth);
    const std::optional<Principal> cached = database.session_principal().get();
    if (!require_auth || !cached || cached->user_id == 0) return;
    ResolvedPrincipal resolved = resolve_principal_at_epoch(catalog, *cached);
    if (database.session_principal().store(resolved.principal, resolved.db_epoch)) {
        database.auth_state()->set_principal(std::move(resolved.principal));
    }
}

}  // namespace

Result<std::vector<std::uint8_t>> catalog_snapshot_bytes(const Catalog& catalog) {
    auto text = encode_catalog_envelope(catalog);
    if (!text) return fail(std::move(text.error()));
    return std::vector<std::uint8_t>(text->begin(), text->end());
}

namespace {

// Appends `own_records` (each through Wal::append), then the CatalogSnapshot
// of `catalog_envelope`, the commit time of `commit_ts` and the commit
// marker of `epoch` with no runs (both written as frames); returns
// the last frame's position. The first error stops the sequence; what was
// appended stays in the log without its commit markers.
Result<std::uint64_t> write_ddl_records(Wal& wal, std::uint64_t txn_id, std::uint64_t epoch,
                                        types::HlcTimestamp commit_ts, std::vector<std::uint8_t> catalog_envelope,
                                        std::vector<Op> own_records) {
    for (Op& record : own_records) {
        if (auto appended = wal.append(txn_id, std::move(record)); !appended) return appended;
    }
    if (auto appended = append_catalog_snapshot(wal, txn_id, std::move(catalog_envelope)); !appended) {
        return appended;
    }
    if (auto written = wal.write_frame(txn_id, Op{Op::CommitTimestamp{commit_timestamp_nanos(commit_ts)}}); !written) {
        return written;
    }
    return wal.write_frame(txn_id, Op{Op::TxnCommit{epoch, {}}});
}

}  // namespace

Result<void> log_catalog_change(const DatabaseCore& core, std::uint64_t txn_id, std::uint64_t epoch,
                                std::vector<std::uint8_t> catalog_envelope, std::vector<Op> own_records,
                                const DurableWriteHook& hook) {
    // Drawn under the sequencer the caller holds, so the change's timestamp
    // falls in epoch order among every other commit's.
    auto commit_ts = draw_commit_timestamp(*core.clock(), std::nullopt);
    if (!commit_ts) return fail(std::move(commit_ts.error()));
    std::uint64_t position = 0;
    {
        WalLock& log = *core.log();
        std::lock_guard appending(log.mutex);
        if (hook) {
            if (auto ready = hook(); !ready) return fail(std::move(ready.error()));
        }
        auto written = write_ddl_records(log.wal, txn_id, epoch, *commit_ts, std::move(catalog_envelope),
                                         std::move(own_records));
        if (!written) {
            // Some records may be on disk without their markers; whether the
            // log keeps more is unknown, so nothing may be written after them.
            core.poison()->poison_by_fsync();
            poison_lifecycle(*core.lifecycle());
            return fail(Error::commit_outcome_unknown(epoch, written.error().message()));
        }
        position = *written;
    }
    auto committed =
        make_commit_durable(commit_durability(core.commit_log_services()), txn_id, position, epoch, *commit_ts);
    if (!committed) return fail(std::move(committed.error()));
    return {};
}

Result<void> log_catalog_change(DdlFrame& frame, std::vector<std::uint8_t> catalog_envelope,
                                std::vector<Op> own_records, const DurableWriteHook& hook) {
    auto txn_id = frame.transaction_id();
    if (!txn_id) return fail(std::move(txn_id.error()));
    return log_catalog_change(frame.core(), *txn_id, frame.epoch(), std::move(catalog_envelope),
                              std::move(own_records), hook);
}

Result<void> persist_catalog(const Database& database, Catalog catalog) {
    DatabaseCatalog& published = database.core().catalog();
    Result<void> saved = save_catalog_in_root(database.core().root(), catalog, published.key());
    const std::uint64_t security_version = catalog.security_version;
    published.install(std::move(catalog));
    published.set_published_security_version(security_version);
    refresh_session_principal_from(database);
    return saved;
}

Result<std::uint64_t> install_catalog_change(DdlFrame& frame, Catalog catalog) {
    return publish_catalog_epoch(frame, persist_catalog(frame.database(), std::move(catalog)));
}

Result<std::uint64_t> publish_catalog_epoch(DdlFrame& frame, Result<void> persisted) {
    const DatabaseCore& core = frame.core();
    if (auto published = publish_commit(CommitPoisoning{*core.poison(), *core.lifecycle()}, frame.reservation(),
                                        std::move(persisted));
        !published) {
        return fail(std::move(published.error()));
    }
    return frame.epoch();
}

Result<std::uint64_t> publish_catalog(DdlFrame& frame, Catalog catalog, const DurableWriteHook& hook,
                                      std::vector<Op> own_records) {
    const DatabaseCore& core = frame.core();
    if (core.poison()->is_set()) return fail(core.poison()->refusal());
    if (hook) {
        if (auto ready = hook(); !ready) return fail(std::move(ready.error()));
    }
    const std::uint64_t epoch = frame.epoch();
    if (catalog.db_epoch != epoch) {
        return fail(Error::invalid_argument(
            fmt::format("catalog epoch {} does not match commit epoch {}", catalog.db_epoch, epoch)));
    }
    Result<void> monotonic;
    core.catalog().read([&](const Catalog& current) {
        monotonic = check_snapshot_monotonic(CatalogSecurityReader(current), CatalogSecurityReader(catalog));
    });
    if (!monotonic) return fail(std::move(monotonic.error()));
    if (auto valid = validate_catalog(catalog, engine_record_checks()); !valid) return fail(std::move(valid.error()));
    auto envelope = catalog_snapshot_bytes(catalog);
    if (!envelope) return fail(std::move(envelope.error()));
    if (auto txn_id = frame.transaction_id(); !txn_id) return fail(std::move(txn_id.error()));

    if (auto logged = log_catalog_change(frame, std::move(*envelope), std::move(own_records)); !logged) {
        return fail(std::move(logged.error()));
    }
    return install_catalog_change(frame, std::move(catalog));
}

}  // namespace rerazuder::core
