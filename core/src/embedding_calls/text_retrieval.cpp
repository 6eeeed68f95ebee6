#include "core/src/embedding_calls/text_retrieval.h"

#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/src/access/scored_reads.h"
#include "core/src/catalog/principal_refresh.h"
#include "core/src/index/ann/ann_maintenance.h"
#include "core/src/table/primary_key_rebuild.h"
#include "core/src/table/run_range_indexes.h"
#include "core/src/database/table_handle.h"
#include "core/src/database/table_lookup.h"
#include "core/src/embedding_calls/embedding_generation.h"
#include "core/src/embedding/embedding_provider_registry.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

namespace ee = embedding_error;

namespace {

// The scored ANN read: the principal's grants on the searched column, its
// row policies and the index's provider identity, at the current read point.
class ScoredAnnReader final : public SecuredAnnReader {
public:
    Result<std::vector<TextRetrievalHit>> read(const Database& database, std::string_view table,
                                               const std::optional<Principal>& principal, bool,
                                               const TextRetrievalAnnQuery& query) const override {
        ScoredReadAuthorization authorization;
        authorization.command = ColumnAccessKind::Select;
        authorization.columns = {query.column_id};
        // Retrieval has already judged a bound principal as the catalog has
        // it now; the read need not rebuild it again.
        auto candidates = scored_ann_read(database, table, principal, false, authorization, ReadTarget::current(),
                                          ScoredAnnRequest{query.column_id, query.identity, query.vector, query.k});
        if (!candidates) return fail(std::move(candidates.error()));
        std::vector<TextRetrievalHit> hits;
        hits.reserve(candidates->size());
        for (const RetrieverCandidate& candidate : *candidates) {
            TextRetrievalHit hit;
            hit.row_id = candidate.row_id;
            hit.score = candidate.score.as_f64();
            hit.raw_score = candidate.score;
            hit.row.row_id = RowId{candidate.row_id};
            hits.push_back(std::move(hit));
        }
        return hits;
    }
};

// What the table lock is held for: the column's dimension and active
// identity with the generation of the entry that answered for it.
struct ActiveIdentity {
    std::uint32_t dimension = 0;
    EmbeddingProviderRef identity;
    std::uint64_t generation = 0;
};

Result<ActiveIdentity> find_active_identity(const Database& database, std::string_view table,
                                            std::uint16_t column_id) {
    DatabaseCore& core = database.core();
    auto handle = table_handle(database, table);
    if (!handle) return fail(std::move(handle.error()));
    TableLockGuard guard = lock_table(*handle);
    TableEngine& engine = table_engine_make_mut(guard);
    const std::shared_ptr<const TableIndexMaintenance>& shared = core.table_commit_services()->indexes;
    if (auto loaded = ensure_indexes_loaded(engine, shared ? *shared : *primary_key_index_maintenance()); !loaded) {
        return fail(std::move(loaded.error()));
    }
    const ColumnDef* column = engine.schema().find_column(column_id);
    if (column == nullptr) {
        return fail(Error::column_not_found(fmt::format("embedding column {} not found on table {}", column_id, table)));
    }
    if (column->ty.kind() != TypeKind::Embedding) {
        return fail(Error::invalid_argument(fmt::format("column {} is not an embedding column", column_id)));
    }
    ActiveIdentity out;
    out.dimension = column->ty.dim();
    const EmbeddingProviderRegistry& registry = core.embedding_providers();
    const auto& ann = index::ann_indexes(engine.memory().indexes);
    const auto index = ann.find(column_id);
    if (index != ann.end() && index->second.semantic_identity()) {
        out.identity = *index->second.semantic_identity();
        auto provider = registry.find_by_identity(out.identity);
        if (!provider) return fail(map_embedding_error(std::move(provider.error())));
        if (provider->provider->dimension() != out.dimension) {
            return fail(map_embedding_error(ee::DimensionMismatch{out.dimension, provider->provider->dimension()}));
        }
        out.generation = provider->generation;
        return out;
    }
    if (!column->embedding_source) return fail(map_embedding_error(ee::NoActiveSemanticIdentity{column_id}));
    auto provider = resolve_embedding_provider(registry, *column->embedding_source);
    if (!provider) return fail(map_embedding_error(std::move(provider.error())));
    out.identity = provider->provider->identity();
    if (out.identity.dimension != out.dimension) {
        return fail(map_embedding_error(ee::DimensionMismatch{out.dimension, out.identity.dimension}));
    }
    out.generation = provider->generation;
    return out;
}

}  // namespace

const SecuredAnnReader& production_secured_ann_reader() {
    static const ScoredAnnReader reader;
    return reader;
}

std::optional<Principal> current_principal(const Database& database) { return database.session_principal().get(); }

Result<TextRetrievalResult> retrieve_text(const Database& database, std::string_view table, std::uint16_t column_id,
                                          std::string_view text, std::uint64_t k, const SecuredAnnReader& reader) {
    return retrieve_text_for_principal(database, table, column_id, text, k, current_principal(database), reader);
}

Result<TextRetrievalResult> retrieve_text_for_principal(const Database& database, std::string_view table,
                                                        std::uint16_t column_id, std::string_view text,
                                                        std::uint64_t k, std::optional<Principal> principal,
                                                        const SecuredAnnReader& reader) {
    if (k == 0) return fail(Error::invalid_argument("retrieve_text k must be greater than zero"));
    const bool bound_principal = principal && principal->user_id != 0;
    // The cached principal may predate a revoke: judge the user as the
    // catalog has it now.
    if (bound_principal) {
        principal = resolve_principal(database.core().catalog(), *principal);
        if (!principal) return fail(Error::auth_required());
    }

    // The table lock is held inside this call only; nothing of the table is
    // held while the provider runs.
    auto active = find_active_identity(database, table, column_id);
    if (!active) return fail(std::move(active.error()));

    const EmbeddingProviderRegistry& registry = database.core().embedding_providers();
    auto used = registry.find_by_identity(active->identity);
    if (!used) return fail(map_embedding_error(std::move(used.error())));
    const EmbeddingProvider& provider = *used->provider;
    const CancellationScope scope = new_cancellation_scope(std::nullopt);
    const std::vector<std::string> texts = {std::string(text)};
    auto vectors = provider.embed(EmbeddingRequest{texts, scope, kRetrieveTextOperation});
    if (!vectors) return fail(map_embedding_error(std::move(vectors.error())));
    if (auto checked =
            validate_embedding_output(provider.normalization(), 1, active->dimension, EmbeddingLimits{}, *vectors);
        !checked) {
        return fail(map_embedding_error(std::move(checked.error())));
    }
    if (vectors->empty()) return fail(Error::other("embedding provider returned no query vector"));
    // A provider replaced or changed while it embedded must not pass off
    // its vector as one of the identity searched.
    if (const EmbeddingProviderRef now = provider.identity(); now != active->identity) {
        return fail(map_embedding_error(
            ee::SemanticIdentityMismatch{column_id, active->identity.fingerprint(), now.fingerprint()}));
    }

    TextRetrievalAnnQuery query{column_id, k, std::move(vectors->front()), active->identity};
    auto hits = reader.read(database, table, principal, bound_principal, query);
    if (!hits) return fail(std::move(hits.error()));

    TextRetrievalResult result;
    result.hits = std::move(*hits);
    result.semantic_identity = std::move(active->identity);
    // The entry whose provider embedded the text, which a replacement after
    // the identity was found may have changed.
    result.provider_registry_generation = used->generation;
    result.query_source_fingerprint =
        platform::sha256(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    result.column_id = column_id;
    return result;
}

}  // namespace rerazuder::core
