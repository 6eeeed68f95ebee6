#include "core/src/schema/schema_validation.h"

#include <set>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/src/schema/constraint_validation.h"
#include "core/src/schema/json_nesting.h"
#include "core/src/schema/value_fit.h"
#include "core/src/unicode_text.h"
#include "core/src/value.h"

namespace rerazuder::core {

namespace {

constexpr uint32_t kMaxEmbeddingDim = 65536;

tl::unexpected<Error> schema_error(std::string text) { return fail(Error::schema(std::move(text))); }

bool in_range(uint64_t value, uint64_t lo, uint64_t hi) { return value >= lo && value <= hi; }

}  // namespace

Result<void> validate_schema_columns(const Schema& schema) {
    std::set<uint16_t> ids;
    std::set<std::string_view> names;
    bool primary_seen = false;
    const ColumnDef* auto_increment = nullptr;
    for (const ColumnDef& column : schema.columns) {
        if (column.id > kMaxColumnId || column.name.empty() ||
            column.flags.bits >= ColumnFlags::kFirstUnknown || ids.contains(column.id) ||
            names.contains(column.name)) {
            return schema_error(fmt::format(
                "column {} has a reserved/duplicate identity or unknown flags", quote_text(column.name)));
        }
        ids.insert(column.id);
        names.insert(column.name);
        if (column.flags.primary_key()) {
            if (primary_seen) return schema_error("schema may contain at most one primary key column");
            primary_seen = true;
        }
        if (!column.flags.auto_increment()) continue;
        if (auto_increment != nullptr) {
            return schema_error(fmt::format(
                "AUTO_INCREMENT may be set on at most one column; '{}' and '{}' both carry it",
                auto_increment->name, column.name));
        }
        if (column.ty.kind() != TypeKind::Int64) {
            return schema_error(fmt::format("AUTO_INCREMENT column '{}' must be Int64, is {}",
                                            column.name, column.ty.debug()));
        }
        if (!column.flags.primary_key()) {
            return schema_error(
                fmt::format("AUTO_INCREMENT column '{}' must also be the primary key", column.name));
        }
        if (column.flags.nullable()) {
            return schema_error(
                fmt::format("AUTO_INCREMENT column '{}' must not be nullable", column.name));
        }
        auto_increment = &column;
    }
    return {};
}

Result<void> validate_column_defaults(const Schema& schema) {
    for (const ColumnDef& column : schema.columns) {
        if (!column.default_value) continue;
        const DefaultExpr& def = *column.default_value;
        const TypeKind type = column.ty.kind();
        switch (def.kind()) {
            case DefaultKind::Now:
                if (type != TypeKind::Bytes && type != TypeKind::TimestampNanos &&
                    type != TypeKind::Date64) {
                    return schema_error(fmt::format(
                        "DEFAULT NOW() on column '{}' requires Bytes/TimestampNanos/Date64, is {}",
                        column.name, column.ty.debug()));
                }
                break;
            case DefaultKind::Uuid:
                if (type != TypeKind::Uuid && type != TypeKind::Bytes) {
                    return schema_error(
                        fmt::format("DEFAULT UUID() on column '{}' requires Uuid/Bytes, is {}",
                                    column.name, column.ty.debug()));
                }
                break;
            case DefaultKind::Static:
                if (!value_fits_type(def.value(), column.ty)) {
                    return schema_error(
                        fmt::format("DEFAULT value for column '{}' ({}) does not match type {}",
                                    column.name, value_debug(def.value()), column.ty.debug()));
                }
                // A default that the schema file cannot hold would be lost at
                // the next open, so it is refused now.
                if (auto stored = def.value().check_persistable_in_json(); !stored) {
                    return schema_error(fmt::format("DEFAULT value for column '{}' cannot be stored: {}",
                                                    column.name, stored.error().text()));
                }
                break;
        }
    }
    return {};
}

namespace {

Result<void> validate_generated_spec(const Schema& schema, const ColumnDef& column,
                                     const GeneratedEmbeddingSpec& spec) {
    if (spec.provider_id.empty() || spec.model_id.empty() || spec.model_version.empty() ||
        spec.source_columns.empty()) {
        return schema_error(fmt::format(
            "generated embedding column '{}' has incomplete identity or sources", column.name));
    }
    if (spec.dimension != column.ty.dim()) {
        return schema_error(fmt::format(
            "generated embedding column '{}' dimension {} does not match column dimension {}",
            column.name, spec.dimension, column.ty.dim()));
    }
    std::set<uint16_t> seen;
    for (uint16_t source : spec.source_columns) {
        if (source == column.id || seen.contains(source) || schema.find_column(source) == nullptr) {
            return schema_error(fmt::format(
                "generated embedding column '{}' has invalid source column {}", column.name, source));
        }
        seen.insert(source);
    }
    return {};
}

Result<void> validate_embedding_source(const Schema& schema, const ColumnDef& column,
                                       const EmbeddingSource& source) {
    switch (source.kind) {
        case EmbeddingSourceKind::SuppliedByApplication: return {};
        case EmbeddingSourceKind::LocalModel:
            if (source.model_id.empty()) {
                return schema_error(fmt::format(
                    "legacy local embedding column '{}' requires a model identity", column.name));
            }
            return {};
        case EmbeddingSourceKind::GeneratedColumn:
            if (source.provider.empty()) {
                return schema_error(fmt::format(
                    "legacy generated embedding column '{}' requires a provider identity",
                    column.name));
            }
            return {};
        case EmbeddingSourceKind::ConfiguredModel:
            if (source.provider_id.empty() || source.model_id.empty() ||
                source.model_version.empty()) {
                return schema_error(fmt::format(
                    "embedding column '{}' requires provider, model, and version identities",
                    column.name));
            }
            return {};
        case EmbeddingSourceKind::GeneratedColumnSpec:
            return validate_generated_spec(schema, column, source.spec);
    }
    return {};
}

Result<void> validate_index_column(const Schema& schema, const IndexDef& index) {
    const ColumnDef* column = schema.find_column(index.column_id);
    if (column == nullptr) {
        return schema_error(
            fmt::format("index '{}' references unknown column {}", index.name, index.column_id));
    }
    const std::optional<TypeKind> needed = index_kind_facts(index.kind).representation;
    if (!needed) return {};
    const bool wants_embedding = *needed == TypeKind::Embedding;
    if (column->ty.kind() != *needed) {
        return schema_error(fmt::format("{} index '{}' requires a {} column",
                                        index_kind_name(index.kind), index.name,
                                        wants_embedding ? "Embedding" : "Bytes"));
    }
    std::size_t representations = 0;
    for (const IndexDef& other : schema.indexes) {
        if (other.column_id == index.column_id && is_representation_index(other.kind)) {
            ++representations;
        }
    }
    if (representations > 1) {
        return schema_error(fmt::format(
            "column '{}' may have only one ANN, Sparse, MinHash, or FM representation index",
            column->name));
    }
    // A product quantizer splits the vector into equal subspaces; one that
    // cannot would never train, however the index was declared.
    if (wants_embedding && index.options.ann &&
        index.options.ann->quantization.kind == AnnQuantizationKind::Product) {
        const uint64_t subvectors = index.options.ann->quantization.num_subvectors;
        if (subvectors != 0 && column->ty.dim() % subvectors != 0) {
            return schema_error(fmt::format(
                "product quantization num_subvectors ({}) must evenly divide the column dimension ({})",
                subvectors, column->ty.dim()));
        }
    }
    return {};
}

}  // namespace

Result<void> validate_index_columns(const Schema& schema) {
    for (const ColumnDef& column : schema.columns) {
        if (column.ty.kind() == TypeKind::Embedding) {
            if (!in_range(column.ty.dim(), 1, kMaxEmbeddingDim)) {
                return schema_error(
                    fmt::format("embedding column '{}' dimension must be between 1 and {}",
                                column.name, kMaxEmbeddingDim));
            }
            if (column.embedding_source) {
                if (auto ok = validate_embedding_source(schema, column, *column.embedding_source); !ok) {
                    return ok;
                }
            }
        } else if (column.embedding_source) {
            return schema_error(fmt::format(
                "non-embedding column '{}' cannot define an embedding source", column.name));
        }
    }
    for (const IndexDef& index : schema.indexes) {
        if (auto ok = validate_index_column(schema, index); !ok) return ok;
    }
    return {};
}

namespace {

Result<void> validate_ivf_limits(const IndexDef& index, const IvfOptions& ivf) {
    // Training samples every (n div training_samples)-th vector: 0 cannot sample.
    if (!in_range(ivf.nlist, 1, 1048576) || !in_range(ivf.nprobe, 1, ivf.nlist) || ivf.training_samples == 0) {
        return schema_error(fmt::format("invalid IVF options for index {}", index.name));
    }
    return {};
}

Result<void> validate_ann_options(const IndexDef& index, const AnnOptions& ann) {
    const std::string& name = index.name;
    if (!in_range(ann.m, 1, 256) || !in_range(ann.ef_construction, ann.m, 65536) ||
        !in_range(ann.ef_search, 1, 65536)) {
        return schema_error(fmt::format("invalid ANN options for index {}", name));
    }
    const std::string diskann_misplaced =
        fmt::format("DiskANN options supplied for non-DiskANN algorithm on index {}", name);
    const std::string ivf_misplaced =
        fmt::format("IVF options supplied for non-IVF algorithm on index {}", name);
    if (ann.diskann) {
        const DiskAnnOptions& d = *ann.diskann;
        if (!in_range(d.r, 1, 1024) || !in_range(d.l, d.r, 1048576) ||
            !in_range(d.beam_width, 1, 1024) || !in_range(d.alpha, 100, 300)) {
            return schema_error(fmt::format("invalid DiskANN options for index {}", name));
        }
        if (ann.ivf) {
            if (auto ok = validate_ivf_limits(index, *ann.ivf); !ok) return ok;
            // Both structures at once: whichever the algorithm is not.
            return schema_error(ann.algorithm == AnnAlgorithm::DiskAnn ? ivf_misplaced
                                                                       : diskann_misplaced);
        }
        if (ann.algorithm != AnnAlgorithm::DiskAnn) return schema_error(diskann_misplaced);
    } else if (ann.ivf) {
        if (auto ok = validate_ivf_limits(index, *ann.ivf); !ok) return ok;
        if (ann.algorithm != AnnAlgorithm::Ivf) return schema_error(ivf_misplaced);
    }
    const bool product = ann.quantization.kind == AnnQuantizationKind::Product;
    if (ann.product && !product) {
        return schema_error(fmt::format(
            "product-quantizer options supplied for non-Product quantization on index {}", name));
    }
    if (product && (ann.quantization.num_subvectors == 0 || ann.quantization.bits != 8)) {
        return schema_error(fmt::format(
            "invalid product quantization for index {} (num_subvectors > 0, bits == 8)", name));
    }
    if (ann.product && (ann.product->training_samples == 0 || ann.product->rerank_factor > 1024)) {
        return schema_error(
            fmt::format("invalid product-quantizer training options for index {}", name));
    }
    if (ann.algorithm != AnnAlgorithm::Hnsw && ann.quantization.kind != AnnQuantizationKind::Dense) {
        return schema_error(fmt::format("ANN algorithm {} with quantization {} is not supported on index {}",
                                        ann_algorithm_debug(ann.algorithm), ann.quantization.debug(),
                                        name));
    }
    return {};
}

}  // namespace

Result<void> validate_index_options(const IndexDef& index) {
    const IndexOptions& options = index.options;
    if ((options.present() & ~index_kind_facts(index.kind).options) != 0) {
        return schema_error(fmt::format("index {} has options for a different index kind", index.name));
    }
    if (options.ann) {
        if (auto ok = validate_ann_options(index, *options.ann); !ok) return ok;
    }
    if (options.minhash) {
        const MinHashOptions& m = *options.minhash;
        if (!in_range(m.permutations, 1, 4096) || !in_range(m.bands, 1, 1024) ||
            m.permutations % m.bands != 0) {
            return schema_error(fmt::format("invalid MinHash options for index {}", index.name));
        }
    }
    if (options.learned_range && !in_range(options.learned_range->epsilon, 1, 1048576)) {
        return schema_error(fmt::format("invalid learned-range options for index {}", index.name));
    }
    return {};
}

Result<void> validate_schema(const Schema& schema) {
    if (auto ok = validate_schema_columns(schema); !ok) return ok;
    if (auto ok = validate_column_defaults(schema); !ok) return ok;
    if (auto ok = validate_index_columns(schema); !ok) return ok;
    for (const IndexDef& index : schema.indexes) {
        if (auto ok = validate_index_options(index); !ok) return ok;
    }
    if (auto ok = validate_table_constraints(schema); !ok) return ok;
    return validate_schema_persistable(schema);
}

Error schema_id_exhausted() { return Error::schema("schema id space exhausted"); }

}  // namespace rerazuder::core
