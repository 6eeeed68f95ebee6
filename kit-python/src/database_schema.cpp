#include "kit-python/src/database_schema.h"

#include <string_view>

#include "kit-core/include/documents/document_readers.h"
#include "kit/include/database/kit_database.h"
#include "kit-python/src/conversions.h"
#include "kit-python/src/database_methods.h"
#include "kit-python/src/kit_claim.h"
#include "kit-python/src/transaction_methods.h"

namespace rerazuder::kitpy {

Outcome database_migrate(DatabaseObject& self, const Arguments& args) {
    auto text = args.get<std::string_view>(0);
    if (!text) {
        return tl::unexpected(std::move(text.error()));
    }
    auto migrations = read_migrations(*text);
    if (!migrations) {
        return tl::unexpected(std::move(migrations.error()));
    }
    return migrate_database(self, std::move(*migrations));
}

Outcome database_set_schema(DatabaseObject& self, const Arguments& args) {
    auto text = args.get<std::string_view>(0);
    if (!text) {
        return tl::unexpected(std::move(text.error()));
    }
    // The reader also runs the schema's own checks.
    auto schema = json_argument(kit::parse_schema(*text));
    if (!schema) {
        return tl::unexpected(std::move(schema.error()));
    }
    auto claim = KitClaim::take(self.payload);
    if (!claim) {
        return tl::unexpected(std::move(claim.error()));
    }
    // Neither the stored schema document nor the engine catalog changes: a
    // later open reads the stored schema again. Columns the engine holds are
    // found by name, as the engine numbers the columns it adds.
    if (auto set = claim->db().set_schema(std::move(*schema)); !set) {
        return tl::unexpected(kit_error_to_pyerr(std::move(set.error())));
    }
    return py_none();
}

}  // namespace rerazuder::kitpy
