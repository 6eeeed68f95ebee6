#include "query/src/modules/connector_state.h"

#include <cerrno>

#include <fmt/format.h>

#include "core/include/files.h"
#include "core/include/transaction.h"
#include "fault/include/fault_points.h"
#include "platform/include/files.h"
#include "query/src/modules/external_rows.h"

namespace rerazuder::query::external {

namespace {

QueryError stat_error(const std::string& path, std::string_view text) {
    return QueryError::schema(fmt::format("stat external state {}: {}", path, text));
}

QueryError read_error(const std::string& path, std::string_view text) {
    return QueryError::schema(fmt::format("read external state {}: {}", path, text));
}

// Only these mean "there is no file"; anything else (EACCES, EIO, a link)
// leaves the state unknown.
bool absent(const platform::IoError& error) {
    return error.kind() == platform::IoErrorKind::NotFound || error.os_code() == ENOENT || error.os_code() == ENOTDIR;
}

}  // namespace

QueryResult<std::string> read_connector_state(const core::Database& database, const ExternalTableEntry& entry) {
    if (auto usable = core::ensure_database_usable(database); !usable) {
        return fail(QueryError::core(std::move(usable.error())));
    }
    const core::DurableDir& root = database.core().root();
    const std::string rel = core::external_table_state_path(entry.name);
    const std::string path = root.path + "/" + rel;
    if (auto injected = fault::fault_point(kStateStatFaultPoint); !injected) {
        return fail(stat_error(path, injected.error().display()));
    }
    auto exists = core::durable_path_exists(root, rel);
    if (!exists) {
        if (absent(exists.error())) return std::string();
        return fail(stat_error(path, exists.error().text()));
    }
    if (!*exists) return std::string();
    auto file = core::open_checked_durable_file_for_read(root, rel);
    if (!file) {
        // Gone between the two looks: absent, as a reader that came later
        // would have found it.
        if (absent(file.error())) return std::string();
        return fail(stat_error(path, file.error().text()));
    }
    if (file->status.size > kExternalBytesLimit) {
        return fail(external_budget_error("external table state file bytes", file->status.size, kExternalBytesLimit));
    }
    auto bytes = platform::fs::read_whole_file_bounded(file->fd.get(), file->status, kExternalBytesLimit);
    if (!bytes) {
        const platform::fs::BoundedReadError& refused = bytes.error();
        if (refused.kind == platform::fs::BoundedReadError::Kind::Io && refused.io) {
            return fail(read_error(path, refused.io->text()));
        }
        if (refused.kind == platform::fs::BoundedReadError::Kind::OverLimit) {
            return fail(external_budget_error("external table state file bytes", refused.file_size,
                                              kExternalBytesLimit));
        }
        // Replaced while read: the caller's next read sees the whole new file.
        return fail(read_error(path, "the file changed while it was read"));
    }
    if (auto within = check_state_bytes(bytes->size()); !within) return fail(std::move(within.error()));
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace rerazuder::query::external
