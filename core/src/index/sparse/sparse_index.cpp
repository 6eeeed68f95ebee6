#include "core/src/index/sparse/sparse_index.h"

#include <bit>

#include "platform/include/codec.h"

namespace rerazuder::core {

namespace {

constexpr std::size_t kMaxLayers = 7;

void append_map(SparsePostingMap& into, const SparsePostingMap& from) {
    for (const auto& [token, postings] : from) {
        auto& list = into[token];
        list.insert(list.end(), postings.begin(), postings.end());
    }
}

}  // namespace

bool operator==(const SparsePosting& a, const SparsePosting& b) {
    return a.row_id == b.row_id && std::bit_cast<uint32_t>(a.weight) == std::bit_cast<uint32_t>(b.weight);
}

SparseIndex SparseIndex::from_entries(std::vector<SparseTokenPostings> entries) {
    SparseIndex index;
    for (auto& [token, postings] : entries) index.live_.insert_or_assign(token, std::move(postings));
    return index;
}

void SparseIndex::insert(uint64_t row_id, std::span<const SparseEntry> vector) {
    for (const SparseEntry& entry : vector) live_[entry.index].push_back({row_id, entry.weight});
}

void SparseIndex::freeze() {
    if (live_.empty()) return;
    auto layers = std::make_shared<Layers>(*layers_);
    layers->push_back(std::make_shared<const SparsePostingMap>(std::move(live_)));
    live_ = SparsePostingMap();
    if (layers->size() > kMaxLayers) {
        SparsePostingMap merged;
        for (const auto& layer : *layers) append_map(merged, *layer);
        layers = std::make_shared<Layers>(Layers{std::make_shared<const SparsePostingMap>(std::move(merged))});
    }
    layers_ = std::move(layers);
}

std::vector<SparseTokenPostings> SparseIndex::merged_entries() const {
    SparsePostingMap merged;
    for (const auto& layer : *layers_) append_map(merged, *layer);
    append_map(merged, live_);
    return {std::make_move_iterator(merged.begin()), std::make_move_iterator(merged.end())};
}

std::vector<SparsePosting> SparseIndex::postings(uint32_t token) const {
    std::vector<SparsePosting> out;
    auto take = [&](const SparsePostingMap& map) {
        if (auto found = map.find(token); found != map.end()) {
            out.insert(out.end(), found->second.begin(), found->second.end());
        }
    };
    for (const auto& layer : *layers_) take(*layer);
    take(live_);
    return out;
}

namespace {

template <class Sink>
void write_entries(Sink& out, const std::vector<SparseTokenPostings>& entries) {
    out.put_len(entries.size());
    for (const auto& [token, postings] : entries) {
        out.put_u32(token);
        out.put_len(postings.size());
        for (const SparsePosting& posting : postings) {
            out.put_u64(posting.row_id);
            out.put_f32(posting.weight);
        }
    }
}

platform::CodecResult<SparsePosting> read_posting(platform::BinaryReader& in) {
    auto row_id = in.u64();
    if (!row_id) return tl::make_unexpected(row_id.error());
    auto weight = in.f32();
    if (!weight) return tl::make_unexpected(weight.error());
    return SparsePosting{*row_id, *weight};
}

platform::CodecResult<SparseTokenPostings> read_entry(platform::BinaryReader& in) {
    auto token = in.u32();
    if (!token) return tl::make_unexpected(token.error());
    auto postings = platform::read_list<SparsePosting>(in, read_posting);
    if (!postings) return tl::make_unexpected(postings.error());
    return SparseTokenPostings{*token, std::move(*postings)};
}

}  // namespace

std::vector<uint8_t> encode_sparse_entries(const std::vector<SparseTokenPostings>& entries) {
    return platform::encode_exact([&](auto& out) { write_entries(out, entries); });
}

Result<std::vector<SparseTokenPostings>> decode_sparse_entries(std::span<const uint8_t> bytes) {
    platform::BinaryReader in(bytes);
    auto entries = platform::read_list<SparseTokenPostings>(in, read_entry);
    if (!entries) return fail(Error::serialization(std::move(entries.error())));
    if (auto end = in.expect_end(); !end) return fail(Error::serialization(std::move(end.error())));
    return std::move(*entries);
}

}  // namespace rerazuder::core
