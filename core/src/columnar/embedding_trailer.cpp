#include "core/src/columnar/embedding_trailer.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "platform/src/binary_codec.h"

namespace rerazuder::core {
namespace {

constexpr std::array<uint8_t, 4> kTrailerMagic{'G', 'E', 'M', '1'};

const GeneratedEmbeddingMetadata* metadata_of(const Value& v) {
    return v.kind() == ValueKind::GeneratedEmbedding ? &v.as_generated_embedding().metadata : nullptr;
}

template <class Sink>
void encode_list(std::span<const Value> rows, Sink& out) {
    out.put_len(rows.size());
    for (const Value& v : rows) {
        const GeneratedEmbeddingMetadata* m = metadata_of(v);
        out.put_option_marker(m != nullptr);
        if (m) m->encode(out);
    }
}

Error bad_trailer(const char* text) { return Error::invalid_argument(text); }

}  // namespace

Result<std::optional<std::vector<uint8_t>>> encode_embedding_trailer(std::span<const Value> rows) {
    if (std::none_of(rows.begin(), rows.end(), [](const Value& v) { return metadata_of(v) != nullptr; })) {
        return std::optional<std::vector<uint8_t>>();
    }
    platform::BinarySizer sizer;
    encode_list(rows, sizer);
    if (sizer.size() > 0xFFFFFFFFull) return fail(Error::full("embedding metadata page is too large"));
    platform::BinaryWriter out(8 + sizer.size());
    out.put_raw(kTrailerMagic);
    const auto len = static_cast<uint32_t>(sizer.size());
    out.put_u32_be(len);
    encode_list(rows, out);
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
    auto list = platform::read_list<std::optional<GeneratedEmbeddingMetadata>>(in, [](platform::BinaryReader& r) {
        return platform::read_option<GeneratedEmbeddingMetadata>(r, [](platform::BinaryReader& rr) {
            return GeneratedEmbeddingMetadata::decode(rr);
        });
    });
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
