// The exact text of a backup's description.

#include <gtest/gtest.h>

#include "core/src/backup/backup_manifest_file.h"
#include "core/tests/record_form_goldens.h"

namespace rerazuder::core {
namespace {

TEST(BackupManifestTextTest, FixedLayout) {
    BackupManifest full;
    full.epoch = 5;
    full.created_unix_nanos = 6;
    full.database_id = std::array<uint8_t, 16>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 255};
    full.catalog_version = 7;
    full.snapshot_unix_micros = 8;
    full.open_generation = 9;
    full.encryption = BackupEncryption{};
    full.files = {{"a/b", 10, std::string(64, 'f')}, {"c", 0, "00"}};
    auto text = encode_backup_manifest(full);
    ASSERT_TRUE(text);
    auto bare = encode_backup_manifest(BackupManifest{});
    ASSERT_TRUE(bare);
    goldens::expect_golden(*text + "\n" + *bare, R"g({
  "format_version": 1,
  "epoch": 5,
  "created_unix_nanos": 6,
  "database_id": "000102030405060708090a0b0c0d0eff",
  "catalog_version": 7,
  "snapshot_unix_micros": 8,
  "open_generation": 9,
  "encryption": {
    "kdf": "argon2id-hkdf-sha256",
    "cipher": "aes-256-gcm"
  },
  "files": [
    {
      "path": "a/b",
      "bytes": 10,
      "sha256": "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
    },
    {
      "path": "c",
      "bytes": 0,
      "sha256": "00"
    }
  ]
}
{
  "format_version": 1,
  "epoch": 0,
  "created_unix_nanos": 0,
  "catalog_version": 0,
  "snapshot_unix_micros": 0,
  "open_generation": 0,
  "encryption": null,
  "files": []
})g");
}

}  // namespace
}  // namespace rerazuder::core
