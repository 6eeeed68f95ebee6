#include "core/src/backup/backup_manifest_file.h"

#include <span>

#include <fmt/format.h>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/writing.h"
#include "platform/src/binary_codec.h"
#include "platform/src/json/json_writer.h"

namespace rerazuder::core {

Result<std::string> encode_backup_manifest(const BackupManifest& manifest) {
    for (const BackupFileEntry& file : manifest.files) {
        const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(file.path.data()), file.path.size());
        if (platform::describe_invalid_utf8(bytes)) {
            return fail(Error::other("backup manifest encode: path contains invalid UTF-8 characters"));
        }
    }
    std::string out;
    platform::json::JsonWriter writer(out, "  ");
    writer.begin_object();
    writer.key("format_version");
    writer.number(manifest.format_version);
    writer.key("epoch");
    writer.number(manifest.epoch);
    writer.key("created_unix_nanos");
    writer.number(manifest.created_unix_nanos);
    if (manifest.database_id) {
        std::string id;
        for (std::uint8_t byte : *manifest.database_id) id += fmt::format("{:02x}", byte);
        writer.key("database_id");
        writer.string(id);
    }
    writer.key("catalog_version");
    writer.number(manifest.catalog_version);
    writer.key("snapshot_unix_micros");
    writer.number(manifest.snapshot_unix_micros);
    writer.key("open_generation");
    writer.number(manifest.open_generation);
    writer.key("encryption");
    if (manifest.encryption) {
        writer.begin_object();
        writer.key("kdf");
        writer.string(manifest.encryption->kdf);
        writer.key("cipher");
        writer.string(manifest.encryption->cipher);
        writer.end_object();
    } else {
        writer.null();
    }
    writer.key("files");
    writer.begin_array();
    for (const BackupFileEntry& file : manifest.files) {
        writer.begin_object();
        writer.key("path");
        writer.string(file.path);
        writer.key("bytes");
        writer.number(file.bytes);
        writer.key("sha256");
        writer.string(file.sha256);
        writer.end_object();
    }
    writer.end_array();
    writer.end_object();
    return out;
}

Result<void> write_backup_manifest(const BackupManifest& manifest, const DurableDir& staging) {
    auto text = encode_backup_manifest(manifest);
    if (!text) return fail(std::move(text.error()));
    auto meta = create_dir_all_durable(staging, "_meta");
    if (!meta) return fail(Error::io(std::move(meta.error())));
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text->data()), text->size());
    if (auto written = write_new_durable_file(staging, kBackupManifestPath, bytes); !written) {
        return fail(Error::io(std::move(written.error())));
    }
    return {};
}

}  // namespace rerazuder::core
