#include "query/src/providers/shadow_files.h"

#include <utility>

#include "platform/include/codec.h"
#include "platform/include/files.h"
#include "query/src/arrow/concat.h"
#include "query/src/arrow/ipc_file_reader.h"
#include "query/src/arrow/ipc_file_writer.h"

namespace rerazuder::query::providers {

namespace {

constexpr std::string_view kCopyPrefix = "r-";
constexpr std::string_view kCopySuffix = ".arrow";

// What follows the name's last '.'; none when its only '.' is its first
// byte (".tmp" has no extension).
std::optional<std::string_view> extension_of(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

class FileSink final : public arrow::IpcByteSink {
public:
    explicit FileSink(int fd) : fd_(fd) {}
    tl::expected<void, std::string> write(std::span<const std::uint8_t> bytes) override {
        auto written = platform::fs::write_all(fd_, bytes);
        if (!written) return tl::unexpected(written.error().text());
        return {};
    }

private:
    int fd_;
};

}  // namespace

std::string shadow_file_name(core::RunId run) {
    return std::string(kCopyPrefix) + core::u128_decimal(run) + std::string(kCopySuffix);
}

std::string shadow_temporary_name(core::RunId run) { return std::string(kCopyPrefix) + core::u128_decimal(run) + ".tmp"; }

std::optional<core::RunId> shadow_copy_run(std::string_view name) {
    if (name.size() <= kCopyPrefix.size() + kCopySuffix.size() || !name.starts_with(kCopyPrefix) ||
        !name.ends_with(kCopySuffix)) {
        return std::nullopt;
    }
    auto number = platform::parse_decimal_u128(
        name.substr(kCopyPrefix.size(), name.size() - kCopyPrefix.size() - kCopySuffix.size()));
    if (!number) return std::nullopt;
    return *number;
}

std::optional<ShadowDir> shadow_dir(const core::DatabaseCore& core, std::uint64_t table_id) {
    if (core.root_key()) return std::nullopt;
    // The table's own directory must be there: a table dropped meanwhile
    // never gets its directory back.
    auto table = core::open_durable_dir(core.root(), core::table_dir_rel(table_id));
    if (!table) return std::nullopt;
    auto made = core::create_dir_all_durable(*table, kShadowDirName);
    // Another scan may have made it first.
    if (!made) made = core::open_durable_dir(*table, kShadowDirName);
    if (!made) return std::nullopt;
    // A cache: its files are never flushed.
    made->sync = false;
    return ShadowDir(std::move(*made));
}

void remove_stale_shadow_files(const ShadowDir& dir, const std::set<core::RunId>& live) {
    auto entries = core::list_durable_dir_entries(dir.dir());
    if (!entries) return;
    for (const platform::fs::DirectoryEntry& entry : *entries) {
        bool stale = extension_of(entry.name) == "tmp";
        if (!stale) {
            const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(entry.name.data()), entry.name.size());
            if (platform::describe_invalid_utf8(bytes)) continue;
            const std::optional<core::RunId> run = shadow_copy_run(entry.name);
            stale = run && !live.contains(*run);
        }
        // A link or a directory is refused and stays.
        if (stale) (void)core::remove_durable_file(dir.dir(), entry.name);
    }
}

std::optional<arrow::RecordBatch> read_shadow_batch(const ShadowDir& dir, core::RunId run) {
    auto file = core::open_checked_durable_file_for_read(dir.dir(), shadow_file_name(run));
    if (!file || file->status.size > kShadowReadMaxBytes) return std::nullopt;
    auto bytes = platform::fs::read_whole_file_bounded(file->fd.get(), file->status, kShadowReadMaxBytes);
    if (!bytes) return std::nullopt;
    auto read = arrow::read_ipc_file(*bytes);
    if (!read || read->batches.empty()) return std::nullopt;
    if (read->batches.size() == 1) return std::move(read->batches.front());
    auto joined = arrow::concat_batches(read->schema, read->batches);
    if (!joined) return std::nullopt;
    return std::move(*joined);
}

void write_shadow_batch(const ShadowDir& dir, core::RunId run, const arrow::RecordBatch& batch) {
    // The staged file removes its temporary when it goes unpublished.
    auto staged = core::StagedFile::create_named(dir.dir(), shadow_file_name(run), shadow_temporary_name(run));
    if (!staged) return;
    FileSink sink(staged->fd());
    auto writer = arrow::IpcFileWriter::open(sink, batch.schema());
    if (!writer || !writer->write(batch) || !writer->finish()) return;
    if (!staged->flush()) return;
    (void)staged->publish(platform::fs::RenameMode::Replace);
}

}  // namespace rerazuder::query::providers
