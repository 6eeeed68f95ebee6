#pragma once

// The table's cache of query results, as the table engine sees it: results
// found and kept by their key, and forgotten when a write changes what they
// read. The cache itself lives with the database; the table holds it
// through this view.

#include <cstdint>
#include <memory>
#include <set>

#include "core/src/cache/result_cache_record.h"
#include "core/src/serialization/result_cache_entry.h"

namespace rerazuder::core {

class TableResultCache {
public:
    virtual ~TableResultCache() = default;
    // Forgets every cached result of the table, in memory and on disk;
    // failures to delete persisted results are the cache's own business.
    virtual void invalidate_all() = 0;
    // The result kept under `identity.key`, made the most recently used, or
    // none. A cache that keeps nothing finds nothing.
    virtual std::shared_ptr<const CachedResult> find(const ResultIdentity& identity) {
        (void)identity;
        return nullptr;
    }
    // Keeps a freshly computed result under `identity.key`.
    virtual void keep(const ResultIdentity& identity, CachedResult result) {
        (void)identity;
        (void)result;
    }
    // Forgets the results that read any of `columns`; a cache that cannot
    // tell which those are forgets everything.
    virtual void invalidate_columns(const std::set<uint16_t>& columns) {
        (void)columns;
        invalidate_all();
    }
};

}  // namespace rerazuder::core
