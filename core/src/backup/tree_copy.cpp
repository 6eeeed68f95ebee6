#include "core/src/backup/tree_copy.h"

#include <algorithm>
#include <array>
#include <string>

#include <fmt/format.h>

#include "core/src/durable_file/reading.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/path_checks.h"
#include "core/src/durable_file/writing.h"
#include "core/src/fault_point_error.h"
#include "core/src/lease/canonical_root.h"
#include "core/src/sorted_run/run_format.h"
#include "core/src/wal/wal_head.h"
#include "platform/include/files.h"

namespace rerazuder::core {

namespace {

constexpr std::uint64_t kCancellationPollMask = 0xFF;

bool same_path(std::string_view a, std::string_view b) { return path_components(a) == path_components(b); }

// A sorted run directly inside a table's `_runs` directory.
bool is_run_file(std::string_view directory_rel, std::string_view name) {
    const std::vector<std::string> parts = path_components(directory_rel);
    return !parts.empty() && parts.back() == "_runs" && parse_run_file_name(name).has_value();
}

struct TreeWalk {
    const DurableDir& destination;
    const std::vector<std::string>& skip;
    const CancellationScope* scope;
    std::vector<std::string>& copied;
    std::uint64_t visited = 0;

    bool skipped(std::string_view rel) const {
        return std::any_of(skip.begin(), skip.end(), [&](const std::string& s) { return same_path(s, rel); });
    }

    Result<void> copy_directory(int dir_fd, const std::string& dir_path, const std::string& rel) {
        auto names = platform::fs::read_directory_names(dir_fd);
        if (!names) return fail(Error::io(std::move(names.error())));
        // Byte order (std::string compares as unsigned bytes), so the walk
        // and `copied` come out the same on every system.
        std::sort(names->begin(), names->end());
        for (const std::string& name : *names) {
            const std::string full = join_path(dir_path, name);
            const std::string entry_rel = rel.empty() ? name : rel + "/" + name;
            // The kind is read without opening, so no link is followed and no
            // special file is opened.
            auto status = platform::fs::status_at(dir_fd, name);
            if (!status) return fail(Error::io(std::move(status.error())));
            if (status->kind == platform::fs::FileKind::Symlink) return fail(refuse_reparse_point(full));
            if (scope != nullptr && (visited & kCancellationPollMask) == 0) {
                if (auto live = check_cancellation(scope); !live) return fail(std::move(live.error()));
            }
            ++visited;
            if (is_excluded_from_backup(entry_rel)) continue;
            switch (status->kind) {
                case platform::fs::FileKind::Directory: {
                    auto opened = open_checked_directory_at(dir_fd, name, full);
                    if (!opened) return fail(Error::io(std::move(opened.error())));
                    auto created = create_dir_all_durable(destination, entry_rel);
                    if (!created) return fail(Error::io(std::move(created.error())));
                    if (auto walked = copy_directory(opened->get(), full, entry_rel); !walked) return walked;
                    break;
                }
                case platform::fs::FileKind::Regular: {
                    if (skipped(entry_rel) || is_run_file(rel, name)) break;
                    auto opened = open_checked_file_at(dir_fd, name, full, platform::fs::FileOpen::Read);
                    if (!opened) return fail(Error::io(std::move(opened.error())));
                    if (auto reached = consult_fault_point("backup.copy.file"); !reached) return reached;
                    auto written = copy_into_durable_file(destination, entry_rel, opened->get());
                    if (!written) return fail(Error::io(std::move(written.error())));
                    copied.push_back(entry_rel);
                    break;
                }
                default: return fail(refuse_non_regular_file(full));
            }
        }
        return {};
    }
};

}  // namespace

bool is_excluded_from_backup(std::string_view relative_path) {
    // The log head's spare holds nothing anyone reads.
    static const std::array<std::string, 5> kExact = {"_meta/.lock", "_meta/replica", "_meta/repl_epoch",
                                                      "_meta/backup.json",
                                                      fmt::format("{}/{}", kWalHeadDir, kWalHeadSpareName)};
    // `_rcache`, a table's result cache, is written by its worker outside
    // the table lock and is rebuilt on demand: it does not travel either.
    static constexpr std::array<std::string_view, 4> kAnyComponent = {"_txn", "backup-pins", "_cache", "_rcache"};
    const std::vector<std::string> parts = path_components(relative_path);
    for (const std::string& exact : kExact) {
        if (path_components(exact) == parts) return true;
    }
    return std::any_of(parts.begin(), parts.end(), [](const std::string& part) {
        return std::find(kAnyComponent.begin(), kAnyComponent.end(), part) != kAnyComponent.end();
    });
}

Result<void> copy_database_tree(const DurableDir& source, const DurableDir& destination,
                                const std::vector<std::string>& skip, const CancellationScope* scope,
                                std::vector<std::string>& copied) {
    if (auto real = ensure_real_directory(source.handle.get(), source.path); !real) return real;
    TreeWalk walk{destination, skip, scope, copied};
    return walk.copy_directory(source.handle.get(), source.path, "");
}

}  // namespace rerazuder::core
