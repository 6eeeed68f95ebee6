#include "kit-core/src/json/index_form.h"

#include "kit-core/src/json/text_manner.h"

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
    auto index = text::read_unit_enum(in, kKitIndexKindNames);
    if (!index) return Failure(std::move(index.error()));
    return static_cast<KitIndexKind>(*index);
}

ReadResult<AnnAlgorithm> read_ann_algorithm(JsonTextReader& in) {
    auto index = text::read_unit_enum(in, kKitAnnAlgorithmNames);
    if (!index) return Failure(std::move(index.error()));
    return static_cast<AnnAlgorithm>(*index);
}

ReadResult<AnnQuantization> read_ann_quantization(JsonTextReader& in) {
    auto head = text::read_variant_head(in, core::kAnnQuantizationNames);
    if (!head) return Failure(std::move(head.error()));
    AnnQuantization out;
    out.kind = static_cast<AnnQuantizationKind>(head->index);
    if (!head->in_object) {
        if (out.kind == AnnQuantizationKind::Product) return text::bare_name(in, "struct variant");
        return out;
    }
    auto content = out.kind == AnnQuantizationKind::Product ? text::read_described_into(in, kProductForm, out)
                                                             : text::unit_content(in);
    if (!content) return Failure(std::move(content.error()));
    if (auto closed = text::close_variant(in); !closed) return Failure(std::move(closed.error()));
    return out;
}

namespace {

constexpr auto kSize = text::optional_of(text::size);

// Past "unique" every field has its value for an absent key, so the array
// form may stop after any of them.
constexpr auto kIndexForm = json::record_form<Index>(
    {"struct Index"}, nullptr,
    json::field("name", &Index::name),
    json::field("columns", &Index::columns),
    json::field("unique", &Index::unique),
    json::field("kind", &Index::kind, text::Fn<&read_index_kind>{}).or_default(),
    json::field("ann_quantization", &Index::ann_quantization, text::Fn<&read_ann_quantization>{}).or_default(),
    json::field("ann_algorithm", &Index::ann_algorithm, text::Fn<&read_ann_algorithm>{}).or_default(),
    json::field("predicate", &Index::predicate).or_default(),
    json::field("ann_m", &Index::ann_m, kSize).or_default(),
    json::field("ann_ef_construction", &Index::ann_ef_construction, kSize).or_default(),
    json::field("ann_ef_search", &Index::ann_ef_search, kSize).or_default(),
    json::field("ann_diskann_r", &Index::ann_diskann_r, kSize).or_default(),
    json::field("ann_diskann_l", &Index::ann_diskann_l, kSize).or_default(),
    json::field("ann_diskann_beam_width", &Index::ann_diskann_beam_width, kSize).or_default(),
    json::field("ann_diskann_alpha", &Index::ann_diskann_alpha).or_default(),
    json::field("ann_ivf_nlist", &Index::ann_ivf_nlist, kSize).or_default(),
    json::field("ann_ivf_nprobe", &Index::ann_ivf_nprobe, kSize).or_default(),
    json::field("ann_ivf_training_samples", &Index::ann_ivf_training_samples, kSize).or_default(),
    json::field("ann_pq_training_samples", &Index::ann_pq_training_samples, kSize).or_default(),
    json::field("ann_pq_seed", &Index::ann_pq_seed).or_default(),
    json::field("ann_pq_rerank_factor", &Index::ann_pq_rerank_factor, kSize).or_default(),
    json::field("minhash_permutations", &Index::minhash_permutations, kSize).or_default(),
    json::field("minhash_bands", &Index::minhash_bands, kSize).or_default(),
    json::field("learned_range_epsilon", &Index::learned_range_epsilon, kSize).or_default());

}  // namespace

ReadResult<Index> read_index(JsonTextReader& in) { return text::read_described(in, kIndexForm); }

}  // namespace rerazuder::kit
