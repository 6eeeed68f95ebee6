#include "core/src/index/minhash/minhash_index.h"

#include <algorithm>
#include <bit>
#include <fmt/format.h>
#include <string>

#include "core/src/sorted_run/search/set_member.h"
#include "platform/include/codec.h"
#include "platform/include/hashing.h"
#include "platform/include/json.h"

namespace rerazuder::core::index {
namespace {

namespace json = platform::json;

uint64_t mix(uint64_t z) {
    z += 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

void fold_member(std::vector<uint32_t>& signature, uint64_t member) {
    for (uint64_t i = 0; i < signature.size(); ++i) {
        const auto [a, b] = minhash_coefficients(i);
        const auto h = static_cast<uint32_t>((a + member * b) >> 32);
        if (h < signature[i]) signature[i] = h;
    }
}

// Best score first in the total order of floats, then ascending row id.
void rank(MinHashIndex::Scored& scored, std::size_t k) {
    auto better = [](const std::pair<uint64_t, float>& x, const std::pair<uint64_t, float>& y) {
        const auto tx = std::bit_cast<int32_t>(x.second);
        const auto ty = std::bit_cast<int32_t>(y.second);
        // Total order key of a float: negative values reverse their bits.
        const int32_t kx = tx < 0 ? static_cast<int32_t>(~static_cast<uint32_t>(tx) | 0x80000000U) : tx;
        const int32_t ky = ty < 0 ? static_cast<int32_t>(~static_cast<uint32_t>(ty) | 0x80000000U) : ty;
        if (kx != ky) return kx > ky;
        return x.first < y.first;
    };
    if (k < scored.size()) {
        std::partial_sort(scored.begin(), scored.begin() + static_cast<std::ptrdiff_t>(k), scored.end(), better);
        scored.resize(k);
    } else {
        std::sort(scored.begin(), scored.end(), better);
    }
}

void keep_best(std::unordered_map<uint64_t, float>& best, uint64_t row_id, float score) {
    auto [it, inserted] = best.try_emplace(row_id, score);
    if (!inserted && score > it->second) it->second = score;
}

Result<void> charge(const AiQueryBudget* budget, uint64_t units) {
    if (budget == nullptr) return {};
    if (auto live = scored_query_check(*budget); !live) return live;
    if (auto charged = charge_work_budget(*budget, units); !charged) return charged;
    return scored_query_check(*budget);
}

Error bad_snapshot(std::string what) { return Error::invalid_argument(fmt::format("bad MinHash snapshot: {}", what)); }

}  // namespace

std::pair<uint64_t, uint64_t> minhash_coefficients(uint64_t i) {
    return {mix((2 * i) ^ 0x5A5A0001ULL), mix((2 * i) ^ 0xA5A50000ULL) | 1};
}

namespace {

// The member hash of a JSON string, number or boolean; anything else fails
// with InvalidArgument "set member must be a string, number, or boolean".
Result<uint64_t> minhash_member_hash(const json::JsonValue& member) {
    auto parsed = set_member_from_json(member);
    if (!parsed) return fail(std::move(parsed.error()));
    return set_member_token(*parsed);
}

}  // namespace

uint64_t minhash_string_member_hash(std::string_view text) { return set_member_token(SetMember(std::string(text))); }

std::vector<uint64_t> minhash_row_members(std::span<const uint8_t> cell) {
    const std::string_view text(reinterpret_cast<const char*>(cell.data()), cell.size());
    auto document = json::parse_json(text);
    if (!document) return {};
    if (const std::string* inner = document->as_string()) {
        auto nested = json::parse_json(*inner);
        if (!nested || !nested->is_array()) return {};
        document = std::move(nested);
    }
    const json::JsonArray* members = document->as_array();
    if (members == nullptr) return {};
    std::vector<uint64_t> hashes;
    hashes.reserve(members->size());
    for (const json::JsonValue& member : *members) {
        if (auto hash = minhash_member_hash(member)) hashes.push_back(*hash);
    }
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    return hashes;
}

std::optional<std::vector<uint32_t>> minhash_signature(std::span<const uint64_t> member_hashes,
                                                       uint64_t permutations) {
    if (member_hashes.empty()) return std::nullopt;
    std::vector<uint32_t> signature(permutations, 0xFFFFFFFFU);
    for (uint64_t member : member_hashes) fold_member(signature, member);
    return signature;
}

MinHashIndex::MinHashIndex(uint64_t permutations, uint64_t bands)
    : permutations_(permutations),
      bands_(bands),
      layers_(std::make_shared<const std::vector<std::shared_ptr<const Layer>>>()) {}

Result<MinHashIndex> MinHashIndex::make(uint64_t permutations, uint64_t bands) {
    if (permutations == 0 || permutations > kMaxMinHashPermutations || bands == 0 || bands > kMaxMinHashBands ||
        permutations % bands != 0) {
        return fail(Error::invalid_argument(
            fmt::format("MinHash index needs 1 to {} permutations and 1 to {} bands dividing them, not {} and {}",
                        kMaxMinHashPermutations, kMaxMinHashBands, permutations, bands)));
    }
    return MinHashIndex(permutations, bands);
}

uint64_t MinHashIndex::band_key(uint64_t band, std::span<const uint32_t> signature) const {
    const uint64_t rows = rows_per_band();
    platform::SipHasher13 hasher;
    hasher.write_u64(band);
    hasher.write_u64(rows);
    for (uint64_t r = 0; r < rows; ++r) hasher.write_u32(signature[band * rows + r]);
    return hasher.finish();
}

void MinHashIndex::file(Layer& layer, uint64_t row_id, std::vector<uint32_t> signature) const {
    const auto position = static_cast<uint32_t>(layer.entries.size());
    for (uint64_t band = 0; band < bands_; ++band) layer.buckets[band_key(band, signature)].push_back(position);
    layer.entries.push_back({row_id, std::move(signature)});
}

bool MinHashIndex::insert(uint64_t row_id, std::vector<uint32_t> signature) {
    if (signature.size() != permutations_) return false;
    file(live_, row_id, std::move(signature));
    return true;
}

bool MinHashIndex::insert_cell(uint64_t row_id, std::span<const uint8_t> cell) {
    const std::vector<uint64_t> members = minhash_row_members(cell);
    auto signature = minhash_signature(members, permutations_);
    if (!signature) return false;
    return insert(row_id, std::move(*signature));
}

std::vector<uint32_t> MinHashIndex::band_candidates(const Layer& layer, std::span<const uint32_t> signature) const {
    std::vector<uint32_t> positions;
    for (uint64_t band = 0; band < bands_; ++band) {
        auto bucket = layer.buckets.find(band_key(band, signature));
        if (bucket == layer.buckets.end()) continue;
        positions.insert(positions.end(), bucket->second.begin(), bucket->second.end());
    }
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    return positions;
}

float MinHashIndex::estimate(const MinHashEntry& entry, std::span<const uint32_t> query) const {
    const std::size_t n = std::min(entry.signature.size(), query.size());
    uint64_t equal = 0;
    for (std::size_t i = 0; i < n; ++i) equal += entry.signature[i] == query[i] ? 1 : 0;
    return static_cast<float>(static_cast<double>(equal) / static_cast<double>(permutations_));
}

template <class Visit>
void MinHashIndex::for_each_layer(Visit&& visit) const {
    for (const auto& layer : *layers_) visit(*layer);
    visit(live_);
}

std::vector<uint64_t> MinHashIndex::candidates(std::span<const uint64_t> member_hashes) const {
    auto query = minhash_signature(member_hashes, permutations_);
    if (!query) return {};
    std::unordered_set<uint64_t> rows;
    for_each_layer([&](const Layer& layer) {
        for (uint32_t position : band_candidates(layer, *query)) rows.insert(layer.entries[position].row_id);
    });
    return {rows.begin(), rows.end()};
}

MinHashIndex::Scored MinHashIndex::top_k(std::span<const uint64_t> member_hashes, std::size_t k,
                                         const std::unordered_set<uint64_t>& allowed,
                                         const std::unordered_set<uint64_t>* also) const {
    auto query = minhash_signature(member_hashes, permutations_);
    if (!query || k == 0) return {};
    std::unordered_map<uint64_t, float> best;
    for_each_layer([&](const Layer& layer) {
        for (uint32_t position : band_candidates(layer, *query)) {
            const MinHashEntry& entry = layer.entries[position];
            if (!allowed.contains(entry.row_id)) continue;
            if (also != nullptr && !also->contains(entry.row_id)) continue;
            keep_best(best, entry.row_id, estimate(entry, *query));
        }
    });
    Scored scored(best.begin(), best.end());
    rank(scored, k);
    return scored;
}

Result<MinHashIndex::Scored> MinHashIndex::top_k_budgeted(std::span<const uint64_t> member_hashes, std::size_t k,
                                                          const AiQueryBudget* budget) const {
    if (member_hashes.empty()) return Scored{};
    const uint64_t w = std::max<uint64_t>(1, (permutations_ + 63) / 64);
    std::vector<uint32_t> query(permutations_, 0xFFFFFFFFU);
    for (uint64_t member : member_hashes) {
        if (auto charged = charge(budget, w); !charged) return fail(std::move(charged.error()));
        fold_member(query, member);
    }
    std::unordered_map<uint64_t, float> best;
    std::vector<const Layer*> order;
    for_each_layer([&](const Layer& layer) { order.push_back(&layer); });
    for (const Layer* layer : order) {
        std::vector<uint32_t> positions;
        std::unordered_set<uint32_t> seen_positions;
        std::unordered_set<uint64_t> layer_rows;
        for (uint64_t band = 0; band < bands_; ++band) {
            if (auto charged = charge(budget, 1); !charged) return fail(std::move(charged.error()));
            auto bucket = layer->buckets.find(band_key(band, query));
            if (bucket == layer->buckets.end()) continue;
            for (uint32_t position : bucket->second) {
                if (auto charged = charge(budget, 1); !charged) return fail(std::move(charged.error()));
                const uint64_t row_id = layer->entries[position].row_id;
                if (!best.contains(row_id) && !layer_rows.contains(row_id) &&
                    best.size() + layer_rows.size() >= kMaxMinHashCandidates) {
                    return fail(Error::work_budget_exceeded());
                }
                if (seen_positions.insert(position).second) positions.push_back(position);
                layer_rows.insert(row_id);
            }
        }
        for (uint32_t position : positions) {
            if (auto charged = charge(budget, w); !charged) return fail(std::move(charged.error()));
            const MinHashEntry& entry = layer->entries[position];
            keep_best(best, entry.row_id, estimate(entry, query));
        }
    }
    Scored scored(best.begin(), best.end());
    rank(scored, k);
    return scored;
}

void MinHashIndex::freeze() {
    if (live_.entries.empty()) return;
    auto layers = *layers_;
    layers.push_back(std::make_shared<const Layer>(std::exchange(live_, Layer())));
    if (layers.size() > 7) {
        Layer merged;
        for (const auto& layer : layers) {
            for (const MinHashEntry& entry : layer->entries) file(merged, entry.row_id, entry.signature);
        }
        layers.clear();
        layers.push_back(std::make_shared<const Layer>(std::move(merged)));
    }
    layers_ = std::make_shared<const std::vector<std::shared_ptr<const Layer>>>(std::move(layers));
}

bool MinHashIndex::empty() const {
    bool any = false;
    for_each_layer([&](const Layer& layer) { any = any || !layer.entries.empty(); });
    return !any;
}

std::vector<MinHashEntry> MinHashIndex::entries() const {
    std::vector<MinHashEntry> out;
    for_each_layer([&](const Layer& layer) { out.insert(out.end(), layer.entries.begin(), layer.entries.end()); });
    return out;
}

MinHashSnapshot minhash_snapshot(const MinHashIndex& index) {
    return {index.permutations(), index.bands(), index.entries()};
}

Result<MinHashIndex> minhash_from_snapshot(const MinHashSnapshot& snapshot) {
    auto index = MinHashIndex::make(snapshot.permutations, snapshot.bands);
    if (!index) return fail(bad_snapshot(index.error().message()));
    for (const MinHashEntry& entry : snapshot.entries) {
        if (!index->insert(entry.row_id, entry.signature)) {
            return fail(bad_snapshot(fmt::format("a signature of {} values in an index of {} permutations",
                                                 entry.signature.size(), snapshot.permutations)));
        }
    }
    return index;
}

std::vector<uint8_t> encode_minhash_snapshot(const MinHashSnapshot& snapshot) {
    return platform::encode_exact([&](auto& out) {
        out.put_u64(snapshot.permutations);
        out.put_u64(snapshot.bands);
        out.put_len(snapshot.entries.size());
        for (const MinHashEntry& entry : snapshot.entries) {
            out.put_u64(entry.row_id);
            out.put_len(entry.signature.size());
            for (uint32_t value : entry.signature) out.put_u32(value);
        }
    });
}

Result<MinHashSnapshot> decode_minhash_snapshot(std::span<const uint8_t> payload) {
    platform::BinaryReader in(payload);
    MinHashSnapshot snapshot;
    if (auto r = in.read_into(snapshot.permutations); !r) return fail(Error::serialization(std::move(r.error())));
    if (auto r = in.read_into(snapshot.bands); !r) return fail(Error::serialization(std::move(r.error())));
    auto entries = platform::read_list<MinHashEntry>(
        in, [](platform::BinaryReader& r) -> platform::CodecResult<MinHashEntry> {
            MinHashEntry entry;
            if (auto id = r.read_into(entry.row_id); !id) return tl::make_unexpected(id.error());
            auto values = platform::read_list<uint32_t>(r, [](platform::BinaryReader& v) { return v.u32(); });
            if (!values) return tl::make_unexpected(values.error());
            entry.signature = std::move(*values);
            return entry;
        });
    if (!entries) return fail(Error::serialization(std::move(entries.error())));
    if (auto end = in.expect_end(); !end) return fail(Error::serialization(std::move(end.error())));
    snapshot.entries = std::move(*entries);
    return snapshot;
}

}  // namespace rerazuder::core::index
