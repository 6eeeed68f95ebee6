#include "core/src/columnar/embedding_trailer.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/src/embedding/embedding_metadata_list.h"
#include "platform/src/binary_codec.h"

namespace rerazuder::core {
namespace {

constexpr std::array<uint8_t, 4> kTrailerMagic{'G', 'E', 'M', '1'};

const GeneratedEmbeddingMetadata* metadata_of(const Value& v) {
    return v.kind() == ValueKind::GeneratedEmbedding ? &v.as_generated_embedding().metadata : nullptr;
}

Error bad_trailer(const char* text) { return Error::invalid_argument(text); }

}  // namespace

Result<std::optional<std::vector<uint8_t>>> encode_embedding_trailer(std::span<const Value> rows) {
    std::vector<const GeneratedEmbeddingMetadata*> list;
    list.reserve(rows.size());
    for (const Value& v : rows) list.push_back(metadata_of(v));
    if (std::none_of(list.begin(), list.end(), [](const auto* m) { return m != nullptr; })) {
        return std::optional<std::vector<uint8_t>>();
    }
    const std::size_t size = embedding_metadata_list_size(list);
    if (size > 0xFFFFFFFFull) return fail(Error::full("embedding metadata page is too large"));
    platform::BinaryWriter out(8 + size);
    out.put_raw(kTrailerMagic);
    out.put_u32_be(static_cast<uint32_t>(size));
    write_embedding_metadata_list(list, out);
    return std::optional<std::vector<uint8_t>>(out.take());
}

Result<void> apply_embedding_trailer(std::vector<Value>& rows, std::span<const uint8_t> rest) {
    if (rest.empty()) return {};
    if (rest.size() < 8 || !std::equal(kTrailerMagic.begin(), kTrailerMagic.end(), rest.begin())) {
        return fail(bad_trailer("invalid generated embedding metadata trailer"));
    }
    const uint64_t len = platform::load_be<uint32_t>(rest, 4);
    if (rest.size() - 8 != len) return fail(bad_trailer("generated embedding metadata trailer length mismatch"));

    platform::BinaryReader in(rest.subspan(8));
    auto list = decode_embedding_metadata_list(in);
    if (list) {
        if (auto end = in.expect_end(); !end) list = tl::make_unexpected(end.error());
    }
    if (!list) return fail(Error::other(fmt::format("embedding metadata decode: {}", list.error().message)));
    if (list->size() != rows.size()) return fail(bad_trailer("generated embedding metadata row count mismatch"));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!(*list)[i]) continue;
        if (rows[i].kind() != ValueKind::Embedding) {
            return fail(bad_trailer("generated embedding metadata targets a null row"));
        }
        rows[i] = Value::generated_embedding(GeneratedEmbeddingValue{rows[i].as_embedding(), std::move(*(*list)[i])});
    }
    return {};
}

}  // namespace rerazuder::core
