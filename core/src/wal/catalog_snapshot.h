#pragma once

// A whole catalog carried by the log as one DDL record, so that replay can
// restore the catalog that a transaction committed with.

#include <cstdint>
#include <utility>
#include <vector>

#include "core/src/error.h"
#include "core/src/wal/wal.h"

namespace rerazuder::core {

// `encode_catalog_envelope(catalog)` belongs to the catalog (found by
// argument-dependent lookup) and returns Result<std::vector<uint8_t>>. When it
// fails its error is returned unchanged and nothing is appended.
template <class Catalog>
Result<uint64_t> append_catalog_snapshot(Wal& wal, uint64_t txn_id, const Catalog& catalog) {
    Result<std::vector<uint8_t>> envelope = encode_catalog_envelope(catalog);
    if (!envelope) return tl::unexpected(std::move(envelope.error()));
    DdlOp snapshot{DdlOp::CatalogSnapshot{std::move(*envelope)}};
    return wal.append(txn_id, Op{Op::Ddl{std::move(snapshot)}});
}

}  // namespace rerazuder::core
