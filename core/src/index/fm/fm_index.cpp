/*
 * Finds the rows whose byte strings contain a pattern by backward search over a Burrows-Wheeler
 * transform. Building joins the documents into one symbol text, sorts its suffixes and keeps the
 * transform, a wavelet tree over it and sampled suffix positions. A search narrows a range of
 * sorted suffixes, then walks each one back to a sampled row to learn its document. The index
 * around this builds the structure on first use and locks just the pointer to it, so const
 * searches may overlap while inserts and freezes need exclusive access. Frozen layers sit in a
 * shared list that is replaced, not edited.
 */
#include "core/src/index/fm/fm_index.h"

#include <algorithm>
#include <bit>
#include <unordered_set>
#include <utility>

#include "platform/include/codec.h"

namespace rerazuder::core {

namespace {

using Symbol = uint16_t;

constexpr Symbol kTerminator = 0;
constexpr Symbol kSeparator = 1;
constexpr Symbol kByteOffset = 2;
constexpr uint32_t kAlphabet = 256 + kByteOffset;
// A larger rate shrinks samples_ but lengthens the walks in locate.
constexpr uint64_t kSampleRate = 4;
constexpr uint64_t kBlockBits = 512;
constexpr uint64_t kWordsPerBlock = kBlockBits / 64;
constexpr std::size_t kMaxLayers = 7;

Symbol symbol_of(uint8_t byte) { return static_cast<Symbol>(byte + kByteOffset); }

// Suffix array by prefix doubling with counting sorts: O(n log n) whatever
// the text repeats. The terminator is unique and smallest, so the order of
// suffixes is the order of the doubled ranks.
std::vector<uint64_t> suffix_array(const std::vector<Symbol>& text) {
    // Needs at least one symbol, as sa[0] is read unconditionally; the terminator provides it. A
    // single document "aba" gives the symbols 99 100 99 1 0. The first sort yields 4 3 0 2 1 with
    // positions 0 and 2 tied, and the round with k = 1 compares what follows them (100 against 1)
    // and settles on 4 3 2 0 1.
    const std::size_t n = text.size();
    std::vector<uint64_t> sa(n), rank(n), next(n);
    // Counts symbols in the first sort and ranks in later rounds, so it must cover the larger of
    // the two ranges.
    std::vector<uint64_t> count(std::max<std::size_t>(kAlphabet, n) + 1, 0);
    for (Symbol s : text) ++count[s];
    for (std::size_t c = 1; c < kAlphabet; ++c) count[c] += count[c - 1];
    for (std::size_t i = n; i-- > 0;) sa[--count[text[i]]] = i;
    rank[sa[0]] = 0;
    for (std::size_t i = 1; i < n; ++i) rank[sa[i]] = rank[sa[i - 1]] + (text[sa[i]] != text[sa[i - 1]] ? 1 : 0);
    uint64_t classes = rank[sa[n - 1]] + 1;
    for (std::size_t k = 1; classes < n; k <<= 1) {
        // Positions ordered by their second key (the rank k further on,
        // smallest when past the end), then stably by their first.
        std::size_t p = 0;
        for (std::size_t i = n - std::min(k, n); i < n; ++i) next[p++] = i;
        for (std::size_t i = 0; i < n; ++i) {
            if (sa[i] >= k) next[p++] = sa[i] - k;
        }
        // Ranks lie below classes, so clearing that prefix is enough.
        std::fill(count.begin(), count.begin() + static_cast<std::ptrdiff_t>(classes), 0);
        for (std::size_t i = 0; i < n; ++i) ++count[rank[i]];
        for (std::size_t c = 1; c < classes; ++c) count[c] += count[c - 1];
        // Going backwards keeps the sort stable: positions of equal rank stay in the second-key
        // order held in next.
        for (std::size_t i = n; i-- > 0;) sa[--count[rank[next[i]]]] = next[i];
        // The added 1 reserves 0 for positions past the end, below every real rank.
        auto second = [&](uint64_t pos) { return pos + k < n ? rank[pos + k] + 1 : 0; };
        // From here next receives the new ranks while rank still holds the old ones the
        // comparisons read, so the swap has to wait for the loop to end.
        next[sa[0]] = 0;
        for (std::size_t i = 1; i < n; ++i) {
            const uint64_t prev = sa[i - 1], cur = sa[i];
            const bool same = rank[prev] == rank[cur] && second(prev) == second(cur);
            next[cur] = next[prev] + (same ? 0 : 1);
        }
        std::swap(rank, next);
        classes = rank[sa[n - 1]] + 1;
    }
    return sa;
}

}  // namespace

// Derived from the active documents, never stored; immutable once built.
class FmStructure {
public:
    // Keeps document positions, not row ids, so locate must be given the same documents in the
    // same order.
    explicit FmStructure(const std::vector<FmDocument>& documents);

    // Rows of the documents that contain the (non-empty) pattern, each once,
    // in the order of their first match in suffix-array order.
    std::vector<uint64_t> locate(std::span<const uint8_t> pattern, const std::vector<FmDocument>& documents) const;

private:
    struct WaveletNode {
        // Bit j is set when symbol j of the node's sequence belongs to the right child.
        std::vector<uint64_t> bits;
        // Entry k counts the ones before block k; a last entry holds the total, read when a query
        // ends on a full final block.
        std::vector<uint64_t> block_ranks;
        uint64_t length = 0;
        uint32_t lo = 0, hi = 0;
        int32_t left = -1, right = -1;  // indices into nodes_; none for a leaf
    };

    int32_t build_node(const std::vector<Symbol>& sequence, uint32_t lo, uint32_t hi);
    // Occurrences of `c` in bwt_[0 .. i).
    uint64_t rank(Symbol c, uint64_t i) const;
    // Goes from the row of the suffix at position p to the row of the suffix at p - 1, and from
    // position 0 round to the terminator's row.
    uint64_t lf(uint64_t row) const { return c_[bwt_[row]] + rank(bwt_[row], row); }

    std::vector<uint64_t> starts_;
    std::vector<Symbol> bwt_;
    std::vector<uint64_t> samples_;  // suffix-array value of every kSampleRate-th row
    std::vector<WaveletNode> nodes_;  // nodes_[0] is the root
    std::vector<uint64_t> c_;         // c_[s]: text symbols smaller than s
    uint64_t n_ = 0;
};

FmStructure::FmStructure(const std::vector<FmDocument>& documents) {
    std::vector<Symbol> text;
    std::size_t total = 1;
    for (const FmDocument& doc : documents) total += doc.bytes.size() + 1;
    text.reserve(total);
    starts_.reserve(documents.size());
    for (const FmDocument& doc : documents) {
        // An empty document still adds its separator, so starts strictly increase and a position
        // has one owner.
        starts_.push_back(text.size());
        for (uint8_t b : doc.bytes) text.push_back(symbol_of(b));
        text.push_back(kSeparator);
    }
    text.push_back(kTerminator);
    n_ = text.size();

    const std::vector<uint64_t> sa = suffix_array(text);
    bwt_.resize(n_);
    // The suffix at position 0 has no symbol before it and takes the terminator, its cyclic
    // predecessor. For "aba" the result is 1 99 100 0 99.
    for (uint64_t i = 0; i < n_; ++i) bwt_[i] = sa[i] == 0 ? kTerminator : text[sa[i] - 1];
    c_.assign(kAlphabet + 1, 0);
    // Counting one slot up makes the running sum leave out the symbol itself: for "aba" c_[99] is
    // 2 and c_[100] is 4.
    for (Symbol s : text) ++c_[s + 1];
    for (uint32_t s = 1; s <= kAlphabet; ++s) c_[s] += c_[s - 1];
    samples_.reserve(n_ / kSampleRate + 1);
    // Samples are spaced by row, not by text position, so a walk can take more than three steps.
    for (uint64_t i = 0; i < n_; i += kSampleRate) samples_.push_back(sa[i]);
    nodes_.reserve(2 * kAlphabet);
    build_node(bwt_, 0, kAlphabet);
}

int32_t FmStructure::build_node(const std::vector<Symbol>& sequence, uint32_t lo, uint32_t hi) {
    const auto at = static_cast<int32_t>(nodes_.size());
    // The recursion below appends to nodes_, so the node is reached by index, not through a
    // reference held across those calls.
    nodes_.push_back({});
    nodes_[at].length = sequence.size();
    nodes_[at].lo = lo;
    nodes_[at].hi = hi;
    // A leaf keeps left at -1, which is where rank stops descending.
    if (hi == lo + 1) return at;
    const uint32_t mid = (lo + hi) / 2;
    std::vector<uint64_t> bits((sequence.size() + 63) / 64, 0);
    std::vector<Symbol> left, right;
    for (std::size_t j = 0; j < sequence.size(); ++j) {
        if (sequence[j] < mid) {
            left.push_back(sequence[j]);
        } else {
            right.push_back(sequence[j]);
            bits[j / 64] |= uint64_t{1} << (j % 64);
        }
    }
    const std::size_t blocks = (sequence.size() + kBlockBits - 1) / kBlockBits;
    std::vector<uint64_t> ranks(blocks + 1, 0);
    for (std::size_t k = 0; k < blocks; ++k) {
        uint64_t ones = 0;
        for (std::size_t w = k * kWordsPerBlock; w < std::min(bits.size(), (k + 1) * kWordsPerBlock); ++w) {
            ones += static_cast<uint64_t>(std::popcount(bits[w]));
        }
        ranks[k + 1] = ranks[k] + ones;
    }
    nodes_[at].bits = std::move(bits);
    nodes_[at].block_ranks = std::move(ranks);
    const int32_t l = build_node(left, lo, mid);
    const int32_t r = build_node(right, mid, hi);
    nodes_[at].left = l;
    nodes_[at].right = r;
    return at;
}

// Descends towards the leaf of c, at each level replacing i by how many of the first i symbols
// went the same way; at the leaf that is the count of c.
uint64_t FmStructure::rank(Symbol c, uint64_t i) const {
    const WaveletNode* node = &nodes_[0];
    while (node->left >= 0) {
        const uint64_t e = std::min(node->length, i);
        const uint64_t block = e / kBlockBits;
        // For e = 600 this takes the ones before block 1, then all of word 8, then the low 24 bits
        // of word 9.
        uint64_t ones = node->block_ranks[block];
        for (uint64_t w = block * kWordsPerBlock; w < e / 64; ++w) ones += static_cast<uint64_t>(std::popcount(node->bits[w]));
        // With e a multiple of 64 there is no partial word, and bits[e / 64] may lie past the end.
        if (e % 64 != 0) {
            ones += static_cast<uint64_t>(std::popcount(node->bits[e / 64] & ((uint64_t{1} << (e % 64)) - 1)));
        }
        // Must split exactly where build_node did.
        if (c < (node->lo + node->hi) / 2) {
            i = e - ones;
            node = &nodes_[static_cast<std::size_t>(node->left)];
        } else {
            i = ones;
            node = &nodes_[static_cast<std::size_t>(node->right)];
        }
    }
    return i;
}

std::vector<uint64_t> FmStructure::locate(std::span<const uint8_t> pattern,
                                          const std::vector<FmDocument>& documents) const {
    // Rows in [sp, ep) start with the pattern's tail read so far. Searching "ab" in "aba" goes
    // from [0, 5) to [4, 5) for b, then to [3, 4) for a.
    uint64_t sp = 0, ep = n_;
    for (std::size_t k = pattern.size(); k-- > 0 && sp < ep;) {
        const Symbol c = symbol_of(pattern[k]);
        sp = c_[c] + rank(c, sp);
        ep = c_[c] + rank(c, ep);
    }
    std::vector<uint64_t> rows;
    if (sp >= ep) return rows;
    std::unordered_set<uint64_t> seen;
    for (uint64_t r = sp; r < ep; ++r) {
        uint64_t row = r, steps = 0;
        // The LF walk visits every row once, so it meets a sample within n
        // steps.
        while (row % kSampleRate != 0 && steps <= n_) {
            row = lf(row);
            ++steps;
        }
        if (row % kSampleRate != 0) continue;
        // Each step moved one position back, so adding the steps restores the start, and the
        // modulus covers a walk that wrapped. In "aba", row 3 steps to row 0 with sample 4, and (4
        // + 1) % 5 is 0.
        const uint64_t position = (samples_[row / kSampleRate] + steps) % n_;
        auto after = std::upper_bound(starts_.begin(), starts_.end(), position);
        if (after == starts_.begin()) continue;
        const auto doc = static_cast<std::size_t>(after - starts_.begin() - 1);
        if (doc >= documents.size()) continue;
        // A document can match repeatedly, and several documents can share a row id.
        if (seen.insert(documents[doc].row_id).second) rows.push_back(documents[doc].row_id);
    }
    return rows;
}

// layers_ is dereferenced without a null check, so even an empty index owns a list.
FmIndex::FmIndex() : layers_(std::make_shared<const Layers>()) {}

FmIndex::FmIndex(std::vector<FmDocument> documents)
    : documents_(std::move(documents)), layers_(std::make_shared<const Layers>()) {}

FmIndex::FmIndex(const FmIndex& other) : documents_(other.documents_), layers_(other.layers_) {
    // A concurrent search on other may be storing its structure; the documents are read without
    // the lock.
    std::lock_guard lock(other.build_lock_);
    structure_ = other.structure_;
}

FmIndex& FmIndex::operator=(const FmIndex& other) {
    if (this == &other) return *this;
    std::shared_ptr<const FmStructure> structure;
    {
        // The two build locks are never held together, so their order cannot cause a deadlock.
        std::lock_guard lock(other.build_lock_);
        structure = other.structure_;
    }
    documents_ = other.documents_;
    layers_ = other.layers_;
    std::lock_guard lock(build_lock_);
    structure_ = std::move(structure);
    return *this;
}

FmIndex::FmIndex(FmIndex&& other) noexcept
    : documents_(std::move(other.documents_)), layers_(std::move(other.layers_)) {
    std::lock_guard lock(other.build_lock_);
    structure_ = std::move(other.structure_);
    // The moved-from index gets a fresh list, so calls such as layer_count still work on it.
    other.layers_ = std::make_shared<const Layers>();
}

FmIndex& FmIndex::operator=(FmIndex&& other) noexcept {
    if (this == &other) return *this;
    std::shared_ptr<const FmStructure> structure;
    {
        std::lock_guard lock(other.build_lock_);
        structure = std::move(other.structure_);
    }
    documents_ = std::move(other.documents_);
    layers_ = std::move(other.layers_);
    other.layers_ = std::make_shared<const Layers>();
    std::lock_guard lock(build_lock_);
    structure_ = std::move(structure);
    return *this;
}

FmIndex::~FmIndex() = default;

void FmIndex::insert(std::span<const uint8_t> bytes, uint64_t row_id) {
    documents_.push_back({std::vector<uint8_t>(bytes.begin(), bytes.end()), row_id});
    std::lock_guard lock(build_lock_);
    // Copies holding the old structure keep it through their own pointers; the next search here
    // rebuilds over all active documents.
    structure_.reset();
}

void FmIndex::freeze() {
    if (documents_.empty()) return;
    auto layer = std::make_shared<FmIndex>(std::move(documents_));
    documents_.clear();
    {
        std::lock_guard lock(build_lock_);
        // The structure stays valid because the documents moved with their order unchanged.
        layer->structure_ = std::move(structure_);
        structure_.reset();
    }
    // Copies of this index may share the old list, so the layer is added to a new one.
    auto layers = std::make_shared<Layers>(*layers_);
    layers->push_back(std::move(layer));
    // With seven layers present, a freeze makes eight and collapses them into one, oldest
    // documents first.
    if (layers->size() > kMaxLayers) {
        std::vector<FmDocument> merged;
        for (const auto& each : *layers) {
            merged.insert(merged.end(), each->documents_.begin(), each->documents_.end());
        }
        layers = std::make_shared<Layers>(Layers{std::make_shared<const FmIndex>(std::move(merged))});
    }
    layers_ = std::move(layers);
}

std::shared_ptr<const FmStructure> FmIndex::ensure_built() const {
    {
        std::lock_guard lock(build_lock_);
        if (structure_) return structure_;
    }
    // Built without the lock: two threads that race store identical
    // structures, and each searches the one it built.
    auto built = std::make_shared<const FmStructure>(documents_);
    std::lock_guard lock(build_lock_);
    // May replace a racing thread's structure, which lives on while that thread holds its pointer.
    structure_ = built;
    return built;
}

std::vector<uint64_t> FmIndex::search(std::span<const uint8_t> pattern) const {
    if (pattern.empty()) {
        std::vector<uint64_t> all;
        all.reserve(documents_.size());
        for (const FmDocument& doc : documents_) all.push_back(doc.row_id);
        return all;
    }
    if (documents_.empty()) return {};
    // The returned pointer lasts until the end of this statement and keeps the structure alive
    // during locate.
    return ensure_built()->locate(pattern, documents_);
}

std::vector<uint64_t> FmIndex::search_all(std::span<const uint8_t> pattern) const {
    std::vector<uint64_t> out;
    std::unordered_set<uint64_t> seen;
    auto add = [&](const FmIndex& part) {
        for (uint64_t id : part.search(pattern)) {
            // A row id can occur in several parts, and an empty pattern can repeat one within a
            // part.
            if (seen.insert(id).second) out.push_back(id);
        }
    };
    add(*this);
    for (const auto& layer : *layers_) add(*layer);
    return out;
}

std::vector<FmDocument> FmIndex::all_documents() const {
    std::vector<FmDocument> out = documents_;
    // Layers are created without layers of their own, so their documents_ are all they hold.
    for (const auto& layer : *layers_) out.insert(out.end(), layer->documents_.begin(), layer->documents_.end());
    return out;
}

bool FmIndex::is_empty() const {
    if (!documents_.empty()) return false;
    return std::all_of(layers_->begin(), layers_->end(), [](const auto& layer) { return layer->documents_.empty(); });
}

bool FmIndex::is_built() const {
    std::lock_guard lock(build_lock_);
    return structure_ != nullptr;
}

namespace {

template <class Sink>
void write_documents(Sink& out, const std::vector<FmDocument>& documents) {
    out.put_len(documents.size());
    for (const FmDocument& doc : documents) {
        out.put_bytes(doc.bytes);
        out.put_u64(doc.row_id);
    }
}

}  // namespace

std::vector<uint8_t> encode_fm_documents(const FmIndex& index) {
    // Layer boundaries are not stored: a decoded index is one unbuilt active part.
    const std::vector<FmDocument> documents = index.all_documents();
    return platform::encode_exact([&](auto& out) { write_documents(out, documents); });
}

Result<FmIndex> decode_fm_documents(std::span<const uint8_t> bytes) {
    platform::BinaryReader in(bytes);
    auto documents = platform::read_list<FmDocument>(in, [](platform::BinaryReader& r) -> platform::CodecResult<FmDocument> {
        // The read order must mirror write_documents: bytes, then row id.
        auto text = r.bytes();
        if (!text) return tl::make_unexpected(text.error());
        auto row_id = r.u64();
        if (!row_id) return tl::make_unexpected(row_id.error());
        return FmDocument{std::vector<uint8_t>(text->begin(), text->end()), *row_id};
    });
    if (!documents) return fail(Error::serialization(std::move(documents.error())));
    if (auto end = in.expect_end(); !end) return fail(Error::serialization(std::move(end.error())));
    return FmIndex(std::move(*documents));
}

}  // namespace rerazuder::core
