// The schema records, each described once: its reader, its writer and its
// debug text all derive from the field list below. A variant keeps a small
// switch over its kinds, and its struct-shaped kinds are described here too.
// The default and check expressions are written in schema_json_write.cpp and
// shown in records_debug.cpp; an embedding source's writer is shared with the
// kit's record (schema_json_write.h).

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/json_read_context.h"
#include "core/src/schema/column_type_form.h"
#include "core/src/schema/json_nesting.h"
#include "core/src/debug_text.h"
#include "core/src/schema/schema_json_read.h"
#include "core/src/schema/schema_json_write.h"
#include "platform/include/json.h"

namespace rerazuder::core {

using json::field;
using json::JsonWriter;
using json::ReadResult;
using schema_json::noted;

namespace dt = debug_text;

namespace {

// Unsigned counts are 64-bit here but named "usize" in messages.
ReadResult<uint64_t> read_usize(json::Node node) {
    auto value = json::read_u64(node);
    if (value) return value;
    const bool out_of_range = value.error().message.starts_with("invalid value");
    return out_of_range ? json::invalid_value(node, "usize") : json::invalid_type(node, "usize");
}

ReadResult<std::vector<uint16_t>> read_ids(json::Node node) { return json::list_of(noted(&json::read_u16))(node); }

constexpr auto kU16 = noted(&json::read_u16);
constexpr auto kU32 = noted(&json::read_u32);
constexpr auto kU64 = noted(&json::read_u64);
constexpr auto kUsize = noted(&read_usize);
constexpr auto kText = noted(&json::read_string);
constexpr auto kFlag = noted(&json::read_bool);

}  // namespace

// The levels of the variants and of the generated embedding spec (written by
// the writer it shares with the kit); the described records' come with their
// forms.
void measure_json_depth(json::WrittenDepth& depth, const GeneratedEmbeddingSpec& spec, std::size_t above);
void measure_json_depth(json::WrittenDepth& depth, const EmbeddingSource& source, std::size_t above);
void measure_json_depth(json::WrittenDepth& depth, const AnnQuantization& quantization, std::size_t above);

namespace {

// A value written by its own free write_json: a nested record, a list of
// them, or an optional one (null while none, though every such field here is
// left out while none).
struct Nested {
    template <class T>
    void operator()(JsonWriter& out, const T& value) const {
        if constexpr (json::detail::IsOptional<T>::value) {
            if (value) {
                write_json(out, *value);
            } else {
                out.null();
            }
        } else if constexpr (json::detail::IsVector<T>::value) {
            out.begin_array();
            for (const auto& item : value) write_json(out, item);
            out.end_array();
        } else {
            write_json(out, value);
        }
    }
    // Its levels, in the same shape.
    template <class T>
    void depth(json::WrittenDepth& depth, const T& value, std::size_t above) const {
        if constexpr (json::detail::IsOptional<T>::value) {
            if (value) measure_json_depth(depth, *value, above);
        } else if constexpr (json::detail::IsVector<T>::value) {
            if (!depth.open(above + 1)) return;
            for (const auto& item : value) measure_json_depth(depth, item, above + 1);
        } else {
            measure_json_depth(depth, value, above);
        }
    }
};

// An enumeration read and written by its names in declaration order.
template <class E, const auto& Names>
struct Named {
    ReadResult<E> operator()(json::Node node) const {
        auto index = schema_json::read_unit(node, Names);
        if (!index) return json::Failure(std::move(index.error()));
        return static_cast<E>(*index);
    }
    void operator()(JsonWriter& out, E value) const { out.string(Names[static_cast<std::size_t>(value)]); }
};
constexpr std::array<std::string_view, 1> kFailurePolicyNames = {"abort_write"};
constexpr std::array<std::string_view, 1> kFailurePolicyDebug = {"AbortWrite"};

// A described record read from a tree by its form (for nested fields).
template <const auto& Form>
auto read_by(json::Node node) {
    return Form.read(node);
}

constexpr auto kColumnFlagsForm =
    json::record_form<ColumnFlags>({"struct ColumnFlags"}, &schema_json::read_fields, field("bits", &ColumnFlags::bits, kU32));

constexpr auto kColumnDefForm = json::record_form<ColumnDef>(
    {"struct ColumnDef"}, &schema_json::read_fields, field("id", &ColumnDef::id, kU16),
    field("name", &ColumnDef::name, kText), field("ty", &ColumnDef::ty, noted(&deserialize_type_id)),
    field("flags", &ColumnDef::flags, &read_column_flags, Nested{}),
    // The array form may stop after "flags": the last two keep none.
    field("default_value", &ColumnDef::default_value, json::optional_of(&read_default_expr), Nested{})
        .or_default()
        .omitted_when_default(),
    field("embedding_source", &ColumnDef::embedding_source, json::optional_of(&read_embedding_source), Nested{})
        .or_default()
        .omitted_when_default());

constexpr auto kGeneratedSpecForm = json::record_form<GeneratedEmbeddingSpec>(
    {"struct GeneratedEmbeddingSpec"}, &schema_json::read_fields,
    field("provider_id", &GeneratedEmbeddingSpec::provider_id, kText),
    field("model_id", &GeneratedEmbeddingSpec::model_id, kText),
    field("model_version", &GeneratedEmbeddingSpec::model_version, kText),
    field("source_columns", &GeneratedEmbeddingSpec::source_columns, &read_ids),
    field("input_template", &GeneratedEmbeddingSpec::input_template, kText),
    field("dimension", &GeneratedEmbeddingSpec::dimension, kU32),
    field("normalization", &GeneratedEmbeddingSpec::normalization, noted(&read_embedding_normalization))
        .shown_as(&embedding_normalization_debug),
    field("failure_policy", &GeneratedEmbeddingSpec::failure_policy,
          noted(Named<EmbeddingFailurePolicy, kFailurePolicyNames>{}))
        .shown_as(&dt::name_of<EmbeddingFailurePolicy, kFailurePolicyDebug>));

// The struct-shaped variants of an embedding source, read after "kind".
constexpr auto kLocalModelForm = json::record_form<EmbeddingSource>(
    {"struct variant EmbeddingSource::LocalModel"}, &json::read_record, field("model_id", &EmbeddingSource::model_id));
constexpr auto kGeneratedColumnForm =
    json::record_form<EmbeddingSource>({"struct variant EmbeddingSource::GeneratedColumn"}, &json::read_record,
                                       field("provider", &EmbeddingSource::provider));
constexpr auto kConfiguredModelForm = json::record_form<EmbeddingSource>(
    {"struct variant EmbeddingSource::ConfiguredModel"}, &json::read_record,
    field("provider_id", &EmbeddingSource::provider_id), field("model_id", &EmbeddingSource::model_id),
    field("model_version", &EmbeddingSource::model_version));
constexpr auto kGeneratedColumnSpecForm =
    json::record_form<EmbeddingSource>({"struct variant EmbeddingSource::GeneratedColumnSpec"}, &json::read_record,
                                       field("spec", &EmbeddingSource::spec, &read_by<kGeneratedSpecForm>));

constexpr auto kProductQuantizationForm = json::record_form<AnnQuantization>(
    {"struct variant AnnQuantization::Product"}, &schema_json::read_fields,
    field("num_subvectors", &AnnQuantization::num_subvectors, kU16),
    field("bits", &AnnQuantization::bits, noted(&json::read_u8)));

constexpr auto kDiskAnnForm = json::record_form<DiskAnnOptions>(
    {"struct DiskAnnOptions"}, &schema_json::read_fields, field("r", &DiskAnnOptions::r, kUsize).or_default(),
    field("l", &DiskAnnOptions::l, kUsize).or_default(),
    field("beam_width", &DiskAnnOptions::beam_width, kUsize).or_default(),
    field("alpha", &DiskAnnOptions::alpha, kU32).or_default());

constexpr auto kIvfForm = json::record_form<IvfOptions>(
    {"struct IvfOptions"}, &schema_json::read_fields, field("nlist", &IvfOptions::nlist, kUsize).or_default(),
    field("nprobe", &IvfOptions::nprobe, kUsize).or_default(),
    field("training_samples", &IvfOptions::training_samples, kUsize).or_default());

constexpr auto kProductOptionsForm = json::record_form<ProductQuantizerOptions>(
    {"struct ProductQuantizerOptions"}, &schema_json::read_fields,
    field("training_samples", &ProductQuantizerOptions::training_samples, kUsize).or_default(),
    field("seed", &ProductQuantizerOptions::seed, kU64).or_default(),
    field("rerank_factor", &ProductQuantizerOptions::rerank_factor, kUsize).or_default());

// Optional members default to absent in the array form too.
constexpr auto kAnnOptionsForm = json::record_form<AnnOptions>(
    {"struct AnnOptions"}, &schema_json::read_fields, field("m", &AnnOptions::m, kUsize).or_default(),
    field("ef_construction", &AnnOptions::ef_construction, kUsize).or_default(),
    field("ef_search", &AnnOptions::ef_search, kUsize).or_default(),
    field("quantization", &AnnOptions::quantization, &read_ann_quantization, Nested{}).or_default(),
    field("algorithm", &AnnOptions::algorithm, Named<AnnAlgorithm, kAnnAlgorithmNames>{},
          Named<AnnAlgorithm, kAnnAlgorithmNames>{})
        .or_default()
        .shown_as([](const AnnAlgorithm& algorithm) { return ann_algorithm_debug(algorithm); }),
    field("diskann", &AnnOptions::diskann, json::optional_of(&read_by<kDiskAnnForm>), Nested{})
        .or_default()
        .omitted_when_default(),
    field("ivf", &AnnOptions::ivf, json::optional_of(&read_by<kIvfForm>), Nested{}).or_default().omitted_when_default(),
    field("product", &AnnOptions::product, json::optional_of(&read_by<kProductOptionsForm>), Nested{})
        .or_default()
        .omitted_when_default());

constexpr auto kMinHashForm = json::record_form<MinHashOptions>(
    {"struct MinHashOptions"}, &schema_json::read_fields,
    field("permutations", &MinHashOptions::permutations, kUsize).or_default(),
    field("bands", &MinHashOptions::bands, kUsize).or_default());

constexpr auto kLearnedRangeForm = json::record_form<LearnedRangeOptions>(
    {"struct LearnedRangeOptions"}, &schema_json::read_fields,
    field("epsilon", &LearnedRangeOptions::epsilon, kUsize).or_default());

constexpr auto kIndexOptionsForm = json::record_form<IndexOptions>(
    {"struct IndexOptions"}, &schema_json::read_fields,
    field("ann", &IndexOptions::ann, json::optional_of(&read_by<kAnnOptionsForm>), Nested{})
        .or_default()
        .omitted_when_default(),
    field("minhash", &IndexOptions::minhash, json::optional_of(&read_by<kMinHashForm>), Nested{})
        .or_default()
        .omitted_when_default(),
    field("learned_range", &IndexOptions::learned_range, json::optional_of(&read_by<kLearnedRangeForm>), Nested{})
        .or_default()
        .omitted_when_default());

constexpr auto kIndexDefForm = json::record_form<IndexDef>(
    {"struct IndexDef"}, &schema_json::read_fields, field("name", &IndexDef::name, kText),
    field("column_id", &IndexDef::column_id, kU16),
    field("kind", &IndexDef::kind, Named<IndexKind, kIndexKindNames>{}, Named<IndexKind, kIndexKindNames>{})
        .shown_as(&dt::name_of<IndexKind, kIndexKindNames>),
    field("predicate", &IndexDef::predicate, json::optional_of(kText)).or_default().omitted_when_default(),
    field("options", &IndexDef::options, &read_by<kIndexOptionsForm>, Nested{}).or_default());

constexpr auto kUniqueForm = json::record_form<UniqueConstraint>(
    {"struct UniqueConstraint"}, &schema_json::read_fields, field("id", &UniqueConstraint::id, kU16),
    field("name", &UniqueConstraint::name, kText), field("columns", &UniqueConstraint::columns, &read_ids));

constexpr Named<FkAction, kFkActionNames> kFkAction{};

constexpr auto kForeignKeyForm = json::record_form<ForeignKey>(
    {"struct ForeignKey"}, &schema_json::read_fields, field("id", &ForeignKey::id, kU16),
    field("name", &ForeignKey::name, kText), field("columns", &ForeignKey::columns, &read_ids),
    field("ref_table", &ForeignKey::ref_table, kText), field("ref_columns", &ForeignKey::ref_columns, &read_ids),
    field("on_delete", &ForeignKey::on_delete, kFkAction, kFkAction)
        .or_default()
        .shown_as(&dt::name_of<FkAction, kFkActionNames>),
    field("on_update", &ForeignKey::on_update, kFkAction, kFkAction)
        .or_default()
        .shown_as(&dt::name_of<FkAction, kFkActionNames>));

constexpr auto kCheckConstraintForm = json::record_form<CheckConstraint>(
    {"struct CheckConstraint"}, &schema_json::read_fields, field("id", &CheckConstraint::id, kU16),
    field("name", &CheckConstraint::name, kText),
    field("expr", &CheckConstraint::expr, &read_check_expr, Nested{}));

constexpr auto kTableConstraintsForm = json::record_form<TableConstraints>(
    {"struct TableConstraints"}, &schema_json::read_fields,
    field("uniques", &TableConstraints::uniques, json::list_of(&read_by<kUniqueForm>), Nested{}).or_default(),
    field("foreign_keys", &TableConstraints::foreign_keys, json::list_of(&read_by<kForeignKeyForm>), Nested{})
        .or_default(),
    field("checks", &TableConstraints::checks, json::list_of(&read_by<kCheckConstraintForm>), Nested{})
        .or_default());

constexpr auto kSchemaForm = json::record_form<Schema>(
    {"struct Schema"}, &schema_json::read_fields, field("schema_id", &Schema::schema_id, kU64),
    field("columns", &Schema::columns, noted(json::list_of(&read_column_def)), Nested{}),
    field("indexes", &Schema::indexes, noted(json::list_of(&read_by<kIndexDefForm>)), Nested{}),
    field("colocation", &Schema::colocation, noted(json::list_of(&read_ids))).or_default(),
    field("constraints", &Schema::constraints, &read_by<kTableConstraintsForm>, Nested{}).or_default(),
    field("clustered", &Schema::clustered, kFlag).or_default());

// Records that may hold nested values are measured before they are read;
// what lies within them (a schema's columns, its checks) is then known to
// fit as well.
template <const auto& Form>
auto read_measured(json::Node node) -> decltype(Form.read(node)) {
    if (auto nesting = check_tree_nesting(node.value()); !nesting) {
        schema_json::note_end(node);
        return json::Failure(std::move(nesting.error()));
    }
    const MeasuredNesting measured;
    return Form.read(node);
}

}  // namespace

// Readers.
ReadResult<ColumnFlags> read_column_flags(json::Node node) { return kColumnFlagsForm.read(node); }
ReadResult<ColumnDef> read_column_def(json::Node node) { return read_measured<kColumnDefForm>(node); }
ReadResult<ProductQuantizerOptions> read_product_options(json::Node node) { return kProductOptionsForm.read(node); }
ReadResult<IndexDef> read_index_def(json::Node node) { return kIndexDefForm.read(node); }
ReadResult<UniqueConstraint> read_unique_constraint(json::Node node) { return kUniqueForm.read(node); }
ReadResult<FkAction> read_fk_action(json::Node node) { return kFkAction(node); }
ReadResult<ForeignKey> read_foreign_key(json::Node node) { return kForeignKeyForm.read(node); }
ReadResult<CheckConstraint> read_check_constraint(json::Node node) { return kCheckConstraintForm.read(node); }
ReadResult<TableConstraints> read_table_constraints(json::Node node) { return kTableConstraintsForm.read(node); }
ReadResult<Schema> read_schema(json::Node node) { return read_measured<kSchemaForm>(node); }

ReadResult<DefaultExpr> read_default_expr(json::Node node) {
    auto variant = schema_json::read_external(node, kDefaultKindNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    if (variant->index == 0) {
        auto content = json::newtype_content(*variant);
        if (!content) {
            schema_json::note_end(node);
            return json::Failure(std::move(content.error()));
        }
        auto value = noted(&Value::deserialize)(*content);
        if (!value) return json::Failure(std::move(value.error()));
        return DefaultExpr::static_value(std::move(*value));
    }
    if (auto unit = json::expect_unit_content(*variant); !unit) {
        schema_json::note_end(node);
        return json::Failure(std::move(unit.error()));
    }
    return variant->index == 1 ? DefaultExpr::now() : DefaultExpr::uuid();
}

namespace {

bool is_source_field(EmbeddingSourceKind kind, std::string_view key) {
    switch (kind) {
        case EmbeddingSourceKind::SuppliedByApplication: return false;
        case EmbeddingSourceKind::LocalModel: return key == "model_id";
        case EmbeddingSourceKind::GeneratedColumn: return key == "provider";
        case EmbeddingSourceKind::ConfiguredModel:
            return key == "provider_id" || key == "model_id" || key == "model_version";
        case EmbeddingSourceKind::GeneratedColumnSpec: return key == "spec";
    }
    return false;
}

// Over JSON text, a field of the source's variant given twice in its object:
// the tree keeps one value, only the text shows the repeat. Other repeated
// keys are ignored like any key the variant does not have.
json::ReadStatus refuse_repeated_source_field(const json::Node& node, EmbeddingSourceKind kind) {
    schema_json::TextReading* text = schema_json::text_reading();
    if (text == nullptr || !node.is_object()) return {};
    const auto& repeated = text->positions().repeated;
    const auto found = repeated.find(&node.value());
    if (found == repeated.end()) return {};
    for (const json::RepeatedKey& key : found->second) {
        if (!is_source_field(kind, key.key)) continue;
        text->note(key.at);
        return json::duplicate_field(key.key);
    }
    return {};
}

}  // namespace

ReadResult<EmbeddingSource> read_embedding_source(json::Node node) {
    auto variant = schema_json::read_internal(node, "internally tagged enum EmbeddingSource", kEmbeddingSourceKindNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    EmbeddingSource out;
    out.kind = static_cast<EmbeddingSourceKind>(variant->index);
    if (auto once = refuse_repeated_source_field(node, out.kind); !once) return json::Failure(std::move(once.error()));
    const json::Node& fields = variant->fields;
    json::ReadStatus status;
    switch (out.kind) {
        case EmbeddingSourceKind::SuppliedByApplication: status = json::expect_no_fields(fields); break;
        case EmbeddingSourceKind::LocalModel: status = kLocalModelForm.read_into(fields, out); break;
        case EmbeddingSourceKind::GeneratedColumn: status = kGeneratedColumnForm.read_into(fields, out); break;
        case EmbeddingSourceKind::ConfiguredModel: status = kConfiguredModelForm.read_into(fields, out); break;
        case EmbeddingSourceKind::GeneratedColumnSpec: status = kGeneratedColumnSpecForm.read_into(fields, out); break;
    }
    if (!status) {
        schema_json::note_end(node);
        return json::Failure(std::move(status.error()));
    }
    return out;
}

ReadResult<AnnQuantization> read_ann_quantization(json::Node node) {
    auto variant = schema_json::read_external(node, kAnnQuantizationNames);
    if (!variant) return json::Failure(std::move(variant.error()));
    if (variant->index != 2) {
        if (auto unit = json::expect_unit_content(*variant); !unit) {
            schema_json::note_end(node);
            return json::Failure(std::move(unit.error()));
        }
        return variant->index == 0 ? AnnQuantization::binary_sign() : AnnQuantization::dense();
    }
    // Text readers also take the data as [num_subvectors, bits].
    const bool text_array = schema_json::text_reading() != nullptr && variant->content && variant->content->is_array();
    ReadResult<json::Node> content = text_array ? ReadResult<json::Node>(*variant->content)
                                                : json::struct_content(*variant);
    if (!content) {
        schema_json::note_end(node);
        return json::Failure(std::move(content.error()));
    }
    AnnQuantization out = AnnQuantization::product(0, 0);
    if (auto status = kProductQuantizationForm.read_into(*content, out); !status) {
        return json::Failure(std::move(status.error()));
    }
    return out;
}

// Writers of the variants.
void write_json(JsonWriter& out, const AnnQuantization& quantization) {
    const std::string_view name = kAnnQuantizationNames[static_cast<std::size_t>(quantization.kind)];
    if (quantization.kind != AnnQuantizationKind::Product) {
        out.string(name);
        return;
    }
    out.begin_object();
    out.key(name);
    kProductQuantizationForm.write(out, quantization);
    out.end_object();
}

void measure_json_depth(json::WrittenDepth& depth, const GeneratedEmbeddingSpec& spec, std::size_t above) {
    kGeneratedSpecForm.measure(depth, spec, above);
}

// The variants as written: a bare name, or the tagged object of the kind's
// fields ({"kind": ...} for a source, {"Product": {...}} for quantization).
void measure_json_depth(json::WrittenDepth& depth, const EmbeddingSource& source, std::size_t above) {
    if (!depth.open(above + 1)) return;
    switch (source.kind) {
        case EmbeddingSourceKind::SuppliedByApplication: break;
        case EmbeddingSourceKind::LocalModel: kLocalModelForm.measure_fields(depth, source, above + 1); break;
        case EmbeddingSourceKind::GeneratedColumn: kGeneratedColumnForm.measure_fields(depth, source, above + 1); break;
        case EmbeddingSourceKind::ConfiguredModel: kConfiguredModelForm.measure_fields(depth, source, above + 1); break;
        case EmbeddingSourceKind::GeneratedColumnSpec:
            kGeneratedColumnSpecForm.measure_fields(depth, source, above + 1);
            break;
    }
}

void measure_json_depth(json::WrittenDepth& depth, const AnnQuantization& quantization, std::size_t above) {
    if (quantization.kind != AnnQuantizationKind::Product || !depth.open(above + 1)) return;
    kProductQuantizationForm.measure(depth, quantization, above + 1);
}

// Forms and debug texts.
const MeasuredRecordForms<ColumnFlags>& record_forms(const ColumnFlags*) { return dt::measured_forms<kColumnFlagsForm>(); }
std::string GeneratedEmbeddingSpec::debug() const { return dt::described(kGeneratedSpecForm, *this); }
const MeasuredRecordForms<ColumnDef>& record_forms(const ColumnDef*) { return dt::measured_forms<kColumnDefForm>(); }
const MeasuredRecordForms<DiskAnnOptions>& record_forms(const DiskAnnOptions*) { return dt::measured_forms<kDiskAnnForm>(); }
const MeasuredRecordForms<IvfOptions>& record_forms(const IvfOptions*) { return dt::measured_forms<kIvfForm>(); }
const MeasuredRecordForms<ProductQuantizerOptions>& record_forms(const ProductQuantizerOptions*) {
    return dt::measured_forms<kProductOptionsForm>();
}
const MeasuredRecordForms<AnnOptions>& record_forms(const AnnOptions*) { return dt::measured_forms<kAnnOptionsForm>(); }
const MeasuredRecordForms<MinHashOptions>& record_forms(const MinHashOptions*) { return dt::measured_forms<kMinHashForm>(); }
const MeasuredRecordForms<LearnedRangeOptions>& record_forms(const LearnedRangeOptions*) {
    return dt::measured_forms<kLearnedRangeForm>();
}
const MeasuredRecordForms<IndexOptions>& record_forms(const IndexOptions*) { return dt::measured_forms<kIndexOptionsForm>(); }
const MeasuredRecordForms<IndexDef>& record_forms(const IndexDef*) { return dt::measured_forms<kIndexDefForm>(); }
const MeasuredRecordForms<UniqueConstraint>& record_forms(const UniqueConstraint*) {
    return dt::measured_forms<kUniqueForm>();
}
const MeasuredRecordForms<ForeignKey>& record_forms(const ForeignKey*) { return dt::measured_forms<kForeignKeyForm>(); }
const MeasuredRecordForms<CheckConstraint>& record_forms(const CheckConstraint*) {
    return dt::measured_forms<kCheckConstraintForm>();
}
const MeasuredRecordForms<TableConstraints>& record_forms(const TableConstraints*) {
    return dt::measured_forms<kTableConstraintsForm>();
}
const MeasuredRecordForms<Schema>& record_forms(const Schema*) { return dt::measured_forms<kSchemaForm>(); }

std::string EmbeddingSource::debug() const {
    const EmbeddingSource& source = *this;
    switch (source.kind) {
        case EmbeddingSourceKind::SuppliedByApplication: return "SuppliedByApplication";
        case EmbeddingSourceKind::LocalModel: return dt::described(kLocalModelForm, source);
        case EmbeddingSourceKind::GeneratedColumn: return dt::described(kGeneratedColumnForm, source);
        case EmbeddingSourceKind::ConfiguredModel: return dt::described(kConfiguredModelForm, source);
        case EmbeddingSourceKind::GeneratedColumnSpec: return dt::described(kGeneratedColumnSpecForm, source);
    }
    return {};
}

std::string AnnQuantization::debug() const {
    switch (kind) {
        case AnnQuantizationKind::BinarySign: return "BinarySign";
        case AnnQuantizationKind::Dense: return "Dense";
        case AnnQuantizationKind::Product: return dt::described(kProductQuantizationForm, *this);
    }
    return {};
}

}  // namespace rerazuder::core
