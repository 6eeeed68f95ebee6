#include "core/src/encryption/encryption_descriptor.h"

namespace rerazuder::core {
namespace {

template <class Sink>
void encode_into(Sink& sink, const EncryptionDescriptor& descriptor) {
    sink.put_u8(descriptor.algo);
    sink.put_raw(descriptor.nonce_prefix);
    sink.put_bytes(descriptor.wrapped_dek);
    sink.put_len(descriptor.column_descriptors.size());
    for (const ColumnKeyDescriptor& column : descriptor.column_descriptors) {
        sink.put_u16(column.column_id);
        sink.put_u8(column.scheme);
        sink.put_bytes(column.wrapped_column_key);
    }
}

platform::CodecResult<ColumnKeyDescriptor> decode_column(platform::BinaryReader& reader) {
    ColumnKeyDescriptor column;
    auto id = reader.u16();
    if (!id) return tl::make_unexpected(std::move(id.error()));
    auto scheme = reader.u8();
    if (!scheme) return tl::make_unexpected(std::move(scheme.error()));
    auto wrapped = reader.bytes();
    if (!wrapped) return tl::make_unexpected(std::move(wrapped.error()));
    column.column_id = *id;
    column.scheme = *scheme;
    column.wrapped_column_key.assign(wrapped->begin(), wrapped->end());
    return column;
}

}  // namespace

std::vector<uint8_t> encode_encryption_descriptor(const EncryptionDescriptor& descriptor) {
    return platform::encode_exact([&](auto& sink) { encode_into(sink, descriptor); });
}

platform::CodecResult<EncryptionDescriptor> decode_encryption_descriptor(std::span<const uint8_t> bytes) {
    platform::BinaryReader reader(bytes);
    EncryptionDescriptor descriptor;
    auto algo = reader.u8();
    if (!algo) return tl::make_unexpected(std::move(algo.error()));
    auto prefix = reader.array<std::tuple_size_v<NoncePrefix>>();
    if (!prefix) return tl::make_unexpected(std::move(prefix.error()));
    auto wrapped_dek = reader.bytes();
    if (!wrapped_dek) return tl::make_unexpected(std::move(wrapped_dek.error()));
    auto columns = platform::read_list<ColumnKeyDescriptor>(reader, decode_column);
    if (!columns) return tl::make_unexpected(std::move(columns.error()));
    descriptor.algo = *algo;
    descriptor.nonce_prefix = *prefix;
    descriptor.wrapped_dek.assign(wrapped_dek->begin(), wrapped_dek->end());
    descriptor.column_descriptors = std::move(*columns);
    return descriptor;
}

}  // namespace rerazuder::core
