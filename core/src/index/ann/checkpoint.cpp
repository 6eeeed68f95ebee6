#include "core/src/index/ann/checkpoint.h"

#include "platform/include/expected.h"

namespace rerazuder::core::index {

using platform::BinaryReader;
using platform::CodecResult;

namespace {

// ---- encoding, generic over the sizer and the writer ----

template <class Sink>
void put_quantization(Sink& s, const AnnQuantization& q) {
    switch (q.kind) {
        case AnnQuantizationKind::BinarySign:
            s.put_variant(0);
            return;
        case AnnQuantizationKind::Dense:
            s.put_variant(1);
            return;
        case AnnQuantizationKind::Product:
            s.put_variant(2);
            s.put_u16(q.num_subvectors);
            s.put_u8(q.bits);
            return;
    }
}

template <class Sink>
void put_opt_u64(Sink& s, const std::optional<uint64_t>& v) {
    s.put_option_marker(v.has_value());
    if (v) s.put_u64(*v);
}

template <class Sink>
void put_u64s(Sink& s, const std::vector<uint64_t>& v) {
    s.put_len(v.size());
    for (uint64_t x : v) s.put_u64(x);
}

template <class Sink>
void put_f32s(Sink& s, const std::vector<float>& v) {
    s.put_len(v.size());
    for (float x : v) s.put_f32(x);
}

template <class Sink>
void put_f32_lists(Sink& s, const std::vector<std::vector<float>>& v) {
    s.put_len(v.size());
    for (const auto& x : v) put_f32s(s, x);
}

template <class Sink>
void put_layered(Sink& s, const LayeredNeighbours& v) {
    s.put_len(v.size());
    for (const auto& layers : v) {
        s.put_len(layers.size());
        for (const auto& list : layers) put_u64s(s, list);
    }
}

template <class Sink>
void put_options(Sink& s, const AnnOptions& o) {
    s.put_u64(o.m);
    s.put_u64(o.ef_construction);
    s.put_u64(o.ef_search);
    put_quantization(s, o.quantization);
    s.put_variant(static_cast<uint32_t>(o.algorithm));
    s.put_option_marker(o.diskann.has_value());
    if (o.diskann) {
        s.put_u64(o.diskann->r);
        s.put_u64(o.diskann->l);
        s.put_u64(o.diskann->beam_width);
        s.put_u32(o.diskann->alpha);
    }
    s.put_option_marker(o.ivf.has_value());
    if (o.ivf) {
        s.put_u64(o.ivf->nlist);
        s.put_u64(o.ivf->nprobe);
        s.put_u64(o.ivf->training_samples);
    }
    s.put_option_marker(o.product.has_value());
    if (o.product) {
        s.put_u64(o.product->training_samples);
        s.put_u64(o.product->seed);
        s.put_u64(o.product->rerank_factor);
    }
}

template <class Sink, class Record, class PutVector>
void put_hnsw(Sink& s, const Record& g, uint64_t width, PutVector&& put_vector) {
    s.put_u64(width);
    s.put_u64(g.m);
    s.put_u64(g.ef_construction);
    put_opt_u64(s, g.entry_point);
    s.put_i32(g.max_level);
    s.put_len(g.vectors.size());
    for (const auto& v : g.vectors) put_vector(v);
    put_u64s(s, g.row_ids);
    put_layered(s, g.neighbours);
    s.put_u64(g.rng_state);
}

template <class Sink>
void put_payload(Sink& s, const AnnCheckpointPayload& payload) {
    struct Visit {
        Sink& s;
        void operator()(const BinarySignPayload& p) const {
            s.put_variant(0);
            s.put_u64(p.bytes_per_vec);
            put_hnsw(s, p.graph, p.graph.bytes_per_vec, [this](const std::vector<uint8_t>& v) { s.put_bytes(v); });
        }
        void operator()(const DensePayload& p) const {
            s.put_variant(1);
            put_hnsw(s, p.graph, p.graph.dimension, [this](const std::vector<float>& v) { put_f32s(s, v); });
        }
        void operator()(const ProductPayload& p) const {
            s.put_variant(2);
            s.put_u64(p.num_subvectors);
            s.put_u8(p.bits);
            s.put_u64(p.rerank_factor);
            const ProductQuantizer& q = p.quantizer;
            s.put_u64(q.dimension);
            s.put_u64(q.num_subvectors);
            s.put_u64(q.subvector_dimension);
            s.put_u8(q.bits);
            put_f32s(s, q.codebooks);
            s.put_u64(q.seed);
            s.put_len(p.codes.size());
            for (const auto& [row, code] : p.codes) {
                s.put_u64(row);
                s.put_bytes(code);
            }
        }
        void operator()(const DiskAnnPayload& p) const {
            s.put_variant(3);
            s.put_u64(p.r);
            s.put_u64(p.l);
            s.put_u64(p.beam_width);
            s.put_u32(p.alpha);
            const DiskAnnRecord& g = p.graph;
            s.put_u64(g.dimension);
            s.put_u64(g.r);
            s.put_u64(g.l);
            s.put_u64(g.beam_width);
            s.put_u32(g.alpha);
            put_f32_lists(s, g.vectors);
            put_u64s(s, g.row_ids);
            s.put_len(g.neighbours.size());
            for (const auto& list : g.neighbours) put_u64s(s, list);
            put_opt_u64(s, g.entry_point);
            s.put_u64(g.seed);
        }
        void operator()(const IvfPayload& p) const {
            s.put_variant(4);
            s.put_u64(p.nlist);
            s.put_u64(p.nprobe);
            put_f32_lists(s, p.centroids);
            s.put_len(p.lists.size());
            for (const auto& [key, list] : p.lists) {
                s.put_u64(key);
                s.put_len(list.size());
                for (const auto& [row, v] : list) {
                    s.put_u64(row);
                    put_f32s(s, v);
                }
            }
            s.put_u64(p.seed);
        }
    };
    std::visit(Visit{s}, payload.value);
}

template <class Sink>
void put_checkpoint(Sink& s, const AnnCheckpoint& c) {
    put_quantization(s, c.quantization);
    s.put_u64(c.dimension);
    s.put_u64(c.m);
    s.put_u64(c.ef_construction);
    s.put_u64(c.ef_search);
    put_options(s, c.options);
    put_payload(s, c.payload);
}

// ---- decoding ----

CodecResult<AnnQuantization> read_quantization(BinaryReader& r) {
    TRY_READ(variant, r.variant(3));
    switch (variant) {
        case 0:
            return AnnQuantization::binary_sign();
        case 1:
            return AnnQuantization::dense();
        default: {
            TRY_READ(subvectors, r.u16());
            TRY_READ(bits, r.u8());
            return AnnQuantization::product(subvectors, bits);
        }
    }
}

CodecResult<std::optional<uint64_t>> read_opt_u64(BinaryReader& r) {
    return platform::read_option<uint64_t>(r, [](BinaryReader& in) { return in.u64(); });
}

CodecResult<std::vector<uint64_t>> read_u64s(BinaryReader& r) {
    return platform::read_list<uint64_t>(r, [](BinaryReader& in) { return in.u64(); });
}

CodecResult<std::vector<float>> read_f32s(BinaryReader& r) {
    return platform::read_list<float>(r, [](BinaryReader& in) { return in.f32(); });
}

CodecResult<std::vector<std::vector<float>>> read_f32_lists(BinaryReader& r) {
    return platform::read_list<std::vector<float>>(r, read_f32s);
}

CodecResult<LayeredNeighbours> read_layered(BinaryReader& r) {
    return platform::read_list<std::vector<std::vector<uint64_t>>>(r, [](BinaryReader& in) {
        return platform::read_list<std::vector<uint64_t>>(in, read_u64s);
    });
}

CodecResult<AnnOptions> read_options(BinaryReader& r) {
    AnnOptions o;
    TRY_READ(m, r.u64());
    TRY_READ(efc, r.u64());
    TRY_READ(efs, r.u64());
    TRY_READ(quantization, read_quantization(r));
    TRY_READ(algorithm, r.variant(3));
    o.m = m;
    o.ef_construction = efc;
    o.ef_search = efs;
    o.quantization = quantization;
    o.algorithm = static_cast<AnnAlgorithm>(algorithm);
    TRY_READ(diskann, platform::read_option<DiskAnnOptions>(r, [](BinaryReader& in) -> CodecResult<DiskAnnOptions> {
        TRY_READ(rr, in.u64());
        TRY_READ(l, in.u64());
        TRY_READ(beam, in.u64());
        TRY_READ(alpha, in.u32());
        return DiskAnnOptions{rr, l, beam, alpha};
    }));
    TRY_READ(ivf, platform::read_option<IvfOptions>(r, [](BinaryReader& in) -> CodecResult<IvfOptions> {
        TRY_READ(nlist, in.u64());
        TRY_READ(nprobe, in.u64());
        TRY_READ(samples, in.u64());
        return IvfOptions{nlist, nprobe, samples};
    }));
    TRY_READ(product,
             platform::read_option<ProductQuantizerOptions>(r, [](BinaryReader& in) -> CodecResult<ProductQuantizerOptions> {
                 TRY_READ(samples, in.u64());
                 TRY_READ(seed, in.u64());
                 TRY_READ(rerank, in.u64());
                 return ProductQuantizerOptions{samples, seed, rerank};
             }));
    o.diskann = diskann;
    o.ivf = ivf;
    o.product = product;
    return o;
}

template <class Record, class ReadVector>
CodecResult<Record> read_hnsw(BinaryReader& r, ReadVector&& read_vector) {
    Record g;
    TRY_READ(width, r.u64());
    TRY_READ(m, r.u64());
    TRY_READ(efc, r.u64());
    TRY_READ(entry, read_opt_u64(r));
    TRY_READ(max_level, r.i32());
    using Vector = typename decltype(g.vectors)::value_type;
    TRY_READ(vectors, platform::read_list<Vector>(r, read_vector));
    TRY_READ(rows, read_u64s(r));
    TRY_READ(neighbours, read_layered(r));
    TRY_READ(rng, r.u64());
    if constexpr (std::is_same_v<Record, HnswRecord>) {
        g.bytes_per_vec = width;
    } else {
        g.dimension = width;
    }
    g.m = m;
    g.ef_construction = efc;
    g.entry_point = entry;
    g.max_level = max_level;
    g.vectors = std::move(vectors);
    g.row_ids = std::move(rows);
    g.neighbours = std::move(neighbours);
    g.rng_state = rng;
    return g;
}

CodecResult<ProductPayload> read_product(BinaryReader& r) {
    ProductPayload p;
    TRY_READ(subvectors, r.u64());
    TRY_READ(bits, r.u8());
    TRY_READ(rerank, r.u64());
    TRY_READ(dimension, r.u64());
    TRY_READ(q_subvectors, r.u64());
    TRY_READ(sub_dim, r.u64());
    TRY_READ(q_bits, r.u8());
    TRY_READ(codebooks, read_f32s(r));
    TRY_READ(seed, r.u64());
    TRY_READ(count, r.len());
    for (size_t i = 0; i < count; ++i) {
        TRY_READ(row, r.u64());
        TRY_READ(code, r.bytes());
        p.codes[row].assign(code.begin(), code.end());
    }
    p.num_subvectors = subvectors;
    p.bits = bits;
    p.rerank_factor = rerank;
    p.quantizer = ProductQuantizer{dimension, q_subvectors, sub_dim, q_bits, std::move(codebooks), seed};
    return p;
}

CodecResult<DiskAnnPayload> read_diskann(BinaryReader& r) {
    DiskAnnPayload p;
    TRY_READ(pr, r.u64());
    TRY_READ(pl, r.u64());
    TRY_READ(pbeam, r.u64());
    TRY_READ(palpha, r.u32());
    TRY_READ(dimension, r.u64());
    TRY_READ(gr, r.u64());
    TRY_READ(gl, r.u64());
    TRY_READ(gbeam, r.u64());
    TRY_READ(galpha, r.u32());
    TRY_READ(vectors, read_f32_lists(r));
    TRY_READ(rows, read_u64s(r));
    TRY_READ(neighbours, platform::read_list<std::vector<uint64_t>>(r, read_u64s));
    TRY_READ(entry, read_opt_u64(r));
    TRY_READ(seed, r.u64());
    p.r = pr;
    p.l = pl;
    p.beam_width = pbeam;
    p.alpha = palpha;
    p.graph = DiskAnnRecord{dimension, gr, gl, gbeam, galpha, std::move(vectors), std::move(rows),
                            std::move(neighbours), entry, seed};
    return p;
}

CodecResult<IvfPayload> read_ivf(BinaryReader& r) {
    IvfPayload p;
    TRY_READ(nlist, r.u64());
    TRY_READ(nprobe, r.u64());
    TRY_READ(centroids, read_f32_lists(r));
    TRY_READ(count, r.len());
    for (size_t i = 0; i < count; ++i) {
        TRY_READ(key, r.u64());
        using Entry = std::pair<uint64_t, std::vector<float>>;
        auto read_entry = [](BinaryReader& in) -> CodecResult<Entry> {
            TRY_READ(row, in.u64());
            TRY_READ(v, read_f32s(in));
            return Entry(row, std::move(v));
        };
        TRY_READ(list, platform::read_list<Entry>(r, read_entry));
        p.lists[key] = std::move(list);
    }
    TRY_READ(seed, r.u64());
    p.nlist = nlist;
    p.nprobe = nprobe;
    p.centroids = std::move(centroids);
    p.seed = seed;
    return p;
}

CodecResult<AnnCheckpointPayload> read_payload(BinaryReader& r) {
    TRY_READ(variant, r.variant(5));
    switch (variant) {
        case 0: {
            TRY_READ(bytes_per_vec, r.u64());
            TRY_READ(graph, read_hnsw<HnswRecord>(r, [](BinaryReader& in) -> CodecResult<std::vector<uint8_t>> {
                TRY_READ(b, in.bytes());
                return std::vector<uint8_t>(b.begin(), b.end());
            }));
            return AnnCheckpointPayload{BinarySignPayload{bytes_per_vec, std::move(graph)}};
        }
        case 1: {
            TRY_READ(graph, read_hnsw<DenseHnswRecord>(r, read_f32s));
            return AnnCheckpointPayload{DensePayload{std::move(graph)}};
        }
        case 2: {
            TRY_READ(p, read_product(r));
            return AnnCheckpointPayload{std::move(p)};
        }
        case 3: {
            TRY_READ(p, read_diskann(r));
            return AnnCheckpointPayload{std::move(p)};
        }
        default: {
            TRY_READ(p, read_ivf(r));
            return AnnCheckpointPayload{std::move(p)};
        }
    }
}

}  // namespace

std::vector<uint8_t> encode_ann_checkpoint(const AnnCheckpoint& checkpoint) {
    return platform::encode_exact([&](auto& sink) { put_checkpoint(sink, checkpoint); });
}

CodecResult<AnnCheckpoint> decode_ann_checkpoint(std::span<const uint8_t> bytes) {
    BinaryReader r(bytes);
    AnnCheckpoint c;
    TRY_READ(quantization, read_quantization(r));
    TRY_READ(dimension, r.u64());
    TRY_READ(m, r.u64());
    TRY_READ(efc, r.u64());
    TRY_READ(efs, r.u64());
    TRY_READ(options, read_options(r));
    TRY_READ(payload, read_payload(r));
    if (auto end = r.expect_end(); !end) return tl::make_unexpected(end.error());
    c.quantization = quantization;
    c.dimension = dimension;
    c.m = m;
    c.ef_construction = efc;
    c.ef_search = efs;
    c.options = std::move(options);
    c.payload = std::move(payload);
    return c;
}

std::vector<uint8_t> encode_ann_quantization(const AnnQuantization& quantization) {
    return platform::encode_exact([&](auto& sink) { put_quantization(sink, quantization); });
}

}  // namespace rerazuder::core::index
