#pragma once

// A column's MinHash index over cells that hold sets (JSON text of an array
// of members): per row a signature of one 32-bit minimum per hash function,
// filed under one bucket per band. Rows sharing a band with a query are its
// candidates; the share of equal signature positions estimates the Jaccard
// similarity. Entries are only ever added, so a row id may have several and
// callers check candidates against the rows they may return. Layered like
// the bitmap index: a live layer, shared frozen layers, merged past seven.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/src/error.h"
#include "core/src/execution/ai_query_budget.h"
#include "core/src/index/keyed_hash.h"
#include "core/src/index/table_indexes.h"
#include "platform/include/json.h"

namespace rerazuder::core::index {

inline constexpr uint8_t kMinHashRecordKind = 11;
inline constexpr uint64_t kDefaultMinHashPermutations = 128;
inline constexpr uint64_t kDefaultMinHashBands = 32;
inline constexpr uint64_t kMaxMinHashPermutations = 4096;
inline constexpr uint64_t kMaxMinHashBands = 1024;
// Distinct rows one budgeted search may score.
inline constexpr uint64_t kMaxMinHashCandidates = 250000;

struct MinHashEntry {
    uint64_t row_id = 0;
    std::vector<uint32_t> signature;

    bool operator==(const MinHashEntry&) const = default;
};

uint64_t minhash_string_member_hash(std::string_view text);

// The distinct member hashes of a cell: the elements of a JSON array, or of
// the array a JSON string's text holds; elements that are no members are
// skipped, and anything unreadable has no members.
std::vector<uint64_t> minhash_row_members(std::span<const uint8_t> cell);

// None for no members.
std::optional<std::vector<uint32_t>> minhash_signature(std::span<const uint64_t> member_hashes,
                                                       uint64_t permutations);

// The hash coefficients of permutation i (b always odd).
std::pair<uint64_t, uint64_t> minhash_coefficients(uint64_t i);

class MinHashIndex {
public:
    using Scored = std::vector<std::pair<uint64_t, float>>;

    // InvalidArgument unless 1 <= bands <= 1024, 1 <= permutations <= 4096
    // and bands divides permutations.
    static Result<MinHashIndex> make(uint64_t permutations, uint64_t bands);

    uint64_t permutations() const { return permutations_; }
    uint64_t bands() const { return bands_; }

    // False (and nothing added) for a signature of another length.
    bool insert(uint64_t row_id, std::vector<uint32_t> signature);
    // The cell's signature filed under `row_id`; false when it has none.
    bool insert_cell(uint64_t row_id, std::span<const uint8_t> cell);

    // Rows sharing at least one band with the query, each once.
    std::vector<uint64_t> candidates(std::span<const uint64_t> member_hashes) const;
    // Up to k (row id, estimated Jaccard) pairs, best first, ties by row id;
    // only rows in `allowed` (and in `also` when given), each scored by its
    // best entry.
    Scored top_k(std::span<const uint64_t> member_hashes, std::size_t k, const std::unordered_set<uint64_t>& allowed,
                 const std::unordered_set<uint64_t>* also = nullptr) const;
    // The same ranking over every candidate, charging the budget as it goes:
    // WorkBudgetExceeded, Cancelled or DeadlineExceeded end it with nothing.
    Result<Scored> top_k_budgeted(std::span<const uint64_t> member_hashes, std::size_t k,
                                  const AiQueryBudget* budget) const;

    void freeze();

    std::size_t layer_count() const { return layers_->size(); }
    bool empty() const;
    // Every entry, frozen layers oldest first, then the live layer.
    std::vector<MinHashEntry> entries() const;

    struct Layer {
        std::vector<MinHashEntry> entries;
        std::unordered_map<uint64_t, std::vector<uint32_t>, KeyedU64Hash> buckets;
    };

private:
    MinHashIndex(uint64_t permutations, uint64_t bands);

    uint64_t rows_per_band() const { return permutations_ / bands_; }
    uint64_t band_key(uint64_t band, std::span<const uint32_t> signature) const;
    void file(Layer& layer, uint64_t row_id, std::vector<uint32_t> signature) const;
    // Positions of the layer's entries sharing a band with the signature.
    std::vector<uint32_t> band_candidates(const Layer& layer, std::span<const uint32_t> signature) const;
    float estimate(const MinHashEntry& entry, std::span<const uint32_t> query) const;
    template <class Visit>
    void for_each_layer(Visit&& visit) const;

    uint64_t permutations_;
    uint64_t bands_;
    std::shared_ptr<const std::vector<std::shared_ptr<const Layer>>> layers_;
    Layer live_;
};

struct MinHashSnapshot {
    uint64_t permutations = 0;
    uint64_t bands = 0;
    std::vector<MinHashEntry> entries;

    bool operator==(const MinHashSnapshot&) const = default;
};

MinHashSnapshot minhash_snapshot(const MinHashIndex& index);
// Checks what the index relies on: the parameters (as MinHashIndex::make)
// and every signature's length; a defect is InvalidArgument.
Result<MinHashIndex> minhash_from_snapshot(const MinHashSnapshot& snapshot);

// The payload of a global index record: permutations, bands, the entry
// count, then per entry its row id and u64-counted u32 signature.
std::vector<uint8_t> encode_minhash_snapshot(const MinHashSnapshot& snapshot);
// Consumes the payload exactly; counts are checked against the bytes there.
Result<MinHashSnapshot> decode_minhash_snapshot(std::span<const uint8_t> payload);

using MinHashIndexMap = std::map<uint16_t, MinHashIndex>;

// The table's MinHash indexes.
inline MinHashIndexMap& minhash_indexes(TableIndexes& indexes) {
    return indexes.of<MinHashIndexMap>(IndexKind::MinHash);
}
inline const MinHashIndexMap& minhash_indexes(const TableIndexes& indexes) {
    return indexes.of<MinHashIndexMap>(IndexKind::MinHash);
}

}  // namespace rerazuder::core::index
