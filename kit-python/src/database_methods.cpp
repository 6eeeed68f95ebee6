/*
 * Opens, creates, migrates and closes the kit database behind a Python Database handle. The static
 * forms run through open_with or create_with, which copy and test the texts, call the kit and wrap
 * the shared database in a new handle. Beginning a transaction copies the handle's share, so the
 * database can outlive a close of the handle. After a close payload.kit is null, which is the
 * state that open_kit and begin test before they touch the database.
 */
#include "kit-python/src/database_methods.h"

#include <array>
#include <optional>
#include <string>

#include "kit-core/include/documents/document_readers.h"
#include "kit-python/src/conversions.h"
#include "kit-python/src/gil.h"
#include "kit-python/src/kit_claim.h"
#include "kit-python/src/kit_errors.h"
#include "kit-python/src/migration_driver.h"
#include "kit-python/src/transaction_methods.h"
#include "kit/include/database/kit_database.h"
#include "kit/include/transaction/kit_transaction.h"
#include "kit/include/transaction/write_rules.h"

namespace rerazuder::kitpy {
namespace {

// Every argument of the opening and creating methods is text, converted in
// parameter order; they are copied with their lengths, NULs included.
template <std::size_t N>
tl::expected<std::array<std::string, N>, PyErr> texts(const Arguments& args) {
    // The loop stops at the first text that fails, so the leftmost bad argument is the one
    // reported. N has to equal the number of parameters declared for the method, since i is the
    // position in that list.
    std::array<std::string, N> out;
    for (std::size_t i = 0; i < N; ++i) {
        auto text = args.get<std::string_view>(i);
        if (!text) {
            return tl::unexpected(std::move(text.error()));
        }
        out[i] = std::string(*text);
    }
    return out;
}

// A NUL would end the path early on the way to the file system and name
// another directory.
tl::expected<void, PyErr> check_path(const std::string& path) {
    // The search covers the full length of the string. A six-character path made of "data", a NUL
    // and "x" would otherwise reach a C file call as "data".
    if (path.find('\0') != std::string::npos) {
        return tl::unexpected(validation_error("path must not contain a NUL character"));
    }
    return {};
}

// The JSON error is first turned into a kit error, so a malformed schema raises through the same
// mapping as a failure of the kit itself.
tl::expected<kit::Schema, PyErr> read_schema(const std::string& schema_json) {
    auto schema = kit::parse_schema(schema_json);
    if (!schema) {
        return tl::unexpected(kit_error_to_pyerr(kit::kit_error_from_json_error(schema.error())));
    }
    return std::move(*schema);
}

Outcome handle_for(kit::KitResult<std::shared_ptr<kit::KitDatabase>> opened) {
    if (!opened) {
        return tl::unexpected(kit_error_to_pyerr(std::move(opened.error())));
    }
    return new_database_object(std::move(*opened));
}

// The opening forms: texts, the path check, then the kit.
template <std::size_t N, class Open>
Outcome open_with(const Arguments& args, Open open) {
    auto given = texts<N>(args);
    if (!given) {
        return tl::unexpected(std::move(given.error()));
    }
    // The path is the first parameter of every opening and creating form, which is why index 0 is
    // fixed here and in create_with.
    if (auto path = check_path((*given)[0]); !path) {
        return tl::unexpected(std::move(path.error()));
    }
    return handle_for(open(*given));
}

// The creating forms: texts, the schema (before anything touches the disk),
// the path check, then the kit.
template <std::size_t N, class Create>
Outcome create_with(const Arguments& args, Create create) {
    auto given = texts<N>(args);
    if (!given) {
        return tl::unexpected(std::move(given.error()));
    }
    // The schema is the second parameter of every creating form. It is parsed here and passed on
    // separately, so the lambdas below skip t[1] and continue with t[2]. When both schema and path
    // are bad, the schema error is the one raised.
    auto schema = read_schema((*given)[1]);
    if (!schema) {
        return tl::unexpected(std::move(schema.error()));
    }
    if (auto path = check_path((*given)[0]); !path) {
        return tl::unexpected(std::move(path.error()));
    }
    return handle_for(create(*given, std::move(*schema)));
}

tl::unexpected<PyErr> closed() {
    return tl::unexpected(deferred_exception(PyExc_RuntimeError, "database already closed"));
}

}  // namespace

Outcome database_open(const Arguments& args) {
    return open_with<1>(args, [](const auto& t) { return kit::KitDatabase::open(t[0]); });
}

Outcome database_open_encrypted(const Arguments& args) {
    return open_with<2>(args, [](const auto& t) { return kit::KitDatabase::open_encrypted(t[0], t[1]); });
}

Outcome database_create_encrypted(const Arguments& args) {
    return create_with<3>(args, [](const auto& t, kit::Schema schema) {
        return kit::KitDatabase::create_encrypted(t[0], std::move(schema), t[2]);
    });
}

Outcome database_create(const Arguments& args) {
    return create_with<2>(
        args, [](const auto& t, kit::Schema schema) { return kit::KitDatabase::create(t[0], std::move(schema)); });
}

Outcome database_open_with_credentials(const Arguments& args) {
    return open_with<3>(args,
                        [](const auto& t) { return kit::KitDatabase::open_with_credentials(t[0], t[1], t[2]); });
}

Outcome database_create_with_credentials(const Arguments& args) {
    return create_with<4>(args, [](const auto& t, kit::Schema schema) {
        return kit::KitDatabase::create_with_credentials(t[0], std::move(schema), t[2], t[3]);
    });
}

Outcome database_open_encrypted_with_credentials(const Arguments& args) {
    return open_with<4>(args, [](const auto& t) {
        return kit::KitDatabase::open_encrypted_with_credentials(t[0], t[1], t[2], t[3]);
    });
}

Outcome database_create_encrypted_with_credentials(const Arguments& args) {
    // With five texts the indices are 0 path, 1 schema_json, 2 passphrase, 3 admin_username and 4
    // admin_password. All are strings, so the compiler would not notice a swapped pair.
    return create_with<5>(args, [](const auto& t, kit::Schema schema) {
        return kit::KitDatabase::create_encrypted_with_credentials(t[0], std::move(schema), t[2], t[3], t[4]);
    });
}

tl::expected<kit::KitDatabase*, PyErr> open_kit(DatabaseObject& self) {
    if (!self.payload.kit) {
        return closed();
    }
    // The result is a borrowed pointer, valid while some share of the database remains. A method
    // that runs Python code midway needs a share of its own, as database_scan_batched takes.
    return self.payload.kit.get();
}

Outcome database_begin(DatabaseObject& self) {
    if (!self.payload.kit) {
        return closed();
    }
    SharedKitDatabase share = self.payload.kit;
    kit::KitTransaction transaction = share->begin();
    // The share is moved in the last initializer, after the transaction has been made from it. The
    // payload also holds a reference to the handle, so the Python object stays alive as long as
    // the transaction does.
    return new_transaction_object(TransactionPayload{hold_kit_transaction(std::move(transaction)),
                                                     PyRef::borrow(self.as_object()), std::move(share)});
}

tl::expected<std::vector<kit::Migration>, PyErr> read_migrations(std::string_view migrations_json) {
    auto migrations = kit::parse_migrations(migrations_json);
    if (!migrations) {
        return tl::unexpected(kit_error_to_pyerr(kit::kit_error_from_json_error(migrations.error())));
    }
    return std::move(*migrations);
}

Outcome migrate_database(DatabaseObject& database, std::vector<kit::Migration> migrations) {
    // The claim lasts until this function returns, so it covers the whole run of migrations. The
    // list arrives already parsed, and a malformed document therefore fails before any claim is
    // taken.
    auto claim = KitClaim::take(database.payload);
    if (!claim) {
        return tl::unexpected(std::move(claim.error()));
    }
    if (auto migrated = run_migrations(claim->db(), std::move(migrations)); !migrated) {
        return tl::unexpected(kit_error_to_pyerr(std::move(migrated.error())));
    }
    return py_none();
}

// Closing twice is harmless: the second call moves out a null share, resets nothing and returns
// None.
Outcome database_close(DatabaseObject& self) {
    // Only the handle's share goes; transactions and query handles keep
    // theirs, and the directory closes when the last one lets go.
    SharedKitDatabase released = std::move(self.payload.kit);
    // The last share closes the engine, which checkpoints what only the log
    // holds: other Python threads run meanwhile.
    {
        ReleasedGil unlocked;
        // The handle's share was moved out while the interpreter lock was still held, so threads
        // that run during this reset already see a closed handle. The block ends before py_none,
        // because Python objects may be touched only with the lock held again.
        released.reset();
    }
    return py_none();
}

}  // namespace rerazuder::kitpy
