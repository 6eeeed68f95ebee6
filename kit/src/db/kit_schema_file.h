#pragma once

// kit_schema.json directly under the database root: written by atomic
// publication (a crash leaves the old or the new file, never a torn one) and
// read back whole within a size limit, so a file the read would refuse is
// never written.

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "core/include/files.h"
#include "kit-core/include/errors.h"
#include "kit-core/include/schema/engine_table.h"
#include "kit-core/include/schema/job_record_json.h"
#include "kit-core/include/schema/kit_schema.h"

namespace rerazuder::kit {

inline constexpr std::string_view kKitSchemaFileName = "kit_schema.json";
inline constexpr uint64_t kKitSchemaFileLimit = 64ull << 20;

// Migration "cannot read schema file: {}" for a file that is missing,
// unreadable, over the limit or not UTF-8; Storage with the reader's text
// for malformed JSON or a schema that fails validation.
[[nodiscard]] KitResult<Schema> read_kit_schema(const core::DurableDir& root);

// The file's bytes; Storage when the text would exceed the limit.
[[nodiscard]] KitResult<std::vector<uint8_t>> kit_schema_file_bytes(const Schema& schema);

// Storage when the text would exceed the limit (nothing written) or the
// publication fails.
[[nodiscard]] KitResult<void> write_kit_schema(const core::DurableDir& root, const Schema& schema);

// The file for `schema` handed to an engine publication whose round is
// open on this thread (the last change of a migration), so that it is
// renamed in that round, after the change's own files, once the change is
// durable. hook() stages it when the round runs it; a file that could not be
// staged (too large, a failed write) is left to write_kit_schema, which
// reports why. staged() tells whether the round took it: the file is in
// place once that publication has returned success.
class KitSchemaBeside {
public:
    KitSchemaBeside(const core::DurableDir& root, const Schema& schema) : root_(&root), schema_(&schema) {}
    KitSchemaBeside(const KitSchemaBeside&) = delete;
    KitSchemaBeside& operator=(const KitSchemaBeside&) = delete;

    [[nodiscard]] std::function<void()> hook();
    [[nodiscard]] bool staged() const { return staged_; }

private:
    const core::DurableDir* root_;
    const Schema* schema_;
    bool staged_ = false;
};

}  // namespace rerazuder::kit
