#include "core/src/schema/schema_json_write.h"

#include <fmt/format.h>

#include "core/src/schema/check_expr_form.h"
#include "core/src/schema/json_nesting.h"
#include "platform/src/json/json_reader.h"

namespace rerazuder::core {

using platform::json::JsonWriter;

namespace {

void write_ids(JsonWriter& out, const std::vector<uint16_t>& ids) {
    out.begin_array();
    for (uint16_t id : ids) out.number(id);
    out.end_array();
}

template <class T>
void write_list(JsonWriter& out, const std::vector<T>& items) {
    out.begin_array();
    for (const T& item : items) write_json(out, item);
    out.end_array();
}

template <class T>
void write_present(JsonWriter& out, std::string_view key, const std::optional<T>& value) {
    if (!value) return;
    out.key(key);
    write_json(out, *value);
}

std::string_view algorithm_name(AnnAlgorithm algorithm) {
    return kAnnAlgorithmNames[static_cast<std::size_t>(algorithm)];
}

std::string_view default_kind_name(DefaultKind kind) { return kDefaultKindNames[static_cast<std::size_t>(kind)]; }

std::string_view quantization_name(AnnQuantizationKind kind) {
    return kAnnQuantizationNames[static_cast<std::size_t>(kind)];
}

}  // namespace

void write_json(JsonWriter& out, const ColumnFlags& flags) {
    out.begin_object();
    out.key("bits");
    out.number(flags.bits);
    out.end_object();
}

void write_json(JsonWriter& out, const DefaultExpr& def) {
    switch (def.kind()) {
        case DefaultKind::Static:
            out.begin_object();
            out.key(default_kind_name(DefaultKind::Static));
            def.value().write_json(out);
            out.end_object();
            return;
        case DefaultKind::Now:
        case DefaultKind::Uuid: out.string(default_kind_name(def.kind())); return;
    }
}

void write_json(JsonWriter& out, const GeneratedEmbeddingSpec& spec) {
    write_embedding_spec_json(out, spec);
}

void write_json(JsonWriter& out, const EmbeddingSource& source) {
    write_embedding_source_json(out, source);
}

void write_json(JsonWriter& out, const ColumnDef& column) {
    out.begin_object();
    out.key("id");
    out.number(column.id);
    out.key("name");
    out.string(column.name);
    out.key("ty");
    column.ty.write_json(out);
    out.key("flags");
    write_json(out, column.flags);
    write_present(out, "default_value", column.default_value);
    write_present(out, "embedding_source", column.embedding_source);
    out.end_object();
}

void write_json(JsonWriter& out, const AnnQuantization& quantization) {
    switch (quantization.kind) {
        case AnnQuantizationKind::BinarySign:
        case AnnQuantizationKind::Dense: out.string(quantization_name(quantization.kind)); return;
        case AnnQuantizationKind::Product:
            out.begin_object();
            out.key(quantization_name(AnnQuantizationKind::Product));
            out.begin_object();
            out.key("num_subvectors");
            out.number(quantization.num_subvectors);
            out.key("bits");
            out.number(quantization.bits);
            out.end_object();
            out.end_object();
            return;
    }
}

void write_json(JsonWriter& out, const DiskAnnOptions& options) {
    out.begin_object();
    out.key("r");
    out.number(options.r);
    out.key("l");
    out.number(options.l);
    out.key("beam_width");
    out.number(options.beam_width);
    out.key("alpha");
    out.number(options.alpha);
    out.end_object();
}

void write_json(JsonWriter& out, const IvfOptions& options) {
    out.begin_object();
    out.key("nlist");
    out.number(options.nlist);
    out.key("nprobe");
    out.number(options.nprobe);
    out.key("training_samples");
    out.number(options.training_samples);
    out.end_object();
}

void write_json(JsonWriter& out, const ProductQuantizerOptions& options) {
    out.begin_object();
    out.key("training_samples");
    out.number(options.training_samples);
    out.key("seed");
    out.number(options.seed);
    out.key("rerank_factor");
    out.number(options.rerank_factor);
    out.end_object();
}

void write_json(JsonWriter& out, const AnnOptions& options) {
    out.begin_object();
    out.key("m");
    out.number(options.m);
    out.key("ef_construction");
    out.number(options.ef_construction);
    out.key("ef_search");
    out.number(options.ef_search);
    out.key("quantization");
    write_json(out, options.quantization);
    out.key("algorithm");
    out.string(algorithm_name(options.algorithm));
    write_present(out, "diskann", options.diskann);
    write_present(out, "ivf", options.ivf);
    write_present(out, "product", options.product);
    out.end_object();
}

void write_json(JsonWriter& out, const MinHashOptions& options) {
    out.begin_object();
    out.key("permutations");
    out.number(options.permutations);
    out.key("bands");
    out.number(options.bands);
    out.end_object();
}

void write_json(JsonWriter& out, const LearnedRangeOptions& options) {
    out.begin_object();
    out.key("epsilon");
    out.number(options.epsilon);
    out.end_object();
}

void write_json(JsonWriter& out, const IndexOptions& options) {
    out.begin_object();
    write_present(out, "ann", options.ann);
    write_present(out, "minhash", options.minhash);
    write_present(out, "learned_range", options.learned_range);
    out.end_object();
}

void write_json(JsonWriter& out, const IndexDef& index) {
    out.begin_object();
    out.key("name");
    out.string(index.name);
    out.key("column_id");
    out.number(index.column_id);
    out.key("kind");
    out.string(index_kind_name(index.kind));
    if (index.predicate) {
        out.key("predicate");
        out.string(*index.predicate);
    }
    out.key("options");
    write_json(out, index.options);
    out.end_object();
}

void write_json(JsonWriter& out, const CheckExpr& expr) {
    const std::string_view name = check_expr_kind_name(expr.kind);
    if (expr.kind == CheckExprKind::True) {
        out.string(name);
        return;
    }
    out.begin_object();
    out.key(name);
    switch (expr.kind) {
        case CheckExprKind::Col:
        case CheckExprKind::IsNull:
        case CheckExprKind::IsNotNull: out.number(expr.column); break;
        case CheckExprKind::Lit: expr.literal.write_json(out); break;
        case CheckExprKind::Not: write_json(out, expr.operands.at(0)); break;
        case CheckExprKind::Regex: kRegexCheckForm.write(out, expr); break;
        default: write_list(out, expr.operands); break;
    }
    out.end_object();
}

void write_json(JsonWriter& out, const UniqueConstraint& unique) {
    out.begin_object();
    out.key("id");
    out.number(unique.id);
    out.key("name");
    out.string(unique.name);
    out.key("columns");
    write_ids(out, unique.columns);
    out.end_object();
}

void write_json(JsonWriter& out, const ForeignKey& key) {
    out.begin_object();
    out.key("id");
    out.number(key.id);
    out.key("name");
    out.string(key.name);
    out.key("columns");
    write_ids(out, key.columns);
    out.key("ref_table");
    out.string(key.ref_table);
    out.key("ref_columns");
    write_ids(out, key.ref_columns);
    out.key("on_delete");
    out.string(fk_action_name(key.on_delete));
    out.key("on_update");
    out.string(fk_action_name(key.on_update));
    out.end_object();
}

void write_json(JsonWriter& out, const CheckConstraint& check) {
    out.begin_object();
    out.key("id");
    out.number(check.id);
    out.key("name");
    out.string(check.name);
    out.key("expr");
    write_json(out, check.expr);
    out.end_object();
}

void write_json(JsonWriter& out, const TableConstraints& constraints) {
    out.begin_object();
    out.key("uniques");
    write_list(out, constraints.uniques);
    out.key("foreign_keys");
    write_list(out, constraints.foreign_keys);
    out.key("checks");
    write_list(out, constraints.checks);
    out.end_object();
}

void write_json(JsonWriter& out, const Schema& schema) {
    out.begin_object();
    out.key("schema_id");
    out.number(schema.schema_id);
    out.key("columns");
    write_list(out, schema.columns);
    out.key("indexes");
    write_list(out, schema.indexes);
    out.key("colocation");
    out.begin_array();
    for (const auto& group : schema.colocation) write_ids(out, group);
    out.end_array();
    out.key("constraints");
    write_json(out, schema.constraints);
    out.key("clustered");
    out.boolean(schema.clustered);
    out.end_object();
}

std::string schema_to_pretty_json(const Schema& schema) {
    std::string out;
    JsonWriter writer(out, "  ");
    write_json(writer, schema);
    return out;
}

Result<platform::json::JsonValue> schema_to_json_value(const Schema& schema) {
    // The text below is parsed into the tree: a literal the tree cannot hold
    // (a Decimal beyond 64 bits becomes a float there) is refused instead.
    if (auto persistable = validate_schema_persistable(schema); !persistable) {
        return fail(std::move(persistable.error()));
    }
    auto tree = platform::json::parse_json(to_compact_json(schema));
    if (!tree) return fail(Error::schema(fmt::format("schema json: {}", tree.error().text())));
    return std::move(*tree);
}

}  // namespace rerazuder::core
