// Debug renderings of the schema records; error messages quote them.

#include "core/src/schema/debug_text.h"
#include "core/src/schema/schema.h"
#include "core/src/value_debug.h"

namespace rerazuder::core {

namespace dt = debug_text;

namespace {

std::string num(uint64_t value) { return std::to_string(value); }
std::string flag(bool value) { return value ? "true" : "false"; }

std::string_view normalization_debug(EmbeddingNormalization n) {
    return n == EmbeddingNormalization::L2 ? "L2" : "None";
}

}  // namespace

std::string ColumnFlags::debug() const { return dt::record("ColumnFlags", {{"bits", num(bits)}}); }

std::string DefaultExpr::debug() const {
    switch (kind_) {
        case DefaultKind::Static: return fmt::format("Static({})", value_debug(value_));
        case DefaultKind::Now:
        case DefaultKind::Uuid: return std::string(kDefaultKindNames[static_cast<std::size_t>(kind_)]);
    }
    return {};
}

std::string GeneratedEmbeddingSpec::debug() const {
    return dt::record("GeneratedEmbeddingSpec",
                      {{"provider_id", dt::quoted(provider_id)},
                       {"model_id", dt::quoted(model_id)},
                       {"model_version", dt::quoted(model_version)},
                       {"source_columns", dt::id_list(source_columns)},
                       {"input_template", dt::quoted(input_template)},
                       {"dimension", num(dimension)},
                       {"normalization", std::string(normalization_debug(normalization))},
                       {"failure_policy", "AbortWrite"}});
}

std::string EmbeddingSource::debug() const {
    switch (kind) {
        case EmbeddingSourceKind::SuppliedByApplication: return "SuppliedByApplication";
        case EmbeddingSourceKind::LocalModel:
            return dt::record("LocalModel", {{"model_id", dt::quoted(model_id)}});
        case EmbeddingSourceKind::GeneratedColumn:
            return dt::record("GeneratedColumn", {{"provider", dt::quoted(provider)}});
        case EmbeddingSourceKind::ConfiguredModel:
            return dt::record("ConfiguredModel", {{"provider_id", dt::quoted(provider_id)},
                                                  {"model_id", dt::quoted(model_id)},
                                                  {"model_version", dt::quoted(model_version)}});
        case EmbeddingSourceKind::GeneratedColumnSpec:
            return dt::record("GeneratedColumnSpec", {{"spec", spec.debug()}});
    }
    return {};
}

std::string ColumnDef::debug() const {
    return dt::record(
        "ColumnDef",
        {{"id", num(id)},
         {"name", dt::quoted(name)},
         {"ty", ty.debug()},
         {"flags", flags.debug()},
         {"default_value", dt::optional(default_value, [](const auto& d) { return d.debug(); })},
         {"embedding_source",
          dt::optional(embedding_source, [](const auto& s) { return s.debug(); })}});
}

std::string ann_algorithm_debug(AnnAlgorithm algorithm) {
    switch (algorithm) {
        case AnnAlgorithm::Hnsw: return "Hnsw";
        case AnnAlgorithm::DiskAnn: return "DiskAnn";
        case AnnAlgorithm::Ivf: return "Ivf";
    }
    return {};
}

std::string AnnQuantization::debug() const {
    switch (kind) {
        case AnnQuantizationKind::BinarySign: return "BinarySign";
        case AnnQuantizationKind::Dense: return "Dense";
        case AnnQuantizationKind::Product:
            return dt::record("Product", {{"num_subvectors", num(num_subvectors)}, {"bits", num(bits)}});
    }
    return {};
}

std::string DiskAnnOptions::debug() const {
    return dt::record("DiskAnnOptions", {{"r", num(r)},
                                         {"l", num(l)},
                                         {"beam_width", num(beam_width)},
                                         {"alpha", num(alpha)}});
}

std::string IvfOptions::debug() const {
    return dt::record("IvfOptions", {{"nlist", num(nlist)},
                                     {"nprobe", num(nprobe)},
                                     {"training_samples", num(training_samples)}});
}

std::string ProductQuantizerOptions::debug() const {
    return dt::record("ProductQuantizerOptions", {{"training_samples", num(training_samples)},
                                                  {"seed", num(seed)},
                                                  {"rerank_factor", num(rerank_factor)}});
}

std::string AnnOptions::debug() const {
    auto render = [](const auto& v) { return v.debug(); };
    return dt::record("AnnOptions", {{"m", num(m)},
                                     {"ef_construction", num(ef_construction)},
                                     {"ef_search", num(ef_search)},
                                     {"quantization", quantization.debug()},
                                     {"algorithm", ann_algorithm_debug(algorithm)},
                                     {"diskann", dt::optional(diskann, render)},
                                     {"ivf", dt::optional(ivf, render)},
                                     {"product", dt::optional(product, render)}});
}

std::string MinHashOptions::debug() const {
    return dt::record("MinHashOptions", {{"permutations", num(permutations)}, {"bands", num(bands)}});
}

std::string LearnedRangeOptions::debug() const {
    return dt::record("LearnedRangeOptions", {{"epsilon", num(epsilon)}});
}

std::string IndexOptions::debug() const {
    auto render = [](const auto& v) { return v.debug(); };
    return dt::record("IndexOptions", {{"ann", dt::optional(ann, render)},
                                       {"minhash", dt::optional(minhash, render)},
                                       {"learned_range", dt::optional(learned_range, render)}});
}

std::string IndexDef::debug() const {
    return dt::record(
        "IndexDef",
        {{"name", dt::quoted(name)},
         {"column_id", num(column_id)},
         {"kind", std::string(index_kind_name(kind))},
         {"predicate", dt::optional(predicate, [](const std::string& p) { return dt::quoted(p); })},
         {"options", options.debug()}});
}

std::string CheckExpr::debug() const {
    const std::string name(check_expr_kind_name(kind));
    switch (kind) {
        case CheckExprKind::True: return name;
        case CheckExprKind::Col:
        case CheckExprKind::IsNull:
        case CheckExprKind::IsNotNull: return fmt::format("{}({})", name, column);
        case CheckExprKind::Lit: return fmt::format("Lit({})", value_debug(literal));
        case CheckExprKind::Not: return fmt::format("Not({})", operands.at(0).debug());
        case CheckExprKind::Regex:
            return dt::record("Regex", {{"col", num(column)},
                                        {"pattern", dt::quoted(pattern)},
                                        {"negated", flag(negated)},
                                        {"case_insensitive", flag(case_insensitive)},
                                        {"cached", cached.get() == nullptr
                                                       ? std::string("None")
                                                       : fmt::format("Some(Regex({}))", dt::quoted(pattern))}});
        default:
            return fmt::format("{}({}, {})", name, operands.at(0).debug(), operands.at(1).debug());
    }
}

std::string UniqueConstraint::debug() const {
    return dt::record("UniqueConstraint", {{"id", num(id)},
                                           {"name", dt::quoted(name)},
                                           {"columns", dt::id_list(columns)}});
}

std::string ForeignKey::debug() const {
    return dt::record("ForeignKey", {{"id", num(id)},
                                     {"name", dt::quoted(name)},
                                     {"columns", dt::id_list(columns)},
                                     {"ref_table", dt::quoted(ref_table)},
                                     {"ref_columns", dt::id_list(ref_columns)},
                                     {"on_delete", std::string(fk_action_name(on_delete))},
                                     {"on_update", std::string(fk_action_name(on_update))}});
}

std::string CheckConstraint::debug() const {
    return dt::record("CheckConstraint",
                      {{"id", num(id)}, {"name", dt::quoted(name)}, {"expr", expr.debug()}});
}

std::string TableConstraints::debug() const {
    auto render = [](const auto& v) { return v.debug(); };
    return dt::record("TableConstraints", {{"uniques", dt::list(uniques, render)},
                                           {"foreign_keys", dt::list(foreign_keys, render)},
                                           {"checks", dt::list(checks, render)}});
}

std::string Schema::debug() const {
    auto render = [](const auto& v) { return v.debug(); };
    return dt::record("Schema",
                      {{"schema_id", num(schema_id)},
                       {"columns", dt::list(columns, render)},
                       {"indexes", dt::list(indexes, render)},
                       {"colocation", dt::list(colocation, [](const auto& g) { return dt::id_list(g); })},
                       {"constraints", constraints.debug()},
                       {"clustered", flag(clustered)}});
}

}  // namespace rerazuder::core
