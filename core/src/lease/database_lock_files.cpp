#include "core/src/lease/database_lock_files.h"

#include <charconv>

#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/meta_dir.h"
#include "core/src/durable_file/writing.h"
#include "core/src/lease/lock_file.h"
#include "core/src/lease/open_lease.h"
#include "platform/include/hashing.h"

namespace rerazuder::core {

using platform::fs::UniqueFd;

namespace {

constexpr const char* kMetaLockFile = "_meta/.lock";

Result<UniqueFd> lock_opened_file(UniqueFd file, const std::string& root_path,
                                  std::uint32_t timeout_ms) {
    auto locked = acquire_lock_file(file.get(), timeout_ms);
    if (!locked) return fail(Error::database_locked(root_path, locked.error().text()));
    return file;
}

}  // namespace

std::string sibling_lock_file_name(std::string_view canonical_root_path) {
    platform::SipHasher13 hasher;
    std::uint64_t fed = 0;
    for (const std::string& name : path_components(canonical_root_path)) {
        // Each name carries its length, so "/p/a/b" (a root still to be
        // created, locked in /p) and "/p/ab" do not share a lock file.
        hasher.write_u64(name.size());
        hasher.write(name);
        fed += name.size();
    }
    hasher.write_u64(fed);
    char digits[16];
    const std::uint64_t hash = hasher.finish();
    const std::size_t count =
        static_cast<std::size_t>(std::to_chars(digits, digits + sizeof digits, hash, 16).ptr - digits);
    std::string name = ".rerazuder-";
    name.append(sizeof digits - count, '0');
    name.append(digits, count);
    name += ".lock";
    return name;
}

Result<UniqueFd> take_sibling_lock(const CanonicalRoot& root, const std::string& root_as_given,
                                   std::uint32_t timeout_ms) {
    auto directory = open_durable_root(root.lock_directory);
    if (!directory) return fail(Error::io(directory.error()));
    auto file = open_durable_lock_file(*directory, sibling_lock_file_name(root.root_path));
    if (!file) return fail(Error::io(file.error()));
    return lock_opened_file(std::move(*file), root_as_given, timeout_ms);
}

Result<void> lock_meta_file(OpenLease& lease, const std::string& root_path, std::uint32_t timeout_ms) {
    if (!lease.root_) return fail(Error::other("database root descriptor was not pinned"));
    // A lease locks the file of its own pinned root once; an earlier handle
    // would only conflict with the new one.
    lease.meta_lock_.reset();
    // Through `_meta` as the lease pins it, opened here when it is not yet:
    // the same walk the file's own path would take, with the same refusals.
    if (!lease.meta_) {
        auto meta = open_durable_dir(*lease.root_, kMetaDirName);
        if (!meta) return fail(Error::io(meta.error()));
        lease.pin_meta(std::move(*meta));
    }
    auto file = open_durable_lock_file(*lease.meta_, name_in_meta(kMetaLockFile));
    if (!file) return fail(Error::io(file.error()));
    auto locked = lock_opened_file(std::move(*file), root_path, timeout_ms);
    if (!locked) return fail(locked.error());
    lease.meta_lock_ = std::move(*locked);
    return {};
}

}  // namespace rerazuder::core
