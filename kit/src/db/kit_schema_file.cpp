#include "kit/src/db/kit_schema_file.h"

#include <optional>
#include <span>
#include <string>

#include <fmt/format.h>

#include "core/include/files.h"
#include "kit-core/include/documents/document_readers.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/job_record_json.h"
#include "kit-core/include/schema/kit_schema.h"
#include "kit-core/include/schema/migration.h"
#include "kit-core/include/schema/schema_file_text.h"
#include "platform/include/codec.h"
#include "platform/include/last_decoded.h"
#include "platform/include/files.h"

namespace rerazuder::kit {

namespace {

KitError unreadable(std::string reason) {
    return KitError::with_message(KitErrorKind::Migration, "cannot read schema file: " + reason);
}

// The schema this process parsed last, by the file's bytes: reopening a
// database does not parse and check its schema again.
platform::LastDecoded<Schema>& parsed_schema_memo() {
    static platform::LastDecoded<Schema> memo;
    return memo;
}

Schema copy_of(const Schema& schema) { return schema; }

}  // namespace

KitResult<Schema> read_kit_schema(const core::DurableDir& root) {
    auto fd = core::open_durable_file_for_read(root, kKitSchemaFileName);
    if (!fd) return kit_fail(unreadable(fd.error().text()));
    auto bytes = platform::fs::read_whole_file_bounded(fd->get(), kKitSchemaFileLimit);
    if (!bytes) {
        const platform::fs::BoundedReadError& error = bytes.error();
        switch (error.kind) {
            case platform::fs::BoundedReadError::Kind::OverLimit:
                return kit_fail(unreadable(fmt::format("{} holds {} bytes, more than the limit of {}",
                                                       kKitSchemaFileName, error.file_size, kKitSchemaFileLimit)));
            case platform::fs::BoundedReadError::Kind::LengthChanged:
                return kit_fail(unreadable(fmt::format("{} changed size while it was read", kKitSchemaFileName)));
            case platform::fs::BoundedReadError::Kind::Io:
                return kit_fail(unreadable(error.io ? error.io->text() : std::string("read failed")));
        }
    }
    if (std::optional<Schema> known = parsed_schema_memo().find(*bytes, copy_of)) return std::move(*known);
    if (auto invalid = platform::describe_invalid_utf8(*bytes)) return kit_fail(unreadable(*invalid));
    const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    auto schema = parse_schema(text);
    if (!schema) return kit_fail(kit_error_from_json_error(schema.error()));
    parsed_schema_memo().keep(*bytes, *schema, copy_of);
    return std::move(*schema);
}

KitResult<std::vector<uint8_t>> kit_schema_file_bytes(const Schema& schema) {
    const std::string text = schema_file_text(schema);
    if (text.size() > kKitSchemaFileLimit) {
        return kit_fail(KitError::with_message(
            KitErrorKind::Storage, fmt::format("kit schema of {} bytes exceeds the {}-byte limit of {}", text.size(),
                                               kKitSchemaFileLimit, kKitSchemaFileName)));
    }
    return std::vector<uint8_t>(text.begin(), text.end());
}

KitResult<void> write_kit_schema(const core::DurableDir& root, const Schema& schema) {
    auto bytes = kit_schema_file_bytes(schema);
    if (!bytes) return kit_fail(std::move(bytes.error()));
    if (auto published = core::publish_atomic(root, kKitSchemaFileName, *bytes); !published) {
        return kit_fail(kit_error_from_io_error(published.error()));
    }
    return {};
}

std::function<void()> KitSchemaBeside::hook() {
    // Runs past the index's commit point, where nothing may throw: a file
    // not staged for any reason is left to write_kit_schema afterwards.
    return [this]() noexcept {
        try {
            staged_ = write_kit_schema(*root_, *schema_).has_value();
        } catch (...) {
            staged_ = false;
        }
    };
}

}  // namespace rerazuder::kit
