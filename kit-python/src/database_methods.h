#pragma once

// The Database class's own methods: the eight opening and creating static
// methods, begin and close; and the migration steps that Database.migrate
// and the module function share.

#include <string_view>
#include <vector>

#include "kit-core/include/schema/migration.h"
#include "kit-python/src/arguments.h"
#include "kit-python/src/classes.h"

namespace rerazuder::kitpy {

namespace parameters {
inline constexpr const char* open[] = {"path"};
inline constexpr const char* open_encrypted[] = {"path", "passphrase"};
inline constexpr const char* create_encrypted[] = {"path", "schema_json", "passphrase"};
inline constexpr const char* create[] = {"path", "schema_json"};
inline constexpr const char* open_with_credentials[] = {"path", "username", "password"};
inline constexpr const char* create_with_credentials[] = {"path", "schema_json", "admin_username",
                                                          "admin_password"};
inline constexpr const char* open_encrypted_with_credentials[] = {"path", "passphrase", "username", "password"};
inline constexpr const char* create_encrypted_with_credentials[] = {"path", "schema_json", "passphrase",
                                                                    "admin_username", "admin_password"};
}  // namespace parameters

inline constexpr FunctionDescription kDatabaseOpen{"Database", "open", parameters::open, 1};
inline constexpr FunctionDescription kDatabaseOpenEncrypted{"Database", "open_encrypted", parameters::open_encrypted,
                                                            2};
inline constexpr FunctionDescription kDatabaseCreateEncrypted{"Database", "create_encrypted",
                                                              parameters::create_encrypted, 3};
inline constexpr FunctionDescription kDatabaseCreate{"Database", "create", parameters::create, 2};
inline constexpr FunctionDescription kDatabaseOpenWithCredentials{"Database", "open_with_credentials",
                                                                  parameters::open_with_credentials, 3};
inline constexpr FunctionDescription kDatabaseCreateWithCredentials{"Database", "create_with_credentials",
                                                                    parameters::create_with_credentials, 4};
inline constexpr FunctionDescription kDatabaseOpenEncryptedWithCredentials{
    "Database", "open_encrypted_with_credentials", parameters::open_encrypted_with_credentials, 4};
inline constexpr FunctionDescription kDatabaseCreateEncryptedWithCredentials{
    "Database", "create_encrypted_with_credentials", parameters::create_encrypted_with_credentials, 5};

Outcome database_open(const Arguments& args);
Outcome database_open_encrypted(const Arguments& args);
Outcome database_create_encrypted(const Arguments& args);
Outcome database_create(const Arguments& args);
Outcome database_open_with_credentials(const Arguments& args);
Outcome database_create_with_credentials(const Arguments& args);
Outcome database_open_encrypted_with_credentials(const Arguments& args);
Outcome database_create_encrypted_with_credentials(const Arguments& args);

// The handle's kit database, or RuntimeError "database already closed".
tl::expected<kit::KitDatabase*, PyErr> open_kit(DatabaseObject& self);

Outcome database_begin(DatabaseObject& self);
Outcome database_close(DatabaseObject& self);

// migrations_json read by the kit's reader; a failure is a StorageError.
tl::expected<std::vector<kit::Migration>, PyErr> read_migrations(std::string_view migrations_json);
// Claims the handle's kit database and migrates it; the caller holds the
// handle exclusively.
Outcome migrate_database(DatabaseObject& database, std::vector<kit::Migration> migrations);

}  // namespace rerazuder::kitpy
