#include "core/src/wal/catalog_snapshot.h"

#include <utility>

namespace rerazuder::core {

Result<uint64_t> append_catalog_snapshot(Wal& wal, uint64_t txn_id, std::vector<uint8_t> envelope) {
    DdlOp snapshot{DdlOp::CatalogSnapshot{std::move(envelope)}};
    return wal.append(txn_id, Op{Op::Ddl{std::move(snapshot)}});
}

}  // namespace rerazuder::core
