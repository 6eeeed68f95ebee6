#include "core/src/sorted_run/run_open_encryption.h"

#include <array>

#include <fmt/format.h>

#include "core/src/encryption/key_hierarchy.h"
#include "core/src/encryption/key_labels.h"
#include "core/src/sorted_run/run_crypto.h"
#include "platform/include/codec.h"
#include "platform/include/files.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

using platform::fs::read_exact_at;

namespace {

Result<std::vector<uint8_t>> read_encryption_descriptor(int fd, uint64_t descriptor_offset) {
    std::array<uint8_t, 4> len_bytes{};
    if (auto r = read_exact_at(fd, descriptor_offset, len_bytes); !r) return fail(Error::io(std::move(r.error())));
    const uint32_t len = platform::load_le<uint32_t>(len_bytes);
    if (len > kMaxDescriptorLen) {
        return fail(Error::invalid_argument(
            fmt::format("encryption descriptor length {} exceeds {}", len, kMaxDescriptorLen)));
    }
    std::vector<uint8_t> bytes(len);
    if (auto r = read_exact_at(fd, descriptor_offset + 4, bytes); !r) return fail(Error::io(std::move(r.error())));
    return bytes;
}

Result<void> verify_run_metadata_mac(int fd, const RunHeader& header, const ColumnDirectory& directory, KeyView kek,
                                     std::span<const uint8_t> descriptor) {
    const std::vector<uint8_t> header_bytes = encode_run_header(header);
    const std::vector<uint8_t> directory_bytes = encode_column_directory(directory);
    const SecretKey mac_key = hkdf_expand(kek, kRunMacKeyLabel);
    const platform::Sha256Digest expected =
        compute_run_metadata_mac(mac_key.view(), header_bytes, directory_bytes, descriptor);
    std::array<uint8_t, kRunMacLen> stored{};
    if (!read_exact_at(fd, header.footer_offset + kRunFooterLen, stored)) {
        return fail(Error::decryption(
            "encrypted run is missing or truncated its metadata MAC; cannot authenticate metadata"));
    }
    if (!platform::constant_time_equal(stored, expected)) {
        return fail(Error::decryption("run metadata authentication failed \u2014 tampered run or wrong key"));
    }
    return {};
}

Result<OpenedRunEncryption> open_encryption_descriptor(KeyView kek, std::span<const uint8_t> descriptor) {
    return open_run_encryption(kek, descriptor);
}

Result<void> read_page_stats_envelope(int fd, const RunHeader& header, const OpenedRunEncryption& encryption,
                                      ColumnDirectory& directory) {
    if (header.stats_envelope_len > kMaxStatsEnvelopeLen) {
        return fail(Error::invalid_argument(fmt::format("encrypted run stats length {} exceeds {}",
                                                        header.stats_envelope_len, kMaxStatsEnvelopeLen)));
    }
    std::vector<uint8_t> sealed(static_cast<std::size_t>(header.stats_envelope_len));
    if (auto r = read_exact_at(fd, header.stats_envelope_offset, sealed); !r) {
        return fail(Error::io(std::move(r.error())));
    }
    auto plain = encryption.cipher->decrypt(stats_envelope_nonce(encryption.nonce_prefix), sealed);
    if (!plain) return fail(std::move(plain.error()));
    auto entries = decode_stats_envelope(*plain);
    if (!entries) {
        return fail(Error::encryption(fmt::format("bad encrypted page-stats envelope: {}", entries.error().message)));
    }
    for (StatsEnvelopeEntry& entry : *entries) {
        auto column = std::find_if(directory.begin(), directory.end(),
                                   [&](const ColumnPageHeader& c) { return c.column_id == entry.column_id; });
        if (column == directory.end()) continue;
        const std::size_t n = std::min(entry.pages.size(), column->pages.size());
        for (std::size_t i = 0; i < n; ++i) {
            column->pages[i].min = std::move(entry.pages[i].first);
            column->pages[i].max = std::move(entry.pages[i].second);
        }
    }
    return {};
}

}  // namespace

Result<std::optional<OpenedRunEncryption>> open_run_encryption_for(int fd, const RunHeader& header,
                                                                    ColumnDirectory& directory,
                                                                    std::optional<KeyView> kek) {
    const bool encrypted = (header.flags & kRunFlagEncrypted) != 0;
    if (kek.has_value() != encrypted) {
        return fail(Error::encryption("sorted-run encryption mode differs from the database"));
    }
    if (!encrypted) return std::optional<OpenedRunEncryption>();
    if (header.descriptor_offset == 0) return fail(Error::encryption("encrypted run has no encryption descriptor"));
    auto descriptor = read_encryption_descriptor(fd, header.descriptor_offset);
    if (!descriptor) return fail(std::move(descriptor.error()));
    if (auto mac = verify_run_metadata_mac(fd, header, directory, *kek, *descriptor); !mac) {
        return fail(std::move(mac.error()));
    }
    auto opened = open_encryption_descriptor(*kek, *descriptor);
    if (!opened) return fail(std::move(opened.error()));
    if (header.stats_envelope_offset != 0) {
        if (auto stats = read_page_stats_envelope(fd, header, *opened, directory); !stats) {
            return fail(std::move(stats.error()));
        }
    }
    return std::optional<OpenedRunEncryption>(std::move(*opened));
}

}  // namespace rerazuder::core
