#pragma once

// The table's cache of query results, as the table engine sees it: it only
// ever forgets everything. The cache itself lives with the database.

namespace rerazuder::core {

class TableResultCache {
public:
    virtual ~TableResultCache() = default;
    // Forgets every cached result of the table, in memory and on disk;
    // failures to delete persisted results are the cache's own business.
    virtual void invalidate_all() = 0;
};

}  // namespace rerazuder::core
