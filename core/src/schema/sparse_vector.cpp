#include "core/src/schema/sparse_vector.h"

#include <fmt/format.h>

namespace rerazuder::core {

namespace {

constexpr std::size_t kEntryBytes = 8;

tl::unexpected<platform::CodecError> refused(platform::CodecErrorKind kind, std::string message) {
    return tl::unexpected(platform::CodecError{kind, std::move(message)});
}

}  // namespace

platform::CodecResult<std::vector<SparseEntry>> decode_sparse_vector(std::span<const uint8_t> bytes) {
    platform::BinaryReader in(bytes);
    auto count = in.u64();
    if (!count) return refused(platform::CodecErrorKind::UnexpectedEnd, "sparse vector too short for its count");
    const std::size_t available = in.remaining() / kEntryBytes;
    if (*count > available) {
        return refused(platform::CodecErrorKind::UnexpectedEnd, "sparse vector too short for its entries");
    }
    // A value is exactly its entries: anything after them is not this
    // encoding, and accepting it would index bytes the writer never meant.
    if (in.remaining() != *count * kEntryBytes) {
        return refused(platform::CodecErrorKind::TrailingBytes,
                       fmt::format("sparse vector has {} bytes after its {} entries",
                                   in.remaining() - *count * kEntryBytes, *count));
    }
    std::vector<SparseEntry> out;
    out.reserve(static_cast<std::size_t>(*count));
    for (uint64_t i = 0; i < *count; ++i) {
        // Both fields are there: the length was checked above.
        const uint32_t index = *in.u32();
        const float weight = *in.f32();
        out.push_back({index, weight});
    }
    return out;
}

Result<std::vector<uint8_t>> encode_sparse_terms(std::span<const SparseEntry> terms) {
    return platform::encode_exact([&](auto& sink) {
        sink.put_u64(terms.size());
        for (const SparseEntry& term : terms) {
            sink.put_u32(term.index);
            sink.put_f32(term.weight);
        }
    });
}

}  // namespace rerazuder::core
