#pragma once

// The Database class's own methods: the eight opening and creating static
// methods, begin and close; and the migration steps that Database.migrate
// and the module function share.

#include <string_view>
#include <vector>

#include "kit-core/include/schema/migration.h"
#include "kit-python/src/method_declaration.h"

namespace rerazuder::kitpy {

KITPY_METHOD(database, open, Static, ("path"), "");
KITPY_METHOD(database, open_encrypted, Static, ("path", "passphrase"), "");
KITPY_METHOD(database, create_encrypted, Static, ("path", "schema_json", "passphrase"), "");
KITPY_METHOD(database, create, Static, ("path", "schema_json"), "");
KITPY_METHOD(database, open_with_credentials, Static, ("path", "username", "password"),
             R"(Open an existing database that has require_auth = true, verifying
credentials. Every subsequent operation is checked against the
authenticated principal's permissions.)");
KITPY_METHOD(database, create_with_credentials, Static, ("path", "schema_json", "admin_username", "admin_password"),
             R"(Create a fresh database with require_auth = true, a single admin user,
and the given schema.)");
KITPY_METHOD(database, open_encrypted_with_credentials, Static, ("path", "passphrase", "username", "password"),
             "Open an existing encrypted database that has require_auth = true.");
KITPY_METHOD(database, create_encrypted_with_credentials, Static,
             ("path", "schema_json", "passphrase", "admin_username", "admin_password"),
             R"(Create a fresh encrypted database with require_auth = true and a
single admin user.)");

// The handle's kit database, or RuntimeError "database already closed".
tl::expected<kit::KitDatabase*, PyErr> open_kit(DatabaseObject& self);

KITPY_METHOD(database, begin, Shared, (), "");
KITPY_METHOD(database, close, Exclusive, (), "");

// migrations_json read by the kit's reader; a failure is a StorageError.
tl::expected<std::vector<kit::Migration>, PyErr> read_migrations(std::string_view migrations_json);
// Claims the handle's kit database and migrates it; the caller holds the
// handle exclusively.
Outcome migrate_database(DatabaseObject& database, std::vector<kit::Migration> migrations);

}  // namespace rerazuder::kitpy
