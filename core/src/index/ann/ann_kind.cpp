// The ANN kind: one index per embedding column, of the family its options
// pick. It never loses a vector: an update files the new version's vector
// beside the old ones and a delete leaves them; searches check their
// candidates against live rows. A refused cell is counted on the index and
// reported by the integrity check.

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "core/src/embedding/ann_admission.h"
#include "core/src/index/ann/ann_index.h"
#include "core/src/index/ann/ann_maintenance.h"
#include "core/src/index/ann/ann_record.h"
#include "core/src/index/index_kind_maps.h"
#include "core/src/saturating.h"

namespace rerazuder::core::index {
namespace {

using Map = IndexKindMap<IndexKind::Ann, AnnIndexMap>;

void make(const Schema& schema, TableIndexes& indexes) {
    for (auto& [column_id, index] : make_ann_indexes(schema)) Map::of(indexes).try_emplace(column_id, std::move(index));
}

bool fits(const TableIndexes& indexes, const Schema& schema) {
    return ann_indexes_fit_schema(Map::of(indexes), schema);
}

void seal(TableIndexes& indexes) {
    for (auto& [column_id, index] : Map::of(indexes)) index.seal();
}

void seal_built(TableIndexes& indexes, uint16_t column) {
    AnnIndexMap& ann = Map::of(indexes);
    if (auto found = ann.find(column); found != ann.end()) found->second.seal();
}

void insert(const IndexDef& definition, const Row& row, TableIndexes& indexes) {
    auto [index, value] = Map::index_and_cell(definition, row, indexes);
    if (index == nullptr) return;
    // The first Ready generated value binds its identity.
    if (const EmbeddingProviderRef* identity = identity_to_bind(index->semantic_identity(), *value)) {
        index->set_semantic_identity(*identity);
    }
    ann_index_cell(*index, *value, row.row_id.value);
}

bool write_records(const TableIndexes& indexes, const LearnedRangeMap*, std::vector<GlobalIdxBody::Record>& records) {
    for (const auto& [column_id, ann] : Map::of(indexes)) {
        if (ann.is_empty()) continue;
        records.push_back({kAnnRecordKind, column_id, ann.freeze()});
    }
    return true;
}

// Restored only when it was made with the options of the column's ANN
// definition (the defaults without any) and the column's embedding
// dimension (0 for a column that holds no embeddings).
bool restore(uint16_t column_id, std::span<const uint8_t> payload, const Schema& schema, TableIndexes& indexes,
             LearnedRangeMap&) {
    auto ann = AnnIndex::from_checkpoint_bytes(payload);
    if (!ann) return false;
    const ColumnDef* column = schema.find_column(column_id);
    const uint64_t dimension = column != nullptr ? column->ty.dim() : 0;
    AnnOptions options;
    for (const IndexDef& definition : schema.indexes) {
        if (definition.kind == IndexKind::Ann && definition.column_id == column_id && definition.options.ann) {
            options = *definition.options.ann;
        }
    }
    if (!ann->matches_options(dimension, options)) return false;
    Map::of(indexes).insert_or_assign(column_id, std::move(*ann));
    return true;
}

// A product that saturates rather than wraps.
uint64_t mul(uint64_t a, uint64_t b) {
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return std::numeric_limits<uint64_t>::max();
    return a * b;
}

// The graph or lists of n rows, and what the build holds besides.
tl::expected<uint64_t, std::string> build_bytes(const IndexDef& definition, const std::vector<ColumnDef>& columns,
                                                uint64_t n) {
    const ColumnDef* column = nullptr;
    for (const ColumnDef& c : columns) {
        if (c.id == definition.column_id) column = &c;
    }
    if (column == nullptr || column->ty.kind() != TypeKind::Embedding) {
        return tl::unexpected(fmt::format("ANN index {} has no embedding column", definition.name));
    }
    const uint64_t d = column->ty.dim();
    const AnnOptions options = definition.options.ann.value_or(AnnOptions{});
    uint64_t v = 0;
    switch (options.quantization.kind) {
        case AnnQuantizationKind::BinarySign: v = (d + 7) / 8; break;
        case AnnQuantizationKind::Dense: v = mul(4, d); break;
        case AnnQuantizationKind::Product: v = std::max<uint64_t>(mul(4, d), options.quantization.num_subvectors); break;
    }
    uint64_t w = 0;
    uint64_t fixed = 0;
    // The backends' estimates below count one form of a node, doubled for
    // the copy publication makes; the graph's counts both forms itself.
    uint64_t copies = 2;
    switch (options.algorithm) {
        case AnnAlgorithm::Hnsw: {
            // One node of the graph: its code, norm and row id, its layer-0
            // list of up to 2m + 1 four-byte links with the list and level
            // headers, and its share of the upper layers; the checkpoint
            // made when the index is published holds the node again, its
            // links widened to eight bytes.
            const uint64_t links = mul(4, saturating_add_u64(mul(2, options.m), 1));
            const uint64_t graph = saturating_add_u64(saturating_add_u64(v, links), 160);
            const uint64_t checkpoint = saturating_add_u64(saturating_add_u64(v, mul(2, links)), 96);
            w = saturating_add_u64(graph, checkpoint);
            copies = 1;
            fixed = mul(8, mul(options.ef_construction, saturating_add_u64(d, 32)));
            break;
        }
        case AnnAlgorithm::DiskAnn:
            w = saturating_add_u64(saturating_add_u64(v, 8), options.diskann ? mul(8, options.diskann->r) : 512);
            fixed = options.diskann ? mul(8, mul(options.diskann->l, saturating_add_u64(d, 32))) : 0;
            break;
        case AnnAlgorithm::Ivf:
            w = saturating_add_u64(v, 8);
            fixed = mul(options.ivf ? options.ivf->nlist : 256, mul(4, d));
            break;
    }
    return saturating_add_u64(mul(copies, mul(w, n)), fixed);
}

void findings(const TableIndexes& indexes, std::vector<std::string>& warnings) {
    for (const auto& [column_id, index] : Map::of(indexes)) {
        if (auto warning = ann_omission_warning(column_id, index.omitted_count())) warnings.push_back(std::move(*warning));
    }
}

}  // namespace

const IndexDef* ann_definition(const Schema& schema, uint16_t column_id) {
    return declared_index(schema, column_id, IndexKind::Ann);
}

extern const IndexKindRow kAnnKindRow;
constinit const IndexKindRow kAnnKindRow = Map::row({
    .kind = IndexKind::Ann,
    .record_kind = kAnnRecordKind,
    .row_maintained = true,
    .make = make,
    .fits = fits,
    .freeze = seal,
    .seal_built = seal_built,
    .insert = insert,
    .write_records = write_records,
    .restore = restore,
    .build_bytes = build_bytes,
    .findings = findings,
});

}  // namespace rerazuder::core::index
