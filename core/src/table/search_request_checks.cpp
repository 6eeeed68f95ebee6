#include "core/src/table/search_request_checks.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "platform/src/overloaded.h"

namespace rerazuder::core {
namespace {

Result<void> refuse(std::string text) { return fail(Error::invalid_argument(std::move(text))); }

Result<void> check_ann(const TableEngine& table, uint16_t column_id, const std::vector<float>& query) {
    if (!has_declared_index(table.schema(), column_id, IndexKind::Ann)) {
        return refuse(fmt::format("column {} has no ANN index", column_id));
    }
    const ColumnDef* column = table.schema().find_column(column_id);
    const uint64_t dimension = column == nullptr ? 0 : column->ty.dim();
    if (query.size() != dimension) {
        return refuse(fmt::format("ANN query dimension must be {}, got {}", dimension, query.size()));
    }
    if (!std::all_of(query.begin(), query.end(), [](float v) { return std::isfinite(v); })) {
        return refuse("ANN query values must be finite");
    }
    return {};
}

Result<void> check_sparse(const TableEngine& table, uint16_t column_id, const std::vector<SparseEntry>& query) {
    if (!has_declared_index(table.schema(), column_id, IndexKind::Sparse)) {
        return refuse(fmt::format("column {} has no Sparse index", column_id));
    }
    if (query.empty() ||
        !std::all_of(query.begin(), query.end(), [](const SparseEntry& e) { return std::isfinite(e.weight); })) {
        return refuse("Sparse query must be non-empty with finite weights");
    }
    if (query.size() > kMaxSparseQueryTerms) {
        return refuse(fmt::format("Sparse query exceeds {} terms", kMaxSparseQueryTerms));
    }
    return {};
}

Result<void> check_minhash_members(const TableEngine& table, uint16_t column_id,
                                   const std::vector<SetMember>& members) {
    if (!has_declared_index(table.schema(), column_id, IndexKind::MinHash)) {
        return refuse(fmt::format("column {} has no MinHash index", column_id));
    }
    if (members.empty()) return refuse("MinHash members must not be empty");
    if (members.size() > kMaxMinHashMembers) {
        return refuse(fmt::format("MinHash query exceeds {} members", kMaxMinHashMembers));
    }
    uint64_t total = 0;
    for (const SetMember& member : members) {
        const uint64_t len = set_member_byte_len(member);
        if (len > kMaxMinHashMemberBytes) {
            return refuse(fmt::format("MinHash member exceeds {} bytes", kMaxMinHashMemberBytes));
        }
        if (__builtin_add_overflow(total, len, &total)) return refuse("MinHash input size overflow");
    }
    if (total > kMaxMinHashInputBytes) {
        return refuse(fmt::format("MinHash input exceeds {} bytes", kMaxMinHashInputBytes));
    }
    return {};
}

Result<void> check_k(uint64_t k) {
    if (k == 0) return refuse("retriever k must be > 0");
    if (k > kMaxRetrieverK) return refuse(fmt::format("retriever k exceeds {}", kMaxRetrieverK));
    return {};
}

}  // namespace

bool has_declared_index(const Schema& schema, uint16_t column_id, IndexKind kind) {
    return std::any_of(schema.indexes.begin(), schema.indexes.end(),
                       [&](const IndexDef& index) { return index.column_id == column_id && index.kind == kind; });
}

Result<void> check_retriever(const TableEngine& table, const HybridRetriever& retriever) {
    auto checked = std::visit(
        platform::Overloaded{
            [&](const std::vector<float>& query) { return check_ann(table, retriever.column, query); },
            [&](const std::vector<SparseEntry>& query) { return check_sparse(table, retriever.column, query); },
            [&](const std::vector<SetMember>& members) {
                return check_minhash_members(table, retriever.column, members);
            },
        },
        retriever.query);
    if (!checked) return checked;
    return check_k(retriever.k);
}

Result<void> check_condition(const TableEngine& table, const QueryCondition& condition) {
    using Q = QueryCondition;
    return std::visit(
        platform::Overloaded{
            [](const Q::BitmapIn& c) -> Result<void> {
                if (c.values.size() > kMaxBitmapInValues) {
                    return refuse(fmt::format("bitmap IN exceeds {} values", kMaxBitmapInValues));
                }
                return {};
            },
            [](const Q::FmContainsAll& c) -> Result<void> {
                if (c.patterns.size() > kMaxFmPatterns) {
                    return refuse(fmt::format("FM query exceeds {} patterns", kMaxFmPatterns));
                }
                return {};
            },
            [&](const Q::Ann& c) { return check_retriever(table, HybridRetriever{c.column_id, c.k, c.query}); },
            [&](const Q::SparseMatch& c) {
                return check_retriever(table, HybridRetriever{c.column_id, c.k, c.query});
            },
            [&](const Q::MinHashSimilar& c) -> Result<void> {
                if (!has_declared_index(table.schema(), c.column_id, IndexKind::MinHash)) {
                    return refuse(fmt::format("column {} has no MinHash index", c.column_id));
                }
                if (c.query.empty() || c.k == 0) return refuse("MinHash query must be non-empty and k must be > 0");
                if (c.query.size() > kMaxMinHashMembers || c.k > kMaxRetrieverK) {
                    return refuse(fmt::format("MinHash query must have <= {} members and k <= {}",
                                              kMaxMinHashMembers, kMaxRetrieverK));
                }
                return {};
            },
            [](const auto&) -> Result<void> { return {}; },
        },
        condition.condition);
}

}  // namespace rerazuder::core
