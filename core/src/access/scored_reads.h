#pragma once

// The database's scored reads on a principal's behalf: a hybrid search, a
// condition query, an ANN candidate read and the SQL scan's read, each
// returning only what the principal may see. Each runs under one version of
// the security rules: the rules are copied with their version, the whole
// read runs on the copy, and the version is compared at the end; a read
// that raced with a security change is thrown away and run again, at most
// three attempts in all (scored_read_loop.h).

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/src/database/database.h"
#include "core/src/database/snapshot_reads.h"
#include "core/src/embedding_provider_ref.h"
#include "core/src/error.h"
#include "core/src/execution/cancellation_scope.h"
#include "core/src/permission.h"
#include "core/src/row.h"
#include "core/src/security/column_access.h"
#include "core/src/security/principal.h"
#include "core/src/sorted_run/search/query_condition.h"
#include "core/src/table/hybrid_search.h"
#include "core/src/table/retriever_candidates.h"
#include "core/src/table/row_queries.h"

namespace rerazuder::core {

// One hybrid search for `principal` (none: the handle's session principal,
// refreshed from the catalog first when one is bound). The hits keep the
// search's order; a hit whose row the select policies refuse is dropped,
// masked columns carry their masked value, unreadable columns are absent and
// the remaining cells are sorted by column id. AuthRequired for a table
// under row security without a principal; the scope (when given) is checked
// at the start of each attempt and after the hits are secured.
Result<std::vector<HybridHit>> scored_read(const Database& database, std::string_view table,
                                           const HybridSpec& spec, const std::optional<Principal>& principal,
                                           const std::optional<CancellationScope>& scope);

// A condition query with limit and offset for a stored procedure: the
// policies judge whole rows, then each row keeps only its readable cells
// (and, with a projection, only the projected ones) and is masked. The
// condition and projection columns need select grants.
Result<std::vector<Row>> scored_query_rows(const Database& database, std::string_view table,
                                           const RowQuery& query,
                                           const std::optional<std::vector<uint16_t>>& projection,
                                           const std::optional<Principal>& explicit_principal, bool refresh,
                                           const CancellationScope& scope);

// What the caller of an ANN read must be allowed: every permission in order,
// then the command's grants on the listed columns.
struct ScoredReadAuthorization {
    std::vector<Permission> required;
    ColumnAccessKind command = ColumnAccessKind::Select;
    std::vector<uint16_t> columns;
};

// The ANN query of a text retrieval: the embedding column, the provider
// that made the query vector, the vector and k.
struct ScoredAnnRequest {
    uint16_t column = 0;
    EmbeddingProviderRef provider;
    std::vector<float> query;
    uint64_t k = 0;
};

// ANN candidates over the embedding column at `read_point`, restricted to
// the rows the principal may see, best first, ranked from 1. An index that
// records the provider identity its vectors were made with must match the
// request's provider (Other "ANN generation semantic identity mismatch for
// column {}: expected fingerprint {}, got {}").
Result<std::vector<RetrieverCandidate>> scored_ann_read(const Database& database, std::string_view table,
                                                        const std::optional<Principal>& explicit_principal,
                                                        bool refresh, const ScoredReadAuthorization& authorization,
                                                        ReadTarget read_point, const ScoredAnnRequest& request);

// The SQL scan of a table under row security and masks: every visible row
// (or, with pushed-down conditions, every row satisfying them, paged through
// under one read point until exhausted), filtered by the policies on whole
// rows, masked, then cut to the projection. `operation` is the provider's
// own operation code, recorded on the read.
struct ScanReadRequest {
    std::optional<std::vector<uint16_t>> projection;  // none: every readable column
    std::vector<QueryCondition> conditions;
};
Result<std::vector<Row>> scored_read_rows(const Database& database, std::string_view table,
                                          const std::optional<Principal>& principal, uint8_t operation,
                                          const ScanReadRequest& request);

}  // namespace rerazuder::core
