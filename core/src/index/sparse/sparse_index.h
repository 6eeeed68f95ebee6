#pragma once

// An inverted index over one column of learned-sparse vectors (lists of
// (token, weight) pairs): per token, the rows that carry it with their
// weights, in the order they were added. Layered like the table's other
// secondary indexes: additions go to a live map, a freeze moves it into a
// shared immutable layer, and more than 7 layers are merged into one.
// Nothing is ever removed: postings are candidates that readers check
// against the visible rows.

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/src/error.h"
#include "core/src/index/table_indexes.h"
#include "core/src/schema/sparse_vector.h"

namespace rerazuder::core {

inline constexpr uint8_t kSparseIndexRecordKind = 9;

struct SparsePosting {
    uint64_t row_id = 0;
    float weight = 0;

    // By bits, so a stored NaN weight reads back equal.
    friend bool operator==(const SparsePosting& a, const SparsePosting& b);
};

using SparsePostingMap = std::unordered_map<uint32_t, std::vector<SparsePosting>>;
// One token with its postings: an entry of the merged and stored forms.
using SparseTokenPostings = std::pair<uint32_t, std::vector<SparsePosting>>;

class SparseIndex {
public:
    using Layers = std::vector<std::shared_ptr<const SparsePostingMap>>;

    SparseIndex() = default;
    // Every entry into the live map in list order; a token named twice keeps
    // the later entry's postings. No layers.
    static SparseIndex from_entries(std::vector<SparseTokenPostings> entries);

    // Appends (row id, weight) under each entry's token in vector order (a
    // cell decodes with decode_sparse_vector); nothing is
    // merged or validated, so a token named twice gives two postings.
    void insert(uint64_t row_id, std::span<const SparseEntry> vector);
    // Moves a non-empty live map into a new shared layer; more than 7 layers
    // are merged into one.
    void freeze();

    // Every token with its postings over the layers in order, then the live
    // map; tokens in no particular order.
    std::vector<SparseTokenPostings> merged_entries() const;
    // The postings of one token, layers in order then the live map.
    std::vector<SparsePosting> postings(uint32_t token) const;

    const SparsePostingMap& live() const { return live_; }
    const Layers& layers() const { return *layers_; }
    // The live map holds no token and there is no layer.
    bool is_empty() const { return live_.empty() && layers_->empty(); }

private:
    std::shared_ptr<const Layers> layers_ = std::make_shared<const Layers>();
    SparsePostingMap live_;
};

// The stored form: a u64 entry count, per entry the u32 token, a u64
// posting count and per posting the u64 row id and the f32 weight's bits.
std::vector<uint8_t> encode_sparse_entries(const std::vector<SparseTokenPostings>& entries);
// Trusts no count: one beyond the input, or bytes left over, is
// InvalidArgument.
Result<std::vector<SparseTokenPostings>> decode_sparse_entries(std::span<const uint8_t> bytes);

namespace index {

using SparseIndexMap = std::map<uint16_t, SparseIndex>;

// The table's sparse indexes.
inline SparseIndexMap& sparse_indexes(TableIndexes& indexes) { return indexes.of<SparseIndexMap>(IndexKind::Sparse); }
inline const SparseIndexMap& sparse_indexes(const TableIndexes& indexes) {
    return indexes.of<SparseIndexMap>(IndexKind::Sparse);
}

}  // namespace index

}  // namespace rerazuder::core
