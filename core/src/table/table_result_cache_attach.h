#pragma once

// A mounted or newly created table's result cache, set up in one call: the
// cache over the table's `_rcache` directory, its worker started (or the
// cache marked as keeping its results in memory only when no worker can
// start, which does not fail the table), and the entries persisted for the
// table's current state loaded.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/src/cache/result_cache.h"
#include "core/src/durable_file/swept_dirs.h"
#include "core/src/encryption/secret_bytes.h"
#include "core/src/table/table_engine.h"

namespace rerazuder::core {

// When the cache's worker starts. A mount of many tables whose results never
// persist would otherwise pay a thread, and a directory made and flushed,
// per table.
enum class ResultCacheStart : uint8_t {
    Now,
    // At the first result large enough to persist, or at once when `_rcache`
    // already lists anything. A directory that cannot be opened for another
    // reason than its absence takes the Now path, so its failure shows as
    // before.
    AtFirstStore,
};

inline constexpr std::string_view kResultCacheDirName = "_rcache";

// Installs the cache over `_rcache` in `table_dir` as `table.result_cache`
// and returns it; a worker started later reaches `_rcache` through the same
// handle. The key, the
// table's result-cache key when the database has one, is wiped on return.
// `swept`: `_rcache` as the open's sweep opened and listed it just before,
// taken by AtFirstStore in place of opening and listing it again.
std::shared_ptr<ResultCache> attach_table_result_cache(TableEngine& table,
                                                       const std::shared_ptr<const DurableDir>& table_dir,
                                                       std::optional<SecretKey> result_cache_key, uint64_t table_id,
                                                       uint64_t schema_id, uint64_t visible_epoch,
                                                       ResultCacheStart start = ResultCacheStart::Now,
                                                       std::optional<SweptDir> swept = std::nullopt);

}  // namespace rerazuder::core
