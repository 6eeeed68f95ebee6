#pragma once

// The four entry points through which a database root becomes a running
// Database, and the salt reader of the encrypted opens. Each receives a
// root already resolved, reserved and locked (its lease), prepares what the
// full open needs and hands everything to open_full. A failure before that
// hand-over releases the lease, so the root can be opened again at once.
// The opening fronts read and recover the catalog before anything else, so a
// missing or unusable catalog and wrong credentials fail before any table is
// touched.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/database/database.h"
#include "core/src/encryption/key_hierarchy.h"
#include "core/src/error.h"
#include "core/src/lease/open_lease.h"
#include "core/src/open/creation_tables.h"
#include "core/src/open/open_full.h"
#include "core/src/storage_mode/storage_mode.h"

namespace rerazuder::core {

// The 16-byte key-derivation salt of a passphrase-encrypted database.
inline constexpr std::string_view kKeySaltPath = "_meta/keys";

// Opens an existing root without authentication. NotFound "no catalog found
// at {}" (the quoted root path) when CATALOG is missing or holds no usable
// catalog (a wrong key, or a key for a plain database, included).
Result<std::shared_ptr<Database>> open_database(std::string root_path, RootKeyCell root_key, OpenLease lease,
                                                std::uint64_t memory_budget, std::uint64_t spill_budget,
                                                std::optional<StorageMode> mode);

// As open_database, then the credentials are checked against the catalog as
// the log left it: AuthNotRequired when the database does not require
// authentication; InvalidCredentials for an unknown user, a user without a
// password and a wrong password alike.
Result<std::shared_ptr<Database>> open_database_with_credentials(std::string root_path, RootKeyCell root_key,
                                                                 std::string_view username,
                                                                 std::string_view password, OpenLease lease,
                                                                 std::uint64_t memory_budget,
                                                                 std::uint64_t spill_budget,
                                                                 std::optional<StorageMode> mode);

// A new database in the (pinned) root, holding `contents` and nothing else.
Result<std::shared_ptr<Database>> create_database(std::string root_path, RootKeyCell root_key, OpenLease lease,
                                                  std::optional<StorageMode> mode, InitialContents contents = {});

// A new database that requires authentication, with one administrator (user
// id 1) holding the given name and password.
Result<std::shared_ptr<Database>> create_database_with_credentials(std::string root_path, RootKeyCell root_key,
                                                                   std::string_view username,
                                                                   std::string_view password, OpenLease lease,
                                                                   InitialContents contents = {});

// How a caller reaches a root: a passphrase for an encrypted database (its
// key derived with the salt in _meta/keys) and credentials for a database
// that requires authentication.
struct RootAccess {
    std::optional<std::string> passphrase;
    std::optional<std::string> username;
    std::optional<std::string> password;
};

// Opens the database at `path`: the root resolved to its canonical path and
// pinned (NotFound "database root {}: {}" when it does not exist, Io when it
// cannot be opened or is not a real directory), reserved
// in the process and locked against other processes (DatabaseLocked), then
// opened by the front end `access` calls for.
Result<std::shared_ptr<Database>> open_database_at(const std::string& path, const RootAccess& access);

// Creates a database at `path`, creating the directory when missing. A root
// that holds a database is refused (InvalidArgument "database already exists
// at {}; use Database::open() to open it, or remove the directory first");
// the remains of a creation that crashed before its commit point are created
// over. An encrypted database gets a fresh salt in _meta/keys. `contents`
// are part of the creation: all of them are there once it returns, none if
// it fails or is killed before its commit point.
Result<std::shared_ptr<Database>> create_database_at(const std::string& path, const RootAccess& access,
                                                     InitialContents contents = {});

// The salt in _meta/keys. NotFound "encryption salt file: {}" when it cannot
// be opened; Encryption "invalid encryption salt length: got {}, expected 16"
// for a file of another length.
Result<KeySalt> read_key_salt(const DurableDir& root);

// The path as messages quote it: between double quotes, with every backslash
// and double quote escaped by a backslash.
std::string quoted_root_path(std::string_view path);

}  // namespace rerazuder::core
