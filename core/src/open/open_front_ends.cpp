#include "core/src/open/open_front_ends.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/src/catalog/catalog_file.h"
#include "core/src/durable_file/deferred_flushes.h"
#include "core/src/durable_file/directories.h"
#include "core/src/durable_file/publish.h"
#include "core/src/durable_file/reading.h"
#include "core/src/open/creation_tables.h"
#include "core/src/open/open_recovery_steps.h"
#include "core/src/open/open_sweep.h"
#include "core/src/open/unfinished_creation.h"
#include "core/src/security/password_credentials.h"
#include "core/src/wal/wal.h"
#include "platform/include/files.h"

namespace rerazuder::core {

namespace {

using platform::IoError;
using platform::IoErrorKind;

Error no_catalog_found(std::string_view root_path) {
    return Error::not_found(fmt::format("no catalog found at {}", quoted_root_path(root_path)));
}

Error database_already_exists(std::string_view root_path) {
    return Error::invalid_argument(fmt::format(
        "database already exists at {}; use Database.open() to open it, or remove the directory first", root_path));
}

// A root that reached its creation's commit point is a database and is never
// created over; only what a crashed creation left (no log head, no frame, no
// table data beyond what laying out its first tables wrote) is created anew. Whatever cannot be looked at counts as
// present: its error refuses the create, before any salt is written.
Result<void> refuse_existing_database(const DurableDir& root, std::string_view root_path) {
    auto unfinished = creation_unfinished(root);
    if (!unfinished) return fail(std::move(unfinished.error()));
    if (!*unfinished) return fail(database_already_exists(root_path));
    auto tables = holds_table_data(root);
    if (!tables) return fail(std::move(tables.error()));
    if (*tables) return fail(database_already_exists(root_path));
    return {};
}

// What the opening fronts hand on to the full open.
struct PreparedOpen {
    Catalog catalog;
    Catalog stored;
    std::optional<CatalogKey> metadata_key;
    // Empty when the root is an unfinished creation, which the open finishes.
    std::optional<PlannedLog> log;
    // Whether the check found anything for the full open's repair to write.
    bool catalog_repair_due = true;
    // The manifests of the tables the check found current, and their
    // directories as it opened them.
    TableManifests manifests;
    OpenTableDirs table_dirs;
    // The sweep's walk of the tree, made with the open.
    std::unique_ptr<OpenSweep> sweep;
};

// With a key, a CATALOG that is there but does not unseal: a wrong key and
// damaged bytes look alike, so the refusal names what may be at fault,
// the salt a passphrase's key was derived with among them.
Result<Error> catalog_not_unsealed(const std::string& root_path, const DurableDir& root) {
    auto salted = durable_path_exists(root, kKeySaltPath);
    if (!salted) return fail(Error::io(std::move(salted.error())));
    const std::string catalog = join_path(root.path, std::string(kCatalogFileName));
    const std::string suspects =
        *salted ? fmt::format("wrong passphrase, or damaged {} or {}", catalog, join_path(root.path, kKeySaltPath))
                : std::string("wrong key or damaged file");
    return Error::not_found(fmt::format("no catalog found at {}: {}: authentication failed ({})",
                                        quoted_root_path(root_path), catalog, suspects));
}

Result<Catalog> load_root_catalog(const std::string& root_path, const DurableDir& root, const CatalogKey* key) {
    auto loaded = read_root_catalog(root, key);
    if (!loaded) return fail(std::move(loaded.error()));
    if (*loaded) return std::move(**loaded);
    if (key == nullptr) return fail(no_catalog_found(root_path));
    auto present = durable_path_exists(root, kCatalogFileName);
    if (!present) return fail(Error::io(std::move(present.error())));
    if (!*present) return fail(no_catalog_found(root_path));
    auto refusal = catalog_not_unsealed(root_path, root);
    if (!refusal) return fail(std::move(refusal.error()));
    return fail(std::move(*refusal));
}

// Steps shared by the opening fronts: the catalog, the log's records and the
// check-mode catalog recovery, before anything is written.
Result<PreparedOpen> prepare_open(const std::string& root_path, const RootKeyCell& root_key,
                                  const OpenLease& lease) {
    PreparedOpen prepared;
    if (root_key) prepared.metadata_key = derive_metadata_key(*root_key);
    const CatalogKey* key = prepared.metadata_key ? &*prepared.metadata_key : nullptr;
    auto pinned = pinned_root_of(&lease);
    if (!pinned) return fail(std::move(pinned.error()));
    const DurableDir& root = **pinned;
    prepared.sweep = std::make_unique<OpenSweep>(*pinned);
    auto catalog = load_root_catalog(root_path, root, key);
    if (!catalog) return fail(std::move(catalog.error()));
    prepared.stored = clone_catalog(*catalog);

    // The head is looked for in the `_meta` the lease holds, when it has one.
    auto unfinished = lease.meta() ? creation_unfinished(root, MetaDir{*lease.meta()}) : creation_unfinished(root);
    if (!unfinished) return fail(std::move(unfinished.error()));
    if (*unfinished) {
        prepared.catalog = std::move(*catalog);
        return prepared;
    }
    std::optional<SecretKey> log_key;
    if (root_key) log_key = derive_spilled_log_key(*root_key);
    auto log = Wal::plan_open(root, log_key ? OptionalKey(log_key->view()) : std::nullopt, lease.meta().get());
    if (!log) return fail(std::move(log.error()));
    auto checked = recover_catalog_at_open(root, std::move(*catalog), key, log->records, CatalogRecoveryMode::Check,
                                           nullptr, &prepared.catalog_repair_due, &prepared.manifests,
                                           &prepared.table_dirs);
    if (!checked) return fail(std::move(checked.error()));
    prepared.catalog = std::move(*checked);
    prepared.log = std::move(*log);
    return prepared;
}

// The full open of a prepared root: a root whose creation never reached its
// commit point is finished as the creation would have (its empty first
// segment removed, the log created anew), every other one is opened.
Result<std::shared_ptr<Database>> open_prepared(std::string root_path, RootKeyCell root_key, PreparedOpen prepared,
                                                std::optional<Principal> principal, OpenLease lease,
                                                std::uint64_t memory_budget, std::uint64_t spill_budget,
                                                std::optional<StorageMode> mode) {
    OpenFullInputs inputs;
    inputs.existing = prepared.log.has_value();
    if (!inputs.existing) {
        auto pinned = pinned_root_of(&lease);
        if (!pinned) return fail(std::move(pinned.error()));
        if (auto discarded = discard_unfinished_log(**pinned); !discarded) return fail(std::move(discarded.error()));
        if (!mode) mode = StandaloneMode{};
    } else {
        inputs.stored_catalog = std::move(prepared.stored);
        inputs.log = std::move(prepared.log);
        inputs.catalog_repair_due = prepared.catalog_repair_due;
        inputs.checked_manifests = std::move(prepared.manifests);
        inputs.checked_table_dirs = std::move(prepared.table_dirs);
    }
    inputs.root_path = std::move(root_path);
    inputs.catalog = std::move(prepared.catalog);
    inputs.root_key = std::move(root_key);
    inputs.metadata_key = prepared.metadata_key;
    inputs.principal = std::move(principal);
    inputs.lease.emplace(std::move(lease));
    inputs.memory_budget = memory_budget;
    inputs.spill_budget = spill_budget;
    inputs.requested_mode = std::move(mode);
    inputs.sweep = std::move(prepared.sweep);
    return open_full(std::move(inputs));
}

// The verified user's principal, built from the catalog as the log left it.
Result<Principal> check_credentials(const Catalog& catalog, std::string_view username, std::string_view password) {
    if (!catalog.require_auth) return fail(Error::auth_not_required());
    std::optional<UserEntry> user;
    for (const UserEntry& entry : catalog.users) {
        if (entry.username == username) {
            user = entry;
            break;
        }
    }
    // The same Argon2id work for an unknown name as for a wrong password.
    auto verified = check_user_password(std::move(user), password);
    if (!verified) return fail(std::move(verified.error()));
    if (!*verified) return fail(Error::invalid_credentials(std::string(username)));
    return build_principal(**verified, catalog.roles);
}

Result<std::shared_ptr<Database>> create_with_catalog(std::string root_path, RootKeyCell root_key, Catalog catalog,
                                                      std::optional<Principal> principal, OpenLease lease,
                                                      std::optional<StorageMode> mode, InitialContents contents) {
    if (auto entered = enter_initial_tables(catalog, std::move(contents.tables)); !entered) {
        return fail(std::move(entered.error()));
    }
    auto pinned = pinned_root_of(&lease);
    if (!pinned) return fail(std::move(pinned.error()));
    if (auto fresh = refuse_existing_database(**pinned, root_path); !fresh) return fail(std::move(fresh.error()));
    if (auto discarded = discard_unfinished_log(**pinned); !discarded) return fail(std::move(discarded.error()));
    std::optional<CatalogKey> key;
    if (root_key) key = derive_metadata_key(*root_key);
    OpenFullInputs inputs;
    inputs.root_path = std::move(root_path);
    inputs.root_key = root_key;
    inputs.metadata_key = key;
    // The tables and CATALOG are laid out with the creation's other files,
    // flushed together as the first head is published.
    inputs.lay_out_creation = [catalog = clone_catalog(catalog), files = std::move(contents.files), root_key,
                               key](const DurableDir& root) {
        return lay_out_new_database(root, catalog, files, root_key, key ? &*key : nullptr);
    };
    inputs.catalog = std::move(catalog);
    inputs.existing = false;
    inputs.principal = std::move(principal);
    inputs.lease.emplace(std::move(lease));
    inputs.requested_mode = std::move(mode);
    return open_full(std::move(inputs));
}

Result<RootKeyCell> key_from_passphrase(const DurableDir& root, const std::string& passphrase) {
    auto salt = read_key_salt(root);
    if (!salt) return fail(std::move(salt.error()));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(passphrase.data());
    auto key = derive_key_from_passphrase(std::span(bytes, passphrase.size()), *salt);
    if (!key) return fail(std::move(key.error()));
    return std::make_shared<const SecretKey>(std::move(*key));
}

// A new salt published as _meta/keys, and the key it gives the passphrase.
Result<RootKeyCell> new_key_from_passphrase(const DurableDir& root, const std::string& passphrase) {
    auto salt = generate_salt();
    if (!salt) return fail(std::move(salt.error()));
    if (auto published = publish_atomic(root, kKeySaltPath, std::span<const std::uint8_t>(*salt)); !published) {
        return fail(Error::io(std::move(published.error())));
    }
    return key_from_passphrase(root, passphrase);
}

// Everything a create needs before the front end: the root directory made
// and pinned, registered by identity, _meta made and locked.
Result<void> prepare_new_root(OpenLease& lease) {
    const std::string& root_path = lease.root_path();
    if (auto existing = open_durable_root(root_path); existing) {
        if (auto fresh = refuse_existing_database(*existing, root_path); !fresh) return fresh;
    } else if (existing.error().kind() != IoErrorKind::NotFound) {
        return fail(Error::io(std::move(existing.error())));
    }
    auto root = open_or_create_root_dir(root_path);
    if (!root) return fail(std::move(root.error()));
    if (root->path != root_path) return fail(Error::conflict("database root changed while it was being created"));
    if (auto registered = register_root_identity(lease, *root); !registered) return registered;
    auto meta = create_dir_all_durable(*root, "_meta");
    if (!meta) return fail(Error::io(std::move(meta.error())));
    lease.pin_root(std::make_shared<const DurableDir>(std::move(*root)));
    lease.pin_meta(std::move(*meta));
    if (auto locked = lock_meta_file(lease, root_path, 0); !locked) return locked;
    // Another process may have created it before the lock was ours.
    return refuse_existing_database(*lease.root(), root_path);
}

}  // namespace

Result<std::shared_ptr<Database>> open_database_at(const std::string& path, const RootAccess& access) {
    auto root = open_durable_root(path);
    if (!root) {
        if (root.error().kind() == IoErrorKind::NotFound) {
            return fail(Error::not_found(fmt::format("database root {}: {}", path, root.error().text())));
        }
        return fail(Error::io(std::move(root.error())));
    }
    auto registered = open_registered(std::move(*root), 0);
    if (!registered) return fail(std::move(registered.error()));
    RootKeyCell key;
    if (access.passphrase) {
        // The salt is read through the pinned root, never by path.
        if (!registered->lease.root()) return fail(Error::other("database root descriptor was not pinned"));
        auto derived = key_from_passphrase(*registered->lease.root(), *access.passphrase);
        if (!derived) return fail(std::move(derived.error()));
        key = std::move(*derived);
    }
    if (access.username) {
        return open_database_with_credentials(std::move(registered->root_path), std::move(key), *access.username,
                                              access.password.value_or(""), std::move(registered->lease),
                                              kDefaultMemoryBudget, kDefaultSpillBudget, std::nullopt);
    }
    return open_database(std::move(registered->root_path), std::move(key), std::move(registered->lease),
                         kDefaultMemoryBudget, kDefaultSpillBudget, std::nullopt);
}

Result<std::shared_ptr<Database>> create_database_at(const std::string& path, const RootAccess& access,
                                                     InitialContents contents) {
    if (auto valid = check_initial_contents(contents); !valid) return fail(std::move(valid.error()));
    auto lease = acquire_open_lease(path, 0);
    if (!lease) return fail(std::move(lease.error()));
    // Nothing of a creation is a database before its log head: the entries
    // of the root, `_meta`, `tables`, CATALOG and the log are flushed once,
    // together, as the head is published (and whatever follows it at the
    // end).
    DeferredFlushes deferred;
    if (auto prepared = prepare_new_root(*lease); !prepared) return fail(std::move(prepared.error()));
    std::string root_path = lease->root_path();
    RootKeyCell key;
    if (access.passphrase) {
        auto derived = new_key_from_passphrase(*lease->root(), *access.passphrase);
        if (!derived) return fail(std::move(derived.error()));
        key = std::move(*derived);
    }
    auto created = access.username ? create_database_with_credentials(std::move(root_path), std::move(key),
                                                                      *access.username, access.password.value_or(""),
                                                                      std::move(*lease), std::move(contents))
                                   : create_database(std::move(root_path), std::move(key), std::move(*lease),
                                                     StandaloneMode{}, std::move(contents));
    if (!created) return created;
    if (auto flushed = deferred.flush(); !flushed) return fail(Error::io(std::move(flushed.error())));
    return created;
}

std::string quoted_root_path(std::string_view path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '\\' || c == '"') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

Result<std::shared_ptr<Database>> open_database(std::string root_path, RootKeyCell root_key, OpenLease lease,
                                                std::uint64_t memory_budget, std::uint64_t spill_budget,
                                                std::optional<StorageMode> mode) {
    auto prepared = prepare_open(root_path, root_key, lease);
    if (!prepared) return fail(std::move(prepared.error()));
    return open_prepared(std::move(root_path), std::move(root_key), std::move(*prepared), std::nullopt,
                         std::move(lease), memory_budget, spill_budget, std::move(mode));
}

Result<std::shared_ptr<Database>> open_database_with_credentials(std::string root_path, RootKeyCell root_key,
                                                                 std::string_view username,
                                                                 std::string_view password, OpenLease lease,
                                                                 std::uint64_t memory_budget,
                                                                 std::uint64_t spill_budget,
                                                                 std::optional<StorageMode> mode) {
    auto prepared = prepare_open(root_path, root_key, lease);
    if (!prepared) return fail(std::move(prepared.error()));
    auto principal = check_credentials(prepared->catalog, username, password);
    if (!principal) return fail(std::move(principal.error()));
    return open_prepared(std::move(root_path), std::move(root_key), std::move(*prepared), std::move(*principal),
                         std::move(lease), memory_budget, spill_budget, std::move(mode));
}

Result<std::shared_ptr<Database>> create_database(std::string root_path, RootKeyCell root_key, OpenLease lease,
                                                  std::optional<StorageMode> mode, InitialContents contents) {
    return create_with_catalog(std::move(root_path), std::move(root_key), Catalog{}, std::nullopt, std::move(lease),
                               std::move(mode), std::move(contents));
}

Result<std::shared_ptr<Database>> create_database_with_credentials(std::string root_path, RootKeyCell root_key,
                                                                   std::string_view username,
                                                                   std::string_view password, OpenLease lease,
                                                                   InitialContents contents) {
    auto credentials = derive_password_credentials(password);
    if (!credentials) return fail(std::move(credentials.error()));
    UserEntry admin;
    admin.id = 1;
    admin.username = std::string(username);
    admin.password_hash = std::move(credentials->password_hash);
    admin.scram_sha_256 = std::move(credentials->scram_sha_256);
    admin.is_admin = true;
    admin.created_epoch = 0;
    Catalog catalog;
    catalog.users.push_back(admin);
    catalog.next_user_id = 2;
    catalog.require_auth = true;
    Principal principal = build_principal(admin, catalog.roles);
    return create_with_catalog(std::move(root_path), std::move(root_key), std::move(catalog), std::move(principal),
                               std::move(lease), StandaloneMode{}, std::move(contents));
}

Result<KeySalt> read_key_salt(const DurableDir& root) {
    const std::string path = join_path(root.path, kKeySaltPath);
    auto file = open_durable_file_for_read(root, kKeySaltPath);
    if (!file) {
        const char* what = file.error().kind() == IoErrorKind::NotFound ? "missing" : "unreadable";
        return fail(Error::not_found(fmt::format("encryption salt file: {}: {} ({})", path, what, file.error().text())));
    }
    auto status = platform::fs::status_of(file->get());
    if (!status) return fail(Error::io(std::move(status.error())));
    if (status->size != kSaltSize) {
        return fail(Error::encryption(fmt::format("invalid encryption salt length: got {}, expected {} (in {})",
                                                  status->size, kSaltSize, path))
                        .in_file({path, std::nullopt}));
    }
    KeySalt salt{};
    if (auto read = platform::fs::read_exact_at(file->get(), 0, salt); !read) {
        if (read.error().kind() == IoErrorKind::UnexpectedEof) {
            return fail(Error::io(IoError::with_kind(IoErrorKind::UnexpectedEof, "failed to fill whole buffer")));
        }
        return fail(Error::io(std::move(read.error())));
    }
    return salt;
}

}  // namespace rerazuder::core
