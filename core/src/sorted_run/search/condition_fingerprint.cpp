#include "core/src/sorted_run/search/condition_fingerprint.h"

#include <algorithm>
#include <bit>

#include "platform/include/hashing.h"
#include "platform/include/expected.h"

namespace rerazuder::core {
namespace {

constexpr uint64_t kMix = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t kSeed = 0x16d0b4c1593ca973ULL;

using ByteString = std::vector<uint8_t>;

// The canonical stream: integers little-endian at their width, floats as
// their bits, byte strings as a u64 length and the bytes.
class Stream {
public:
    void u8(uint8_t v) { h_.write_u8(v); }
    void u16(uint16_t v) { h_.write_u16(v); }
    void u32(uint32_t v) { h_.write_u32(v); }
    void u64(uint64_t v) { h_.write_u64(v); }
    void flag(bool b) { h_.write_u8(b ? 1 : 0); }
    void f32(float v) { h_.write_u32(std::bit_cast<uint32_t>(v)); }
    void f64(double v) { h_.write_u64(std::bit_cast<uint64_t>(v)); }
    void bytes(const ByteString& b) {
        h_.write_u64(b.size());
        h_.write(b);
    }
    // The distinct strings, ascending by unsigned byte, after their count.
    void byte_set(const std::vector<ByteString>& values) {
        std::vector<const ByteString*> sorted;
        sorted.reserve(values.size());
        for (const ByteString& v : values) sorted.push_back(&v);
        std::sort(sorted.begin(), sorted.end(), [](const ByteString* a, const ByteString* b) { return *a < *b; });
        sorted.erase(std::unique(sorted.begin(), sorted.end(),
                                 [](const ByteString* a, const ByteString* b) { return *a == *b; }),
                     sorted.end());
        h_.write_u64(sorted.size());
        for (const ByteString* v : sorted) bytes(*v);
    }
    uint64_t finish() const { return h_.finish(); }

private:
    platform::SipHasher13 h_;
};

std::optional<uint16_t> column_of(const QueryCondition& condition) {
    return std::visit(platform::Overloaded{
                          [](const QueryCondition::Pk&) -> std::optional<uint16_t> { return std::nullopt; },
                          [](const auto& c) -> std::optional<uint16_t> { return c.column_id; },
                      },
                      condition.condition);
}

}  // namespace

uint64_t condition_fingerprint(const QueryCondition& condition) {
    using Q = QueryCondition;
    Stream s;
    // Tags are the stream's own numbering, not the variant order.
    std::visit(platform::Overloaded{
                   [&](const Q::Pk& c) {
                       s.u8(0);
                       s.bytes(c.value);
                   },
                   [&](const Q::BitmapEq& c) {
                       s.u8(1);
                       s.u16(c.column_id);
                       s.bytes(c.value);
                   },
                   [&](const Q::BitmapIn& c) {
                       s.u8(2);
                       s.u16(c.column_id);
                       s.byte_set(c.values);
                   },
                   [&](const Q::BytesPrefix& c) {
                       s.u8(12);
                       s.u16(c.column_id);
                       s.bytes(c.prefix);
                   },
                   [&](const Q::Ann& c) {
                       // A search width asked for is a condition of its own.
                       s.u8(c.ef_search == 0 ? 3 : 13);
                       s.u16(c.column_id);
                       s.u64(c.k);
                       if (c.ef_search != 0) s.u64(c.ef_search);
                       for (float v : c.query) s.f32(v);
                   },
                   [&](const Q::FmContains& c) {
                       s.u8(4);
                       s.u16(c.column_id);
                       s.bytes(c.pattern);
                   },
                   [&](const Q::FmContainsAll& c) {
                       s.u8(5);
                       s.u16(c.column_id);
                       s.byte_set(c.patterns);
                   },
                   [&](const Q::Range& c) {
                       s.u8(6);
                       s.u16(c.column_id);
                       s.u64(static_cast<uint64_t>(c.lo));
                       s.u64(static_cast<uint64_t>(c.hi));
                   },
                   [&](const Q::RangeF64& c) {
                       s.u8(7);
                       s.u16(c.column_id);
                       s.f64(c.lo);
                       s.flag(c.lo_inclusive);
                       s.f64(c.hi);
                       s.flag(c.hi_inclusive);
                   },
                   [&](const Q::SparseMatch& c) {
                       s.u8(8);
                       s.u16(c.column_id);
                       s.u64(c.k);
                       std::vector<SparseEntry> terms = c.query;
                       std::stable_sort(terms.begin(), terms.end(),
                                        [](const SparseEntry& a, const SparseEntry& b) { return a.index < b.index; });
                       for (const SparseEntry& term : terms) {
                           s.u32(term.index);
                           s.f32(term.weight);
                       }
                   },
                   [&](const Q::MinHashSimilar& c) {
                       s.u8(9);
                       s.u16(c.column_id);
                       s.u64(c.k);
                       std::vector<uint64_t> members = c.query;
                       std::sort(members.begin(), members.end());
                       members.erase(std::unique(members.begin(), members.end()), members.end());
                       for (uint64_t member : members) s.u64(member);
                   },
                   [&](const Q::IsNull& c) {
                       s.u8(10);
                       s.u16(c.column_id);
                   },
                   [&](const Q::IsNotNull& c) {
                       s.u8(11);
                       s.u16(c.column_id);
                   },
               },
               condition.condition);
    return s.finish();
}

namespace {

std::vector<uint64_t> condition_fingerprints(std::span<const QueryCondition> conditions) {
    std::vector<uint64_t> out;
    out.reserve(conditions.size());
    for (const QueryCondition& condition : conditions) out.push_back(condition_fingerprint(condition));
    return out;
}

}  // namespace

uint64_t result_cache_key(std::span<const QueryCondition> conditions,
                          const std::optional<std::vector<uint16_t>>& projection, uint64_t epoch) {
    std::vector<uint64_t> fingerprints = condition_fingerprints(conditions);
    std::sort(fingerprints.begin(), fingerprints.end());
    uint64_t h = kSeed + fingerprints.size() + epoch * kMix;
    for (uint64_t f : fingerprints) h = h * kMix + f;
    if (!projection) return h * kMix + 165;
    std::vector<uint16_t> columns = *projection;
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    h = (h * kMix + 94) * kMix + columns.size();
    for (uint16_t column : columns) h = h * kMix + column;
    return h;
}

std::vector<uint16_t> condition_column_ids(std::span<const QueryCondition> conditions) {
    std::vector<uint16_t> out;
    out.reserve(conditions.size());
    for (const QueryCondition& condition : conditions) {
        if (auto column = column_of(condition)) out.push_back(*column);
    }
    return out;
}

std::vector<uint16_t> sorted_unique_column_ids(std::span<const QueryCondition> conditions) {
    std::vector<uint16_t> out = condition_column_ids(conditions);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<uint16_t> column_ids_for_names(std::span<const std::pair<uint16_t, std::string>> columns,
                                           std::span<const std::string> names) {
    std::vector<uint16_t> out;
    for (const auto& [id, name] : columns) {
        if (std::find(names.begin(), names.end(), name) != names.end()) out.push_back(id);
    }
    return out;
}

uint8_t condition_evaluation_rank(const QueryCondition& condition) {
    using Q = QueryCondition;
    return std::visit(platform::Overloaded{
                          [](const Q::Range&) -> uint8_t { return 1; },
                          [](const Q::RangeF64&) -> uint8_t { return 1; },
                          [](const Q::MinHashSimilar&) -> uint8_t { return 1; },
                          [](const Q::Ann&) -> uint8_t { return 2; },
                          [](const Q::FmContains&) -> uint8_t { return 2; },
                          [](const Q::FmContainsAll&) -> uint8_t { return 2; },
                          [](const Q::SparseMatch&) -> uint8_t { return 2; },
                          [](const auto&) -> uint8_t { return 0; },
                      },
                      condition.condition);
}

}  // namespace rerazuder::core
