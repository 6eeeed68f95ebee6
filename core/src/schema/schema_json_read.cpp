/*
 * Turns a JSON tree into a table schema, from the whole record down to single options. Each record
 * reader starts from a default-built struct, hands read_fields a list tying member names to struct
 * fields and element readers, and lets done() return either the filled struct or the failure.
 * Enum-like values are read as a position in a name list and then mapped or cast, so those lists
 * and the enums must keep the same order. Tree depth is checked before a schema or a column is
 * descended into. The readers judge the form of the data; whether column ids, constraints and
 * options agree with each other is not examined here.
 */
#include "core/src/schema/schema_json_read.h"

#include <array>
#include <string_view>

#include "core/src/json_read_context.h"
#include "core/src/schema/column_type_form.h"
#include "core/src/tree_nesting.h"

namespace rerazuder::core {

namespace {
// Declared ahead because read_present_index_options calls it before its definition near the index
// readers.
json::ReadResult<IndexOptions> read_index_options(json::Node node);
}  // namespace


using json::ReadResult;
using json::RecordShape;
using schema_json::noted;
using schema_json::read_fields;
using schema_json::text_reading;

namespace {


// The accepted spellings of the failure policy. With one name in the list, a successful read can
// only mean AbortWrite.
constexpr std::array<std::string_view, 1> kFailurePolicyNames = {"abort_write"};

// The last step of the record readers. On failure the partly filled value is dropped and only the
// error is passed on, so a caller never sees a half-read record.
template <class T>
ReadResult<T> done(json::ReadStatus status, T value) {
    if (!status) return json::Failure(std::move(status.error()));
    return value;
}

// Unsigned counts are 64-bit here but named "usize" in messages.
ReadResult<uint64_t> read_usize(json::Node node) {
    // The number is read as a plain u64 and only the failure is reworded. The two failures are
    // told apart by the beginning of read_u64's message: "invalid value" is kept as a value error,
    // anything else becomes a type error. Changing that wording in read_u64 would change which
    // error is reported here.
    auto value = json::read_u64(node);
    if (value) return value;
    const bool out_of_range = value.error().message.starts_with("invalid value");
    return out_of_range ? json::invalid_value(node, "usize") : json::invalid_type(node, "usize");
}

// A named function rather than a stored reader, so it can serve as a field reader and also be
// nested in another list_of, as the co-location groups do. Ids are read as 16-bit numbers;
// repeated ids are not looked for.
ReadResult<std::vector<uint16_t>> ids_reader(json::Node node) {
    return json::list_of(noted(&json::read_u16))(node);
}

// IndexOptions can be built from nullopt, which the field machinery would
// take for an optional; it is read through a wrapper instead.
ReadResult<std::optional<IndexOptions>> read_present_index_options(json::Node node) {
    // A successful result always holds a value. In read_index_def an empty optional therefore
    // means that no options were read.
    auto options = read_index_options(node);
    if (!options) return json::Failure(std::move(options.error()));
    return std::optional<IndexOptions>(std::move(*options));
}

ReadResult<GeneratedEmbeddingSpec> read_generated_spec(json::Node node) {
    // Every member of the spec is required, so on success no field is left at its starting value.
    GeneratedEmbeddingSpec out;
    auto status = read_fields(
        node, {"struct GeneratedEmbeddingSpec"},
        {json::required("provider_id", out.provider_id, noted(&json::read_string)),
         json::required("model_id", out.model_id, noted(&json::read_string)),
         json::required("model_version", out.model_version, noted(&json::read_string)),
         json::required("source_columns", out.source_columns, ids_reader),
         json::required("input_template", out.input_template, noted(&json::read_string)),
         json::required("dimension", out.dimension, noted(&json::read_u32)),
         json::required("normalization", out.normalization, noted(&read_embedding_normalization)),
         json::required("failure_policy", out.failure_policy,
                        noted([](json::Node n) -> ReadResult<EmbeddingFailurePolicy> {
                            // The position itself is not needed, as the list has a single name;
                            // the call is there to refuse every other spelling.
                            auto index = schema_json::read_unit(n, kFailurePolicyNames);
                            if (!index) return json::Failure(std::move(index.error()));
                            return EmbeddingFailurePolicy::AbortWrite;
                        }))});
    return done(status, std::move(out));
}

}  // namespace

ReadResult<ColumnFlags> read_column_flags(json::Node node) {
    // The bits are taken as one 32-bit number. A bit without a meaning is not refused at this
    // point.
    ColumnFlags out;
    auto status = read_fields(node, {"struct ColumnFlags"},
                              {json::required("bits", out.bits, noted(&json::read_u32))});
    return done(status, out);
}

// The positions in kDefaultKindNames decide the result: 0 is a static value with content, 1 is
// NOW() and the remaining one is UUID(). Reordering the list would silently change what stored
// defaults mean.
ReadResult<DefaultExpr> read_default_expr(json::Node node) {
    auto variant = schema_json::read_external(node, kDefaultKindNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    if (variant->index == 0) {
        auto content = json::newtype_content(*variant);
        if (!content) {
            // The content helpers come from json and not from schema_json, so the end of the node
            // is noted by hand before the failure is returned.
            schema_json::note_end(node);
            return json::Failure(std::move(content.error()));
        }
        // No field list wraps this reader, so noted() is applied and called directly on the
        // content.
        auto value = noted(&Value::deserialize)(*content);
        if (!value) return json::Failure(std::move(value.error()));
        return DefaultExpr::static_value(std::move(*value));
    }
    // NOW and UUID stand alone; content given with either of them is refused instead of being
    // ignored.
    if (auto unit = json::expect_unit_content(*variant); !unit) {
        schema_json::note_end(node);
        return json::Failure(std::move(unit.error()));
    }
    // Anything but position 1 becomes UUID() here, so a further name in the list would need its
    // own branch before this line.
    return variant->index == 1 ? DefaultExpr::now() : DefaultExpr::uuid();
}

ReadResult<EmbeddingSource> read_embedding_source(json::Node node) {
    auto variant = schema_json::read_internal(node, "internally tagged enum EmbeddingSource", kEmbeddingSourceKindNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    EmbeddingSource out;
    // The cast relies on kEmbeddingSourceKindNames being in the order of EmbeddingSourceKind. The
    // switch below then reads only the members that belong to that kind, and the other fields of
    // `out` keep their initial values.
    out.kind = static_cast<EmbeddingSourceKind>(variant->index);
    const json::Node& fields = variant->fields;
    json::ReadStatus status;
    switch (out.kind) {
        // This kind carries no data, so its member list has to be empty.
        case EmbeddingSourceKind::SuppliedByApplication: status = json::expect_no_fields(fields); break;
        case EmbeddingSourceKind::LocalModel:
            status = json::read_record(fields, {"struct variant EmbeddingSource::LocalModel"},
                                       {json::required("model_id", out.model_id)});
            break;
        case EmbeddingSourceKind::GeneratedColumn:
            status = json::read_record(fields, {"struct variant EmbeddingSource::GeneratedColumn"},
                                       {json::required("provider", out.provider)});
            break;
        case EmbeddingSourceKind::ConfiguredModel:
            status = json::read_record(fields, {"struct variant EmbeddingSource::ConfiguredModel"},
                                       {json::required("provider_id", out.provider_id),
                                        json::required("model_id", out.model_id),
                                        json::required("model_version", out.model_version)});
            break;
        case EmbeddingSourceKind::GeneratedColumnSpec:
            // The members sit one level deeper than in ConfiguredModel: a single "spec" member
            // holds the whole generated-embedding record.
            status = json::read_record(fields, {"struct variant EmbeddingSource::GeneratedColumnSpec"},
                                       {json::required("spec", out.spec, &read_generated_spec)});
            break;
    }
    // One call covers all the cases above, since they use the json readers directly instead of
    // read_fields.
    if (!status) schema_json::note_end(node);
    return done(status, std::move(out));
}

ReadResult<ColumnDef> read_column_def(json::Node node) {
    // Done before any field is read, so a tree nested too deeply is refused before the nested
    // readers descend into it. read_schema makes the same check on the whole tree; it is repeated
    // here because a column can also be read on its own.
    if (auto nesting = check_tree_nesting(node.value()); !nesting) {
        schema_json::note_end(node);
        return json::Failure(std::move(nesting.error()));
    }
    // Id, name, type and flags must be given. The default and the embedding source are optional,
    // and a column without them is complete.
    ColumnDef out;
    auto status = read_fields(
        node, {"struct ColumnDef"},
        {json::required("id", out.id, noted(&json::read_u16)),
         json::required("name", out.name, noted(&json::read_string)),
         json::required("ty", out.ty, noted(&deserialize_type_id)),
         json::required("flags", out.flags, &read_column_flags),
         // The array form may stop after "flags": the last two keep none.
         json::with_default("default_value", out.default_value, json::optional_of(&read_default_expr)),
         json::with_default("embedding_source", out.embedding_source,
                            json::optional_of(&read_embedding_source))});
    return done(status, std::move(out));
}

ReadResult<AnnQuantization> read_ann_quantization(json::Node node) {
    auto variant = schema_json::read_external(node, kAnnQuantizationNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    // Position 2 is product quantization, the only form with parameters. The other two must come
    // without content: 0 is the binary sign form and 1 the dense one.
    if (variant->index != 2) {
        if (auto unit = json::expect_unit_content(*variant); !unit) {
            schema_json::note_end(node);
            return json::Failure(std::move(unit.error()));
        }
        return variant->index == 0 ? AnnQuantization::binary_sign() : AnnQuantization::dense();
    }
    // Text readers also take the data as [num_subvectors, bits].
    const bool text_array = text_reading() != nullptr && variant->content && variant->content->is_array();
    // An array is used as it stands and its members are taken by position, so [8, 4] gives 8
    // subvectors of 4 bits. In every other case struct_content decides whether the content is
    // acceptable, which includes an array met outside a text reading.
    ReadResult<json::Node> content = text_array ? ReadResult<json::Node>(*variant->content)
                                                : json::struct_content(*variant);
    if (!content) {
        schema_json::note_end(node);
        return json::Failure(std::move(content.error()));
    }
    // The zeros are only a starting point. Both members are required, so on success they have been
    // replaced by what was read; a zero in the input itself is not refused here.
    AnnQuantization out = AnnQuantization::product(0, 0);
    auto status = read_fields(*content, {"struct variant AnnQuantization::Product"},
                              {json::required("num_subvectors", out.num_subvectors, noted(&json::read_u16)),
                               json::required("bits", out.bits, noted(&json::read_u8))});
    return done(status, out);
}

namespace {

ReadResult<AnnAlgorithm> read_ann_algorithm(json::Node node) {
    auto index = schema_json::read_unit(node, kAnnAlgorithmNames);
    if (!index) return json::Failure(std::move(index.error()));
    // The position in kAnnAlgorithmNames is the enum's value, so the two must stay in the same
    // order.
    return static_cast<AnnAlgorithm>(*index);
}

ReadResult<DiskAnnOptions> read_diskann_options(json::Node node) {
    // Each member may be left out. The first three are 64-bit counts, while alpha is a 32-bit
    // unsigned integer and not a fraction.
    DiskAnnOptions out;
    auto status = read_fields(node, {"struct DiskAnnOptions"},
                              {json::with_default("r", out.r, noted(&read_usize)),
                               json::with_default("l", out.l, noted(&read_usize)),
                               json::with_default("beam_width", out.beam_width, noted(&read_usize)),
                               json::with_default("alpha", out.alpha, noted(&json::read_u32))});
    return done(status, out);
}

ReadResult<IvfOptions> read_ivf_options(json::Node node) {
    // The three counts are read independently; nprobe is not compared with nlist.
    IvfOptions out;
    auto status =
        read_fields(node, {"struct IvfOptions"},
                    {json::with_default("nlist", out.nlist, noted(&read_usize)),
                     json::with_default("nprobe", out.nprobe, noted(&read_usize)),
                     json::with_default("training_samples", out.training_samples, noted(&read_usize))});
    return done(status, out);
}

}  // namespace

ReadResult<ProductQuantizerOptions> read_product_options(json::Node node) {
    // The seed is a u64 and not a count, so its errors name "u64" where the other two name
    // "usize", although both are 64 bits wide.
    ProductQuantizerOptions out;
    auto status = read_fields(
        node, {"struct ProductQuantizerOptions"},
        {json::with_default("training_samples", out.training_samples, noted(&read_usize)),
         json::with_default("seed", out.seed, noted(&json::read_u64)),
         json::with_default("rerank_factor", out.rerank_factor, noted(&read_usize))});
    return done(status, out);
}

namespace {

ReadResult<AnnOptions> read_ann_options(json::Node node) {
    // The parameter groups diskann, ivf and product are optionals, which keeps a group that was
    // not given apart from one given with default members. None of them is tied to the algorithm:
    // a group for an algorithm other than the chosen one is read and kept.
    AnnOptions out;
    // Optional members default to absent in the array form too.
    auto status = read_fields(
        node, {"struct AnnOptions"},
        {json::with_default("m", out.m, noted(&read_usize)),
         json::with_default("ef_construction", out.ef_construction, noted(&read_usize)),
         json::with_default("ef_search", out.ef_search, noted(&read_usize)),
         json::with_default("quantization", out.quantization, &read_ann_quantization),
         json::with_default("algorithm", out.algorithm, &read_ann_algorithm),
         json::with_default("diskann", out.diskann, json::optional_of(&read_diskann_options)),
         json::with_default("ivf", out.ivf, json::optional_of(&read_ivf_options)),
         json::with_default("product", out.product, json::optional_of(&read_product_options))});
    return done(status, std::move(out));
}

ReadResult<MinHashOptions> read_minhash_options(json::Node node) {
    // Either count may be given without the other, and how permutations divide into bands is not
    // judged here.
    MinHashOptions out;
    auto status = read_fields(node, {"struct MinHashOptions"},
                              {json::with_default("permutations", out.permutations, noted(&read_usize)),
                               json::with_default("bands", out.bands, noted(&read_usize))});
    return done(status, out);
}

ReadResult<LearnedRangeOptions> read_learned_range_options(json::Node node) {
    // An empty record is accepted, since epsilon is the only member and may be left out.
    LearnedRangeOptions out;
    auto status = read_fields(node, {"struct LearnedRangeOptions"},
                              {json::with_default("epsilon", out.epsilon, noted(&read_usize))});
    return done(status, out);
}

ReadResult<IndexOptions> read_index_options(json::Node node) {
    // The three groups do not exclude each other, and they are not matched against the index's
    // kind, which this reader does not see.
    IndexOptions out;
    auto status = read_fields(
        node, {"struct IndexOptions"},
        {json::with_default("ann", out.ann, json::optional_of(&read_ann_options)),
         json::with_default("minhash", out.minhash, json::optional_of(&read_minhash_options)),
         json::with_default("learned_range", out.learned_range,
                            json::optional_of(&read_learned_range_options))});
    return done(status, std::move(out));
}

ReadResult<IndexKind> read_index_kind(json::Node node) {
    auto index = schema_json::read_unit(node, kIndexKindNames);
    if (!index) return json::Failure(std::move(index.error()));
    // Same rule as for the algorithm: kIndexKindNames has to follow the order of IndexKind.
    return static_cast<IndexKind>(*index);
}

}  // namespace

ReadResult<IndexDef> read_index_def(json::Node node) {
    IndexDef out;
    // Held apart from `out` because the wrapper reader yields an optional, while IndexDef stores
    // the options directly.
    std::optional<IndexOptions> options;
    auto status = read_fields(
        node, {"struct IndexDef"},
        {json::required("name", out.name, noted(&json::read_string)),
         json::required("column_id", out.column_id, noted(&json::read_u16)),
         json::required("kind", out.kind, &read_index_kind),
         json::with_default("predicate", out.predicate, json::optional_of(noted(&json::read_string))),
         json::with_default("options", options, &read_present_index_options)});
    // Without options in the input, out.options stays as IndexDef built it. The move may also run
    // after a failed read, which does no harm, as done() then drops `out`.
    if (options) out.options = std::move(*options);
    return done(status, std::move(out));
}

ReadResult<UniqueConstraint> read_unique_constraint(json::Node node) {
    // All three members are required. The column ids are kept in the order given and are not
    // looked up in the table.
    UniqueConstraint out;
    auto status = read_fields(node, {"struct UniqueConstraint"},
                              {json::required("id", out.id, noted(&json::read_u16)),
                               json::required("name", out.name, noted(&json::read_string)),
                               json::required("columns", out.columns, ids_reader)});
    return done(status, std::move(out));
}

ReadResult<FkAction> read_fk_action(json::Node node) {
    auto index = schema_json::read_unit(node, kFkActionNames);
    if (!index) return json::Failure(std::move(index.error()));
    // Used for both on_delete and on_update; the cast needs kFkActionNames in the order of
    // FkAction.
    return static_cast<FkAction>(*index);
}

ReadResult<ForeignKey> read_foreign_key(json::Node node) {
    // Only the two actions may be left out. The lengths of `columns` and `ref_columns` are not
    // compared, so a key with two columns and one referenced column still reads.
    ForeignKey out;
    auto status = read_fields(node, {"struct ForeignKey"},
                              {json::required("id", out.id, noted(&json::read_u16)),
                               json::required("name", out.name, noted(&json::read_string)),
                               json::required("columns", out.columns, ids_reader),
                               json::required("ref_table", out.ref_table, noted(&json::read_string)),
                               json::required("ref_columns", out.ref_columns, ids_reader),
                               json::with_default("on_delete", out.on_delete, &read_fk_action),
                               json::with_default("on_update", out.on_update, &read_fk_action)});
    return done(status, std::move(out));
}

ReadResult<CheckConstraint> read_check_constraint(json::Node node) {
    // The expression is a tree of its own and its depth is not measured here. When the constraint
    // is read as part of a schema, read_schema has already measured the whole tree.
    CheckConstraint out;
    auto status = read_fields(node, {"struct CheckConstraint"},
                              {json::required("id", out.id, noted(&json::read_u16)),
                               json::required("name", out.name, noted(&json::read_string)),
                               json::required("expr", out.expr, &read_check_expr)});
    return done(status, std::move(out));
}

ReadResult<TableConstraints> read_table_constraints(json::Node node) {
    // Each list may be missing on its own, so an empty record gives a table without constraints.
    TableConstraints out;
    auto status = read_fields(
        node, {"struct TableConstraints"},
        {json::with_default("uniques", out.uniques, json::list_of(&read_unique_constraint)),
         json::with_default("foreign_keys", out.foreign_keys, json::list_of(&read_foreign_key)),
         json::with_default("checks", out.checks, json::list_of(&read_check_constraint))});
    return done(status, std::move(out));
}

ReadResult<Schema> read_schema(json::Node node) {
    // Comes first because columns, types and check expressions are all read by descending into
    // this same tree; one check at the root covers them before any of it is walked.
    if (auto nesting = check_tree_nesting(node.value()); !nesting) {
        schema_json::note_end(node);
        return json::Failure(std::move(nesting.error()));
    }
    // Only the id, the columns and the indexes are required, and the two lists must be present
    // even when they are empty. Co-location is a list of id lists: [[1, 2], [3]] gives two groups,
    // the first holding columns 1 and 2.
    Schema out;
    auto status = read_fields(
        node, {"struct Schema"},
        {json::required("schema_id", out.schema_id, noted(&json::read_u64)),
         json::required("columns", out.columns, noted(json::list_of(&read_column_def))),
         json::required("indexes", out.indexes, noted(json::list_of(&read_index_def))),
         json::with_default("colocation", out.colocation, noted(json::list_of(ids_reader))),
         json::with_default("constraints", out.constraints, &read_table_constraints),
         json::with_default("clustered", out.clustered, noted(&json::read_bool))});
    // Success means that each part had the right form. An index or constraint naming a column id
    // that the schema lacks is still returned as read.
    return done(status, std::move(out));
}

}  // namespace rerazuder::core
