#include "kit-core/src/schema/index.h"

namespace rerazuder::kit {

core::IndexKind engine_index_kind(KitIndexKind kind) {
    switch (kind) {
        case KitIndexKind::Bitmap: return core::IndexKind::Bitmap;
        case KitIndexKind::Fm: return core::IndexKind::FmIndex;
        case KitIndexKind::Ann: return core::IndexKind::Ann;
        case KitIndexKind::Sparse: return core::IndexKind::Sparse;
        case KitIndexKind::MinHash: return core::IndexKind::MinHash;
        case KitIndexKind::LearnedRange: return core::IndexKind::LearnedRange;
    }
    return core::IndexKind::Bitmap;
}

core::IndexOptions engine_index_options(const Index& index) {
    core::IndexOptions options;
    switch (index.kind) {
        case KitIndexKind::Ann: {
            core::AnnOptions ann;
            ann.m = index.ann_m.value_or(ann.m);
            ann.ef_construction = index.ann_ef_construction.value_or(ann.ef_construction);
            ann.ef_search = index.ann_ef_search.value_or(ann.ef_search);
            ann.quantization = index.ann_quantization;
            ann.algorithm = index.ann_algorithm;
            if (index.ann_algorithm == AnnAlgorithm::DiskAnn) {
                core::DiskAnnOptions d;
                d.r = index.ann_diskann_r.value_or(d.r);
                d.l = index.ann_diskann_l.value_or(d.l);
                d.beam_width = index.ann_diskann_beam_width.value_or(d.beam_width);
                d.alpha = index.ann_diskann_alpha.value_or(d.alpha);
                ann.diskann = d;
            }
            if (index.ann_algorithm == AnnAlgorithm::Ivf) {
                core::IvfOptions ivf;
                ivf.nlist = index.ann_ivf_nlist.value_or(ivf.nlist);
                ivf.nprobe = index.ann_ivf_nprobe.value_or(ivf.nprobe);
                ivf.training_samples = index.ann_ivf_training_samples.value_or(ivf.training_samples);
                ann.ivf = ivf;
            }
            if (index.ann_quantization.kind == AnnQuantizationKind::Product) {
                core::ProductQuantizerOptions pq;
                pq.training_samples = index.ann_pq_training_samples.value_or(pq.training_samples);
                pq.seed = index.ann_pq_seed.value_or(pq.seed);
                pq.rerank_factor = index.ann_pq_rerank_factor.value_or(pq.rerank_factor);
                ann.product = pq;
            }
            options.ann = ann;
            break;
        }
        case KitIndexKind::MinHash: {
            core::MinHashOptions m;
            m.permutations = index.minhash_permutations.value_or(m.permutations);
            m.bands = index.minhash_bands.value_or(m.bands);
            options.minhash = m;
            break;
        }
        case KitIndexKind::LearnedRange: {
            core::LearnedRangeOptions l;
            l.epsilon = index.learned_range_epsilon.value_or(l.epsilon);
            options.learned_range = l;
            break;
        }
        default: break;
    }
    return options;
}

}  // namespace rerazuder::kit
