#pragma once

// Where a backup is assembled: a private directory beside the destination,
// ".{destination name}.backup-stage-{process id}-{16 hex digits}", renamed to
// the destination in one step when the backup is complete. Until then the
// destination name is never touched, so a backup that fails or crashes leaves
// no directory under that name.

#include <optional>
#include <string>

#include "core/src/durable_file/durable_dir.h"
#include "core/src/error.h"

namespace rerazuder::core {

class BackupStaging {
public:
    BackupStaging(DurableDir parent, std::string destination_name, DurableDir staging, std::string staging_name);
    // The moved-from value no longer owns the staging directory.
    BackupStaging(BackupStaging&& other) noexcept;
    BackupStaging& operator=(BackupStaging&&) = delete;
    BackupStaging(const BackupStaging&) = delete;
    BackupStaging& operator=(const BackupStaging&) = delete;
    // Removes the staging directory with its content unless it was published;
    // errors of the removal are dropped (the backup's own error is the one
    // reported).
    ~BackupStaging();

    // The staging directory; Other "backup staging root was already
    // released" once published.
    Result<const DurableDir*> directory() const;
    // The parent's canonical path joined with the destination name.
    std::string destination_path() const;
    const std::string& staging_name() const { return staging_name_; }

    // Closes the staging directory and renames it to the destination without
    // replacing anything; both directories involved are flushed. Io when the
    // rename fails (the destination stays absent); Io "backup publication was
    // not durable: {}" when the rename happened but its flush failed.
    Result<void> publish();

private:
    DurableDir parent_;
    std::string destination_name_;
    std::optional<DurableDir> staging_;
    std::string staging_name_;
    bool published_ = false;
};

// Checks the destination and creates the staging directory. The destination
// is a path with a final name; its parent (the working directory when it
// names none) is created with its missing ancestors. Errors, before anything
// but those ancestors is created: InvalidArgument "invalid backup
// destination" (no final name), "backup destination must not be inside the
// source database" (the parent is the source root or lies below it);
// Conflict "backup destination already exists: {path}" for any entry of that
// name (a link included, which is never followed); Conflict "could not
// allocate backup staging path" after 128 taken staging names; Io.
Result<BackupStaging> begin_backup(const DurableDir& source_root, const std::string& destination);

}  // namespace rerazuder::core
