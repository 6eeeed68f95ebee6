#include "core/src/table/schema_publication.h"

#include <cstdint>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/src/durable_file/path_checks.h"
#include "core/src/durable_file/publish.h"
#include "core/src/schema/json_nesting.h"
#include "core/src/schema/schema_json_write.h"
#include "core/src/table/table_recovery.h"
#include "core/src/table/table_reset.h"
#include "core/src/table/table_runs.h"
#include "core/src/table/table_writes.h"
#include "core/src/table/table_internals.h"

namespace rerazuder::core {

Error schema_file_refusal(std::string_view table_dir_path, platform::IoError error) {
    if (error.kind() != platform::IoErrorKind::NotFound) return Error::io(std::move(error));
    const std::string path = join_path(table_dir_path, kSchemaFileName);
    return Error::io(platform::IoError::with_kind(platform::IoErrorKind::NotFound,
                                                  fmt::format("{}: missing: the schema file of the table in {} ({})",
                                                              path, table_dir_path, error.text()))
                         .missing_file({path, std::nullopt}));
}

namespace {

// How far a publication got: `schema` is the schema file's own result.
struct SchemaOutcome {
    Result<void> schema;
    bool replaced = false;
};

SchemaOutcome publish_schema_text(const TableEngine& table, const std::string& text) {
    SchemaOutcome outcome;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    auto dir = table_directory(table);
    if (!dir) {
        outcome.schema = fail(Error::io(std::move(dir.error())));
        return outcome;
    }
    auto written = publish_atomic(*dir, kSchemaFileName, std::span(bytes, text.size()), outcome.replaced);
    if (!written) outcome.schema = fail(Error::io(std::move(written.error())));
    return outcome;
}

std::string both_failed(const Error& schema, const Error& manifest) {
    return fmt::format("schema publication sync failed ({}); matching manifest publication also failed ({})",
                       schema.message(), manifest.message());
}

// The same as the schema file carries it; a refusal is Schema
// "encode schema: {}".
Result<std::string> encode_schema_file(const Schema& schema) {
    auto text = encode_schema_json(schema);
    if (!text) return fail(Error::schema("encode schema: " + text.error().message()));
    return text;
}

// Puts the previous schema back after a publication that went no further
// than `outcome`; the publication's own failure is reported first.
Result<void> restore_schema(TableEngine& table, Schema previous, Result<void> outcome) {
    Result<void> restored = install_schema(table, std::move(previous));
    if (!outcome) return outcome;
    return restored;
}

}  // namespace

Result<std::string> encode_schema_json(const Schema& schema) {
    if (auto persistable = validate_schema_persistable(schema); !persistable) {
        return fail(std::move(persistable.error()));
    }
    std::string text = schema_to_pretty_json(schema);
    if (text.size() > kMaxSchemaFileBytes) {
        return fail(Error::resource_limit_exceeded("schema bytes", text.size(), kMaxSchemaFileBytes));
    }
    return text;
}

Result<void> publish_schema_json_in(const DurableDir& table_dir, const Schema& schema) {
    auto text = encode_schema_file(schema);
    if (!text) return fail(std::move(text.error()));
    const auto* bytes = reinterpret_cast<const uint8_t*>(text->data());
    if (auto written = publish_atomic(table_dir, kSchemaFileName, std::span(bytes, text->size())); !written) {
        return fail(Error::io(std::move(written.error())));
    }
    return {};
}

Result<void> publish_schema_file(TableEngine& table) {
    auto text = encode_schema_file(table.schema());
    if (!text) return fail(std::move(text.error()));
    SchemaOutcome outcome = publish_schema_text(table, *text);
    if (!outcome.replaced) return outcome.schema;
    auto manifest = write_table_manifest(table, table.mutable_staging(table_internal).epoch_state->visible_epoch());
    if (manifest) return {};
    if (outcome.schema) return manifest;
    return fail(Error::other(both_failed(outcome.schema.error(), manifest.error())));
}

Result<void> publish_schema_for_commit(TableEngine& table, Schema previous) {
    auto text = encode_schema_file(table.schema());
    if (!text) return restore_schema(table, std::move(previous), fail(std::move(text.error())));
    SchemaOutcome outcome = publish_schema_text(table, *text);
    if (!outcome.replaced) return restore_schema(table, std::move(previous), std::move(outcome.schema));
    const uint64_t epoch = table.mutable_staging(table_internal).epoch_state->visible_epoch();
    auto manifest = write_table_manifest(table, epoch);
    if (manifest) return {};
    Error result = outcome.schema
                       ? Error::durable_commit(
                             epoch, "schema is durable but matching manifest publication failed: " +
                                        manifest.error().message())
                       : Error::commit_outcome_unknown(epoch, both_failed(outcome.schema.error(), manifest.error()));
    poison_table(table, epoch, result);
    return fail(std::move(result));
}

}  // namespace rerazuder::core
