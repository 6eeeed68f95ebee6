#include "query/src/scored/scored_call.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/include/security/column_grants.h"
#include "core/include/values.h"
#include "query/src/records/hybrid_request.h"
#include "query/src/records/json_vectors.h"
#include "query/src/scored/hybrid_conditions.h"

namespace rerazuder::query::scored {

namespace {

using functions::SqlKind;
using functions::TableArgument;
using functions::TypeCode;

QueryError planning(std::string text) { return QueryError::query_engine(std::move(text)); }

std::string_view usage(ScoredKind kind) {
    switch (kind) {
        case ScoredKind::AnnExact:
            return "ann_search_exact requires table, column, JSON query, candidate_k, limit, metric, projection";
        case ScoredKind::SetSimilarity:
            return "set_similarity_scored requires table, column, members, candidate_k, min_jaccard, limit, projection";
        case ScoredKind::Hybrid: return "hybrid_search_scored requires table, request JSON, projection";
        default: return "scored search requires table, column, JSON query, k, projection";
    }
}

std::size_t arity(ScoredKind kind) {
    switch (kind) {
        case ScoredKind::AnnExact:
        case ScoredKind::SetSimilarity: return 7;
        case ScoredKind::Hybrid: return 3;
        default: return 5;
    }
}

QueryResult<std::string_view> text_arg(const TableArgument& arg) {
    if (!arg.type.literal || arg.type.code != TypeCode::Utf8 || arg.value.kind() != SqlKind::Text) {
        return fail(planning("scored search arguments must be literals"));
    }
    return arg.value.bytes();
}

QueryResult<std::uint64_t> count_arg(const TableArgument& arg, std::string_view name) {
    const TypeCode code = arg.type.code;
    const bool integer = code == TypeCode::Int32 || code == TypeCode::Int64 || code == TypeCode::UInt32 ||
                         code == TypeCode::UInt64;
    if (!arg.type.literal || !integer || arg.value.kind() != SqlKind::Int64) {
        return fail(planning("k must be an integer literal"));
    }
    const std::int64_t value = arg.value.int64();
    if (value < 1) return fail(planning(fmt::format("{} must be > 0", name)));
    return static_cast<std::uint64_t>(value);
}

QueryResult<double> jaccard_arg(const TableArgument& arg) {
    const TypeCode code = arg.type.code;
    if (arg.type.literal && (code == TypeCode::Float32 || code == TypeCode::Float64) &&
        arg.value.kind() == SqlKind::Float64) {
        return arg.value.float64();
    }
    if (arg.type.literal && (code == TypeCode::Int32 || code == TypeCode::Int64) && arg.value.kind() == SqlKind::Int64) {
        return static_cast<double>(arg.value.int64());
    }
    return fail(planning("min_jaccard must be a numeric literal"));
}

QueryResult<core::RerankMetric> metric_arg(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (lowered == "cosine") return core::RerankMetric::Cosine;
    if (lowered == "dot" || lowered == "dot_product") return core::RerankMetric::Dot;
    if (lowered == "l2" || lowered == "euclidean") return core::RerankMetric::L2;
    return fail(planning(fmt::format("unknown vector metric: {}", lowered)));
}

// Split at ",", each piece trimmed of Unicode white space, empty ones dropped.
QueryResult<std::vector<std::string>> projection_names(std::string_view text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = std::min(text.find(',', start), text.size());
        const std::string_view piece = core::trim_unicode_whitespace(text.substr(start, comma - start));
        if (!piece.empty()) names.emplace_back(piece);
        start = comma + 1;
    }
    if (names.empty()) return fail(planning("projection must name at least one column"));
    if (names.size() > kMaxProjectionNames) {
        return fail(planning(fmt::format("projection exceeds {} columns", kMaxProjectionNames)));
    }
    return names;
}

QueryResult<std::uint16_t> column_id(const core::Schema& schema, std::string_view name) {
    const core::ColumnDef* column = core::find_column(schema, name);
    if (column == nullptr) return fail(planning(fmt::format("unknown column: {}", name)));
    return column->id;
}

template <class T>
QueryResult<T> json_or_fail(tl::expected<T, std::string> parsed) {
    if (!parsed) return fail(planning(std::move(parsed.error())));
    return std::move(*parsed);
}

QueryResult<core::HybridRetriever> index_retriever(ScoredKind kind, std::string_view json, std::uint16_t column,
                                                   std::uint64_t k) {
    core::HybridRetriever retriever;
    retriever.column = column;
    retriever.k = k;
    if (kind == ScoredKind::AnnSearch) {
        auto vector = json_or_fail(parse_json_f32_vector(json));
        if (!vector) return fail(std::move(vector.error()));
        retriever.query = std::move(*vector);
    } else if (kind == ScoredKind::SparseSearch) {
        auto pairs = json_or_fail(parse_json_sparse_vector(json));
        if (!pairs) return fail(std::move(pairs.error()));
        std::vector<core::SparseEntry> terms;
        terms.reserve(pairs->size());
        for (const auto& [index, weight] : *pairs) terms.push_back(core::SparseEntry{index, weight});
        retriever.query = std::move(terms);
    } else {
        auto members = json_or_fail(parse_json_set_members(json));
        if (!members) return fail(std::move(members.error()));
        retriever.query = std::move(*members);
    }
    return retriever;
}

// The retrievers of a hybrid request by column id.
QueryResult<std::vector<core::HybridNamedRetriever>> engine_retrievers(const HybridSpec& spec,
                                                                      const core::Schema& schema) {
    std::vector<core::HybridNamedRetriever> out;
    out.reserve(spec.retrievers.size());
    for (const HybridNamedRetriever& named : spec.retrievers) {
        core::HybridRetriever retriever;
        auto converted = std::visit(
            [&](const auto& r) -> QueryResult<void> {
                using T = std::decay_t<decltype(r)>;
                auto id = column_id(schema, r.column);
                if (!id) return fail(std::move(id.error()));
                retriever.column = *id;
                retriever.k = r.k;
                if constexpr (std::is_same_v<T, HybridRetriever::Ann>) {
                    retriever.query = r.query;
                } else if constexpr (std::is_same_v<T, HybridRetriever::Sparse>) {
                    std::vector<core::SparseEntry> terms;
                    for (const auto& [index, weight] : r.query) terms.push_back(core::SparseEntry{index, weight});
                    retriever.query = std::move(terms);
                } else {
                    retriever.query = r.members;
                }
                return {};
            },
            named.retriever.kind);
        if (!converted) return fail(std::move(converted.error()));
        out.push_back(core::HybridNamedRetriever{named.name, std::move(retriever), named.weight});
    }
    return out;
}

}  // namespace

QueryResult<ScoredRequest> plan_scored_call(ScoredKind kind, std::span<const TableArgument> args,
                                            const ScoredTableLookup& lookup) {
    if (args.size() != arity(kind)) return fail(planning(std::string(usage(kind))));
    // The arguments, in position order.
    auto table_name = text_arg(args[0]);
    if (!table_name) return fail(std::move(table_name.error()));
    std::string_view column_name;
    std::string_view query_json;
    std::string_view projection_text;
    std::uint64_t k = 0;
    ExactAnnSearch exact;
    core::SetSimilarityRequest similarity;
    HybridSpec hybrid;
    if (kind == ScoredKind::Hybrid) {
        auto request = text_arg(args[1]);
        if (!request) return fail(std::move(request.error()));
        auto spec = json_or_fail(parse_hybrid_spec(*request));
        if (!spec) return fail(std::move(spec.error()));
        hybrid = std::move(*spec);
        auto projection = text_arg(args[2]);
        if (!projection) return fail(std::move(projection.error()));
        projection_text = *projection;
    } else {
        auto column = text_arg(args[1]);
        if (!column) return fail(std::move(column.error()));
        column_name = *column;
        auto json = text_arg(args[2]);
        if (!json) return fail(std::move(json.error()));
        query_json = *json;
        if (kind == ScoredKind::AnnExact) {
            auto vector = json_or_fail(parse_json_f32_vector(query_json));
            if (!vector) return fail(std::move(vector.error()));
            exact.request.query = std::move(*vector);
            auto candidate_k = count_arg(args[3], "candidate_k");
            if (!candidate_k) return fail(std::move(candidate_k.error()));
            auto limit = count_arg(args[4], "limit");
            if (!limit) return fail(std::move(limit.error()));
            auto metric_text = text_arg(args[5]);
            if (!metric_text) return fail(std::move(metric_text.error()));
            auto metric = metric_arg(*metric_text);
            if (!metric) return fail(std::move(metric.error()));
            exact.request.candidate_k = *candidate_k;
            exact.request.limit = *limit;
            exact.request.metric = *metric;
        } else if (kind == ScoredKind::SetSimilarity) {
            auto members = json_or_fail(parse_json_set_members(query_json));
            if (!members) return fail(std::move(members.error()));
            similarity.members = std::move(*members);
            auto candidate_k = count_arg(args[3], "candidate_k");
            if (!candidate_k) return fail(std::move(candidate_k.error()));
            auto min_jaccard = jaccard_arg(args[4]);
            if (!min_jaccard) return fail(std::move(min_jaccard.error()));
            auto limit = count_arg(args[5], "limit");
            if (!limit) return fail(std::move(limit.error()));
            similarity.candidate_k = *candidate_k;
            similarity.min_jaccard = static_cast<float>(*min_jaccard);
            similarity.limit = *limit;
        } else {
            auto count = count_arg(args[3], "k");
            if (!count) return fail(std::move(count.error()));
            k = *count;
        }
        auto projection = text_arg(args.back());
        if (!projection) return fail(std::move(projection.error()));
        projection_text = *projection;
    }
    auto names = projection_names(projection_text);
    if (!names) return fail(std::move(names.error()));

    // The table, then its columns.
    std::optional<ScoredTable> table = lookup(*table_name);
    if (!table) return fail(planning(fmt::format("unknown table: {}", *table_name)));
    ScoredRequest request;
    request.table_name = std::string(*table_name);
    request.table = table->handle;
    request.table_schema = core::lock_table(table->handle).share()->schema();
    const core::Schema& schema = request.table_schema;
    std::uint16_t searched = 0;
    if (kind != ScoredKind::Hybrid) {
        auto id = column_id(schema, column_name);
        if (!id) return fail(std::move(id.error()));
        searched = *id;
    }
    for (const std::string& name : *names) {
        auto id = column_id(schema, name);
        if (!id) return fail(std::move(id.error()));
        request.projection_ids.push_back(*id);
    }
    core::HybridSpec engine_hybrid;
    request.read_columns = request.projection_ids;
    if (kind == ScoredKind::Hybrid) {
        auto must = engine_conditions(hybrid.must, schema);
        if (!must) return fail(planning(std::move(must.error())));
        auto retrievers = engine_retrievers(hybrid, schema);
        if (!retrievers) return fail(std::move(retrievers.error()));
        const std::vector<std::uint16_t> conditions = condition_columns(hybrid.must, schema);
        request.read_columns.insert(request.read_columns.end(), conditions.begin(), conditions.end());
        for (const core::HybridNamedRetriever& named : *retrievers) request.read_columns.push_back(named.retriever.column);
        std::sort(request.read_columns.begin(), request.read_columns.end());
        request.read_columns.erase(std::unique(request.read_columns.begin(), request.read_columns.end()),
                                   request.read_columns.end());
        engine_hybrid.must = std::move(*must);
        engine_hybrid.retrievers = std::move(*retrievers);
        engine_hybrid.projection = request.projection_ids;
        engine_hybrid.limit = hybrid.limit;
        engine_hybrid.rrf_constant = hybrid.rrf_constant;
    } else {
        request.read_columns.push_back(searched);
    }

    // The principal's access to every column the read touches.
    request.database = table->database;
    request.principal = table->principal;
    request.reresolve_principal = table->reresolve_principal;
    if (request.database) {
        if (auto granted = core::authorize_table_columns(*request.database, request.table_name,
                                                         core::ColumnAccessKind::Select, request.read_columns,
                                                         request.principal);
            !granted) {
            return fail(planning(granted.error().message()));
        }
    }

    switch (kind) {
        case ScoredKind::AnnSearch:
        case ScoredKind::SparseSearch:
        case ScoredKind::MinHashSearch: {
            auto retriever = index_retriever(kind, query_json, searched, k);
            if (!retriever) return fail(std::move(retriever.error()));
            request.search = IndexSearch{kind, std::move(*retriever), ann_form_of(schema, searched)};
            break;
        }
        case ScoredKind::AnnExact:
            exact.request.column = searched;
            exact.form = ann_form_of(schema, searched);
            request.search = std::move(exact);
            break;
        case ScoredKind::SetSimilarity:
            similarity.column = searched;
            request.search = std::move(similarity);
            break;
        case ScoredKind::Hybrid: request.search = std::move(engine_hybrid); break;
    }
    request.output_schema = scored_output_schema(schema, request.projection_ids, request.search);
    return request;
}

}  // namespace rerazuder::query::scored
