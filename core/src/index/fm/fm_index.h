#pragma once

// A substring index over one column's byte values: the documents (one per
// indexed row) are joined into one text, and searches run over that text's
// Burrows-Wheeler transform, a wavelet tree for rank queries and a sample of
// the suffix array for locating matches. The structure is built lazily, in
// full, by the first search after the documents changed.
//
// The text is a sequence of 16-bit symbols: the terminator is 0, the
// separator between documents 1 and a document byte b is b + 2. Neither
// mark can occur inside a document, so a pattern never matches across a
// document boundary and the terminator is unique whatever bytes the
// documents hold.
//
// Like the table's other secondary indexes the index is layered: an active
// part that takes inserts and a shared list of frozen layers, oldest first,
// that copies of the table state share; a freeze that leaves more than 7
// layers merges them into one. Nothing is ever removed: results are
// candidates that readers check against the visible rows.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "core/src/error.h"
#include "core/src/index/table_indexes.h"

namespace rerazuder::core {

inline constexpr uint8_t kFmIndexRecordKind = 4;

struct FmDocument {
    std::vector<uint8_t> bytes;
    uint64_t row_id = 0;

    bool operator==(const FmDocument&) const = default;
};

class FmStructure;

class FmIndex {
public:
    // No documents, no layers.
    FmIndex();
    // These active documents, no structure yet, no layers.
    explicit FmIndex(std::vector<FmDocument> documents);
    // Duplicates the active documents, shares a built structure (it is never
    // changed once built) and shares the layer list.
    FmIndex(const FmIndex& other);
    FmIndex& operator=(const FmIndex& other);
    FmIndex(FmIndex&&) noexcept;
    FmIndex& operator=(FmIndex&&) noexcept;
    ~FmIndex();

    // Appends a document and discards the built structure. Needs exclusive
    // access to the index.
    void insert(std::span<const uint8_t> bytes, uint64_t row_id);
    // Moves a non-empty active part, with its structure, into a new layer;
    // more than 7 layers are merged into one unbuilt layer.
    void freeze();

    // Rows of the active documents that contain `pattern`, each once, in the
    // order of their first match. An empty pattern gives the row id of every
    // active document in document order, repeats included, and builds
    // nothing. Safe from any number of threads on a shared index.
    std::vector<uint64_t> search(std::span<const uint8_t> pattern) const;
    // The active part, then every layer in order, each row id once in the
    // order of its first appearance.
    std::vector<uint64_t> search_all(std::span<const uint8_t> pattern) const;

    const std::vector<FmDocument>& active_documents() const { return documents_; }
    std::size_t layer_count() const { return layers_->size(); }
    // Active documents first, then each layer's in layer order.
    std::vector<FmDocument> all_documents() const;
    // No document in the active part or in any layer.
    bool is_empty() const;
    // Whether the active part holds a built structure (for tests of laziness).
    bool is_built() const;

private:
    using Layers = std::vector<std::shared_ptr<const FmIndex>>;

    // The structure of the active documents, built now when missing.
    std::shared_ptr<const FmStructure> ensure_built() const;

    std::vector<FmDocument> documents_;
    mutable std::mutex build_lock_;
    mutable std::shared_ptr<const FmStructure> structure_;  // guarded by build_lock_
    std::shared_ptr<const Layers> layers_;
};

// The stored form: a u64 document count, then per document a u64 byte
// length, the bytes and the u64 row id, active documents first.
std::vector<uint8_t> encode_fm_documents(const FmIndex& index);
// An index holding every stored document as active, no layers. Trusts no
// length: a count or length beyond the input, or bytes left over, is
// InvalidArgument.
Result<FmIndex> decode_fm_documents(std::span<const uint8_t> bytes);

namespace index {

using FmIndexMap = std::map<uint16_t, FmIndex>;

// The table's FM indexes.
inline FmIndexMap& fm_indexes(TableIndexes& indexes) { return indexes.of<FmIndexMap>(IndexKind::FmIndex); }
inline const FmIndexMap& fm_indexes(const TableIndexes& indexes) { return indexes.of<FmIndexMap>(IndexKind::FmIndex); }

// Whether the schema defines an FM index on the column.
bool declares_fm_index(const Schema& schema, uint16_t column_id);

}  // namespace index

}  // namespace rerazuder::core
