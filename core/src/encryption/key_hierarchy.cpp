#include "core/src/encryption/key_hierarchy.h"

#include <algorithm>
#include <argon2.h>

#include <fmt/format.h>

#include "core/src/encryption/encryption_descriptor.h"
#include "core/src/encryption/key_labels.h"
#include "core/src/encryption/random.h"
#include "platform/include/codec.h"
#include "platform/include/hashing.h"
#include "platform/include/expected.h"

namespace rerazuder::core {

Result<KeySalt> generate_salt() {
    KeySalt salt;
    if (auto drawn = fill_random(salt); !drawn) return fail(std::move(drawn.error()));
    return salt;
}

Result<SecretKey> derive_key_from_passphrase(std::span<const uint8_t> passphrase,
                                             std::span<const uint8_t, kSaltSize> salt) {
    SecretKey stretched;
    const int rc = argon2id_hash_raw(kArgon2Passes, kArgon2MemoryKib, kArgon2Lanes, passphrase.data(),
                                     passphrase.size(), salt.data(), salt.size(), stretched.writable().data(),
                                     kKeySize);
    if (rc != ARGON2_OK) {
        return fail(Error::encryption(fmt::format("argon2 derive: {}", argon2_error_message(rc))));
    }
    SecretKey kek;
    auto expanded = platform::hkdf_sha256_expand(stretched.view(), kKekLabel, kek.writable());
    if (!expanded) return fail(Error::encryption(fmt::format("hkdf expand: {}", expanded.error().message)));
    return kek;
}

SecretKey hkdf_expand(KeyView key, std::span<const uint8_t> info) {
    SecretKey subkey;
    if (!platform::hkdf_sha256_expand(key, info, subkey.writable())) {
        platform::invariant_failed("32-byte output <= 255*HashLen");
    }
    return subkey;
}

SecretKey derive_table_wal_key(KeyView kek, uint64_t table_id) {
    platform::BinaryWriter info;
    info.put_raw(kTableLogKeyPrefix);
    info.put_u64_be(table_id);
    info.put_raw(kTableLogKeySuffix);
    return hkdf_expand(kek, info.bytes());
}

SecretKey derive_column_key(KeyView kek, uint16_t column_id) {
    platform::BinaryWriter info;
    info.put_raw(kColumnKeyPrefix);
    info.put_u16_be(column_id);
    return hkdf_expand(kek, info.bytes());
}

Result<std::vector<uint8_t>> wrap_dek(std::span<const uint8_t> wrapping_key, std::span<const uint8_t> key,
                                      GcmNonceView nonce) {
    auto gcm = AesGcm::create(wrapping_key);
    if (!gcm) return fail(Error::encryption(fmt::format("kek aes init: {}", gcm.error().text())));
    auto wrapped = gcm->seal(nonce, key, {});
    if (!wrapped) return fail(Error::encryption(fmt::format("dek wrap: {}", wrapped.error().text())));
    return std::move(*wrapped);
}

Result<SecretKey> unwrap_dek(std::span<const uint8_t> wrapping_key, std::span<const uint8_t> wrapped,
                             GcmNonceView nonce) {
    auto gcm = AesGcm::create(wrapping_key);
    if (!gcm) return fail(Error::encryption(fmt::format("kek aes init: {}", gcm.error().text())));
    auto opened = gcm->open(nonce, wrapped, {});
    if (!opened) return fail(Error::decryption(fmt::format("dek unwrap: {}", opened.error().text())));
    const SecretBuffer plain(std::move(*opened));
    if (plain.size() != kKeySize) {
        return fail(Error::decryption(fmt::format("unwrapped dek is {} bytes, expected {}", plain.size(), kKeySize)));
    }
    return SecretKey(plain.view().first<kKeySize>());
}

void build_column_keys(std::span<const ColumnFlagsView> columns, std::span<const uint16_t> learned_range_columns,
                       KeyView kek, ColumnKeyMap& keys) {
    for (const ColumnFlagsView& column : columns) {
        if ((column.flag_bits & kColumnFlagEncrypted) == 0) continue;
        const bool ordered = std::ranges::find(learned_range_columns, column.column_id) != learned_range_columns.end();
        keys.insert_or_assign(column.column_id,
                              ColumnKeyEntry{ordered ? kColumnKeySchemeOrderPreserving : kColumnKeySchemeEquality,
                                             derive_column_key(kek, column.column_id)});
    }
}

}  // namespace rerazuder::core
