#include "kit-core/src/json/index_form.h"

#include "kit-core/src/json/field_writers.h"

#include "platform/include/json.h"

namespace rerazuder::kit {

namespace json = platform::json;
using json::Failure;
using json::JsonTextReader;
using json::ReadResult;

namespace {

constexpr auto kProductForm = json::record_form<AnnQuantization>(
    {"struct variant AnnQuantization::Product"}, nullptr,
    json::field("num_subvectors", &AnnQuantization::num_subvectors),
    json::field("bits", &AnnQuantization::bits));

}  // namespace

ReadResult<KitIndexKind> read_index_kind(JsonTextReader& in) {
    auto index = json::json_read_unit_variant(in, kKitIndexKindNames);
    if (!index) return Failure(std::move(index.error()));
    return static_cast<KitIndexKind>(*index);
}

ReadResult<AnnAlgorithm> read_ann_algorithm(JsonTextReader& in) {
    auto index = json::json_read_unit_variant(in, kKitAnnAlgorithmNames);
    if (!index) return Failure(std::move(index.error()));
    return static_cast<AnnAlgorithm>(*index);
}

ReadResult<AnnQuantization> read_ann_quantization(JsonTextReader& in) {
    auto variant = json::begin_text_variant(in, core::kAnnQuantizationNames);
    if (!variant) return Failure(std::move(variant.error()));
    AnnQuantization out;
    out.kind = static_cast<AnnQuantizationKind>(variant->index);
    if (out.kind != AnnQuantizationKind::Product) {
        if (auto unit = json::end_unit_variant(in, *variant); !unit) return Failure(std::move(unit.error()));
        return out;
    }
    json::ReadStatus status = json::expect_variant_data(in, *variant, "struct variant");
    if (status) status = kProductForm.read_text_into(in, out);
    if (status) status = json::end_variant_data(in, *variant);
    if (!status) return Failure(std::move(status.error()));
    return out;
}

void write_ann_quantization(const AnnQuantization& q, json::JsonWriter& out) {
    const std::string_view name = core::kAnnQuantizationNames[static_cast<std::size_t>(q.kind)];
    if (q.kind != AnnQuantizationKind::Product) {
        out.string(name);
        return;
    }
    out.begin_object();
    out.key(name);
    kProductForm.write(out, q);
    out.end_object();
}

namespace {

constexpr auto kSize = json::text_optional_of(&json::json_read_usize);

constexpr auto kQuantizationWriter = [](json::JsonWriter& out, const AnnQuantization& q) {
    write_ann_quantization(q, out);
};

// Past "unique" every field has its value for an absent key, so the array
// form may stop after any of them. The writer gives the enumerations always
// and the optional settings only when set.
constexpr auto kIndexForm = json::record_form<Index>(
    {"struct Index"}, nullptr,
    json::field("name", &Index::name),
    json::field("columns", &Index::columns),
    json::field("unique", &Index::unique),
    json::field("kind", &Index::kind, &read_index_kind, NameWriter<&kit_index_kind_name>{}).or_default(),
    json::field("ann_quantization", &Index::ann_quantization, &read_ann_quantization, kQuantizationWriter)
        .or_default(),
    json::field("ann_algorithm", &Index::ann_algorithm, &read_ann_algorithm,
                NameWriter<&kit_ann_algorithm_name>{})
        .or_default(),
    json::field("predicate", &Index::predicate).or_default().omitted_when_default(),
    json::field("ann_m", &Index::ann_m, kSize).or_default().omitted_when_default(),
    json::field("ann_ef_construction", &Index::ann_ef_construction, kSize).or_default().omitted_when_default(),
    json::field("ann_ef_search", &Index::ann_ef_search, kSize).or_default().omitted_when_default(),
    json::field("ann_diskann_r", &Index::ann_diskann_r, kSize).or_default().omitted_when_default(),
    json::field("ann_diskann_l", &Index::ann_diskann_l, kSize).or_default().omitted_when_default(),
    json::field("ann_diskann_beam_width", &Index::ann_diskann_beam_width, kSize).or_default().omitted_when_default(),
    json::field("ann_diskann_alpha", &Index::ann_diskann_alpha).or_default().omitted_when_default(),
    json::field("ann_ivf_nlist", &Index::ann_ivf_nlist, kSize).or_default().omitted_when_default(),
    json::field("ann_ivf_nprobe", &Index::ann_ivf_nprobe, kSize).or_default().omitted_when_default(),
    json::field("ann_ivf_training_samples", &Index::ann_ivf_training_samples, kSize)
        .or_default()
        .omitted_when_default(),
    json::field("ann_pq_training_samples", &Index::ann_pq_training_samples, kSize)
        .or_default()
        .omitted_when_default(),
    json::field("ann_pq_seed", &Index::ann_pq_seed).or_default().omitted_when_default(),
    json::field("ann_pq_rerank_factor", &Index::ann_pq_rerank_factor, kSize).or_default().omitted_when_default(),
    json::field("minhash_permutations", &Index::minhash_permutations, kSize).or_default().omitted_when_default(),
    json::field("minhash_bands", &Index::minhash_bands, kSize).or_default().omitted_when_default(),
    json::field("learned_range_epsilon", &Index::learned_range_epsilon, kSize).or_default().omitted_when_default());

}  // namespace

ReadResult<Index> read_index(JsonTextReader& in) { return kIndexForm.read_text(in); }

void write_index(const Index& index, json::JsonWriter& out) { kIndexForm.write(out, index); }

}  // namespace rerazuder::kit
